import { describe, expect, it } from 'vitest';
import type { LibraryEntry, RepoGroup } from '../../api/types';
import { applyDelete, deleteImpact, groupProblem, groupsDiffer, hueClusters, libraryCandidates, stepHue, wheelHue } from './editing';
import { buildGroupIndex, colourLabel } from './groups';
import { GROUP_TEXTS } from './texts';

const g = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({ id, name: id.toUpperCase(), color: over.parent ? null : 'secondary', parent: null, repos: [], profile: null, ...over });
const repos = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `/r/${prefix}${i}`);
const tops = (n: number) => Array.from({ length: n }, (_, i) => g(`t${i}`));

describe('problem check', () => {
  it.each([
    ['an empty name', [g('a', { name: '  ' })], 'a', { text: 'Give the group a name', group: 'a' }],
    ['65 characters', [g('a', { name: 'x'.repeat(65) })], 'a', { text: 'Keep it to 64 characters', group: 'a' }],
    ['64 characters with spaces around', [g('a', { name: ` ${'x'.repeat(64)} ` })], 'a', null],
    ['a tab', [g('a', { name: 'a\tb' })], 'a', { text: 'Leave out tabs and other control characters', group: 'a' }],
    ['33 top-level groups', tops(33), 't0', { text: 'You have 32 groups, the most there can be', group: null }],
    ['32 top-level groups', tops(32), 't0', null],
    ['257 groups', [...tops(1), ...Array.from({ length: 256 }, (_, i) => g(`s${i}`, { parent: 't0' }))], 't0', { text: 'You have 256 groups and subgroups, the most there can be', group: null }],
  ])('%s', (_, groups, selected, problem) => {
    expect(groupProblem(groups, selected)).toEqual(problem);
  });

  it('tests the selected group before the others', () => {
    const groups = [g('a', { name: '' }), g('b', { name: 'x'.repeat(70) })];
    expect(groupProblem(groups, 'b')).toEqual({ text: 'Keep it to 64 characters', group: 'b' });
    expect(groupProblem(groups, null)).toEqual({ text: 'Give the group a name', group: 'a' });
  });

  it('sees a change in any field or in the count, and none in a copy', () => {
    const a = [g('a', { repos: ['/x'] })];
    expect(groupsDiffer(a, a.map((x) => ({ ...x, repos: [...x.repos] })))).toBe(false);
    expect(groupsDiffer(a, [{ ...a[0]!, profile: '/p' }])).toBe(true);
    expect(groupsDiffer(a, [{ ...a[0]!, repos: ['/y'] }])).toBe(true);
    expect(groupsDiffer(a, [])).toBe(true);
  });
});

describe('colours', () => {
  it('names hues by their upper bounds', () => {
    expect([0, 15, 16, 40, 65, 150, 190, 250, 290, 335, 336].map((h) => colourLabel(h))).toEqual([
      'Red · 0°', 'Red · 15°', 'Orange · 16°', 'Orange · 40°', 'Yellow · 65°', 'Green · 150°', 'Teal · 190°', 'Blue · 250°', 'Violet · 290°', 'Pink · 335°', 'Red · 336°',
    ]);
  });

  it.each([
    ['within 8° of the previous', [{ hue: 100, name: 'a' }, { hue: 108, name: 'b' }, { hue: 117, name: 'c' }], [{ hue: 100, names: ['a', 'b'] }, { hue: 117, names: ['c'] }]],
    ['a chain keeps joining', [{ hue: 10, name: 'a' }, { hue: 16, name: 'b' }, { hue: 22, name: 'c' }], [{ hue: 10, names: ['a', 'b', 'c'] }]],
    ['across 0°', [{ hue: 3, name: 'a' }, { hue: 180, name: 'b' }, { hue: 356, name: 'c' }], [{ hue: 356, names: ['c', 'a'] }, { hue: 180, names: ['b'] }]],
    ['not across 0° beyond 8°', [{ hue: 5, name: 'a' }, { hue: 350, name: 'c' }], [{ hue: 5, names: ['a'] }, { hue: 350, names: ['c'] }]],
  ])('clusters hues %s', (_, used, clusters) => {
    expect(hueClusters(used)).toEqual(clusters);
  });

  it('reads the wheel clockwise from the top and steps the thumb with wrapping', () => {
    expect([wheelHue(0, -10), wheelHue(10, 0), wheelHue(0, 10), wheelHue(-10, 0), wheelHue(-1, -1000)]).toEqual([0, 90, 180, 270, 0]);
    expect([stepHue(357, 'ArrowRight', false), stepHue(2, 'ArrowDown', false), stepHue(10, 'ArrowUp', true), stepHue(10, 'ArrowLeft', true), stepHue(10, 'Enter', false)]).toEqual([2, 357, 40, 340, null]);
  });
});

