// The commit list's window without drawing: which rows a scroll position draws (a long
// history's list drawn scaled down), which of them is the selected one, the rows a layout
// showed, and where the list goes when a new layout comes: the selection follows its
// rewritten commit or leaves a deleted one for its base, and the row the eye was on stays
// where it was.

import type { GraphRow } from '../../api/graph';
import { listHeights, mappedTop, MAX_ELEMENT_HEIGHT, type LongList } from '../../lib/geometry';
import { anchoredTop, findNear, followSelection, keyTarget, leavingFallback, rewriteMap, type NewRows, type WindowRow } from './graphModel';
import type { GraphView } from './graphStore';
import { ROW_HEIGHT, rowsPerPage, type RowMove } from './lanes';

export const OVERSCAN = 10;

/** The rows a scroll position draws, and how the list maps onto its element. */
export interface ListWindow {
  geometry: LongList;
  /** The element's height: the list's own, or the most an element may be. */
  drawn: number;
  /** The list is taller than an element may be: it is drawn scaled down. */
  scaled: boolean;
  /** Where the viewport's top is in the full list. */
  virtualTop: number;
  /** The first and last rows drawn, with some rows beyond the viewport. */
  first: number;
  last: number;
  /** Rows sit relative to this one, which moves in steps of 1024 rows, so their places stay small. */
  base: number;
  /** How many pixels of the full list one pixel of scroll covers. */
  factor: number;
}

export function listWindow(total: number, height: number, scrollTop: number): ListWindow {
  const geometry = { rowHeight: ROW_HEIGHT, count: total, viewport: height };
  const { full, drawn } = listHeights(geometry);
  const scaled = full > MAX_ELEMENT_HEIGHT;
  const virtualTop = mappedTop(geometry, scrollTop);
  const first = Math.max(0, Math.floor(virtualTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(total - 1, Math.ceil((virtualTop + height) / ROW_HEIGHT) - 1 + OVERSCAN);
  const base = scaled ? first - (first % 1024) : 0;
  const factor = scaled ? (full - height) / (MAX_ELEMENT_HEIGHT - height) : 1;
  return { geometry, drawn, scaled, virtualTop, first, last, base, factor };
}

/** The selected commit's row: where it was last, else looked for in the window; -1 when it is not there. */
export function selectedIndexOf(rowAt: (i: number) => GraphRow | undefined, sha: string | null, last: number, from: number, to: number): number {
  if (sha === null) return -1;
  if (last >= 0 && rowAt(last)?.sha === sha) return last;
  for (let i = from; i <= to; i++) if (rowAt(i)?.sha === sha) return i;
  return -1;
}

/** Whether every row of the window that the layout has is loaded. */
export function windowLoaded(view: Pick<GraphView, 'rowAt' | 'total'>, first: number, last: number): boolean {
  for (let i = Math.max(0, first); i <= Math.min(last, view.total - 1); i++) if (!view.rowAt(i)) return false;
  return true;
}

export function windowRows(view: Pick<GraphView, 'rowAt' | 'refsFor' | 'authorFor'>, first: number, last: number): WindowRow[] {
  const out: WindowRow[] = [];
  for (let i = first; i <= last; i++) {
    const row = view.rowAt(i);
    if (row) out.push({ index: i, row, email: view.authorFor(i)?.email ?? '', refs: view.refsFor(i), author: view.authorFor(i) });
  }
  return out;
}

/** What a layout showed: its rows, where the viewport's top was and the first row wholly in it. */
export interface ShownWindow {
  snapshot: string | null;
  rows: WindowRow[];
  top: number;
  firstShown: number;
}

export interface RelayoutFacts {
  before: ShownWindow;
  /** The rows of the window in the new layout. */
  after: WindowRow[];
  next: NewRows;
  selectedSha: string | null;
  height: number;
  /** The base a commit leaving with its branch was remembered with, or undefined; null when it is not remembered. */
  leavingBase: (sha: string) => string | undefined | null;
  leaving: (sha: string) => boolean;
}

/** Where a new layout puts the list: its top, and where the selection goes when its row went. */
export interface Relayout {
  top: number;
  /** The selection's commit was rewritten: it goes to the new one. */
  followed: { sha: string; index: number } | null;
  /** The selection's commit left with its branch: it goes to its base or a row near. */
  fallback: { sha: string; index: number } | null;
}

export function relayout(f: RelayoutFacts): Relayout {
  const { before, after, next } = f;
  const rewrites = rewriteMap(before.rows, after);
  const seen = new Set(before.rows.map((w) => w.row.sha));
  const selectedBefore = before.rows.find((w) => w.row.sha === f.selectedSha);
  const gone = selectedBefore !== undefined && findNear(next, selectedBefore.row.sha, selectedBefore.index) === null;
  const followed = gone ? followSelection({ row: selectedBefore.row, email: selectedBefore.email, index: selectedBefore.index }, rewrites, next, seen) : null;
  // The selected row holds its place when it showed, unless the list was at its top; else the first row shown does.
  const visibleSelected = selectedBefore && selectedBefore.index * ROW_HEIGHT >= before.top && (selectedBefore.index + 1) * ROW_HEIGHT <= before.top + f.height;
  const anchorRow = visibleSelected && before.top > 0 ? selectedBefore! : (before.rows.find((w) => w.index >= before.firstShown) ?? before.rows[0]!);
  const anchorSha = rewrites.get(anchorRow.row.sha) ?? (followed && anchorRow === selectedBefore ? followed.sha : anchorRow.row.sha);
  const top = anchoredTop(before.top, anchorRow.index, findNear(next, anchorSha, anchorRow.index), ROW_HEIGHT);
  let fallback: Relayout['fallback'] = null;
  if (followed === null && selectedBefore) {
    const base = f.leavingBase(selectedBefore.row.sha);
    if (base !== null && gone) fallback = leavingFallback(selectedBefore.index, base, next, f.leaving);
  }
  return { top, followed, fallback };
}

/** What a row key does: scroll the list to a top, or select a row. */
export type RowMoveAction = { kind: 'scroll'; top: number } | { kind: 'select'; index: number };

/**
 * A row key moves the selection a row, a page or to an end, past leaving rows. Without a
 * selection a page key scrolls a screen, and an arrow selects the first row wholly shown.
 */
export function rowMove(move: RowMove, selectedIndex: number, win: Pick<ListWindow, 'virtualTop' | 'factor'>, scrollTop: number, height: number, total: number, leavingAt: (i: number) => boolean): RowMoveAction | null {
  if (selectedIndex < 0) {
    if (move === 'pageDown' || move === 'pageUp') {
      const by = (height - ROW_HEIGHT) / win.factor;
      return { kind: 'scroll', top: Math.max(0, scrollTop + (move === 'pageDown' ? by : -by)) };
    }
    if (move === 'up' || move === 'down') {
      const top = Math.ceil(win.virtualTop / ROW_HEIGHT);
      const at = keyTarget('down', top - 1, total, 1, leavingAt);
      return at >= 0 && at < total ? { kind: 'select', index: at } : null;
    }
  }
  return { kind: 'select', index: keyTarget(move, selectedIndex < 0 ? 0 : selectedIndex, total, rowsPerPage(height), leavingAt) };
}
