// The small loaders that keep one value of a tab current (its stash list, and later its
// refs and tracking): one load at a time, a refetch during a load queues exactly one more,
// and a failure keeps the last value beside the failure's kind.

import { reportFailure, toApiError } from '../shared/error';
import type { RefList, StashEntry, TrackingRecord } from '../shared/api/types';
import { Store } from '../shared/store';

export interface LoaderView<T> {
  value: T | null;
  error: string | null;
}

export class Loader<T> extends Store<LoaderView<T>> {
  private started = false;
  private inFlight = false;
  private queued = false;
  private disposed = false;

  constructor(
    private readonly label: string,
    private readonly load: () => Promise<T>,
  ) {
    super({ value: null, error: null });
  }

  /** The first load; later calls do nothing. */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.run();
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
          const value = await this.load();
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

/** The tab's refs. */
export function refsLoader(api: { listRefs(path: string): Promise<RefList> }, path: string): Loader<RefList> {
  return new Loader('listRefs', () => api.listRefs(path));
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
export function headOf(refs: RefList | null, summary: { headBranch: string | null } | null): HeadView | null {
  if (refs !== null) return { branch: refs.head.branch, detached: refs.head.branch === null ? (refs.head.target?.slice(0, 7) ?? null) : null };
  if (summary !== null) return { branch: summary.headBranch, detached: null };
  return null;
}
