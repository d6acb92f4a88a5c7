import { describe, expect, it } from 'vitest';
import type { BranchReportRow } from '../../api/types';
import { allowedByScope, buildSections, departedRows, ownerChip, poppedSections, sectionCount, tagRemotesText, treeKey, visibleRows, type Section, type SidebarInput, type TreeNode, type VisibleRow } from './sidebar';
import { local, refList, remote, remoteBranch, sha, stashEntry } from './testing';

const input = (more: Partial<SidebarInput> = {}): SidebarInput => ({ refs: refList(), filter: '', stashes: [], remoteTags: new Map(), allowed: null, ...more });

/** A tree as nested labels: folders as [label, children], leaves as their label. */
const shape = (nodes: readonly TreeNode[]): unknown[] => nodes.map((n) => (n.kind === 'leaf' ? n.label : [n.label, shape(n.children)]));
const section = (sections: Section[], id: string) => sections.find((s) => s.id === id);

describe('sidebar sections', () => {
  it('puts feature/a/b under the folders feature and a, folders before leaves, each sorted', () => {
    const refs = refList({ local: [local('zeta'), local('feature/a/b'), local('feature/c'), local('Alpha'), local('feature/a/a2'), local('main', sha('a'), { isHead: true })] });
    const s = buildSections(input({ refs }));
    expect(shape(section(s, 'local')!.tree)).toEqual([['feature', [['a', ['a2', 'b']], 'c']], 'Alpha', 'main', 'zeta']);
    const folder = section(s, 'local')!.tree[0] as TreeNode & { kind: 'folder' };
    expect(folder.key).toBe('local/feature');
    expect((folder.children[0] as TreeNode & { kind: 'folder' }).key).toBe('local/feature/a');
  });

  it('shows every branch of a remote whose URL matches the filter, and only matching branches of others', () => {
    const refs = refList({
      remotes: [remote('origin', 'https://git.example.com/team/app.git'), remote('fork', 'https://other.example.com/me/app.git')],
      remote: [remoteBranch('origin', 'main'), remoteBranch('origin', 'dev'), remoteBranch('fork', 'main'), remoteBranch('fork', 'team-fix')],
    });
    const s = buildSections(input({ refs, filter: '  GIT.example ' }));
    expect(s.map((x) => x.id)).toEqual(['remote']);
    expect(s[0]!.items.map((i) => i.name)).toEqual(['origin/main', 'origin/dev']);
    const byBranch = buildSections(input({ refs, filter: 'team' }));
    // "team" is in origin's URL (all of it) and in fork's branch team-fix (only that one).
    expect(section(byBranch, 'remote')!.items.map((i) => i.name)).toEqual(['fork/team-fix', 'origin/main', 'origin/dev']);
    expect(section(byBranch, 'remote')!.tree.map((n) => n.label)).toEqual(['fork', 'origin']);
  });

  it('lists remotes known only from their branches without a URL, sorted with the configured ones', () => {
    const refs = refList({ remotes: [remote('origin')], remote: [remoteBranch('upstream', 'main'), remoteBranch('origin', 'main')] });
    const tree = section(buildSections(input({ refs })), 'remote')!.tree as (TreeNode & { kind: 'folder' })[];
    expect(tree.map((n) => [n.label, n.remote!.url])).toEqual([
      ['origin', 'https://example.com/origin.git'],
      ['upstream', null],
    ]);
  });

  it('lists tags with the remotes that have them, then tags only on a remote with no commit', () => {
    const refs = refList({ tags: [{ name: 'v1', target: sha('e') }] });
    const remoteTags = new Map([
      ['v1', ['origin', 'fork']],
      ['v2', ['origin']],
    ]);
    const tags = section(buildSections(input({ refs, remoteTags })), 'tags')!;
    expect(tags.items.map((i) => [i.name, i.target, i.remotes])).toEqual([
      ['v1', sha('e'), ['origin', 'fork']],
      ['v2', null, ['origin']],
    ]);
    expect(tagRemotesText(tags.items[0]!)).toBe(', on origin, fork');
    expect(tagRemotesText(tags.items[1]!)).toBe(', only on origin');
  });

  it('starts Local with the detached HEAD while the filter matches "head" and no scope is chosen', () => {
    const refs = refList({ head: { branch: null, target: sha('f') }, local: [local('main', sha('a'))] });
    expect(section(buildSections(input({ refs })), 'local')!.detached).toBe(sha('f'));
    expect(section(buildSections(input({ refs, filter: 'HE' })), 'local')!.detached).toBe(sha('f'));
    expect(section(buildSections(input({ refs, filter: 'main' })), 'local')!.detached).toBeNull();
    expect(section(buildSections(input({ refs, allowed: new Set() })), 'local')!.detached).toBeNull();
  });

  it('shows worktrees only beside a second one, matching by name or branch; stashes by message', () => {
    const wt = (name: string, branch: string | null, current = false) => ({ path: `/w/${name}`, name, branch, target: sha('a'), detached: branch === null, current, missing: false });
    const refs = refList({ worktrees: [wt('app', 'main', true)] });
    expect(section(buildSections(input({ refs })), 'worktrees')).toBeUndefined();
    const two = refList({ worktrees: [wt('app', 'main', true), wt('app-review', 'review')] });
    expect(section(buildSections(input({ refs: two, filter: 'review' })), 'worktrees')!.items.map((i) => i.name)).toEqual(['/w/app-review']);
    const stashes = [stashEntry(0, { message: 'On main: tidy', summary: '' }), stashEntry(1, { message: 'On main: other' })];
    const s = section(buildSections(input({ stashes, filter: 'tidy' })), 'stashes')!;
    expect(s.tree.map((n) => n.label)).toEqual([`Changes on ${sha('d').slice(0, 7)}`]);
  });

  it('leaves out sections a filter empties, but keeps every section without a filter', () => {
    expect(buildSections(input()).map((s) => s.id)).toEqual(['local', 'remote', 'tags', 'stashes']);
    expect(buildSections(input({ filter: 'nothing-like-this' }))).toEqual([]);
  });

  it('with a scope keeps only the allowed branches of Local and Remote, counted against all of them', () => {
    const rows = [
      { refName: 'refs/heads/mine', ownership: 'mine', otherAuthor: null },
      { refName: 'refs/heads/shared', ownership: 'contributed', otherAuthor: 'Ada Lovelace' },
      { refName: 'refs/heads/theirs', ownership: 'other', otherAuthor: 'Bob' },
    ] as BranchReportRow[];
    const refs = refList({ local: [local('main', sha('a'), { isHead: true }), local('mine'), local('shared'), local('theirs')], remote: [remoteBranch('origin', 'x')] });
    const mine = buildSections(input({ refs, allowed: allowedByScope('mine', rows) }));
    expect(mine.map((s) => s.id)).toEqual(['local', 'remote']);
    expect(mine[0]!.items.map((i) => i.name)).toEqual(['mine']);
    expect(sectionCount(mine[0]!, () => false)).toBe('1 of 4');
    const contributed = buildSections(input({ refs, allowed: allowedByScope('contributed', rows) }));
    expect(contributed[0]!.items.map((i) => i.name)).toEqual(['mine', 'shared']);
    expect(ownerChip(rows[1], 'contributed')).toBe('with Ada');
    expect(ownerChip(rows[1], 'all')).toBeNull();
    expect(allowedByScope('all', rows)).toBeNull();
  });

  it('does not count leaving items', () => {
    const refs = refList({ local: [local('main', sha('a'), { isHead: true }), local('old')] });
    const s = section(buildSections(input({ refs })), 'local')!;
    expect(sectionCount(s, (i) => i.name === 'old')).toBe('1');
  });

  it('pops a count only when it drops because something in that section starts leaving', () => {
    const withOld = refList({ local: [local('main', sha('a'), { isHead: true }), local('old'), local('x')], tags: [] });
    const counts = new Map();
    const sections = buildSections(input({ refs: withOld }));
    const steps: [readonly Section[], string[], string[]][] = [
      // First sight: nothing to compare with.
      [sections, [], []],
      [sections, ['old'], ['local']],
      // Still leaving, same count: no second pop.
      [sections, ['old'], []],
      // Deleted: the item is gone, the shown count is unchanged.
      [buildSections(input({ refs: refList({ local: [local('main', sha('a'), { isHead: true }), local('x')], tags: [] }) })), [], []],
      // Gone without leaving first (say, deleted from a terminal): no pop.
      [buildSections(input({ refs: refList({ local: [local('main', sha('a'), { isHead: true })], tags: [] }) })), [], []],
    ];
    for (const [secs, leaving, popped] of steps) {
      expect(poppedSections(counts, secs, (i) => leaving.includes(i.name))).toEqual(popped);
    }
  });
});

