import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { PickedCommits } from './PickedCommits';
import { locateAfterReload } from '../model/details/detailsStore';
import { filterPicked, MAX_PICKED, NO_PICKS, pickedFrom, pickedLocating, togglePicked, updatePickedRows, type Picked } from '../model/picks/picks';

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

describe('picks after the graph reloads', () => {
  // The history after a rewrite: `graph` is what each row now holds, `located` where the back end finds each commit.
  async function reload(p: Picked, graph: readonly string[], located: Record<string, number>): Promise<{ picks: Picked; asked: string[] }> {
    let picks = p;
    const asked: string[] = [];
    const api = {
      locateCommit: async (_path: string, sha: string) => {
        asked.push(sha);
        return located[sha] ?? null;
      },
    };
    const locating = pickedLocating(p, (row) => graph[row], (change) => (picks = change(picks)));
    await locateAfterReload(api, '/r', { wip: false, stashes: false }, null, () => undefined, locating, { abandoned: false });
    return { picks, asked };
  }

  it.each([
    ['a commit that left the history is dropped, a moved one follows its row', ['x', 'a', 'n', 'c'], { a: 1, c: 3 }, ['a', 'c'], [['a', 1], ['c', 3]], ['a', 'b', 'c']],
    ['dropping down to one pick empties the set', ['a', 'x'], { a: 0 }, [], [], ['b', 'c']],
    ['picks still at their rows are not asked for and stay the same object', ['a', 'b', 'c'], {}, ['a', 'b', 'c'], [['a', 0], ['b', 1], ['c', 2]], []],
  ] as const)('%s', async (_name, graph, located, shas, rows, asked) => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    const after = await reload(p, graph, located);
    expect(after.asked).toEqual(asked);
    expect(after.picks.shas).toEqual(shas);
    expect([...after.picks.rows]).toEqual(rows);
    if (asked.length === 0) expect(after.picks).toBe(p);
  });

  it('has nothing to locate without picks', () => {
    expect(pickedLocating(NO_PICKS, () => undefined, () => undefined)).toBeNull();
  });
});
