import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../../api/types';
import {
  addGroup,
  addSubgroup,
  ancestorGroups,
  buildGroupIndex,
  childGroups,
  colourDot,
  colourFill,
  colourFlash,
  colourHue,
  colourLabel,
  effectiveColour,
  findGroup,
  groupDepth,
  groupPathNames,
  moveGroupBefore,
  moveTargets,
  nextTopColour,
  placeRepo,
  removeRepo,
  renameGroup,
  reparentGroup,
  rootGroup,
  setGroupColour,
  shortPath,
  subtreeIds,
  treeOrder,
} from './groups';

const g = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({
  id,
  name: id.toUpperCase(),
  color: over.parent ? null : 'secondary',
  parent: null,
  repos: [],
  profile: null,
  ...over,
});

// top A (teal) > B > C ; top D (violet) ; E under D
const tree = (): RepoGroup[] => [
  g('a', { color: 'secondary', profile: '/p/work', repos: ['/r/1'] }),
  g('b', { parent: 'a', repos: ['/r/2'] }),
  g('c', { parent: 'b', color: 200, repos: ['/r/3'] }),
  g('d', { color: 'emphasised' }),
  g('e', { parent: 'd' }),
];

describe('colours', () => {
  it('labels hues and named colours', () => {
    expect(colourLabel(200)).toBe('Blue · 200°');
    expect(colourLabel(340).startsWith('Red')).toBe(true);
    expect(colourLabel(15).startsWith('Red')).toBe(true);
    expect(colourLabel(16).startsWith('Orange')).toBe(true);
    expect(colourLabel('plaven-billable')).toBe('Sage');
    expect(colourHue('emphasised')).toBe(248);
    expect(colourHue(12)).toBe(12);
  });

  it('paints hues through --group-hue and named colours by class', () => {
    expect(colourDot(30)).toEqual({ className: 'bg-group-hue', style: { '--group-hue': '30' } });
    expect(colourDot('plaven-stack')).toEqual({ className: 'bg-plaven-stack' });
    expect(colourFill('secondary').className).toBe('bg-token-secondary');
    expect(colourFlash(30).className).toBe('after:bg-group-hue');
  });

  it('gives a new top group the first unused colour, then cycles by count', () => {
    expect(nextTopColour([])).toBe('secondary');
    expect(nextTopColour(tree())).toBe('plaven-stack');
    const all = ['secondary', 'emphasised', 'plaven-stack', 'plaven-vacation', 'plaven-billable'].map((c, i) =>
      g(`t${i}`, { color: c as RepoGroup['color'] }),
    );
    const seven = [...all, g('s1', { parent: 't0' }), g('s2', { parent: 't0' })];
    expect(nextTopColour(seven)).toBe('plaven-stack');
  });
});

