import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { describe, expect, it } from 'vitest';
import { LayoutStore } from '../model/app/layout';
import { applyColumnAction, columnMenu, headerCells } from './ColumnHeader';
import { LaneCell } from './LaneCell';
import {
  clampGraphColumn,
  extendKey,
  firstSelectable,
  graphWidth,
  laneGeometry,
  rowKey,
  rowsPerPage,
  stashBadgeTitle,
  targetRow,
  type LaneRow,
  type RowMove,
} from '../model/graph/lanes';

const row = (patch: Partial<LaneRow>): LaneRow => ({ lane: 0, color: 0, pass: [], up: [], down: [], parents: ['p'], stash: null, stashed: [], ...patch });

describe('lane geometry', () => {
  it('makes a commit in lane 0 with a passing lane 2 78 px wide', () => {
    expect(laneGeometry(row({ pass: [[2, 2]] })).width).toBe(78);
    expect(laneGeometry(row({})).width).toBe(30);
  });

  it('draws straight lines in the own lane and curves into and out of the dot', () => {
    const g = laneGeometry(row({ up: [[0, 0], [1, 1]], down: [[0, 0], [2, 1]] }));
    expect(g.dot).toEqual({ x: 15, y: 18, color: 0, kind: 'commit' });
    expect(g.paths).toEqual([
      { color: 0, d: 'M15 0V18M15 18V36' },
      { color: 1, d: 'M39 0C39 9 27 18 15 18M15 18C39 18 63 27 63 36' },
    ]);
    expect(g.width).toBe(78);
  });

  it('gathers one path per colour, cycling four colours and keeping wip and stash apart', () => {
    const g = laneGeometry(row({ lane: 1, color: 5, pass: [[0, 4], [2, 255], [3, 254]], up: [[1, 5]] }));
    expect(g.paths.map((p) => p.color)).toEqual([0, 255, 254, 1]);
    expect(g.paths[0]!.d).toBe('M15 0V36');
    expect(g.dot).toMatchObject({ x: 39, color: 1, kind: 'commit' });
  });

  it.each([
    [row({ color: 255 }), 'wip', 255],
    [row({ color: 3, stash: 0 }), 'stash', 254],
    [row({ color: 6, parents: ['a', 'b'] }), 'merge', 2],
    [row({ color: 7 }), 'commit', 3],
  ] as const)('dot kind %#', (r, kind, color) => {
    expect(laneGeometry(r).dot).toMatchObject({ kind, color });
  });

  it('splits the own lane into marching paths when leaving', () => {
    const g = laneGeometry(row({ up: [[0, 1]], down: [[0, 1]], pass: [[1, 1]] }), 24, 36, true);
    expect(g.paths).toEqual([
      { color: 1, d: 'M39 0V36' },
      { color: 1, d: 'M15 0V18', march: true },
      { color: 1, d: 'M15 18V36', march: true },
    ]);
  });

  it('leaves room for the stash badge and caches per row object', () => {
    const r = row({ lane: 2, stashed: [0, 3] });
    expect(laneGeometry(r).width).toBe(63 + 21);
    expect(laneGeometry(r)).toBe(laneGeometry(r));
    expect(laneGeometry({ ...r })).not.toBe(laneGeometry(r));
    expect(stashBadgeTitle([0, 3])).toBe('2 stashes on this commit: stash@{0}, stash@{3}');
    expect(stashBadgeTitle([1])).toBe('1 stash on this commit: stash@{1}');
  });

  it('sizes the graph column from the widest row within its bounds', () => {
    expect(graphWidth([])).toBe(30);
    expect(graphWidth([row({}), row({ pass: [[4, 0]] })])).toBe(126);
    expect([clampGraphColumn(30), clampGraphColumn(126), clampGraphColumn(400)]).toEqual([88, 126, 200]);
  });
});

describe('the lane cell', () => {
  const html = (r: LaneRow, extra: Partial<Parameters<typeof LaneCell>[0]> = {}) =>
    renderToStaticMarkup(createElement(LaneCell, { row: r, avatar: null, initials: 'AB', dimmed: false, ring: null, leaving: false, ...extra }));

  it('draws the initials without an avatar and the picture with one', () => {
    expect(html(row({}))).toContain('>AB</text>');
    const withAvatar = html(row({}), { avatar: 'data:image/png;base64,AA' });
    expect(withAvatar).toContain('<image');
    expect(withAvatar).not.toContain('>AB<');
  });

  it('dashes work in progress, dots stashes, fades dimmed dots and badges stashes', () => {
    expect(html(row({ color: 255, pass: [[1, 255]] }))).toContain('stroke-dasharray="3 3"');
    expect(html(row({ pass: [[1, 254]] }))).toContain('stroke-dasharray="0 6"');
    expect(html(row({}), { dimmed: true })).toContain('opacity="0.3"');
    expect(html(row({ stashed: [2] }))).toContain('<title>1 stash on this commit: stash@{2}</title>');
    expect(html(row({}), { leaving: true })).toContain('r="11"');
    expect(html(row({}), { ring: 'secondary' })).toContain('r="14.5"');
  });
});

