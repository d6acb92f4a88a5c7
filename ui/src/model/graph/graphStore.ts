// One repository tab's cache of graph pages. It loads the pages under the viewport and a few
// beyond it in the direction the list scrolls, keeps at most 40 of them, and adopts a new layout of the history only once the rows around the
// viewport are ready, so the list never mixes two layouts.

import { useEffect } from 'react';
import { toApiError, type VornErrorKind } from '../../lib/error';
import type { GraphOptions, GraphPage, GraphRef, GraphRow } from '../../api/graph';
import type { AvatarStore } from '../app/preferences';
import { Store, useStore } from '../../lib/store';

export const PAGE_ROWS = 300;
export const MAX_PAGES = 40;
const NEIGHBOURHOOD = 1000;
/** Pages asked beyond the viewport while scrolling: at 20 rows a frame, about half a second. */
export const AHEAD_PAGES = 3;

export interface GraphApi {
  getGraph(path: string, offset: number, limit: number, options: GraphOptions): Promise<GraphPage>;
}

export type GraphAvatars = Pick<AvatarStore, 'want' | 'get' | 'subscribe'>;

/** Pictures that never come: every author shows initials. */
export const NO_AVATARS: GraphAvatars = { want: () => undefined, get: () => ({ kind: 'none' }), subscribe: () => () => undefined };

export interface Prefetched {
  take(): Promise<GraphPage> | null;
}

export interface GraphView {
  snapshot: string | null;
  total: number;
  complete: boolean;
  error: VornErrorKind | null;
  rowAt(i: number): GraphRow | undefined;
  refsFor(i: number): GraphRef[];
  authorFor(i: number): { name: string; email: string } | undefined;
  avatars: GraphAvatars;
  ensureRange(first: number, last: number): void;
  ensureRow(i: number): void;
  refetch(): void;
}

interface Staged {
  snapshot: string;
  pages: Map<number, GraphPage>;
  total: number;
  complete: boolean;
  tried: Set<number>;
}

const pageOf = (row: number) => Math.floor(row / PAGE_ROWS);
const NO_REFS: GraphRef[] = [];

export class GraphStore extends Store<GraphView> {
  private snapshot: string | null = null;
  private total = 0;
  private complete = false;
  private error: VornErrorKind | null = null;
  private pages = new Map<number, GraphPage>();
  private staged: Staged | null = null;
  private readonly inflight = new Map<number, number>();
  /** Pages in flight that were asked ahead of the scroll, not because they are visible. */
  private readonly ahead = new Set<number>();
  /** +1 scrolling down, -1 up, 0 before the list first moved. */
  private direction = 0;
  private readonly refs = new WeakMap<GraphRow, GraphRef[]>();
  private seq = 0;
  private epoch = 0;
  private first = 0;
  private last = -1;
  private refetchQueued = false;
  private active = false;
  private disposed = false;
  private options: GraphOptions = { wip: false, stashes: false };
  /**
   * Whether the view knows yet if the work tree has changes. Until its first status it does
   * not, and the rows keep the working-changes row as the answers have it (a first page asked
   * beside the status) instead of asking again without it and then with it.
   */
  private wipKnown = true;

  constructor(
    private readonly api: GraphApi,
    readonly path: string,
    private readonly avatars: GraphAvatars,
    private readonly prefetched: Prefetched | null = null,
  ) {
    // The view's methods reach the store itself, which exists only once the kernel's part is made.
    super(undefined as never);
    this.set(this.makeView());
  }

  start(): void {
    if (this.disposed) return;
    this.active = true;
    if (this.snapshot === null && !this.inflight.has(0)) this.request(0, this.prefetched?.take() ?? null);
    this.fill();
  }

  stop(): void {
    this.active = false;
  }

  /** The tab closed: answers on their way load nothing and nothing starts it again. */
  dispose(): void {
    this.disposed = true;
    this.stop();
  }

  /** The options the rows are asked with now. */
  get shownOptions(): GraphOptions {
    return this.options;
  }

  setOptions(options: GraphOptions, wipKnown = true): void {
    this.wipKnown = wipKnown;
    const wip = wipKnown ? options.wip : this.options.wip;
    if (wip === this.options.wip && options.stashes === this.options.stashes) return;
    this.options = { wip, stashes: options.stashes };
    if (this.active && this.inflight.size === 0 && this.snapshot !== null) this.reloadVisible();
  }

  // ---- Reading ----------------------------------------------------------------------------

  private rowAt(i: number): GraphRow | undefined {
    return this.pages.get(pageOf(i))?.rows[i % PAGE_ROWS];
  }

  private refsFor(i: number): GraphRef[] {
    const page = this.pages.get(pageOf(i));
    const row = page?.rows[i % PAGE_ROWS];
    if (!page || !row || row.refs.length === 0) return NO_REFS;
    let list = this.refs.get(row);
    if (!list) {
      list = row.refs.map((k) => page.refs[k]).filter((r): r is GraphRef => r !== undefined);
      this.refs.set(row, list);
    }
    return list;
  }

