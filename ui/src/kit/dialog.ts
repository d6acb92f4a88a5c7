// Dialog behaviour shared by every modal and popover: Escape closes it and the focus goes
// back to its opener, Tab stays inside a modal, and a press outside dismisses a popover.

import { useEffect, useRef, type RefObject } from 'react';

/** Escape (caught first, on the document) asks to close; the opener gets the focus back. */
export function useEscape(onClose: () => void, enabled = true): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!enabled) return;
    const opener = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (opener && opener.isConnected) opener.focus();
    };
  }, [enabled]);
}

const CANDIDATES = 'button, input, select, textarea, [data-tab-stop]';

/** The elements Tab moves among inside a container, in document order. */
export function tabStops(container: HTMLElement): HTMLElement[] {
  const all = [...container.querySelectorAll<HTMLElement>(CANDIDATES)];
  const radios = new Map<string, HTMLInputElement[]>();
  for (const el of all) {
    if (el instanceof HTMLInputElement && el.type === 'radio') {
      const list = radios.get(el.name) ?? [];
      list.push(el);
      radios.set(el.name, list);
    }
  }
  return all.filter((el) => {
    if ((el as HTMLButtonElement).disabled || el.tabIndex < 0 && !el.hasAttribute('data-tab-stop')) return false;
    if (el.closest('[hidden], [aria-hidden="true"], [inert]')) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio') {
      const group = radios.get(el.name)!;
      return el === (group.find((r) => r.checked) ?? group[0]);
    }
    return true;
  });
}

/** Tab and Shift+Tab wrap among the container's stops. */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, enabled = true): void {
  useEffect(() => {
    const container = ref.current;
    if (!enabled || !container) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      const stops = tabStops(container);
      e.preventDefault();
      if (stops.length === 0) {
        container.focus();
        return;
      }
      const here = document.activeElement as HTMLElement | null;
      const at = here ? stops.indexOf(here) : -1;
      let next: HTMLElement;
      if (at >= 0) next = stops[(at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length]!;
      else if (here && container.contains(here)) {
        const after = stops.filter((s) => here.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
        const before = stops.filter((s) => here.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_PRECEDING);
        next = e.shiftKey ? (before[before.length - 1] ?? stops[stops.length - 1]!) : (after[0] ?? stops[0]!);
      } else next = e.shiftKey ? stops[stops.length - 1]! : stops[0]!;
      next.focus();
    };
    container.addEventListener('keydown', onKey);
    return () => container.removeEventListener('keydown', onKey);
  }, [ref, enabled]);
}

/**
 * A popover's ways out: Escape (caught first) cancels; a press or focus outside it (not on
 * its opener) dismisses. When it goes, the opener, if any, gets the focus back.
 */
export function usePopoverClose(ref: RefObject<HTMLElement | null>, onCancel: () => void, onDismiss: () => void, opener: HTMLElement | null = null): void {
  const handlers = useRef({ onCancel, onDismiss });
  handlers.current = { onCancel, onDismiss };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      handlers.current.onCancel();
    };
    const outside = (e: Event) => {
      const t = e.target;
      if (!(t instanceof Node) || !ref.current || ref.current.contains(t) || opener?.contains(t)) return;
      handlers.current.onDismiss();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
      if (opener?.isConnected) opener.focus();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- bound once for the dialog's life; the focus goes back to the element it opened from
  }, []);
}
