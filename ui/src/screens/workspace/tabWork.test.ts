import { describe, expect, it, vi } from 'vitest';
import type { RepoGroup } from '../../api/types';
import { buildGroupIndex } from '../../model/groups/groups';
import { applyDrop, type DropDeps } from '../../model/app/groupDrops';
import type { ReportedWorktree, Tab } from '../../model/app/tabs';
import { worktreeEntries, type WorktreeAction } from '../../kit/worktreeMenu';
import { closeBlocked, deletingKeys, homeBusy, repoMenuTarget, runWorktreeAction, submenuTargets, withKey, worktreeModel, type TabWork, type WorktreeSteps } from '../../model/app/tabWork';
import { repoMenuEntries } from '../../menus/repoMenu';
import type { MenuEntry } from '../../kit/ContextMenu';

const tab = (path: string, home: string | null = null): Tab => ({
  path,
  repo: { path, name: path.split('/').pop()!, alias: null, headBranch: 'main', isDetached: false, mainPath: home ?? path },
  failed: null,
  seen: 1,
  home: null,
});
const wt = (path: string, name: string, branch: string | null = name): ReportedWorktree => ({ path, name, branch, target: 'c0ffee0', missing: false });

// "api" with its linked worktree "api-side" open as a second tab, and "web" alone.
const TABS = [tab('/r/api'), tab('/r/api-side', '/r/api'), tab('/r/web')];
const LISTS: Record<string, ReportedWorktree[]> = { '/r/api': [wt('/r/api', 'api', 'main'), wt('/r/api-side', 'side'), wt('/r/api-old', 'old')] };

function work(busy: string[], deleting: string[] = [], platform: 'linux' | 'windows' = 'linux'): TabWork {
  return { tabs: TABS, busy: new Set(busy), deleting: new Set(deleting), worktreesOf: (home) => LISTS[home] ?? null, platform };
}

describe('whether a tab may close', () => {
  it.each([
    ['nothing runs', [], [], '/r/api', false],
    ['its own view is busy', ['/r/api'], [], '/r/api', true],
    ['another tab of its home is busy', ['/r/api-side'], [], '/r/api', true],
    ['the worktree tab of a busy main tab', ['/r/api'], [], '/r/api-side', true],
    ['another repository is busy', ['/r/web'], [], '/r/api', false],
    ['a worktree of its home that is not open is being deleted', [], ['/r/api-old'], '/r/api', true],
    ['a worktree of another repository is being deleted', [], ['/r/api-old'], '/r/web', false],
  ] as const)('%s', (_, busy, deleting, path, blocked) => {
    expect(closeBlocked(path, work([...busy], [...deleting]))).toBe(blocked);
  });

  it('is refused while busy and allowed once the report says the work ended', () => {
    let busy: ReadonlySet<string> = new Set();
    busy = withKey(busy, '/r/web', true);
    expect(closeBlocked('/r/web', { ...work([]), busy })).toBe(true);
    expect(withKey(busy, '/r/web', true)).toBe(busy);
    busy = withKey(busy, '/r/web', false);
    expect(closeBlocked('/r/web', { ...work([]), busy })).toBe(false);
  });

  it('compares paths by the platform key', () => {
    expect(homeBusy('/r/API', work(['/r/api'], [], 'linux'))).toBe(false);
    expect(homeBusy('/r/API', work(['/r/api'], [], 'windows'))).toBe(true);
    expect(deletingKeys(new Map([['C:/r/api', ['C:\\R\\Api-Side']]]), 'windows')).toEqual(new Set(['c:/r/api-side']));
  });
});

describe('a group drop that would close a busy tab', () => {
  const g = (id: string, repos: string[]): RepoGroup => ({ id, name: id, color: 'secondary', parent: null, repos, profile: null });
  function deps(busy: string[]): DropDeps {
    const groups = [g('a', ['/r/web'])];
    return {
      platform: 'linux',
      index: buildGroupIndex(groups, 'linux'),
      groupOf: () => 'a',
      editGroups: () => Promise.reject(new Error('refused')),
      homeOf: (p) => p,
      // The tab the drop opened reports its work by the time the refusal comes back.
      isOpen: () => false,
      busy: (p) => homeBusy(p, work(busy)),
      place: vi.fn(),
      close: vi.fn(),
    };
  }

  it.each([
    ['closes the tab it opened when nothing runs there', [], 1],
    ['keeps it while it is busy', ['/r/web'], 0],
  ] as const)('%s', async (_, busy, closes) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const d = deps([...busy]);
    applyDrop({ kind: 'row', path: '/r/web', group: 'a' }, { kind: 'tabs', before: null }, d);
    await new Promise((r) => setTimeout(r, 0));
    expect(d.close).toHaveBeenCalledTimes(closes);
  });
});