  private authorFor(i: number): { name: string; email: string } | undefined {
    const page = this.pages.get(pageOf(i));
    const row = page?.rows[i % PAGE_ROWS];
    return row ? page!.authors[row.author] : undefined;
  }

  private ensureRange(first: number, last: number): void {
    if (this.last >= this.first && first !== this.first) this.direction = first > this.first ? 1 : -1;
    this.first = first;
    this.last = last;
    if (this.active && this.dropFarAhead()) return;
    if (this.active) this.fill();
  }

  /**
   * Forgets the asks ahead of the scroll that a jump left far behind, so their late answers
   * load nothing; answers whether that let a queued reload run (which asks what is needed).
   */
  private dropFarAhead(): boolean {
    const range = this.visiblePages();
    if (!range || this.ahead.size === 0) return false;
    let dropped = false;
    for (const p of this.ahead) {
      if (p >= range[0] - AHEAD_PAGES && p <= range[1] + AHEAD_PAGES) continue;
      this.ahead.delete(p);
      this.inflight.delete(p);
      dropped = true;
    }
    return dropped && this.runQueued();
  }

  private ensureRow(i: number): void {
    if (!this.active) return;
    const page = pageOf(i);
    if (!this.present(page) && !this.inflight.has(page)) this.request(page, null);
  }

  private refetch(): void {
    if (!this.active) return;
    if (this.inflight.size > 0) this.refetchQueued = true;
    else this.reloadVisible();
  }

  private makeView(): GraphView {
    return {
      snapshot: this.snapshot,
      total: this.total,
      complete: this.complete,
      error: this.error,
      rowAt: (i) => this.rowAt(i),
      refsFor: (i) => this.refsFor(i),
      authorFor: (i) => this.authorFor(i),
      avatars: this.avatars,
      ensureRange: (f, l) => this.ensureRange(f, l),
      ensureRow: (i) => this.ensureRow(i),
      refetch: () => this.refetch(),
    };
  }

  private notify(): void {
    this.set(this.makeView());
  }

  // ---- Loading ----------------------------------------------------------------------------

  private present(page: number): boolean {
    return (this.staged ? this.staged.pages : this.pages).has(page);
  }

  private visiblePages(): [number, number] | null {
    return this.last < this.first ? null : [pageOf(this.first), pageOf(this.last)];
  }

  private fill(): void {
    const range = this.visiblePages();
    if (!range) return;
    for (let p = range[0]; p <= range[1]; p++) {
      this.ahead.delete(p);
      if (!this.present(p) && !this.inflight.has(p)) this.request(p, null);
    }
    // Ahead of the scroll, nearest first, so that rows are in before the list reaches them.
    const known = this.staged ? this.staged.total : this.total;
    if (this.direction === 0 || this.snapshot === null) return;
    const from = this.direction > 0 ? range[1] : range[0];
    for (let k = 1; k <= AHEAD_PAGES; k++) {
      const p = from + k * this.direction;
      if (p < 0 || p * PAGE_ROWS >= known) break;
      if (this.present(p) || this.inflight.has(p)) continue;
      this.request(p, null);
      this.ahead.add(p);
    }
  }

  private reloadVisible(): void {
    const range = this.visiblePages();
    if (!range) {
      this.request(0, null);
      return;
    }
    for (let p = range[0]; p <= range[1]; p++) this.request(p, null);
  }

  private runQueued(): boolean {
    if (!this.refetchQueued || this.inflight.size > 0) return false;
    this.refetchQueued = false;
    this.reloadVisible();
    return true;
  }

  private request(page: number, prefetched: Promise<GraphPage> | null): void {
    const seq = ++this.seq;
    this.ahead.delete(page);
    this.inflight.set(page, seq);
    const options = this.options;
    const answer = prefetched ?? this.api.getGraph(this.path, page * PAGE_ROWS, PAGE_ROWS, { ...options });
    const epoch = this.epoch;
    answer.then(
      (p) => this.loaded(page, seq, epoch, p),
      (e: unknown) => this.failed(page, seq, options, e),
    );
  }

  private settle(page: number, seq: number): boolean {
    if (this.inflight.get(page) !== seq) return false;
    this.inflight.delete(page);
    this.ahead.delete(page);
    return this.active;
  }

  private optionsChanged(asked: GraphOptions): boolean {
    return asked.wip !== this.options.wip || asked.stashes !== this.options.stashes;
  }

  private failed(page: number, seq: number, asked: GraphOptions, e: unknown): void {
    if (!this.settle(page, seq)) return;
    this.error = toApiError(e).kind;
    if (this.optionsChanged(asked)) this.refetchQueued = true;
    this.runQueued();
    this.trySwap();
    this.notify();
  }

