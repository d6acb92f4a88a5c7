import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../api/types';
import { groupOptions, offersSubgroups } from './ImportSheet';

const g = (id: string, parent: string | null, repos = 0): RepoGroup => ({ id, name: id.toUpperCase(), color: parent ? null : 'secondary', parent, repos: Array.from({ length: repos }, (_, i) => `/${id}/${i}`), profile: null });

describe('the import sheet group row', () => {
  it('lists "No group", then the groups in tree order indented 12 per level, a group listing 200 full', () => {
    const groups = [g('a', null), g('b', null, 200), g('c', 'a'), g('d', 'c')];
    expect(groupOptions(groups).map((o) => [o.name, o.indent, o.full])).toEqual([
      ['No group', 0, false],
      ['A', 0, false],
      ['C', 12, false],
      ['D', 24, false],
      ['B', 0, true],
    ]);
  });

  it.each([
    [null, 3, false],
    ['a', 1, false],
    ['a', 2, true],
  ])('group %s with %i subfolders offers subgroups: %s', (group, subfolders, offered) => {
    expect(offersSubgroups({ group, subfolders })).toBe(offered);
  });
});
