// Where the AI consent question stands: under (or over) the control that asked, lined up
// with its right edge or its left one, or at a fixed point; always inside the window.

import { MENU_MARGIN, type Size } from '../../lib/geometry';

/** Where the question stands when it has neither an opener nor a point. */
export const DEFAULT_CONSENT_POINT = { x: 24, y: 96 } as const;
const GAP = 6;

export interface ConsentPlace {
  /** The opener's box, when the question hangs from it. */
  anchor: { left: number; right: number; top: number; bottom: number } | null;
  align?: 'right' | 'left';
  above?: boolean;
  /** A fixed point; wins over the anchor. */
  at?: { x: number; y: number } | null;
}

export function consentPosition(place: ConsentPlace, box: Size, window: Size): { left: number; top: number } {
  let left: number;
  let top: number;
  if (place.at || !place.anchor) {
    const at = place.at ?? DEFAULT_CONSENT_POINT;
    left = at.x;
    top = at.y;
  } else {
    const a = place.anchor;
    left = place.align === 'left' ? a.left : a.right - box.width;
    top = place.above ? a.top - GAP - box.height : a.bottom + GAP;
  }
  const clamp = (v: number, size: number, room: number) => Math.max(MENU_MARGIN, Math.min(v, room - size - MENU_MARGIN));
  return { left: clamp(left, box.width, window.width), top: clamp(top, box.height, window.height) };
}
