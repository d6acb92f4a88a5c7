// The repository toolbar's controls and their reasons, the tab's keyboard commands, and
// the watch that keeps the back end reporting a repository's changes while a tab shows it.

import { reportFailure, toApiError } from '../../lib/error';
import type { HookList, RepoChange, RepoStatus, StashEntry } from '../../api/types';
import { REASONS } from '../app/dispatcher';

import type { SyncKind } from './sync';
import { OPERATION_NAMES, TOOLBAR_TEXTS, type ControlName } from './texts';

export type { ControlName } from './texts';

export interface ToolbarControl {
  disabled: string | null;
  busy: boolean;
}

export interface TrackingFacts {
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface ToolbarInputs {
  status: RepoStatus | null;
  tracking: TrackingFacts | null;
  stashes: readonly StashEntry[] | null;
  refsLoaded: boolean;
  /** The kind of the running local operation, or null. */
  localBusy: string | null;
  /** The running network operation, or null. */
  syncRunning: SyncKind | null;
  /** The repository's hook listing, for the push hint. */
  hooks?: HookList | null;
  /** The HEAD commit is detached at this SHA. */
  detached: string | null;
}

export interface ToolbarModel {
  controls: Record<ControlName, ToolbarControl>;
  pullBadge: number;
  pushBadge: number;
  popStash: StashEntry | null;
  /** " · runs pre-push: …" when the repository has pre-push hooks. */
  pushHint: string;
}

/** Count badges read "99+" above 99 and show nothing at 0. */
export const badge = (n: number): string | null => (n <= 0 ? null : n > 99 ? '99+' : String(n));

export function toolbarModel(i: ToolbarInputs): ToolbarModel {
  const s = i.status;
  const loading = { disabled: TOOLBAR_TEXTS.loading, busy: false };
  if (s === null) {
    return {
      controls: { pull: loading, push: loading, fetch: loading, branch: loading, stash: loading, pop: loading },
      pullBadge: 0,
      pushBadge: 0,
      popStash: null,
      pushHint: '',
    };
  }
  const tabBusy = i.localBusy !== null || (i.syncRunning !== null && i.syncRunning !== 'autoFetch');
  const busy = tabBusy ? TOOLBAR_TEXTS.busy : null;
  const paused = s.operation !== null ? TOOLBAR_TEXTS.finish(OPERATION_NAMES[s.operation]) : s.conflicted.length > 0 ? TOOLBAR_TEXTS.conflicts : null;
  const detached = s.branch === null;
  const noRemotes = s.remotes.length === 0;
  const notRemote = s.upstream !== null && !s.remotes.some((r) => s.upstream!.startsWith(`${r}/`));
  const first = <T,>(...reasons: (T | null | false)[]) => (reasons.find((r) => r !== null && r !== false) ?? null) as T | null;
  const nothingToStash = s.staged.length === 0 && s.unstaged.length === 0 && s.conflicted.length === 0 && s.paused === null;
  const stashes = i.stashes ?? [];
  const prePush = (i.hooks?.hooks ?? []).filter((h) => h.name === 'pre-push').map((h) => h.name);
  return {
    controls: {
      pull: { disabled: first(detached && TOOLBAR_TEXTS.pullDetached, s.upstream === null && TOOLBAR_TEXTS.noUpstream, paused, busy), busy: i.syncRunning === 'pull' },
      push: { disabled: first(detached && TOOLBAR_TEXTS.pushDetached, noRemotes && TOOLBAR_TEXTS.noRemote, notRemote && TOOLBAR_TEXTS.notRemote, busy), busy: i.syncRunning === 'push' },
      fetch: { disabled: first(noRemotes && TOOLBAR_TEXTS.noFetchRemote, busy), busy: i.syncRunning === 'fetch' },
      branch: { disabled: first(!i.refsLoaded && TOOLBAR_TEXTS.loading, s.unborn && TOOLBAR_TEXTS.firstCommit, paused, busy), busy: i.localBusy === 'createBranch' },
      stash: { disabled: first(s.unborn && TOOLBAR_TEXTS.firstCommit, nothingToStash && TOOLBAR_TEXTS.nothingToStash, paused, busy), busy: i.localBusy === 'stashSave' },
      pop: { disabled: first(stashes.length === 0 && TOOLBAR_TEXTS.noStashes, paused, busy), busy: i.localBusy === 'stashApply' },
    },
    pullBadge: i.tracking?.behind ?? 0,
    pushBadge: i.tracking?.ahead ?? 0,
    popStash: stashes.length > 0 ? [...stashes].sort((a, b) => a.index - b.index)[0]! : null,
    pushHint: prePush.length > 0 ? TOOLBAR_TEXTS.prePush(prePush) : '',
  };
}

/** The tab's availability of staging everything (or unstaging it). */
export function stageAllReason(status: RepoStatus | null, busy: boolean, side: 'stage' | 'unstage'): true | string {
  if (status === null) return TOOLBAR_TEXTS.loading;
  if (busy) return TOOLBAR_TEXTS.busy;
  if (status.conflicted.length > 0) return TOOLBAR_TEXTS.conflicts;
  if (side === 'stage') return status.unstaged.length > 0 ? true : REASONS.noChanges;
  return status.staged.length > 0 ? true : REASONS.nothingStaged;
}

/** A hook listing replaces the shown one only when its source, folder or hooks differ. */
export function sameHooks(a: HookList | null, b: HookList | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.source === b.source &&
    a.dir === b.dir &&
    a.hooks.length === b.hooks.length &&
    a.hooks.every((h, i) => h.name === b.hooks[i]!.name && h.command === b.hooks[i]!.command)
  );
}

