// The small loaders that keep one value of a tab current (its stash list, and later its
// refs and tracking): one load at a time, a refetch during a load queues exactly one more,
// and a failure keeps the last value beside the failure's kind.

import { reportFailure, toApiError } from '../shared/error';
import type { StashEntry } from '../shared/api/types';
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
