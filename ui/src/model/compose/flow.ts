// The compose flow of one repository tab: asking before a compose takes over staged files
// or a typed message, the compose job itself, keeping the plan keyed to the work tree as it
// changes, reviewing one planned commit in "Next commit", and committing the whole plan.
// Every planned write carries the plan's fingerprint; a stale one re-keys the plan.

import type { CommitPlan, CommitPlanRequest, CommitPlanResult, RekeyRequest, RekeyResult, StagePlanCommitRequest } from '../../api/ai';
import type { ProfileList } from '../../api/profiles';
import type { RepoStatus } from '../../api/types';
import { reportFailure, toApiError, type VornApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { CommitDraftStore } from '../repo/commitFlow';
import { requestProfile } from '../repo/identity';
import { hasChanges } from '../repo/statusCounts';
import { dropCommit, landRekey, leaving, rekeyRequest, removeMade, type ComposePlanStore, type PlanEntry } from './plan';

export interface ComposeApi {
  aiCompose(path: string): Promise<CommitPlan>;
  rekeyPlan(path: string, req: RekeyRequest): Promise<RekeyResult>;
  stagePlanCommit(path: string, req: StagePlanCommitRequest): Promise<RepoStatus>;
  commitPlan(path: string, req: CommitPlanRequest): Promise<CommitPlanResult>;
  getStatus(path: string): Promise<RepoStatus>;
}

/** The tab's AI runner as the flow uses it: one job at a time. */
export interface ComposeRunner {
  /** The running job's name, or null. */
  readonly running: string | null;
  run<T>(
    job: 'compose',
    work: (cancelled: () => boolean) => Promise<T>,
    handlers: { onResult?: (value: T) => void; onError?: (error: VornApiError) => void; onFinally?: () => void },
  ): void;
}

export interface ComposeDeps {
  plans: ComposePlanStore;
  drafts: CommitDraftStore;
  status: () => RepoStatus | null;
  submit: (label: string, step: () => Promise<RepoStatus | null>, force?: boolean) => Promise<string | null | undefined>;
  unstageAll: () => Promise<string | null | undefined>;
  refetchHistory: () => void;
  refetchStatus: () => void;
  onClean: (sha: string) => void;
  runner: ComposeRunner;
  /** Whether AI use is allowed in this repository (or AI is off). */
  allowed: () => boolean;
  /** Stores the permission; throws what stopped it. */
  allow: () => Promise<void>;
  /** The compose button's reason is set: nothing starts. */
  unavailable: () => boolean;
  listing: () => ProfileList | null;
  /** Runs `run` after `ms` (tests hold the clock). */
  later?: (ms: number, run: () => void) => void;
}

export interface ComposeView {
  /** "Commit all" runs. */
  busy: boolean;
  /** The last commit_plan answer when it failed part-way. */
  result: CommitPlanResult | null;
  error: { kind: string; detail: string | null } | null;
  composing: boolean;
  composeError: string | null;
  /** The consent question is open. */
  asking: boolean;
  /** The question before a compose takes over staged files or a message. */
  takingOver: { staged: number; message: boolean } | null;
  /** Counts the well commits that landed. */
  landed: number;
  /** The plan shown while its made cards leave. */
  leaving: { entry: PlanEntry; count: number } | null;
  /** Counts the plans that opened where none was. */
  opening: number;
}

const IDLE: Omit<ComposeView, 'landed' | 'opening'> = {
  busy: false,
  result: null,
  error: null,
  composing: false,
  composeError: null,
  asking: false,
  takingOver: null,
  leaving: null,
};

const defaultLater = (ms: number, run: () => void) => void setTimeout(run, ms);

export class ComposeFlow extends Store<ComposeView> {
  private version = 0;
  private rekeying: Promise<void> | null = null;
  private rekeyAgain = false;
  /** A plan commit is being made (commit all, or the form with a commit in the well). */
  private making = false;
  private disposed = false;
  private seen: RepoStatus | null = null;
  /** The AI tool whose failure the compose error is, if it is one. */
  private composeErrorTool: string | null = null;

  constructor(
    private readonly api: ComposeApi,
    private readonly path: string,
    private readonly deps: ComposeDeps,
  ) {
    super({ ...IDLE, landed: 0, opening: 0 });
  }

  private patch(change: Partial<ComposeView>): void {
    this.set({ ...this.get(), ...change });
  }

  private entry(): PlanEntry | null {
    return this.deps.plans.get(this.path);
  }

  /** Replaces the plan (a change of the flow's own, which answers still on their way notice). */
  private replace(entry: PlanEntry | null): void {
    this.version++;
    if (entry === null) this.deps.plans.clear(this.path);
    else this.deps.plans.set(this.path, entry);
  }

  // ---- Starting ------------------------------------------------------------------------------

  /** The compose button (and "Recompose"). */
  onGroup = (): void => {
    if (this.deps.unavailable()) return;
    if (this.entry() === null) {
      const staged = this.deps.status()?.staged.length ?? 0;
      const draft = this.deps.drafts.entry(this.path).draft;
      const message = draft.summary.trim() !== '' || draft.body.trim() !== '';
      if (staged > 0 || message) {
        this.patch({ takingOver: { staged, message } });
        return;
      }
    }
    this.proceed();
  };

  onTakeOver = (): void => {
    this.patch({ takingOver: null });
    this.proceed();
  };

  onCancelTakeOver = (): void => this.patch({ takingOver: null });

  private proceed(): void {
    if (this.deps.allowed()) void this.compose();
    else this.patch({ asking: true });
  }

  onAllow = async (): Promise<void> => {
    this.patch({ asking: false });
    try {
      await this.deps.allow();
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure('setAiAllowed', kind);
      this.failCompose(kind);
      return;
    }
    await this.compose();
  };

  onCancelAsk = (): void => this.patch({ asking: false });

  private async compose(): Promise<void> {
    this.patch({ composeError: null });
    if ((this.deps.status()?.staged.length ?? 0) > 0) {
      const kind = await this.deps.unstageAll();
      if (kind === undefined) return;
      if (kind !== null) {
        this.failCompose(kind);
        return;
      }
    }
    this.deps.drafts.clear(this.path);
    this.patch({ composing: true });
    this.deps.runner.run('compose', () => this.api.aiCompose(this.path), {
      onResult: (plan) => this.onPlan(plan),
      onError: (error) => this.failCompose(error.kind, error.provider),
      onFinally: () => this.patch({ composing: false }),
    });
  }

  private failCompose(kind: string, tool: string | null = null): void {
    this.composeErrorTool = tool;
    this.patch({ composeError: kind });
  }

  /** A job of the tab's tool answered: a failure that tool gave the compose before is no longer so. */
  toolAnswered(provider: string): void {
    if (this.get().composeError !== null && this.composeErrorTool === provider) this.patch({ composeError: null });
  }

  /** A new plan: the old one and the flow's messages go. */
  onPlan = (plan: CommitPlan): void => {
    const opened = this.entry() === null;
    this.version++;
    this.deps.plans.install(this.path, plan);
    const { landed, opening } = this.get();
    this.set({ ...IDLE, composing: this.get().composing, landed, opening: opened ? opening + 1 : opening });
  };

  // ---- Keeping the plan keyed ----------------------------------------------------------------

  /** The work tree changed. */
  onStatus = (): void => {
    const status = this.deps.status();
    if (status === this.seen) return;
    this.seen = status;
    const entry = this.entry();
    if (entry === null || this.making) return;
    if (entry.inWell !== null && (this.deps.status()?.staged.length ?? 0) === 0) this.deps.plans.set(this.path, { ...entry, inWell: null });
    void this.rekey();
  };

  /** Re-keys the plan; runs one at a time, and a request during a run makes exactly one more. */
  rekey(): Promise<void> {
    if (this.rekeying !== null) {
      this.rekeyAgain = true;
      return this.rekeying;
    }
    const run = async () => {
      do {
        this.rekeyAgain = false;
        await this.rekeyOnce();
      } while (this.rekeyAgain && !this.disposed);
    };
    this.rekeying = run().finally(() => (this.rekeying = null));
    return this.rekeying;
  }

  private async rekeyOnce(): Promise<void> {
    const entry = this.entry();
    // The back end refuses an empty plan: with no commits there is nothing to carry over.
    if (entry === null || entry.plan.commits.length === 0) return;
    const version = this.version;
    let answer: RekeyResult | null = null;
    try {
      answer = await this.api.rekeyPlan(this.path, rekeyRequest(entry.plan));
    } catch (e) {
      reportFailure('rekeyPlan', toApiError(e).kind);
    }
    if (this.disposed) return;
    if (version !== this.version) {
      this.rekeyAgain = true;
      return;
    }
    if (this.making) return;
    try {
      const now = this.entry();
      if (now !== null) this.deps.plans.set(this.path, landRekey(now, answer));
    } catch (e) {
      reportFailure('rekey landing', toApiError(e).kind);
    }
  }

  // ---- Editing -------------------------------------------------------------------------------

  onChange = (plan: CommitPlan): void => {
    const entry = this.entry();
    if (entry !== null) this.replace({ ...entry, plan });
  };

  onDrop = (index: number): void => {
    const entry = this.entry();
    if (entry !== null) this.replace(dropCommit(entry, index));
  };

  onDiscard = (): void => {
    this.replace(null);
    const { landed, opening } = this.get();
    this.set({ ...IDLE, composing: this.get().composing, landed, opening });
  };

  // ---- Reviewing one commit ------------------------------------------------------------------

  /** "Review": stages the commit's hunks alone into "Next commit", its message into the form. */
  onStage = async (index: number): Promise<void> => {
    const entry = this.entry();
    if (entry === null || entry.stale.has(index) || this.deps.runner.running !== null || this.making || this.get().busy) return;
    const attempt = (plan: CommitPlan, force: boolean) =>
      this.deps.submit('stagePlanCommit', () => this.api.stagePlanCommit(this.path, { fingerprint: plan.fingerprint, units: plan.commits[index]!.units }), force);
    let kind = await attempt(entry.plan, false);
    if (kind === 'staleDiff') {
      const version = this.version;
      await this.rekey();
      const now = this.entry();
      if (version !== this.version || now === null || now.stale.has(index) || !now.plan.commits[index]) {
        this.patch({ error: { kind, detail: null } });
        return;
      }
      kind = await attempt(now.plan, true);
    }
    if (kind === undefined) return;
    if (kind !== null) {
      this.patch({ error: { kind, detail: null } });
      return;
    }
    const now = this.entry();
    const commit = now?.plan.commits[index];
    if (!now || !commit) return;
    this.deps.plans.set(this.path, { ...now, inWell: index });
    const { drafts } = this.deps;
    const draft = drafts.entry(this.path).draft;
    drafts.setDraft(this.path, { ...draft, summary: commit.summary, body: commit.body, amend: false });
    drafts.setAmendInfo(this.path, null);
    // The planned message counts as the AI's own text until it is edited.
    drafts.setClaude(this.path, { written: { summary: commit.summary, body: commit.body }, previous: null, notes: [] });
    this.patch({ error: null, result: null });
  };

  // ---- The commit form with a commit in the well ---------------------------------------------

  onCommitStart = (): void => {
    if (this.entry() !== null) this.making = true;
  };

  onCommitted = (): void => {
    const entry = this.entry();
    if (entry === null || entry.inWell === null) return;
    if (entry.plan.commits.length <= 1) this.replace(null);
    else this.replace(removeMade(entry, entry.inWell, 1));
    this.patch({ landed: this.get().landed + 1, error: null, result: null });
    void this.rekey();
  };

  onCommitSettled = (): void => {
    if (!this.making) return;
    this.making = false;
    void this.rekey();
  };

  // ---- Committing the whole plan -------------------------------------------------------------

  onCommit = async (): Promise<void> => {
    if (this.entry() === null || this.get().busy) return;
    // A re-key under way (after a commit from the form, or a change in the work tree) is
    // waited for: sent with the fingerprint before it, the plan would only meet "moved".
    if (this.rekeying !== null) {
      this.patch({ busy: true, error: null, result: null });
      await this.rekeying;
      if (this.disposed) return;
      this.patch({ busy: false });
    }
    const entry = this.entry();
    if (entry === null || entry.stale.size > 0 || this.get().busy) return;
    const { drafts } = this.deps;
    const draft = drafts.entry(this.path).draft;
    const well = entry.inWell;
    let commits = entry.plan.commits;
    let profile: CommitPlanRequest['profile'] = null;
    if (well !== null) {
      commits = commits.map((c, i) => (i === well ? { ...c, summary: draft.summary, body: draft.body } : c));
      const file = requestProfile(draft.profile, this.deps.listing());
      if (file !== null) profile = { commit: well, file };
    }
    const req: CommitPlanRequest = { fingerprint: entry.plan.fingerprint, commits, ...(profile ? { profile } : {}) };
    this.making = true;
    this.patch({ busy: true, error: null, result: null });
    let answer: CommitPlanResult | null = null;
    let detail: string | null = null;
    let statusFailed = false;
    let after: RepoStatus | null = null;
    // A write that started after the button was pressed is waited for: the click is not
    // dropped, and the plan's fingerprint still guards against what that write changed.
    const kind = await this.deps.submit('commitPlan', async () => {
      try {
        answer = await this.api.commitPlan(this.path, req);
      } catch (e) {
        detail = toApiError(e).detail;
        throw e;
      }
      if (answer.failure === null) this.startLeaving(answer.shas.length);
      try {
        after = await this.api.getStatus(this.path);
      } catch (e) {
        statusFailed = true;
        reportFailure('getStatus', toApiError(e).kind);
      }
      return after;
    }, true);
    this.making = false;
    if (this.disposed) return;
    const got = answer as CommitPlanResult | null;
    if (kind === undefined) {
      this.patch({ busy: false });
      return;
    }
    if (kind !== null || got === null) {
      if (kind === 'staleDiff' && (this.entry()?.plan.commits.length ?? 0) > 0) await this.rekey();
      this.patch({ busy: false, error: { kind: kind ?? 'io', detail } });
      return;
    }
    const made = got.shas.length;
    if (made > 0) {
      this.deps.refetchHistory();
      if (statusFailed) this.deps.refetchStatus();
      if (well !== null && well < made) this.afterWellMade(commits[well]!, profile?.file ?? null);
    }
    if (got.failure === null) {
      this.replace(null);
      this.patch({ busy: false, result: null, error: null });
      const status = after as RepoStatus | null;
      if (status !== null && !hasChanges(status) && made > 0) this.deps.onClean(got.shas[made - 1]!);
      return;
    }
    const now = this.entry();
    if (now !== null && made > 0) this.replace(removeMade(now, 0, made));
    this.patch({ busy: false, result: got, error: { kind: got.failure.kind || 'io', detail: got.failure.detail } });
    if (got.failure.kind === 'staleDiff' && (this.entry()?.plan.commits.length ?? 0) > 0) await this.rekey();
    else void this.rekey();
  };

  /** The well commit was made: the draft that sent it goes, unless it was changed meanwhile. */
  private afterWellMade(sent: { summary: string; body: string }, sentProfile: string | null): void {
    const { drafts } = this.deps;
    const draft = drafts.entry(this.path).draft;
    if (draft.summary === sent.summary && draft.body === sent.body) {
      const kept = (draft.profile ?? null) !== sentProfile ? draft.profile : undefined;
      drafts.clear(this.path);
      if (kept) drafts.setDraft(this.path, { ...drafts.entry(this.path).draft, profile: kept });
      return;
    }
    drafts.setClaude(this.path, null);
    if ((draft.profile ?? null) === sentProfile && sentProfile !== null) drafts.setDraft(this.path, { ...draft, profile: null });
  }

  private startLeaving(count: number): void {
    const entry = this.entry();
    if (entry === null || count === 0) return;
    const leavingNow = { entry, count };
    this.patch({ leaving: leavingNow });
    (this.deps.later ?? defaultLater)(leaving(count).total, () => {
      if (this.get().leaving === leavingNow) this.patch({ leaving: null });
    });
  }

  dispose(): void {
    this.disposed = true;
  }
}