// ---- Watching ------------------------------------------------------------------------------

export interface WatchApi {
  watchRepo(path: string): Promise<unknown>;
  unwatchRepo(path: string): Promise<unknown>;
  onRepoChanged(handler: (change: RepoChange) => void): () => void;
}

export interface WatchHandlers {
  onRefs(): void;
  onStatus(): void;
}

/** One holder's part of a watch: whether its tab shows, and letting go. */
export interface RepoWatchHold {
  setVisible(v: boolean): void;
  release(): void;
}

interface Holder {
  handlers: WatchHandlers;
  visible: boolean;
  pending: { refs: boolean; status: boolean };
}

interface Entry {
  holders: Set<Holder>;
  watching: boolean;
  looping: boolean;
}

/** Counts the holders per command client and path; the back end watches while one remains. */
export class RepoWatch {
  private readonly entries = new Map<string, Entry>();
  private unlisten: (() => void) | null = null;

  constructor(private readonly api: WatchApi) {}

  register(path: string, handlers: WatchHandlers, visible: boolean): RepoWatchHold {
    let entry = this.entries.get(path);
    if (!entry) {
      entry = { holders: new Set(), watching: false, looping: false };
      this.entries.set(path, entry);
    }
    const holder: Holder = { handlers, visible, pending: { refs: false, status: false } };
    entry.holders.add(holder);
    this.unlisten ??= this.api.onRepoChanged((c) => this.changed(c));
    this.schedule(path);
    return {
      setVisible: (v: boolean) => {
        if (holder.visible === v) return;
        holder.visible = v;
        if (!v) return;
        const { refs, status } = holder.pending;
        holder.pending = { refs: false, status: false };
        if (refs) holder.handlers.onRefs();
        if (refs || status) holder.handlers.onStatus();
      },
      release: () => {
        const e = this.entries.get(path);
        if (!e || !e.holders.delete(holder)) return;
        this.schedule(path);
      },
    };
  }

  private changed(c: RepoChange): void {
    const entry = this.entries.get(c.path);
    if (!entry) return;
    const status = c.refs || c.index || c.worktree;
    for (const h of [...entry.holders]) {
      if (!h.visible) {
        h.pending = { refs: h.pending.refs || c.refs, status: h.pending.status || status };
        continue;
      }
      if (c.refs) h.handlers.onRefs();
      if (status) h.handlers.onStatus();
    }
  }

  private schedule(path: string): void {
    queueMicrotask(() => void this.loop(path));
  }

  private async loop(path: string): Promise<void> {
    const entry = this.entries.get(path);
    if (!entry || entry.looping) return;
    entry.looping = true;
    try {
      while (entry.watching !== entry.holders.size > 0) {
        const want = entry.holders.size > 0;
        try {
          if (want) await this.api.watchRepo(path);
          else await this.api.unwatchRepo(path);
        } catch (e) {
          reportFailure(want ? 'watchRepo' : 'unwatchRepo', toApiError(e).kind);
        }
        entry.watching = want;
      }
    } finally {
      entry.looping = false;
    }
    if (entry.holders.size === 0 && !entry.watching && this.entries.get(path) === entry) this.entries.delete(path);
  }
}

const watches = new WeakMap<object, RepoWatch>();

/** One watch per command client. */
export function repoWatchFor(api: WatchApi): RepoWatch {
  let w = watches.get(api);
  if (!w) {
    w = new RepoWatch(api);
    watches.set(api, w);
  }
  return w;
}
