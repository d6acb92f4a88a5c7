import { describe, expect, it } from 'vitest';
import type { GraphRow } from '../../api/graph';
import { MAX_ELEMENT_HEIGHT } from '../../lib/geometry';
import type { NewRows, WindowRow } from './graphModel';
import { listWindow, OVERSCAN, relayout, rowMove, selectedIndexOf, type ShownWindow } from './graphWindow';
import { ROW_HEIGHT } from './lanes';
import { graphRow } from './testing';

const H = ROW_HEIGHT;

describe("the list's window", () => {
  it('draws the rows in view and ten beyond each side', () => {
    const w = listWindow(1000, 10 * H, 100 * H);
    expect([w.first, w.last, w.virtualTop, w.scaled, w.base, w.factor]).toEqual([100 - OVERSCAN, 109 + OVERSCAN, 100 * H, false, 0, 1]);
    expect(listWindow(5, 10 * H, 0)).toMatchObject({ first: 0, last: 4 });
  });

  it('maps a history taller than an element onto one, its rows placed from a base in steps of 1024', () => {
    const total = 3_000_000;
    const w = listWindow(total, 10 * H, (MAX_ELEMENT_HEIGHT - 10 * H) / 2);
    expect(w.scaled).toBe(true);
    expect(w.drawn).toBe(MAX_ELEMENT_HEIGHT);
    // Half way down the element is half way down the history.
    expect(Math.abs(w.virtualTop - (total * H - 10 * H) / 2)).toBeLessThan(1);
    expect(w.base % 1024).toBe(0);
    expect(w.first - w.base).toBeLessThan(1024);
    expect(w.factor).toBeCloseTo((total * H - 10 * H) / (MAX_ELEMENT_HEIGHT - 10 * H));
  });
});

describe('the selected row', () => {
  const rows = ['a', 'b', 'c', 'a2', 'b'].map((sha) => graphRow(sha));
  const rowAt = (i: number) => rows[i];
  it.each([
    ['where it was last', 'b', 4, 0, 4, 4],
    ['looked for in the window when it moved', 'b', 2, 0, 4, 1],
    ['not there outside the window', 'c', -1, 3, 4, -1],
    ['none without a selection', null, 1, 0, 4, -1],
  ] as const)('is %s', (_, sha, last, from, to, index) => {
    expect(selectedIndexOf(rowAt, sha, last, from, to)).toBe(index);
  });
});

describe('a new layout', () => {
  /** A window of rows by SHA from index 0, one author, each commit at its own time unless given. */
  const windowOf = (shas: string[], time: (sha: string) => number = (sha) => sha.charCodeAt(0)): WindowRow[] =>
    shas.map((sha, index) => ({ index, row: graphRow(sha, { time: time(sha), summary: `s-${sha[0]}` }), email: 'ann@x' }));
  const nextOf = (rows: WindowRow[]): NewRows => ({ rowAt: (i) => rows[i]?.row as GraphRow | undefined, emailAt: (i) => rows[i]?.email, total: rows.length });
  const shown = (rows: WindowRow[], top: number): ShownWindow => ({ snapshot: 's1', rows, top, firstShown: Math.floor(top / H) });
  const facts = (before: ShownWindow, after: WindowRow[], selectedSha: string | null, more: Partial<Parameters<typeof relayout>[0]> = {}) => ({
    before,
    after,
    next: nextOf(after),
    selectedSha,
    height: 10 * H,
    leavingBase: () => null,
    leaving: () => false,
    ...more,
  });
  const letters = (n: number, from = 0) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + from + i));

  it('keeps the first row shown where it was when commits come in above it', () => {
    const before = windowOf(letters(20));
    const after = windowOf(['x', 'y', ...letters(20)]);
    expect(relayout(facts(shown(before, 5 * H), after, null)).top).toBe(7 * H);
  });

  it('keeps the first row shown in place when a commit above it goes, not the rows above it', () => {
    const before = windowOf(letters(20));
    const after = windowOf(letters(20).filter((sha) => sha !== 'c'));
    expect(relayout(facts(shown(before, 5 * H), after, null)).top).toBe(4 * H);
    // The selected row holds its place when it showed.
    expect(relayout(facts(shown(before, 5 * H), windowOf(['x', ...letters(20).filter((sha) => sha !== 'h')]), 'j')).top).toBe(5 * H);
  });

  it('keeps a list at its top there', () => {
    const before = windowOf(letters(20));
    expect(relayout(facts(shown(before, 0), windowOf(['x', ...letters(20)]), null)).top).toBe(0);
  });

  it('follows an amended commit to its new SHA and keeps its row in place', () => {
    const before = windowOf(['x', ...letters(20)]);
    const amended = windowOf(['x', 'A', ...letters(19, 1)], (sha) => (sha === 'A' ? 'a'.charCodeAt(0) : sha.charCodeAt(0)));
    amended[1]!.row = { ...amended[1]!.row, summary: 's-a' };
    const r = relayout(facts(shown(before, 1 * H), amended, 'a'));
    expect(r.followed).toEqual({ sha: 'A', index: 1 });
    expect(r.fallback).toBeNull();
    expect(r.top).toBe(1 * H);
  });

  it("moves the selection of a deleted branch's commit to its base, and only for a commit remembered leaving", () => {
    const before = windowOf(letters(10));
    const after = windowOf(['a', 'b', ...letters(7, 3)]);
    const bases = new Map([['c', 'b']]);
    const remembered = relayout(facts(shown(before, 0), after, 'c', { leavingBase: (sha) => (bases.has(sha) ? bases.get(sha) : null) }));
    expect(remembered).toMatchObject({ followed: null, fallback: { sha: 'b', index: 1 } });
    expect(relayout(facts(shown(before, 0), after, 'c')).fallback).toBeNull();
  });

  it('leaves the selection alone while its commit is still there', () => {
    const before = windowOf(letters(10));
    const r = relayout(facts(shown(before, 0), windowOf(['x', ...letters(10)]), 'c', { leavingBase: () => 'a' }));
    expect([r.followed, r.fallback]).toEqual([null, null]);
  });
});

describe('a row key', () => {
  const leavingAt = (i: number) => i === 3;
  const win = { virtualTop: 2.5 * H, factor: 1 };
  it.each([
    ['moves the selection down past a leaving row', 'down', 2, { kind: 'select', index: 4 }],
    ['moves the selection a page', 'pageDown', 0, { kind: 'select', index: 10 }],
    ['scrolls a screen without a selection', 'pageDown', -1, { kind: 'scroll', top: 2.5 * H + 9 * H }],
    ['scrolls back no further than the top', 'pageUp', -1, { kind: 'scroll', top: 0 }],
    ['selects the first row wholly shown without a selection', 'up', -1, { kind: 'select', index: 4 }],
    ['goes to the end', 'end', 1, { kind: 'select', index: 99 }],
  ] as const)('%s', (_, move, selected, action) => {
    expect(rowMove(move, selected, win, 2.5 * H, 10 * H, 100, leavingAt)).toEqual(action);
  });
});
