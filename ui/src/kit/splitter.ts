// The pane splitter's arithmetic: a drag starts after 3 px along its axis, and the size
// follows the pointer, whole pixels, within its bounds.

export type Edge = 'left' | 'right' | 'top' | 'bottom';

export const DRAG_THRESHOLD = 3;

export const edgeSign = (edge: Edge) => (edge === 'right' || edge === 'bottom' ? 1 : -1);
export const isVertical = (edge: Edge) => edge === 'top' || edge === 'bottom';

export interface Measure {
  width: number;
  min: number;
  max: number;
}

export const clampSize = (v: number, m: Pick<Measure, 'min' | 'max'>) => Math.min(m.max, Math.max(m.min, Math.round(v)));

/** The size while dragging, or null while the pointer has not moved far enough. */
export function dragSize(edge: Edge, start: Measure, moved: number, dragging: boolean): number | null {
  if (!dragging && Math.abs(moved) < DRAG_THRESHOLD) return null;
  return clampSize(start.width + edgeSign(edge) * moved, start);
}

/** The size an arrow key gives, or null for a key the splitter does not take. */
export function keySize(edge: Edge, key: string, m: Measure, step: number): number | null {
  const grow: Record<string, number> = isVertical(edge) ? { ArrowDown: 1, ArrowUp: -1 } : { ArrowRight: 1, ArrowLeft: -1 };
  const dir = grow[key];
  return dir === undefined ? null : clampSize(m.width + dir * step * edgeSign(edge), m);
}
