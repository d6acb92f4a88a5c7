// Which working-tree file the diff pane shows, and stepping to the next or previous file
// in the order its list shows them.

import type { FileChange } from '../shared/api/types';
import { REASONS } from '../stores/dispatcher';

export interface OpenedDiff {
  side: 'unstaged' | 'staged';
  file: FileChange;
  opener: HTMLElement | null;
  /** The file's place in its list when last seen, for stepping after it left the list. */
  index: number;
}

export const sameTarget = (a: Pick<OpenedDiff, 'side' | 'file'>, b: Pick<OpenedDiff, 'side' | 'file'>) =>
  a.side === b.side && a.file.path === b.file.path && (a.file.oldPath ?? null) === (b.file.oldPath ?? null);

/** A new target replaces what is open; the same target only takes the new opener. */
export function openDiff(current: OpenedDiff | null, next: Omit<OpenedDiff, 'index'>, files: readonly FileChange[]): OpenedDiff {
  const index = Math.max(0, files.findIndex((f) => f.path === next.file.path));
  if (current !== null && sameTarget(current, next)) return current.opener === next.opener ? current : { ...current, opener: next.opener };
  return { ...next, index };
}

/** A working-tree diff stays open only while the working changes are shown. */
export const keepOpen = (opened: OpenedDiff | null, workingChangesShown: boolean): OpenedDiff | null => (workingChangesShown ? opened : null);

/**
 * The file one step away in the list (files in the order the list shows them), from the
 * open file or, when it left the list, from its last known place; else the reason.
 */
export function stepFile(opened: Pick<OpenedDiff, 'file' | 'index'> | null, files: readonly FileChange[], direction: 1 | -1): { file: FileChange; index: number } | string {
  if (opened === null) return REASONS.diff;
  const at = files.findIndex((f) => f.path === opened.file.path);
  // A file that left the list leaves its successor at its old place.
  const next = at >= 0 ? at + direction : direction === 1 ? opened.index : opened.index - 1;
  if (next >= files.length) return REASONS.lastFile;
  if (next < 0) return REASONS.firstFile;
  return { file: files[next]!, index: next };
}
