// The latest value of something a view is given, for an effect that must not run again
// each time it changes (a parent's callback made anew on each render): the effect reads
// `.current` when it acts, and its list names only what should start it again.

import { useLayoutEffect, useRef } from 'react';

export function useLatest<T>(value: T): { readonly current: T } {
  const held = useRef(value);
  useLayoutEffect(() => {
    held.current = value;
  });
  return held;
}
