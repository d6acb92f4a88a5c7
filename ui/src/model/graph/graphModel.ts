// The graph view's decisions that need no page: picking commits, commits that leave with a
// branch being deleted, and keeping the selection and the scroll position across a rewrite.

import type { GraphRef, GraphRow } from '../../api/graph';
import { refKey } from '../../lib/refs';
import { targetRow, type RowMove } from './lanes';

export const MAX_PICKS = 301;
export const FOLLOW_SPAN = 1000;
export const WIP = 'wip';

// ---- Picking ---------------------------------------------------------------------------------

export interface PickState {
  picks: readonly string[];
  selected: { sha: string; index: number } | null;
}

export interface PickResult {
  picks: string[];
  anchorSha: string;
  anchorIndex: number;
}

/** Toggles row r's pick; null when ignored. */
export function togglePick(s: PickState, sha: string, index: number, pickable: (sha: string) => boolean, indexOf: (sha: string) => number): PickResult | null {
  if (!pickable(sha)) return null;
  const current = s.picks.length >= 2 ? [...s.picks] : s.selected && pickable(s.selected.sha) && s.selected.sha !== sha ? [s.selected.sha] : [];
  const has = current.includes(sha);
  if (!has && current.length >= MAX_PICKS) return null;
  const next = has ? current.filter((x) => x !== sha) : [...current, sha];
  if (has && next.length === 1) {
    const other = next[0]!;
    return { picks: [], anchorSha: other, anchorIndex: indexOf(other) };
  }
  return { picks: next.length < 2 ? [] : next, anchorSha: sha, anchorIndex: index };
}

/** Picks every pickable row from the anchor to `to`, one row at a time, at most 301. */
export function rangePick(
  anchor: number,
  to: number,
  shaAt: (i: number) => string | undefined,
  pickable: (sha: string) => boolean,
  existing: readonly string[] = [],
): { picks: string[]; last: { sha: string; index: number } | null } {
  const collected: string[] = [];
  let last: { sha: string; index: number } | null = null;
  const step = to >= anchor ? 1 : -1;
  for (let i = anchor; collected.length < MAX_PICKS; i += step) {
    const sha = shaAt(i);
    if (sha !== undefined && pickable(sha)) {
      collected.push(sha);
      last = { sha, index: i };
    }
    if (i === to) break;
  }
  const picks = [...new Set([...existing, ...collected])].slice(0, MAX_PICKS);
  return { picks, last };
}

export const CLEAR_PICKED_REASON = 'No commits picked';
export const clearPickedReason = (picks: readonly string[]) => (picks.length >= 2 ? null : CLEAR_PICKED_REASON);

export function copyShaReason(selected: string | null, leaving: boolean, textSelected: boolean): string | null {
  if (selected === null || selected === WIP) return 'Select a commit first';
  if (leaving) return 'Its branch is being deleted';
  if (textSelected) return 'Text is selected';
  return null;
}

// ---- Leaving commits -------------------------------------------------------------------------

export interface Leaving {
  /** sha → the ref key it leaves with. */
  names: Map<string, string>;
  /** sha → the commit it falls back to. */
  bases: Map<string, string>;
}

/** Walks the loaded rows from the top and finds the commits that go with the refs being deleted. */
export function leavingCommits(rowAt: (i: number) => GraphRow | undefined, refsFor: (i: number) => readonly GraphRef[], going: ReadonlySet<string>, total: number): Leaving {
  const names = new Map<string, string>();
  const kept = new Set<string>();
  const inherited = new Map<string, string>();
  const parentsOf = new Map<string, readonly string[]>();
  const found = new Set<string>();
  if (going.size === 0) return { names, bases: new Map() };
  for (let i = 0; i < total; i++) {
    const row = rowAt(i);
    if (!row) break;
    parentsOf.set(row.sha, row.parents);
    const keys = refsFor(i).map(refKey);
    for (const k of keys) if (going.has(k)) found.add(k);
    const keep = row.sha === WIP || kept.has(row.sha) || keys.some((k) => !going.has(k));
    if (keep) {
      kept.add(row.sha);
      for (const p of row.parents) kept.add(p);
    } else {
      const own = keys.find((k) => going.has(k)) ?? inherited.get(row.sha);
      if (own !== undefined) {
        names.set(row.sha, own);
        for (const p of row.parents) if (!inherited.has(p)) inherited.set(p, own);
      }
    }
    const pending = [...inherited.keys()].some((sha) => !names.has(sha) && !kept.has(sha));
    if (!pending && found.size === going.size) break;
  }
  const bases = new Map<string, string>();
  const baseOf = (sha: string, seen: Set<string>): string | null => {
    if (bases.has(sha)) return bases.get(sha)!;
    for (const p of parentsOf.get(sha) ?? []) {
      if (seen.has(p)) continue;
      if (!names.has(p)) return p;
      seen.add(p);
      const b = baseOf(p, seen);
      if (b !== null) return b;
    }
    return null;
  };
  for (const sha of names.keys()) {
    const b = baseOf(sha, new Set([sha]));
    if (b !== null) bases.set(sha, b);
  }
  return { names, bases };
}

// ---- Keys --------------------------------------------------------------------------------------

/** The row a key moves the selection to, stepping around leaving rows. */
export const keyTarget = (move: RowMove, current: number, total: number, page: number, leavingAt: (i: number) => boolean) => targetRow(move, current, total, page, leavingAt);