  private loaded(page: number, seq: number, epoch: number, answer: GraphPage): void {
    if (!this.settle(page, seq)) return;
    if (!this.wipKnown) this.options = { wip: answer.wip, stashes: this.options.stashes };
    if (answer.wip !== this.options.wip || answer.stashes !== this.options.stashes) this.refetchQueued = true;

    const reference = this.staged ? this.staged.snapshot : this.snapshot;
    if (answer.snapshot !== reference) {
      if (this.snapshot !== null && epoch < this.epoch) {
        if (!this.runQueued()) this.fill();
        if (this.trySwap()) this.notify();
        return;
      }
      if (this.snapshot === null) {
        this.snapshot = answer.snapshot;
        this.pages = new Map();
      } else {
        this.staged = { snapshot: answer.snapshot, pages: new Map(), total: 0, complete: false, tried: new Set() };
      }
      this.epoch++;
    }

    this.offerAuthors(answer);
    if (this.staged) {
      this.staged.pages.set(page, answer);
      this.staged.total = answer.total;
      this.staged.complete = answer.complete;
    } else {
      this.pages.set(page, answer);
      this.total = answer.total;
      this.complete = answer.complete;
    }
    this.error = null;
    if (!this.runQueued()) this.fill();

    if (this.staged) {
      if (this.trySwap()) this.notify();
      return;
    }
    this.evict();
    this.notify();
  }

  private offerAuthors(answer: GraphPage): void {
    const latest = new Map<string, string>();
    for (const row of answer.rows) {
      const author = answer.authors[row.author];
      // The working-changes row names no commit to fetch a picture for.
      if (author && row.sha !== 'wip') latest.set(author.email, row.sha);
    }
    if (latest.size > 0) this.avatars.want(this.path, [...latest].map(([email, sha]) => ({ email, sha })));
  }

  // ---- Adopting a new layout --------------------------------------------------------------

  private trySwap(): boolean {
    const staged = this.staged;
    if (!staged || !(this.stagedReady(staged) || this.inflight.size === 0)) return false;
    this.pages = staged.pages;
    this.snapshot = staged.snapshot;
    this.total = staged.total;
    this.complete = staged.complete;
    this.staged = null;
    this.evict();
    return true;
  }

  private stagedReady(staged: Staged): boolean {
    const range = this.visiblePages();
    if (!range) return staged.pages.has(0);
    const [F, L] = range;
    for (let p = F; p <= L; p++) if (!staged.pages.has(p)) return false;

    let top: string | undefined;
    for (let i = this.first; i <= this.last && top === undefined; i++) top = this.rowAt(i)?.sha;
    let bottom: string | undefined;
    for (let i = this.last; i >= this.first && bottom === undefined; i--) bottom = this.rowAt(i)?.sha;
    if (top === undefined || bottom === undefined) return true;

    const find = (sha: string): number | null => {
      for (const [p, page] of staged.pages) {
        const at = page.rows.findIndex((r) => r.sha === sha);
        if (at >= 0) return p * PAGE_ROWS + at;
      }
      return null;
    };
    const allStaged = (from: number, to: number) => {
      for (let p = from; p <= to; p++) if (!staged.pages.has(p)) return false;
      return true;
    };
    const lastAt = find(bottom);
    const firstAt = find(top);
    if (lastAt !== null && lastAt >= this.last && allStaged(F, pageOf(lastAt))) return true;
    if (firstAt !== null && firstAt <= this.first && allStaged(pageOf(firstAt), L)) return true;

    const from = pageOf(Math.max(0, this.first - NEIGHBOURHOOD));
    const to = pageOf(Math.max(0, Math.min(this.last + NEIGHBOURHOOD, staged.total - 1)));
    const wanted: number[] = [];
    if (lastAt === null) for (let p = L + 1; p <= to; p++) wanted.push(p);
    if (firstAt === null) for (let p = from; p < F; p++) wanted.push(p);
    for (const p of wanted) {
      if (staged.pages.has(p) || this.inflight.has(p) || staged.tried.has(p)) continue;
      staged.tried.add(p);
      this.request(p, null);
    }
    for (let p = from; p <= Math.max(to, L); p++) if (this.inflight.has(p)) return false;
    return true;
  }

  private evict(): void {
    const F = pageOf(this.first);
    const L = Math.max(F, pageOf(this.last));
    while (this.pages.size > MAX_PAGES) {
      let victim: number | null = null;
      let farthest = 0;
      for (const p of this.pages.keys()) {
        const d = p < F ? F - p : p - L;
        if (d > farthest) {
          farthest = d;
          victim = p;
        }
      }
      if (victim === null) break;
      this.pages.delete(victim);
    }
  }
}

/**
 * Reads the tab's graph store while mounted: started while the view shows it, following the
 * graph options; `wipKnown` false while the view has no status yet (its `wip` is a guess then).
 */
export function useGraphStore(store: GraphStore, options: GraphOptions, wipKnown = true): GraphView {
  // Options first, so that the first page is asked for with them.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the two options, not an options object made anew with the same values
  useEffect(() => store.setOptions(options, wipKnown), [store, options.wip, options.stashes, wipKnown]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return useStore(store);
}
