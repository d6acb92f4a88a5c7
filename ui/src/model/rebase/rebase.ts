// Rebasing a branch that is not checked out, in memory: the tab's one running rebase with
// its progress and Stop, a result held for review, accepting or abandoning that review, and
// the ways a rebase starts (git's own rebase for the checked-out branch, the in-memory one
// for another, the checkout-and-rebase when that one cannot do it).

import type { AiMergedFile, NeedsCheckoutReason, RebaseBranchRequest, RebaseOutcome, SquashProgress } from '../../api/squash';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import { OP_NOUNS, type Notice, type Op } from '../repo/operations';
import { REBASE_TEXTS } from './texts';

export interface Onto {
  /** The full ref name. */
  ref: string;
  label: string;
}

export interface Running {
  branch: string;
  done: number;
  total: number;
  commit: string;
  aiFile: string | null;
}

export interface ReviewOutcome {
  head: string;
  old: string;
  picked: number;
  aiMerged: readonly AiMergedFile[];
}

export interface Review {
  branch: string;
  onto: Onto;
  outcome: ReviewOutcome;
}

export interface RebaseView {
  running: Running | null;
  review: Review | null;
  reviewOpen: boolean;
  /** Accepting the review runs. */
  finishing: boolean;
  /** An AI rebase waiting for the AI consent. */
  aiAsk: { branch: string; onto: Onto } | null;
}

/** What the rebased branch shows after its name: the file the AI merges, else how far it got once that is known. */
export function rebaseProgress(r: Pick<Running, 'done' | 'total' | 'aiFile'>): string | null {
  if (r.aiFile !== null) return REBASE_TEXTS.merging(r.aiFile);
  return r.total > 0 ? REBASE_TEXTS.count(r.done, r.total) : null;
}

/** How many moved commits needed no merge: picked minus the commits with a file that is not dropped. */
export function cleanCommits(outcome: ReviewOutcome): number {
  const merged = new Set(outcome.aiMerged.filter((f) => !f.dropped).map((f) => f.commit));
  return Math.max(0, outcome.picked - merged.size);
}

/** The merged files grouped by their commit before the rebase, in the order they first appear. */
export function reviewGroups(files: readonly AiMergedFile[]): { commit: string; summary: string; files: AiMergedFile[] }[] {
  const groups = new Map<string, { commit: string; summary: string; files: AiMergedFile[] }>();
  for (const f of files) {
    const g = groups.get(f.commit) ?? { commit: f.commit, summary: f.summary, files: [] };
    g.files.push(f);
    groups.set(f.commit, g);
  }
  return [...groups.values()];
}

/** The notice that stands for a held review while its view is closed, or null. */
export function reviewBanner(v: RebaseView, ai: string): Extract<Notice, { kind: 'aiReview' }> | null {
  if (v.review === null || v.reviewOpen) return null;
  const merged = v.review.outcome.aiMerged;
  return { kind: 'aiReview', branch: v.review.branch, files: merged.length, commits: new Set(merged.map((f) => f.commit)).size, ai, finishing: v.finishing };
}

export interface RebaseApi {
  rebaseBranch(path: string, req: RebaseBranchRequest, onProgress?: (p: SquashProgress) => void): Promise<RebaseOutcome>;
  finishRebase(path: string, req: { branch: string; head: string; old: string }): Promise<null>;
  cancelRebase(path: string): Promise<boolean>;
}

export interface RebaseHooks {
  run(op: Op, options?: { queued?: boolean; stash?: boolean }): Promise<unknown>;
  report(notice: Notice): void;
  /** Clears the notice, as every operation does when it starts. */
  clear(): void;
  refetchHistory(): void;
  /** Opens the choice of how to rebase a branch that needs a checkout, when the menu that asked is still open. */
  openChoice(branch: string, onto: Onto, reason: NeedsCheckoutReason | null, menuEpoch: number | null): boolean;
  /** The tab's AI consent: whether the tool may run here, and allowing it; null without AI. */
  ai?: () => { allowed(): boolean; allow(): Promise<void> } | null;
}

