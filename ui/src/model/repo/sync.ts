// Everything of a tab that talks to a remote: fetch, pull, push with its pre-push hook,
// remote branch and tag writes, and the background fetch every five minutes. One network
// task per tab at a time; a user action displaces a background fetch. Failures become
// notices; fetched commits are counted for the graph's "new commits" pill.

import type { FetchResult, PullOutcome, PushRequest, PushResult } from '../../api/remotes';
import type { HookEvent, HookList, RefList, RepoStatus, TrackingRecord } from '../../api/types';
import { VornApiError, reportFailure } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { Store } from '../../lib/store';
import type { HookRunStore } from './hookRuns';
import type { Notice } from './operations';
import { netFailure, type NetFailure } from './texts';

export type SyncKind = 'fetch' | 'pull' | 'push' | 'deleteRemote' | 'pushTag' | 'deleteRemoteTag' | 'remoteWrite' | 'autoFetch';

export type NetOp =
  | { kind: 'fetch'; remote: string | null }
  | { kind: 'pull'; mode: 'fastForward' | 'merge' | 'rebase'; allowRewritten: boolean; skipFetch: boolean }
  | { kind: 'push'; remote: string | null; branch: string | null; forceExpect: string | null; skipHooks: boolean }
  | { kind: 'deleteRemote'; remote: string; name: string }
  | { kind: 'pushTag'; remote: string; name: string }
  | { kind: 'deleteRemoteTag'; remote: string; name: string };

export interface News {
  count: number;
  newest: string;
  nonce: number;
}

/** What a sync notice's buttons do. */
export interface SyncNoticeActions {
  platform: Platform;
  pullPossible: boolean;
  onPull: (mode: 'fastForward' | 'merge' | 'rebase', allowRewritten: boolean) => void;
  onForcePush: (at: { x: number; y: number }) => void;
  onRetryPush: () => void;
  onPushNoHooks: () => void;
  onCancel: () => void;
  onOpenLink: (url: string) => void;
  onFetch: () => void;
  /** Opens the choice of how to rebase a branch that needs a checkout. */
  onChooseHow?: (at: { x: number; y: number }) => void;
  /** The held rebase review's ways on, offered by its banner. */
  review?: { onAccept(): void; onOpen(byKeyboard: boolean): void; onCancel(): void };
}

export interface SyncView {
  running: SyncKind | null;
  lastFetched: number | null;
  backgroundError: NetFailure | null;
  news: News | null;
  /** Auto-fetch is on: the repository has a remote and no sign-in failure paused it. */
  autoFetchOn: boolean;
}

export interface SyncApi {
  fetch(path: string, remote: string | null, background: boolean): Promise<FetchResult>;
  push(path: string, req: PushRequest, onHook?: (event: HookEvent) => void): Promise<PushResult>;
  deleteRemoteBranch(path: string, remote: string, name: string): Promise<null>;
  pushTag(path: string, remote: string, name: string): Promise<null>;
  deleteRemoteTag(path: string, remote: string, name: string): Promise<null>;
  cancelNetwork(path: string): Promise<boolean>;
}

export interface SyncDeps {
  /** The local step of a pull, queued behind a running local operation; null when refused. */
  pull: (req: { mode: 'fastForward' | 'merge' | 'rebase'; allowRewritten: boolean }) => Promise<{ ok: boolean; pull?: PullOutcome | null } | null>;
  status: () => RepoStatus | null;
  tracking: () => ReadonlyMap<string, TrackingRecord> | null;
  refs: () => RefList | null;
  hookList: () => HookList | null;
  hooks: HookRunStore;
  localBusy: () => boolean;
  report: (notice: Notice | null) => void;
  clearHooks: () => void;
  refreshRemoteTags?: (remote: string | null) => void;
  changeRemoteTag?: (remote: string, name: string, pushed: boolean) => void;
  now?: () => number;
  /** Runs a callback once per animation frame at most; tests run it at once. */
  frame?: (callback: () => void) => void;
}

export const FIRST_CHECK_MS = 3000;
export const AUTO_FETCH_MS = 300_000;
export const NEWS_MS = 8000;
const NEWS_CAP = 100;
const PAUSING: ReadonlySet<string> = new Set(['authFailed', 'hostKeyChanged', 'ssoBlocked']);

