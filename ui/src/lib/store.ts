// The store kernel: one listener set for every store of the interface, a plain store with
// `subscribe` and a snapshot getter read by views through React's external-store hook, a
// resource that keeps one value current from the back end, and a count of the listeners held over all stores, so a test can see that a closed
// tab let go of its own. Snapshots are immutable and replaced on change.

import { useSyncExternalStore } from 'react';
import { reportFailure, toApiError } from './error';

export interface ReadableStore<T> {
  get(): T;
  subscribe(listener: () => void): () => void;
}

type Listener = () => void;

let held = 0;

/** How many listeners all stores hold now. */
export function heldListeners(): number {
  return held;
}

/** The listeners of one store. */
export class Listeners {
  private readonly set = new Set<Listener>();

  get size(): number {
    return this.set.size;
  }

  subscribe = (listener: Listener): (() => void) => {
    if (!this.set.has(listener)) {
      this.set.add(listener);
      held++;
    }
    return () => {
      if (this.set.delete(listener)) held--;
    };
  };

  /** Lets go of every listener, as when the store's owner goes away. */
  clear(): void {
    held -= this.set.size;
    this.set.clear();
  }

  /** Calls every listener; one that throws does not stop the others. */
  notify(): void {
    for (const l of [...this.set]) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  }
}

export class Store<T> implements ReadableStore<T> {
  private snapshot: T;
  private readonly listeners = new Listeners();

  constructor(initial: T) {
    this.snapshot = initial;
  }

  get = (): T => this.snapshot;

  subscribe = (listener: () => void): (() => void) => this.listeners.subscribe(listener);

  /** Replaces the snapshot; listeners run only when it changed. */
  set(next: T): void {
    if (Object.is(next, this.snapshot)) return;
    this.snapshot = next;
    this.listeners.notify();
  }

  update(change: (current: T) => T): void {
    this.set(change(this.snapshot));
  }

  /** Lets go of every listener: the store's owner is gone and nothing reads it any more. */
  release(): void {
    this.listeners.clear();
  }
}

export function useStore<T>(store: ReadableStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** A slice of a store; the view redraws only when the slice changes (compared by identity). */
export function useStoreSlice<T, S>(store: ReadableStore<T>, select: (value: T) => S): S {
  const get = () => select(store.get());
  return useSyncExternalStore(store.subscribe, get, get);
}

export interface ResourceView<T> {
  value: T | null;
  error: string | null;
}

/**
 * One value kept current from the back end: one load at a time, a refetch during a load
 * queues exactly one more, and a failure keeps the last value beside the failure's kind.
 * Disposing it starts a new generation: answers of the old one are dropped.
 */
export class Resource<T> extends Store<ResourceView<T>> {
  private started = false;
  private inFlight = false;
  private queued = false;
  private disposed = false;
  private generation = 0;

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
    this.generation++;
  }

  private async run(): Promise<void> {
    const generation = this.generation;
    const current = () => generation === this.generation;
    this.inFlight = true;
    try {
      do {
        this.queued = false;
        try {
          const value = await this.next();
          if (!current()) return;
          this.set({ value, error: null });
        } catch (e) {
          if (!current()) return;
          const kind = toApiError(e).kind;
          reportFailure(this.label, kind);
          this.set({ ...this.get(), error: kind });
        }
      } while (this.queued && current());
    } finally {
      this.inFlight = false;
    }
  }
}
