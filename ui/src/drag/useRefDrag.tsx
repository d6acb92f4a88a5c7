// The page side of dragging branch labels: finds labels, drop targets and scroll boxes by
// their attributes, draws the ghost, and feeds pointer and key events to the gesture.

import { useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from 'react';
import { Store } from '../lib/store';
import { RefDragGesture, flyIn, refLabel, type DragHost, type DragOptions, type Ghost, type RefDragKind, type ScrollBox } from '../model/drag/refDrag';
import { LAND_MS } from '../model/drag/tabDrag';
import { EASE_OUT } from '../kit/motion';

const KINDS: ReadonlySet<string> = new Set(['currentBranch', 'local', 'remote']);
const GHOST_DX = 14;
const GHOST_DY = 20;

const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

const usable = (el: Element | null): el is HTMLElement => el instanceof HTMLElement && el.closest('[inert]') === null && !el.hasAttribute('data-leaving');

function domHost(ghost: Store<Ghost | null>, source: { current: HTMLElement | null }): DragHost {
  const root = document.documentElement;
  const clear = (attr: string) => document.querySelectorAll(`[${attr}]`).forEach((el) => el.removeAttribute(attr));
  const swallow = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };
  return {
    targetAt(x, y, from) {
      const hit = document.elementFromPoint(x, y)?.closest('[data-ref-drop]') ?? null;
      if (!usable(hit) || !hit.dataset.ref || hit.dataset.ref === from) return null;
      return refLabel(hit.dataset.ref);
    },
    scrollBoxes() {
      return [...document.querySelectorAll<HTMLElement>('[data-drag-scroll]')]
        .filter((el) => el.closest('[inert]') === null)
        .map((el): ScrollBox => {
          const r = el.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, scale: Number(el.dataset.dragScale ?? 1) || 1, scrollBy: (px) => (el.scrollTop += px) };
        });
    },
    frame(run) {
      const id = requestAnimationFrame(run);
      return () => cancelAnimationFrame(id);
    },
    ghost: (g) => ghost.set(g),
    mark(target, from) {
      clear('data-drop-target');
      clear('data-drag-source');
      if (from === null) return;
      document.querySelectorAll(`[data-ref="${CSS.escape(from)}"]`).forEach((el) => el.setAttribute('data-drag-source', ''));
      if (target !== null) document.querySelectorAll(`[data-ref-drop][data-ref="${CSS.escape(target)}"]`).forEach((el) => el.setAttribute('data-drop-target', ''));
    },
    sourceAt() {
      const el = source.current;
      if (!el || !el.isConnected) return null;
      const r = (el.querySelector('[data-drag-anchor]') ?? el).getBoundingClientRect();
      return { x: r.left - GHOST_DX, y: r.top + r.height / 2 - GHOST_DY };
    },
    landed(done) {
      if (reducedMotion()) done();
      else setTimeout(done, LAND_MS);
    },
    started() {
      root.setAttribute('data-ref-dragging', '');
      document.body.style.userSelect = 'none';
    },
    ended(moved) {
      root.removeAttribute('data-ref-dragging');
      document.body.style.userSelect = '';
      if (!moved) return;
      window.addEventListener('click', swallow, true);
      setTimeout(() => window.removeEventListener('click', swallow, true), 0);
    },
  };
}

export function useRefDrag(options: DragOptions) {
  const latest = useRef(options);
  latest.current = options;
  const ghost = useMemo(() => new Store<Ghost | null>(null), []);
  const source = useRef<HTMLElement | null>(null);
  const gesture = useMemo(
    () => new RefDragGesture(domHost(ghost, source), { onDrop: (a, b, at) => latest.current.onDrop(a, b, at), onStart: () => latest.current.onStart?.() }),
    [ghost],
  );

  useEffect(() => {
    const move = (e: PointerEvent) => gesture.move(e.clientX, e.clientY, (e.buttons & 1) === 1, e.pointerId);
    const up = (e: PointerEvent) => gesture.release(e.clientX, e.clientY, e.pointerId);
    const cancel = () => gesture.cancel();
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !gesture.dragging) return;
      e.stopPropagation();
      e.preventDefault();
      gesture.cancel();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('blur', cancel);
    window.addEventListener('keydown', key, true);
    return () => {
      gesture.cancel();
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('blur', cancel);
      window.removeEventListener('keydown', key, true);
    };
  }, [gesture]);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || !e.isPrimary) return;
    const el = (e.target as Element).closest('[data-ref-drag]');
    if (!usable(el) || !el.dataset.ref) return;
    source.current = el;
    const kind = (KINDS.has(el.dataset.refKind ?? '') ? el.dataset.refKind : 'local') as RefDragKind;
    gesture.press(refLabel(el.dataset.ref), kind, e.clientX, e.clientY, e.pointerId);
  };

  return { onPointerDown, ghost: <DragGhost store={ghost} /> };
}

function DragGhost({ store }: { store: Store<Ghost | null> }) {
  const g = useSyncExternalStore(store.subscribe, store.get);
  const el = useRef<HTMLSpanElement | null>(null);
  const from = g?.from ?? null;
  // Once per drag: the start point is a new object each time a drag starts.
  useLayoutEffect(() => {
    const at = store.get();
    if (from === null || at === null || !el.current || typeof el.current.animate !== 'function') return;
    flyIn(el.current, from, at, reducedMotion(), EASE_OUT);
  }, [from, store]);
  if (g === null) return null;
  return (
    <span
      ref={el}
      className="vorn-ref vorn-drag-ghost"
      data-look={g.kind}
      data-back={g.back || undefined}
      aria-hidden
      style={{ position: 'fixed', left: g.x + GHOST_DX, top: g.y + GHOST_DY, transform: 'translateY(-50%)', pointerEvents: 'none', zIndex: 80 }}
    >
      <span className="vorn-ref-name">{g.label}</span>
      {g.target !== null && <span className="vorn-drag-ghost-target">{`\u2192 ${g.target}`}</span>}
    </span>
  );
}
