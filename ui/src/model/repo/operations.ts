// Paused operations and their ways out: the banner's titles and texts, the operation
// controls, the runner every history-changing action of a tab goes through, and the one
// notice a tab shows about it.

import { errorSentence, toApiError } from '../../lib/error';
import type { AddRemoteRequest, EditRemoteRequest, PullOutcome, PullResult } from '../../api/remotes';
import type { NeedsCheckoutReason } from '../../api/squash';
import type { OperationName, OpResult, PausedSide, RepoStatus, StashEntry } from '../../api/types';
import { Store } from '../../lib/store';
import type { Platform } from '../../lib/platform';
import { SYNC_TEXTS, authText, ssoSentence, type NetFailure, type SsoOp, EXIT_TEXTS, OPERATION_NAMES } from './texts';

const short = (sha: string) => sha.slice(0, 7);
const nFiles = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function sideName(side: PausedSide): string {
  switch (side.kind) {
    case 'branch':
      return side.name;
    case 'commit':
      return short(side.sha);
    case 'patch':
      return 'the patch';
    default:
      return 'the revert';
  }
}

export interface TitleParts {
  /** Runs of text; `theirs` and `ours` are drawn in their own colours. */
  parts: { text: string; tone?: 'theirs' | 'ours' }[];
}

const joinText = (t: TitleParts) => t.parts.map((p) => p.text).join('');

/** The title of a paused operation, or null without one (then a pop reads as a pop). */
export function operationTitle(status: RepoStatus): TitleParts | null {
  const p = status.paused;
  if (status.operation === null || p === null) return null;
  const suffix = p.step ? ` \u00b7 ${p.step.at} of ${p.step.of}` : '';
  const theirs = { text: sideName(p.theirs), tone: 'theirs' as const };
  const ours = { text: sideName(p.ours), tone: 'ours' as const };
  switch (status.operation) {
    case 'rebase':
      if (p.theirs.kind === 'patch') return { parts: [{ text: `Applying patches${suffix}` }] };
      return { parts: [{ text: 'Rebasing ' }, theirs, { text: ' onto ' }, ours, { text: suffix }] };
    case 'merge':
      return { parts: [{ text: 'Merging ' }, theirs, { text: ' into ' }, ours, { text: suffix }] };
    case 'cherryPick':
      return { parts: [{ text: 'Cherry-picking ' }, theirs, { text: ' onto ' }, ours, { text: suffix }] };
    default:
      return { parts: [{ text: `Reverting ${p.commit ? short(p.commit.sha) : 'a commit'} on ` }, ours, { text: suffix }] };
  }
}

export const titleText = (status: RepoStatus): string | null => {
  const t = operationTitle(status);
  return t ? joinText(t) : null;
};

export const popTitle = (status: RepoStatus) => `Applying the stash onto ${status.branch ?? 'HEAD'}`;

/** The line the Changes panel shows when no paused step is known. */
export const IN_PROGRESS: Record<OperationName, string> = {
  merge: 'Merge in progress',
  rebase: 'Rebase in progress',
  cherryPick: 'Cherry-pick in progress',
  revert: 'Revert in progress',
};

export function conflictLabel(kind: RepoStatus['conflicted'][number]['kind'], status: RepoStatus): string | null {
  const p = status.paused;
  const ours = p ? sideName(p.ours) : (status.branch ?? 'HEAD');
  const theirs = p ? sideName(p.theirs) : 'the stash';
  switch (kind) {
    case 'bothModified':
      return null;
    case 'bothAdded':
      return 'added by both';
    case 'addedByUs':
      return `added by ${ours}`;
    case 'addedByThem':
      return `added by ${theirs}`;
    case 'deletedByUs':
      return `deleted by ${ours}`;
    case 'deletedByThem':
      return `deleted by ${theirs}`;
    default:
      return 'deleted by both';
  }
}

export function skipText(status: RepoStatus): string {
  const p = status.paused;
  if (status.operation === 'rebase' && p?.theirs.kind === 'patch') return 'Skip this patch? Its changes are left out.';
  const what = p?.commit ? short(p.commit.sha) : 'this commit';
  const op = status.operation ? OPERATION_NAMES[status.operation] : 'operation';
  return `Skip ${what}? Its changes are left out of the ${op}.`;
}

