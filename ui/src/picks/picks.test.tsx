import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { PickedCommits } from './PickedCommits';
import { filterPicked, MAX_PICKED, NO_PICKS, pickedFrom, togglePicked, updatePickedRows } from './picks';

const shas = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);
const rowsOf = (list: string[]) => new Map(list.map((s, i) => [s, i]));

describe('picked commits', () => {
  it('starts from the selected commit, and unpicking down to one empties the set', () => {
    const two = togglePicked(NO_PICKS, { sha: 'a', row: 4 }, 'b', 9);
    expect(two.shas).toEqual(['a', 'b']);
    expect(two.rows).toEqual(new Map([['a', 4], ['b', 9]]));
    expect(togglePicked(two, null, 'b', 9)).toBe(NO_PICKS);
    expect(togglePicked(NO_PICKS, null, 'b', 9)).toBe(NO_PICKS);
    expect(togglePicked(two, null, 'c', 1).shas).toEqual(['a', 'b', 'c']);
  });

  it('ignores a 302nd pick but still unpicks when full', () => {
    const full = pickedFrom(shas(MAX_PICKED), rowsOf(shas(MAX_PICKED)));
    expect(full.shas).toHaveLength(301);
    expect(togglePicked(full, null, 'new', 500)).toBe(full);
    expect(togglePicked(full, null, 'c7', 7).shas).toHaveLength(300);
  });

  it.each([
    [['a', 'b', 'a'], ['a', 'b']],
    [['a', 'a'], []],
    [['a'], []],
    [shas(400), shas(301)],
  ])('picks %j as %j', (list, want) => {
    expect(pickedFrom(list).shas).toEqual(want);
  });

  it('filters to the same object when all stay, and empties below two', () => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    expect(filterPicked(p, () => true)).toBe(p);
    expect(filterPicked(p, (s) => s !== 'b').shas).toEqual(['a', 'c']);
    expect(filterPicked(p, (s) => s === 'a')).toBe(NO_PICKS);
  });

  it('moves rows, drops commits that are gone, and keeps the object when nothing changed', () => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    expect(updatePickedRows(p, new Map([['a', 0], ['z', 5]]))).toBe(p);
    const moved = updatePickedRows(p, new Map([['a', 10], ['b', null]]));
    expect(moved.shas).toEqual(['a', 'c']);
    expect(moved.rows).toEqual(new Map([['a', 10], ['c', 2]]));
    expect(updatePickedRows(moved, new Map([['c', null]]))).toBe(NO_PICKS);
  });

  it('shows only the count and Clear', () => {
    const out = renderToStaticMarkup(createElement(PickedCommits, { count: 3, onClear: () => undefined }));
    expect(out).toBe(
      '<section class="vorn-picked" aria-label="3 commits selected"><h2 class="vorn-picked-title">3 commits selected</h2><button type="button" class="vorn-picked-clear" title="Esc">Clear</button></section>',
    );
  });
});
