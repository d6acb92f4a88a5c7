// The interface's copy of the library, with what only the interface knows: entries being
// removed, folders found missing and paths an import just added.

import type { Api } from '../../api/client';
import type { LibraryEntry, LibraryView } from '../../api/library';
import type { RepoHead } from '../../api/branches';
import { reportFailure, toApiError } from '../../lib/error';
import { Store, useStore } from '../../lib/store';
import { failedText } from '../../lib/errorTexts';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';

export interface LibrarySnapshot {
  revision: number;
  entries: LibraryEntry[];
  hintHidden: boolean;
  /** Path keys whose folder is missing, less those of entries being cloned. */
  missing: ReadonlySet<string>;
  landed: ReadonlySet<string>;
}

export interface HeadReport {
  path: string;
  missing: boolean;
}

type LibraryApi = Pick<Api, 'loadLibrary' | 'removeFromLibrary' | 'restoreLibraryEntries' | 'missingLibraryPaths'>;

export class LibraryStore {
  private accepted: LibraryView = { revision: -1, entries: [], hintHidden: false };
  private readonly hidden = new Map<string, { settled: boolean }>();
  private missing = new Set<string>();
  private readonly landed = new Set<string>();
  private checking = false;
  private readonly published: Store<LibrarySnapshot>;

  constructor(
    private readonly api: LibraryApi,
    private readonly platform: Platform,
  ) {
    this.published = new Store(this.snapshot());
  }

  get view() {
    return this.published.get;
  }

  get subscribe() {
    return this.published.subscribe;
  }

  key(path: string): string {
    return pathKey(path, this.platform);
  }

  async load(): Promise<void> {
    try {
      this.accept(await this.api.loadLibrary());
    } catch (error) {
      console.warn(failedText('loadLibrary'), toApiError(error).kind);
    }
  }

  accept(view: LibraryView): void {
    if (view.revision <= this.accepted.revision) return;
    const wasCloning = this.accepted.entries.filter((e) => e.cloning !== null).map((e) => this.key(e.path));
    this.accepted = view;
    if (wasCloning.some((k) => this.missing.has(k))) {
      this.missing = new Set(this.missing);
      for (const k of wasCloning) this.missing.delete(k);
    }
    for (const [k, h] of [...this.hidden]) if (h.settled) this.hidden.delete(k);
    this.publish();
  }

  async remove(paths: readonly string[]): Promise<LibraryEntry[] | null> {
    const keys = paths.map((p) => this.key(p));
    for (const k of keys) this.hidden.set(k, { settled: false });
    this.publish();
    try {
      const removed = await this.api.removeFromLibrary([...paths]);
      const gone = new Set(removed.map((e) => this.key(e.path)));
      const held = new Set(this.accepted.entries.map((e) => this.key(e.path)));
      for (const k of keys) {
        if (!gone.has(k) || !held.has(k)) this.hidden.delete(k);
        else this.hidden.set(k, { settled: true });
      }
      this.publish();
      return removed;
    } catch (error) {
      for (const k of keys) this.hidden.delete(k);
      this.publish();
      console.warn(failedText('removeFromLibrary'), toApiError(error).kind);
      return null;
    }
  }

  async restore(entries: LibraryEntry[]): Promise<void> {
    try {
      await this.api.restoreLibraryEntries(entries);
    } catch (error) {
      console.warn(failedText('restoreLibraryEntries'), toApiError(error).kind);
    }
  }

  async checkMissing(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    try {
      const paths = await this.api.missingLibraryPaths();
      this.missing = new Set(paths.map((p) => this.key(p)));
      this.publish();
    } catch (error) {
      console.warn(failedText('missingLibraryPaths'), toApiError(error).kind);
    } finally {
      this.checking = false;
    }
  }

  reportHeads(reports: readonly HeadReport[]): void {
    const cloning = new Set(this.accepted.entries.filter((e) => e.cloning !== null).map((e) => this.key(e.path)));
    let next: Set<string> | null = null;
    for (const r of reports) {
      const k = this.key(r.path);
      if (cloning.has(k) || this.missing.has(k) === r.missing) continue;
      next ??= new Set(this.missing);
      if (r.missing) next.add(k);
      else next.delete(k);
      this.missing = next;
    }
    if (next) this.publish();
  }

  markLanded(paths: readonly string[]): void {
    for (const p of paths) this.landed.add(this.key(p));
    this.publish();
  }

  unmarkLanded(paths: readonly string[]): void {
    for (const p of paths) this.landed.delete(this.key(p));
    this.publish();
  }

  takeLanded(path: string): boolean {
    return this.landed.delete(this.key(path));
  }

  private snapshot(): LibrarySnapshot {
    const cloning = new Set(this.accepted.entries.filter((e) => e.cloning !== null).map((e) => this.key(e.path)));
    return {
      revision: this.accepted.revision,
      entries: this.accepted.entries.filter((e) => !this.hidden.has(this.key(e.path))),
      hintHidden: this.accepted.hintHidden,
      missing: new Set([...this.missing].filter((k) => !cloning.has(k))),
      landed: new Set(this.landed),
    };
  }

  private publish(): void {
    this.published.set(this.snapshot());
  }
}

export function useLibrary(store: LibraryStore): LibrarySnapshot {
  return useStore({ get: store.view, subscribe: store.subscribe });
}

/** The heads of the repositories at `paths` (branch, main worktree, whether missing); null when they could not be read. */
export function readHeads(api: Pick<Api, 'repoHeads'>, paths: string[]): Promise<RepoHead[] | null> {
  return api.repoHeads(paths).then(
    (answers) => answers,
    (error) => {
      reportFailure('repoHeads', toApiError(error).kind);
      return null;
    },
  );
}
