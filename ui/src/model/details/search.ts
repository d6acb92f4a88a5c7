// Commit search of one repository tab: the query grammar, the runs with their streamed hits
// and rows, and the questions the graph asks about matching rows.

import type { GraphOptions, SearchField, SearchHandlers, SearchHit, SearchSummary, SearchTerm } from '../../api/graph';
import { toApiError, type VornErrorKind } from '../../lib/error';
import { Listeners } from '../../lib/store';

export const SEARCH_DEBOUNCE_MS = 150;

const PREFIXES: Record<string, SearchField> = { msg: 'message', m: 'message', author: 'author', a: 'author', sha: 'sha', s: 'sha', branch: 'branch', b: 'branch' };

export const PREFIX_LIST: readonly { prefix: string; alias: string; label: string }[] = [
  { prefix: 'msg:', alias: 'm:', label: 'Message' },
  { prefix: 'author:', alias: 'a:', label: 'Author name or email' },
  { prefix: 'sha:', alias: 's:', label: 'SHA prefix' },
  { prefix: 'branch:', alias: 'b:', label: 'Branch or tag' },
];

/** Splits a query into terms: an optional field prefix, then texts separated by commas. */
export function parseQuery(query: string): SearchTerm[] {
  const terms: SearchTerm[] = [];
  let i = 0;
  const n = query.length;
  const space = (c: string | undefined) => c !== undefined && /\s/.test(c);
  while (i < n) {
    while (i < n && space(query[i])) i++;
    if (i >= n) break;
    let field: SearchField | null = null;
    const prefix = /^([A-Za-z]+):/.exec(query.slice(i));
    if (prefix && PREFIXES[prefix[1]!.toLowerCase()] !== undefined) {
      field = PREFIXES[prefix[1]!.toLowerCase()]!;
      i += prefix[0].length;
    }
    const texts: string[] = [];
    for (;;) {
      let text = '';
      if (query[i] === '"') {
        const end = query.indexOf('"', i + 1);
        text = end < 0 ? query.slice(i + 1) : query.slice(i + 1, end);
        i = end < 0 ? n : end + 1;
      } else {
        const start = i;
        while (i < n && !space(query[i]) && query[i] !== ',') i++;
        text = query.slice(start, i);
      }
      if (text !== '') texts.push(text);
      if (query[i] === ',') {
        i++;
        continue;
      }
      break;
    }
    // Anything glued to a closing quote belongs to no term.
    while (i < n && !space(query[i])) i++;
    if (texts.length > 0) terms.push({ field, texts });
  }
  return terms;
}

export const matchCountText = (n: number) => (n === 1 ? '1 match' : `${n.toLocaleString('en')} matches`);

// ---- Matching rows ---------------------------------------------------------------------------

/** The first position whose row is greater than `value`. */
function upper(rows: Uint32Array, count: number, value: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid]! <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first position whose row is at least `value`. */
function lower(rows: Uint32Array, count: number, value: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid]! < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class MatchRows {
  private data = new Uint32Array(1024);
  count = 0;

  append(rows: readonly number[]): void {
    if (this.count + rows.length > this.data.length) {
      let size = this.data.length;
      while (size < this.count + rows.length) size *= 2;
      const next = new Uint32Array(size);
      next.set(this.data.subarray(0, this.count));
      this.data = next;
    }
    for (const r of rows) this.data[this.count++] = r;
  }

  isMatch(i: number): boolean {
    const at = lower(this.data, this.count, i);
    return at < this.count && this.data[at] === i;
  }

  step(from: number | null, dir: 1 | -1): number | null {
    if (this.count === 0) return null;
    if (dir === 1) {
      const at = from === null ? 0 : upper(this.data, this.count, from);
      return this.data[at < this.count ? at : 0]!;
    }
    const at = from === null ? this.count : lower(this.data, this.count, from);
    return this.data[at > 0 ? at - 1 : this.count - 1]!;
  }

  /** Whether a step is certain while rows still arrive in ascending order. */
  ready(from: number | null, dir: 1 | -1, running: boolean): boolean {
    if (!running) return true;
    const lastKnown = this.count > 0 ? this.data[this.count - 1]! : null;
    if (dir === 1) return from === null || (lastKnown !== null && lastKnown > from);
    return from !== null && lastKnown !== null && lastKnown >= from && this.data[0]! < from;
  }
}

