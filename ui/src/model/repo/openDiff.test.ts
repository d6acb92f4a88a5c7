import { describe, expect, it } from 'vitest';
import { keepOpen, openDiff, sameTarget, shownBeside, stepFile, targetKey, wireSide, type CommitSide, type OpenedDiff, type RangeSide } from './openDiff';
import { change } from './testing';

const files = [change('a'), change('b'), change('c')];
const commitSide: CommitSide = { kind: 'commit', sha: 'c1' };
const rangeSide: RangeSide = {
  kind: 'range',
  commits: [
    { sha: 'c2', summary: 'two', touches: true },
    { sha: 'c3', summary: 'three', touches: false },
  ],
  layout: { kind: 'row' },
  touching: 1,
  applies: true,
  from: 'base',
  to: 'tree',
};
const opened = (path: string, index: number, side: 'unstaged' | 'staged' = 'unstaged'): OpenedDiff => ({ side, file: change(path), opener: null, index });

describe('the open diff', () => {
  it('keeps the same target and only takes the new opener; a new target replaces it', () => {
    const first = openDiff(null, { side: 'unstaged', file: change('b'), opener: null }, files);
    expect(first.index).toBe(1);
    const opener = {} as HTMLElement;
    const same = openDiff(first, { side: 'unstaged', file: change('b'), opener }, files);
    expect(same).toEqual({ ...first, opener });
    expect(openDiff(same, { side: 'unstaged', file: change('b'), opener }, files)).toBe(same);
    expect(openDiff(same, { side: 'staged', file: change('b'), opener }, files).side).toBe('staged');
    expect(openDiff(same, { side: 'unstaged', file: change('b', 'renamed', 'x'), opener }, files).file.oldPath).toBe('x');
  });

  it.each([
    ['a working-tree file while the changes are shown', 'unstaged', { working: true, commits: [], picked: [] }, true],
    ['a working-tree file once they are not', 'staged', { working: false, commits: ['c1'], picked: [] }, false],
    ['a commit file while its commit is selected', commitSide, { working: true, commits: ['c1'], picked: [] }, true],
    ['a stash file while the stash shows its untracked-files commit', commitSide, { working: false, commits: ['s0', 'c1'], picked: [] }, true],
    ['a commit file once another is selected', commitSide, { working: true, commits: ['c2'], picked: [] }, false],
    ['a range file while exactly its commits are picked', rangeSide, { working: false, commits: [], picked: ['c3', 'c2'] }, true],
    ['a range file once one is unpicked', rangeSide, { working: false, commits: [], picked: ['c2'] }, false],
    ['a range file once one more is picked', rangeSide, { working: false, commits: [], picked: ['c2', 'c3', 'c4'] }, false],
  ] as const)('keeps %s: %s', (_name, side, shown, kept) => {
    const o: OpenedDiff = { side, file: change('a'), opener: null, index: 0 };
    expect(keepOpen(o, shown)).toBe(kept ? o : null);
    expect(keepOpen(null, shown)).toBeNull();
  });

  it.each([
    ['the working-changes row selected', true, 'wip', [], true],
    ['nothing selected', true, null, [], true],
    ['a commit row selected', true, 'c1', [], false],
    ['two commits picked', true, 'wip', ['c1', 'c2'], false],
    ['no working changes', false, 'wip', [], false],
  ] as const)('shows the working changes beside the graph with %s: %s', (_name, wip, selected, picked, working) => {
    const shown = shownBeside(wip, selected, 'wip', null, picked);
    expect(shown.working).toBe(working);
    expect(shown.commits).toEqual(selected === 'c1' ? ['c1'] : []);
    // A working-tree diff lasts exactly as long as its lists are shown.
    const o: OpenedDiff = { side: 'unstaged', file: change('a'), opener: null, index: 0 };
    expect(keepOpen(o, shown)).toBe(working ? o : null);
  });

  it('tells commits and ranges apart by their shas and ends, and sends a range by its ends only', () => {
    const a = { side: commitSide, file: change('a') };
    expect(sameTarget(a, { side: { kind: 'commit', sha: 'c1' }, file: change('a') })).toBe(true);
    expect(sameTarget(a, { side: { kind: 'commit', sha: 'c2' }, file: change('a') })).toBe(false);
    expect(sameTarget(a, { side: 'unstaged', file: change('a') })).toBe(false);
    const r = { side: rangeSide, file: change('a') };
    expect(sameTarget(r, { side: { ...rangeSide, layout: { kind: 'apart', between: 2 } }, file: change('a') })).toBe(true);
    expect(sameTarget(r, { side: { ...rangeSide, to: 'other' }, file: change('a') })).toBe(false);
    expect(sameTarget(r, { side: { ...rangeSide, commits: rangeSide.commits.slice(1) }, file: change('a') })).toBe(false);
    expect(targetKey(r)).not.toBe(targetKey({ side: rangeSide, file: change('a', 'renamed', 'old') }));
    expect(wireSide(rangeSide)).toEqual({ kind: 'range', from: 'base', to: 'tree' });
    expect(wireSide(commitSide)).toEqual({ kind: 'commit', sha: 'c1' });
    expect(wireSide('staged')).toEqual({ kind: 'staged' });
  });

  it('steps through a commit\'s files in the order its list gave them', () => {
    const list = [change('x'), change('y')];
    const o = openDiff(null, { side: commitSide, file: change('x'), opener: null }, list);
    expect(o.files).toBe(list);
    const r = stepFile(o, o.files!, 1);
    expect(typeof r === 'string' ? r : r.file.path).toBe('y');
  });

  it.each([
    [opened('c', 2), 1, 'Last file'],
    [opened('a', 0), -1, 'First file'],
    [opened('a', 0), 1, 'b'],
    [opened('c', 2), -1, 'b'],
    // The open file left the list from place 1: forwards is what now stands there.
    [opened('gone', 1), 1, 'b'],
    [opened('gone', 1), -1, 'a'],
    [opened('gone', 3), 1, 'Last file'],
    [null, 1, 'Focus the diff first'],
  ] as const)('from %o by %d: %s', (from, direction, answer) => {
    const r = stepFile(from, files, direction);
    expect(typeof r === 'string' ? r : r.file.path).toBe(answer);
  });
});
