// The commit list's scrolling: its measured size, its scroll position read once a frame,
// whether the user is scrolling (until 150 ms after the last scroll), the list's own
// scrolls, which are no user's, and the smooth scroll to a row.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { easeInOut, scrollFor, smoothStart, SMOOTH_MS } from '../lib/geometry';
import { listWindow } from '../model/graph/graphWindow';
import { ROW_HEIGHT } from '../model/graph/lanes';

const SCROLL_END_MS = 150;

export function useGraphScroll(list: RefObject<HTMLDivElement | null>, total: number, motionOn: boolean, onScrollStart: (() => void) | undefined) {
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [scrolling, setScrolling] = useState(false);
  const selfScroll = useRef(false);
  const scrollEnd = useRef<ReturnType<typeof setTimeout> | null>(null);
  const frame = useRef<number | null>(null);
  const animation = useRef<number | null>(null);
  const win = listWindow(total, height, scrollTop);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => {
      setHeight(el.clientHeight);
      setWidth(el.clientWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [list]);

  useEffect(
    () => () => {
      for (const t of [scrollEnd.current]) if (t) clearTimeout(t);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      if (animation.current !== null) cancelAnimationFrame(animation.current);
    },
    [],
  );

  const setScroll = (top: number) => {
    const el = list.current;
    if (!el) return;
    selfScroll.current = true;
    el.scrollTop = top;
    setScrollTop(el.scrollTop);
  };

  const onScroll = () => {
    if (frame.current === null) {
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        if (list.current) setScrollTop(list.current.scrollTop);
      });
    }
    if (selfScroll.current) {
      selfScroll.current = false;
      return;
    }
    setScrolling(true);
    onScrollStart?.();
    if (scrollEnd.current) clearTimeout(scrollEnd.current);
    scrollEnd.current = setTimeout(() => setScrolling(false), SCROLL_END_MS);
  };

  const cancelAnimation = () => {
    if (animation.current !== null) cancelAnimationFrame(animation.current);
    animation.current = null;
  };

  const animateTo = (targetVirtual: number) => {
    cancelAnimation();
    const { virtualTop, geometry } = win;
    const fromRow = Math.floor(virtualTop / ROW_HEIGHT);
    const startRow = smoothStart(fromRow, Math.floor(targetVirtual / ROW_HEIGHT));
    const from = startRow === fromRow ? virtualTop : startRow * ROW_HEIGHT;
    if (!motionOn) return setScroll(scrollFor(geometry, targetVirtual));
    const started = performance.now();
    const step = () => {
      const t = Math.min(1, (performance.now() - started) / SMOOTH_MS);
      setScroll(scrollFor(geometry, from + (targetVirtual - from) * easeInOut(t)));
      animation.current = t < 1 ? requestAnimationFrame(step) : null;
    };
    animation.current = requestAnimationFrame(step);
  };

  return { height, width, scrollTop, scrolling, win, setScroll, onScroll, cancelAnimation, animateTo };
}
