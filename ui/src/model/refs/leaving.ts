// The refs of a tab whose deletion runs: branches, remote branches, remote roots and remote
// tags. Views fade what is marked, shake what failed and let go of what was released; the
// failed and released flags clear themselves after a short while.

import type { RefList } from '../../api/types';
import { Store } from '../../lib/store';
import { NO_REF_WRITES, refWrites, type DeletionMaps, type LatestDeletion, type RefWrites } from '../graph/refLabels';

export const FLAG_MS = 400;

export interface LeavingView {
  /** Ref → the order its deletion started in. */
  marks: ReadonlyMap<string, number>;
  failed: ReadonlySet<string>;
  released: ReadonlySet<string>;
}

export const remoteTagKey = (remote: string, name: string) => `refs/remote-tags/${remote}/${name}`;
export const remoteRootKey = (remote: string) => `refs/remote-roots/${remote}`;

export class LeavingRefs extends Store<LeavingView> {
  private stamp = 0;

  constructor(private readonly later: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms)) {
    super({ marks: new Map(), failed: new Set(), released: new Set() });
  }

  has = (ref: string) => this.get().marks.has(ref);

  /** Marks the ref; the answer ends the mark, flagged failed when asked. */
  start(ref: string): (failed: boolean) => void {
    const marks = new Map(this.get().marks);
    const stamp = ++this.stamp;
    marks.set(ref, stamp);
    this.set({ ...this.get(), marks });
    let ended = false;
    return (failed) => {
      if (ended) return;
      ended = true;
      const v = this.get();
      const next = new Map(v.marks);
      if (next.get(ref) === stamp) next.delete(ref);
      this.set({ marks: next, released: new Set([...v.released, ref]), failed: failed ? new Set([...v.failed, ref]) : v.failed });
      this.later(() => this.unflag(ref), FLAG_MS);
    };
  }

  /**
   * Drops the marks of branches, remote branches and remote roots that are gone from the refs.
   * The listing can come before the deletion's answer (git is still finishing): a ref gone from
   * it is released as an ended deletion is, so its commits keep leaving until the graph's next
   * layout instead of showing plain in between.
   */
  report(refs: RefList): void {
    const present = new Set<string>([
      ...refs.local.map((b) => `refs/heads/${b.name}`),
      ...refs.remote.map((b) => `refs/remotes/${b.remote}/${b.name}`),
      ...refs.remotes.map((r) => remoteRootKey(r.name)),
    ]);
    const v = this.get();
    const gone = [...v.marks.keys()].filter((ref) => !ref.startsWith('refs/remote-tags/') && !present.has(ref));
    if (gone.length === 0) return;
    const next = new Map([...v.marks].filter(([ref]) => !gone.includes(ref)));
    this.set({ ...v, marks: next, released: new Set([...v.released, ...gone]) });
    for (const ref of gone) this.later(() => this.unflag(ref), FLAG_MS);
  }

  private unflag(ref: string): void {
    const v = this.get();
    if (!v.failed.has(ref) && !v.released.has(ref)) return;
    const drop = (s: ReadonlySet<string>) => new Set([...s].filter((x) => x !== ref));
    this.set({ marks: v.marks, failed: drop(v.failed), released: drop(v.released) });
  }
}

const WORKTREE = 'worktree:';

/** The marks as the graph's labels read them: refs and worktrees of this repository. */
function deletionMaps(home: string, stamps: ReadonlyMap<string, number>, worktreeList: readonly { path: string; branch: string | null }[]): DeletionMaps {
  const refs = new Map<string, { home: string; ref: string; stamp: number }>();
  const worktrees = new Map<string, { home: string; branch: string | null; stamp: number }>();
  for (const [key, stamp] of stamps) {
    if (!key.startsWith(WORKTREE)) refs.set(key, { home, ref: key, stamp });
  }
  // A worktree deleted with its branch marks that branch right after itself; the pair is one
  // deletion, newer than the branch mark so that it is the one described.
  for (const [key, stamp] of stamps) {
    if (!key.startsWith(WORKTREE)) continue;
    const path = key.slice(WORKTREE.length);
    const branch = worktreeList.find((w) => w.path === path)?.branch ?? null;
    const branchStamp = branch !== null ? stamps.get(`refs/heads/${branch}`) : undefined;
    worktrees.set(path, branchStamp !== undefined && branchStamp > stamp ? { home, branch, stamp: branchStamp + 0.5 } : { home, branch: null, stamp });
  }
  return { refs, worktrees };
}

const flagged = (keys: ReadonlySet<string>) => new Map([...keys].map((k): [string, number] => [k, 0]));

/** The labels' pending deletions from the marks, reusing the previous value while nothing changed. */
export function leavingWrites(home: string, view: LeavingView, worktrees: readonly { path: string; branch: string | null }[], previous: RefWrites = NO_REF_WRITES): RefWrites {
  return refWrites(home, deletionMaps(home, view.marks, worktrees), worktrees, deletionMaps(home, flagged(view.failed), worktrees), deletionMaps(home, flagged(view.released), worktrees), previous);
}

/** The status bar's line for the newest deletion that runs. */
export function deletionText(d: LatestDeletion): string {
  switch (d.kind) {
    case 'worktreeAndBranch':
      return `Deleting worktree ${d.worktree} and branch ${d.branch}…`;
    case 'worktree':
      return `Deleting worktree ${d.worktree}…`;
    case 'branch':
      return `Deleting branch ${d.name}…`;
    case 'remoteBranch':
      return `Deleting ${d.name} from ${d.remote}…`;
    case 'remoteTag':
      return `Deleting tag ${d.name} from ${d.remote}…`;
    case 'remote':
      return `Removing remote ${d.remote}…`;
  }
}
