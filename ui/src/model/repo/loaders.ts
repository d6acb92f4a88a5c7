// The small loaders that keep one value of a tab current (its refs, stash list, tracking
// and the tags of its remotes): one load at a time, a refetch during a load queues exactly
// one more, and a failure keeps the last value beside the failure's kind.

import { reportFailure, toApiError } from '../../lib/error';
import type { RefList, StashEntry, TrackingRecord } from '../../api/types';
import type { RemoteTags } from '../../api/remotes';
import { Store } from '../../lib/store';

export interface LoaderView<T> {
  value: T | null;
  error: string | null;
}

export class Loader<T> extends Store<LoaderView<T>> {
  private started = false;
  private inFlight = false;
  private queued = false;
  private disposed = false;

  /** `seed` is an answer already asked for (at boot); the first load takes it instead of asking. */
  constructor(
    private readonly label: string,
    private readonly load: () => Promise<T>,
    private seed: Promise<T> | null = null,
  ) {
    super({ value: null, error: null });
  }

  /** The first load; later calls do nothing. */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.run();
  }

  private next(): Promise<T> {
    const seed = this.seed;
    this.seed = null;
    return seed ?? this.load();
  }

  refetch = (): void => {
    if (this.disposed) return;
    if (!this.started) return this.start();
    if (this.inFlight) {
      this.queued = true;
      return;
    }
    void this.run();
  };

  /** Answers still on their way are dropped. */
  dispose(): void {
    this.disposed = true;
  }

  private async run(): Promise<void> {
    this.inFlight = true;
    try {
      do {
        this.queued = false;
        try {
          const value = await this.next();
          if (this.disposed) return;
          this.set({ value, error: null });
        } catch (e) {
          if (this.disposed) return;
          const kind = toApiError(e).kind;
          reportFailure(this.label, kind);
          this.set({ ...this.get(), error: kind });
        }
      } while (this.queued && !this.disposed);
    } finally {
      this.inFlight = false;
    }
  }
}

/** The tab's stash list, by index (the newest first). */
export function stashLoader(api: { listStashes(path: string): Promise<StashEntry[]> }, path: string): Loader<StashEntry[]> {
  return new Loader('listStashes', async () => [...(await api.listStashes(path))].sort((a, b) => a.index - b.index));
}

/** The tab's refs, starting from the answer boot asked for when there is one. */
export function refsLoader(api: { listRefs(path: string): Promise<RefList> }, path: string, seed: Promise<RefList> | null = null): Loader<RefList> {
  return new Loader('listRefs', () => api.listRefs(path), seed);
}

/** The tab's branch tracking, by branch name. */
export function trackingLoader(api: { getTracking(path: string): Promise<TrackingRecord[]> }, path: string): Loader<ReadonlyMap<string, TrackingRecord>> {
  return new Loader('getTracking', async () => new Map((await api.getTracking(path)).map((t) => [t.name, t])));
}

/** The checked-out branch, or null with the first 7 characters of the detached commit. */
export interface HeadView {
  branch: string | null;
  detached: string | null;
}

/** From the refs once they are there, else from the repository summary (which knows no commit). */
export function headOf(refs: RefList | null, summary: { headBranch: string | null; isDetached?: boolean } | null): HeadView | null {
  if (refs !== null) return { branch: refs.head.branch, detached: refs.head.branch === null ? (refs.head.target?.slice(0, 7) ?? null) : null };
  if (summary !== null) return { branch: summary.isDetached ? null : summary.headBranch, detached: null };
  return null;
}

// ---- Tags of the remotes --------------------------------------------------------------------

export interface RemoteTagList {
  tags: readonly string[];
  truncated: boolean;
}

export interface RemoteTagsView {
  /** Each remote's list, once it answered. */
  lists: ReadonlyMap<string, RemoteTagList>;
  /** Tag → the remotes known to have it. */
  byTag: ReadonlyMap<string, readonly string[]>;
  /** Remotes without a list yet, or with a cut one: a tag missing from them may still be there. */
  unsure: readonly string[];
}

interface RemoteState {
  inFlight: boolean;
  queued: boolean;
  /** A local change overtook the running request: its answer is ignored. */
  stale: boolean;
  failing: boolean;
}

