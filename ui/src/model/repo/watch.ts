// The watch that keeps the back end reporting a repository's changes while a tab shows it:
// the holders of one path counted per command client, and what a hidden tab missed replayed
// once when it shows.

import { reportFailure, toApiError } from '../../lib/error';
import type { RepoChange } from '../../api/types';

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
