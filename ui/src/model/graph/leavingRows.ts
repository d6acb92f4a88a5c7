// Which loaded commits go with the refs being deleted, and which commit each falls back to.
// A commit leaves only when nothing else keeps it: a ref outside the deletion, a child that
// stays, or the working changes on top of it.

import type { GraphRef, GraphRow } from '../../api/graph';
import { refKey } from '../../lib/refs';
import { WIP } from './graphModel';

export interface LeavingRows {
  shas: ReadonlySet<string>;
  /** Leaving commit → the kept commit it falls back to. */
  bases: ReadonlyMap<string, string>;
  /** Leaving commit → the key of the ref it leaves with. */
  refs: ReadonlyMap<string, string>;
}

export const NO_LEAVING: LeavingRows = { shas: new Set(), bases: new Map(), refs: new Map() };

/** A leaving ref's key as the user knows it: the branch or remote branch name, or the worktree's folder name. */
export function leavingRefName(key: string): string {
  if (key.startsWith('refs/heads/')) return key.slice('refs/heads/'.length);
  if (key.startsWith('refs/remotes/')) return key.slice('refs/remotes/'.length);
  if (key.startsWith('worktree:')) return key.slice('worktree:'.length).replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? key;
  return key;
}

export interface LoadedRows {
  rowAt(index: number): GraphRow | undefined;
  refsFor(index: number): readonly GraphRef[];
}

// A stash keeps the commits it was made on, as any other ref outside the deletion does.
// Keys a row can carry; others (a remote's root, a remote tag) never name a row.
const ON_ROWS = /^(refs\/heads\/|refs\/remotes\/|worktree:)/;

/** The commits that leave when the refs with these keys go, walking the loaded rows from the top. */
export function leavingRows(rows: LoadedRows, keys: ReadonlySet<string>): LeavingRows {
  if (keys.size === 0) return NO_LEAVING;
  const wanted = new Set([...keys].filter((k) => ON_ROWS.test(k)));
  const kept = new Set<string>();
  const keptParents = new Set<string>();
  const names = new Map<string, string>();
  let pending = 0;
  const order: GraphRow[] = [];
  const leaving = new Set<string>();
  const withRef = new Map<string, string>();

  for (let i = 0; ; i++) {
    const row = rows.rowAt(i);
    if (row === undefined) break;
    const inherited = names.get(row.sha);
    if (inherited !== undefined) pending--;
    let own: string | null = null;
    let other = false;
    if (row.stash !== null) other = true;
    else if (row.sha !== WIP) {
      for (const ref of rows.refsFor(i)) {
        const key = refKey(ref);
        if (keys.has(key)) {
          // A worktree deleted with its branch is named by the branch.
          if (own === null || own.startsWith('worktree:')) own = key;
          wanted.delete(key);
        } else other = true;
      }
    }
    if (row.sha === WIP || other || keptParents.has(row.sha)) {
      kept.add(row.sha);
      for (const p of row.parents) keptParents.add(p);
    } else {
      const name = own ?? inherited;
      if (name !== undefined) {
        leaving.add(row.sha);
        withRef.set(row.sha, name);
        order.push(row);
        for (const p of row.parents) {
          if (names.has(p)) continue;
          names.set(p, name);
          pending++;
        }
      }
    }
    if (pending === 0 && wanted.size === 0) break;
  }

  // Parents come after their children, so walking back finds every parent's base first.
  const bases = new Map<string, string>();
  for (let k = order.length - 1; k >= 0; k--) {
    const row = order[k]!;
    for (const p of row.parents) {
      const base = kept.has(p) ? p : bases.get(p);
      if (base !== undefined) {
        bases.set(row.sha, base);
        break;
      }
    }
  }
  return { shas: leaving, bases, refs: withRef };
}

/** Ended deletions name refs by key and worktrees by path; rows know worktrees by their key. */
export function endedKeys(ended: ReadonlySet<string>): ReadonlySet<string> {
  return new Set([...ended].map((k) => (k.startsWith('refs/') ? k : `worktree:${k}`)));
}