export function conflictCount(n: number): string {
  return n === 1 ? '1 file has conflicts' : `${n} files have conflicts`;
}

export function resolvedText(status: RepoStatus): string {
  return status.operation
    ? `All conflicts are resolved. Continue to finish the ${OPERATION_NAMES[status.operation]}.`
    : 'All conflicts are resolved. Continue to finish the pop.';
}

// ---- Kept stash and operation controls --------------------------------------------------------

export interface Held {
  sha: string;
  origin: 'apply' | 'pop' | 'op';
  conflicted: boolean;
  head: string | null;
  paths: readonly string[];
}

export type Control = { disabled: string | null; busy: boolean } | null;

export interface Controls {
  continue: Control;
  skip: Control;
  abort: Control;
  restore: Control;
}

const NO_CONTROLS: Controls = { continue: null, skip: null, abort: null, restore: null };

export function operationControls(status: RepoStatus | null, held: Held | null, stashes: readonly StashEntry[] | null, running: boolean): Controls {
  if (status === null) return NO_CONTROLS;
  const conflicts = status.conflicted.length > 0;
  const c = (disabled: string | null = null): Control => ({ disabled: disabled ?? (running ? EXIT_TEXTS.busy : null), busy: false });
  if (status.paused !== null || status.operation !== null) {
    return {
      continue: c(conflicts ? EXIT_TEXTS.markResolved : null),
      skip: status.paused?.canSkip ? c() : null,
      abort: c(),
      restore: null,
    };
  }
  const listed = held !== null && (stashes === null || stashes.some((s) => s.sha === held.sha));
  if (held !== null && held.origin === 'pop' && held.conflicted && listed) {
    return { continue: c(conflicts ? EXIT_TEXTS.markResolved : null), skip: null, abort: null, restore: conflicts ? c() : null };
  }
  if (conflicts) return { ...NO_CONTROLS, restore: c() };
  return NO_CONTROLS;
}

/** The kept stash after an answer: a new record, the same, or none. */
export function heldAfter(op: Op, answer: OpResult): Held | null {
  if (answer.keptStash === null) return null;
  const status = answer.status;
  const paused = status.operation !== null;
  const origin: Held['origin'] = paused ? 'op' : op.kind === 'stashApply' && !op.pop ? 'apply' : 'pop';
  return {
    sha: answer.keptStash,
    origin,
    conflicted: status.conflicted.length > 0,
    head: answer.head,
    paths: origin === 'pop' ? status.conflicted.map((c) => c.path) : [],
  };
}

/** Whether a kept stash is resolved by this status (then it is forgotten). */
export function heldResolved(held: Held, status: RepoStatus, head: string | null): boolean {
  if (held.origin === 'op') return status.operation === null && status.paused === null;
  if (held.origin === 'pop') {
    if (head !== null && held.head !== null && head !== held.head) return true;
    const touched = new Set<string>();
    for (const c of status.conflicted) touched.add(c.path);
    for (const f of [...status.staged, ...status.unstaged]) {
      touched.add(f.path);
      if (f.oldPath) touched.add(f.oldPath);
    }
    return !held.paths.some((p) => touched.has(p));
  }
  return false;
}

// ---- The runner ----------------------------------------------------------------------------

