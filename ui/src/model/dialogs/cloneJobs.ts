// The window's clone jobs: at most four clones run at once, the rest wait in arrival order;
// a failed clone stays until it is dismissed or retried; a finished one is put into the
// group it was started for and held until every view that waited for it took it.

import { useSyncExternalStore } from 'react';
import type { Api } from '../../api/client';
import type { CloneProgress, RepoLocation, RepoSummary } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { VornApiError, errorSentence, reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import { GROUP_REPO_LIMIT, findGroup, placeRepo } from '../groups/groups';
import { displayPath, pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { remoteKeyLower } from '../../lib/remotes';
import { Listeners } from '../../lib/store';

export const MAX_RUNNING_CLONES = 4;

export interface CloneTarget {
  url: string;
  parent: string;
  name: string;
  profile: string | null;
}

export type CloneSource = 'github' | 'url';

export interface CloneFailure {
  kind: VornErrorKind;
  provider: string | null;
  login: string | null;
  profile: string | null;
  sso?: unknown;
  auth?: unknown;
  host?: string | null;
}

export type CloneState =
  | { kind: 'queued' }
  | { kind: 'running'; progress: { phase: CloneProgress['phase']; percent: number } | null }
  | { kind: 'done'; repo: RepoLocation }
  | { kind: 'failed'; error: CloneFailure };

export interface CloneJob {
  id: number;
  req: CloneTarget;
  source: CloneSource;
  group: string | null;
  startedAt: number;
  state: CloneState;
  waited: boolean;
  earlier: number[];
}

export type CloneJobMap = ReadonlyMap<number, CloneJob>;

type CloneApi = Pick<Api, 'cloneRepo' | 'cancelClone' | 'forgetFailedClone' | 'openRepo' | 'onCloneProgress'>;

/** Where a finished clone is put into its group. */
export interface GroupEditor {
  editGroups(edit: (groups: readonly RepoGroup[]) => readonly RepoGroup[]): Promise<void>;
}

/** The page-wide counter that numbers clone jobs (and other requests that need an id). */
let counter = 0;
export function nextRequestId(): number {
  return ++counter;
}

const isActive = (job: CloneJob) => job.state.kind === 'queued' || job.state.kind === 'running';

/** The folder key of a clone's parent: backslashes as "/", no trailing "/". */
function parentKey(parent: string, platform: Platform): string {
  return pathKey(parent.replace(/\\/g, '/').replace(/\/+$/, ''), platform);
}

export function sameClone(a: CloneTarget, b: CloneTarget, platform: Platform): boolean {
  return (
    remoteKeyLower(a.url) === remoteKeyLower(b.url) &&
    parentKey(a.parent, platform) === parentKey(b.parent, platform) &&
    pathKey(a.name, platform) === pathKey(b.name, platform)
  );
}

const PHASES: Record<CloneProgress['phase'], { from: number; to: number; label: string }> = {
  preparing: { from: 0, to: 5, label: 'Preparing' },
  receiving: { from: 5, to: 80, label: 'Receiving objects' },
  resolving: { from: 80, to: 92, label: 'Resolving deltas' },
  checkingOut: { from: 92, to: 100, label: 'Checking out files' },
};

export function overallPercent(progress: { phase: CloneProgress['phase']; percent: number }): number {
  const p = PHASES[progress.phase];
  const within = Math.min(100, Math.max(0, progress.percent));
  return p.from + ((p.to - p.from) * within) / 100;
}

export function phaseLabel(phase: CloneProgress['phase']): string {
  return PHASES[phase].label;
}

/** "{phase label} · {percent}%" of a running job with progress, else null. */
export function progressText(job: CloneJob): string | null {
  if (job.state.kind !== 'running' || !job.state.progress) return null;
  return `${phaseLabel(job.state.progress.phase)} · ${Math.round(overallPercent(job.state.progress))}%`;
}

/**
 * The folder a clone URL names: "repo" for ".../repo.git" and "user@host:owner/repo". Every
 * trailing ".git" goes, so a name of ".git" (a git folder inside the parent) is never proposed;
 * a component left empty gives way to the one before it.
 */
export function cloneName(url: string): string | null {
  let t = url.trim();
  const cut = t.search(/[?#]/);
  if (cut >= 0) t = t.slice(0, cut);
  t = t.replace(/[/\\]+$/, '');
  if (t === '') return null;
  const parts = t.split(/[/\\:]/);
  for (let i = parts.length - 1; i >= 0; i--) {
    const name = parts[i]!.replace(/(\.git)+$/i, '');
    if (name !== '' && name !== '.' && name !== '..') return name;
  }
  return 'repository';
}

export function jobFor(jobs: CloneJobMap, id: number): CloneJob | null {
  return jobs.get(id) ?? [...jobs.values()].find((j) => j.earlier.includes(id)) ?? null;
}

export function jobForUrl(jobs: CloneJobMap, url: string): CloneJob | null {
  const key = remoteKeyLower(url);
  const same = [...jobs.values()].filter((j) => remoteKeyLower(j.req.url) === key);
  return same.filter(isActive).at(-1) ?? same.at(-1) ?? null;
}

/** The clone's folder as the user sees it. */
export function clonePath(req: Pick<CloneTarget, 'parent' | 'name'>, platform: Platform): string {
  const sep = platform === 'windows' ? '\\' : '/';
  return /[\\/]$/.test(req.parent) ? `${req.parent}${req.name}` : `${req.parent}${sep}${req.name}`;
}

export interface FailureText {
  text: string;
  suggestion: string | null;
}

export function failureText(job: CloneJob, home: string | null, platform: Platform): FailureText | null {
  if (job.state.kind !== 'failed' || job.state.error.kind === 'cancelled') return null;
  if (job.state.error.kind === 'destinationExists') {
    const path = displayPath(clonePath(job.req, platform), home, platform);
    const text = job.waited
      ? `${path} appeared while this clone waited in the queue. Pick another name.`
      : `${path} already exists and has files in it. Pick another name or folder.`;
    return { text, suggestion: `${job.req.name}-2` };
  }
  return { text: errorSentence(job.state.error.kind), suggestion: null };
}

function plainError(error: unknown): CloneFailure {
  const e = toApiError(error);
  const out: CloneFailure = { kind: e.kind, provider: e.provider, login: e.login, profile: e.profile };
  if (e.sso) out.sso = e.sso;
  if (e.auth) out.auth = e.auth;
  if (e.host) out.host = e.host;
  return out;
}

export class CloneJobs {
  private map: CloneJobMap = new Map();
  private readonly listeners = new Listeners();
  private readonly queue: number[] = [];
  private readonly holds = new Map<number, number>();
  private readonly dismissOnSettle = new Set<number>();
  private readonly dropOnDone = new Set<number>();
  private readonly opening = new Map<number, Promise<RepoSummary>>();

  constructor(
    private readonly api: CloneApi,
    private readonly groups: GroupEditor,
    private readonly platform: Platform,
    private readonly now: () => number = Date.now,
  ) {}

  connect(): () => void {
    return this.api.onCloneProgress((p) => {
      const job = this.map.get(p.id);
      if (!job || job.state.kind !== 'running') return;
      this.put({ ...job, state: { kind: 'running', progress: { phase: p.phase, percent: p.percent } } });
    });
  }

  jobs = (): CloneJobMap => this.map;
  get = this.jobs;

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.subscribe(listener);
  };

  runningCount(): number {
    return [...this.map.values()].filter((j) => j.state.kind === 'running').length;
  }

  queuedCount(): number {
    return [...this.map.values()].filter((j) => j.state.kind === 'queued').length;
  }

  start(req: CloneTarget, source: CloneSource, group: string | null): number {
    const same = this.activeLike(req);
    if (same) {
      this.hold(same.id);
      return same.id;
    }
    return this.create(req, source, group, []);
  }

  cancel(id: number, dismiss = false): void {
    const job = this.map.get(id);
    if (!job) return;
    if (job.state.kind === 'failed') {
      if (dismiss) this.dismiss(id);
    } else if (job.state.kind === 'queued') {
      this.remove(id);
      for (const e of job.earlier) this.forget(e);
    } else if (job.state.kind === 'running') {
      this.api.cancelClone(id).catch(() => undefined);
      if (dismiss) this.dismissOnSettle.add(id);
    }
  }

  dismiss(id: number): void {
    const job = this.map.get(id);
    if (!job || job.state.kind !== 'failed') return;
    this.remove(id);
    for (const e of [id, ...job.earlier]) this.forget(e);
  }

  retry(id: number): number | null {
    const job = this.map.get(id);
    if (!job || job.state.kind !== 'failed') return null;
    this.remove(id);
    const ids = [id, ...job.earlier];
    const same = this.activeLike(job.req);
    if (same) {
      this.put({ ...same, earlier: [...same.earlier, ...ids] });
      this.hold(same.id);
      return same.id;
    }
    return this.create(job.req, job.source, job.group, ids);
  }

  open(id: number): Promise<RepoSummary> {
    const running = this.opening.get(id);
    if (running) return running;
    const job = this.map.get(id);
    if (!job || job.state.kind !== 'done') return Promise.reject(new VornApiError('io', 'the clone is not done'));
    const promise = this.api
      .openRepo(job.state.repo.path)
      .then((repo) => {
        this.remove(id);
        return repo;
      })
      .finally(() => this.opening.delete(id));
    this.opening.set(id, promise);
    return promise;
  }

  dismissDone(id: number): void {
    const job = this.map.get(id);
    if (!job || job.state.kind !== 'done') return;
    this.remove(id);
    for (const e of job.earlier) this.forget(e);
  }

  takeDone(id: number): RepoLocation | null {
    const job = this.map.get(id);
    if (!job || job.state.kind !== 'done') return null;
    const left = (this.holds.get(id) ?? 1) - 1;
    if (left <= 0) this.remove(id);
    else this.holds.set(id, left);
    return job.state.repo;
  }

  dropWhenDone(id: number): void {
    const left = (this.holds.get(id) ?? 1) - 1;
    if (left > 0) {
      this.holds.set(id, left);
      return;
    }
    this.holds.delete(id);
    const job = this.map.get(id);
    if (!job) return;
    if (job.state.kind === 'done') this.remove(id);
    else if (isActive(job)) this.dropOnDone.add(id);
  }

  // ---- Inside --------------------------------------------------------------------------

  private activeLike(req: CloneTarget): CloneJob | null {
    return [...this.map.values()].find((j) => isActive(j) && sameClone(j.req, req, this.platform)) ?? null;
  }

  private hold(id: number): void {
    this.holds.set(id, (this.holds.get(id) ?? 1) + 1);
    this.dropOnDone.delete(id);
  }

  private create(req: CloneTarget, source: CloneSource, group: string | null, earlier: number[]): number {
    const id = nextRequestId();
    this.holds.set(id, 1);
    const waited = this.runningCount() >= MAX_RUNNING_CLONES;
    this.put({ id, req, source, group, startedAt: this.now(), state: { kind: 'queued' }, waited, earlier });
    this.queue.push(id);
    this.runQueue();
    return id;
  }

  private runQueue(): void {
    while (this.queue.length > 0 && this.runningCount() < MAX_RUNNING_CLONES) {
      const id = this.queue.shift()!;
      const job = this.map.get(id);
      if (!job) continue;
      this.put({ ...job, state: { kind: 'running', progress: null } });
      this.api.cloneRepo({ ...job.req, id }).then(
        (repo) => this.settle(id, { kind: 'done', repo }),
        (error) => this.settle(id, { kind: 'failed', error: plainError(error) }),
      );
    }
  }

  private settle(id: number, state: CloneState): void {
    const job = this.map.get(id);
    if (job) {
      this.put({ ...job, state });
      if (state.kind === 'done' && job.group !== null) this.placeInGroup(job.group, state.repo.path);
      if (this.dismissOnSettle.has(id)) {
        this.dismissOnSettle.delete(id);
        this.dismiss(id);
      }
      if (state.kind === 'done' && this.dropOnDone.has(id)) this.remove(id);
    }
    this.runQueue();
  }

  /** Puts a new repository into a group that still exists and has room (a created one too). */
  placeInGroup(groupId: string, path: string): void {
    const platform = this.platform;
    this.groups
      .editGroups((groups) => {
        const group = findGroup(groups, groupId);
        if (!group) return groups;
        const key = pathKey(path, platform);
        if (group.repos.length >= GROUP_REPO_LIMIT && !group.repos.some((r) => pathKey(r, platform) === key)) return groups;
        return placeRepo(groups, path, groupId, platform);
      })
      .catch((e) => reportFailure('setGroups', toApiError(e).kind));
  }

  private forget(id: number): void {
    this.api.forgetFailedClone(id).catch(() => undefined);
  }

  private remove(id: number): void {
    this.dismissOnSettle.delete(id);
    this.dropOnDone.delete(id);
    this.holds.delete(id);
    const at = this.queue.indexOf(id);
    if (at >= 0) this.queue.splice(at, 1);
    if (!this.map.has(id)) return;
    const next = new Map(this.map);
    next.delete(id);
    this.publish(next);
  }

  private put(job: CloneJob): void {
    const next = new Map(this.map);
    next.set(job.id, job);
    this.publish(next);
  }

  private publish(next: CloneJobMap): void {
    this.map = next;
    this.listeners.notify();
  }
}

export function useCloneJobs(store: CloneJobs): CloneJobMap {
  return useSyncExternalStore(store.subscribe, store.jobs, store.jobs);
}

/** The rows of the quit question: the active clones in the order of the jobs. */
export function quitRows(jobs: CloneJobMap): { id: number; name: string; progress: string | null }[] {
  return [...jobs.values()].filter(isActive).map((j) => ({ id: j.id, name: j.req.name, progress: progressText(j) }));
}

/**
 * Clones retried from a page: a finished one is marked landed and taken out of the jobs;
 * answers the ids still waiting.
 */
export function settleRetried(store: Pick<CloneJobs, 'jobs' | 'takeDone'>, ids: ReadonlySet<number>, markLanded: (paths: string[]) => void): Set<number> {
  const waiting = new Set<number>();
  for (const id of ids) {
    const job = store.jobs().get(id);
    if (!job) continue;
    if (job.state.kind === 'done') {
      markLanded([job.state.repo.path]);
      store.takeDone(id);
    } else waiting.add(id);
  }
  return waiting;
}
