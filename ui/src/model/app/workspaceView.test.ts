import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RepoSummary } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { buildGroupIndex } from '../groups/groups';
import type { GroupAction, RepoAction } from '../menus/inputs';
import { initialRepoSettings, type RepoSettingsState } from './repoSettings';
import { EMPTY_TABS, activate, add, open, type ReportedWorktree, type TabsState } from './tabs';
import { NO_REPORTS, WorkspaceStore, type GroupDialog, type WorkspaceReports } from './workspace';
import {
  chipCrumbs,
  dialogEdit,
  missingPaths,
  openKeysOf,
  runGroupAction,
  runRepoAction,
  saveEdits,
  switcherPick,
  workspaceView,
  type WorkspaceSteps,
} from './workspaceView';

const repo = (path: string, mainPath = path): RepoSummary => ({ path, name: path.split('/').pop()!, alias: null, headBranch: 'main', isDetached: false, mainPath });
const group = (id: string, parent: string | null, repos: string[], name = id): RepoGroup => ({ id, name, color: parent === null ? 'secondary' : null, parent, repos, profile: null });
const wt = (path: string, name: string): ReportedWorktree => ({ path, name, branch: name, target: null, missing: false });

// "Team" holds /r/api and, in its subgroup "Ops", /r/tools; /r/web stands alone, /r/api-side
// is a linked worktree of /r/api, and /r/docs is in "Team" but not open.
const GROUPS = [group('team', null, ['/r/api', '/r/docs'], 'Team'), group('ops', 'team', ['/r/tools'], 'Ops'), group('empty', null, [], 'Empty')];
const SETTINGS: RepoSettingsState = { ...initialRepoSettings({ aliases: { '/r/web': 'Website' }, groups: GROUPS }) };
const opened = (paths: RepoSummary[]) => paths.reduce<TabsState>((s, r) => open(s, r), EMPTY_TABS);
const STATE = activate(opened([repo('/r/api'), repo('/r/web'), repo('/r/tools'), repo('/r/api-side', '/r/api')]), '/r/api-side');
const REPORTS: WorkspaceReports = { ...NO_REPORTS, worktrees: new Map([['/r/api', [wt('/r/api', 'api'), wt('/r/api-side', 'side')]]]) };

function viewOf(state: TabsState = STATE, reports: WorkspaceReports = REPORTS, settings: RepoSettingsState = SETTINGS) {
  return workspaceView({ state, settings, index: buildGroupIndex(settings.groups, 'linux'), reports, openKeys: openKeysOf(state.tabs, 'linux'), platform: 'linux' });
}

