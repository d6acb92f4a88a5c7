import { describe, expect, it } from 'vitest';
import type { RepoSummary } from '../../api/library';
import { EMPTY_TABS, open, openSettings, slots, type TabsState } from '../../model/app/tabs';
import { installCommand, stoppingText } from '../../kit/texts';
import { keySlots, matchingSlot, slotAction, stepSlot } from './Workspace';

describe('the quit and Git-missing texts', () => {
  it.each([
    [['remote'], 'Stopping the fetch, pull or push…'],
    [['clone', 'commit'], 'Stopping the clone and the commit…'],
    [['clone', 'ai', 'rebase'], 'Stopping the clone, the AI and the rebase…'],
    [[], 'Stopping git…'],
  ] as const)('%j reads %s', (kinds, text) => {
    expect(stoppingText(kinds)).toBe(text);
  });

  it('offers an install command on Windows and macOS only', () => {
    expect([installCommand('windows'), installCommand('macos'), installCommand('linux')]).toEqual([
      'winget install --id Git.Git -e',
      'xcode-select --install',
      null,
    ]);
  });
});

const repo = (path: string): RepoSummary => ({ path, name: path.slice(1), alias: null, headBranch: 'main', isDetached: false, mainPath: path });

describe('the slots of the tab keys', () => {
  // Three groups (the second holds nothing open) and two ungrouped tabs.
  const grouped: Record<string, string> = { '/g1a': 'g1', '/g1b': 'g1', '/g3': 'g3' };
  const groupOf = (p: string) => grouped[p] ?? null;
  const state = ['/g1a', '/g1b', '/free1', '/g3', '/free2'].reduce<TabsState>((s, p) => open(s, repo(p)), EMPTY_TABS);
  const list = (s: TabsState) => keySlots(s, slots(s), groupOf, ['g1', 'g2', 'g3']);

  it('puts the groups first, each showing its latest tab, then the ungrouped tabs', () => {
    expect(list(state)).toEqual([
      { kind: 'group', id: 'g1', shown: '/g1b' },
      { kind: 'group', id: 'g2', shown: null },
      { kind: 'group', id: 'g3', shown: '/g3' },
      { kind: 'tab', path: '/free1' },
      { kind: 'tab', path: '/free2' },
    ]);
  });

  it('steps over a group with nothing open and wraps around', () => {
    const s = list(state);
    const here = matchingSlot(state, s);
    expect(s[here]).toEqual({ kind: 'tab', path: '/free2' });
    expect(s[stepSlot(s, here, 1)]).toEqual({ kind: 'group', id: 'g1', shown: '/g1b' });
    expect(s[stepSlot(s, 0, 1)]).toEqual({ kind: 'group', id: 'g3', shown: '/g3' });
    const settings = openSettings(state);
    // Settings opened from a tab: a settings slot, and no start slot while no start tab is open.
    expect(list(settings).slice(-2)).toEqual([{ kind: 'tab', path: '/free2' }, { kind: 'settings' }]);
    expect(matchingSlot(settings, list(settings))).toBe(5);
    expect(stepSlot([{ kind: 'tab', path: '/only' }], 0, 1)).toBe(-1);
  });
});

describe('acting on a group slot', () => {
  const grouped: Record<string, string> = { '/g1a': 'g1', '/g2a': 'g2', '/g3a': 'g3', '/g3b': 'g3' };
  const state = ['/g1a', '/g2a', '/free1', '/g3a', '/g3b', '/free2'].reduce<TabsState>((s, p) => open(s, repo(p)), EMPTY_TABS);
  const list = keySlots(state, slots(state), (p) => grouped[p] ?? null, ['g1', 'g2', 'g3', 'g4']);

  it('tab.goto3 with three groups and two ungrouped tabs activates the third group latest tab', () => {
    expect(slotAction(list[2]!, (id) => id)).toEqual({ kind: 'activate', path: '/g3b' });
  });

  it('a group with no open repository asks the chip of its top-level group to open its list', () => {
    expect(list[3]).toEqual({ kind: 'group', id: 'g4', shown: null });
    expect(slotAction(list[3]!, (id) => (id === 'g4' ? 'top' : id))).toEqual({ kind: 'openList', id: 'top' });
  });
});
