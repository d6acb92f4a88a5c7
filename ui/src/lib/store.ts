// The store kernel: one listener set for every store of the interface, a plain store with
// `subscribe` and a snapshot getter read by views through React's external-store hook, a
// resource that keeps one value current from the back end, and a count of the listeners held over all stores, so a test can see that a closed
// tab let go of its own. Snapshots are immutable and replaced on change.

import { useSyncExternalStore } from 'react';
import { reportFailure, toApiError, type VornErrorKind } from './error';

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
  #snapshot: T;
  private readonly listeners = new Listeners();

  constructor(initial: T) {
    this.#snapshot = initial;
  }

  get = (): T => this.#snapshot;

  subscribe = (listener: () => void): (() => void) => this.listeners.subscribe(listener);

  /** Replaces the snapshot; listeners run only when it changed. */
  set(next: T): void {
    if (Object.is(next, this.#snapshot)) return;
    this.#snapshot = next;
    this.listeners.notify();
  }

  update(change: (current: T) => T): void {
    this.set(change(this.#snapshot));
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
 * A store kept current from the back end, one load at a time: asking during a load queues
 * exactly one more, and a new generation drops the answers still on their way. What a load
 * asks and how its answer or failure shows is the subclass's part; while one load runs,
 * fields the subclass set in `fetch` still describe it when its answer arrives.
 */
export abstract class Loader<T, V> extends Store<V> {
  private inFlight = false;
  private again = false;
  private generation = 0;
  private halted = false;

  /** What one load asks; `current` tells whether its answers still count. */
  protected abstract fetch(current: () => boolean): Promise<T>;
  /** The snapshot an answer makes, or null to leave the shown one. */
  protected abstract answered(value: T): V | null;
  /** The snapshot a failure of that kind makes, or null to leave the shown one. */
  protected abstract failed(kind: VornErrorKind): V | null;
  /** Whether a load is worth asking now (checked before each one). */
  protected due(): boolean {
    return true;
  }

  protected get loading(): boolean {
    return this.inFlight;
  }

  /** Whether another load was asked for while this one was on its way. */
  protected get queued(): boolean {
    return this.again;
  }

  /** Loads now, or once more after the load in flight. */
  protected ask(): void {
    if (this.halted) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    void this.run();
  }

  /** Drops the answer on its way: it shows nothing. */
  protected drop(): void {
    this.generation++;
  }

  /** Drops the answer on its way and asks nothing more. */
  protected halt(): void {
    this.halted = true;
    this.generation++;
  }

  private async run(): Promise<void> {
    this.inFlight = true;
    try {
      do {
        this.again = false;
        if (!this.due()) continue;
        const generation = this.generation;
        const current = () => generation === this.generation;
        let next: V | null;
        try {
          const value = await this.fetch(current);
          next = current() ? this.answered(value) : null;
        } catch (e) {
          next = current() ? this.failed(toApiError(e).kind) : null;
        }
        if (next !== null) this.set(next);
      } while (this.again && !this.halted);
    } finally {
      this.inFlight = false;
    }
  }
}

/**
 * One value kept current from the back end: one load at a time, a refetch during a load
 * queues exactly one more, and a failure keeps the last value beside the failure's kind.
 * Disposing it drops the answers still on their way.
 */
export class Resource<T> extends Loader<T, ResourceView<T>> {
  private started = false;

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
    this.ask();
  }

  refetch = (): void => {
    if (!this.started) return this.start();
    this.ask();
  };

  dispose(): void {
    this.halt();
  }

  protected fetch(): Promise<T> {
    const seed = this.seed;
    this.seed = null;
    return seed ?? this.load();
  }

  protected answered(value: T): ResourceView<T> {
    return { value, error: null };
  }

  protected failed(kind: VornErrorKind): ResourceView<T> {
    reportFailure(this.label, kind);
    return { ...this.get(), error: kind };
  }
}