describe('sidebar tree keys', () => {
  const refs = refList({ local: [local('main', sha('a'), { isHead: true }), local('feature/a/b'), local('feature/c')] });
  const sections = buildSections(input({ refs })).slice(0, 1);

  it('hides the children of collapsed folders and sections, except while filtering', () => {
    const keys = (collapsed: string[], filtering = false) => visibleRows(sections, new Set(collapsed), filtering).map((r) => r.key);
    expect(keys([])).toEqual(['local', 'local/feature', 'local/feature/a', 'local:feature/a/b', 'local:feature/c', 'local:main']);
    expect(keys(['local/feature'])).toEqual(['local', 'local/feature', 'local:main']);
    expect(keys(['local'])).toEqual(['local']);
    expect(keys(['local'], true)).toHaveLength(6);
  });

  it.each([
    ['ArrowDown', 'local/feature', [], { focus: 'local/feature/a' }],
    ['ArrowUp', 'local/feature', [], { focus: 'local' }],
    ['End', 'local', [], { focus: 'local:main' }],
    ['Home', 'local:main', [], { focus: 'local' }],
    ['ArrowRight', 'local/feature', ['local/feature'], { toggle: 'local/feature', open: true }],
    ['ArrowRight', 'local/feature', [], { focus: 'local/feature/a' }],
    ['ArrowLeft', 'local/feature', [], { toggle: 'local/feature', open: false }],
    ['ArrowLeft', 'local:feature/a/b', [], { focus: 'local/feature/a' }],
    ['ArrowDown', 'local:main', [], null],
  ])('%s on %s (collapsed %j) → %j', (key, focused, collapsed, move) => {
    expect(treeKey(key, visibleRows(sections, new Set(collapsed), false), focused, false)).toEqual(move);
  });

  it('moves to the parent instead of collapsing while filtering', () => {
    expect(treeKey('ArrowLeft', visibleRows(sections, new Set(), true), 'local/feature', true)).toEqual({ focus: 'local' });
  });
});

describe('rows that went', () => {
  const rowsOf = (refs: ReturnType<typeof refList>) => visibleRows(buildSections(input({ refs })), new Set(), false);
  const keys = (d: ReturnType<typeof departedRows>) => d.map((x) => [x.row.key, x.at]);

  it('keeps a copy of a deleted branch where it stood, but not of one that was not being deleted', () => {
    const before = rowsOf(refList({ local: [local('a'), local('b'), local('main', sha('a'), { isHead: true })] }));
    const after = rowsOf(refList({ local: [local('main', sha('a'), { isHead: true })] }));
    const leaving = (r: VisibleRow) => r.key === 'local:b';
    expect(keys(departedRows(before, after, leaving))).toEqual([['local:b', 1]]);
  });

  it('keeps only the remote root when a removed remote takes its branches along', () => {
    const refs = refList({ remotes: [remote('fork')], remote: [remoteBranch('fork', 'x'), remoteBranch('fork', 'y/z')] });
    const before = rowsOf(refs);
    const after = rowsOf(refList());
    const leaving = (r: VisibleRow) => r.key === 'remote/fork' || r.key === 'remote:fork/x';
    expect(keys(departedRows(before, after, leaving))).toEqual([['remote/fork', 3]]);
  });
});