interface Slot {
  generation: number;
  background: boolean;
  settled: Promise<void>;
}

type Mode = 'user' | 'background' | 'queued';

const defaultFrame = (cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16));

/** The longest remote name that, with a slash, starts the upstream. */
export function remoteOfUpstream(upstream: string | null, remotes: readonly string[]): string | null {
  if (upstream === null) return null;
  let best: string | null = null;
  for (const r of remotes) if (upstream.startsWith(`${r}/`) && (best === null || r.length > best.length)) best = r;
  return best;
}

export class SyncRunner extends Store<SyncView> {
  private generation = 0;
  private slot: Slot | null = null;
  private paused = false;
  private lastPush: Extract<NetOp, { kind: 'push' }> | null = null;
  private newsNonce = 0;
  private newsTimer: ReturnType<typeof setTimeout> | null = null;
  private checkTimer: ReturnType<typeof setTimeout> | null = null;
  private due = false;
  private started = false;
  private active = false;
  private focused = false;

  constructor(
    private readonly api: SyncApi,
    private path: string,
    private readonly deps: SyncDeps,
  ) {
    super({ running: null, lastFetched: null, backgroundError: null, news: null, autoFetchOn: false });
  }

  private get now(): number {
    return (this.deps.now ?? Date.now)();
  }

  private patch(change: Partial<SyncView>): void {
    const next = { ...this.get(), ...change };
    const remotes = this.deps.status()?.remotes.length ?? 0;
    next.autoFetchOn = remotes > 0 && !(next.backgroundError !== null && PAUSING.has(next.backgroundError.kind));
    this.set(next);
  }

  /** Recomputes what depends on the status (whether auto-fetch is on). */
  statusChanged(): void {
    this.patch({});
  }

  // ---- Lifecycle and scheduling ----------------------------------------------------------------

  /** The first check comes 3 s after the start. */
  start(active: boolean, focused: boolean): void {
    this.active = active;
    this.focused = focused;
    if (this.started) return;
    this.started = true;
    this.schedule(FIRST_CHECK_MS);
  }

  stop(): void {
    this.started = false;
    this.generation++;
    if (this.checkTimer !== null) clearTimeout(this.checkTimer);
    if (this.newsTimer !== null) clearTimeout(this.newsTimer);
    this.checkTimer = null;
    this.newsTimer = null;
  }

  /** Another repository in this tab: a new generation whose checks start over. */
  setPath(path: string): void {
    if (path === this.path) return;
    this.path = path;
    this.generation++;
    this.slot = null;
    this.paused = false;
    this.lastPush = null;
    this.dropNews();
    this.set({ running: null, lastFetched: null, backgroundError: null, news: null, autoFetchOn: false });
    this.patch({});
    if (this.started) this.schedule(FIRST_CHECK_MS);
  }

  setActive(active: boolean): void {
    this.active = active;
    if (!active) this.dropNews();
    this.tryCheck();
  }

  setFocused(focused: boolean): void {
    this.focused = focused;
    this.tryCheck();
  }

  private schedule(ms: number): void {
    if (this.checkTimer !== null) clearTimeout(this.checkTimer);
    this.due = false;
    this.checkTimer = setTimeout(() => {
      this.checkTimer = null;
      this.due = true;
      this.tryCheck();
    }, ms);
  }

  private tryCheck(): void {
    if (!this.due || !this.started || !this.active || !this.focused) return;
    this.due = false;
    void this.check();
  }

  private async check(): Promise<void> {
    const generation = this.generation;
    const status = this.deps.status();
    if (this.slot !== null || this.deps.localBusy() || status === null || status.remotes.length === 0) return this.schedule(FIRST_CHECK_MS);
    if (this.paused) return this.schedule(AUTO_FETCH_MS);
    const took = await this.autoFetch();
    if (generation === this.generation && this.started) this.schedule(took ? AUTO_FETCH_MS : FIRST_CHECK_MS);
  }

  private async autoFetch(): Promise<boolean> {
    const generation = this.generation;
    const path = this.path;
    const outcome = await this.take('autoFetch', 'background', async () => {
      try {
        const answer = await this.api.fetch(path, null, true);
        if (generation !== this.generation) return;
        this.patch({ lastFetched: this.now, backgroundError: null });
        this.addNews(answer, generation);
        this.deps.refreshRemoteTags?.(null);
      } catch (e) {
        if (generation !== this.generation) return;
        const failure = netFailure(e);
        if (failure.kind === 'cancelled') return;
        if (PAUSING.has(failure.kind)) this.paused = true;
        this.patch({ backgroundError: failure });
      }
    });
    return outcome !== null;
  }

