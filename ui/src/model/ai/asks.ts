// What a tab keeps of its AI explanations and reviews: one answer store per use, the branch
// the branch card compares, the working changes' review key, and a menu's request waiting
// for the details panel to take it.

import type { BranchExplanation, CodeReview, CommitExplanation } from '../../api/aiReview';
import type { Api } from '../../api/client';
import { Store } from '../../lib/store';
import { AiAnswerStore } from './answer';
import type { AiRunner } from './runner';

/** What a menu asked of the AI (the same shape as the menu's action). */
export type AiAsk =
  | { target: 'commit'; sha: string; job: 'explain' | 'review' }
  | { target: 'branch'; branch: string; base: string; label: string; baseLabel: string; job: 'explain' | 'review' }
  | { target: 'changes' };

/** The branch the branch card shows, against its base. */
export interface BranchPanel {
  branch: string;
  base: string;
  label: string;
  baseLabel: string;
}

export interface PendingAiRequest {
  seq: number;
  ask: AiAsk;
  /** The selected row when it was made, and the row it selects; another selection drops it. */
  from: string | null;
  to: string | null;
}

type AnswerApi = Pick<Api, 'cachedExplanation' | 'aiExplain' | 'cachedReview' | 'aiReview' | 'cachedBranchExplanation' | 'aiExplainBranch'>;

/** Where each answer of a tab is looked up (the stored one) and asked anew. */
export function answerSources(api: AnswerApi, path: string) {
  const branchTarget = (branch: string, base: string) => ({ kind: 'branch', branch, base }) as const;
  return {
    explain: { lookup: (sha: string) => api.cachedExplanation(path, sha), fetch: (sha: string) => api.aiExplain(path, sha) },
    review: {
      lookup: (sha: string) => api.cachedReview(path, { kind: 'commit', sha }),
      fetch: (sha: string, fresh: boolean) => api.aiReview(path, { kind: 'commit', sha }, fresh),
    },
    explainBranch: {
      lookup: (branch: string, base: string) => api.cachedBranchExplanation(path, branch, base),
      fetch: (branch: string, base: string) => api.aiExplainBranch(path, branch, base),
    },
    branchReview: {
      lookup: (branch: string, base: string) => api.cachedReview(path, branchTarget(branch, base)),
      fetch: (branch: string, base: string, fresh: boolean) => api.aiReview(path, branchTarget(branch, base), fresh),
    },
    changesReview: { fetch: (fresh: boolean) => api.aiReview(path, { kind: 'changes' }, fresh) },
  };
}

export type AnswerSources = ReturnType<typeof answerSources>;

export class TabAnswers {
  readonly explain: AiAnswerStore<CommitExplanation>;
  readonly review: AiAnswerStore<CodeReview>;
  readonly explainBranch: AiAnswerStore<BranchExplanation>;
  readonly branchReview: AiAnswerStore<CodeReview>;
  readonly changesReview: AiAnswerStore<CodeReview>;
  readonly branch = new Store<BranchPanel | null>(null);
  readonly pending = new Store<PendingAiRequest | null>(null);
  /** How many times the working tree became clean: each new set of changes gets its own review key. */
  readonly generation = new Store<number>(0);
  /** The working-changes review key the user or a menu asked to see: it stays shown while idle. */
  readonly changesShown = new Store<string | null>(null);
  private seq = 0;
  private hadChanges = false;

  constructor(runner: AiRunner, now: () => number = Date.now) {
    this.explain = new AiAnswerStore('explain', runner, now);
    this.review = new AiAnswerStore('review', runner, now);
    this.explainBranch = new AiAnswerStore('explainBranch', runner, now);
    this.branchReview = new AiAnswerStore('review', runner, now);
    this.changesReview = new AiAnswerStore('review', runner, now);
  }

  /** The status changed: a tree that went clean ends the working-changes review key. */
  statusChanged(hasChanges: boolean): void {
    if (this.hadChanges && !hasChanges) this.generation.set(this.generation.get() + 1);
    this.hadChanges = hasChanges;
    this.showAskedChanges();
  }

  /** The review key of the working changes now, or null while the tree is clean. */
  changesKey(): string | null {
    return this.hadChanges ? changesKeyOf(this.generation.get()) : null;
  }

  hand(ask: AiAsk, from: string | null, to: string | null): void {
    this.pending.set({ seq: ++this.seq, ask, from, to });
    this.showAskedChanges();
  }

  /** A menu's request for the working changes' review keeps that review shown once it is handled. */
  private showAskedChanges(): void {
    const key = this.changesKey();
    if (this.pending.get()?.ask.target === 'changes' && key !== null) this.changesShown.set(key);
  }

  handled(seq: number): void {
    if (this.pending.get()?.seq === seq) this.pending.set(null);
  }

  /** The selection moved: a request made elsewhere is dropped. */
  selected(sha: string | null): void {
    const p = this.pending.get();
    if (p !== null && sha !== p.from && sha !== p.to) this.pending.set(null);
  }

  stores(): Store<unknown>[] {
    return [this.explain, this.review, this.explainBranch, this.branchReview, this.changesReview, this.branch, this.pending, this.generation, this.changesShown] as Store<unknown>[];
  }
}

/** The review key of the working changes after the tree went clean `generation` times. */
export const changesKeyOf = (generation: number): string => `changes:${generation}`;

/** The branch card's key: branch, base and their two tips, so new commits on either ask anew. */
export const branchKey = (p: BranchPanel, branchTip: string | null, baseTip: string | null): string | null =>
  branchTip === null || baseTip === null ? null : [p.branch, p.base, branchTip, baseTip].join('\0');
