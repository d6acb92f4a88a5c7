// The page's local storage under the "vorn." keys. A storage that is full, disabled or
// throwing never breaks a view: reads fall back to the default, writes are dropped.

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const STORAGE_KEYS = {
  layout: 'vorn.layout',
  changesView: 'vorn.changes.view',
  imageMode: 'vorn.preview.imageMode',
  diffPaneFraction: 'vorn.diffPane.fraction',
  terminalFraction: 'vorn.terminal.fraction',
  legacyDiffMode: 'vorn.diff.mode',
} as const;

export function pageStorage(): StorageLike | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readText(storage: StorageLike | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeText(storage: StorageLike | null, key: string, value: string): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** One of the allowed texts, else the default. */
export function readChoice<T extends string>(storage: StorageLike | null, key: string, allowed: readonly T[], fallback: T): T {
  const v = readText(storage, key);
  return v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}

/** A stored fraction counts only strictly between 0 and 1. */
export function readFraction(storage: StorageLike | null, key: string, fallback: number): number {
  const v = readText(storage, key);
  if (v === null) return fallback;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 && n < 1 ? n : fallback;
}

/** A maximised pane (fraction 1 or more) is not stored. */
export function writeFraction(storage: StorageLike | null, key: string, value: number): void {
  if (!(value > 0 && value < 1)) return;
  writeText(storage, key, String(value));
}