/** Failures after which a held review can no longer apply. */
const STALE = new Set(['branchMoved', 'noSuchCommit', 'branchCheckedOut', 'branchInWorktree', 'notABranchRef', 'malformedSha', 'notARepo']);

export class RebaseState extends Store<RebaseView> {
  private generation = 0;

  constructor(
    private readonly api: RebaseApi,
    private path: string,
    private readonly hooks: RebaseHooks,
  ) {
    super({ running: null, review: null, reviewOpen: false, finishing: false, aiAsk: null });
  }

  /** The tab moved to another repository: its rebase state goes. */
  setPath(path: string): void {
    if (path === this.path) return;
    this.path = path;
    this.generation++;
    this.set({ running: null, review: null, reviewOpen: false, finishing: false, aiAsk: null });
  }

  /** Marks a branch rebase as running; the answer ends it. A second one while one runs gets a function that does nothing. */
  begin(branch: string): () => void {
    if (this.get().running !== null) return () => undefined;
    const generation = this.generation;
    this.set({ ...this.get(), running: { branch, done: 0, total: 0, commit: '', aiFile: null } });
    let ended = false;
    return () => {
      if (ended || generation !== this.generation) return;
      ended = true;
      this.set({ ...this.get(), running: null });
    };
  }

  onProgress(p: SquashProgress): void {
    const r = this.get().running;
    if (r !== null) this.set({ ...this.get(), running: { ...r, done: p.done, total: p.total, commit: p.commit, aiFile: p.aiFile } });
  }

  hold(review: Review): void {
    this.set({ ...this.get(), review, reviewOpen: false });
  }

  setReviewOpen(open: boolean): void {
    if (this.get().review !== null || !open) this.set({ ...this.get(), reviewOpen: open });
  }

  dropReview(): void {
    this.set({ ...this.get(), review: null, reviewOpen: false });
  }

  /** Asks the back end to stop the running rebase; whether it accepted. */
  async stop(): Promise<boolean> {
    try {
      await this.api.cancelRebase(this.path);
      return true;
    } catch (e) {
      reportFailure('cancelRebase', toApiError(e).kind);
      return false;
    }
  }

  // ---- Starting ----

  /** Rebases a branch (or, with none, the checked-out one with git's rebase) onto another ref. */
  rebaseOnto(branch: string | null, onto: Onto, menuEpoch: number | null = null): Promise<unknown> {
    if (branch === null) return this.hooks.run({ kind: 'rebase', onto: onto.ref, from: null, branch: null });
    return this.branchRebase(branch, onto, menuEpoch);
  }

  /**
   * The in-memory rebase with the AI tool merging conflicts; the AI consent is asked first. A
   * second one while a review waits does nothing.
   */
  aiRebase(branch: string, onto: Onto, menuEpoch: number | null = null): Promise<void> {
    const ai = this.hooks.ai?.() ?? null;
    if (ai === null || this.get().review !== null || this.get().running !== null) return Promise.resolve();
    if (!ai.allowed()) {
      this.set({ ...this.get(), aiAsk: { branch, onto } });
      return Promise.resolve();
    }
    return this.branchRebase(branch, onto, menuEpoch, true);
  }

  /** The consent was given: the waiting AI rebase starts, if the tab still shows the same repository. */
  async allowAi(): Promise<void> {
    const ai = this.hooks.ai?.() ?? null;
    const ask = this.get().aiAsk;
    if (ai === null || ask === null) return;
    const generation = this.generation;
    this.set({ ...this.get(), aiAsk: null });
    try {
      await ai.allow();
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure('setAiAllowed', kind);
      if (generation === this.generation) this.hooks.report({ kind: 'failed', error: kind, retry: false });
      return;
    }
    if (generation === this.generation) await this.aiRebase(ask.branch, ask.onto);
  }

  dismissAi(): void {
    if (this.get().aiAsk !== null) this.set({ ...this.get(), aiAsk: null });
  }