  // ---- The slot --------------------------------------------------------------------------------

  /** Runs the task in the tab's one network slot; null when the request was refused. */
  private async take<T>(kind: SyncKind, mode: Mode, task: () => Promise<T>): Promise<{ value: T } | null> {
    const generation = this.generation;
    while (this.slot !== null) {
      if (mode === 'background') return null;
      if (mode === 'user') {
        if (!this.slot.background) return null;
        break;
      }
      await this.slot.settled;
      if (generation !== this.generation) return null;
    }
    const old = this.slot;
    let release!: () => void;
    const mine: Slot = { generation, background: mode === 'background', settled: new Promise<void>((r) => (release = r)) };
    this.slot = mine;
    try {
      if (old !== null) {
        this.cancel();
        await old.settled;
      }
      if (generation !== this.generation) return null;
      this.patch({ running: kind });
      return { value: await task() };
    } finally {
      if (this.slot === mine) {
        this.slot = null;
        if (generation === this.generation) this.patch({ running: null });
      }
      release();
    }
  }

  cancel = (): void => {
    this.api.cancelNetwork(this.path).catch((e) => reportFailure('cancelNetwork', netFailure(e).kind));
  };

  // ---- Outcomes --------------------------------------------------------------------------------

  /** A user success lifts the auto-fetch pause of this generation; a fetch also records the time. */
  private reached(generation: number, fetched: { remote: string | null } | null): void {
    if (generation !== this.generation) return;
    const lifted = this.paused;
    this.paused = false;
    if (fetched !== null) {
      this.patch({ lastFetched: this.now, backgroundError: null });
      this.deps.refreshRemoteTags?.(fetched.remote);
    } else if (lifted) this.patch({ backgroundError: null });
  }

  private fail(failure: NetFailure, op: 'fetch' | 'pull' | 'push'): void {
    if (failure.kind === 'cancelled') return;
    if (failure.kind === 'ssoBlocked') this.deps.report({ kind: 'sso', failure, background: false, op });
    else if (failure.kind === 'authFailed' || failure.kind === 'hostKeyChanged') this.deps.report({ kind: 'auth', failure });
    else this.deps.report({ kind: 'failed', error: failure.kind, retry: false });
  }

  private addNews(answer: FetchResult, generation: number): void {
    if (answer.newCommits <= 0 || answer.newest === null || !this.active || generation !== this.generation) return;
    const count = Math.min((this.get().news?.count ?? 0) + answer.newCommits, NEWS_CAP);
    this.newsNonce++;
    this.patch({ news: { count, newest: answer.newest, nonce: this.newsNonce } });
    if (this.newsTimer !== null) clearTimeout(this.newsTimer);
    this.newsTimer = setTimeout(() => {
      this.newsTimer = null;
      this.patch({ news: null });
    }, NEWS_MS);
  }

  private dropNews(): void {
    if (this.newsTimer !== null) clearTimeout(this.newsTimer);
    this.newsTimer = null;
    if (this.get().news !== null) this.patch({ news: null });
  }

  dismissNews = (): void => this.dropNews();

  // ---- User actions ----------------------------------------------------------------------------

  /** Runs a network operation for the user; null when another one holds the slot. */
  async run(op: NetOp, deletionFailed?: (failed: boolean) => void): Promise<unknown> {
    const outcome = await this.attempt(op, deletionFailed);
    return outcome === null ? null : outcome.value;
  }

  /** As `run`, telling a refused request (null) from one that ran and answered nothing. */
  attempt(op: NetOp, deletionFailed?: (failed: boolean) => void): Promise<{ value: unknown } | null> {
    if (op.kind !== 'pull') this.deps.report(null);
    return this.take(op.kind, 'user', () => this.perform(op, deletionFailed));
  }

