// What the start page decides without drawing: the view of the library it shows (the one
// picked, while it still exists), the active row and the filter's keys that move it, what
// each row is (on disk, gone, being cloned, a failed clone) and what its menu offers, and
// the heads read for the rows as they come into view.

import type { Api } from '../../api/client';
import type { RepoGroup } from '../../api/settings';
import { errorSentence } from '../../lib/error';
import { Store } from '../../lib/store';
import { jobFor, type CloneJob, type CloneJobMap } from '../dialogs/cloneJobs';
import { shortFailure } from '../dialogs/githubList';
import { findGroup } from '../groups/groups';
import { readHeads, type LibraryStore } from './library';
import type { LibraryRow, LibraryViewChoice, RailEntry } from './libraryViews';

/** A view that no longer exists (its group deleted, its owner's or folder's last repository gone, nothing missing) shows as the whole library. */
export function shownView(picked: LibraryViewChoice, facts: { groups: readonly RepoGroup[]; owners: readonly RailEntry[]; folders: readonly RailEntry[]; missing: number }): LibraryViewChoice {
  const gone =
    (picked.kind === 'group' && !findGroup(facts.groups, picked.id)) ||
    (picked.kind === 'owner' && !facts.owners.some((o) => o.key === picked.owner.toLowerCase())) ||
    (picked.kind === 'folder' && !facts.folders.some((f) => f.key === picked.path)) ||
    (picked.kind === 'missing' && facts.missing === 0);
  return gone ? { kind: 'all' } : picked;
}

/** The active row, kept by its path and, once the path left the list, by its place. */
export interface ActiveRow {
  path: string | null;
  index: number;
}

export const NO_ACTIVE: ActiveRow = { path: null, index: 0 };

/** The active row's index in the list: its path's row, else the row now at its place; -1 in an empty list. */
export function activeIndexIn(rows: readonly Pick<LibraryRow, 'path'>[], active: ActiveRow): number {
  if (rows.length === 0) return -1;
  const at = active.path === null ? -1 : rows.findIndex((r) => r.path === active.path);
  return at >= 0 ? at : Math.min(active.index, rows.length - 1);
}

/** The row at an index pulled into the list, made active; null in an empty list. */
export function activeAt(rows: readonly Pick<LibraryRow, 'path'>[], index: number): ActiveRow | null {
  const i = Math.max(0, Math.min(rows.length - 1, index));
  const row = rows[i];
  return row ? { path: row.path, index: i } : null;
}

/** Where a key of the filter moves the active row, or null for a key that moves nothing. */
export function filterMove(key: string, activeIndex: number, count: number, pageSize: number): number | null {
  switch (key) {
    case 'ArrowDown':
      return activeIndex + 1;
    case 'ArrowUp':
      return activeIndex - 1;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'PageDown':
      return activeIndex + pageSize;
    case 'PageUp':
      return activeIndex - pageSize;
    default:
      return null;
  }
}

/** Where a row's repository stands: on disk, gone from it, being cloned, or a clone that failed. */
export type LibraryItemKind = 'present' | 'missing' | 'cloning' | 'failed';

/** The clone job a row stands for, while it is being cloned. */
export const jobOfRow = (jobs: CloneJobMap, row: Pick<LibraryRow, 'entry'>): CloneJob | null => (row.entry?.cloning ? jobFor(jobs, row.entry.cloning.id) : null);

export function rowKind(jobs: CloneJobMap, row: Pick<LibraryRow, 'entry' | 'missing'>): LibraryItemKind {
  if (row.entry?.cloning) return jobOfRow(jobs, row)?.state.kind === 'failed' ? 'failed' : 'cloning';
  return row.missing ? 'missing' : 'present';
}

/** What a failed clone's row says in the branch column, and the sentence of its error. */
export interface RowFailure {
  text: string;
  title: string;
}

export function rowFailure(jobs: CloneJobMap, row: Pick<LibraryRow, 'entry'>): RowFailure | null {
  const state = jobOfRow(jobs, row)?.state;
  if (state?.kind !== 'failed') return null;
  const sentence = errorSentence(state.error.kind);
  return { text: shortFailure(state.error.kind)?.text ?? sentence, title: sentence };
}

export type RowAction = 'remove' | 'locate' | 'cloneAgain' | 'cancelClone' | 'retry' | 'dismiss';

/** What a row's menu offers, in its order: a clone can be cancelled, a failed one retried or dismissed, a missing repository looked for or cloned again. */
export function rowMenu(kind: LibraryItemKind, row: Pick<LibraryRow, 'entry'>): (RowAction | 'separator')[] {
  if (kind === 'cloning') return ['cancelClone'];
  if (kind === 'failed') return ['retry', 'dismiss'];
  if (kind === 'missing') return ['locate', 'cloneAgain', ...(row.entry ? (['separator', 'remove'] as const) : [])];
  if (kind === 'present' && row.entry) return ['remove'];
  return [];
}

export type ShownHead = { branch: string | null; detached: boolean };

/**
 * The heads of the rows that came into view, each repository read once; a read that failed
 * is asked again when its rows show next. What the answers say of a repository gone from
 * disk goes to the library.
 */
export class HeadsReader extends Store<ReadonlyMap<string, ShownHead>> {
  private readonly asked = new Set<string>();

  constructor(
    private readonly api: Pick<Api, 'repoHeads'>,
    private readonly library: Pick<LibraryStore, 'reportHeads'>,
  ) {
    super(new Map());
  }

  visible(paths: readonly string[]): void {
    const fresh = paths.filter((p) => !this.asked.has(p));
    if (fresh.length === 0) return;
    for (const p of fresh) this.asked.add(p);
    void readHeads(this.api, fresh).then((answers) => {
      if (answers === null) {
        for (const p of fresh) this.asked.delete(p);
        return;
      }
      this.update((old) => {
        const next = new Map(old);
        for (const a of answers) next.set(a.path, { branch: a.branch, detached: a.detached });
        return next;
      });
      this.library.reportHeads(answers.map((a) => ({ path: a.path, missing: a.missing })));
    });
  }
}