describe('the worktree menu of a home', () => {
  const model = (w: TabWork, shown: string, refusal: string | null = null) =>
    worktreeModel('/r/api', shown, w, (p) => TABS.some((t) => t.path === p), null, refusal)!;

  it('lists every worktree with the one shown marked current, a deletion marked, and the actions for the shown one', () => {
    const entries = worktreeEntries(model(work([], ['/r/api-old']), '/r/api-side'));
    const items = entries.filter((e) => e.kind === 'item');
    expect(items.map((e) => [e.label, e.disabled ?? null])).toEqual([
      ['api', null],
      ['side', 'Current worktree'],
      ['old', 'Deleting the worktree…'],
      ['Close worktree side', null],
      ['Delete worktree side…', null],
      ['Delete worktree side and branch side…', null],
      ['Copy worktree path', null],
    ]);
    expect(items[0]).toMatchObject({ trailing: 'Main worktree', action: { kind: 'switch', path: '/r/api' } });
  });

  it('offers no close or delete on the main worktree, and the close refusal on a busy home', () => {
    const main = worktreeEntries(model(work([]), '/r/api')).filter((e) => e.kind === 'item');
    expect(main.map((e) => e.label)).toEqual(['api', 'side', 'old', 'Copy worktree path']);
    const busy = worktreeEntries(model(work(['/r/api']), '/r/api-side', 'Finish the current operation first')).filter((e) => e.kind === 'item');
    expect(busy.find((e) => e.label === 'Close worktree side')?.disabled).toBe('Finish the current operation first');
    expect(worktreeModel('/r/web', '/r/web', work([]), () => true, null, null)).toBeNull();
  });

  function steps(held: string[] = [], deleters: string[] = []) {
    const log: string[] = [];
    const s: WorktreeSteps = {
      open: (p, home) => void log.push(`open ${p} under ${home}`),
      held: (p) => held.includes(p),
      close: (p) => void log.push(`close ${p}`),
      deleter: (p) => (deleters.includes(p) ? (branch) => void log.push(`delete ${p} ${branch ?? '-'}`) : null),
      activate: (p) => void log.push(`activate ${p}`),
      copy: (text) => void log.push(`copy ${text}`),
    };
    return { s, log };
  }

  it.each<[string, WorktreeAction, string[], string[], string[]]>([
    ['switch adds the worktree under its home', { kind: 'switch', path: '/r/api-old' }, [], [], ['open /r/api-old under /r/api']],
    ['close closes its tab', { kind: 'close', path: '/r/api-side' }, [], [], ['close /r/api-side']],
    ['close does nothing while it is busy or being deleted', { kind: 'close', path: '/r/api-side' }, ['/r/api-side'], [], []],
    ['delete activates its tab, then its view asks', { kind: 'delete', path: '/r/api-side', branch: 'side' }, [], ['/r/api-side'], ['activate /r/api-side', 'delete /r/api-side side']],
    ['delete does nothing without an open view', { kind: 'delete', path: '/r/api-side', branch: null }, [], [], []],
    ['copy writes the path', { kind: 'copy', path: '/r/api-side' }, [], [], ['copy /r/api-side']],
  ])('%s', (_, action, held, deleters, want) => {
    const { s, log } = steps(held, deleters);
    runWorktreeAction(action, '/r/api', s);
    expect(log).toEqual(want);
  });
});

describe('the repository menus of a tab', () => {
  const unread: Tab = { ...tab('/r/new'), repo: null };
  const tabs = [...TABS, unread];
  const submenu = <A,>(entries: MenuEntry<A>[], label: string) => entries.find((e) => e.kind === 'submenu' && e.label === label) as Extract<MenuEntry<A>, { kind: 'submenu' }>;

  it('refuses both submenus with the same reason while the tab has not read its repository', () => {
    const target = repoMenuTarget(tabs, '/r/new');
    expect(target).toEqual({ refusal: 'Open the repository first' });
    const ai = vi.fn(() => ({ refusal: 'Reading the repository…' }));
    const t = submenuTargets(target, ai);
    const entries = repoMenuEntries({
      alias: null,
      worktrees: null,
      closeLabel: 'Close tab',
      closeRefusal: null,
      groups: { groups: [], current: null, full: () => false },
      profiles: { target: t.profiles, profiles: [], global: { default: null, rules: [] }, current: null },
      ai: { target: t.ai, current: null },
    });
    expect([submenu(entries, 'Profile').disabled, submenu(entries, 'AI').disabled]).toEqual(['Open the repository first', 'Open the repository first']);
    expect(ai).not.toHaveBeenCalled();
  });

  it('acts on the main worktree from a linked worktree\'s tab, and asks the AI its own target then', () => {
    expect(repoMenuTarget(tabs, '/r/api-side')).toEqual({ path: '/r/api' });
    expect(repoMenuTarget(tabs, '/r/web')).toEqual({ path: '/r/web' });
    expect(submenuTargets({ path: '/r/api' }, () => ({ path: '/r/api' }))).toEqual({ profiles: { path: '/r/api' }, ai: { path: '/r/api' } });
  });
});
