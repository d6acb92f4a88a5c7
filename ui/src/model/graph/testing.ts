// Fake store views the graph view tests draw from.

import type { GraphRow as RowRecord } from '../../api/graph';
import type { GraphView as StoreView } from './graphStore';

/** A one-lane commit row with no parents or refs; `more` overrides any field. */
export const graphRow = (sha: string, more: Partial<RowRecord> = {}): RowRecord => ({
  sha,
  parents: [],
  summary: `s-${sha}`,
  author: 0,
  time: 0,
  lane: 0,
  color: 0,
  refs: [],
  pass: [],
  up: [],
  down: [],
  stash: null,
  stashed: [],
  ...more,
});

/** A store view over the given rows, every commit by the same author, that loads nothing. */
export function fakeStoreView(snapshot: string, total: number, rowAt: (i: number) => RowRecord | undefined, error: StoreView['error'] = null): StoreView {
  return {
    snapshot,
    total,
    complete: true,
    error,
    rowAt: (i) => (i >= 0 && i < total ? rowAt(i) : undefined),
    refsFor: () => [],
    authorFor: () => ({ name: 'Ann', email: 'ann@x' }),
    avatars: { want: () => undefined, get: () => ({ kind: 'none' }), subscribe: () => () => undefined },
    ensureRange: () => undefined,
    ensureRow: () => undefined,
    refetch: () => undefined,
  };
}
