// The graph's leaving inputs from the tab's pending deletions: the commits that go with the
// refs being deleted, come back after a failure, or were let go when a deletion ended.

import { useMemo } from 'react';
import { endedKeys, leavingRows, type LoadedRows } from './leavingRows';
import type { RefWrites } from './refLabels';

export interface LeavingInputs {
  leaving: ReadonlySet<string>;
  leavingBases: ReadonlyMap<string, string>;
  restoring: ReadonlySet<string>;
  released: ReadonlySet<string>;
  /** Leaving commit → the key of the ref it leaves with. */
  leavingRefs: ReadonlyMap<string, string>;
}

/** `recorded` gathers every base seen, for the selection repair once the commit is gone. */
export function useLeavingRows(rows: LoadedRows, writes: RefWrites, recorded: Map<string, { base: string }>): LeavingInputs {
  const deleting = useMemo(() => new Set([...writes.refs, ...[...writes.worktrees].map((p) => `worktree:${p}`)]), [writes.refs, writes.worktrees]);
  const failed = useMemo(() => endedKeys(writes.failed), [writes.failed]);
  const ended = useMemo(() => endedKeys(writes.released), [writes.released]);
  const now = useMemo(() => leavingRows(rows, deleting), [rows, deleting]);
  const restoring = useMemo(() => leavingRows(rows, failed).shas, [rows, failed]);
  const done = useMemo(() => leavingRows(rows, ended), [rows, ended]);
  // A deletion's answer comes before the history without its commits: until then they still
  // fall back to the bases found while they were marked.
  const leavingBases = useMemo(() => (done.bases.size === 0 ? now.bases : new Map([...done.bases, ...now.bases])), [now, done]);
  for (const [sha, base] of leavingBases) if (recorded.get(sha)?.base !== base) recorded.set(sha, { base });
  return { leaving: now.shas, leavingBases, restoring, released: done.shas, leavingRefs: now.refs };
}
