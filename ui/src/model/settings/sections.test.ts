import { describe, expect, it } from 'vitest';
import { buildKeymap } from '../app/keys';
import { searchSettings, type SectionId } from './sections';

const present = new Set<SectionId>(['appearance', 'editor', 'keyboard', 'about']);
const hidden = new Set(['Author pictures', 'Updates']);
const shown = (e: { label: string; section: SectionId }) => present.has(e.section) && !hidden.has(e.label);
const search = (q: string) => searchSettings(q, shown, buildKeymap({}), 'windows').map((h) => `${h.label} | ${h.place}`);

describe('settings search', () => {
  it('"zoom" finds Text size only', () => {
    expect(search('zoom')).toEqual(['Text size | Appearance']);
  });

  it('push finds the shortcut hits of Push and Commit & Push with their chords', () => {
    expect(search(' PUSH ')).toEqual(['Push shortcut | Keyboard · Ctrl+Shift+K', 'Commit & Push shortcut | Keyboard · Ctrl+Shift+Enter']);
  });

  it('theme finds the Theme entry and the three theme commands, with None for unbound ones', () => {
    expect(search('theme')).toEqual(['Theme | Appearance', 'Theme: Light shortcut | Keyboard · None', 'Theme: Dark shortcut | Keyboard · None', 'Theme: System shortcut | Keyboard · None']);
  });

  it('absent sections and hidden entries never hit; an empty query finds nothing', () => {
    expect(search('signing')).toEqual([]);
    expect(search('shell')).toEqual([]);
    expect(search('vorn command')).toEqual([]);
    expect(search('gravatar')).toEqual([]);
    expect(search('log')).toEqual(['Logs | Updates and about']);
    expect(search('   ')).toEqual([]);
  });

  it('hands the command label over with a shortcut hit', () => {
    expect(searchSettings('fetch all', shown, buildKeymap({}), 'linux')[0]).toMatchObject({ section: 'keyboard', command: 'Fetch All' });
  });
});