// ---- The search store ---------------------------------------------------------------------------

export interface SearchApi {
  searchCommits(path: string, terms: SearchTerm[], options: GraphOptions, handlers: SearchHandlers): Promise<SearchSummary>;
  cancelSearch(path: string): Promise<null>;
}

export interface SearchTimers {
  setTimeout(cb: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  frame(cb: () => void): void;
}

const realTimers: SearchTimers = {
  setTimeout: (cb, ms) => setTimeout(cb, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  frame: (cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16)),
};

export interface SearchState {
  query: string;
  terms: SearchTerm[];
  hits: SearchHit[];
  count: number;
  complete: boolean;
  running: boolean;
  stopped: boolean;
  error: VornErrorKind | null;
  /** Changes whenever the matching rows change. */
  rowsVersion: number;
}

const EMPTY: SearchState = { query: '', terms: [], hits: [], count: 0, complete: false, running: false, stopped: false, error: null, rowsVersion: 0 };

export class CommitSearch {
  private state: SearchState = EMPTY;
  private rows = new MatchRows();
  private readonly listeners = new Listeners();
  private timer: unknown = null;
  private run: { live: boolean; inFlight: boolean } | null = null;
  private last: { path: string; terms: string } | null = null;
  private retried = new Set<string>();
  private snapshot: string | null = null;
  private options: GraphOptions = { wip: false, stashes: false };

  constructor(
    private readonly api: SearchApi,
    private readonly path: string,
    private readonly timers: SearchTimers = realTimers,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.subscribe(listener);
  };

  get = (): SearchState => this.state;

  isMatch = (i: number) => this.rows.isMatch(i);
  step = (from: number | null, dir: 1 | -1) => this.rows.step(from, dir);
  ready = (from: number | null, dir: 1 | -1) => this.rows.ready(from, dir, this.state.running);

  private set(patch: Partial<SearchState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.notify();
  }

  setQuery(query: string): void {
    this.set({ query });
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => this.flush(), SEARCH_DEBOUNCE_MS);
  }

  /** Runs a pending query at once. */
  flush(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    const terms = parseQuery(this.state.query);
    if (JSON.stringify(terms) === JSON.stringify(this.state.terms)) return;
    this.stopRun();
    this.rows = new MatchRows();
    this.set({ terms, hits: [], count: 0, complete: false, running: terms.length > 0, stopped: false, error: null, rowsVersion: this.state.rowsVersion + 1 });
    this.start();
  }

  clear(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.stopRun();
    this.last = null;
    this.rows = new MatchRows();
    this.set({ ...EMPTY, rowsVersion: this.state.rowsVersion + 1 });
  }

  /** The graph's layout or options changed: the same search runs again. */
  setGraph(snapshot: string | null, options: GraphOptions): void {
    if (snapshot === this.snapshot && options.wip === this.options.wip && options.stashes === this.options.stashes) return;
    this.snapshot = snapshot;
    this.options = { wip: options.wip, stashes: options.stashes };
    if (this.state.terms.length > 0) this.start();
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.stopRun();
  }

  private stopRun(): void {
    const r = this.run;
    if (!r) return;
    r.live = false;
    if (r.inFlight) this.api.cancelSearch(this.path).catch(() => undefined);
    this.run = null;
  }

