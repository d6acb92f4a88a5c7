// What a group panel lays out: one column per direct subgroup of the shown group (with
// sections for their subgroups sharing a 13-row budget), and the group's own repositories.

import type { RepoGroup } from '../../api/types';
import type { LibraryEntry, RepoHead } from '../../api/types';
import { childGroups, findGroup, type GroupIndex } from './groups';
import { folderName } from '../../lib/names';
import { GROUP_PANEL_TEXTS } from './texts';

/** Rows a column may show, in units of a 30-unit row; a section header costs 26 of 30. */
export const ROW_BUDGET = 13;
export const ROW_UNITS = 30;
export const HEADER_UNITS = 26;

export type PanelRow =
  | { kind: 'repo'; path: string; group: string }
  | { kind: 'section'; id: string; label: string; count: number; groups: number; itself: boolean }
  | { kind: 'more'; id: string; n: number; section: string | null };

export interface PanelColumn {
  /** The group it shows; the shown group itself for the "itself" column. */
  id: string;
  title: string;
  itself: boolean;
  count: number;
  rows: PanelRow[];
}

interface Section {
  id: string;
  label: string;
  repos: readonly string[];
  groups: number;
  itself: boolean;
}

/** The rows of a column of a subgroup that has subgroups of its own, within the shared budget. */
function sectionRows(sections: readonly Section[], folded: ReadonlySet<string>): PanelRow[] {
  const budget = ROW_BUDGET * ROW_UNITS;
  const reserve = ROW_UNITS + HEADER_UNITS;
  const rows: PanelRow[] = [];
  let used = 0;
  sections.forEach((s, i) => {
    used += HEADER_UNITS;
    rows.push({ kind: 'section', id: s.id, label: s.label, count: s.repos.length, groups: s.groups, itself: s.itself });
    const key = s.itself ? `${s.id}:itself` : s.id;
    if (folded.has(key)) return;
    const after = sections.length - 1 - i;
    const room = Math.max(0, Math.floor((budget - used - after * reserve) / ROW_UNITS));
    if (s.repos.length <= room) {
      for (const p of s.repos) rows.push({ kind: 'repo', path: p, group: s.id });
      used += s.repos.length * ROW_UNITS;
      return;
    }
    if (room === 0) return;
    for (const p of s.repos.slice(0, room - 1)) rows.push({ kind: 'repo', path: p, group: s.id });
    rows.push({ kind: 'more', id: s.id, n: s.repos.length - (room - 1), section: s.itself ? null : s.label });
    used += room * ROW_UNITS;
  });
  return rows;
}

/** The columns of the panel showing group `shown`; an empty list when it no longer exists. */
export function panelColumns(groups: readonly RepoGroup[], index: GroupIndex, shown: string, folded: ReadonlySet<string>): PanelColumn[] {
  const g = findGroup(groups, shown);
  if (!g) return [];
  const subs = childGroups(groups, shown);
  const out: PanelColumn[] = subs.map((s) => {
    const inner = childGroups(groups, s.id);
    const direct = index.direct(s.id);
    let rows: PanelRow[];
    if (inner.length === 0) {
      rows =
        direct.length > ROW_BUDGET
          ? [...direct.slice(0, ROW_BUDGET - 1).map((p): PanelRow => ({ kind: 'repo', path: p, group: s.id })), { kind: 'more', id: s.id, n: direct.length - (ROW_BUDGET - 1), section: null }]
          : direct.map((p) => ({ kind: 'repo', path: p, group: s.id }));
    } else {
      const sections: Section[] = inner.map((x) => ({ id: x.id, label: x.name, repos: index.subtree(x.id), groups: childGroups(groups, x.id).length, itself: false }));
      if (direct.length > 0) sections.push({ id: s.id, label: GROUP_PANEL_TEXTS.itself(s.name), repos: direct, groups: 0, itself: true });
      rows = sectionRows(sections, folded);
    }
    return { id: s.id, title: s.name, itself: false, count: index.count(s.id), rows };
  });
  const own = index.direct(shown);
  if (own.length > 0 || subs.length === 0) {
    out.push({ id: shown, title: GROUP_PANEL_TEXTS.itself(g.name), itself: true, count: own.length, rows: own.map((p) => ({ kind: 'repo', path: p, group: shown })) });
  }
  return out;
}

/** Every repository row of the columns, in order: the paths the panel asks heads for. */
export const panelPaths = (columns: readonly PanelColumn[]): string[] => columns.flatMap((c) => c.rows.flatMap((r) => (r.kind === 'repo' ? [r.path] : [])));

/** Whether a row stays bright under the filter: its label or folder name holds the text. */
export function rowMatches(filter: string, label: string, path: string): boolean {
  const f = filter.trim().toLowerCase();
  return f === '' || label.toLowerCase().includes(f) || folderName(path).toLowerCase().includes(f);
}

/** The text at a repository row's right: missing, new in a top-level group, else its branch. */
export function rowStatus(
  path: string,
  head: RepoHead | undefined,
  entry: LibraryEntry | undefined,
  topLevel: boolean,
  missing: boolean,
): { text: string; caution: boolean } | null {
  if (missing || head?.missing) return { text: GROUP_PANEL_TEXTS.folderNotFound, caution: true };
  if (topLevel && entry && entry.lastOpened === null && (entry.addedBy === 'cloned' || entry.addedBy === 'imported')) return { text: GROUP_PANEL_TEXTS.newSortMe, caution: false };
  if (head) return { text: head.detached ? GROUP_PANEL_TEXTS.head : (head.branch ?? GROUP_PANEL_TEXTS.head), caution: false };
  void path;
  return null;
}

/** A keyboard move in the columns: up and down clamp within a column, left and right keep the row. */
export function moveCursor(
  lengths: readonly number[],
  at: { column: number; row: number },
  key: 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight',
): { column: number; row: number } | 'back' | null {
  if (lengths.length === 0) return null;
  const clampRow = (c: number, r: number) => Math.max(0, Math.min(r, Math.max(0, lengths[c]! - 1)));
  if (key === 'ArrowUp') return { column: at.column, row: clampRow(at.column, at.row - 1) };
  if (key === 'ArrowDown') return { column: at.column, row: clampRow(at.column, at.row + 1) };
  if (key === 'ArrowLeft') return at.column === 0 ? 'back' : { column: at.column - 1, row: clampRow(at.column - 1, at.row) };
  return at.column >= lengths.length - 1 ? at : { column: at.column + 1, row: clampRow(at.column + 1, at.row) };
}

/** Paths in batches of at most 200, as `repoHeads` is asked. */
export function headBatches(paths: readonly string[], size = 200): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < paths.length; i += size) out.push(paths.slice(i, i + size));
  return out;
}