export type Op =
  | { kind: 'abort' }
  | { kind: 'continue' }
  | { kind: 'skip' }
  | { kind: 'restorePop' }
  | { kind: 'stashSave' }
  | { kind: 'stashApply'; sha: string; pop: boolean }
  | { kind: 'revert'; sha: string }
  | { kind: 'cherryPick'; sha: string }
  | { kind: 'pull'; mode: 'fastForward' | 'merge' | 'rebase'; allowRewritten: boolean }
  | { kind: 'checkout'; target: { kind: 'local'; name: string } | { kind: 'commit'; sha: string } }
  | { kind: 'checkoutRemote'; remote: string; name: string; mode: 'auto' | 'rebase' | 'reset' }
  | { kind: 'createBranch'; name: string; at: string; checkout: boolean }
  | { kind: 'renameBranch'; from: string; to: string }
  | { kind: 'deleteBranch'; name: string; force: boolean }
  | { kind: 'merge'; source: string }
  | { kind: 'rebase'; onto: string; from: string | null; branch: string | null }
  | { kind: 'fastForward'; branch: string; to: string }
  | { kind: 'reset'; to: string; mode: 'soft' | 'mixed' | 'hard' }
  | { kind: 'createTag'; name: string; at: string; message: string | null }
  | { kind: 'deleteTag'; name: string }
  | { kind: 'stashDrop'; sha: string }
  | { kind: 'removeRemote'; name: string }
  | { kind: 'addRemote'; req: AddRemoteRequest }
  | { kind: 'editRemote'; req: EditRemoteRequest }
  | { kind: 'setUpstream'; branch: string; upstream: string }
  | { kind: 'unsetUpstream'; branch: string }
  | { kind: 'removeWorktree'; worktree: string; force: boolean; deleteBranch: boolean; forceBranch: boolean };

export const OP_NOUNS: Record<Op['kind'], string> = {
  abort: 'abort',
  continue: 'continue',
  skip: 'skip',
  restorePop: 'restore',
  stashSave: 'stash',
  stashApply: 'stash apply',
  revert: 'revert',
  cherryPick: 'cherry-pick',
  pull: 'pull',
  checkout: 'checkout',
  checkoutRemote: 'checkout',
  createBranch: 'new branch',
  renameBranch: 'rename',
  deleteBranch: 'delete',
  merge: 'merge',
  rebase: 'rebase',
  fastForward: 'fast-forward',
  reset: 'reset',
  createTag: 'new tag',
  deleteTag: 'tag delete',
  stashDrop: 'stash drop',
  removeRemote: 'remove remote',
  addRemote: 'add remote',
  editRemote: 'edit remote',
  setUpstream: 'set upstream',
  unsetUpstream: 'unset upstream',
  removeWorktree: 'worktree delete',
};

const STASHABLE: ReadonlySet<Op['kind']> = new Set(['revert', 'cherryPick', 'pull', 'checkout', 'checkoutRemote', 'createBranch', 'merge', 'rebase', 'fastForward']);
const TOUCHES_STASHES: ReadonlySet<Op['kind']> = new Set(['abort', 'continue', 'skip', 'restorePop', 'stashSave', 'stashApply', 'stashDrop']);

export interface OpApi {
  abortOp(path: string, req: { popStash: string | null }): Promise<OpResult>;
  continueOp(path: string, req: { kept: { sha: string; finish: 'pop' | 'drop' } | null }): Promise<OpResult>;
  skipOp(path: string, req: { popStash: string | null }): Promise<OpResult>;
  restorePop(path: string, req: { stash: string | null }): Promise<OpResult>;
  stashSave(path: string, req: { message: string | null }): Promise<OpResult>;
  stashApply(path: string, req: { sha: string; pop: boolean }): Promise<OpResult>;
  revert(path: string, req: { sha: string; stash: boolean }): Promise<OpResult>;
  cherryPick(path: string, req: { sha: string; stash: boolean }): Promise<OpResult>;
  pull(path: string, req: { mode: 'fastForward' | 'merge' | 'rebase'; allowRewritten: boolean; stash: boolean }): Promise<PullResult>;
  checkout(path: string, req: { target: { kind: 'local'; name: string } | { kind: 'commit'; sha: string }; stash: boolean }): Promise<OpResult>;
  checkoutRemote(path: string, req: { remote: string; name: string; mode: 'auto' | 'rebase' | 'reset'; stash: boolean }): Promise<OpResult>;
  createBranch(path: string, req: { name: string; at: string; checkout: boolean; stash: boolean }): Promise<OpResult>;
  renameBranch(path: string, req: { from: string; to: string }): Promise<OpResult>;
  deleteBranch(path: string, req: { name: string; force: boolean }): Promise<OpResult>;
  merge(path: string, req: { source: string; stash: boolean }): Promise<OpResult>;
  rebase(path: string, req: { onto: string; from: string | null; branch: string | null; stash: boolean }): Promise<OpResult>;
  fastForward(path: string, req: { branch: string; to: string; stash: boolean }): Promise<OpResult>;
  reset(path: string, req: { to: string; mode: 'soft' | 'mixed' | 'hard' }): Promise<OpResult>;
  createTag(path: string, req: { name: string; at: string; message: string | null }): Promise<OpResult>;
  deleteTag(path: string, name: string): Promise<OpResult>;
  stashDrop(path: string, sha: string): Promise<OpResult>;
  removeRemote(path: string, name: string): Promise<OpResult>;
  addRemote(path: string, req: AddRemoteRequest): Promise<OpResult>;
  editRemote(path: string, req: EditRemoteRequest): Promise<OpResult>;
  setUpstream(path: string, req: { branch: string; upstream: string }): Promise<OpResult>;
  unsetUpstream(path: string, branch: string): Promise<OpResult>;
  removeWorktree(path: string, req: { worktree: string; force: boolean; deleteBranch: boolean; forceBranch: boolean }): Promise<OpResult>;
}

