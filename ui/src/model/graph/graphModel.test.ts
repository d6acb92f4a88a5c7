import { describe, expect, it } from 'vitest';
import type { GraphRef, GraphRow } from '../../api/graph';
import { listHeights, mappedTop, visibleRange } from '../../lib/geometry';
import {
  anchoredTop,
  clearPickedReason,
  copyShaReason,
  extendTarget,
  followSelection,
  keyTarget,
  leavingCommits,
  leavingFallback,
  lowerHeight,
  MAX_PICKS,
  newCommitsText,
  parseFraction,
  rangePick,
  rewriteMap,
  togglePick,
  type WindowRow,
} from './graphModel';
import { graphRow } from './testing';

const row = (sha: string, parents: string[] = [], more: Partial<GraphRow> = {}): GraphRow => graphRow(sha, { parents, time: 100, ...more });
const all = () => true;

describe('picking', () => {
  const indexOf = (sha: string) => Number(sha.slice(1));
  it('starts from the selected commit, and ignores a 302nd pick', () => {
    expect(togglePick({ picks: [], selected: { sha: 'c1', index: 1 } }, 'c5', 5, all, indexOf)).toEqual({ picks: ['c1', 'c5'], anchorSha: 'c5', anchorIndex: 5 });
    const full = Array.from({ length: MAX_PICKS }, (_, i) => `c${i}`);
    expect(togglePick({ picks: full, selected: null }, 'c999', 999, all, indexOf)).toBeNull();
    expect(togglePick({ picks: full, selected: null }, 'c3', 3, all, indexOf)?.picks).toHaveLength(300);
    expect(togglePick({ picks: [], selected: null }, 'wip', 0, (s) => s !== 'wip', indexOf)).toBeNull();
  });

  it('empties the list when unpicking leaves one, selecting that one', () => {
    expect(togglePick({ picks: ['c2', 'c7'], selected: { sha: 'c7', index: 7 } }, 'c7', 7, all, indexOf)).toEqual({ picks: [], anchorSha: 'c2', anchorIndex: 2 });
  });

  it('picks only the first 301 pickable rows of a Shift-click 500 rows apart', () => {
    const shaAt = (i: number) => (i === 3 ? 'wip' : `c${i}`);
    const { picks, last } = rangePick(0, 500, shaAt, (s) => s !== 'wip');
    expect(picks).toHaveLength(MAX_PICKS);
    expect(picks).not.toContain('wip');
    expect(last).toEqual({ sha: 'c301', index: 301 });
    expect(rangePick(5, 2, (i) => `c${i}`, all, ['c4']).picks).toEqual(['c4', 'c5', 'c3', 'c2']);
  });

  it('gives the reasons for clearing picks and copying a SHA', () => {
    expect(clearPickedReason([])).toBe('No commits picked');
    expect(clearPickedReason(['a'])).toBe('No commits picked');
    expect(clearPickedReason(['a', 'b'])).toBeNull();
    expect([copyShaReason(null, false, false), copyShaReason('wip', false, false), copyShaReason('a', true, false), copyShaReason('a', false, true), copyShaReason('a', false, false)]).toEqual([
      'Select a commit first',
      'Select a commit first',
      'Its branch is being deleted',
      'Text is selected',
      null,
    ]);
  });
});

describe('moving the selection', () => {
  const leaving = new Set([4, 5, 9]);
  it.each([
    ['down', 3, 6],
    ['up', 6, 3],
    ['end', 0, 8],
    ['pageDown', 3, 6],
    ['home', 7, 0],
  ] as const)('%s from %i steps around leaving rows to %i', (move, from, to) => {
    expect(keyTarget(move, from, 10, 2, (i) => leaving.has(i))).toBe(to);
  });

  it('extends the pick over unpickable rows and stops at an unloaded row', () => {
    const rows = [row('a'), row('wip'), row('b'), undefined, row('c')];
    const pickable = (r: GraphRow) => r.sha !== 'wip';
    expect(extendTarget(0, 'down', 5, (i) => rows[i], pickable)).toBe(2);
    expect(extendTarget(2, 'down', 5, (i) => rows[i], pickable)).toBe('unloaded');
    expect(extendTarget(2, 'up', 5, (i) => rows[i], pickable)).toBe(0);
    expect(extendTarget(0, 'up', 5, (i) => rows[i], pickable)).toBeNull();
  });

  it('fits 5,000,000 rows into 15,000,000 px and reaches the last row at the end', () => {
    const list = { rowHeight: 36, count: 5_000_000, viewport: 720 };
    expect(listHeights(list).drawn).toBe(15_000_000);
    const end = 15_000_000 - 720;
    expect(mappedTop(list, end)).toBe(5_000_000 * 36 - 720);
    expect(visibleRange(list, end, 0)?.last).toBe(4_999_999);
  });
});

