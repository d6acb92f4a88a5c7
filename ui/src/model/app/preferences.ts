// The preferences with their ordered write queue, the fonts derived from them, author
// pictures asked in batches with retries, and the per-repository AI permission.

import { useSyncExternalStore } from 'react';
import type { Api } from '../../api/client';
import type { AvatarAnswer, AvatarRequest } from '../../api/github';
import type { FontChoice, Preferences } from '../../api/settings';
import { reportFailure, toApiError } from '../../lib/error';
import type { AiProvider } from '../../lib/errorTexts';
import { AVATAR_RETRY_MS } from '../../lib/constants';
import { STORAGE_KEYS, pageStorage, type StorageLike } from '../../lib/storage';
import { Listeners } from '../../lib/store';

type Listener = () => void;

// ---- Preferences -------------------------------------------------------------------

export class PreferencesStore {
  private current: Preferences;
  private accepted: Preferences;
  private pending: Array<Partial<Preferences>> = [];
  private chain: Promise<unknown> = Promise.resolve();
  private readonly listeners = new Listeners();

  constructor(
    initial: Preferences,
    private readonly api: Pick<Api, 'setPreferences'>,
  ) {
    this.current = initial;
    this.accepted = initial;
  }

  get = (): Preferences => this.current;
  saved = (): Preferences => this.accepted;
  subscribe = this.listeners.subscribe;

  pendingSets<K extends keyof Preferences>(key: K, value: Preferences[K]): boolean {
    return this.pending.some((c) => key in c && c[key] === value);
  }

  set(change: Partial<Preferences>): Promise<void> {
    this.pending.push(change);
    this.current = { ...this.current, ...change };
    this.listeners.notify();
    const run = this.chain.then(async () => {
      const upTo = this.pending.indexOf(change);
      const sent = this.pending.slice(0, upTo + 1).reduce<Preferences>((p, c) => ({ ...p, ...c }), this.accepted);
      try {
        await this.api.setPreferences(sent);
        this.accepted = sent;
        this.drop(change);
        this.listeners.notify();
      } catch (error) {
        this.drop(change);
        this.current = this.pending.reduce<Preferences>((p, c) => ({ ...p, ...c }), this.accepted);
        this.listeners.notify();
        throw toApiError(error);
      }
    });
    this.chain = run.catch(() => undefined);
    return run;
  }

  private drop(change: Partial<Preferences>): void {
    this.pending = this.pending.filter((c) => c !== change);
  }
}

