// Which tags each remote has, for the sidebar's tags that exist only on a remote and the tag
// menus' remote deletions. Each remote loads on its own; a push or deletion made here changes
// the list at once, and an answer that was under way before that change is not used.

import { reportFailure, toApiError } from '../shared/error';
import type { RemoteTags } from '../shared/api/types';
import { Store } from '../shared/store';

interface RemoteState {
  tags: string[] | null;
  truncated: boolean;
  inFlight: boolean;
  queued: boolean;
  stale: boolean;
  failing: boolean;
}

export interface RemoteTagsView {
  /** Tag → the remotes that have it. */
  byTag: ReadonlyMap<string, readonly string[]>;
  /** Remotes without a list yet, or with a cut-off list. */
  unsure: readonly string[];
}

const EMPTY: RemoteTagsView = { byTag: new Map(), unsure: [] };

/** Where a tag goes in a sorted list. */
function sortedIndex(list: readonly string[], tag: string): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]! < tag) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class RemoteTagsStore extends Store<RemoteTagsView> {
  private remotes = new Map<string, RemoteState>();
  private disposed = false;

  constructor(
    private readonly api: { listRemoteTags(path: string, remote: string): Promise<RemoteTags> },
    private readonly path: string,
  ) {
    super(EMPTY);
  }

  /** Follows the configured remotes: new ones load, removed ones are forgotten. */
  setRemotes(names: readonly string[]): void {
    const wanted = new Set(names);
    let changed = false;
    for (const name of [...this.remotes.keys()]) {
      if (!wanted.has(name)) {
        this.remotes.delete(name);
        changed = true;
      }
    }
    for (const name of names) {
      if (this.remotes.has(name)) continue;
      this.remotes.set(name, { tags: null, truncated: false, inFlight: false, queued: false, stale: false, failing: false });
      changed = true;
      void this.load(name);
    }
    if (changed) this.publish();
  }

  /** Loads one remote again, or all of them. */
  refresh(remote?: string): void {
    for (const name of remote === undefined ? [...this.remotes.keys()] : [remote]) void this.load(name);
  }

  /** A tag pushed to or deleted from a remote here. */
  change(remote: string, tag: string, present: boolean): void {
    const s = this.remotes.get(remote);
    if (!s) return;
    if (s.tags !== null) {
      const at = sortedIndex(s.tags, tag);
      const has = s.tags[at] === tag;
      const beyond = s.truncated && at >= s.tags.length;
      if (has !== present && !beyond) {
        const tags = [...s.tags];
        if (present) tags.splice(at, 0, tag);
        else tags.splice(at, 1);
        s.tags = tags;
        this.publish();
      }
    }
    if (s.inFlight) s.stale = true;
    void this.load(remote);
  }

  dispose(): void {
    this.disposed = true;
  }

  private async load(remote: string): Promise<void> {
    const s = this.remotes.get(remote);
    if (!s || this.disposed) return;
    if (s.inFlight) {
      s.queued = true;
      return;
    }
    s.inFlight = true;
    s.stale = false;
    try {
      const answer = await this.api.listRemoteTags(this.path, remote);
      if (this.disposed || this.remotes.get(remote) !== s) return;
      if (!s.stale) {
        s.tags = [...answer.tags].sort();
        s.truncated = answer.truncated;
        s.failing = false;
        this.publish();
      }
    } catch (e) {
      if (this.disposed || this.remotes.get(remote) !== s) return;
      if (!s.failing) reportFailure('listRemoteTags', toApiError(e).kind);
      s.failing = true;
    } finally {
      s.inFlight = false;
    }
    if (s.queued || s.stale) {
      s.queued = false;
      void this.load(remote);
    }
  }

  private publish(): void {
    const byTag = new Map<string, string[]>();
    const unsure: string[] = [];
    for (const [name, s] of this.remotes) {
      if (s.tags === null || s.truncated) unsure.push(name);
      for (const tag of s.tags ?? []) {
        const list = byTag.get(tag);
        if (list) list.push(name);
        else byTag.set(tag, [name]);
      }
    }
    this.set({ byTag, unsure });
  }
}