  private start(): void {
    const terms = this.state.terms;
    if (terms.length === 0) {
      this.stopRun();
      return;
    }
    const key = JSON.stringify(terms);
    const isNew = !this.last || this.last.path !== this.path || this.last.terms !== key;
    this.last = { path: this.path, terms: key };
    this.stopRun();
    const run = { live: true, inFlight: true };
    this.run = run;
    const hits: SearchHit[] = [];
    const rows = new MatchRows();
    if (isNew) {
      this.rows = rows;
      this.set({ hits: [], count: 0, complete: false, running: true, stopped: false, error: null, rowsVersion: this.state.rowsVersion + 1 });
    } else this.set({ running: true });
    let framed = false;
    const publish = () => {
      framed = false;
      if (run.live) this.set({ hits: [...hits], count: rows.count, rowsVersion: this.state.rowsVersion + 1 });
    };
    const later = () => {
      if (!isNew || framed) return;
      framed = true;
      this.timers.frame(publish);
    };
    const combo = `${this.path}\u0000${this.snapshot}\u0000${JSON.stringify(this.options)}\u0000${key}`;
    this.api
      .searchCommits(this.path, terms, { ...this.options }, {
        onHits: (h) => {
          if (!run.live) return;
          hits.push(...h);
          later();
        },
        onRows: (r) => {
          if (!run.live) return;
          rows.append(r);
          later();
        },
      })
      .then(
        (summary) => {
          run.inFlight = false;
          if (!run.live) return;
          this.rows = rows;
          if (summary.complete) {
            this.run = null;
            this.set({ hits: [...hits], count: rows.count, complete: true, running: false, rowsVersion: this.state.rowsVersion + 1 });
            return;
          }
          if (!this.retried.has(combo)) {
            this.retried.add(combo);
            this.set({ hits: [...hits], count: rows.count, rowsVersion: this.state.rowsVersion + 1 });
            this.start();
            return;
          }
          this.run = null;
          this.set({ hits: [...hits], count: rows.count, complete: false, running: false, stopped: true, rowsVersion: this.state.rowsVersion + 1 });
        },
        (e: unknown) => {
          run.inFlight = false;
          if (!run.live) return;
          this.run = null;
          this.rows = new MatchRows();
          this.set({ hits: [], count: 0, complete: false, running: false, error: toApiError(e).kind, rowsVersion: this.state.rowsVersion + 1 });
        },
      );
  }
}

// ---- Field suggestions and result marks ------------------------------------------------------------

/** The word before the caret, when prefix suggestions apply to it. */
function wordAt(value: string, caret: number): { start: number; word: string } | null {
  if ((value.slice(0, caret).match(/"/g)?.length ?? 0) % 2 === 1) return null;
  let start = caret;
  while (start > 0 && !/\s/.test(value[start - 1]!)) start--;
  const word = value.slice(start, caret);
  return word.includes(':') ? null : { start, word };
}

export function suggestions(value: string, caret: number): typeof PREFIX_LIST {
  const at = wordAt(value, caret);
  if (!at) return [];
  const w = at.word.toLowerCase();
  return PREFIX_LIST.filter((p) => p.prefix.startsWith(w));
}

/** Replaces the word's part before the caret with the prefix; the caret lands right after it. */
export function complete(value: string, caret: number, prefix: string): { value: string; caret: number } {
  const at = wordAt(value, caret) ?? { start: caret, word: '' };
  return { value: value.slice(0, at.start) + prefix + value.slice(caret), caret: at.start + prefix.length };
}

/** The lower-cased texts of message and any-field terms, without duplicates. */
export const needlesOf = (terms: readonly SearchTerm[]) => [...new Set(terms.filter((t) => t.field === null || t.field === 'message').flatMap((t) => t.texts.map((x) => x.toLowerCase())))];

/** The text split into plain and marked parts; unmarked when lower-casing changes its length. */
export function markNeedles(text: string, needles: readonly string[]): { text: string; mark: boolean }[] {
  const lower = text.toLowerCase();
  if (lower.length !== text.length || needles.length === 0) return [{ text, mark: false }];
  const marked = new Array<boolean>(text.length).fill(false);
  for (const n of needles) {
    if (n === '') continue;
    for (let at = lower.indexOf(n); at >= 0; at = lower.indexOf(n, at + 1)) marked.fill(true, at, at + n.length);
  }
  const parts: { text: string; mark: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = parts[parts.length - 1];
    if (last && last.mark === marked[i]) last.text += text[i];
    else parts.push({ text: text[i]!, mark: marked[i]! });
  }
  return parts;
}

/** Keys by sha; a repeated sha gets "#1", "#2"… */
export function hitKeys(hits: readonly { sha: string }[]): string[] {
  const seen = new Map<string, number>();
  return hits.map((h) => {
    const n = seen.get(h.sha) ?? 0;
    seen.set(h.sha, n + 1);
    return n === 0 ? h.sha : `${h.sha}#${n}`;
  });
}

export type SearchPhase = 'empty' | 'searching' | 'done';

export function resultsHeader(phase: SearchPhase, count: number): string {
  if (phase === 'empty') return 'Type what to search for';
  if (phase === 'searching') return count > 0 ? `Searching… ${count.toLocaleString('en')}` : 'Searching…';
  return count === 0 ? 'No matches' : matchCountText(count);
}

export const FIELD_TAGS: Record<SearchField, string> = { message: 'Message', author: 'Author', sha: 'SHA', branch: 'Branch' };