export type Notice =
  | { kind: 'failed'; error: string; retry: boolean; keptStash?: true }
  | { kind: 'stopped'; operation: OperationName | null; noun: string; found: boolean; keptStash: boolean; conflicts: number; step: { at: number; of: number } | null; ai?: string }
  | { kind: 'keptStash'; op: Op['kind']; conflicts: number }
  | { kind: 'hookFailed'; noun: string; output: string }
  | { kind: 'editorFailed'; error: string }
  | { kind: 'sso'; failure: NetFailure; background: boolean; op: SsoOp }
  | { kind: 'auth'; failure: NetFailure }
  | { kind: 'hooks'; state: 'running' | 'failed'; hook: string; code: number | null; output: string; branch: string | null; remote: string | null }
  | { kind: 'pullChoice'; branch: string; upstream: string; rewritten: boolean; local: number; remote: number }
  | { kind: 'pushRejected'; branch: string; upstream: string; expect: string | null }
  | { kind: 'refHookFailed'; op: 'pushTag' | 'deleteRemote' | 'deleteRemoteTag'; remote: string; name: string; output: string }
  | { kind: 'rewritten'; count: number; branch: string; upstream: string; expect: string }
  | { kind: 'squashed'; count: number; branch: string; copied: number; others: string[]; above: number; upstream: string | null; expect: string | null }
  | { kind: 'rebaseCheckedOut'; branch: string }
  | { kind: 'rebaseNeedsCheckout'; branch: string; onto: string; ontoLabel: string; reason: NeedsCheckoutReason | null; at: { x: number; y: number } }
  | { kind: 'aiMerged'; branch: string; onto: string; merged: { file: string; summary: string }[]; ai: string }
  | { kind: 'aiReview'; branch: string; files: number; commits: number; ai: string; finishing: boolean }
  | { kind: 'aiResolved'; operation: string; files: string[]; ai: string }
  /** Made by the view while the AI resolves conflicts in the background; never stored. */
  | { kind: 'aiResolve'; text: string; state: 'asking' | 'ready' | 'cantMerge' | 'failed'; accept: string | null };

const nCommits = (n: number) => `${n} ${n === 1 ? 'commit' : 'commits'}`;

/** The sentence of a squash that landed: copies kept on their branches, commits above rewritten, an upstream left behind. */
function squashedText(n: Extract<Notice, { kind: 'squashed' }>): string {
  let text = `Squashed ${n.count} commits into one on ${n.branch}.`;
  if (n.copied > 0) {
    const others = n.others.length === 0 ? 'Their branch' : n.others.join(', ');
    text += n.copied === 1 ? ` ${others} keeps its commit.` : ` ${others} keeps its ${n.copied} commits.`;
  }
  if (n.above > 0) text += ` ${nCommits(n.above)} above it got new SHAs.`;
  if (n.upstream !== null) text += ` ${n.upstream} still has the old ones.`;
  return text;
}