  /** The in-memory rebase of a branch that is not checked out; with `ai` the AI tool merges conflicts, and the result waits for review. */
  async branchRebase(branch: string, onto: Onto, menuEpoch: number | null, ai = false): Promise<void> {
    // One review at a time: an AI rebase while one waits would replace it.
    if (this.get().running !== null || (ai && this.get().review !== null)) return;
    const end = this.begin(branch);
    const generation = this.generation;
    const path = this.path;
    this.hooks.clear();
    let outcome: RebaseOutcome;
    try {
      outcome = await this.api.rebaseBranch(path, { branch: `refs/heads/${branch}`, onto: onto.ref, ai }, (p) => {
        if (generation === this.generation) this.onProgress(p);
      });
    } catch (e) {
      end();
      if (generation !== this.generation) return;
      const error = toApiError(e);
      const kind = error.kind;
      reportFailure('rebaseBranch', kind);
      if (kind === 'branchCheckedOut') this.hooks.report({ kind: 'rebaseCheckedOut', branch });
      else if (kind === 'hookFailed') this.hooks.report({ kind: 'hookFailed', noun: OP_NOUNS.rebase, output: error.detail ?? '' });
      else if (kind !== 'cancelled') this.hooks.report({ kind: 'failed', error: kind, retry: false });
      return;
    }
    end();
    if (generation !== this.generation) return;
    this.hooks.refetchHistory();
    if (outcome.kind === 'review') return this.hold({ branch, onto, outcome: { head: outcome.head, old: outcome.old, picked: outcome.picked, aiMerged: outcome.aiMerged } });
    if (outcome.kind === 'needsCheckout') {
      const reason = outcome.reason;
      if (!this.hooks.openChoice(branch, onto, reason, menuEpoch))
        this.hooks.report({ kind: 'rebaseNeedsCheckout', branch, onto: onto.ref, ontoLabel: onto.label, reason, at: { x: 16, y: 96 } });
    }
  }

  /** Checks the branch out (stashing local changes) and runs git's rebase, stopping on each conflict. */
  checkoutAndRebase(branch: string, onto: Onto): Promise<unknown> {
    return this.hooks.run({ kind: 'rebase', onto: onto.ref, from: null, branch: `refs/heads/${branch}` }, { queued: true, stash: true });
  }

  // ---- The review ----

  async accept(ai: string): Promise<void> {
    const v = this.get();
    if (v.review === null || v.finishing) return;
    const review = v.review;
    const generation = this.generation;
    this.set({ ...v, finishing: true });
    try {
      await this.api.finishRebase(this.path, { branch: `refs/heads/${review.branch}`, head: review.outcome.head, old: review.outcome.old });
    } catch (e) {
      if (generation !== this.generation) return;
      const kind = toApiError(e).kind;
      if (STALE.has(kind)) {
        this.set({ ...this.get(), finishing: false, review: null, reviewOpen: false });
        this.hooks.refetchHistory();
      } else this.set({ ...this.get(), finishing: false, reviewOpen: false });
      this.hooks.report({ kind: 'failed', error: kind, retry: false });
      return;
    }
    if (generation !== this.generation) return;
    this.set({ ...this.get(), finishing: false, review: null, reviewOpen: false });
    this.hooks.refetchHistory();
    this.hooks.report({ kind: 'aiMerged', branch: review.branch, onto: review.onto.label, merged: review.outcome.aiMerged.map((f) => ({ file: f.file, summary: f.summary })), ai });
  }

  cancelReview(): void {
    if (!this.get().finishing) this.dropReview();
  }

  resolveMyself(): void {
    const review = this.get().review;
    if (review === null || this.get().finishing) return;
    this.dropReview();
    void this.checkoutAndRebase(review.branch, review.onto);
  }

  /** Escape and the back button: the view closes unless the finish runs. */
  back(): void {
    if (!this.get().finishing) this.setReviewOpen(false);
  }

  /** Opens the held review's view. */
  show(): void {
    this.setReviewOpen(true);
  }
}
