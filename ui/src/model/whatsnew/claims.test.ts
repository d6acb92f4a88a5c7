import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMANDS } from '../../api/client';
import { NOT_YET_IN_BACK_END } from '../../api/unbuilt';
import { RELEASE_ITEMS, notYetLines, releaseClaimFaults } from './claims';
import { shippedNotes } from './notes';

const ROOT = resolve(import.meta.dirname, '../../../..');
const README = readFileSync(join(ROOT, 'README.md'), 'utf8');
const NOTES = shippedNotes.get('/docs/releases/1.0.0.md')!;
const ORDER = RELEASE_ITEMS.map((r) => r.item);

/** The notes without the item and its detail. */
function without(notes: string, item: string): string {
  const lines = notes.split('\n');
  const at = lines.indexOf(`- ${item}`);
  if (at < 0) return notes;
  lines.splice(at, lines[at + 1]?.startsWith('  ') ? 2 : 1);
  return lines.join('\n');
}

/** The notes with the item and its detail in the item's place. */
function withItem(notes: string, item: string, detail: string): string {
  const lines = without(notes, item).split('\n');
  const later = lines.findIndex((l) => l.startsWith('- ') && ORDER.indexOf(l.slice(2)) > ORDER.indexOf(item));
  lines.splice(later < 0 ? lines.length : later, 0, `- ${item}`, `  ${detail}`);
  return lines.join('\n');
}

const OLD_NOTES = `# 1.0.0 · 2026-12-10\n\n## New\n\n${ORDER.map((i) => `- ${i}`).join('\n')}\n`;
const readmeWithout = (item: string) => README.split('\n').filter((l) => l !== `- ${item}` && !l.startsWith(`- ${item}:`)).join('\n');

describe('the release notes and the "Not yet" list', () => {
  it('hold the shipped files to what the back end has', () => {
    expect(releaseClaimFaults(NOTES, README, NOT_YET_IN_BACK_END)).toEqual([]);
  });

  it('name 25 items whose commands are all the client\'s', () => {
    expect(ORDER).toHaveLength(25);
    const client = new Set(Object.values(COMMANDS).map((c) => c.name));
    expect(RELEASE_ITEMS.flatMap((r) => r.needs).filter((c) => !client.has(c))).toEqual([]);
  });

  it('reads the "Not yet" lines up to the next heading', () => {
    expect(notYetLines('# V\n## Not yet\nThe rule.\n\n- Profiles\n- Author pictures\n## Set-up\n- bash scripts/start\n')).toEqual(['Profiles', 'Author pictures']);
    expect(notYetLines('# V\n## Set-up\n- Profiles\n')).toEqual([]);
  });

  it.each([
    ['the old 25-item document', OLD_NOTES, README, NOT_YET_IN_BACK_END, 'no detail: Commit graph'],
    ['the notes plus "AI help" while ai_message is missing', withItem(NOTES, 'AI help', 'Ask an AI tool for a commit message.'), readmeWithout('AI help'), ['ai_message'], 'listed but missing ai_message: AI help'],
    ['a README without its "Updates" line while the notes lack "Updates"', without(NOTES, 'Updates'), readmeWithout('Updates'), NOT_YET_IN_BACK_END, 'neither listed nor under "Not yet": Updates'],
    ['a "Not yet" line for an item the notes list', NOTES, README.replace('## Not yet\n', '## Not yet\n\n- Commit graph: lanes\n'), NOT_YET_IN_BACK_END, 'listed and still under "Not yet": Commit graph'],
    ['an item without its detail', NOTES.replace(/(- Commit search\n)  .*\n/, '$1'), README, NOT_YET_IN_BACK_END, 'no detail: Commit search'],
    ['two items out of order', NOTES.replace(/(- Commit graph\n  .*\n)(- Commit search\n  .*\n)/, '$2$1'), README, NOT_YET_IN_BACK_END, 'out of order: Commit graph'],
    ['an item that is none of the 25', `${NOTES}- Plugins\n  Add-ons of any kind.\n`, README, NOT_YET_IN_BACK_END, 'not an item of the release: Plugins'],
    ['a second group', `${NOTES}## Fixed\n- A crash\n  Gone.\n`, README, NOT_YET_IN_BACK_END, 'the notes hold other groups than one "New"'],
    ['notes readNotes cannot read', NOTES.replace('## New', '## Fixed\n- Graph\n## New'), README, NOT_YET_IN_BACK_END, 'the notes are unreadable'],
  ])('fail on %s', (_, notes, readme, missing, fault) => {
    expect(releaseClaimFaults(notes, readme, missing)).toContain(fault);
  });
});
