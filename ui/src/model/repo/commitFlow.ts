// The commit form's text per repository (kept across tabs and views), the reasons the
// buttons give, and the flow that writes a commit with its hooks' live output.

import { reportFailure, toApiError } from '../../lib/error';
import type { AmendInfo, CommitRequest, HookEvent, HookList, RefList, RepoStatus } from '../../api/types';
import { hasChanges } from './statusCounts';
import { Store } from '../../lib/store';
import { installedCommitHooks, type HookRunStore } from './hookRuns';
import { COMMIT_REASONS } from './texts';
import { requestProfile } from './identity';
import type { ProfileList } from '../../api/profiles';
import type { MessageDraft } from '../../api/ai';

export interface Draft {
  summary: string;
  body: string;
  amend: boolean;
  skipHooks: boolean;
  profile?: string | null;
}

/** What the AI wrote into the form, what the user had written before it, and its notes on the files. */
export interface AiTrace {
  written: { summary: string; body: string };
  previous: { summary: string; body: string } | null;
  notes: MessageDraft['notes'];
}

export interface DraftEntry {
  draft: Draft;
  amendInfo: AmendInfo | null;
  trace: AiTrace | null;
}

export const EMPTY_DRAFT: Draft = { summary: '', body: '', amend: false, skipHooks: false };
const EMPTY_ENTRY: DraftEntry = { draft: EMPTY_DRAFT, amendInfo: null, trace: null };

export class CommitDraftStore extends Store<ReadonlyMap<string, DraftEntry>> {
  private readonly generations = new Map<string, number>();

  constructor() {
    super(new Map());
  }

  entry = (path: string): DraftEntry => this.get().get(path) ?? EMPTY_ENTRY;

  setDraft(path: string, draft: Draft): void {
    const cur = this.entry(path);
    if (cur.draft === draft) return;
    this.put(path, { ...cur, draft });
  }

  setAmendInfo(path: string, amendInfo: AmendInfo | null): void {
    const cur = this.entry(path);
    if (cur.amendInfo === amendInfo) return;
    this.put(path, { ...cur, amendInfo });
  }

  /** Records who wrote the form's text: the AI's text and the user's text before it. */
  setClaude(path: string, trace: AiTrace | null): void {
    const cur = this.entry(path);
    if (cur.trace === trace) return;
    this.put(path, { ...cur, trace });
  }

  generation = (path: string) => this.generations.get(path) ?? 0;

  clear(path: string): void {
    this.generations.set(path, this.generation(path) + 1);
    if (!this.get().has(path)) return;
    const next = new Map(this.get());
    next.delete(path);
    this.set(next);
  }

  private put(path: string, entry: DraftEntry): void {
    const next = new Map(this.get());
    next.set(path, entry);
    this.set(next);
  }
}

// ---- Message text --------------------------------------------------------------------------

export function commitMessage(draft: Pick<Draft, 'summary' | 'body'>): string {
  const summary = draft.summary.trim();
  return draft.body.trim() === '' ? summary : `${summary}\n\n${draft.body}`;
}

export function splitMessage(message: string): { summary: string; body: string } {
  const at = message.search(/\r?\n/);
  if (at < 0) return { summary: message, body: '' };
  const rest = message.slice(at).replace(/^(\r?\n)+/, '');
  return { summary: message.slice(0, at), body: rest.replace(/^([ \t]*\r?\n)+/, '') };
}

// ---- Reasons -------------------------------------------------------------------------------

/** An identity never read does not stop a commit; only a read one with neither name nor email does. */
export interface IdentityFacts {
  name: string | null;
  email: string | null;
}

export function commitReason(status: RepoStatus, draft: Draft, busy: boolean, identity: IdentityFacts | null): string | null {
  if (status.conflicted.length > 0) return COMMIT_REASONS.conflicts;
  if (status.operation === 'rebase') return COMMIT_REASONS.rebase;
  if (status.staged.length === 0 && !draft.amend) return COMMIT_REASONS.nothingStaged;
  if (draft.summary.trim() === '') return COMMIT_REASONS.noSummary;
  if (busy) return COMMIT_REASONS.busy;
  if (identity && !identity.name && !identity.email && !draft.profile) return COMMIT_REASONS.identity;
  return null;
}

