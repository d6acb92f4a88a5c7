// Things that leave the screen without vanishing at once: a text that fades out while its
// successor fades in, and a panel that stays a moment with what it last showed while it
// closes. Under reduced motion both go at once.

import { useEffect, useRef, useState } from 'react';

/**
 * The value shown under the previous `kind`, for `ms` after the kind changed, so it can fade
 * out under the new one; null otherwise.
 */
export function useFadingOut<T>(kind: string, value: T, ms: number, reduced: boolean): T | null {
  const [shownKind, setShownKind] = useState(kind);
  const [leaving, setLeaving] = useState<{ value: T } | null>(null);
  const last = useRef(value);
  if (kind !== shownKind) {
    setShownKind(kind);
    setLeaving(reduced ? null : { value: last.current });
  }
  last.current = value;
  useEffect(() => {
    if (leaving === null) return;
    const t = setTimeout(() => setLeaving(null), ms);
    return () => clearTimeout(t);
  }, [leaving, ms]);
  return leaving?.value ?? null;
}

/**
 * While `value` is there it is shown; when it turns null the last one stays for `ms`,
 * marked closing, then goes.
 */
export function useLingering<T>(value: T | null, ms: number, reduced: boolean): { value: T | null; closing: boolean } {
  const last = useRef<T | null>(value);
  const [open, setOpen] = useState(value !== null);
  const [kept, setKept] = useState<{ value: T } | null>(null);
  const isOpen = value !== null;
  if (isOpen !== open) {
    setOpen(isOpen);
    setKept(!isOpen && !reduced && last.current !== null ? { value: last.current } : null);
  }
  if (value !== null) last.current = value;
  useEffect(() => {
    if (kept === null) return;
    const t = setTimeout(() => setKept(null), ms);
    return () => clearTimeout(t);
  }, [kept, ms]);
  if (value !== null) return { value, closing: false };
  return kept ? { value: kept.value, closing: true } : { value: null, closing: false };
}
