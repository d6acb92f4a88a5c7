// Binds a scoped command source (the graph, the diff, the commit form) while its tab is shown; the
// dispatcher always reaches the latest render's handlers.

import { useEffect, useRef } from 'react';
import type { CommandDispatcher, ScopedSource } from '../app/dispatcher';

export function useScope(dispatcher: CommandDispatcher, scope: 'graph' | 'diff' | 'commitForm', source: ScopedSource, active: boolean): void {
  const latest = useRef(source);
  latest.current = source;
  useEffect(() => {
    if (!active) return;
    return dispatcher.bindScope(scope, {
      contains: (el) => latest.current.contains(el),
      enabled: (id) => latest.current.enabled(id),
      run: (id) => latest.current.run(id),
    });
  }, [dispatcher, scope, active]);
}
