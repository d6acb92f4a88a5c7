// The check of the picked commits while the user picks them: which branch they squash on,
// how they lie, the combined files and, for the range diff, which commit changes which
// file. The request waits for the picks to settle; a newer change drops an older answer.

import type { SquashCheck, SquashSelection } from '../../api/squash';
import type { FileChange } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { RangeLayout, RangeSide } from '../repo/openDiff';

export const CHECK_WAIT_MS = 120;
/** Above this many commits the per-commit files are not read. */
export const PER_COMMIT_LIMIT = 30;
const READ_AT_ONCE = 6;

export interface CheckResult {
  check: SquashCheck | null;
  files: SquashSelection['files'] | null;
  byCommit: ReadonlyMap<string, readonly FileChange[]>;
  settled: boolean;
  partial: boolean;
  error: string | null;
}

export const NO_CHECK: CheckResult = { check: null, files: null, byCommit: new Map(), settled: false, partial: false, error: null };

export interface CheckApi {
  squashSelection(path: string, shas: string[], target: string | null): Promise<SquashSelection>;
  getCommit(path: string, sha: string): Promise<{ files: FileChange[] }>;
}

export interface CheckInput {
  shas: readonly string[];
  target: string | null;
  /** Raised to ask again for the same picks. */
  refresh: number;
}

export class SelectionCheck extends Store<CheckResult> {
  private token = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private input: CheckInput = { shas: [], target: null, refresh: 0 };

  constructor(
    private readonly api: CheckApi,
    private readonly path: string,
    /** The current target of a branch, to see whether it moved since the check. */
    private readonly tipOf: (branch: string) => string | null,
  ) {
    super(NO_CHECK);
  }

  /** New picks, target or refresh: any answer on its way is dropped and the check waits again. */
  setInput(input: CheckInput): void {
    const same = input.target === this.input.target && input.refresh === this.input.refresh && sameList(input.shas, this.input.shas);
    if (same) return;
    this.input = input;
    this.restart();
  }

  recheck = (): void => this.setInput({ ...this.input, refresh: this.input.refresh + 1 });

  /** The refs changed: a check made against a head its branch has left runs again. */
  refsChanged(): void {
    const c = this.get().check;
    if (c !== null && this.tipOf(c.branch) !== null && this.tipOf(c.branch) !== c.head) this.recheck();
  }

  stop(): void {
    this.token++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private restart(): void {
    this.stop();
    const token = this.token;
    if (this.input.shas.length < 2) return this.set(NO_CHECK);
    this.set({ ...NO_CHECK });
    const { shas, target } = this.input;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(token, [...shas], target);
    }, CHECK_WAIT_MS);
  }

  private async run(token: number, shas: string[], target: string | null): Promise<void> {
    let answer: SquashSelection;
    try {
      answer = await this.api.squashSelection(this.path, shas, target);
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure('selection check', kind);
      if (token === this.token) this.set({ ...NO_CHECK, settled: true, error: kind });
      return;
    }
    if (token !== this.token) return;
    const { check, files } = answer;
    const all = [...check.members, ...check.copies];
    const blocked = check.shape.kind === 'blocked';
    if (blocked || all.length > PER_COMMIT_LIMIT) {
      this.set({ check, files, byCommit: new Map(), settled: true, partial: !blocked, error: null });
      this.afterSettle();
      return;
    }
    this.set({ check, files, byCommit: new Map(), settled: false, partial: false, error: null });
    const byCommit = new Map<string, readonly FileChange[]>();
    let missing = false;
    let next = 0;
    const worker = async () => {
      while (next < all.length) {
        const sha = all[next++]!;
        try {
          const details = await this.api.getCommit(this.path, sha);
          byCommit.set(sha, details.files);
        } catch (e) {
          reportFailure('selection commit', toApiError(e).kind);
          missing = true;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(READ_AT_ONCE, all.length) }, worker));
    if (token !== this.token) return;
    this.set({ check, files, byCommit, settled: true, partial: missing, error: null });
    this.afterSettle();
  }

  private afterSettle(): void {
    this.refsChanged();
  }
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// ---- The range diff --------------------------------------------------------------------------

/** Members and copies in graph row order, commits without a row last. */
export function rangeCommits(check: SquashCheck, rows: ReadonlyMap<string, number>): string[] {
  const all = [...check.members, ...check.copies];
  const at = (sha: string) => rows.get(sha) ?? Number.POSITIVE_INFINITY;
  return all.map((sha, i) => ({ sha, i })).sort((a, b) => at(a.sha) - at(b.sha) || a.i - b.i).map((x) => x.sha);
}

/** Where the copies come from: the branches other than the target that hold them. */
export function rangeLayout(check: SquashCheck, others: readonly string[]): RangeLayout {
  if (check.copies.length > 0) return { kind: 'copies', branch: check.branch, others };
  if (check.shape.kind === 'apart') return { kind: 'apart', between: check.shape.between };
  return { kind: 'row' };
}

const touches = (files: readonly FileChange[] | undefined, path: string) =>
  files === undefined || files.some((f) => f.path === path || f.oldPath === path);

/** The diff pane's side for one file of the picked range. */
export function rangeTarget(
  result: CheckResult,
  rows: ReadonlyMap<string, number>,
  summaries: (sha: string) => string,
  others: readonly string[],
  path: string,
): RangeSide | null {
  const { check, files } = result;
  if (check === null || files === null) return null;
  const commits = rangeCommits(check, rows).map((sha) => ({ sha, summary: summaries(sha), touches: touches(result.byCommit.get(sha), path) }));
  return {
    kind: 'range',
    commits,
    layout: rangeLayout(check, others),
    touching: commits.filter((c) => c.touches).length,
    applies: files.tree !== null,
    from: files.base,
    to: files.tree ?? files.base,
  };
}

export interface RangeFile {
  file: FileChange;
  /** The 1-based numbers of the commits (in row order) that change it. */
  numbers: number[];
}

/**
 * The changed files of the squash, each with the commits that change it: the combined
 * change's files in its order, or, without a combined tree, every file a commit changes, by path.
 */
export function rangeFiles(result: CheckResult, rows: ReadonlyMap<string, number>): RangeFile[] {
  const { check, files } = result;
  if (check === null) return [];
  const order = rangeCommits(check, rows);
  const numbersOf = (path: string) => order.flatMap((sha, i) => (result.byCommit.has(sha) && touches(result.byCommit.get(sha), path) ? [i + 1] : []));
  if (files?.tree) return files.files.map((file) => ({ file, numbers: numbersOf(file.path) }));
  const seen = new Map<string, FileChange>();
  for (const sha of order) for (const f of result.byCommit.get(sha) ?? []) if (!seen.has(f.path)) seen.set(f.path, f);
  return [...seen.values()].sort((a, b) => a.path.localeCompare(b.path)).map((file) => ({ file, numbers: numbersOf(file.path) }));
}