export function noticeText(n: Notice, platform: Platform = 'linux'): string {
  switch (n.kind) {
    case 'sso':
      return ssoSentence(n.failure, n.background ? 'autoFetch' : n.op);
    case 'auth':
      return authText(n.failure, platform).text;
    case 'hooks':
      return n.state === 'running' ? SYNC_TEXTS.hooksRunning(n.hook, n.branch, n.remote) : SYNC_TEXTS.hooksStopped(n.hook, n.code);
    case 'pullChoice':
      return SYNC_TEXTS.pullChoice(n);
    case 'pushRejected':
      return SYNC_TEXTS.pushRejected;
    case 'refHookFailed':
      return SYNC_TEXTS.refHookFailed(n.op, n.remote, n.name);
    case 'failed':
      return n.keptStash ? `${errorSentence(n.error)} Your changes are kept in Stashes.` : errorSentence(n.error);
    case 'editorFailed':
      return errorSentence(n.error);
    case 'rewritten':
      return `Rewrote ${nCommits(n.count)}. ${n.upstream} still has the old ones.`;
    case 'squashed':
      return squashedText(n);
    case 'rebaseCheckedOut':
      return `${n.branch} was checked out while it was being rebased. Nothing changed.`;
    case 'rebaseNeedsCheckout':
      return `Rebase of ${n.branch} needs a checkout`;
    case 'aiMerged':
      return `Rebased ${n.branch} onto ${n.onto}. ${n.ai} merged ${nFiles(n.merged.length)}:`;
    case 'aiReview':
      return `${n.ai} merged ${nFiles(n.files)} in ${nCommits(n.commits)} of ${n.branch}. The branch hasn't moved yet.`;
    case 'aiResolved':
      return `Finished the ${n.operation}. ${n.ai} merged ${nFiles(n.files.length)}:`;
    case 'aiResolve':
      return n.text;
    case 'hookFailed':
      return `A git hook stopped the ${n.noun}.`;
    case 'keptStash':
      if (n.op === 'stashApply' && n.conflicts > 0)
        return n.conflicts === 1 ? "The stash didn't apply cleanly: 1 file conflicts." : `The stash didn't apply cleanly: ${n.conflicts} files conflict.`;
      if (n.op === 'stashApply') return "The stash didn't apply cleanly. It's kept in Stashes.";
      return 'Your stashed changes conflict with the new HEAD. The stash is kept in Stashes.';
    case 'stopped': {
      let text: string;
      if (n.conflicts === 0) text = `The ${n.noun} stopped on conflicts.`;
      else if (n.found) text = `A ${n.noun} is in progress with conflicts in ${nFiles(n.conflicts)}.`;
      else {
        text = `The ${n.noun} stopped on conflicts in ${nFiles(n.conflicts)}.`;
        if (n.step && n.step.of > 1) text += ` At commit ${n.step.at} of ${n.step.of}.`;
      }
      if (n.ai !== undefined) text = `${n.ai}'s merges are in. ${text}`;
      return n.keptStash ? `${text} Your stashed changes are kept in Stashes.` : text;
    }
  }
}

export interface RunnerDeps {
  submit: (label: string, step: () => Promise<RepoStatus | null>, force?: boolean) => Promise<string | null | undefined>;
  report: (notice: Notice | null) => void;
  refetchStashes: () => void;
  refetchHistory: () => void;
  status: () => RepoStatus | null;
  hasNotice: () => boolean;
}

export interface RunnerView {
  busy: Op['kind'] | null;
  held: Held | null;
  retry: boolean;
}

export class OperationRunner extends Store<RunnerView> {
  private generation = 0;
  private retryOp: Op | null = null;
  private keys = new Set<string>();
  private showingStopped = false;

  constructor(
    private readonly api: OpApi,
    private path: string,
    private readonly deps: RunnerDeps,
  ) {
    super({ busy: null, held: null, retry: false });
  }

  setPath(path: string): void {
    if (path === this.path) return;
    this.path = path;
    this.generation++;
    this.retryOp = null;
    this.keys = new Set();
    this.showingStopped = false;
    this.set({ busy: null, held: null, retry: false });
    this.deps.report(null);
  }

