import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { buildGroupIndex } from '../groups/groups';
import { libraryFolders, libraryList, libraryOwners, ownerColour, type ListInput } from './libraryViews';
import { libraryEntry } from './testing';

const entry = libraryEntry;
const group = (id: string, repos: string[], color: RepoGroup['color'] = null, parent: string | null = null): RepoGroup => ({ id, name: id, color, parent, repos, profile: null });
// A time in March 2026 in the machine's own time zone, as the sections count local days.
const local = (day: number, hour: number) => new Date(2026, 2, day, hour).toISOString().replace(/\.\d{3}Z$/, 'Z');
const noGroups = buildGroupIndex([], 'linux');

function list(entries: LibraryEntry[], more: Partial<ListInput> = {}) {
  const groups = more.groups ?? [];
  return libraryList({
    entries,
    missing: new Set(),
    aliases: {},
    groups,
    index: buildGroupIndex(groups, 'linux'),
    view: { kind: 'all' },
    query: '',
    sort: 'recent',
    now: new Date(2026, 2, 10, 12).getTime(),
    open: new Set(),
    changes: new Map(),
    home: '/home/u',
    platform: 'linux',
    ...more,
  });
}

describe('owners, folders and colours', () => {
  it('counts "Demo" and "demo" as one owner written as first seen', () => {
    const owners = libraryOwners(
      [
        entry('/x/one', { cloneUrl: 'https://github.com/Demo/one.git' }),
        entry('/x/two', { cloneUrl: 'git@GitHub.com:demo/two.git' }),
        entry('/x/three', { cloneUrl: 'https://gitlab.com/demo/three' }),
        entry('/x/four', { cloneUrl: 'https://user@github.com:443/acme/four/' }),
      ],
      noGroups,
    );
    expect(owners).toEqual([
      { key: 'demo', label: 'Demo', count: 2, inNoGroup: 2 },
      { key: 'acme', label: 'acme', count: 1, inNoGroup: 1 },
    ]);
  });

  it('leaves roots and the home folder out, and counts a folder for everything below it', () => {
    const index = buildGroupIndex([group('g', ['/home/u/work/a/repo'])], 'linux');
    const folders = libraryFolders([entry('/rootrepo'), entry('/home/u/top'), entry('/home/u/work/a/repo'), entry('/home/u/work/b')], index, '/home/u', 'linux');
    expect(folders).toEqual([
      { key: '/home/u/work', label: '~/work', count: 2, inNoGroup: 1 },
      { key: '/home/u/work/a', label: '~/work/a', count: 1, inNoGroup: 0 },
    ]);
  });

  it('takes a free named colour, or a lane colour once top-level groups use all five', () => {
    expect(ownerColour('demo', [])).toMatchObject({ kind: 'named' });
    const all = (['secondary', 'emphasised', 'plaven-stack', 'plaven-vacation', 'plaven-billable'] as const).map((c, i) => group(`g${i}`, [], c));
    expect(ownerColour('demo', all)).toMatchObject({ kind: 'lane' });
    expect(ownerColour('Demo', [])).toEqual(ownerColour('demo', []));
  });
});

describe('the library list', () => {
  it('ranks "ma": a label start, then a word start, then anywhere', () => {
    const r = list([entry('/r/format'), entry('/r/git_manager'), entry('/r/main-app'), entry('/r/zeta')], { query: 'ma' });
    expect(r.rows.map((x) => [x.label, x.tier])).toEqual([
      ['main-app', 0],
      ['git_manager', 1],
      ['format', 2],
    ]);
    expect(r.rows[1]!.highlight).toEqual({ in: 'label', start: 4, end: 6 });
    expect([r.total, r.matched]).toEqual([4, 3]);
  });

  it('lists a repository by its last branch without a highlight', () => {
    const r = list([entry('/r/app', { lastBranch: 'feature/zebra' })], { query: 'zebra' });
    expect(r.rows.map((x) => [x.tier, x.highlight])).toEqual([[4, null]]);
  });

  it('splits recent rows into Today, This week and Earlier', () => {
    const r = list([
      entry('/r/old'),
      entry('/r/today', { lastOpened: local(10, 9) }),
      entry('/r/week', { lastOpened: local(5, 9) }),
      entry('/r/cloned', { addedBy: 'cloned', addedAt: local(9, 9) }),
    ]);
    expect(r.items.map((i) => (i.kind === 'section' ? `${i.title} ${i.count}` : i.row.label))).toEqual([
      'Today 1', 'today', 'This week 2', 'cloned', 'week', 'Earlier 1', 'old',
    ]);
    expect(list([entry('/r/b'), entry('/r/a10'), entry('/r/a9')], { sort: 'name' }).items.map((i) => i.kind === 'row' && i.row.label)).toEqual(['a9', 'a10', 'b']);
  });

  it('shows a group member that is not in the library without dates', () => {
    const groups = [group('g', ['/r/in', '/r/outside'])];
    const r = list([entry('/r/in', { lastOpened: '2026-03-10T09:00:00Z' })], { groups, view: { kind: 'group', id: 'g' } });
    expect(r.rows.map((x) => [x.label, x.entry !== null, x.sortKey !== null, x.group])).toEqual([
      ['in', true, true, ['g']],
      ['outside', false, false, ['g']],
    ]);
  });
});