describe('deleting a group', () => {
  const plat = 'linux' as const;

  it('a subgroup whose parent holds 199 moves one repository up and the rest to no group', () => {
    const groups = [g('p', { repos: repos('p', 199) }), g('s', { parent: 'p', repos: ['/x/1', '/x/2', '/x/3'] })];
    const impact = deleteImpact(groups, 's', buildGroupIndex(groups, plat))!;
    expect(impact).toEqual({ own: 3, subgroups: [], lifted: 0, overflow: false });
    const after = applyDelete(groups, 's', true, plat);
    expect(after.map((x) => x.id)).toEqual(['p']);
    expect(after[0]!.repos.length).toBe(200);
    expect(after[0]!.repos[199]).toBe('/x/1');
  });

  it('lifts the subgroups of a top-level group into its place, the next free colour when theirs is taken', () => {
    const groups = [
      g('a', { color: 'secondary', repos: ['/a'] }),
      g('t', { color: 'emphasised', repos: ['/t'] }),
      g('s1', { parent: 't', repos: ['/s1'] }),
      g('s2', { parent: 't', color: 200 }),
      g('s3', { parent: 't', color: 'secondary' }),
    ];
    const impact = deleteImpact(groups, 't', buildGroupIndex(groups, plat))!;
    expect(impact).toEqual({ own: 1, subgroups: [{ id: 's1', name: 'S1', count: 1 }, { id: 's2', name: 'S2', count: 0 }, { id: 's3', name: 'S3', count: 0 }], lifted: 1, overflow: false });
    const after = applyDelete(groups, 't', true, plat);
    // s1 inherited violet (free once t goes), s2 keeps its hue, s3's teal is taken by a.
    expect(after.map((x) => [x.id, x.parent, x.color, x.repos])).toEqual([
      ['a', null, 'secondary', ['/a']],
      ['s1', null, 'emphasised', ['/s1']],
      ['s2', null, 200, []],
      ['s3', null, 'plaven-stack', []],
    ]);
  });

  it('lifting under a parent keeps their colour or takes the deleted group own colour', () => {
    const groups = [g('p', { color: 'secondary' }), g('m', { parent: 'p', color: 40, repos: ['/m'] }), g('c', { parent: 'm' }), g('d', { parent: 'm', color: 300 })];
    const after = applyDelete(groups, 'm', true, plat);
    expect(after.map((x) => [x.id, x.parent, x.color])).toEqual([['p', null, 'secondary'], ['c', 'p', 40], ['d', 'p', 300]]);
    expect(after[0]!.repos).toEqual(['/m']);
  });

  it('deleting the subgroups too sends every repository of the subtree up, or to no group from the top', () => {
    const groups = [g('p'), g('m', { parent: 'p', repos: ['/m'] }), g('c', { parent: 'm', repos: ['/c'] }), g('t'), g('u', { parent: 't', repos: ['/u'] })];
    expect(applyDelete(groups, 'm', false, plat).map((x) => [x.id, x.repos])).toEqual([['p', ['/m', '/c']], ['t', []], ['u', ['/u']]]);
    expect(applyDelete(groups, 't', false, plat).map((x) => x.id)).toEqual(['p', 'm', 'c']);
  });

  it('flags an overflow past 32 top-level groups', () => {
    const groups = [...tops(32), g('s1', { parent: 't0' }), g('s2', { parent: 't0' })];
    expect(deleteImpact(groups, 't0', buildGroupIndex(groups, plat))!.overflow).toBe(true);
    expect(deleteImpact(groups.slice(0, 33), 't0', buildGroupIndex(groups.slice(0, 33), plat))!.overflow).toBe(false);
  });

  it('words the dialog for one and for many', () => {
    const T = GROUP_TEXTS;
    expect([T.ownTop(1), T.ownSub(1, 'Work'), T.dropTop(1), T.dropSub(2)]).toEqual([
      'Its own 1 repo goes to no group. Its repositories stay in your library.',
      'Its own 1 repo moves up to Work, as many as fit; the rest go to no group.',
      'Delete them too; their 1 repo goes to no group',
      'Delete them too; their 2 repos move up, as many as fit',
    ]);
    const s = (name: string, count: number) => ({ name, count });
    expect([T.subgroupList([s('a', 1)]), T.subgroupList([s('a', 1), s('b', 2)]), T.subgroupList([s('a', 1), s('b', 2), s('c', 3), s('d', 0)])]).toEqual([
      'Its subgroup, a (1):',
      'Its subgroups, a (1) and b (2):',
      'Its subgroups, a (1), b (2) and 2 more:',
    ]);
  });
});

describe('library picker', () => {
  const entry = (path: string, cloning = false): LibraryEntry => ({ path, lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'opened', addedAt: '', cloning: cloning ? { id: 1, fresh: true } : null });
  it('offers those in no group first, then those in other groups, leaving out clones and members', () => {
    const groups = [g('a', { repos: ['/lib/in-a'] }), g('b', { repos: ['/lib/in-b'] })];
    const entries = [entry('/lib/in-b'), entry('/lib/free'), entry('/lib/in-a'), entry('/lib/cloning', true), entry('/lib/Other')];
    const index = buildGroupIndex(groups, 'linux');
    expect(libraryCandidates(entries, 'a', index, '')).toEqual([
      { path: '/lib/free', group: null },
      { path: '/lib/Other', group: null },
      { path: '/lib/in-b', group: 'b' },
    ]);
    expect(libraryCandidates(entries, 'a', index, 'OTH').map((c) => c.path)).toEqual(['/lib/Other']);
  });
});
