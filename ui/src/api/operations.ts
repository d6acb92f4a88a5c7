// Operations in progress, conflicts and stashes: merge, cherry-pick, revert and reset,
// continuing, aborting and skipping a paused operation, recovering a kept stash,
// resolving conflicts by side or by region, and stashes.

import type { KeptStash, OpResult } from './branches';
import { command, type Caller } from './command';
import type { Sha } from './common';
import type { RepoStatus } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export interface StashEntry {
  sha: Sha;
  index: number;
  message: string;
  summary: string;
  branch: string | null;
  parent: Sha;
  time: number;
}

export interface MergeRequest {
  source: string;
  stash: boolean;
}

export interface PickRequest {
  sha: Sha;
  stash: boolean;
}

export interface ResetRequest {
  to: string;
  mode: 'soft' | 'mixed' | 'hard';
}

/** `popStash`: the automatic stash kept while the operation was paused, by its id, or null. */
export interface AbortRequest {
  popStash: Sha | null;
}

export interface SkipRequest {
  popStash: Sha | null;
}

export interface ContinueRequest {
  kept: KeptStash | null;
}

/** `stash`: the stash whose pop is undone, or null to leave untracked files alone. */
export interface RestorePopRequest {
  stash: Sha | null;
}

export interface TakeSideRequest {
  paths: string[];
  side: 'ours' | 'theirs';
}

export type ConflictSegment =
  | { kind: 'common'; text: string }
  | { kind: 'conflict'; index: number; line: number; ours: string; base: string | null; theirs: string };

/** Intraline marks of one conflict region, one entry per line of each side. */
export interface RegionMarks {
  ours: unknown[];
  theirs: unknown[];
}

export interface ConflictFile {
  file: string;
  fingerprint: string;
  segments: ConflictSegment[];
  marks: RegionMarks[];
}

export type RegionChoice = { kind: 'ours' } | { kind: 'theirs' } | { kind: 'both' } | { kind: 'text'; text: string };

export interface ResolveRegionsRequest {
  file: string;
  fingerprint: string;
  choices: RegionChoice[];
}

export interface StashSaveRequest {
  message: string | null;
}

export interface StashFilesRequest {
  paths: string[];
}

export interface StashApplyRequest {
  sha: Sha;
  pop: boolean;
}

// ---- Commands ----------------------------------------------------------------------------

export const OPERATION_COMMANDS = {
  listStashes: command('list_stashes', 'path'),
  cherryPick: command('cherry_pick', 'path', 'req'),
  revert: command('revert', 'path', 'req'),
  reset: command('reset', 'path', 'req'),
  merge: command('merge', 'path', 'req'),
  stashSave: command('stash_save', 'path', 'req'),
  stashFiles: command('stash_files', 'path', 'req'),
  stashApply: command('stash_apply', 'path', 'req'),
  stashDrop: command('stash_drop', 'path', 'sha'),
  abortOp: command('abort_op', 'path', 'req'),
  continueOp: command('continue_op', 'path', 'req'),
  restorePop: command('restore_pop', 'path', 'req'),
  markResolved: command('mark_resolved', 'path', 'paths'),
  takeSide: command('take_side', 'path', 'req'),
  readConflictFile: command('read_conflict_file', 'path', 'file'),
  resolveRegions: command('resolve_regions', 'path', 'req'),
  skipOp: command('skip_op', 'path', 'req'),
};

export function operationApi(c: Caller) {
  const C = OPERATION_COMMANDS;
  return {
    listStashes: (path: string): Promise<StashEntry[]> => c.call(C.listStashes, path),
    cherryPick: (path: string, req: PickRequest): Promise<OpResult> => c.call(C.cherryPick, path, req),
    revert: (path: string, req: PickRequest): Promise<OpResult> => c.call(C.revert, path, req),
    reset: (path: string, req: ResetRequest): Promise<OpResult> => c.call(C.reset, path, req),
    merge: (path: string, req: MergeRequest): Promise<OpResult> => c.call(C.merge, path, req),
    stashSave: (path: string, req: StashSaveRequest): Promise<OpResult> => c.call(C.stashSave, path, req),
    stashFiles: (path: string, req: StashFilesRequest): Promise<OpResult> => c.call(C.stashFiles, path, req),
    stashApply: (path: string, req: StashApplyRequest): Promise<OpResult> => c.call(C.stashApply, path, req),
    stashDrop: (path: string, sha: string): Promise<OpResult> => c.call(C.stashDrop, path, sha),
    abortOp: (path: string, req: AbortRequest): Promise<OpResult> => c.call(C.abortOp, path, req),
    continueOp: (path: string, req: ContinueRequest): Promise<OpResult> => c.call(C.continueOp, path, req),
    restorePop: (path: string, req: RestorePopRequest): Promise<OpResult> => c.call(C.restorePop, path, req),
    markResolved: (path: string, paths: string[]): Promise<RepoStatus> => c.call(C.markResolved, path, paths),
    takeSide: (path: string, req: TakeSideRequest): Promise<RepoStatus> => c.call(C.takeSide, path, req),
    readConflictFile: (path: string, file: string): Promise<ConflictFile> => c.call(C.readConflictFile, path, file),
    resolveRegions: (path: string, req: ResolveRegionsRequest): Promise<RepoStatus> => c.call(C.resolveRegions, path, req),
    skipOp: (path: string, req: SkipRequest): Promise<OpResult> => c.call(C.skipOp, path, req),
  };
}
