// Moving the graph selection to a commit: locating it (only the newest request wins) and
// stepping from search match to search match with Enter and Shift+Enter.

import type { GraphOptions } from '../../api/graph';
import { reportError } from '../../lib/error';
import { WIP_SHA } from './detailsStore';
import { parseQuery, type SearchState } from './search';

export interface LocateCommitApi {
  locateCommit(path: string, sha: string, within: number | null | undefined, options: GraphOptions): Promise<number | null>;
}

/** Locates commits for the selection; an answer is taken only when no newer locate started. */
export class CommitLocator {
  private seq = 0;

  constructor(
    private readonly api: LocateCommitApi,
    private readonly path: string,
    private readonly deps: {
      options(): GraphOptions;
      onFound(sha: string, row: number, quiet: boolean): void;
      /** Rows animating out of the graph are not located. */
      leaving?(sha: string): boolean;
    },
  ) {}

  /** The number of the newest locate. */
  get sequence(): number {
    return this.seq;
  }

  /** Raises the sequence without locating, so that answers on their way are dropped. */
  supersede(): void {
    this.seq++;
  }

  /**
   * A row was chosen in the graph. Choosing the working-changes row drops the answers on
   * their way, as a commit located after it (the last commit's, say) would take the
   * selection from it.
   */
  chose(sha: string): void {
    if (sha === WIP_SHA) this.supersede();
  }

  async locate(sha: string, quiet = false, options?: GraphOptions): Promise<void> {
    const seq = ++this.seq;
    if (this.deps.leaving?.(sha)) return;
    let row: number | null;
    try {
      row = await this.api.locateCommit(this.path, sha, null, options ?? this.deps.options());
    } catch (e) {
      reportError('locateCommit', e);
      return;
    }
    if (row !== null && seq === this.seq) this.deps.onFound(sha, row, quiet);
  }
}

export interface SteppedSearch {
  get(): SearchState;
  flush(): void;
  step(from: number | null, dir: 1 | -1): number | null;
  ready(from: number | null, dir: 1 | -1): boolean;
}

export interface StepperDeps {
  search: SteppedSearch;
  path: string;
  /** The selected row, or null. */
  selectedRow(): number | null;
  /** The sha of a loaded graph row. */
  rowSha(row: number): string | undefined;
  /** Reads one graph row that is not loaded. */
  fetchRow(row: number): Promise<string | null>;
  locator: Pick<CommitLocator, 'locate' | 'sequence'>;
  leaving?(sha: string): boolean;
}

/** Whether the typed text has not been parsed into the running terms yet. */
export const queryPending = (s: SearchState) => JSON.stringify(parseQuery(s.query)) !== JSON.stringify(s.terms);

export class SearchStepper {
  private last: { row: number; sha: string | null } | null = null;
  private pending: { dir: 1 | -1; query: string; path: string } | null = null;

  constructor(private readonly deps: StepperDeps) {}

  /** Enter (1) or Shift+Enter (-1) in the search field. */
  step(dir: 1 | -1): void {
    this.deps.search.flush();
    this.pending = { dir, query: this.deps.search.get().query, path: this.deps.path };
    this.retry();
  }

  /** The selection moved: unless it moved to the row last stepped to, stepping starts from it. */
  noteSelection(sha: string | null): void {
    if (this.last && this.last.sha !== null && this.last.sha !== sha) this.last = null;
  }

  /** Runs a waiting step once the search can answer it; call when the query, rows or running flag change. */
  retry(): void {
    const p = this.pending;
    if (!p) return;
    const s = this.deps.search.get();
    if (s.query !== p.query || p.path !== this.deps.path) {
      this.pending = null;
      return;
    }
    const from = this.last?.row ?? this.deps.selectedRow();
    if (queryPending(s) || !this.deps.search.ready(from, p.dir)) return;
    this.pending = null;
    let row = this.deps.search.step(from, p.dir);
    // A match whose commit is leaving the graph is passed over, at most once round.
    for (let n = 0; row !== null && n < s.count; n++) {
      const sha = this.deps.rowSha(row);
      if (sha === undefined || !this.deps.leaving?.(sha)) break;
      row = this.deps.search.step(row, p.dir);
    }
    if (row === null) return;
    const known = this.deps.rowSha(row);
    this.last = { row, sha: known ?? null };
    if (known !== undefined) {
      void this.deps.locator.locate(known);
      return;
    }
    const seq = this.deps.locator.sequence;
    const at = row;
    this.deps.fetchRow(row).then(
      (sha) => {
        if (sha === null || seq !== this.deps.locator.sequence) return;
        if (this.last?.row === at) this.last = { row: at, sha };
        void this.deps.locator.locate(sha);
      },
      (e: unknown) => reportError('getGraph', e),
    );
  }

  /** A new query or repository: stepping starts from the selection again. */
  reset(): void {
    this.last = null;
    this.pending = null;
  }
}
