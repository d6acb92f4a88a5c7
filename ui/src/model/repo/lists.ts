// The rows of the unstaged and staged lists (flat or as a folder tree), their selection
// model and keys, and the questions a discard asks.

import type { ChangeStatus, FileChange } from '../../api/types';
import type { KeyPlatform } from '../app/keys';

export const ROW_HEIGHT = 28;

export const GLYPHS: Record<ChangeStatus, { glyph: string; tone: 'positive' | 'caution' | 'negative'; word: string }> = {
  added: { glyph: '+', tone: 'positive', word: 'added' },
  copied: { glyph: '+', tone: 'positive', word: 'copied' },
  modified: { glyph: '~', tone: 'caution', word: 'modified' },
  typeChanged: { glyph: '~', tone: 'caution', word: 'type changed' },
  deleted: { glyph: '\u2212', tone: 'negative', word: 'deleted' },
  renamed: { glyph: '\u2192', tone: 'caution', word: 'renamed' },
};

export type ViewChoice = 'path' | 'tree';

export interface FileRow {
  kind: 'file';
  key: string;
  level: number;
  position: number;
  size: number;
  parent: string | null;
  file: FileChange;
  name: string;
}

export interface FolderRow {
  kind: 'folder';
  key: string;
  level: number;
  position: number;
  size: number;
  parent: string | null;
  name: string;
  path: string;
  open: boolean;
}

export type ListRow = FileRow | FolderRow;

export const isFolderKey = (key: string) => key.endsWith('/');
export const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);
/** The folder part shown after the name in the flat view. */
export const folderPart = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

export function pathRows(files: readonly FileChange[]): FileRow[] {
  return files.map((file, i) => ({
    kind: 'file',
    key: file.path,
    level: 1,
    position: i + 1,
    size: files.length,
    parent: null,
    file,
    name: lastSegment(file.path),
  }));
}