  report(notice: Notice | null): void {
    this.showingStopped = notice?.kind === 'stopped';
    this.deps.report(notice);
  }

  /**
   * null when refused or superseded; else whether it worked, with the answer. Failures named in
   * `handled` (or that it accepts when asked as the failure arrives) show no notice.
   */
  async run(
    op: Op,
    options: { queued?: boolean; stash?: boolean; handled?: readonly string[] | ((kind: string) => boolean); via?: { ai: string } } = {},
  ): Promise<{ ok: boolean; error?: string; answer?: OpResult; pull?: PullOutcome | null } | null> {
    const generation = this.generation;
    if (this.get().busy !== null && !options.queued) return null;
    this.retryOp = null;
    this.report(null);
    this.set({ ...this.get(), busy: op.kind, retry: false });
    let answer: OpResult | null = null;
    let keptStash: string | null = null;
    // The queue answers a failure's kind alone; what a hook printed comes with the error itself.
    let detail: string | null = null;
    const kind = await this.deps.submit(
      op.kind,
      async () => {
        try {
          answer = await this.call(op, options.stash === true);
        } catch (e) {
          const error = toApiError(e);
          keptStash = error.keptStash;
          detail = error.detail;
          throw e;
        }
        return answer.status;
      },
      options.queued === true,
    );
    if (generation !== this.generation) return null;
    this.set({ ...this.get(), busy: null });
    if (kind === undefined) return null;
    if (kind !== null) {
      if (options.stash) this.deps.refetchStashes();
      if (kind === 'hookFailed') {
        const noun = op.kind === 'continue' || op.kind === 'skip' ? this.pausedNoun() : OP_NOUNS[op.kind];
        this.report({ kind: 'hookFailed', noun, output: detail ?? '' });
      } else if (kind !== 'cancelled' && !handles(options.handled, kind)) {
        const retry = STASHABLE.has(op.kind) && kind === 'localChanges';
        if (retry) this.retryOp = op;
        this.set({ ...this.get(), retry });
        this.report(keptStash === null ? { kind: 'failed', error: kind, retry } : { kind: 'failed', error: kind, retry, keptStash: true });
      }
      return { ok: false, error: kind };
    }
    const result = answer as unknown as OpResult;
    const held = heldAfter(op, result);
    this.set({ ...this.get(), held });
    this.deps.refetchHistory();
    if (TOUCHES_STASHES.has(op.kind) || held !== null) this.deps.refetchStashes();
    const status = result.status;
    if (status.operation !== null && status.paused !== null) {
      this.keys.add(statusKey(status)!);
      this.report({
        kind: 'stopped',
        operation: status.operation,
        noun: op.kind === 'pull' ? OP_NOUNS.pull : OPERATION_NAMES[status.operation],
        found: false,
        keptStash: held !== null,
        conflicts: status.conflicted.length,
        step: status.paused.step,
        ...(options.via ? { ai: options.via.ai } : {}),
      });
    } else if (held !== null) this.report({ kind: 'keptStash', op: op.kind, conflicts: status.conflicted.length });
    return op.kind === 'pull' ? { ok: true, pull: (result as PullResult).outcome } : { ok: true, answer: result };
  }

  retryWithStash(): void {
    const op = this.retryOp;
    if (op) void this.run(op, { stash: true });
  }

  /** Each new status: a paused operation seen for the first time shows once; an idle tree forgets. */
  observe(status: RepoStatus, head: string | null = null): void {
    const held = this.get().held;
    if (held !== null && heldResolved(held, status, head)) this.set({ ...this.get(), held: null });
    const key = statusKey(status);
    if (key === null) {
      this.keys.clear();
      if (this.showingStopped) this.report(null);
      return;
    }
    if (this.keys.has(key)) return;
    this.keys.add(key);
    if (status.operation !== null && status.paused !== null && !this.deps.hasNotice()) {
      this.report({
        kind: 'stopped',
        operation: status.operation,
        noun: OPERATION_NAMES[status.operation],
        found: true,
        keptStash: false,
        conflicts: status.conflicted.length,
        step: status.paused.step,
      });
    }
  }

