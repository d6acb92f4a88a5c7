// Reference labels: which labels a row groups together, and how pending deletions of
// branches, remote refs, tags and worktrees change their look.

import { refKey, type DisplayedRef } from '../../lib/refs';

export interface RefDeletion {
  home: string;
  ref: string;
  stamp: number;
}

export interface WorktreeDeletion {
  home: string;
  branch: string | null;
  stamp: number;
}

export interface DeletionMaps {
  refs: ReadonlyMap<string, RefDeletion>;
  worktrees: ReadonlyMap<string, WorktreeDeletion>;
}

export type LatestDeletion =
  | { kind: 'remote'; remote: string }
  | { kind: 'remoteTag'; remote: string; name: string }
  | { kind: 'remoteBranch'; remote: string; name: string }
  | { kind: 'branch'; name: string }
  | { kind: 'worktreeAndBranch'; worktree: string; branch: string }
  | { kind: 'worktree'; worktree: string };

export interface RefWrites {
  worktrees: ReadonlySet<string>;
  refs: ReadonlySet<string>;
  remoteTags: ReadonlySet<string>;
  held: ReadonlySet<string>;
  failed: ReadonlySet<string>;
  released: ReadonlySet<string>;
  latest: LatestDeletion | null;
}

const EMPTY_SET: ReadonlySet<string> = new Set();
export const NO_REF_WRITES: RefWrites = { worktrees: EMPTY_SET, refs: EMPTY_SET, remoteTags: EMPTY_SET, held: EMPTY_SET, failed: EMPTY_SET, released: EMPTY_SET, latest: null };

const REMOTE_ROOT = 'refs/remote-roots/';
const REMOTE_TAG = 'refs/remote-tags/';
const REMOTES = 'refs/remotes/';
const HEADS = 'refs/heads/';

const lastSegment = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;
const splitFirst = (s: string): [string, string] => {
  const at = s.indexOf('/');
  return at < 0 ? [s, ''] : [s.slice(0, at), s.slice(at + 1)];
};