export function pushReason(status: RepoStatus, draft: Draft, amendInfo: AmendInfo | null, busy: boolean, identity: IdentityFacts | null): string | null {
  if (status.branch === null) return COMMIT_REASONS.noBranch;
  if (status.remotes.length === 0) return COMMIT_REASONS.noRemote;
  if (status.upstream !== null && !status.remotes.some((r) => status.upstream!.startsWith(`${r}/`))) return COMMIT_REASONS.notRemoteBranch;
  if (draft.amend && amendInfo === null) return COMMIT_REASONS.checkingAmend;
  if (draft.amend && amendInfo?.pushed) return COMMIT_REASONS.pushedAmend;
  return commitReason(status, draft, busy, identity);
}

// ---- The flow ------------------------------------------------------------------------------

export interface CommitApi {
  commit(path: string, req: CommitRequest, onHook?: (event: HookEvent) => void): Promise<{ sha: string }>;
  cancelCommit(path: string): Promise<boolean>;
  amendInfo(path: string): Promise<AmendInfo>;
  getStatus(path: string): Promise<RepoStatus>;
}

export interface CommitFlowDeps {
  submit: (label: string, step: () => Promise<RepoStatus | null>, force?: boolean) => Promise<string | null | undefined>;
  refetchHistory: () => void;
  refetchStatus: () => void;
  onClean: (sha: string) => void;
  drafts: CommitDraftStore;
  hooks: HookRunStore;
  hookList: () => HookList | null;
  /** Runs a callback once per animation frame at most; tests run it at once. */
  frame?: (callback: () => void) => void;
  /** The push after a commit (null: to the upstream); throws what stopped it. */
  push?: (remote: string | null, skipHooks: boolean) => Promise<unknown>;
  refs?: () => RefList | null;
  /** The profile listing, when loaded: a profile for this commit goes only when it is listed and not missing. */
  listing?: () => ProfileList | null;
}

/** A push that failed after its commit landed; the commit is kept. */
export interface PushFailed {
  sha: string;
  kind: string;
  upstream: string | null;
  tip: string | null;
  refs: RefList | null;
  clean: boolean;
}

const remoteTip = (refs: RefList | null, upstream: string | null) =>
  refs?.remote.find((r) => `${r.remote}/${r.name}` === upstream)?.target ?? null;

/** Still about the present: the refs are the same, or HEAD is that commit and the upstream has not moved. */
export function pushFailureRelevant(f: PushFailed, refs: RefList | null): boolean {
  if (refs === f.refs) return true;
  return refs !== null && refs.head.target === f.sha && remoteTip(refs, f.upstream) === f.tip;
}

export interface FlowView {
  busy: null | 'commit' | 'push';
  error: { kind: string; detail: string | null } | null;
  pushFailed?: PushFailed | null;
  /** Counts the commits that landed. */
  landed: number;
}

const defaultFrame = (cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16));

export class CommitFlow extends Store<FlowView> {
  private generation = 0;
  private inFlight = false;
  private flushHooks: (() => void) | null = null;
  private amendAsk = 0;

  constructor(
    private readonly api: CommitApi,
    private path: string,
    private readonly deps: CommitFlowDeps,
  ) {
    super({ busy: null, error: null, landed: 0 });
  }

  setPath(path: string): void {
    if (path === this.path) return;
    this.path = path;
    this.generation++;
    this.inFlight = false;
    this.amendAsk++;
    this.set({ busy: null, error: null, landed: this.get().landed });
  }

  onDraft = (draft: Draft): void => {
    const path = this.path;
    const before = this.deps.drafts.entry(path).draft;
    this.deps.drafts.setDraft(path, draft);
    if (draft.amend !== before.amend) {
      this.deps.drafts.setAmendInfo(path, null);
      this.amendAsk++;
      if (draft.amend) void this.fetchAmend();
    }
  };

  /** References moved: the amend info is read again while amend is ticked. */
  onRefsChanged = (): void => {
    if (this.deps.drafts.entry(this.path).draft.amend) {
      this.amendAsk++;
      void this.fetchAmend();
    }
  };

  private async fetchAmend(): Promise<void> {
    const path = this.path;
    const ask = this.amendAsk;
    try {
      const info = await this.api.amendInfo(path);
      if (ask !== this.amendAsk || path !== this.path) return;
      const { draft, amendInfo: previous } = this.deps.drafts.entry(path);
      if (!draft.amend) return;
      const empty = draft.summary.trim() === '' && draft.body.trim() === '';
      const old = previous ? splitMessage(previous.message) : null;
      const untouched = old !== null && old.summary === draft.summary && old.body === draft.body;
      if (empty || untouched) this.deps.drafts.setDraft(path, { ...draft, ...splitMessage(info.message) });
      this.deps.drafts.setAmendInfo(path, info);
    } catch (e) {
      if (ask !== this.amendAsk || path !== this.path) return;
      const kind = toApiError(e).kind;
      reportFailure('amendInfo', kind);
      const { draft } = this.deps.drafts.entry(path);
      this.deps.drafts.setDraft(path, { ...draft, amend: false });
      this.deps.drafts.setAmendInfo(path, null);
      this.set({ ...this.get(), error: { kind, detail: null } });
    }
  }

