// Counters over a working-tree status.

import type { FileChange, RepoStatus } from '../../api/types';

type StatusLists = Pick<RepoStatus, 'staged' | 'unstaged' | 'conflicted' | 'operation'>;

export function hasChanges(status: StatusLists): boolean {
  return status.staged.length > 0 || status.unstaged.length > 0 || status.conflicted.length > 0 || status.operation !== null;
}

/** Changes that are not only new files. */
export function hasTrackedChanges(status: StatusLists): boolean {
  return (
    status.staged.length > 0 ||
    status.unstaged.some((c) => c.status !== 'added') ||
    status.conflicted.length > 0
  );
}

export interface ChangeCounts {
  added: number;
  modified: number;
  deleted: number;
}

/** Per distinct path of the staged and unstaged lists: the first entry decides, a deletion always wins. */
export function changeCounts(status: StatusLists): ChangeCounts {
  const byPath = new Map<string, FileChange['status']>();
  for (const change of [...status.staged, ...status.unstaged]) {
    if (!byPath.has(change.path)) byPath.set(change.path, change.status);
    else if (change.status === 'deleted') byPath.set(change.path, 'deleted');
  }
  const counts: ChangeCounts = { added: 0, modified: 0, deleted: 0 };
  for (const s of byPath.values()) {
    if (s === 'added') counts.added++;
    else if (s === 'deleted') counts.deleted++;
    else counts.modified++;
  }
  return counts;
}

export function changedPathCount(status: StatusLists): number {
  return new Set([...status.staged, ...status.unstaged, ...status.conflicted].map((c) => c.path)).size;
}

export function stagedOrUnstagedPathCount(status: StatusLists): number {
  return new Set([...status.staged, ...status.unstaged].map((c) => c.path)).size;
}