/** The next pickable row one step up or down; null past the end; 'unloaded' at a missing page. */
export function extendTarget(from: number, dir: 'up' | 'down', total: number, rowAt: (i: number) => GraphRow | undefined, pickable: (row: GraphRow) => boolean): number | 'unloaded' | null {
  const step = dir === 'down' ? 1 : -1;
  for (let i = from + step; i >= 0 && i < total; i += step) {
    const row = rowAt(i);
    if (!row) return 'unloaded';
    if (pickable(row)) return i;
  }
  return null;
}

// ---- Rewrites ----------------------------------------------------------------------------------

export interface WindowRow {
  index: number;
  row: GraphRow;
  email: string;
  refs?: readonly GraphRef[];
  author?: { name: string; email: string };
}

const triple = (w: WindowRow) => `${w.email}\u0000${w.row.time}\u0000${w.row.summary}`;

/** Pairs commits rewritten between two windows by author e-mail, time and summary, when unique in both. */
export function rewriteMap(before: readonly WindowRow[], after: readonly WindowRow[]): Map<string, string> {
  const count = (rows: readonly WindowRow[]) => {
    const m = new Map<string, WindowRow[]>();
    for (const w of rows) {
      if (w.row.sha === WIP) continue;
      const k = triple(w);
      m.set(k, [...(m.get(k) ?? []), w]);
    }
    return m;
  };
  const a = count(before);
  const b = count(after);
  const map = new Map<string, string>();
  for (const [k, olds] of a) {
    const news = b.get(k);
    if (olds.length === 1 && news?.length === 1 && olds[0]!.row.sha !== news[0]!.row.sha) map.set(olds[0]!.row.sha, news[0]!.row.sha);
  }
  return map;
}

export interface NewRows {
  rowAt(i: number): GraphRow | undefined;
  emailAt(i: number): string | undefined;
  total: number;
}

/** The commit the selection follows into a new layout, or null. */
export function followSelection(
  selected: { row: GraphRow; email: string; index: number },
  rewrites: ReadonlyMap<string, string>,
  next: NewRows,
  seenBefore: ReadonlySet<string>,
): { sha: string; index: number } | null {
  const twin = rewrites.get(selected.row.sha);
  if (twin !== undefined) {
    const index = findNear(next, twin, selected.index);
    return index === null ? null : { sha: twin, index };
  }
  let match: { sha: string; index: number } | null = null;
  for (let d = 0; d <= FOLLOW_SPAN; d++) {
    for (const i of d === 0 ? [selected.index] : [selected.index - d, selected.index + d]) {
      if (i < 0 || i >= next.total) continue;
      const r = next.rowAt(i);
      if (!r) continue;
      if (r.sha === selected.row.sha) return null;
      if (r.sha === WIP || r.summary !== selected.row.summary || seenBefore.has(r.sha)) continue;
      if (next.emailAt(i) !== selected.email || r.time !== selected.row.time) continue;
      if (match) return null;
      match = { sha: r.sha, index: i };
    }
  }
  return match;
}

/** The index of a sha within 1000 rows of a place, nearest first. */
export function findNear(next: Pick<NewRows, 'rowAt' | 'total'>, sha: string, around: number, span = FOLLOW_SPAN): number | null {
  for (let d = 0; d <= span; d++) {
    for (const i of d === 0 ? [around] : [around - d, around + d]) {
      if (i >= 0 && i < next.total && next.rowAt(i)?.sha === sha) return i;
    }
  }
  return null;
}

/** The new scroll offset that keeps an anchor row at the same height; row 0 at the top stays there. */
export function anchoredTop(oldTop: number, oldIndex: number, newIndex: number | null, rowHeight: number): number {
  if (newIndex === null) return oldTop;
  if (oldTop === 0 && oldIndex === 0) return 0;
  return Math.max(0, oldTop + (newIndex - oldIndex) * rowHeight);
}

/** Where the selection of a leaving commit goes when its row is gone: its base, else the nearest row that stays. */
export function leavingFallback(oldIndex: number, base: string | undefined, next: NewRows, leaving: (sha: string) => boolean): { sha: string; index: number } | null {
  if (base !== undefined) {
    const at = findNear(next, base, oldIndex);
    if (at !== null) return { sha: base, index: at };
  }
  for (let i = Math.min(oldIndex, next.total - 1); i < next.total; i++) {
    const r = next.rowAt(i);
    if (r && !leaving(r.sha)) return { sha: r.sha, index: i };
  }
  for (let i = Math.min(oldIndex, next.total) - 1; i >= 0; i--) {
    const r = next.rowAt(i);
    if (r && !leaving(r.sha)) return { sha: r.sha, index: i };
  }
  return null;
}

// ---- New commits pill ------------------------------------------------------------------------

export const newCommitsText = (n: number) => (n === 1 ? '1 new commit' : `${n >= 100 ? '99+' : n} new commits`);

// ---- Centre split ------------------------------------------------------------------------------

export const DIFF_FRACTION_KEY = 'vorn.diffPane.fraction';
export const DIFF_FRACTION_DEFAULT = 0.45;
export const DIFF_MIN_PX = 120;

export function parseFraction(raw: string | null): number {
  const v = raw === null ? NaN : Number(raw);
  return Number.isFinite(v) && v > 0 && v < 1 ? v : DIFF_FRACTION_DEFAULT;
}

/** The lower part's height: its share, at least 120 px, at most everything. */
export const lowerHeight = (fraction: number, height: number) => Math.min(height, Math.max(DIFF_MIN_PX, fraction * height));
