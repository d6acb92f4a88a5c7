// The store kernel: one listener set for every store of the interface, a plain store with
// `subscribe` and a snapshot getter read by views through React's external-store hook,
// and a count of the listeners held over all stores, so a test can see that a closed
// tab let go of its own. Snapshots are immutable and replaced on change.

import { useSyncExternalStore } from 'react';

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