export function usePreferences(store: PreferencesStore): Preferences {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** The diff layout and its setter; a failed write is reported. */
export function useDiffMode(store: PreferencesStore): [Preferences['diffMode'], (mode: Preferences['diffMode']) => void] {
  const mode = usePreferences(store).diffMode;
  return [mode, (next) => void store.set({ diffMode: next }).catch((e) => reportFailure('setPreferences', toApiError(e).kind))];
}

// ---- Fonts ---------------------------------------------------------------------------

export type FontRole = 'ui' | 'code';

const OWN_FAMILY: Record<FontRole, string> = { ui: 'Vorn Inter', code: 'Vorn JetBrains Mono' };
const SYSTEM_STACK: Record<FontRole, string> = {
  ui: 'ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, Segoe UI, Roboto, Helvetica Neue, Arial, Noto Sans, sans-serif, Apple Color Emoji, Segoe UI Emoji, Segoe UI Symbol, Noto Color Emoji',
  code: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace',
};

const quoteFamily = (name: string) => `"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"`;

export function familyValue(choice: FontChoice, role: FontRole): string {
  switch (choice.kind) {
    case 'system':
      return SYSTEM_STACK[role];
    case 'family':
      return `${quoteFamily(choice.family)}, ${quoteFamily(OWN_FAMILY[role])}, ${SYSTEM_STACK[role]}`;
    default:
      return `${quoteFamily(OWN_FAMILY[role])}, ${SYSTEM_STACK[role]}`;
  }
}

const fontListeners = new Listeners();

export function onFontsChange(listener: Listener): () => void {
  return fontListeners.subscribe(listener);
}

interface StyledElement {
  style: { getPropertyValue(name: string): string; setProperty(name: string, value: string): void };
}

export function applyFonts(store: Pick<PreferencesStore, 'get' | 'subscribe'>, element: StyledElement = document.documentElement): () => void {
  const apply = () => {
    const prefs = store.get();
    let changed = false;
    for (const [name, value] of [
      ['--font-sans', familyValue(prefs.uiFont, 'ui')],
      ['--font-mono', familyValue(prefs.codeFont, 'code')],
    ] as const) {
      if (element.style.getPropertyValue(name) !== value) {
        element.style.setProperty(name, value);
        changed = true;
      }
    }
    if (changed) fontListeners.notify();
  };
  apply();
  return store.subscribe(apply);
}

export interface FontSetLike {
  load(font: string): Promise<unknown>;
}

/** true when every font settled in time; false after the time limit or an abort. */
export function loadFonts(prefs: Pick<Preferences, 'uiFont' | 'codeFont'>, fonts: FontSetLike, limitMs: number, signal?: AbortSignal): Promise<boolean> {
  const loads = (
    [
      [prefs.uiFont, 'ui'],
      [prefs.codeFont, 'code'],
    ] as const
  )
    .filter(([choice]) => choice.kind !== 'system')
    .map(([choice, role]) => fonts.load(`16px ${familyValue(choice, role)}`).catch(() => undefined));
  return new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve(false);
    });
    Promise.all(loads).then(() => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// ---- Avatars -----------------------------------------------------------------------

type AvatarEntry =
  | { kind: 'image'; url: string }
  | { kind: 'miss'; githubTried: boolean; tried: Set<string> }
  | { kind: 'retry'; at: number; asks: Map<string, string | null> };

export type AvatarView = { kind: 'image'; url: string } | { kind: 'none' };

export interface AvatarClock {
  now(): number;
  setTimeout(cb: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: AvatarClock = {
  now: () => Date.now(),
  setTimeout: (cb, ms) => setTimeout(cb, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const AVATAR_BATCH = 100;
const MAX_REMEMBERED = 5;
const MAX_PARKED = 100;

const normalEmail = (e: string) => e.trim().toLowerCase();
const pair = (path: string, sha: string) => `${path}\u0000${sha}`;

export class AvatarStore {
  private readonly entries = new Map<string, AvatarEntry>();
  private readonly flying = new Map<string, { path: string; sha: string | null }>();
  private skipped: Array<{ path: string; item: AvatarRequest }> = [];
  private enabled = false;
  private readonly parked = new Map<string, Map<string, string | null>>();
  private timer: unknown = null;
  private readonly listeners = new Listeners();

  constructor(
    private readonly api: Pick<Api, 'getAvatars'>,
    private readonly clock: AvatarClock = realClock,
  ) {}

  subscribe = this.listeners.subscribe;

  get(email: string): AvatarView {
    const e = this.entries.get(normalEmail(email));
    return this.enabled && e?.kind === 'image' ? { kind: 'image', url: e.url } : { kind: 'none' };
  }

  want(path: string, items: readonly AvatarRequest[]): void {
    this.ask(path, items, false);
  }

  setEnabled(flag: boolean): void {
    if (flag === this.enabled) return;
    this.enabled = flag;
    this.listeners.notify();
    if (!flag) return;
    const parked = [...this.parked];
    this.parked.clear();
    for (const [path, asks] of parked) this.ask(path, [...asks].map(([email, sha]) => ({ email, sha })), true);
    this.askRemembered(() => true);
  }

  private ask(path: string, items: readonly AvatarRequest[], forced: boolean): void {
    if (!this.enabled) {
      const parked = this.parked.get(path) ?? new Map<string, string | null>();
      for (const item of items) {
        const email = normalEmail(item.email);
        // Authors already answered for are not kept: a page offered again would push out
        // the ones still to ask, which only have this one chance when pictures come back.
        if (email === '' || !this.askable(this.entries.get(email), path, item.sha)) continue;
        parked.delete(email);
        parked.set(email, item.sha);
        while (parked.size > MAX_PARKED) parked.delete(parked.keys().next().value!);
      }
      this.parked.set(path, parked);
      return;
    }
    const chosen = new Map<string, AvatarRequest>();
    for (const item of items) {
      const email = normalEmail(item.email);
      if (email === '') continue;
      const flight = this.flying.get(email);
      if (flight) {
        if (flight.path !== path || flight.sha !== item.sha) this.skipped.push({ path, item: { email, sha: item.sha } });
        continue;
      }
      if (!this.needsAsking(email, path, item.sha, forced)) continue;
      const kept = chosen.get(email);
      if (!kept || (kept.sha === null && item.sha !== null)) chosen.set(email, { email, sha: item.sha });
    }
    const list = [...chosen.values()];
    for (let i = 0; i < list.length; i += AVATAR_BATCH) this.send(path, list.slice(i, i + AVATAR_BATCH));
  }

  /** Whether an author may still get a picture from an ask: unknown, failed, or a miss this commit may still find. */
  private askable(e: AvatarEntry | undefined, path: string, sha: string | null): boolean {
    if (!e || e.kind === 'retry') return true;
    if (e.kind === 'image') return false;
    return !e.githubTried && sha !== null && e.tried.size < MAX_REMEMBERED && !e.tried.has(pair(path, sha));
  }

  private needsAsking(email: string, path: string, sha: string | null, forced: boolean): boolean {
    const e = this.entries.get(email);
    if (e?.kind !== 'retry') return this.askable(e, path, sha);
    if (forced || this.clock.now() - e.at >= AVATAR_RETRY_MS) return true;
    if (!e.asks.has(path) || (e.asks.get(path) === null && sha !== null)) {
      if (e.asks.has(path) || e.asks.size < MAX_REMEMBERED) e.asks.set(path, sha);
    }
    return false;
  }

  private send(path: string, batch: AvatarRequest[]): void {
    for (const item of batch) this.flying.set(item.email, { path, sha: item.sha });
    let call: Promise<AvatarAnswer[]>;
    try {
      call = this.api.getAvatars(path, batch);
    } catch {
      call = Promise.reject(new Error('getAvatars'));
    }
    call.then(
      (answers) => this.settle(path, batch, answers),
      () => this.settle(path, batch, []),
    );
  }

  private settle(path: string, batch: AvatarRequest[], answers: readonly AvatarAnswer[]): void {
    const byEmail = new Map(answers.map((a) => [normalEmail(a.email), a.result]));
    let retrying = false;
    for (const item of batch) {
      const result = byEmail.get(item.email);
      const before = this.entries.get(item.email);
      if (result?.kind === 'image') this.entries.set(item.email, { kind: 'image', url: result.url });
      else if (result?.kind === 'miss') {
        const tried = before?.kind === 'miss' ? new Set(before.tried) : new Set<string>();
        if (item.sha !== null) tried.add(pair(path, item.sha));
        this.entries.set(item.email, { kind: 'miss', githubTried: result.githubTried, tried });
      } else {
        const asks = before?.kind === 'retry' ? before.asks : new Map<string, string | null>();
        if (!asks.has(path)) asks.set(path, item.sha);
        this.entries.set(item.email, { kind: 'retry', at: this.clock.now(), asks });
        retrying = true;
      }
      this.flying.delete(item.email);
    }
    if (retrying) this.scheduleRetry();
    this.listeners.notify();
    const skipped = this.skipped;
    this.skipped = [];
    for (const { path: p, item } of skipped) this.ask(p, [item], true);
  }

  private scheduleRetry(): void {
    if (this.timer !== null) return;
    let soonest = Infinity;
    for (const e of this.entries.values()) if (e.kind === 'retry') soonest = Math.min(soonest, Math.max(0, e.at + AVATAR_RETRY_MS - this.clock.now()));
    if (soonest === Infinity) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.askRemembered((e) => this.clock.now() - e.at >= AVATAR_RETRY_MS);
      this.scheduleRetry();
    }, soonest);
  }

  private askRemembered(due: (e: Extract<AvatarEntry, { kind: 'retry' }>) => boolean): void {
    const byPath = new Map<string, AvatarRequest[]>();
    for (const [email, e] of this.entries) {
      if (e.kind !== 'retry' || this.flying.has(email) || !due(e)) continue;
      for (const [path, sha] of e.asks) byPath.set(path, [...(byPath.get(path) ?? []), { email, sha }]);
    }
    for (const [path, items] of byPath) this.ask(path, items, true);
  }
}

/** Pictures show only while avatars are on as shown and as saved, and no change turns them off. */
export function linkAvatars(prefs: PreferencesStore, avatars: AvatarStore): () => void {
  const sync = () => avatars.setEnabled(prefs.get().avatars && prefs.saved().avatars && !prefs.pendingSets('avatars', false));
  sync();
  return prefs.subscribe(sync);
}

// ---- AI permissions -------------------------------------------------------------------

export class AiPermissions {
  private allowed: Map<string, Set<AiProvider>>;
  private readonly sorted = new Map<string, AiProvider[]>();
  private readonly listeners = new Listeners();

  constructor(
    initial: Record<string, AiProvider[]>,
    private readonly api: Pick<Api, 'setAiAllowed'>,
  ) {
    this.allowed = new Map(Object.entries(initial).map(([p, list]) => [p, new Set(list)]));
  }

  subscribe = this.listeners.subscribe;

  isAllowed(path: string, provider: AiProvider): boolean {
    return this.allowed.get(path)?.has(provider) ?? false;
  }

  allowedFor = (path: string): AiProvider[] => {
    let list = this.sorted.get(path);
    if (!list) {
      list = [...(this.allowed.get(path) ?? [])].sort();
      this.sorted.set(path, list);
    }
    return list;
  };

  async set(path: string, provider: AiProvider, allowed: boolean): Promise<void> {
    const apply = (on: boolean) => {
      const set = new Set(this.allowed.get(path) ?? []);
      if (on) set.add(provider);
      else set.delete(provider);
      if (set.size === 0) this.allowed.delete(path);
      else this.allowed.set(path, set);
      this.sorted.delete(path);
      this.listeners.notify();
    };
    apply(allowed);
    try {
      await this.api.setAiAllowed(path, provider, allowed);
    } catch (error) {
      if (this.isAllowed(path, provider) === allowed) apply(!allowed);
      throw toApiError(error);
    }
  }
}

// ---- The older diff-layout key ------------------------------------------------------------

export async function migrateDiffMode(store: PreferencesStore, storage: StorageLike | null = pageStorage()): Promise<void> {
  let stored: string | null;
  try {
    stored = storage ? storage.getItem(STORAGE_KEYS.legacyDiffMode) : null;
  } catch {
    return;
  }
  if (stored === null) return;
  if (stored === 'split' && store.get().diffMode !== 'split') {
    try {
      await store.set({ diffMode: 'split' });
    } catch {
      return;
    }
  }
  try {
    storage?.removeItem(STORAGE_KEYS.legacyDiffMode);
  } catch {
    // the key is read again at the next start
  }
}
