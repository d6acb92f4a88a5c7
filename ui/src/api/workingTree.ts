// Working tree: status, diffs and staging of files and hunks, restoring, discarding and
// ignoring.

import { command, type Caller } from './command';
import type { Sha } from './common';

// ---- Records ---------------------------------------------------------------------------

export type ChangeStatus = 'added' | 'modified' | 'deleted' | 'renamed' | 'copied' | 'typeChanged';

export interface FileChange {
  path: string;
  oldPath: string | null;
  status: ChangeStatus;
}

export type ConflictKind = 'bothModified' | 'bothAdded' | 'addedByUs' | 'addedByThem' | 'deletedByUs' | 'deletedByThem' | 'bothDeleted';
export type OperationName = 'merge' | 'rebase' | 'cherryPick' | 'revert';
export type PausedSide = { kind: 'branch'; name: string } | { kind: 'commit'; sha: Sha } | { kind: 'patch' } | { kind: 'revert' };

export interface PausedOperation {
  ours: PausedSide;
  theirs: PausedSide;
  step: { at: number; of: number } | null;
  commit: { sha: Sha; summary: string } | null;
  canSkip: boolean;
}

export interface RepoStatus {
  staged: FileChange[];
  unstaged: FileChange[];
  conflicted: { path: string; kind: ConflictKind }[];
  truncated: boolean;
  branch: string | null;
  upstream: string | null;
  remotes: string[];
  unborn: boolean;
  operation: OperationName | null;
  paused: PausedOperation | null;
}

export type DiffSide = { kind: 'unstaged' } | { kind: 'staged' } | { kind: 'commit'; sha: Sha } | { kind: 'range'; from: string; to: string };

export interface DiffRequest {
  path: string;
  oldPath: string | null;
  side: DiffSide;
  ignoreWhitespace: boolean;
}

export interface DiffLine {
  kind: 'context' | 'add' | 'del' | 'noNewline';
  text: string;
  marks: [number, number][];
  pair?: number;
}

export interface DiffHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  header: string;
  partial: boolean;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  oldPath: string | null;
  binary: boolean;
  truncated: boolean;
  fingerprint: string;
  hunks: DiffHunk[];
}

export interface HunkRequest {
  diff: DiffRequest;
  fingerprint: string;
  hunk: number;
}

export interface RestoreFilesRequest {
  paths: string[];
  source: 'commit' | 'parent';
  sha: Sha;
}

export type IgnoreRule = { kind: 'file'; path: string } | { kind: 'folder'; path: string } | { kind: 'extension'; ext: string };

export interface IgnoreRequest {
  rules: IgnoreRule[];
  untrack: boolean;
}

// ---- Commands ----------------------------------------------------------------------------

export const WORKING_TREE_COMMANDS = {
  getStatus: command('get_status', 'path'),
  getDiff: command('get_diff', 'path', 'req'),
  stageFiles: command('stage_files', 'path', 'paths'),
  unstageFiles: command('unstage_files', 'path', 'paths'),
  discardFiles: command('discard_files', 'path', 'paths'),
  restoreFiles: command('restore_files', 'path', 'req'),
  stageAll: command('stage_all', 'path'),
  unstageAll: command('unstage_all', 'path'),
  stageHunk: command('stage_hunk', 'path', 'req'),
  unstageHunk: command('unstage_hunk', 'path', 'req'),
  discardHunk: command('discard_hunk', 'path', 'req'),
  ignoreFiles: command('ignore_files', 'path', 'req'),
};

export function workingTreeApi(c: Caller) {
  const C = WORKING_TREE_COMMANDS;
  return {
    getStatus: (path: string): Promise<RepoStatus> => c.call(C.getStatus, path),
    getDiff: (path: string, req: DiffRequest): Promise<FileDiff> => c.call(C.getDiff, path, req),
    stageFiles: (path: string, paths: string[]): Promise<RepoStatus> => c.call(C.stageFiles, path, paths),
    unstageFiles: (path: string, paths: string[]): Promise<RepoStatus> => c.call(C.unstageFiles, path, paths),
    discardFiles: (path: string, paths: string[]): Promise<RepoStatus> => c.call(C.discardFiles, path, paths),
    restoreFiles: (path: string, req: RestoreFilesRequest): Promise<RepoStatus> => c.call(C.restoreFiles, path, req),
    stageAll: (path: string): Promise<RepoStatus> => c.call(C.stageAll, path),
    unstageAll: (path: string): Promise<RepoStatus> => c.call(C.unstageAll, path),
    stageHunk: (path: string, req: HunkRequest): Promise<RepoStatus> => c.call(C.stageHunk, path, req),
    unstageHunk: (path: string, req: HunkRequest): Promise<RepoStatus> => c.call(C.unstageHunk, path, req),
    discardHunk: (path: string, req: HunkRequest): Promise<RepoStatus> => c.call(C.discardHunk, path, req),
    ignoreFiles: (path: string, req: IgnoreRequest): Promise<RepoStatus> => c.call(C.ignoreFiles, path, req),
  };
}
