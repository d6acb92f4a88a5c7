// Where the workspace puts the focus and how its page moves: a closed tab hands the focus to
// the tab that takes its place, a repository picked in the switcher takes it in its graph
// once it shows, and the page slides in from the side of the tab it came from.

import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';

/** The active repository's tab; a chip holding it answers its button. */
function tabOf(active: string | null): HTMLElement | null {
  const tab = active ? document.querySelector<HTMLElement>(`[data-tab-path="${CSS.escape(active)}"]`) : null;
  return tab && !tab.matches('button, [tabindex]') ? tab.querySelector<HTMLElement>('button') : tab;
}

/** Asks for the focus on the active tab (or the start tab) after the next draw. */
export function useTabFocus(active: string | null): () => void {
  const wanted = useRef(false);
  useLayoutEffect(() => {
    if (!wanted.current) return;
    wanted.current = false;
    (tabOf(active) ?? document.querySelector<HTMLElement>('[data-start-tab]'))?.focus();
  });
  return useCallback(() => {
    wanted.current = true;
  }, []);
}

const IN_OVERLAY = '[data-menu], [role="menu"], [role="dialog"]';

/**
 * When the workspace's last menu or dialog closes by a choice, a submit, Escape or Tab and
 * nothing holds the focus, the element that held it before the menu opened takes it back
 * (a tab, a group's chip), else the active repository's tab. A press outside that closed
 * it leaves the focus where the press put it.
 */
export function useOverlayFocusReturn(open: boolean, active: string | null): void {
  const before = useRef<HTMLElement | null>(null);
  const pressedOutside = useRef(false);
  useEffect(() => {
    const outside = (t: EventTarget | null): t is HTMLElement => t instanceof HTMLElement && t.closest(IN_OVERLAY) === null;
    const focused = (e: FocusEvent) => {
      if (outside(e.target)) before.current = e.target;
    };
    const pressed = (e: PointerEvent) => {
      if (outside(e.target)) pressedOutside.current = true;
    };
    document.addEventListener('focusin', focused, true);
    document.addEventListener('pointerdown', pressed, true);
    return () => {
      document.removeEventListener('focusin', focused, true);
      document.removeEventListener('pointerdown', pressed, true);
    };
  }, []);
  const wasOpen = useRef(open);
  useEffect(() => {
    const was = wasOpen.current;
    wasOpen.current = open;
    // The press that opens a menu comes before it: only a press while one shows counts.
    if (open) {
      if (!was) pressedOutside.current = false;
      return;
    }
    if (!was) return;
    const now = document.activeElement;
    if (pressedOutside.current || (now !== null && now !== document.body)) return;
    (before.current?.isConnected ? before.current : tabOf(active))?.focus();
  }, [open, active]);
}

/**
 * The repository picked in the switcher gets the focus in its graph once it was read (or its
 * "Try again" when it failed), while it is the active tab; another view forgets it.
 */
export function usePickedFocus(content: RefObject<HTMLElement | null>, activeKey: string | null, platform: Platform): (path: string) => void {
  const picked = useRef<{ key: string; seen: boolean } | null>(null);
  const focusPicked = useRef<() => void>(() => undefined);
  focusPicked.current = () => {
    const want = picked.current;
    const el = content.current;
    if (want === null || el === null) return;
    if (activeKey !== want.key) {
      if (want.seen) picked.current = null;
      return;
    }
    want.seen = true;
    const layer = [...el.querySelectorAll<HTMLElement>('.vorn-repo-layer')].find((l) => pathKey(l.dataset.path ?? '', platform) === want.key);
    const target = layer?.querySelector<HTMLElement>('[role="listbox"][aria-label="Commits"]') ?? el.querySelector<HTMLElement>('.vorn-tab-failed .vorn-button-primary');
    if (!target) return;
    picked.current = null;
    target.focus({ preventScroll: true });
  };
  useLayoutEffect(() => focusPicked.current());
  useEffect(() => {
    const el = content.current;
    if (el === null || typeof MutationObserver === 'undefined') return;
    // The graph appears inside the tab without this view drawing again.
    const watch = new MutationObserver(() => {
      if (picked.current !== null) focusPicked.current();
    });
    watch.observe(el, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, [content]);
  return useCallback(
    (path: string) => {
      picked.current = { key: pathKey(path, platform), seen: false };
    },
    [platform],
  );
}

/** Slides the page in when it shows another view: from the right when that view stands further right in the bar. */
export function useSlide(content: RefObject<HTMLElement | null>, motion: { key: string; place: number }, reducedMotion: boolean): void {
  const last = useRef(motion);
  const { key, place } = motion;
  useLayoutEffect(() => {
    const before = last.current;
    last.current = { key, place };
    const el = content.current;
    if (before.key === key || reducedMotion || !el || typeof el.animate !== 'function') return;
    const from = place >= before.place ? 32 : -32;
    el.animate([{ transform: `translateX(${from}px)`, opacity: 0.5 }, { transform: 'none', opacity: 1 }], {
      duration: 320,
      easing: 'cubic-bezier(0.22, 1, 0.36, 1)',
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- slides when another view shows; its place and the motion setting are read as they stand then
  }, [key]);
}