describe('what the bar shows', () => {
  it('lists the ungrouped repositories as tabs and the active grouped one on its top-level chip', () => {
    const v = viewOf();
    expect(v.ungrouped).toEqual([{ path: '/r/web', label: 'Website', worktree: null, linked: 0, deleting: false, closeRefusal: null }]);
    expect(v.activeGroup).toEqual({
      group: 'team',
      entry: { path: '/r/api-side', home: '/r/api', label: 'api', crumbs: [], worktree: 'side', linked: 1, deleting: false, closeRefusal: null },
    });
    expect(viewOf(activate(STATE, '/r/tools')).activeGroup?.entry.crumbs).toEqual(['Ops']);
    expect(viewOf(activate(STATE, '/r/web')).activeGroup).toBeNull();
  });

  it('shortens a deep chain of groups to its first and last names', () => {
    const deep = [group('a', null, []), group('b', 'a', []), group('c', 'b', []), group('d', 'c', [])];
    expect(chipCrumbs(deep, 'd')).toEqual(['b', '…', 'd']);
    expect(chipCrumbs(deep, 'c')).toEqual(['b', 'c']);
    expect(chipCrumbs(deep, 'a')).toEqual([]);
  });

  it('refuses to close a tab whose home runs work or deletes a worktree, and marks the deleted one', () => {
    const busy = viewOf(STATE, { ...REPORTS, busy: new Set(['/r/api']) });
    expect([busy.closeRefusal('/r/api-side'), busy.closeRefusal('/r/web')]).toEqual(['Finish the current operation first', null]);
    const deleting = viewOf(STATE, { ...REPORTS, deleting: new Set(['/r/api-side']) });
    expect(deleting.activeGroup?.entry).toMatchObject({ deleting: true, closeRefusal: 'Finish the current operation first' });
    expect(deleting.isDeleting('/r/api-side')).toBe(true);
  });

  it('refuses a new tab once 50 are open', () => {
    const full = opened(Array.from({ length: 50 }, (_, i) => repo(`/r/n${i}`)));
    expect([viewOf(full).openRefusal, viewOf().openRefusal]).toEqual(['50 tabs are open. Close one first', null]);
  });

  it('places the page for its slide: a tab by its place in the bar, then the start page, then the settings', () => {
    expect(viewOf(activate(STATE, '/r/web')).motion).toEqual({ key: 'tab:/r/web', place: 0 });
    expect(viewOf().motion).toEqual({ key: 'tab:/r/api', place: -1 });
    expect(viewOf({ ...STATE, active: null, start: true, page: 'start' }).motion).toEqual({ key: 'start', place: 1 });
  });

  it('counts an open worktree and its home as open, and finds the missing entries by key', () => {
    const keys = openKeysOf(add(EMPTY_TABS, '/r/api-side', '/r/api').tabs, 'windows');
    expect([...keys].sort()).toEqual(['/r/api', '/r/api-side']);
    expect(missingPaths([{ path: 'C:/R/Gone' }, { path: 'C:/R/Here' }], new Set(['c:/r/gone']), 'windows')).toEqual(new Set(['C:/R/Gone']));
  });
});

describe('where opening and the key slots go', () => {
  it.each([
    ['a repository whose worktree shows comes to the front as that worktree', '/r/api', { kind: 'activate', path: '/r/api-side' }],
    ['an open tab comes to the front', '/r/web', { kind: 'activate', path: '/r/web' }],
    ['a repository not open gets a tab', '/r/docs', { kind: 'add', path: '/r/docs' }],
  ])('%s', (_, path, want) => {
    expect(viewOf().openPath(path)).toEqual(want);
  });

  it('a subgroup\'s slot with nothing open asks its top-level chip to open the list', () => {
    expect(viewOf().act({ kind: 'group', id: 'ops', shown: null })).toEqual({ kind: 'openList', id: 'team' });
    expect(viewOf().slots.map((s) => s.kind + ('id' in s ? `:${s.id}` : ''))).toEqual(['group:team', 'group:ops', 'group:empty', 'tab']);
  });
});

describe('what the menus are given', () => {
  it('a tab\'s menu acts on its repository\'s home, and refuses the profile and AI until the tab was read', () => {
    const { home, input } = viewOf().tabMenu('/r/api-side');
    expect(home).toBe('/r/api');
    expect(input).toMatchObject({ closeLabel: 'Close tab', profiles: { target: { path: '/r/api' } }, ai: { target: { path: '/r/api' } }, groups: { current: 'team' } });
    expect(input.worktrees?.shown).toBe('/r/api-side');
    const unread = viewOf(add(STATE, '/r/new')).tabMenu('/r/new').input;
    expect([unread.profiles?.target, unread.ai?.target]).toEqual([{ refusal: 'Open the repository first' }, { refusal: 'Open the repository first' }]);
  });

  it('a panel row\'s menu closes an open repository through its tab and offers no close for one not open', () => {
    const openRow = viewOf().panelMenu('/r/api-side', '/r/api');
    expect(openRow).toMatchObject({ home: '/r/api', tabPath: '/r/api', input: { closeLabel: 'Close api' } });
    const closed = viewOf().panelMenu('/r/docs', null);
    expect(closed).toMatchObject({ home: '/r/docs', tabPath: null, input: { closeLabel: null, closeRefusal: null, ai: { target: { refusal: 'Open the repository first' } } } });
  });

  it('a chip\'s menu puts the active repository first only on its own group, and counts the closed repositories', () => {
    const team = viewOf().groupMenu('team');
    expect(team.repo).toMatchObject({ home: '/r/api', path: '/r/api-side', input: { closeLabel: 'Close api' } });
    expect(team.group).toMatchObject({ id: 'team', closed: 1, openTabs: 4 });
    expect(viewOf().groupMenu('empty').repo).toBeNull();
  });
});

