// Branches, tags and worktrees: the refs list, checkout, creating, renaming and deleting
// branches, upstreams and tracking, branch reports and checks, tags, and removing
// worktrees.

import { command, type Caller } from './command';
import type { Sha } from './common';
import type { RepoStatus } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export interface RefList {
  head: { branch: string | null; target: Sha | null };
  local: { name: string; target: Sha; isHead: boolean; worktree: string | null }[];
  remote: { remote: string; name: string; target: Sha }[];
  remotes: { name: string; url: string | null; pushUrls: string[]; urlHasCredentials: boolean }[];
  tags: { name: string; target: Sha }[];
  worktrees: {
    path: string;
    name: string;
    branch: string | null;
    target: Sha | null;
    detached: boolean;
    current: boolean;
    missing: boolean;
  }[];
}

export interface TrackingRecord {
  name: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface RepoHead {
  path: string;
  branch: string | null;
  detached: boolean;
  missing: boolean;
  mainPath: string | null;
}

/** Request side only: the interface builds it from an answer's `keptStash` id for `continue_op`. */
export interface KeptStash {
  sha: Sha;
  finish: 'pop' | 'drop';
}

export interface OpResult {
  status: RepoStatus;
  head: Sha | null;
  /** The id of an automatic stash that stayed in the stash list. */
  keptStash: Sha | null;
}

export interface CheckoutRequest {
  target: { kind: 'local'; name: string } | { kind: 'commit'; sha: Sha };
  stash: boolean;
}

export interface CreateBranchRequest {
  name: string;
  at: Sha;
  checkout: boolean;
  stash: boolean;
}

export interface RenameBranchRequest {
  from: string;
  to: string;
}

export interface DeleteBranchRequest {
  name: string;
  force: boolean;
}

export interface SetUpstreamRequest {
  branch: string;
  upstream: string;
}

export interface RemoveWorktreeRequest {
  worktree: string;
  force: boolean;
  deleteBranch: boolean;
  forceBranch: boolean;
}

export interface CreateTagRequest {
  name: string;
  message: string | null;
  at: Sha;
}

export interface BaseRef {
  refName: string;
  short: string;
  branch: string;
  tip: Sha;
  auto: boolean;
}

export interface BranchReportRow {
  refName: string;
  short: string;
  remote: string | null;
  tip: Sha;
  ahead: number;
  behind: number;
  aheadCapped: boolean;
  behindCapped: boolean;
  commitsTotal: number;
  commitsMine: number;
  tipMine: boolean;
  ownership: 'mine' | 'contributed' | 'other';
  otherAuthor: string | null;
  lastTime: number;
  myCommits: { sha: Sha; time: number }[];
}

export interface BranchReport {
  base: BaseRef | null;
  detected: BaseRef | null;
  rows: BranchReportRow[];
  truncated: boolean;
}

export interface BranchCheck {
  refName: string;
  outcome: { kind: 'inBase'; squashed: boolean } | { kind: 'clean' } | { kind: 'conflicts'; files: number } | { kind: 'unknown' };
}

// ---- Commands ----------------------------------------------------------------------------

export const BRANCH_COMMANDS = {
  listRefs: command('list_refs', 'path'),
  pushTag: command('push_tag', 'path', 'remote', 'name'),
  getTracking: command('get_tracking', 'path'),
  branchReport: command('branch_report', 'path'),
  branchChecks: command('branch_checks', 'path', 'refs'),
  setBaseBranch: command('set_base_branch', 'path', 'refName'),
  repoHeads: command('repo_heads', 'paths'),
  checkout: command('checkout', 'path', 'req'),
  createBranch: command('create_branch', 'path', 'req'),
  renameBranch: command('rename_branch', 'path', 'req'),
  deleteBranch: command('delete_branch', 'path', 'req'),
  setUpstream: command('set_upstream', 'path', 'req'),
  unsetUpstream: command('unset_upstream', 'path', 'branch'),
  removeWorktree: command('remove_worktree', 'path', 'req'),
  createTag: command('create_tag', 'path', 'req'),
  deleteTag: command('delete_tag', 'path', 'name'),
};

export function branchApi(c: Caller) {
  const C = BRANCH_COMMANDS;
  return {
    listRefs: (path: string): Promise<RefList> => c.call(C.listRefs, path),
    pushTag: (path: string, remote: string, name: string): Promise<null> => c.call(C.pushTag, path, remote, name),
    getTracking: (path: string): Promise<TrackingRecord[]> => c.call(C.getTracking, path),
    branchReport: (path: string): Promise<BranchReport> => c.call(C.branchReport, path),
    branchChecks: (path: string, refs: string[]): Promise<BranchCheck[]> => c.call(C.branchChecks, path, refs),
    setBaseBranch: (path: string, refName: string | null): Promise<null> => c.call(C.setBaseBranch, path, refName),
    repoHeads: (paths: string[]): Promise<RepoHead[]> => c.call(C.repoHeads, paths),
    checkout: (path: string, req: CheckoutRequest): Promise<OpResult> => c.call(C.checkout, path, req),
    createBranch: (path: string, req: CreateBranchRequest): Promise<OpResult> => c.call(C.createBranch, path, req),
    renameBranch: (path: string, req: RenameBranchRequest): Promise<OpResult> => c.call(C.renameBranch, path, req),
    deleteBranch: (path: string, req: DeleteBranchRequest): Promise<OpResult> => c.call(C.deleteBranch, path, req),
    setUpstream: (path: string, req: SetUpstreamRequest): Promise<OpResult> => c.call(C.setUpstream, path, req),
    unsetUpstream: (path: string, branch: string): Promise<OpResult> => c.call(C.unsetUpstream, path, branch),
    removeWorktree: (path: string, req: RemoveWorktreeRequest): Promise<OpResult> => c.call(C.removeWorktree, path, req),
    createTag: (path: string, req: CreateTagRequest): Promise<OpResult> => c.call(C.createTag, path, req),
    deleteTag: (path: string, name: string): Promise<OpResult> => c.call(C.deleteTag, path, name),
  };
}