  private pausedNoun(): string {
    const op = this.deps.status()?.operation;
    return op ? OPERATION_NAMES[op] : 'operation';
  }

  private call(op: Op, stash: boolean): Promise<OpResult> {
    const held = this.get().held;
    const path = this.path;
    switch (op.kind) {
      case 'abort':
        return this.api.abortOp(path, { popStash: held?.origin === 'op' ? held.sha : null });
      case 'skip':
        return this.api.skipOp(path, { popStash: held?.origin === 'op' ? held.sha : null });
      case 'continue':
        return this.api.continueOp(path, {
          kept: held === null || held.origin === 'apply' ? null : { sha: held.sha, finish: held.origin === 'op' ? 'pop' : 'drop' },
        });
      case 'restorePop':
        // Without a stash of its own to name, the undo leaves untracked files alone.
        return this.api.restorePop(path, { stash: held !== null && held.origin !== 'op' ? held.sha : null });
      case 'stashSave':
        return this.api.stashSave(path, { message: null });
      case 'stashApply':
        return this.api.stashApply(path, { sha: op.sha, pop: op.pop });
      case 'revert':
        return this.api.revert(path, { sha: op.sha, stash });
      case 'cherryPick':
        return this.api.cherryPick(path, { sha: op.sha, stash });
      case 'pull':
        return this.api.pull(path, { mode: op.mode, allowRewritten: op.allowRewritten, stash });
      case 'checkout':
        return this.api.checkout(path, { target: op.target, stash });
      case 'checkoutRemote':
        return this.api.checkoutRemote(path, { remote: op.remote, name: op.name, mode: op.mode, stash });
      case 'createBranch':
        return this.api.createBranch(path, { name: op.name, at: op.at, checkout: op.checkout, stash });
      case 'renameBranch':
        return this.api.renameBranch(path, { from: op.from, to: op.to });
      case 'deleteBranch':
        return this.api.deleteBranch(path, { name: op.name, force: op.force });
      case 'merge':
        return this.api.merge(path, { source: op.source, stash });
      case 'rebase':
        return this.api.rebase(path, { onto: op.onto, from: op.from, branch: op.branch, stash });
      case 'fastForward':
        return this.api.fastForward(path, { branch: op.branch, to: op.to, stash });
      case 'reset':
        return this.api.reset(path, { to: op.to, mode: op.mode });
      case 'createTag':
        return this.api.createTag(path, { name: op.name, at: op.at, message: op.message });
      case 'deleteTag':
        return this.api.deleteTag(path, op.name);
      case 'stashDrop':
        return this.api.stashDrop(path, op.sha);
      case 'removeRemote':
        return this.api.removeRemote(path, op.name);
      case 'addRemote':
        return this.api.addRemote(path, op.req);
      case 'editRemote':
        return this.api.editRemote(path, op.req);
      case 'setUpstream':
        return this.api.setUpstream(path, { branch: op.branch, upstream: op.upstream });
      case 'unsetUpstream':
        return this.api.unsetUpstream(path, op.branch);
      case 'removeWorktree':
        return this.api.removeWorktree(path, { worktree: op.worktree, force: op.force, deleteBranch: op.deleteBranch, forceBranch: op.forceBranch });
    }
  }
}

const handles = (handled: readonly string[] | ((kind: string) => boolean) | undefined, kind: string) =>
  typeof handled === 'function' ? handled(kind) : handled?.includes(kind) === true;

/** A paused operation by kind, commit and step; conflicts without one by their paths; null when idle. */
export function statusKey(status: RepoStatus): string | null {
  if (status.operation !== null) {
    const p = status.paused;
    return `op:${status.operation}:${p?.commit?.sha ?? ''}:${p?.step ? `${p.step.at}/${p.step.of}` : ''}`;
  }
  if (status.conflicted.length > 0) return `conflicts:${status.conflicted.map((c) => c.path).join('\u0000')}`;
  return null;
}