// Tag names are compared as the back end sorts them: by code unit, not by locale.
const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function insertSorted(list: readonly string[], tag: string): string[] {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]! < tag) lo = mid + 1;
    else hi = mid;
  }
  return [...list.slice(0, lo), tag, ...list.slice(lo)];
}

/** The tags of each remote of a tab, each remote loaded on its own. */
export class RemoteTagsStore extends Store<RemoteTagsView> {
  private remotes: readonly string[] = [];
  private readonly states = new Map<string, RemoteState>();
  private lists = new Map<string, RemoteTagList>();
  private disposed = false;

  constructor(
    private readonly api: { listRemoteTags(path: string, remote: string): Promise<RemoteTags> },
    private readonly path: string,
  ) {
    super({ lists: new Map(), byTag: new Map(), unsure: [] });
  }

  /** The tab's remotes: when the list changes every remote is loaded, and a gone one forgotten. */
  setRemotes(remotes: readonly string[]): void {
    if (remotes.length === this.remotes.length && remotes.every((r, i) => r === this.remotes[i])) return;
    this.remotes = [...remotes];
    for (const r of [...this.states.keys()]) {
      if (!remotes.includes(r)) {
        this.states.delete(r);
        this.lists.delete(r);
      }
    }
    for (const r of remotes) this.request(r);
    this.publish();
  }

  /** Loads one remote again, or all of them. */
  refresh = (remote?: string): void => {
    for (const r of remote === undefined ? this.remotes : [remote]) if (this.remotes.includes(r)) this.request(r);
  };

  /** A tag pushed to or deleted from a remote here: shown at once, then checked with the remote. */
  change(remote: string, tag: string, present: boolean): void {
    if (!this.remotes.includes(remote)) return;
    const list = this.lists.get(remote);
    if (list !== undefined) {
      const has = list.tags.includes(tag);
      const beyondEnd = list.truncated && list.tags.length > 0 && tag > list.tags[list.tags.length - 1]!;
      if (present && !has && !beyondEnd) this.lists.set(remote, { ...list, tags: insertSorted(list.tags, tag) });
      else if (!present && has) this.lists.set(remote, { ...list, tags: list.tags.filter((t) => t !== tag) });
      this.publish();
    }
    const state = this.states.get(remote);
    if (state?.inFlight) state.stale = true;
    this.request(remote);
  }

  dispose(): void {
    this.disposed = true;
  }

  private request(remote: string): void {
    let state = this.states.get(remote);
    if (state === undefined) {
      state = { inFlight: false, queued: false, stale: false, failing: false };
      this.states.set(remote, state);
    }
    if (state.inFlight) {
      state.queued = true;
      return;
    }
    void this.load(remote, state);
  }

  private async load(remote: string, state: RemoteState): Promise<void> {
    state.inFlight = true;
    state.stale = false;
    state.queued = false;
    try {
      const answer = await this.api.listRemoteTags(this.path, remote);
      if (this.disposed || this.states.get(remote) !== state || state.stale) return;
      state.failing = false;
      this.lists.set(remote, { tags: [...answer.tags].sort(byCodeUnit), truncated: answer.truncated });
      this.publish();
    } catch (e) {
      if (this.disposed || this.states.get(remote) !== state) return;
      if (!state.failing) reportFailure('listRemoteTags', toApiError(e).kind);
      state.failing = true;
    } finally {
      state.inFlight = false;
      if (state.queued && !this.disposed && this.states.get(remote) === state) void this.load(remote, state);
    }
  }

  private publish(): void {
    const lists = new Map<string, RemoteTagList>();
    const byTag = new Map<string, string[]>();
    for (const r of this.remotes) {
      const list = this.lists.get(r);
      if (list === undefined) continue;
      lists.set(r, list);
      for (const t of list.tags) {
        const have = byTag.get(t);
        if (have) have.push(r);
        else byTag.set(t, [r]);
      }
    }
    const unsure = this.remotes.filter((r) => this.lists.get(r)?.truncated !== false);
    this.set({ lists, byTag, unsure });
  }
}