describe('tree queries', () => {
  it('walk the tree', () => {
    const t = tree();
    expect(findGroup(t, 'c')?.name).toBe('C');
    expect(rootGroup(t, 'c')?.id).toBe('a');
    expect(childGroups(t, 'a').map((x) => x.id)).toEqual(['b']);
    expect(ancestorGroups(t, 'c').map((x) => x.id)).toEqual(['a', 'b']);
    expect(subtreeIds(t, 'a')).toEqual(['a', 'b', 'c']);
    expect(treeOrder(t).map((x) => x.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(groupDepth(t, 'c')).toBe(2);
    expect(groupPathNames(t, 'c')).toEqual(['A', 'B', 'C']);
    expect(groupPathNames(t, 'c', 'a')).toEqual(['B', 'C']);
    expect(effectiveColour(t, 'b')).toBe('secondary');
    expect(effectiveColour(t, 'c')).toBe(200);
  });

  it('tolerate a missing parent and a cycle', () => {
    const broken = [g('x', { parent: 'gone' }), g('p', { parent: 'q' }), g('q', { parent: 'p' })];
    expect(rootGroup(broken, 'x')).toBeNull();
    expect(groupDepth(broken, 'p')).toBeLessThanOrEqual(broken.length);
    expect(effectiveColour(broken, 'p')).toBe('secondary');
    expect(subtreeIds(broken, 'p')).toEqual(['p', 'q']);
    expect(treeOrder(broken)).toEqual([]);
  });

  it('shortens long paths', () => {
    expect(shortPath(['a', 'b'])).toEqual(['a', 'b']);
    expect(shortPath(['a', 'b', 'c', 'd'])).toEqual(['a', '…', 'd']);
  });

  it('lists move targets outside the group\'s subtree', () => {
    const t = tree();
    expect(moveTargets(t, 'b')).toEqual([
      { id: 'a', label: 'A', current: true },
      { id: 'd', label: 'D', current: false },
      { id: 'e', label: 'D › E', current: false },
    ]);
    expect(moveTargets(t, 'zzz')).toEqual([]);
  });
});

describe('edits', () => {
  it('add a top group holding the path, which leaves its old group', () => {
    const t = tree();
    const next = addGroup(t, { id: 'n', name: 'New', path: '/R/2' }, 'windows');
    expect(next.at(-1)).toEqual({ id: 'n', name: 'New', color: 'plaven-stack', parent: null, repos: ['/R/2'], profile: null });
    expect(findGroup(next, 'b')!.repos).toEqual([]);
    expect(findGroup(t, 'b')!.repos).toEqual(['/r/2']);
    expect(findGroup(addGroup(t, { id: 'n', name: 'N', path: '/R/2' }, 'linux'), 'b')!.repos).toEqual(['/r/2']);
  });

  it('rename and recolour, never leaving a top group without colour', () => {
    const t = tree();
    expect(findGroup(renameGroup(t, 'a', 'Work'), 'a')!.name).toBe('Work');
    expect(findGroup(setGroupColour(t, 'a', null), 'a')!.color).toBe('secondary');
    expect(findGroup(setGroupColour(t, 'c', null), 'c')!.color).toBeNull();
    expect(findGroup(setGroupColour(t, 'a', 77), 'a')!.color).toBe(77);
  });

  it('move groups before another, or to the end', () => {
    const t = tree();
    expect(moveGroupBefore(t, 'd', 'a').map((x) => x.id)).toEqual(['d', 'a', 'b', 'c', 'e']);
    expect(moveGroupBefore(t, 'a', null).map((x) => x.id)).toEqual(['b', 'c', 'd', 'e', 'a']);
    expect(moveGroupBefore(t, 'a', 'b')).toBe(t);
    expect(moveGroupBefore(t, 'e', null)).toBe(t);
  });

  it('place repositories before another or at the end, once', () => {
    const t = tree();
    const placed = placeRepo(t, '/r/1', 'c', 'linux', '/r/3');
    expect(findGroup(placed, 'c')!.repos).toEqual(['/r/1', '/r/3']);
    expect(findGroup(placed, 'a')!.repos).toEqual([]);
    expect(findGroup(placeRepo(t, '/r/9', 'c', 'linux', '/r/nope'), 'c')!.repos).toEqual(['/r/3', '/r/9']);
    expect(placeRepo(t, '/r/3', 'c', 'linux', '/r/3')).toBe(t);
    expect(placeRepo(t, '/r/3', 'missing', 'linux')).toBe(t);
    expect(findGroup(removeRepo(t, '/r/2', 'linux'), 'b')!.repos).toEqual([]);
  });

  it('add subgroups only under existing parents', () => {
    const t = tree();
    expect(addSubgroup(t, { id: 'z', name: 'Z', parent: 'nope' })).toBe(t);
    expect(addSubgroup(t, { id: 'z', name: 'Z', parent: 'd' }).at(-1)).toEqual({ id: 'z', name: 'Z', color: null, parent: 'd', repos: [], profile: null });
  });

  it('reparent: to the top keeping the colour shown, under a group losing colour and profile', () => {
    const t = tree();
    const top = reparentGroup(t, 'b', null);
    expect(findGroup(top, 'b')).toMatchObject({ parent: null, color: 'secondary' });
    expect(top.at(-1)!.id).toBe('b');
    const withProfile = reparentGroup(t, 'a', 'd');
    expect(findGroup(withProfile, 'a')).toMatchObject({ parent: 'd', color: null, profile: null });
    expect(reparentGroup(t, 'a', 'c')).toBe(t);
    expect(reparentGroup(t, 'a', 'a')).toBe(t);
    expect(reparentGroup(t, 'a', 'missing')).toBe(t);
    expect(reparentGroup(t, 'c', 'd', 'e').map((x) => x.id)).toEqual(['a', 'b', 'd', 'c', 'e']);
    expect(reparentGroup(t, 'c', 'd', 'b').map((x) => x.id)).toEqual(['a', 'b', 'd', 'e', 'c']);
    expect(reparentGroup(t, 'c', 'd', 'c').map((x) => x.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('the membership index', () => {
  it('gives each repository to the first group listing it, by path key', () => {
    const groups = [g('a', { repos: ['C:\\Repos\\X', '/r/1'] }), g('b', { repos: ['c:/repos/x', '/r/2'] }), g('c', { parent: 'b', repos: ['/r/3'] })];
    const win = buildGroupIndex(groups, 'windows');
    expect(win.groupOf('c:/REPOS/x/')?.id).toBe('a');
    expect(win.groupOf('/r/1')).toBe(win.groupOf('C:\\Repos\\X'));
    expect(win.direct('b')).toEqual(['/r/2']);
    expect(win.subtree('b')).toEqual(['/r/2', '/r/3']);
    expect(win.count('b')).toBe(2);
    expect(win.groupOf('/nowhere')).toBeNull();
    const linux = buildGroupIndex(groups, 'linux');
    expect(linux.groupOf('c:/repos/x')?.id).toBe('b');
  });

  it('counts the first of duplicate ids and marks a group full at 200', () => {
    const many = Array.from({ length: 200 }, (_, i) => `/r/${i}`);
    const index = buildGroupIndex([g('a', { repos: many }), g('a', { repos: ['/x'] })], 'linux');
    expect(index.full('a')).toBe(true);
    expect(index.groupOf('/x')).toBeNull();
    expect(buildGroupIndex([g('a', { repos: many.slice(1) })], 'linux').full('a')).toBe(false);
  });
});
