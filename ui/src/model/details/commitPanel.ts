// What the commit details column shows and does, apart from drawing: file counts, the
// "from {old}" of a rename, the file order that next and previous file follow, and the
// copied state of the SHA chip.

import type { ChangeStatus, FileChange } from '../../api/types';
import { GLYPHS, lastSegment, pathRows, treeRows, type ListRow, type ViewChoice } from '../repo/lists';
import { Listeners } from '../../lib/store';

export const COPIED_MS = 1200;

export const filesText = (n: number) => (n === 1 ? '1 file' : `${n.toLocaleString('en')} files`);

/** How many files of each status, in the order of the status marks. */
export function statusCounts(files: readonly FileChange[]): { status: ChangeStatus; count: number }[] {
  const counts = new Map<ChangeStatus, number>();
  for (const f of files) counts.set(f.status, (counts.get(f.status) ?? 0) + 1);
  return (Object.keys(GLYPHS) as ChangeStatus[]).flatMap((status) => (counts.has(status) ? [{ status, count: counts.get(status)! }] : []));
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

/** "from {old}" for a rename or copy: the old name when the folder stayed, else the full old path. */
export function fromText(file: FileChange): string | null {
  if ((file.status !== 'renamed' && file.status !== 'copied') || !file.oldPath) return null;
  const old = folderOf(file.oldPath) === folderOf(file.path) ? lastSegment(file.oldPath) : file.oldPath;
  return `from ${old}`;
}

export const fileTitle = (file: FileChange) => (file.oldPath && file.oldPath !== file.path ? `${file.oldPath} \u2192 ${file.path}` : file.path);
export const fileLabel = (file: FileChange) => `${file.path}, ${GLYPHS[file.status].word}`;

/** The rows a commit's file list shows: by path, or as a tree without the folded folders' files. */
export const commitRows = (files: readonly FileChange[], view: ViewChoice, folded: ReadonlySet<string>): ListRow[] =>
  view === 'tree' ? treeRows(files, folded) : pathRows(files);

/** The files in the order the list shows them. */
export const shownOrder = (rows: readonly ListRow[]): FileChange[] => rows.flatMap((r) => (r.kind === 'file' ? [r.file] : []));

/** Tree view indents 8 px and 16 px per level below the first. */
export const commitIndent = (level: number) => 8 + (level - 1) * 16;

/** The SHA chip's copied state: on for 1200 ms after the last click. */
export class CopiedFlag {
  private timer: unknown = null;
  private on = false;
  private readonly listeners = new Listeners();

  constructor(
    private readonly timers: { setTimeout(cb: () => void, ms: number): unknown; clearTimeout(h: unknown): void } = {
      setTimeout: (cb, ms) => setTimeout(cb, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
  ) {}

  subscribe = (l: () => void) => {
    return this.listeners.subscribe(l);
  };

  get = () => this.on;

  private set(on: boolean) {
    if (on === this.on) return;
    this.on = on;
    this.listeners.notify();
  }

  click(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.set(false);
    }, COPIED_MS);
    this.set(true);
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
