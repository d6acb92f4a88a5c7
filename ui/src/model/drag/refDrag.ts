// Dragging a branch label onto another: a press becomes a drag after 4 px, a ghost label
// follows the pointer, scroll boxes scroll near their edges, and a release on another branch
// label hands both labels to the drop handler; anything else flies the ghost back. The
// gesture is kept apart from the page so that its rules can be driven by tests.

import { DRAG_THRESHOLD_SQUARED, EDGE_SPEED, EDGE_ZONE } from './tabDrag';

export type RefDragKind = 'currentBranch' | 'local' | 'remote';

export interface RefLabel {
  /** The full ref name. */
  ref: string;
  /** Without refs/heads/ or refs/remotes/. */
  label: string;
}

/** The short name of a full branch ref. */
export const refLabel = (ref: string): RefLabel => ({ ref, label: ref.replace(/^refs\/(heads|remotes)\//, '') });

export interface ScrollBox {
  top: number;
  bottom: number;
  left: number;
  right: number;
  /** Pixels of content per pixel of scrollbar travel (a scaled list scrolls less per pixel). */
  scale: number;
  scrollBy(px: number): void;
}

export interface Ghost {
  label: string;
  kind: RefDragKind;
  x: number;
  y: number;
  /** The label of the drop target under the pointer. */
  target: string | null;
  /** Flying back to where it came from, fading. */
  back: boolean;
  /** Where the ghost flies in from as the drag starts (the source label's spot), or null. */
  from?: { x: number; y: number } | null;
}

export interface DragHost {
  /** The drop target under the point: the nearest droppable label that is not leaving, not the source, and not inert. */
  targetAt(x: number, y: number, source: string): RefLabel | null;
  scrollBoxes(): ScrollBox[];
  frame(run: () => void): () => void;
  ghost(g: Ghost | null): void;
  /** Marks the drop target (or none) and the source while dragging; null clears all marks. */
  mark(target: string | null, source: string | null): void;
  /** Where the source label's text sits now, or null when it is gone. */
  sourceAt(): { x: number; y: number } | null;
  /** The fly-back is over (after its animation, or at once without motion). */
  landed(done: () => void): void;
  /** Drags start and end: the selection block, the root's attribute, the click swallow. */
  started(): void;
  ended(moved: boolean): void;
}

export interface DragOptions {
  onDrop(source: RefLabel, target: RefLabel, at: { x: number; y: number }): void;
  onStart?(): void;
}

/** The scroll speed in px per frame near a box's top (negative) or bottom edge. */
export function edgeSpeed(y: number, box: Pick<ScrollBox, 'top' | 'bottom'>): number {
  const fromTop = y - box.top;
  const fromBottom = box.bottom - y;
  if (fromTop < EDGE_ZONE) return -EDGE_SPEED * (1 - Math.max(0, fromTop) / EDGE_ZONE);
  if (fromBottom < EDGE_ZONE) return EDGE_SPEED * (1 - Math.max(0, fromBottom) / EDGE_ZONE);
  return 0;
}

type State =
  | { kind: 'idle' }
  | { kind: 'pending'; source: RefLabel; dragKind: RefDragKind; x: number; y: number; pointer: number }
  | { kind: 'dragging'; source: RefLabel; dragKind: RefDragKind; x: number; y: number; pointer: number; target: RefLabel | null; scrolled: boolean; stop: () => void; from: { x: number; y: number } | null };

export class RefDragGesture {
  private state: State = { kind: 'idle' };
  private carry = new Map<ScrollBox, number>();
  private boxes: ScrollBox[] = [];

  constructor(
    private readonly host: DragHost,
    private readonly options: DragOptions,
  ) {}

  get dragging(): boolean {
    return this.state.kind === 'dragging';
  }

  /** A primary press on a draggable label that is not leaving. */
  press(source: RefLabel, kind: RefDragKind, x: number, y: number, pointer: number): void {
    this.end(false);
    this.state = { kind: 'pending', source, dragKind: kind, x, y, pointer };
  }

  /** A pointer move; `primary` tells whether the primary button is still down. */
  move(x: number, y: number, primary: boolean, pointer: number): void {
    const s = this.state;
    if (s.kind === 'idle' || pointer !== s.pointer) return;
    if (!primary) return this.cancel();
    if (s.kind === 'pending') {
      const dx = x - s.x;
      const dy = y - s.y;
      if (dx * dx + dy * dy < DRAG_THRESHOLD_SQUARED) return;
      this.boxes = this.host.scrollBoxes();
      this.carry = new Map();
      this.host.started();
      // Read before anything moves: the ghost flies in from the label it was lifted off.
      const from = this.host.sourceAt();
      this.state = { ...s, kind: 'dragging', x, y, target: null, scrolled: false, stop: () => undefined, from };
      this.host.ghost({ label: s.source.label, kind: s.dragKind, x, y, target: null, back: false, from });
      this.options.onStart?.();
      this.loop();
      return;
    }
    s.x = x;
    s.y = y;
  }

  private loop(): void {
    const s = this.state;
    if (s.kind !== 'dragging') return;
    s.stop = this.host.frame(() => {
      this.tick();
      this.loop();
    });
  }

  /** One frame: scroll boxes near their edges, then find the drop target under the pointer. */
  tick(): void {
    const s = this.state;
    if (s.kind !== 'dragging') return;
    let scrolled = false;
    for (const box of this.boxes) {
      if (s.x < box.left || s.x > box.right || s.y < box.top - EDGE_ZONE || s.y > box.bottom + EDGE_ZONE) continue;
      const speed = edgeSpeed(s.y, box);
      if (speed === 0) continue;
      const carry = (this.carry.get(box) ?? 0) + speed / box.scale;
      const whole = Math.trunc(carry);
      this.carry.set(box, carry - whole);
      if (whole !== 0) {
        box.scrollBy(whole);
        scrolled = true;
      }
    }
    s.scrolled = scrolled;
    s.target = this.host.targetAt(s.x, s.y, s.source.ref);
    this.host.mark(s.target?.ref ?? null, s.source.ref);
    this.host.ghost({ label: s.source.label, kind: s.dragKind, x: s.x, y: s.y, target: s.target?.label ?? null, back: false, from: s.from });
  }

  /** The release: a drop on a target, else a fly-back; a press that never moved is a click (false). */
  release(x: number, y: number, pointer: number): boolean {
    const s = this.state;
    if (s.kind === 'idle' || pointer !== s.pointer) return false;
    if (s.kind === 'pending') {
      this.state = { kind: 'idle' };
      return false;
    }
    s.x = x;
    s.y = y;
    const target = this.host.targetAt(x, y, s.source.ref);
    if (target === null) {
      this.cancel();
      return true;
    }
    const source = s.source;
    const later = s.scrolled;
    this.end(true);
    this.host.ghost(null);
    const drop = () => this.options.onDrop(source, target, { x, y });
    if (later) this.host.frame(drop);
    else drop();
    return true;
  }

  /** Escape, a lost focus, a pointer cancel: the ghost flies back. */
  cancel(): void {
    const s = this.state;
    if (s.kind === 'pending') {
      this.state = { kind: 'idle' };
      return;
    }
    if (s.kind !== 'dragging') return;
    const home = this.host.sourceAt();
    this.end(true);
    this.host.ghost({ label: s.source.label, kind: s.dragKind, x: home?.x ?? s.x, y: home?.y ?? s.y, target: null, back: true });
    this.host.landed(() => this.host.ghost(null));
  }

  private end(moved: boolean): void {
    const s = this.state;
    this.state = { kind: 'idle' };
    if (s.kind !== 'dragging') return;
    s.stop();
    this.host.mark(null, null);
    this.host.ended(moved);
  }
}

export const FLY_IN_MS = 200;

/** Something that can play keyframes (an element's Web Animations). */
export interface Animatable {
  animate(frames: Keyframe[], options: KeyframeAnimationOptions): unknown;
}

/**
 * Plays the ghost's arrival: it starts offset back to where the label was and settles at the
 * pointer. The offset is a transform on top of the ghost's place, so it still lands on the
 * pointer while that moves. Nothing moves under reduced motion.
 */
export function flyIn(el: Animatable, from: { x: number; y: number }, at: { x: number; y: number }, reduced: boolean, easing: string): void {
  if (reduced) return;
  const dx = from.x - at.x;
  const dy = from.y - at.y;
  if (dx === 0 && dy === 0) return;
  el.animate([{ transform: `translate(${dx}px, ${dy}px) translateY(-50%)` }, { transform: 'translateY(-50%)' }], { duration: FLY_IN_MS, easing });
}