  private async perform(op: NetOp, deletionFailed?: (failed: boolean) => void): Promise<unknown> {
    const generation = this.generation;
    const path = this.path;
    switch (op.kind) {
      case 'fetch': {
        try {
          const answer = await this.api.fetch(path, op.remote, false);
          if (generation !== this.generation) return null;
          this.reached(generation, { remote: op.remote });
          this.addNews(answer, generation);
          return answer;
        } catch (e) {
          if (generation === this.generation) this.fail(netFailure(e), 'fetch');
          return null;
        }
      }
      case 'pull':
        return this.pull(op, generation);
      case 'push': {
        this.lastPush = op;
        const result = await this.pushNow(op, generation);
        return 'value' in result ? result.value : null;
      }
      case 'deleteRemote': {
        try {
          await this.api.deleteRemoteBranch(path, op.remote, op.name);
          this.reached(generation, null);
          return true;
        } catch (e) {
          if (generation !== this.generation) return false;
          const failure = netFailure(e);
          this.refFailure(failure, op);
          deletionFailed?.(failure.kind !== 'cancelled');
          return false;
        }
      }
      case 'pushTag':
      case 'deleteRemoteTag': {
        try {
          if (op.kind === 'pushTag') await this.api.pushTag(path, op.remote, op.name);
          else await this.api.deleteRemoteTag(path, op.remote, op.name);
          if (generation !== this.generation) return false;
          this.reached(generation, null);
          this.deps.changeRemoteTag?.(op.remote, op.name, op.kind === 'pushTag');
          return true;
        } catch (e) {
          if (generation === this.generation) this.refFailure(netFailure(e), op);
          return false;
        }
      }
    }
  }

  private refFailure(failure: NetFailure, op: Extract<NetOp, { remote: string; name: string }>): void {
    if (failure.kind === 'hookFailed') {
      this.deps.report({ kind: 'refHookFailed', op: op.kind as 'pushTag' | 'deleteRemote' | 'deleteRemoteTag', remote: op.remote, name: op.name, output: failure.detail ?? '' });
    } else this.fail(failure, 'push');
  }

  private async pull(op: Extract<NetOp, { kind: 'pull' }>, generation: number): Promise<PullOutcome | null> {
    const status = this.deps.status();
    const branch = status?.branch ?? null;
    const upstream = this.upstreamOf(branch);
    const remote = remoteOfUpstream(upstream, status?.remotes ?? []);
    if (!op.skipFetch && remote !== null) {
      this.deps.report(null);
      try {
        await this.api.fetch(this.path, remote, false);
      } catch (e) {
        if (generation === this.generation) this.fail(netFailure(e), 'pull');
        return null;
      }
      if (generation !== this.generation) return null;
      this.reached(generation, { remote });
    }
    const result = await this.deps.pull({ mode: op.mode, allowRewritten: op.allowRewritten });
    if (result === null || generation !== this.generation || !result.ok) return null;
    const outcome = result.pull ?? null;
    if (outcome?.kind === 'needsChoice' && branch !== null && upstream !== null) {
      this.deps.report({ kind: 'pullChoice', branch, upstream, rewritten: outcome.rewritten, local: outcome.local, remote: outcome.remote });
    }
    return outcome;
  }

  private upstreamOf(branch: string | null): string | null {
    if (branch === null) return null;
    return this.deps.tracking()?.get(branch)?.upstream ?? this.deps.status()?.upstream ?? null;
  }

