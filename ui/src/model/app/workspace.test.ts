import { describe, expect, it } from 'vitest';
import type { RepoSummary } from '../../api/library';
import type { Availability } from './dispatcher';
import { EMPTY_TABS, open, openSettings, slots, type ReportedWorktree, type TabsState } from './tabs';
import {
  WorkspaceStore,
  keySlots,
  matchingSlot,
  slotAction,
  stepSlot,
  withCount,
  withDeleting,
  withWorktrees,
  workspaceAvailability,
  workspaceStep,
  worktreesOf,
  type CommandFacts,
  type WorkspaceStep,
} from './workspace';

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

describe('the commands of the workspace layer', () => {
  // Two ungrouped tabs, "/b" in front; the start page and the settings page as the tabs leave them.
  const two = ['/a', '/b'].reduce<TabsState>((s, p) => open(s, repo(p)), EMPTY_TABS);
  const facts = (s: TabsState, refusal: string | null = null): CommandFacts => {
    const list = keySlots(s, slots(s), () => null, []);
    return { state: s, slots: list, matching: matchingSlot(s, list), closeRefusal: () => refusal };
  };
  const withSettings = openSettings(two);
  const startOnly = EMPTY_TABS;
  const startOverTabs = { ...two, active: null, start: true, page: 'start' as const };

  it.each<[string, string, TabsState, WorkspaceStep]>([
    ['the switcher opens', 'app.switcher', two, { kind: 'switcher' }],
    ['a new tab shows the start page', 'tab.new', two, { kind: 'newStart' }],
    ['closing closes the active tab', 'tab.close', two, { kind: 'closeTab', path: '/b' }],
    ['closing on the settings page closes it', 'tab.close', withSettings, { kind: 'closeSettings' }],
    ['closing on the start page over tabs closes the start tab', 'tab.close', startOverTabs, { kind: 'closeStart' }],
    ['closing the only start page does nothing', 'tab.close', startOnly, { kind: 'none' }],
    ['the next tab wraps around to the first', 'tab.next', two, { kind: 'slot', slot: { kind: 'tab', path: '/a' } }],
    ['the previous tab', 'tab.previous', two, { kind: 'slot', slot: { kind: 'tab', path: '/a' } }],
    ['the first tab', 'tab.goto1', two, { kind: 'slot', slot: { kind: 'tab', path: '/a' } }],
    ['the last tab', 'tab.gotoLast', withSettings, { kind: 'slot', slot: { kind: 'settings' } }],
    ['a tab that does not exist', 'tab.goto5', two, { kind: 'none' }],
    ['no next tab on the start page alone', 'tab.next', startOnly, { kind: 'none' }],
  ])('%s (%s)', (_, id, s, step) => {
    expect(workspaceStep(id, facts(s))).toEqual(step);
  });

  it.each<[string, string, TabsState, string | null, Availability]>([
    ['the switcher is always there', 'app.switcher', startOnly, null, true],
    ['closing a tab is refused while its work runs', 'tab.close', two, 'Finish the current operation first', 'Finish the current operation first'],
    ['closing a tab is offered otherwise', 'tab.close', two, null, true],
    ['closing the start page needs a repository tab behind it', 'tab.close', startOnly, null, 'Open a repository first'],
    ['closing the settings page is offered', 'tab.close', withSettings, null, true],
    ['no other tab to step to', 'tab.next', startOnly, null, 'No other tab'],
    ['a slot to go to', 'tab.goto2', two, null, true],
    ['no third slot', 'tab.goto3', two, null, 'No tab 3'],
    ['no last slot without tabs', 'tab.gotoLast', startOnly, null, 'No tab 9'],
  ])('%s (%s)', (_, id, s, refusal, availability) => {
    expect(workspaceAvailability(id, facts(s, refusal))).toBe(availability);
  });
});

