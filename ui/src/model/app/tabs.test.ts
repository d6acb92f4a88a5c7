import { describe, expect, it } from 'vitest';
import type { RepoSummary } from '../../api/library';
import { VornApiError } from '../../lib/error';
import {
  EMPTY_TABS,
  MAX_TABS,
  TabsStore,
  add,
  close,
  closeSettings,
  closeWorktree,
  initial,
  sameWorktrees,
  worktreeBadge,
  loaded,
  open,
  openSettings,
  persisted,
  showing,
  showStart,
  slots,
  type TabsState,
} from './tabs';

const repo = (path: string, mainPath = path): RepoSummary => ({ path, name: path.slice(1), alias: null, headBranch: 'main', isDetached: false, mainPath });
const openAll = (paths: string[]) => paths.reduce<TabsState>((s, p) => open(s, repo(p)), EMPTY_TABS);

describe('tab transitions', () => {
  it('with 50 tabs opening another repository changes nothing', () => {
    const full = openAll(Array.from({ length: MAX_TABS }, (_, i) => `/r${i}`));
    expect(full.tabs).toHaveLength(50);
    expect(open(full, repo('/another'))).toBe(full);
    expect(add(full, '/another')).toBe(full);
    // An open tab is still reached.
    expect(open(full, repo('/r3')).active).toBe('/r3');
  });

  it.each([
    ['the middle slot shows the next slot to the right', '/b', '/c'],
    ['the rightmost slot shows the one to its left', '/c', '/b'],
    ['the leftmost slot shows the one to its right', '/a', '/b'],
  ])('closing %s', (_, closing, shown) => {
    const s = open(openAll(['/a', '/b', '/c']), repo(closing));
    expect(close(s, closing).active).toBe(shown);
  });

  it('closing skips slots the caller does not accept, and the last one shows the start page', () => {
    const s = open(openAll(['/a', '/b', '/c']), repo('/a'));
    expect(close(s, '/a', (home) => home !== '/b').active).toBe('/c');
    const last = close(openAll(['/a']), '/a');
    expect(last.tabs).toEqual([]);
    expect(showing(last)).toEqual({ kind: 'start' });
  });

  it('a worktree shares the slot of its repository, and only the shown member is saved', () => {
    let s = openAll(['/app', '/other']);
    s = open(s, repo('/app-wt', '/app'));
    expect(slots(s).map((sl) => sl.shown.path)).toEqual(['/app-wt', '/other']);
    expect(persisted(s)).toEqual({ tabs: ['/app-wt', '/other'], active: '/app-wt' });
    s = closeWorktree(s, '/app-wt');
    expect(s.active).toBe('/app');
    expect(persisted(s)).toEqual({ tabs: ['/app', '/other'], active: '/app' });
  });

  it('a subfolder tab takes the top-level path when its summary arrives', () => {
    const s = loaded(add(EMPTY_TABS, '/repo/sub'), '/repo/sub', repo('/repo'));
    expect(s.tabs.map((t) => t.path)).toEqual(['/repo']);
    expect(s.active).toBe('/repo');
  });

  it('settings go back to the tab they opened from, or to the start page when it was closed', () => {
    const s = open(openAll(['/a', '/b']), repo('/a'));
    expect(closeSettings(openSettings(s)).active).toBe('/a');
    const started = openSettings(showStart(s));
    expect(showing(closeSettings(close(openSettings(s), '/a')))).toEqual({ kind: 'tab', tab: expect.objectContaining({ path: '/b' }) });
    expect(showing(closeSettings(started))).toEqual({ kind: 'start' });
  });

  it('seeds one tab per stored path with the opened repository active', () => {
    const s = initial(['/a', '/b', '/a'], repo('/b'));
    expect(s.tabs.map((t) => [t.path, t.repo !== null])).toEqual([['/a', false], ['/b', true]]);
    expect(s.active).toBe('/b');
    expect(initial(['/a'], repo('/c')).tabs.map((t) => t.path)).toEqual(['/a', '/c']);
  });
});

describe('the tabs store', () => {
  it('opens the active tab when shown, remembers where it moved and saves each new form once', async () => {
    const saved: unknown[] = [];
    const store = new TabsStore({
      openRepo: async (path: string) => (path === '/bad' ? Promise.reject(new VornApiError('notARepo', 'no')) : repo(path === '/r/sub' ? '/r' : path)),
      setTabs: async (tabs: string[], active: string | null) => {
        saved.push([tabs, active]);
        return null;
      },
    });
    store.seed(initial(['/a'], repo('/a')), { tabs: ['/a'], active: '/a' });
    expect(saved).toEqual([]);
    store.add('/r/sub');
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get().active).toBe('/r');
    expect(store.movedTo('/r/sub')).toBe('/r');
    store.add('/bad');
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get().tabs.find((t) => t.path === '/bad')?.failed).toBe('notARepo');
    expect(saved.at(-1)).toEqual([['/a', '/r', '/bad'], '/bad']);
  });
});

describe("a tab's worktree badge", () => {
  const wt = (path: string, name: string, branch: string | null = 'main') => ({ path, name, branch, target: 'abc', missing: false });
  const list = [wt('/r/api', 'api'), wt('/w/side', 'side-tree', 'side'), wt('/w/fix', 'fix')];
  it.each([
    ['the home with two linked worktrees counts them', '/r/api', list, { worktree: null, linked: 2 }],
    ['a linked worktree shows its reported name', '/w/side', list, { worktree: 'side-tree', linked: 2 }],
    ['before any report: the folder name, no count', '/w/side/', null, { worktree: 'side', linked: 0 }],
    ['a repository with no linked worktree shows nothing', '/r/api', [wt('/r/api', 'api')], { worktree: null, linked: 0 }],
  ] as const)('%s', (_, shown, reported, want) => {
    expect(worktreeBadge('/r/api', shown, reported, 'linux')).toEqual(want);
  });

  it('takes a new report only when a listed field differs', () => {
    expect(sameWorktrees(list, list.map((w) => ({ ...w })))).toBe(true);
    for (const change of [{ name: 'x' }, { branch: null }, { target: 'def' }, { missing: true }, { path: '/w/other' }]) {
      expect(sameWorktrees(list, [list[0]!, { ...list[1]!, ...change }, list[2]!])).toBe(false);
    }
    expect(sameWorktrees(list, list.slice(0, 2))).toBe(false);
  });
});
