// Lane geometry of one graph row, the graph column's width, and the row cursor's keys.
// The back end lays out lanes; this only turns a row's lane pairs into SVG paths.

import type { GraphRow } from '../../api/graph';

export const LANE_WIDTH = 24;
export const ROW_HEIGHT = 36;
const DOT_Y = 18;
const CURVE = 9;
const MARGIN = 3;
/** Colour of the working-changes row, drawn dashed. */
export const WIP_COLOR = 255;
/** Colour of stash rows, drawn dotted. */
export const STASH_COLOR = 254;
const STASH_BADGE_ROOM = 21;

export const GRAPH_MIN = 88;
export const GRAPH_MAX = 200;
const GRAPH_FLOOR = 30;

export type DotKind = 'stash' | 'wip' | 'merge' | 'commit';

export interface LanePath {
  color: number;
  d: string;
  march?: boolean;
}

export interface LaneGeometry {
  paths: LanePath[];
  dot: { x: number; y: number; color: number; kind: DotKind };
  width: number;
}

export type LaneRow = Pick<GraphRow, 'lane' | 'color' | 'pass' | 'up' | 'down' | 'parents' | 'stash' | 'stashed'>;

/** The colour a line or dot is drawn in: the two special colours stay, the rest cycle through four. */
export const laneColor = (color: number) => (color === WIP_COLOR || color === STASH_COLOR ? color : color % 4);

const dotKind = (row: LaneRow): DotKind =>
  row.stash !== null ? 'stash' : row.color === WIP_COLOR ? 'wip' : row.parents.length > 1 ? 'merge' : 'commit';

function computeGeometry(row: LaneRow, laneWidth: number, rowHeight: number, leaving: boolean): LaneGeometry {
  const x = (k: number) => MARGIN + laneWidth / 2 + laneWidth * k;
  const mid = rowHeight / 2;
  const dx = x(row.lane);
  const dotY = rowHeight === ROW_HEIGHT ? DOT_Y : mid;
  const curve = rowHeight === ROW_HEIGHT ? CURVE : rowHeight / 4;
  const byColor = new Map<number, string[]>();
  const own: LanePath[] = [];
  const add = (color: number, d: string, ownLane: boolean) => {
    const c = laneColor(color);
    if (leaving && ownLane) {
      own.push({ color: c, d, march: true });
      return;
    }
    const list = byColor.get(c);
    if (list) list.push(d);
    else byColor.set(c, [d]);
  };
  for (const [lane, color] of row.pass) add(color, `M${x(lane)} 0V${rowHeight}`, false);
  for (const [lane, color] of row.up) {
    const lx = x(lane);
    if (lane === row.lane) add(color, `M${lx} 0V${dotY}`, true);
    else add(color, `M${lx} 0C${lx} ${curve} ${(lx + dx) / 2} ${dotY} ${dx} ${dotY}`, false);
  }
  for (const [lane, color] of row.down) {
    const lx = x(lane);
    if (lane === row.lane) add(color, `M${dx} ${dotY}V${rowHeight}`, true);
    else add(color, `M${dx} ${dotY}C${(lx + dx) / 2} ${dotY} ${lx} ${rowHeight - curve} ${lx} ${rowHeight}`, false);
  }
  const paths: LanePath[] = [...byColor].map(([color, parts]) => ({ color, d: parts.join('') }));
  paths.push(...own);

  let widest = row.lane;
  for (const list of [row.pass, row.up, row.down]) for (const [lane] of list) widest = Math.max(widest, lane);
  let width = (widest + 1) * laneWidth + 2 * MARGIN;
  if (row.stashed.length > 0) width = Math.max(width, dx + STASH_BADGE_ROOM);
  const kind = dotKind(row);
  const color = kind === 'wip' ? WIP_COLOR : kind === 'stash' ? STASH_COLOR : laneColor(row.color);
  return { paths, dot: { x: dx, y: dotY, color, kind }, width };
}

// Rows are immutable page records, so the standard-size geometry is kept per row object.
const cached = new WeakMap<object, LaneGeometry>();
const cachedLeaving = new WeakMap<object, LaneGeometry>();

export function laneGeometry(row: LaneRow, laneWidth = LANE_WIDTH, rowHeight = ROW_HEIGHT, leaving = false): LaneGeometry {
  if (laneWidth !== LANE_WIDTH || rowHeight !== ROW_HEIGHT) return computeGeometry(row, laneWidth, rowHeight, leaving);
  const cache = leaving ? cachedLeaving : cached;
  let g = cache.get(row);
  if (!g) {
    g = computeGeometry(row, laneWidth, rowHeight, leaving);
    cache.set(row, g);
  }
  return g;
}

/** The widest row's lanes, at least 30 px. */
export function graphWidth(rows: Iterable<LaneRow>): number {
  let w = GRAPH_FLOOR;
  for (const r of rows) w = Math.max(w, laneGeometry(r).width);
  return w;
}

export const clampGraphColumn = (width: number) => Math.min(GRAPH_MAX, Math.max(GRAPH_MIN, width));

/** "1 stash" or "{n} stashes". */
export const stashCount = (n: number) => (n === 1 ? '1 stash' : `${n} stashes`);
export const stashSelector = (index: number) => `stash@{${index}}`;
export const stashBadgeTitle = (indexes: readonly number[]) =>
  `${stashCount(indexes.length)} on this commit: ${indexes.map(stashSelector).join(', ')}`;

// ---- Row keys ----------------------------------------------------------------------------

export type RowMove = 'up' | 'down' | 'home' | 'end' | 'pageUp' | 'pageDown';

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export function rowKey(e: KeyLike): RowMove | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  switch (e.key) {
    case 'ArrowDown':
      return e.shiftKey ? null : 'down';
    case 'ArrowUp':
      return e.shiftKey ? null : 'up';
    case 'Home':
      return 'home';
    case 'End':
      return 'end';
    case 'PageDown':
      return 'pageDown';
    case 'PageUp':
      return 'pageUp';
    case ' ':
      return e.shiftKey ? 'pageUp' : 'pageDown';
    default:
      return null;
  }
}

export function extendKey(e: KeyLike): 'up' | 'down' | null {
  if (!e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return null;
  return e.key === 'ArrowDown' ? 'down' : e.key === 'ArrowUp' ? 'up' : null;
}

const searchesUp = (move: RowMove) => move === 'end' || move === 'up' || move === 'pageUp';

/** The row a move lands on: clamped, then the first row not skipped in the move's direction. */
export function targetRow(move: RowMove, current: number, count: number, page: number, skip: (index: number) => boolean): number {
  if (count <= 0) return current;
  const raw =
    move === 'home' ? 0
    : move === 'end' ? count - 1
    : move === 'down' ? current + 1
    : move === 'up' ? current - 1
    : move === 'pageDown' ? current + page
    : current - page;
  const start = Math.min(count - 1, Math.max(0, raw));
  const step = searchesUp(move) ? -1 : 1;
  for (let i = start; i >= 0 && i < count; i += step) if (!skip(i)) return i;
  // Nothing that way: the nearest row back towards where the cursor was.
  for (let i = start - step; i >= 0 && i < count; i -= step) {
    if (!skip(i)) return i;
    if (i === current) break;
  }
  return current;
}

export function firstSelectable(start: number, count: number, skip: (index: number) => boolean): number | null {
  for (let i = Math.max(0, start); i < count; i++) if (!skip(i)) return i;
  return null;
}

export const rowsPerPage = (height: number, rowHeight = ROW_HEIGHT) => Math.max(1, Math.floor(height / rowHeight));
