// The selected commit's details, with a small cache of recently shown commits, and the
// steps that keep the selection and the picked commits on the right rows after a reload.

import type { CommitDetails, GraphOptions } from '../../api/graph';
import { reportError, type VornErrorKind } from '../../lib/error';
import { Loader, Store, type ReadableStore } from '../../lib/store';

export const DETAILS_CACHE = 64;
export const LOCATE_SPAN = 1000;
export const LOCATE_BATCH = 8;
export const WIP_SHA = 'wip';

export interface DetailsApi {
  getCommit(path: string, sha: string): Promise<CommitDetails>;
}

export interface LocateApi {
  locateCommit(path: string, sha: string, within: number | null | undefined, options: GraphOptions): Promise<number | null>;
}

export interface Loaded {
  sha: string | null;
  details: CommitDetails | null;
  error: VornErrorKind | null;
}

interface Wanted {
  sha: string;
  key: unknown;
}

const NOTHING: Loaded = { sha: null, details: null, error: null };

export class CommitDetailsStore extends Loader<CommitDetails, Loaded> {
  private wanted: Wanted | null = null;
  private asked: Wanted | null = null;
  private done: Wanted | null = null;
  /** Insertion order is recency: the first entry is the least recently remembered. */
  private readonly cache = new Map<string, CommitDetails>();
  private onGone: (sha: string) => void = () => undefined;

  constructor(
    private readonly api: DetailsApi,
    private readonly path: string,
  ) {
    super(NOTHING);
  }

  setOnGone(callback: (sha: string) => void): void {
    this.onGone = callback;
  }

  want(sha: string | null, key: unknown): void {
    const changed = sha !== (this.wanted?.sha ?? null);
    this.wanted = sha === null ? null : { sha, key };
    if (changed && sha !== null) {
      const cached = this.cache.get(sha);
      if (cached) {
        this.remember(sha, cached);
        this.set({ sha, details: cached, error: null });
      }
    }
    this.ask();
  }

  dispose(): void {
    this.halt();
  }

  private remember(sha: string, details: CommitDetails): void {
    this.cache.delete(sha);
    this.cache.set(sha, details);
    while (this.cache.size > DETAILS_CACHE) this.cache.delete(this.cache.keys().next().value!);
  }

  private stillWanted(sha: string): boolean {
    return this.wanted?.sha === sha;
  }

  protected override due(): boolean {
    const w = this.wanted;
    return w !== null && !(this.done !== null && this.done.sha === w.sha && this.done.key === w.key);
  }

  protected fetch(): Promise<CommitDetails> {
    const w = (this.asked = this.wanted!);
    return this.api.getCommit(this.path, w.sha);
  }

  protected answered(details: CommitDetails): Loaded | null {
    const w = (this.done = this.asked!);
    this.remember(w.sha, details);
    return this.stillWanted(w.sha) ? { sha: w.sha, details, error: null } : null;
  }

  protected failed(kind: VornErrorKind): Loaded | null {
    const w = (this.done = this.asked!);
    if (kind === 'unknownCommit') {
      this.cache.delete(w.sha);
      if (this.stillWanted(w.sha)) this.onGone(w.sha);
      return null;
    }
    return this.stillWanted(w.sha) ? { sha: w.sha, details: null, error: kind } : null;
  }
}

/** The loaded details when they are those of `sha`, else nothing. */
export function detailsOf(loaded: Loaded, sha: string | null): Omit<Loaded, 'sha'> {
  return loaded.sha === sha && sha !== null ? { details: loaded.details, error: loaded.error } : { details: null, error: null };
}

export interface DetailsInputs {
  selection: ReadableStore<Selection | null>;
  /** A new refs object loads the shown details again. */
  refs: ReadableStore<{ value: unknown }>;
  stashes: ReadableStore<{ value: readonly { sha: string }[] | null }>;
  /** The selected commit left the history. */
  onGone(sha: string): void;
}

/**
 * What the selection shows: the selected commit's details (none for the working-changes
 * row) and, for a stash, the commit holding its untracked files. It follows the selection
 * as it is set, so a commit chosen in the graph reaches the details without a render.
 */
export class SelectedDetails {
  readonly commit: CommitDetailsStore;
  readonly untracked: CommitDetailsStore;
  /** The commit of the selected stash's untracked files, when it has one. */
  readonly untrackedSha = new Store<string | null>(null);