export const FORGET_MS = 10_000;

/**
 * The commits the view has seen leaving, with their bases, so that a selection or a play can
 * still fall back to the base once the marks are gone and the rows exit. An entry stays 10 s
 * after its mark ends; one whose commit came back (its deletion failed) goes at once. A
 * deletion's answer comes before the history without its commits, so a commit whose deletion
 * ended keeps looking as leaving until the next layout settles it.
 */
export class LeavingMemory {
  private readonly entries = new Map<string, { base: string | undefined; unmarkedAt: number | null; ended: boolean }>();
  private shown: ReadonlyMap<string, string> = new Map();
  /** The layout the marks were last taken for; none before the first. */
  private layout: string | null | undefined = undefined;

  /** Takes the current marks; returns the bases remembered, the same map while nothing changed. */
  update(leaving: ReadonlySet<string>, bases: ReadonlyMap<string, string> | undefined, ended: ReadonlySet<string>, back: ReadonlySet<string>, now: number): ReadonlyMap<string, string> {
    for (const sha of leaving) this.entries.set(sha, { base: bases?.get(sha) ?? this.entries.get(sha)?.base, unmarkedAt: null, ended: false });
    for (const sha of ended) {
      if (leaving.has(sha) || back.has(sha)) continue;
      const e = this.entries.get(sha);
      if (e) e.ended = true;
      else this.entries.set(sha, { base: bases?.get(sha), unmarkedAt: now, ended: true });
    }
    for (const [sha, e] of this.entries) {
      if (back.has(sha) && !leaving.has(sha)) this.entries.delete(sha);
      else if (!leaving.has(sha) && e.unmarkedAt === null) e.unmarkedAt = now;
    }
    this.expire(now);
    return this.bases();
  }

  /**
   * Takes the marks as a layout draws them: the commits that look leaving (those marked, and
   * those whose deletion ended until a new layout settles them) and the bases remembered.
   */
  follow(
    snapshot: string | null,
    marks: { leaving: ReadonlySet<string>; bases: ReadonlyMap<string, string> | undefined; ended: ReadonlySet<string>; back: ReadonlySet<string> },
    now: number,
  ): { leaving: ReadonlySet<string>; remembered: ReadonlyMap<string, string> } {
    if (this.layout !== undefined && this.layout !== snapshot) this.settle();
    this.layout = snapshot;
    const remembered = this.update(marks.leaving, marks.bases, marks.ended, marks.back, now);
    const ending = this.ending();
    return { leaving: ending.size === 0 ? marks.leaving : new Set([...marks.leaving, ...ending]), remembered };
  }

  /** Commits whose deletion ended and that the next layout has not settled yet. */
  ending(): ReadonlySet<string> {
    const out = new Set<string>();
    for (const [sha, e] of this.entries) if (e.ended) out.add(sha);
    return out;
  }

  /** A new layout came after the deletions ended: what it still shows stayed. */
  settle(): void {
    for (const e of this.entries.values()) e.ended = false;
  }

  /** Whether the commit was marked leaving, now or within the last 10 s. */
  has(sha: string, now: number): boolean {
    this.expire(now);
    return this.entries.has(sha);
  }

  baseOf(sha: string): string | undefined {
    return this.entries.get(sha)?.base;
  }

  forget(shas: Iterable<string>): void {
    for (const sha of shas) this.entries.delete(sha);
  }

  private expire(now: number): void {
    for (const [sha, e] of this.entries) if (e.unmarkedAt !== null && now - e.unmarkedAt > FORGET_MS) this.entries.delete(sha);
  }

  private bases(): ReadonlyMap<string, string> {
    const next = new Map<string, string>();
    for (const [sha, e] of this.entries) if (e.base !== undefined) next.set(sha, e.base);
    const same = next.size === this.shown.size && [...next].every(([k, v]) => this.shown.get(k) === v);
    if (!same) this.shown = next;
    return this.shown;
  }
}