interface Folder {
  name: string;
  path: string;
  folders: Map<string, Folder>;
  files: FileChange[];
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function treeRows(files: readonly FileChange[], collapsed: ReadonlySet<string>): ListRow[] {
  const root: Folder = { name: '', path: '', folders: new Map(), files: [] };
  for (const file of files) {
    const parts = file.path.split('/');
    let at = root;
    for (const part of parts.slice(0, -1)) {
      let next = at.folders.get(part);
      if (!next) {
        next = { name: part, path: at.path === '' ? part : `${at.path}/${part}`, folders: new Map(), files: [] };
        at.folders.set(part, next);
      }
      at = next;
    }
    at.files.push(file);
  }
  const rows: ListRow[] = [];
  const walk = (folder: Folder, level: number, parent: string | null) => {
    const subs = [...folder.folders.values()].map((f) => {
      let name = f.name;
      let cur = f;
      while (cur.files.length === 0 && cur.folders.size === 1) {
        cur = [...cur.folders.values()][0]!;
        name = `${name}/${cur.name}`;
      }
      return { name, folder: cur };
    });
    subs.sort((a, b) => byCodeUnits(a.name, b.name));
    const leaves = [...folder.files].sort((a, b) => byCodeUnits(lastSegment(a.path), lastSegment(b.path)));
    const size = subs.length + leaves.length;
    let position = 0;
    for (const { name, folder: f } of subs) {
      const key = `${f.path}/`;
      const open = !collapsed.has(key);
      rows.push({ kind: 'folder', key, level, position: ++position, size, parent, name, path: f.path, open });
      if (open) walk(f, level + 1, key);
    }
    for (const file of leaves) {
      rows.push({ kind: 'file', key: file.path, level, position: ++position, size, parent, file, name: lastSegment(file.path) });
    }
  };
  walk(root, 1, null);
  return rows;
}

export const rowIndent = (level: number) => 8 + 12 * (level - 1);

/** The accessible name of a file row. */
export function rowName(file: FileChange, side: 'unstaged' | 'staged'): string {
  const shown = file.status === 'renamed' && file.oldPath ? `${file.oldPath} \u2192 ${file.path}` : file.path;
  const word = side === 'unstaged' && file.status === 'added' ? 'untracked' : GLYPHS[file.status].word;
  return `${shown}, ${word}`;
}

/** Paths a write of these files touches: a rename brings its old path. */
export function writePaths(files: readonly FileChange[]): string[] {
  const out: string[] = [];
  for (const f of files) {
    out.push(f.path);
    if (f.oldPath && f.oldPath !== f.path) out.push(f.oldPath);
  }
  return out;
}

// ---- Selection -----------------------------------------------------------------------------

export interface Selection {
  keys: ReadonlySet<string>;
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { keys: new Set(), anchor: null };

export type ClickMode = 'plain' | 'toggle' | 'range' | 'none';

export interface Modifiers {
  altKey: boolean;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

export function clickMode(e: Modifiers, platform: KeyPlatform): ClickMode {
  if (e.altKey) return 'none';
  if (e.shiftKey) return e.ctrlKey || e.metaKey ? 'none' : 'range';
  if (platform === 'macos') return e.metaKey ? 'toggle' : 'plain';
  if (e.ctrlKey || (platform === '' && e.metaKey)) return 'toggle';
  return 'plain';
}

/** The selection after a click; a plain click on a folder clears it (the view toggles the folder). */
export function clickSelection(rows: readonly ListRow[], sel: Selection, key: string, mode: ClickMode): Selection {
  if (mode === 'none') return sel;
  const folder = isFolderKey(key);
  if (mode === 'range' && sel.anchor !== null) {
    const from = rows.findIndex((r) => r.key === sel.anchor);
    const to = rows.findIndex((r) => r.key === key);
    if (from >= 0 && to >= 0) {
      const [a, b] = from <= to ? [from, to] : [to, from];
      const keys = new Set(rows.slice(a, b + 1).filter((r) => r.kind === 'file').map((r) => r.key));
      return { keys, anchor: sel.anchor };
    }
  }
  if (mode === 'toggle' && !folder) {
    const keys = new Set(sel.keys);
    if (keys.has(key)) keys.delete(key);
    else keys.add(key);
    return { keys, anchor: key };
  }
  if (folder) return EMPTY_SELECTION;
  return { keys: new Set([key]), anchor: key };
}

export function selectAll(rows: readonly ListRow[], focused: string | null): Selection {
  const files = rows.filter((r) => r.kind === 'file');
  const anchor = focused !== null && !isFolderKey(focused) ? focused : (files[0]?.key ?? null);
  return { keys: new Set(files.map((r) => r.key)), anchor };
}

/** Drops keys (and an anchor) that no longer have a row. */
export function pruneSelection(rows: readonly ListRow[], sel: Selection): Selection {
  const present = new Set(rows.map((r) => r.key));
  const keys = [...sel.keys].filter((k) => present.has(k));
  const anchor = sel.anchor !== null && present.has(sel.anchor) ? sel.anchor : null;
  if (keys.length === sel.keys.size && anchor === sel.anchor) return sel;
  return { keys: new Set(keys), anchor };
}

/** The files under a folder key (all files when the list is flat). */
export function filesUnder(files: readonly FileChange[], folderKey: string): FileChange[] {
  return files.filter((f) => f.path.startsWith(folderKey));
}

/** The files an action on `key` applies to: the selection when the row is part of two or more, else the row. */
export function actedFiles(rows: readonly ListRow[], files: readonly FileChange[], sel: Selection, key: string): FileChange[] {
  if (sel.keys.has(key) && sel.keys.size >= 2) {
    return rows.filter((r): r is FileRow => r.kind === 'file' && sel.keys.has(r.key)).map((r) => r.file);
  }
  if (isFolderKey(key)) return filesUnder(files, key);
  const row = rows.find((r) => r.key === key);
  return row && row.kind === 'file' ? [row.file] : [];
}

// ---- Keys ----------------------------------------------------------------------------------

export type ListKeyAction =
  | 'down'
  | 'up'
  | 'extendDown'
  | 'extendUp'
  | 'home'
  | 'end'
  | 'right'
  | 'left'
  | 'open'
  | 'move'
  | 'discard'
  | 'selectAll'
  | 'clear'
  | 'menu';

export interface ListKey extends Modifiers {
  key: string;
  repeat?: boolean;
}

/** What a key does in a list; Delete in the staged list does nothing. */
export function listKeyAction(e: ListKey, side: 'unstaged' | 'staged', platform: KeyPlatform): ListKeyAction | null {
  const mod = platform === 'macos' ? e.metaKey : e.ctrlKey;
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) return 'menu';
  if ((e.key === 'a' || e.key === 'A') && mod && !e.altKey) return 'selectAll';
  const acting = e.key === ' ' || e.key === 'Enter' || e.key === 'Delete' || e.key === 'Backspace';
  if (acting) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.repeat) return null;
    if (e.key === ' ') return 'move';
    if (e.key === 'Enter') return 'open';
    return side === 'unstaged' ? 'discard' : null;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  switch (e.key) {
    case 'ArrowDown':
      return e.shiftKey ? 'extendDown' : 'down';
    case 'ArrowUp':
      return e.shiftKey ? 'extendUp' : 'up';
    case 'Home':
      return 'home';
    case 'End':
      return 'end';
    case 'ArrowRight':
      return 'right';
    case 'ArrowLeft':
      return 'left';
    case 'Escape':
      return 'clear';
    default:
      return null;
  }
}

/** The focused row after the rows changed: the same key, else the same index (less the rows removed above), clamped. */
export function followFocus(before: readonly ListRow[], after: readonly ListRow[], key: string | null, index: number): { index: number; displaced: boolean } {
  if (after.length === 0) return { index: -1, displaced: key !== null };
  if (key !== null) {
    const same = after.findIndex((r) => r.key === key);
    if (same >= 0) return { index: same, displaced: false };
  }
  const present = new Set(after.map((r) => r.key));
  const removedAbove = before.slice(0, Math.max(0, index)).filter((r) => !present.has(r.key)).length;
  return { index: Math.min(after.length - 1, Math.max(0, index - removedAbove)), displaced: key !== null };
}

// ---- Discard questions ---------------------------------------------------------------------

const files = (n: number) => (n === 1 ? 'file' : 'files');

export function discardManyText(n: number, untracked: number): string {
  if (untracked === 0) return `Discard changes to ${n} ${files(n)}?`;
  if (untracked === n) return `Delete ${untracked} untracked ${files(untracked)}?`;
  const m = n - untracked;
  return `Discard changes to ${m} ${files(m)} and delete ${untracked} untracked ${files(untracked)}?`;
}

export function discardOneText(file: FileChange): string {
  return file.status === 'added' ? `Delete untracked ${file.path}?` : `Discard changes to ${file.path}?`;
}

export function discardFolderText(path: string, within: readonly FileChange[]): string {
  const t = within.filter((f) => f.status === 'added').length;
  if (t === 0) return `Discard changes to ${path}?`;
  if (t === within.length) return `Delete untracked ${path}?`;
  return `Discard changes to ${path} and delete ${t} untracked ${files(t)}?`;
}

/** The question for the files an action applies to: a folder, one file or several. */
export function discardText(subject: readonly FileChange[], folder: string | null): string {
  if (folder !== null) return discardFolderText(folder, subject);
  if (subject.length === 1) return discardOneText(subject[0]!);
  return discardManyText(subject.length, subject.filter((f) => f.status === 'added').length);
}

/** Below the row, or above it when fewer than 96 px remain below and at least 96 px above. */
export function popoverAbove(spaceBelow: number, spaceAbove: number): boolean {
  return spaceBelow < 96 && spaceAbove >= 96;
}

// ---- The staged section's height -------------------------------------------------------------

export const STAGED_BOUNDS = { initial: 116, min: 60, max: 640 };

/** The unstaged section's least height: 32 px and one row for each of 1 to 3 files. */
export const unstagedMinimum = (unstagedFiles: number) => 32 + ROW_HEIGHT * Math.min(3, Math.max(1, unstagedFiles));

/** The staged section may grow only into the unstaged section's room beyond its minimum. */
export function stagedMaximum(stagedHeight: number, unstagedHeight: number, unstagedFiles: number): number {
  const room = stagedHeight + Math.max(0, unstagedHeight - unstagedMinimum(unstagedFiles));
  return Math.max(STAGED_BOUNDS.min, Math.min(STAGED_BOUNDS.max, room));
}

/** Distinct paths: the unstaged files, then staged files not already unstaged. */
export function combinedCount(unstaged: readonly FileChange[], staged: readonly FileChange[]): number {
  const seen = new Set(unstaged.map((f) => f.path));
  let n = seen.size;
  for (const f of staged) if (!seen.has(f.path)) n++;
  return n;
}

// ---- Row motion ------------------------------------------------------------------------------

export const LEAVE_MS = 160;
export const ARRIVE_MS = 320;
export const STAGGER_MS = 20;

/**
 * The rows that leave with a slide after a move: rows of the visible window (indexes
 * `first` to `last` of the rows before) that are gone and were moved, and folders over a
 * leaving file. `moved` null means every path.
 */
export function leavingRows(before: readonly ListRow[], after: readonly ListRow[], first: number, last: number, moved: ReadonlySet<string> | null): { row: ListRow; index: number }[] {
  const present = new Set(after.map((r) => r.key));
  const gone = (r: ListRow) => !present.has(r.key);
  const inMove = (path: string) => moved === null || moved.has(path) || [...moved].some((m) => path.startsWith(`${m}/`));
  const leavingFiles = before.filter((r): r is FileRow => r.kind === 'file' && gone(r) && inMove(r.file.path));
  const out: { row: ListRow; index: number }[] = [];
  for (let i = Math.max(0, first); i < Math.min(before.length, last); i++) {
    const r = before[i]!;
    if (!gone(r)) continue;
    if (r.kind === 'file' ? inMove(r.file.path) : leavingFiles.some((f) => f.key.startsWith(r.key))) out.push({ row: r, index: i });
  }
  return out;
}

/** The rows that arrive in a list already counted, with their order in the wave. */
export function arrivingRows(before: readonly ListRow[] | null, after: readonly ListRow[]): Map<string, number> {
  const out = new Map<string, number>();
  if (before === null) return out;
  const had = new Set(before.map((r) => r.key));
  for (const r of after) if (r.kind === 'file' && !had.has(r.key)) out.set(r.key, out.size);
  return out;
}

/** When a leaving batch is removed, from its start. */
export const leaveDuration = (ghosts: number) => LEAVE_MS + STAGGER_MS * ghosts;
/** When an arriving row glows, after its wave. */
export const glowDelay = (order: number) => ARRIVE_MS + STAGGER_MS * order;
