// Squash, rewrite and rebase: squash checks, selections, previews with progress and
// finishing, rewriting commit messages and authors, and rebasing a branch.

import type { OpResult } from './branches';
import { command, type Caller } from './command';
import { isNum, isObj, isText, textOrNull, type Sha } from './common';
import type { FileChange } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export interface SquashProgress {
  done: number;
  total: number;
  commit: string;
  aiFile: string | null;
}

export type SquashBlockReason =
  | { kind: 'noneOnBranch' }
  | { kind: 'oneCommit' }
  | { kind: 'insideMerge'; sha: Sha }
  | { kind: 'tooMany'; count: number }
  | { kind: 'mergeSelected'; sha: Sha }
  | { kind: 'inWorktree'; branch: string };

export interface SquashCheck {
  branch: string;
  head: Sha;
  landing: Sha | null;
  members: Sha[];
  copies: Sha[];
  shape: { kind: 'inARow' } | { kind: 'apart'; between: number } | { kind: 'blocked'; reason: SquashBlockReason };
  upstream: string | null;
  checkedOut: boolean;
  candidates: string[];
}

export interface SquashSelection {
  check: SquashCheck;
  files: {
    base: Sha;
    tree: Sha | null;
    files: FileChange[];
    conflict: string | null;
    filesTruncated: boolean;
  };
}

export interface SquashRequest {
  branch: string;
  head: Sha;
  shas: Sha[];
  ai: boolean;
}

export interface RewrittenCommit {
  from: Sha;
  to: Sha;
}

export interface PushedBranch {
  branch: string;
  upstream: string;
  expect: Sha;
}

export interface AiMergedFile {
  commit: Sha;
  summary: string;
  file: string;
  rebased: Sha;
  dropped: boolean;
  explanation: string;
}

export type SquashPreview =
  | {
      kind: 'preview';
      head: Sha;
      old: Sha;
      squashed: Sha;
      landing: Sha;
      rewritten: RewrittenCommit[];
      dropped: Sha[];
      copied: number;
      aiMerged: AiMergedFile[];
      filesChanged: boolean;
      defaultMessage: string;
    }
  | { kind: 'conflict'; commit: Sha; summary: string; files: string[] }
  | { kind: 'aiUnsupported'; commit: Sha; file: string }
  | { kind: 'mergeInTheWay'; commit: Sha }
  | { kind: 'oldGit' };

export interface FinishSquashResult {
  head: Sha;
  squashed: Sha;
  rewritten: RewrittenCommit[];
  pushed: PushedBranch | null;
}

export interface FinishSquashRequest {
  branch: string;
  old: Sha;
  head: Sha;
  squashed: Sha;
  landing: Sha;
  message: string;
  allowPushed: boolean;
  checkedOut: boolean;
}

export interface RewriteCheck {
  branch: string;
  upstream: string | null;
}

export interface RewriteRequest {
  branch: string;
  head: Sha;
  edits: { sha: Sha; message: string | null; profile: string | null }[];
  allowPushed: boolean;
}

export interface RewriteResult {
  head: Sha;
  rewritten: RewrittenCommit[];
  pushed: PushedBranch | null;
}

export interface RebaseRequest {
  onto: string;
  from: string | null;
  branch: string | null;
  stash: boolean;
}

export interface RebaseBranchRequest {
  branch: string;
  onto: string;
  ai: boolean;
}

export type NeedsCheckoutReason =
  | { kind: 'conflict'; commit: Sha; summary: string; files: string[] }
  | { kind: 'oldGit' }
  | { kind: 'tooMany'; count: number }
  | { kind: 'aiUnsupported'; commit: Sha; file: string };

export type RebaseOutcome =
  | { kind: 'rebased'; head: Sha; picked: number; dropped: number }
  | { kind: 'review'; head: Sha; old: Sha; picked: number; dropped: number; aiMerged: AiMergedFile[] }
  | { kind: 'needsCheckout'; reason: NeedsCheckoutReason };

export interface FinishRebaseRequest {
  branch: string;
  head: Sha;
  old: Sha;
}

// ---- Validators ------------------------------------------------------------------------

export function isSquashProgress(v: unknown): v is SquashProgress {
  return isObj(v) && isNum(v.done) && isNum(v.total) && isText(v.commit) && textOrNull(v.aiFile);
}

// ---- Commands ----------------------------------------------------------------------------

export const SQUASH_COMMANDS = {
  rewriteCheck: command('rewrite_check', 'path', 'sha'),
  rewriteCommits: command('rewrite_commits', 'path', 'req'),
  squashCheck: command('squash_check', 'path', 'shas', 'target'),
  squashSelection: command('squash_selection', 'path', 'shas', 'target'),
  squashPreview: command('squash_preview', 'path', 'req', 'onProgress'),
  finishSquash: command('finish_squash', 'path', 'req'),
  rebase: command('rebase', 'path', 'req'),
  rebaseBranch: command('rebase_branch', 'path', 'req', 'onProgress'),
  finishRebase: command('finish_rebase', 'path', 'req'),
  cancelRebase: command('cancel_rebase', 'path'),
};

export function squashApi(c: Caller) {
  const C = SQUASH_COMMANDS;
  const progressChannel = (onProgress?: (p: SquashProgress) => void) =>
    c.channel((m) => (isSquashProgress(m) ? m : null), onProgress);
  return {
    rewriteCheck: (path: string, sha: string): Promise<RewriteCheck> => c.call(C.rewriteCheck, path, sha),
    rewriteCommits: (path: string, req: RewriteRequest): Promise<RewriteResult> => c.call(C.rewriteCommits, path, req),
    squashCheck: (path: string, shas: string[], target: string | null): Promise<SquashCheck> =>
      c.call(C.squashCheck, path, shas, target),
    squashSelection: (path: string, shas: string[], target: string | null): Promise<SquashSelection> =>
      c.call(C.squashSelection, path, shas, target),
    squashPreview: (path: string, req: SquashRequest, onProgress?: (p: SquashProgress) => void): Promise<SquashPreview> =>
      c.call(C.squashPreview, path, req, progressChannel(onProgress)),
    finishSquash: (path: string, req: FinishSquashRequest): Promise<FinishSquashResult> => c.call(C.finishSquash, path, req),
    rebase: (path: string, req: RebaseRequest): Promise<OpResult> => c.call(C.rebase, path, req),
    rebaseBranch: (path: string, req: RebaseBranchRequest, onProgress?: (p: SquashProgress) => void): Promise<RebaseOutcome> =>
      c.call(C.rebaseBranch, path, req, progressChannel(onProgress)),
    finishRebase: (path: string, req: FinishRebaseRequest): Promise<null> => c.call(C.finishRebase, path, req),
    cancelRebase: (path: string): Promise<boolean> => c.call(C.cancelRebase, path),
  };
}
