import { describe, expect, it, vi } from 'vitest';
import type { RepoGroup } from '../../api/types';
import { buildGroupIndex } from '../groups/groups';
import { acceptDrop, applyDrop, type DropDeps } from './groupDrops';

const g = (id: string, repos: string[], parent: string | null = null): RepoGroup => ({ id, name: id, color: parent ? null : 'secondary', parent, repos, profile: null });
const many = (n: number) => Array.from({ length: n }, (_, i) => `/f/${i}`);

describe('which drops are allowed', () => {
  const groups = [g('full', many(200)), g('a', ['/a1'])];
  const index = buildGroupIndex(groups, 'linux');
  it.each([
    ['a row of a full group onto that group chip', { kind: 'row', path: '/f/3', group: 'full' }, { kind: 'group', id: 'full' }, false],
    ['a tab onto a full group chip', { kind: 'tab', key: '/t' }, { kind: 'group', id: 'full' }, false],
    ['a row onto its own group chip', { kind: 'row', path: '/a1', group: 'a' }, { kind: 'group', id: 'a' }, false],
    ['a row of a full group within its column', { kind: 'row', path: '/f/3', group: 'full' }, { kind: 'column', id: 'full', before: null }, true],
    ['a tab onto another group chip', { kind: 'tab', key: '/t' }, { kind: 'group', id: 'a' }, true],
    ['a chip onto the tab strip', { kind: 'chip', id: 'a' }, { kind: 'tabs', before: null }, false],
    ['a chip among the chips', { kind: 'chip', id: 'a' }, { kind: 'chips', before: 'full' }, true],
    ['onto a group that is gone', { kind: 'tab', key: '/t' }, { kind: 'group', id: 'gone' }, false],
  ] as const)('%s', (_, source, target, allowed) => {
    expect(acceptDrop(source, target, groups, index, 'linux')).toBe(allowed);
  });
});

describe('applying a drop', () => {
  function deps(groups: RepoGroup[], fail: boolean, open: string[] = []) {
    let shown = groups;
    const d: DropDeps & { shown: () => RepoGroup[] } = {
      platform: 'linux',
      index: buildGroupIndex(groups, 'linux'),
      groupOf: (p) => buildGroupIndex(shown, 'linux').groupOf(p)?.id ?? null,
      editGroups: (edit) => (fail ? Promise.reject(new Error('refused')) : ((shown = [...edit(shown)]), Promise.resolve())),
      homeOf: (p) => p,
      isOpen: (p) => open.includes(p),
      busy: () => false,
      place: vi.fn(),
      close: vi.fn(),
      shown: () => shown,
    };
    return d;
  }

  it('a row dropped on the tab strip leaves its group and opens its tab', async () => {
    const d = deps([g('a', ['/a1', '/a2'])], false);
    applyDrop({ kind: 'row', path: '/a1', group: 'a' }, { kind: 'tabs', before: '/t' }, d);
    await Promise.resolve();
    expect(d.place).toHaveBeenCalledWith('/a1', '/t');
    expect(d.shown()[0]!.repos).toEqual(['/a2']);
    expect(d.close).not.toHaveBeenCalled();
  });

  it('a failed group change after a row dropped on the tab strip closes the tab it opened', async () => {
    const d = deps([g('a', ['/a1'])], true);
    applyDrop({ kind: 'row', path: '/a1', group: 'a' }, { kind: 'tabs', before: null }, d);
    await vi.waitFor(() => expect(d.close).toHaveBeenCalledWith('/a1'));
  });

  it('keeps a tab that was open before the failed drop', async () => {
    const d = deps([g('a', ['/a1'])], true, ['/a1']);
    applyDrop({ kind: 'row', path: '/a1', group: 'a' }, { kind: 'tabs', before: null }, d);
    await new Promise((r) => setTimeout(r, 0));
    expect(d.close).not.toHaveBeenCalled();
  });

  it('moves a tab into a group, a row before another, and a chip before another', async () => {
    const d = deps([g('a', ['/a1']), g('b', ['/b1', '/b2'])], false);
    applyDrop({ kind: 'tab', key: '/t' }, { kind: 'group', id: 'a' }, d);
    applyDrop({ kind: 'row', path: '/a1', group: 'a' }, { kind: 'column', id: 'b', before: '/b2' }, d);
    applyDrop({ kind: 'chip', id: 'b' }, { kind: 'chips', before: 'a' }, d);
    await Promise.resolve();
    expect(d.shown().map((x) => [x.id, x.repos])).toEqual([['b', ['/b1', '/a1', '/b2']], ['a', ['/t']]]);
  });
});