  constructor(api: DetailsApi, path: string, inputs: DetailsInputs) {
    const commit = (this.commit = new CommitDetailsStore(api, path));
    const untracked = (this.untracked = new CommitDetailsStore(api, path));
    commit.setOnGone((sha) => inputs.onGone(sha));
    const selected = () => {
      const sha = inputs.selection.get()?.sha ?? null;
      return sha === WIP_SHA ? null : sha;
    };
    const follow = () => {
      const sha = selected();
      const key = inputs.refs.get().value;
      commit.want(sha, key);
      const stash = sha !== null && (inputs.stashes.get().value?.some((s) => s.sha === sha) ?? false);
      const next = stash ? (detailsOf(commit.get(), sha).details?.parents[2] ?? null) : null;
      this.untrackedSha.set(next);
      untracked.want(next, key);
    };
    for (const store of [inputs.selection, inputs.refs, inputs.stashes, commit]) store.subscribe(follow);
    follow();
  }

  stores(): Store<unknown>[] {
    return [this.commit, this.untracked, this.untrackedSha] as Store<unknown>[];
  }

  dispose(): void {
    this.commit.dispose();
    this.untracked.dispose();
  }
}

// ---- Keeping the selection located --------------------------------------------------------

export interface Selection {
  sha: string;
  index: number;
}

export interface Picked {
  shas: readonly string[];
  rows: ReadonlyMap<string, number>;
  isAt(sha: string, row: number): boolean;
  /** The picks located again: a row, or null for a commit the history no longer holds. */
  onLocated(found: Map<string, number | null>): void;
}

/** Cancelled by a newer reload. */
export interface Abandon {
  readonly abandoned: boolean;
}

/** After a reload: locates the selected commit, then the picked commits that moved, eight at a time. */
export async function locateAfterReload(
  api: LocateApi,
  path: string,
  options: GraphOptions,
  selection: Selection | null,
  onLocated: (sha: string, row: number | null) => void,
  picked: Picked | null,
  token: Abandon,
): Promise<void> {
  if (selection && selection.sha !== WIP_SHA) {
    const sel = selection;
    api.locateCommit(path, sel.sha, sel.index + LOCATE_SPAN, options).then(
      (row) => {
        if (!token.abandoned) onLocated(sel.sha, row);
      },
      (e: unknown) => reportError('locateCommit', e),
    );
  }
  if (!picked) return;
  const moved = picked.shas.filter((sha) => sha !== selection?.sha && !picked.isAt(sha, picked.rows.get(sha) ?? -1));
  const found = new Map<string, number | null>();
  for (let i = 0; i < moved.length; i += LOCATE_BATCH) {
    if (token.abandoned) return;
    const batch = moved.slice(i, i + LOCATE_BATCH);
    const rows = await Promise.all(
      batch.map((sha) =>
        api.locateCommit(path, sha, (picked.rows.get(sha) ?? 0) + LOCATE_SPAN, options).catch((e: unknown) => {
          // A failed locate says nothing about the commit: it keeps its pick.
          reportError('locateCommit', e);
          return undefined;
        }),
      ),
    );
    batch.forEach((sha, k) => {
      const row = rows[k];
      if (row !== undefined) found.set(sha, row);
    });
  }
  if (!token.abandoned && found.size > 0) picked.onLocated(found);
}

export interface RepairContext {
  api: LocateApi;
  path: string;
  options: GraphOptions;
  selection: () => Selection | null;
  head: string | null;
  setSelection(next: Selection | null): void;
  bases: ReadonlyMap<string, { base: string }>;
  /** SHAs already repaired once. */
  repaired: Set<string>;
  /**
   * Whether the graph's layout still holds the commit near the row: a locate can answer for a
   * history the graph has not drawn yet (an outside amend right behind a change of the tree).
   */
  shown?: (sha: string, near: number) => boolean;
}

/** Puts the selection back on its located row; a vanished commit falls back to its base, else HEAD. */
export async function repairSelection(c: RepairContext, sha: string, row: number | null): Promise<void> {
  const base = c.bases.get(sha)?.base;
  if (row !== null || base === undefined) {
    const sel = c.selection();
    if (sel?.sha !== sha) return;
    // Still drawn: the layout without it is on its way, and the graph follows a rewritten
    // commit into it, or the locate after it clears the selection.
    if (row === null && c.shown?.(sha, sel.index)) return;
    c.setSelection(row === null ? null : { sha, index: row });
    return;
  }
  if (c.repaired.has(sha)) return;
  c.repaired.add(sha);
  const sel = c.selection();
  if (sel?.sha !== sha) return;
  const within = sel.index + LOCATE_SPAN;
  const located = await c.api.locateCommit(c.path, base, within, c.options).catch(() => null);
  if (located !== null) {
    if (c.selection()?.sha === sha) c.setSelection({ sha: base, index: located });
    return;
  }
  if (c.head === null) {
    if (c.selection()?.sha === sha) c.setSelection(null);
    return;
  }
  let headRow: number | null = null;
  if (c.head !== sha) headRow = await c.api.locateCommit(c.path, c.head, within, c.options).catch(() => null);
  if (c.selection()?.sha !== sha) return;
  c.setSelection({ sha: c.head, index: headRow ?? (c.options.wip ? 1 : 0) });
}
