import { describe, expect, it } from 'vitest';
import { keepOpen, openDiff, stepFile, type OpenedDiff } from './openDiff';
import { change } from './testing';

const files = [change('a'), change('b'), change('c')];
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

  it('closes when the working changes are no longer shown', () => {
    expect(keepOpen(opened('a', 0), false)).toBeNull();
    const o = opened('a', 0);
    expect(keepOpen(o, true)).toBe(o);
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
