// Records the store tests build their cases from.

import type { LibraryEntry } from '../../api/library';
import { vi } from 'vitest';
import { Listeners } from '../../lib/store';
import type { KeyInput } from './keys';

/** A library entry opened once at the start of 2026, never opened since. */
export const libraryEntry = (path: string, more: Partial<LibraryEntry> = {}): LibraryEntry => ({
  path,
  lastOpened: null,
  cloneUrl: null,
  lastBranch: null,
  tracking: null,
  addedBy: 'opened',
  addedAt: '2026-01-01T00:00:00Z',
  cloning: null,
  ...more,
});

/** A key event with no modifier held unless given. */
export const keyEvent = (key: string, code: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** An avatar store whose pictures the test hands out with `show`. */
export function fakeAvatars() {
  const listeners = new Listeners();
  const pictures = new Map<string, string>();
  return {
    want: vi.fn(),
    get: (email: string) => (pictures.has(email) ? { kind: 'image' as const, url: pictures.get(email)! } : { kind: 'none' as const }),
    subscribe: listeners.subscribe,
    show(email: string, url: string) {
      pictures.set(email, url);
      listeners.notify();
    },
  };
}