describe('what the choices do', () => {
  afterEach(() => vi.restoreAllMocks());

  function steps() {
    const log: string[] = [];
    let groups: readonly RepoGroup[] = GROUPS;
    const workspace = new WorkspaceStore('linux');
    const s: WorkspaceSteps = {
      workspace,
      settings: {
        setAlias: (p, a) => (log.push(`alias ${p} ${a}`), Promise.resolve()),
        editGroups: (edit) => ((groups = edit(groups)), log.push('groups'), Promise.resolve()),
        setRepoProfile: (p, f) => (log.push(`profile ${p} ${f}`), Promise.resolve()),
        setAiOverride: (p, c) => (log.push(`ai ${p} ${c}`), Promise.resolve()),
      },
      tabs: { place: (p, before) => void log.push(`place ${p} ${before}`) },
      platform: 'linux',
      closeTab: (p) => void log.push(`close ${p}`),
      runWorktree: (a, home) => void log.push(`worktree ${a.kind} ${home}`),
    };
    return { s, log, workspace, groups: () => groups };
  }
  const at = { x: 3, y: 4 };

  it.each<[string, RepoAction, string[], Partial<Record<'aliasFor' | 'dialog', unknown>>, ((gs: readonly RepoGroup[]) => unknown) | null]>([
    ['the alias asks for it', { kind: 'alias' }, [], { aliasFor: { path: '/r/api', at } }, null],
    ['removing the alias clears it', { kind: 'removeAlias' }, ['alias /r/api null'], {}, null],
    ['moving to a group writes the groups', { kind: 'moveToGroup', id: 'empty' }, ['groups'], {}, (gs) => gs.find((g) => g.id === 'empty')?.repos],
    ['a new group asks its name', { kind: 'newGroup' }, [], { dialog: { kind: 'newGroup', path: '/r/api', at } }, null],
    ['leaving the group writes the groups', { kind: 'leaveGroup' }, ['groups'], {}, (gs) => gs.find((g) => g.id === 'team')?.repos],
    ['a profile is chosen', { kind: 'profile', path: '/r/api', file: 'work.gitconfig' }, ['profile /r/api work.gitconfig'], {}, null],
    ['an AI is chosen', { kind: 'ai', path: '/r/api', choice: null }, ['ai /r/api null'], {}, null],
    ['closing closes the tab', { kind: 'close' }, ['close /r/api-side'], {}, null],
    ['a worktree choice runs', { kind: 'worktree', action: { kind: 'copy', path: '/r/api' } }, ['worktree copy /r/api'], {}, null],
  ])('%s', async (_, action, want, shows, groupsAfter) => {
    const t = steps();
    runRepoAction(t.s, '/r/api', '/r/api-side', action, at);
    await Promise.resolve();
    expect(t.log).toEqual(want);
    for (const [k, v] of Object.entries(shows)) expect(t.workspace.get()[k as 'dialog']).toEqual(v);
    if (groupsAfter) expect(groupsAfter(t.groups())).toEqual(action.kind === 'moveToGroup' ? ['/r/api'] : ['/r/docs']);
  });

  it.each<[string, GroupAction, string[], Partial<Record<'dialog' | 'editor', unknown>>]>([
    ['rename asks the name', { kind: 'rename' }, [], { dialog: { kind: 'rename', id: 'team', at } }],
    ['edit opens the editor', { kind: 'edit' }, [], { editor: { mode: 'edit', id: 'team' } }],
    ['a subgroup asks its name', { kind: 'newSubgroup' }, [], { dialog: { kind: 'newSubgroup', id: 'team', at } }],
    ['a colour writes the groups', { kind: 'colour', colour: 'emphasised' }, ['groups'], {}],
    ['a profile writes the groups', { kind: 'groupProfile', file: 'work.gitconfig' }, ['groups'], {}],
    ['moving into another writes the groups', { kind: 'moveInto', parent: 'empty' }, ['groups'], {}],
    ['opening all opens the closed ones in the background', { kind: 'openAll' }, ['place /r/docs null'], {}],
  ])('%s', (_, action, want, shows) => {
    const t = steps();
    const v = viewOf();
    runGroupAction(t.s, { settings: SETTINGS, index: buildGroupIndex(GROUPS, 'linux'), isOpen: v.isOpen }, 'team', action, at);
    expect(t.log).toEqual(want);
    for (const [k, val] of Object.entries(shows)) expect(t.workspace.get()[k as 'dialog']).toEqual(val);
  });

  it('deleting a group asks first, with what the deletion reaches', () => {
    const t = steps();
    runGroupAction(t.s, { settings: SETTINGS, index: buildGroupIndex(GROUPS, 'linux'), isOpen: () => false }, 'team', { kind: 'delete' }, at);
    expect(t.workspace.get().dialog).toMatchObject({ kind: 'delete', id: 'team', at, impact: { own: 2, subgroups: [{ id: 'ops', name: 'Ops', count: 1 }] } });
    runGroupAction(t.s, { settings: SETTINGS, index: buildGroupIndex(GROUPS, 'linux'), isOpen: () => false }, 'gone', { kind: 'delete' }, at);
    expect(t.workspace.get().dialog).toMatchObject({ id: 'team' });
  });

  it.each<[string, GroupDialog, { name: string } | { lift: boolean }, (gs: readonly RepoGroup[]) => unknown, unknown]>([
    ['a new group takes the repository', { kind: 'newGroup', path: '/r/web', at }, { name: 'Sites' }, (gs) => gs.find((g) => g.id === 'new-id'), { name: 'Sites', parent: null, repos: ['/r/web'] }],
    ['a rename', { kind: 'rename', id: 'ops', at }, { name: 'Operations' }, (gs) => gs.find((g) => g.id === 'ops')?.name, 'Operations'],
    ['a subgroup', { kind: 'newSubgroup', id: 'team', at }, { name: 'Infra' }, (gs) => gs.find((g) => g.id === 'new-id'), { name: 'Infra', parent: 'team', repos: [] }],
    ['a deletion that lifts the repositories up', { kind: 'delete', id: 'ops', at, impact: { own: 1, subgroups: [], lifted: 1, overflow: false } }, { lift: true }, (gs) => [gs.some((g) => g.id === 'ops'), gs.find((g) => g.id === 'team')?.repos], [false, ['/r/api', '/r/docs', '/r/tools']]],
  ])('the dialog\'s answer makes %s', (_, dialog, answer, read, want) => {
    const edit = dialogEdit(dialog, answer, 'linux', () => 'new-id');
    const got = read(edit(GROUPS));
    if (typeof want === 'object' && want !== null && !Array.isArray(want)) expect(got).toMatchObject(want);
    else expect(got).toEqual(want);
  });

  it('saves the editor\'s edits in one write, or reports the problem and writes nothing', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const t = steps();
    saveEdits(t.s.settings, GROUPS, [(gs) => gs.map((g) => (g.id === 'ops' ? { ...g, name: '  Ops 2 ' } : g))], 'ops');
    expect(t.log).toEqual(['groups']);
    expect(t.groups().find((g) => g.id === 'ops')?.name).toBe('Ops 2');
    saveEdits(t.s.settings, GROUPS, [(gs) => gs.map((g) => (g.id === 'ops' ? { ...g, name: ' ' } : g))], 'ops');
    expect(t.log).toEqual(['groups']);
  });

  it.each([
    ['in front it adds the tab', '/r/web', false, 'add'],
    ['in the background it opens a repository not open', '/r/docs', true, 'place'],
    ['in the background it leaves an open one alone', '/r/web', true, 'none'],
  ] as const)('a switcher pick %s', (_, path, background, want) => {
    expect(switcherPick(STATE.tabs, path, background, 'linux')).toBe(want);
  });
});