describe('the views\' reports', () => {
  const wt = (path: string, name: string): ReportedWorktree => ({ path, name, branch: name, target: null, missing: false });

  it('keeps the same map when a report changes nothing, and drops a count reported as none', () => {
    const one = withCount(new Map(), '/a', 3);
    expect(withCount(one, '/a', 3)).toBe(one);
    expect([...withCount(one, '/a', 4)]).toEqual([['/a', 4]]);
    expect(withCount(one, '/a', null).size).toBe(0);
    expect(withCount(new Map(), '/a', null).size).toBe(0);
  });

  it('replaces a worktree list only when a field it keeps differs', () => {
    const list = [wt('/a', 'a'), wt('/a-side', 'side')];
    const first = withWorktrees(new Map(), '/a', list);
    expect(withWorktrees(first, '/a', [{ ...wt('/a', 'a'), extra: 1 } as ReportedWorktree, wt('/a-side', 'side')])).toBe(first);
    expect(withWorktrees(first, '/a', [wt('/a', 'a'), wt('/a-side', 'other')]).get('/a')![1]!.name).toBe('other');
    expect(withWorktrees(first, '/a', null).size).toBe(0);
    expect(Object.keys(first.get('/a')![0]!)).toEqual(['path', 'name', 'branch', 'target', 'missing']);
  });

  it('finds a home\'s list by its first worktree, whichever view reported it', () => {
    const reports = new Map([['/a-side', [wt('/a', 'a'), wt('/a-side', 'side')]]]);
    expect(worktreesOf(reports, '/a', 'linux')?.map((w) => w.name)).toEqual(['a', 'side']);
    expect(worktreesOf(reports, '/a-side', 'linux')).toBeNull();
    expect(worktreesOf(reports, '/A', 'windows')?.length).toBe(2);
  });

  it('keeps a view\'s deletions until it reports none', () => {
    const one = withDeleting(new Map(), '/a', ['/a-side']);
    expect(withDeleting(one, '/a', ['/a-side'])).toBe(one);
    expect(withDeleting(one, '/a', []).size).toBe(0);
  });
});

describe('the workspace store', () => {
  it('holds the reports by the platform\'s path key and tells its readers only of a change', () => {
    const store = new WorkspaceStore('windows');
    let told = 0;
    store.subscribe(() => told++);
    store.reportBusy('C:/R/Api', true);
    store.reportBusy('c:/r/api', true);
    expect(store.get().reports.busy).toEqual(new Set(['c:/r/api']));
    store.reportDeleting('C:/R/Api', ['C:/R/Api-Side']);
    expect(store.get().reports.deleting).toEqual(new Set(['c:/r/api-side']));
    const before = store.get();
    store.reportDeleting('c:/r/api', ['C:/R/Api-Side']);
    store.reportChanges('C:/R/Api', null);
    expect(store.get()).toBe(before);
    expect(told).toBe(2);
    store.reportDeleting('c:/r/api', []);
    expect(store.get().reports.deleting.size).toBe(0);
  });

  it('opens and closes its menus one by one; the AI menu takes the tab menu\'s place', () => {
    const store = new WorkspaceStore('linux');
    const at = { x: 1, y: 2 };
    store.show('tabMenu', { path: '/a', at });
    store.show('groupMenu', { id: 'g', at });
    store.showAiMenu('/a', at, null);
    expect([store.get().tabMenu, store.get().groupMenu, store.get().aiMenu]).toEqual([null, { id: 'g', at }, { path: '/a', at, opener: null }]);
    const open = store.get();
    store.hide('tabMenu');
    expect(store.get()).toBe(open);
    store.hide('groupMenu');
    expect(store.get().groupMenu).toBeNull();
  });

  it('asks a chip to open its list again each time', () => {
    const store = new WorkspaceStore('linux');
    store.openListOf('g');
    store.openListOf('g');
    store.openListOf('h');
    expect(store.get().openList).toEqual({ id: 'h', counter: 3 });
    store.focusStartPage();
    expect(store.get().focusStart).toBe(1);
  });
});
