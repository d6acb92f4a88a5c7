// Which file the diff pane shows and on which side (a working-tree list, one commit, or a
// range of picked commits), when it stays open, and stepping to the next or previous file
// in the order its list shows them.

import type { DiffSide, FileChange } from '../../api/types';
import { REASONS } from '../app/dispatcher';

export interface RangeCommit {
  sha: string;
  summary: string;
  /** This commit changes the file. */
  touches: boolean;
}

export type RangeLayout = { kind: 'row' } | { kind: 'apart'; between: number } | { kind: 'copies'; branch: string; others: readonly string[] };

export interface CommitSide {
  kind: 'commit';
  sha: string;
  /** The commit is a stash (its files cannot be reverted). */
  stash?: boolean;
}

export interface RangeSide {
  kind: 'range';
  /** In graph row order: the newest first. */
  commits: readonly RangeCommit[];
  layout: RangeLayout;
  /** How many of the commits change the file. */
  touching: number;
  /** The combined diff can be computed (from..to). */
  applies: boolean;
  from: string;
  to: string;
}

export type OpenSide = 'unstaged' | 'staged' | CommitSide | RangeSide;

export interface OpenedDiff {
  side: OpenSide;
  file: FileChange;
  opener: HTMLElement | null;
  /** The file's place in its list when last seen, for stepping after it left the list. */
  index: number;
  /** The files of a commit or a range, in the order their list shows them. */
  files?: readonly FileChange[];
  /** The new-side line to show first (a note of the AI points there). */
  line?: number;
}

export const isWorkingSide = (side: OpenSide): side is 'unstaged' | 'staged' => typeof side === 'string';

/** The side as the back end takes it: a range by its two ends only. */
export function wireSide(side: OpenSide): DiffSide {
  if (typeof side === 'string') return { kind: side };
  if (side.kind === 'commit') return { kind: 'commit', sha: side.sha };
  return { kind: 'range', from: side.from, to: side.to };
}

function sideKey(side: OpenSide): string {
  if (typeof side === 'string') return side;
  if (side.kind === 'commit') return `commit:${side.sha}`;
  return `range:${side.commits.map((c) => c.sha).join(',')}:${side.from}:${side.to}`;
}

/** Same side kind, same commit keys (the sha, or the range's shas) and ends, same paths. */
export const sameTarget = (a: Pick<OpenedDiff, 'side' | 'file'>, b: Pick<OpenedDiff, 'side' | 'file'>) =>
  sideKey(a.side) === sideKey(b.side) && a.file.path === b.file.path && (a.file.oldPath ?? null) === (b.file.oldPath ?? null);

/** A key that changes whenever the target does. */
export const targetKey = (t: Pick<OpenedDiff, 'side' | 'file'>) => `${sideKey(t.side)}\u0000${t.file.oldPath ?? ''}\u0000${t.file.path}`;

/** A new target replaces what is open; the same target only takes the new opener. */
export function openDiff(current: OpenedDiff | null, next: Omit<OpenedDiff, 'index'>, files: readonly FileChange[]): OpenedDiff {
  const index = Math.max(0, files.findIndex((f) => f.path === next.file.path));
  if (current !== null && sameTarget(current, next))
    return current.opener === next.opener && current.line === next.line ? current : { ...current, opener: next.opener, line: next.line };
  return isWorkingSide(next.side) ? { ...next, index } : { ...next, index, files };
}

/** What the view shows beside the diff: the diff stays open only while its target fits it. */
export interface Shown {
  /** The working changes (with their lists) are shown. */
  working: boolean;
  /** The selected commit, and the untracked-files commit of a selected stash. */
  commits: readonly string[];
  picked: readonly string[];
}

/**
 * What the details column shows: the working changes only while no commit but the
 * working-changes row (`workingSha`) is selected and fewer than two commits are picked.
 */
export function shownBeside(wip: boolean, selected: string | null, workingSha: string, untracked: string | null, picked: readonly string[]): Shown {
  const working = wip && (selected === null || selected === workingSha) && picked.length < 2;
  const commits = [selected, untracked].filter((s): s is string => s !== null && s !== workingSha);
  return { working, commits, picked };
}

export function keepOpen(opened: OpenedDiff | null, shown: Shown): OpenedDiff | null {
  if (opened === null) return null;
  const side = opened.side;
  if (isWorkingSide(side)) return shown.working ? opened : null;
  if (side.kind === 'commit') return shown.commits.includes(side.sha) ? opened : null;
  const picked = new Set(shown.picked);
  const same = picked.size === side.commits.length && side.commits.every((c) => picked.has(c.sha));
  return same ? opened : null;
}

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