  /** The push with its pre-push hook run; the failure comes back after it was reported. */
  private async pushNow(op: Extract<NetOp, { kind: 'push' }>, generation: number): Promise<{ value: PushResult } | { error: VornApiError }> {
    const status = this.deps.status();
    const branch = op.branch ?? status?.branch ?? null;
    const upstream = op.remote !== null && branch !== null ? `${op.remote}/${branch}` : this.upstreamOf(branch);
    const remote = op.remote ?? remoteOfUpstream(this.upstreamOf(branch), status?.remotes ?? []);
    const hooks = this.deps.hooks;
    const prePush = (this.deps.hookList()?.hooks ?? []).filter((h) => h.name === 'pre-push');
    const skipped = op.skipHooks && prePush.length > 0;
    const run = hooks.begin('push', prePush, skipped, branch ?? '');
    let batch: HookEvent[] = [];
    let scheduled = false;
    let stepRan = false;
    let shown = false;
    let ended = false;
    let code: number | null = null;
    let output = '';
    const frame = this.deps.frame ?? defaultFrame;
    const flush = () => {
      scheduled = false;
      const events = batch;
      batch = [];
      hooks.applyBatch(run, events);
      for (const e of events) {
        if (e.hook !== 'pre-push') continue;
        if (e.kind === 'started') shown = true;
        else if (e.kind === 'output') output += e.text;
        else code = e.code;
      }
      if (shown && !ended && generation === this.generation) {
        this.deps.report({ kind: 'hooks', state: 'running', hook: 'pre-push', code, output, branch, remote });
      }
    };
    try {
      const answer = await this.api.push(this.path, { remote: op.remote, branch: op.branch, forceExpect: op.forceExpect, skipHooks: op.skipHooks }, (event) => {
        if (event.kind === 'started') stepRan = true;
        batch.push(event);
        if (!scheduled) {
          scheduled = true;
          frame(() => scheduled && flush());
        }
      });
      flush();
      ended = true;
      if (skipped) {
        // a skipped run stays in the log as skipped
      } else if (stepRan) hooks.end(run, 'passed');
      else hooks.discard(run);
      if (generation === this.generation) {
        if (shown) this.deps.clearHooks();
        this.reached(generation, null);
      }
      return { value: answer };
    } catch (e) {
      flush();
      ended = true;
      const failure = netFailure(e);
      const error = new VornApiError(failure.kind as VornApiError['kind'], '', failure.detail, { sso: failure.sso, auth: failure.auth, host: failure.host });
      if (failure.kind === 'hookFailed') {
        hooks.end(run, 'failed');
        if (generation === this.generation) {
          this.deps.report({ kind: 'hooks', state: 'failed', hook: 'pre-push', code, output: failure.detail ?? output, branch, remote });
        }
        return { error };
      }
      if (stepRan) hooks.end(run, failure.kind === 'cancelled' ? 'cancelled' : 'passed');
      else hooks.discard(run);
      if (generation !== this.generation) return { error };
      if (shown) this.deps.clearHooks();
      if (failure.kind === 'pushRejected' && branch !== null && upstream !== null) {
        this.deps.report({ kind: 'pushRejected', branch, upstream, expect: this.remoteTip(upstream) });
      } else this.fail(failure, 'push');
      return { error };
    }
  }

  private remoteTip(upstream: string): string | null {
    const refs = this.deps.refs();
    if (refs === null) return null;
    return refs.remote.find((r) => `${r.remote}/${r.name}` === upstream)?.target ?? null;
  }

  /** The push after a commit: waits its turn; throws when the tab moved on or the push failed. */
  async push(remote: string | null, skipHooks: boolean): Promise<PushResult> {
    const op: Extract<NetOp, { kind: 'push' }> = { kind: 'push', remote, branch: null, forceExpect: null, skipHooks };
    const generation = this.generation;
    this.lastPush = op;
    const outcome = await this.take('push', 'queued', () => {
      this.deps.report(null);
      return this.pushNow(op, generation);
    });
    if (outcome === null) throw new VornApiError('cancelled', 'the repo changed');
    if ('error' in outcome.value) throw outcome.value.error;
    return outcome.value.value;
  }

  retryPush = (): Promise<unknown> => this.repeatPush(false);
  pushNoHooks = (): Promise<unknown> => this.repeatPush(true);

  private async repeatPush(skipHooks: boolean): Promise<unknown> {
    const last = this.lastPush;
    if (last === null) return null;
    return this.run({ ...last, skipHooks });
  }

  /** Pushes over a remote branch that must still be at `expect`. */
  async forcePush(p: { branch: string; upstream: string; expect: string | null }): Promise<unknown> {
    if (p.expect === null) return null;
    const tracked = this.deps.tracking()?.get(p.branch)?.upstream ?? null;
    const remote = tracked === p.upstream ? null : remoteOfUpstream(p.upstream, this.deps.status()?.remotes ?? []);
    return this.run({ kind: 'push', remote, branch: p.branch, forceExpect: p.expect, skipHooks: false });
  }

  /** A remote configuration change, kept apart from fetches and pushes. */
  async whileIdle<T>(task: () => Promise<T>): Promise<T | null> {
    const outcome = await this.take('remoteWrite', 'user', task);
    return outcome === null ? null : outcome.value;
  }

  async removeRemoteTag(remote: string, name: string): Promise<boolean> {
    return (await this.run({ kind: 'deleteRemoteTag', remote, name })) === true;
  }
}
