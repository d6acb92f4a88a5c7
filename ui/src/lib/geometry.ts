// Arithmetic the shared views rely on: where a menu opens, which rows of a very long list
// are drawn, and how far a smooth scroll moves per frame.

export interface Size {
  width: number;
  height: number;
}

export const MENU_MARGIN = 8;

export type Corner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

/** A menu at a point: right of and below it, flipped when it would cross an edge, 8 px from every edge. */
export function placeMenu(at: { x: number; y: number }, menu: Size, window: Size): { left: number; top: number; origin: Corner } {
  const flipX = at.x + menu.width > window.width - MENU_MARGIN;
  const flipY = at.y + menu.height > window.height - MENU_MARGIN;
  const clamp = (v: number, size: number, room: number) => Math.max(MENU_MARGIN, Math.min(v, room - MENU_MARGIN - size));
  const left = clamp(flipX ? at.x - menu.width : at.x, menu.width, window.width);
  const top = clamp(flipY ? at.y - menu.height : at.y, menu.height, window.height);
  const origin = `${flipY ? 'bottom' : 'top'}-${flipX ? 'right' : 'left'}` as Corner;
  return { left, top, origin };
}

/** A submenu beside its row: to the right, to the left without room, kept inside the window. */
export function placeSubmenu(row: { left: number; right: number; top: number }, menu: Size, window: Size): { left: number; top: number } {
  const right = row.right + menu.width <= window.width - MENU_MARGIN;
  const left = right ? row.right : Math.max(MENU_MARGIN, row.left - menu.width);
  const top = Math.max(MENU_MARGIN, Math.min(row.top, window.height - MENU_MARGIN - menu.height));
  return { left, top };
}

// ---- Very long lists ---------------------------------------------------------------------

export const MAX_ELEMENT_HEIGHT = 15_000_000;

export interface LongList {
  rowHeight: number;
  count: number;
  viewport: number;
}

/** The full height of the rows, and the height the scrolling element is given. */
export function listHeights({ rowHeight, count }: LongList): { full: number; drawn: number } {
  const full = rowHeight * count;
  return { full, drawn: Math.min(full, MAX_ELEMENT_HEIGHT) };
}

/** How far into the full list a scroll position reaches. */
export function mappedTop(list: LongList, scrollTop: number): number {
  const { full, drawn } = listHeights(list);
  const range = Math.max(0, drawn - list.viewport);
  if (full <= drawn || range === 0) return scrollTop;
  return scrollTop * ((full - list.viewport) / range);
}

/** The scroll position that reaches a place in the full list. */
export function scrollFor(list: LongList, top: number): number {
  const { full, drawn } = listHeights(list);
  const range = Math.max(0, drawn - list.viewport);
  if (full <= drawn || full - list.viewport <= 0) return top;
  return top * (range / (full - list.viewport));
}

export interface VisibleRange {
  first: number;
  last: number;
  /** Where row `first` is drawn inside the scrolling element. */
  offset: number;
}

export function visibleRange(list: LongList, scrollTop: number, overscan: number): VisibleRange | null {
  if (list.count === 0) return null;
  const top = mappedTop(list, scrollTop);
  const firstShown = Math.min(list.count - 1, Math.floor(top / list.rowHeight));
  const lastShown = Math.min(list.count - 1, Math.floor((top + list.viewport - 1) / list.rowHeight));
  const first = Math.max(0, firstShown - overscan);
  const last = Math.min(list.count - 1, lastShown + overscan);
  return { first, last, offset: scrollTop + (first * list.rowHeight - top) };
}

/** The least scroll that shows a row; null when it is in view. */
export function revealScroll(list: LongList, scrollTop: number, index: number, centre = false): number | null {
  const top = mappedTop(list, scrollTop);
  const rowTop = index * list.rowHeight;
  if (centre) return scrollFor(list, Math.max(0, rowTop - (list.viewport - list.rowHeight) / 2));
  if (rowTop < top) return scrollFor(list, rowTop);
  if (rowTop + list.rowHeight > top + list.viewport) return scrollFor(list, rowTop + list.rowHeight - list.viewport);
  return null;
}

/** The delay of the n-th row of a reveal. */
export function revealStagger(index: number, count: number): number {
  return count <= 1 ? 0 : index * Math.min(20, 200 / (count - 1));
}

// ---- Smooth scrolling ----------------------------------------------------------------------

/** The y of the ease-in-out curve cubic-bezier(0.65, 0, 0.35, 1) at time t. */
export function easeInOut(t: number): number {
  const [x1, y1, x2, y2] = [0.65, 0, 0.35, 1];
  const bez = (p1: number, p2: number, s: number) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  const slope = (p1: number, p2: number, s: number) => 3 * (1 - s) * (1 - s) * p1 + 6 * (1 - s) * s * (p2 - p1) + 3 * s * s * (1 - p2);
  let s = t;
  for (let i = 0; i < 8; i++) {
    const d = slope(x1, x2, s);
    if (Math.abs(d) < 1e-6) break;
    s -= (bez(x1, x2, s) - t) / d;
  }
  if (Math.abs(bez(x1, x2, s) - t) > 1e-6 || s < 0 || s > 1) {
    let lo = 0;
    let hi = 1;
    s = t;
    for (let i = 0; i < 30 && Math.abs(bez(x1, x2, s) - t) > 1e-6; i++) {
      if (bez(x1, x2, s) < t) lo = s;
      else hi = s;
      s = (lo + hi) / 2;
    }
  }
  return bez(y1, y2, s);
}

export const SMOOTH_ROWS = 50;
export const SMOOTH_MS = 320;

/** Where a smooth scroll to a row starts: far targets jump to 10 rows before them first. */
export function smoothStart(fromRow: number, toRow: number): number {
  if (Math.abs(toRow - fromRow) <= SMOOTH_ROWS) return fromRow;
  return toRow > fromRow ? toRow - 10 : toRow + 10;
}