const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
  key: k,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe('row keys', () => {
  it.each([
    [key('ArrowDown'), 'down'],
    [key('ArrowUp'), 'up'],
    [key('ArrowDown', { shiftKey: true }), null],
    [key('ArrowDown', { ctrlKey: true }), null],
    [key('Home', { altKey: true }), null],
    [key('Home'), 'home'],
    [key('End'), 'end'],
    [key('PageDown'), 'pageDown'],
    [key('PageUp'), 'pageUp'],
    [key(' '), 'pageDown'],
    [key(' ', { shiftKey: true }), 'pageUp'],
    [key('Enter'), null],
  ])('%j moves %s', (e, move) => {
    expect(rowKey(e)).toBe(move);
  });

  it.each([
    [key('ArrowDown', { shiftKey: true }), 'down'],
    [key('ArrowUp', { shiftKey: true }), 'up'],
    [key('ArrowUp'), null],
    [key('ArrowUp', { shiftKey: true, metaKey: true }), null],
    [key('End', { shiftKey: true }), null],
  ])('%j extends %s', (e, dir) => {
    expect(extendKey(e)).toBe(dir);
  });

  // Rows 0..9; rows 2, 3 and 7..9 cannot be selected.
  const skipped = new Set([2, 3, 7, 8, 9]);
  const skip = (i: number) => skipped.has(i);
  it.each<[RowMove, number, number]>([
    ['home', 5, 0],
    ['end', 1, 6],
    ['down', 1, 4],
    ['up', 4, 1],
    ['pageDown', 0, 4],
    ['pageUp', 6, 1],
    // From the last selectable row every row below is skipped: it stays.
    ['pageDown', 6, 6],
    ['down', 6, 6],
    ['up', 0, 0],
  ])('%s from %i lands on %i', (move, from, to) => {
    expect(targetRow(move, from, 10, 3, skip)).toBe(to);
  });

  it('falls back to the nearest row back towards the cursor', () => {
    // Page down from 1 lands on 7..9 (skipped): the nearest one back is 6.
    expect(targetRow('pageDown', 1, 10, 7, skip)).toBe(6);
  });

  it('finds the first selectable row and counts rows per page', () => {
    expect(firstSelectable(2, 10, skip)).toBe(4);
    expect(firstSelectable(7, 10, skip)).toBeNull();
    expect([rowsPerPage(360), rowsPerPage(371), rowsPerPage(10)]).toEqual([10, 10, 1]);
  });
});

describe('the column header', () => {
  it('lays out the shown columns, their splitters and the button room', () => {
    const store = new LayoutStore(null);
    expect(headerCells(store.get().columns)).toEqual([
      { column: 'refs', resize: 'right', buttonRoom: false },
      { column: 'graph', resize: null, buttonRoom: false },
      { column: 'message', resize: null, buttonRoom: false },
      { column: 'author', resize: 'left', buttonRoom: false },
      { column: 'date', resize: 'left', buttonRoom: true },
    ]);
  });

  it('keeps only Message when every optional column is hidden, and still offers them', () => {
    const store = new LayoutStore(null);
    for (const c of ['refs', 'graph', 'author', 'date'] as const) applyColumnAction(store, { kind: 'column', column: c });
    const cols = store.get().columns;
    expect(headerCells(cols)).toEqual([{ column: 'message', resize: null, buttonRoom: false }]);
    const menu = columnMenu(cols);
    expect(menu.map((e) => (e.kind === 'item' ? [e.label, e.checked] : e.kind))).toEqual([
      ['Branch / Tag', false],
      ['Graph', false],
      ['Author', false],
      ['Date', false],
      ['SHA', false],
      'separator',
      ['Stashes', true],
    ]);
    applyColumnAction(store, { kind: 'stashes' });
    applyColumnAction(store, { kind: 'column', column: 'sha' });
    expect(store.get().columns.stashes).toBe(false);
    expect(headerCells(store.get().columns)).toEqual([
      { column: 'message', resize: null, buttonRoom: false },
      { column: 'sha', resize: 'left', buttonRoom: true },
    ]);
  });
});