describe('leaving commits', () => {
  // feature: f2 -> f1 -> m1 (main). Deleting refs/heads/feature.
  const rows = [row('f2', ['f1']), row('f1', ['m1']), row('m1', ['m0']), row('m0')];
  const refs: Record<number, GraphRef[]> = { 0: [{ kind: 'local', name: 'feature', worktree: null }], 2: [{ kind: 'local', name: 'main', worktree: null }] };
  it('finds the commits that leave with the branch and their base', () => {
    const l = leavingCommits((i) => rows[i], (i) => refs[i] ?? [], new Set(['refs/heads/feature']), rows.length);
    expect([...l.names]).toEqual([
      ['f2', 'refs/heads/feature'],
      ['f1', 'refs/heads/feature'],
    ]);
    expect([...l.bases]).toEqual([
      ['f2', 'm1'],
      ['f1', 'm1'],
    ]);
  });

  it('keeps a commit another ref still holds', () => {
    const held: Record<number, GraphRef[]> = { ...refs, 1: [{ kind: 'tag', name: 'v1', worktree: null }] };
    const l = leavingCommits((i) => rows[i], (i) => held[i] ?? [], new Set(['refs/heads/feature']), rows.length);
    expect([...l.names.keys()]).toEqual(['f2']);
    expect(l.bases.get('f2')).toBe('f1');
  });

  it('moves the selection to the base when the rows are gone, else to the nearest staying row', () => {
    const next = { rowAt: (i: number) => [row('m1'), row('m0')][i], emailAt: () => 'a', total: 2 };
    expect(leavingFallback(1, 'm1', next, () => false)).toEqual({ sha: 'm1', index: 0 });
    expect(leavingFallback(1, undefined, next, () => false)).toEqual({ sha: 'm0', index: 1 });
    expect(leavingFallback(1, undefined, next, (s) => s === 'm0')).toEqual({ sha: 'm1', index: 0 });
  });
});

describe('following the selection into a new layout', () => {
  const w = (index: number, r: GraphRow, email = 'ann@x'): WindowRow => ({ index, row: r, email });

  it('follows a rewritten twin and keeps its height on screen', () => {
    const before = [w(0, row('a')), w(1, row('b', [], { time: 200 }))];
    const after = [w(0, row('a')), w(1, row('b2', [], { time: 200, summary: 's-b' }))];
    const map = rewriteMap(before, after);
    expect([...map]).toEqual([['b', 'b2']]);
    const next = { rowAt: (i: number) => after[i]?.row, emailAt: () => 'ann@x', total: 2 };
    expect(followSelection({ row: before[1]!.row, email: 'ann@x', index: 1 }, map, next, new Set(['a', 'b']))).toEqual({ sha: 'b2', index: 1 });
    expect(anchoredTop(360, 10, 12, 36)).toBe(432);
    expect(anchoredTop(0, 0, 3, 36)).toBe(0);
  });

  it('finds no commit to follow when two rows match, or when the commit is still there', () => {
    const sel = row('x', [], { time: 5, summary: 'fix' });
    const twoMatches = [row('y', [], { time: 5, summary: 'fix' }), row('o'), row('z', [], { time: 5, summary: 'fix' })];
    const next = (rows: GraphRow[]) => ({ rowAt: (i: number) => rows[i], emailAt: () => 'ann@x', total: rows.length });
    expect(followSelection({ row: sel, email: 'ann@x', index: 1 }, new Map(), next(twoMatches), new Set())).toBeNull();
    expect(followSelection({ row: sel, email: 'ann@x', index: 1 }, new Map(), next([twoMatches[0]!, row('o')]), new Set())).toEqual({ sha: 'y', index: 0 });
    expect(followSelection({ row: sel, email: 'ann@x', index: 1 }, new Map(), next([twoMatches[0]!, sel]), new Set())).toBeNull();
    expect(followSelection({ row: sel, email: 'bob@x', index: 1 }, new Map(), next([twoMatches[0]!]), new Set())).toBeNull();
  });

  it('counts new commits and reads the stored diff share', () => {
    expect([newCommitsText(1), newCommitsText(7), newCommitsText(100)]).toEqual(['1 new commit', '7 new commits', '99+ new commits']);
    expect([parseFraction(null), parseFraction('0.3'), parseFraction('1'), parseFraction('x')]).toEqual([0.45, 0.3, 0.45, 0.45]);
    expect([lowerHeight(0.1, 600), lowerHeight(0.5, 600), lowerHeight(1, 600)]).toEqual([120, 300, 600]);
  });
});