  onCancel = (): void => {
    this.flushHooks?.();
    this.api.cancelCommit(this.path).catch(() => undefined);
  };

  onCommit = async (push = false, remote: string | null = null): Promise<void> => {
    if (this.inFlight) return;
    const path = this.path;
    const generation = this.generation;
    const draft = this.deps.drafts.entry(path).draft;
    const message = commitMessage(draft);
    const installed = installedCommitHooks(this.deps.hookList());
    const skipHooks = draft.skipHooks && installed.length > 0;
    const req: CommitRequest = { message, amend: draft.amend, skipHooks, profile: requestProfile(draft.profile, this.deps.listing?.() ?? null) };
    this.inFlight = true;
    this.set({ ...this.get(), busy: 'commit', error: null, pushFailed: null });
    let sha: string | null = null;
    let detail: string | null = null;
    let statusFailed = false;
    let after: RepoStatus | null = null;
    const result = await this.deps.submit('commit', async () => {
      const hooks = this.deps.hooks;
      const run = hooks.begin('commit', installed, skipHooks, message.split('\n')[0] ?? '');
      let batch: HookEvent[] = [];
      let scheduled = false;
      let started = false;
      const flush = () => {
        scheduled = false;
        const events = batch;
        batch = [];
        hooks.applyBatch(run, events);
      };
      this.flushHooks = flush;
      const frame = this.deps.frame ?? defaultFrame;
      try {
        const answer = await this.api.commit(path, req, (event) => {
          if (event.kind === 'started') started = true;
          batch.push(event);
          if (!scheduled) {
            scheduled = true;
            frame(() => scheduled && flush());
          }
        });
        sha = answer.sha;
      } catch (e) {
        const error = toApiError(e);
        detail = error.detail;
        flush();
        this.flushHooks = null;
        if (error.kind === 'hookFailed') hooks.end(run, 'failed');
        else if (error.kind === 'cancelled' || started) hooks.end(run, 'cancelled');
        else hooks.discard(run);
        throw error;
      }
      flush();
      this.flushHooks = null;
      hooks.end(run, 'passed');
      const ended = hooks.get().runs.find((r) => r.id === run);
      if (ended && ended.steps.every((s) => s.state === 'idle') && ended.outcome === 'passed') hooks.discard(run);
      try {
        after = await this.api.getStatus(path);
      } catch (e) {
        statusFailed = true;
        reportFailure('getStatus', toApiError(e).kind);
      }
      return after;
    });
    if (generation !== this.generation) return;
    this.inFlight = false;
    if (sha !== null) this.deps.drafts.clear(path);
    if (result === undefined) {
      this.set({ ...this.get(), busy: null });
      return;
    }
    if (result !== null) {
      this.set({ ...this.get(), busy: null, error: result === 'cancelled' ? null : { kind: result, detail } });
      return;
    }
    this.deps.refetchHistory();
    if (statusFailed) this.deps.refetchStatus();
    const clean = after as RepoStatus | null;
    const treeClean = clean !== null && !hasChanges(clean);
    if (treeClean) this.deps.onClean(sha!);
    const landed = this.get().landed + 1;
    if (!push || !this.deps.push) {
      this.set({ busy: null, error: null, landed });
      return;
    }
    this.inFlight = true;
    this.set({ busy: 'push', error: null, landed, pushFailed: null });
    try {
      await this.deps.push(remote, skipHooks);
      if (generation !== this.generation) return;
      this.deps.refetchStatus();
      this.set({ ...this.get(), busy: null });
    } catch (e) {
      const kind = toApiError(e).kind;
      if (kind !== 'cancelled') reportFailure('push', kind);
      if (generation !== this.generation) return;
      if (kind === 'cancelled' || kind === 'hookFailed') {
        this.set({ ...this.get(), busy: null });
        return;
      }
      const branch = clean?.branch ?? null;
      const upstream = remote === null ? (clean?.upstream ?? null) : branch === null ? null : `${remote}/${branch}`;
      const refs = this.deps.refs?.() ?? null;
      this.set({ ...this.get(), busy: null, pushFailed: { sha: sha!, kind, upstream, tip: remoteTip(refs, upstream), refs, clean: treeClean } });
    } finally {
      if (generation === this.generation) this.inFlight = false;
    }
  };
}