function describeRef(key: string): LatestDeletion {
  if (key.startsWith(REMOTE_ROOT)) return { kind: 'remote', remote: key.slice(REMOTE_ROOT.length) };
  if (key.startsWith(REMOTE_TAG)) {
    const [remote, name] = splitFirst(key.slice(REMOTE_TAG.length));
    return { kind: 'remoteTag', remote, name };
  }
  if (key.startsWith(REMOTES)) {
    const [remote, name] = splitFirst(key.slice(REMOTES.length));
    return { kind: 'remoteBranch', remote, name };
  }
  return { kind: 'branch', name: key.startsWith(HEADS) ? key.slice(HEADS.length) : key };
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((x) => b.has(x));
const sameLatest = (a: LatestDeletion | null, b: LatestDeletion | null) => JSON.stringify(a) === JSON.stringify(b);

/** The pending deletions of one repository, reusing the previous value's unchanged sets. */
export function refWrites(
  home: string,
  pending: DeletionMaps,
  worktreeList: readonly { path: string; branch: string | null }[],
  failures: DeletionMaps,
  releases: DeletionMaps,
  previous: RefWrites = NO_REF_WRITES,
): RefWrites {
  const worktrees = new Set<string>();
  const refs = new Set<string>();
  const remoteTags = new Set<string>();
  const held = new Set<string>();
  let latest: LatestDeletion | null = null;
  let newest = -Infinity;
  for (const [key, d] of pending.refs) {
    if (d.home !== home) continue;
    (key.startsWith(REMOTE_TAG) ? remoteTags : refs).add(key);
    if (d.stamp > newest) {
      newest = d.stamp;
      latest = describeRef(key);
    }
  }
  const heldBranches: string[] = [];
  for (const [path, d] of pending.worktrees) {
    if (d.home !== home) continue;
    worktrees.add(path);
    if (d.branch !== null) refs.add(HEADS + d.branch);
    else {
      const branch = worktreeList.find((w) => w.path === path)?.branch ?? null;
      if (branch !== null) heldBranches.push(branch);
    }
    if (d.stamp > newest) {
      newest = d.stamp;
      latest = d.branch !== null ? { kind: 'worktreeAndBranch', worktree: lastSegment(path), branch: d.branch } : { kind: 'worktree', worktree: lastSegment(path) };
    }
  }
  for (const b of heldBranches) if (!refs.has(HEADS + b)) held.add(HEADS + b);

  const ended = (maps: DeletionMaps) => {
    const out = new Set<string>();
    for (const [key, d] of maps.refs) if (d.home === home && !key.startsWith(REMOTE_TAG) && !refs.has(key)) out.add(key);
    for (const [path, d] of maps.worktrees) {
      if (d.home !== home || worktrees.has(path)) continue;
      out.add(path);
      if (d.branch !== null && !refs.has(HEADS + d.branch)) out.add(HEADS + d.branch);
    }
    return out;
  };
  const next: RefWrites = { worktrees, refs, remoteTags, held, failed: ended(failures), released: ended(releases), latest };
  const keep = (k: 'worktrees' | 'refs' | 'remoteTags' | 'held' | 'failed' | 'released') => {
    const set = sameSet(previous[k], next[k]) ? previous[k] : next[k].size === 0 ? EMPTY_SET : next[k];
    return set;
  };
  const merged: RefWrites = {
    worktrees: keep('worktrees'),
    refs: keep('refs'),
    remoteTags: keep('remoteTags'),
    held: keep('held'),
    failed: keep('failed'),
    released: keep('released'),
    latest: sameLatest(previous.latest, latest) ? previous.latest : latest,
  };
  const same = (Object.keys(merged) as (keyof RefWrites)[]).every((k) => merged[k] === previous[k]);
  return same ? previous : merged;
}

export const isRefAffected = (w: RefWrites, ref: DisplayedRef) =>
  w.refs.has(refKey(ref)) || w.held.has(refKey(ref)) || (ref.worktree != null && w.worktrees.has(ref.worktree));

export const isBranchAffected = (w: RefWrites, name: string) => w.refs.has(HEADS + name) || w.held.has(HEADS + name);

/** Whether an element counts as leaving: it or an ancestor carries data-leaving, not across another label. */
export function isLeavingElement(el: Element | null): boolean {
  let crossedRef = false;
  for (let e = el; e; e = e.parentElement) {
    const isRef = e.hasAttribute('data-ref');
    if (e.hasAttribute('data-leaving')) return !(isRef && crossedRef);
    if (isRef) crossedRef = true;
  }
  return false;
}

// ---- Grouping and looks ---------------------------------------------------------------------

export interface RefGroup {
  main: DisplayedRef;
  tails: DisplayedRef[];
}

/** Each local branch takes the remote branches of the same name; every other ref stands alone. */
export function groupRefs(refs: readonly DisplayedRef[]): RefGroup[] {
  const taken = new Set<number>();
  const tails = new Map<number, DisplayedRef[]>();
  refs.forEach((ref, i) => {
    if (ref.kind !== 'local' && ref.kind !== 'currentBranch') return;
    const mine: DisplayedRef[] = [];
    refs.forEach((other, j) => {
      if (taken.has(j) || other.kind !== 'remote' || splitFirst(other.name)[1] !== ref.name) return;
      taken.add(j);
      mine.push(other);
    });
    tails.set(i, mine);
  });
  const groups: RefGroup[] = [];
  refs.forEach((ref, i) => {
    if (!taken.has(i)) groups.push({ main: ref, tails: tails.get(i) ?? [] });
  });
  return groups;
}

export type LabelLook = DisplayedRef['kind'] | 'leaving';

export interface LabelState {
  look: LabelLook;
  held: boolean;
  tooltip: string;
}

export function labelState(ref: DisplayedRef, w: RefWrites, checkedOutElsewhere = false): LabelState {
  const key = refKey(ref);
  const name = ref.kind === 'head' ? 'HEAD' : ref.name;
  if (w.refs.has(key) || (w.remoteTags.has(key))) return { look: 'leaving', held: false, tooltip: `Deleting ${name}…` };
  if (ref.kind === 'worktreeHead' && ref.worktree != null && w.worktrees.has(ref.worktree)) {
    return { look: 'leaving', held: false, tooltip: `Deleting worktree ${lastSegment(ref.worktree)}…` };
  }
  const held = w.held.has(key);
  const worktreeGoing = checkedOutElsewhere && ref.worktree != null && w.worktrees.has(ref.worktree);
  return { look: ref.kind, held, tooltip: held || worktreeGoing ? 'Deleting the worktree…' : name };
}
