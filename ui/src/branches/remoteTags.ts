// The tags each remote has, per tab: one listing per remote at a time, a request during one
// queues exactly one more, and a tag pushed or deleted here shows at once, while an answer
// that was already on its way (and so may not know of it) is ignored and asked again.

import { reportFailure, toApiError } from '../shared/error';
import type { RemoteTags } from '../shared/api/types';
import { Store } from '../shared/store';

export interface RemoteTagsApi {
  listRemoteTags(path: string, remote: string): Promise<RemoteTags>;
}

export interface TagList {
  tags: readonly string[];
  truncated: boolean;
}

export interface RemoteTagsView {
  lists: ReadonlyMap<string, TagList>;
}

interface RemoteState {
  inFlight: boolean;
  queued: boolean;
  stale: boolean;
  failing: boolean;
}

const codeUnitOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Where a tag goes in a sorted list: its index when present, else the insertion point. */
function place(tags: readonly string[], tag: string): { at: number; found: boolean } {
  let lo = 0;
  let hi = tags.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tags[mid]! < tag) lo = mid + 1;
    else hi = mid;
  }
  return { at: lo, found: tags[lo] === tag };
}

export class RemoteTagsStore extends Store<RemoteTagsView> {
  private remotes: readonly string[] = [];
  private readonly states = new Map<string, RemoteState>();
  private disposed = false;

  constructor(
    private readonly api: RemoteTagsApi,
    private readonly path: string,
  ) {
    super({ lists: new Map() });
  }

  /** The configured remotes; new ones (and, on the first call, all) are listed. */
  setRemotes(names: readonly string[]): void {
    const before = new Set(this.remotes);
    const changed = names.length !== this.remotes.length || names.some((n) => !before.has(n));
    if (!changed && this.states.size > 0) return;
    this.remotes = [...names];
    for (const r of [...this.states.keys()]) if (!names.includes(r)) this.states.delete(r);
    const lists = this.get().lists;
    if ([...lists.keys()].some((r) => !names.includes(r))) this.set({ lists: new Map([...lists].filter(([r]) => names.includes(r))) });
    this.refresh();
  }

  /** Lists one remote again, or all of them. */
  refresh(remote?: string): void {
    for (const r of remote === undefined ? this.remotes : [remote]) if (this.remotes.includes(r)) this.request(r);
  }

  /** A tag pushed to (present) or deleted from a remote by this program. */
  change(remote: string, tag: string, present: boolean): void {
    const list = this.get().lists.get(remote);
    if (list) {
      const { at, found } = place(list.tags, tag);
      const beyondEnd = list.truncated && at >= list.tags.length;
      if (found !== present && !beyondEnd) {
        const tags = [...list.tags];
        if (present) tags.splice(at, 0, tag);
        else tags.splice(at, 1);
        this.set({ lists: new Map(this.get().lists).set(remote, { tags, truncated: list.truncated }) });
      }
    }
    const s = this.states.get(remote);
    if (s?.inFlight) s.stale = true;
    this.request(remote);
  }

  /** Tag → the remotes that have it. */
  byTag(): Map<string, string[]> {
    const out = new Map<string, string[]>();
    for (const [remote, list] of this.get().lists) {
      for (const tag of list.tags) {
        const have = out.get(tag);
        if (have) have.push(remote);
        else out.set(tag, [remote]);
      }
    }
    return out;
  }

  /** Remotes without a list yet, or with a truncated one. */
  unsure(): string[] {
    const lists = this.get().lists;
    return this.remotes.filter((r) => {
      const l = lists.get(r);
      return l === undefined || l.truncated;
    });
  }

  dispose(): void {
    this.disposed = true;
  }

  private state(remote: string): RemoteState {
    let s = this.states.get(remote);
    if (!s) {
      s = { inFlight: false, queued: false, stale: false, failing: false };
      this.states.set(remote, s);
    }
    return s;
  }

  private request(remote: string): void {
    if (this.disposed) return;
    const s = this.state(remote);
    if (s.inFlight) {
      s.queued = true;
      return;
    }
    void this.run(remote, s);
  }

  private async run(remote: string, s: RemoteState): Promise<void> {
    s.inFlight = true;
    do {
      s.queued = false;
      s.stale = false;
      try {
        const answer = await this.api.listRemoteTags(this.path, remote);
        if (this.disposed || this.states.get(remote) !== s) return;
        s.failing = false;
        if (s.stale) continue;
        const tags = [...answer.tags].sort(codeUnitOrder);
        this.set({ lists: new Map(this.get().lists).set(remote, { tags, truncated: answer.truncated }) });
      } catch (e) {
        if (this.disposed || this.states.get(remote) !== s) return;
        if (!s.failing) reportFailure('listRemoteTags', toApiError(e).kind);
        s.failing = true;
      }
    } while (s.queued || s.stale);
    s.inFlight = false;
  }
}
