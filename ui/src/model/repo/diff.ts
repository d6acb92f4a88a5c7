// The diff pane's model: loading one file's diff, the inline and side-by-side rows, column
// widths, the hunk cursor, and when a hunk action may run and when it has settled.

import { reportFailure, type VornErrorKind } from '../../lib/error';
import type { DiffHunk, DiffLine, DiffRequest, DiffSide, FileDiff, RepoStatus } from '../../api/types';
import { Loader } from '../../lib/store';
import { DIFF_TEXTS } from './texts';

export const DIFF_ROW = 20;

// ---- Loading -------------------------------------------------------------------------------

export interface DiffView {
  diff: FileDiff | null;
  error: string | null;
  /** The seen value (the status object for working-tree sides) the answer belongs to. */
  loadedFor: unknown;
  /** The number of the request this answer answers. */
  answered: number;
}

export class DiffLoader extends Loader<FileDiff, DiffView> {
  private next = 0;
  private seen: unknown = undefined;
  /** The number and the seen value of the load on its way. */
  private asked = { number: 0, seen: undefined as unknown };

  constructor(
    private readonly api: { getDiff(path: string, req: DiffRequest): Promise<FileDiff> },
    private readonly path: string,
    private readonly req: DiffRequest,
  ) {
    super({ diff: null, error: null, loadedFor: undefined, answered: 0 });
  }

  /** Loads again when the seen value changed (by identity). */
  refresh(seen: unknown): void {
    if (Object.is(seen, this.seen) && this.next > 0) return;
    this.seen = seen;
    this.reload();
  }

  /** Loads again; answers the number of the last request sent before, which the new answer will exceed. */
  reload = (): number => {
    const mark = this.next;
    this.ask();
    return mark;
  };

  stop(): void {
    this.halt();
  }

  protected fetch(): Promise<FileDiff> {
    this.asked = { number: ++this.next, seen: this.seen };
    const side: DiffSide = this.req.side.kind === 'range' ? { kind: 'range', from: this.req.side.from, to: this.req.side.to } : this.req.side;
    return this.api.getDiff(this.path, { ...this.req, side });
  }

  protected answered(diff: FileDiff): DiffView {
    const prev = this.get().diff;
    const kept = prev !== null && prev.fingerprint === diff.fingerprint ? prev : diff;
    return { diff: kept, error: null, loadedFor: this.asked.seen, answered: this.asked.number };
  }

  protected failed(kind: VornErrorKind): DiffView {
    reportFailure('getDiff', kind);
    return { ...this.get(), error: kind, loadedFor: this.asked.seen, answered: this.asked.number };
  }
}

// ---- Rows ----------------------------------------------------------------------------------

export type InlineRow =
  | { kind: 'header'; hunk: number; text: string }
  | { kind: 'line'; hunk: number; line: number; type: DiffLine['kind']; old: number | null; new: number | null }
  | { kind: 'partial'; hunk: number };

export function hunkHeader(h: DiffHunk): string {
  const base = `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`;
  return h.header === '' ? base : `${base} ${h.header}`;
}

export function inlineRows(diff: FileDiff): InlineRow[] {
  const rows: InlineRow[] = [];
  diff.hunks.forEach((h, hunk) => {
    rows.push({ kind: 'header', hunk, text: hunkHeader(h) });
    let o = h.oldStart;
    let n = h.newStart;
    h.lines.forEach((l, line) => {
      if (l.kind === 'context') rows.push({ kind: 'line', hunk, line, type: l.kind, old: o++, new: n++ });
      else if (l.kind === 'del') rows.push({ kind: 'line', hunk, line, type: l.kind, old: o++, new: null });
      else if (l.kind === 'add') rows.push({ kind: 'line', hunk, line, type: l.kind, old: null, new: n++ });
      else rows.push({ kind: 'line', hunk, line, type: l.kind, old: null, new: null });
    });
    if (h.partial) rows.push({ kind: 'partial', hunk });
  });
  return rows;
}

export interface Cell {
  line: number;
  type: DiffLine['kind'];
  number: number | null;
}

export type SplitRow =
  | { kind: 'header'; hunk: number; text: string }
  | { kind: 'pair'; hunk: number; left: Cell | null; right: Cell | null }
  | { kind: 'partial'; hunk: number };

export function splitRows(diff: FileDiff): SplitRow[] {
  const rows: SplitRow[] = [];
  diff.hunks.forEach((h, hunk) => {
    rows.push({ kind: 'header', hunk, text: hunkHeader(h) });
    let left: Cell[] = [];
    let right: Cell[] = [];
    const pairRows = (ls: Cell[], rs: Cell[]) => {
      for (let i = 0; i < Math.max(ls.length, rs.length); i++) rows.push({ kind: 'pair', hunk, left: ls[i] ?? null, right: rs[i] ?? null });
    };
    const flush = () => {
      let r = 0;
      let pendingL: Cell[] = [];
      for (const cell of left) {
        const pair = h.lines[cell.line]!.pair;
        const match = pair === undefined ? -1 : right.findIndex((c, i) => i >= r && c.line === pair);
        if (match < 0) {
          pendingL.push(cell);
          continue;
        }
        pairRows(pendingL, right.slice(r, match));
        pendingL = [];
        rows.push({ kind: 'pair', hunk, left: cell, right: right[match]! });
        r = match + 1;
      }
      pairRows(pendingL, right.slice(r));
      left = [];
      right = [];
    };
    let o = h.oldStart;
    let n = h.newStart;
    let previous: DiffLine['kind'] | null = null;
    h.lines.forEach((l, line) => {
      if (l.kind === 'context') {
        flush();
        rows.push({ kind: 'pair', hunk, left: { line, type: l.kind, number: o++ }, right: { line, type: l.kind, number: n++ } });
      } else if (l.kind === 'del') {
        if (right.length > 0) flush();
        left.push({ line, type: l.kind, number: o++ });
      } else if (l.kind === 'add') {
        right.push({ line, type: l.kind, number: n++ });
      } else if (previous === 'del') {
        left.push({ line, type: l.kind, number: null });
      } else if (previous === 'add') {
        right.push({ line, type: l.kind, number: null });
      } else {
        flush();
        rows.push({ kind: 'pair', hunk, left: { line, type: l.kind, number: null }, right: { line, type: l.kind, number: null } });
      }
      previous = l.kind;
    });
    flush();
    if (h.partial) rows.push({ kind: 'partial', hunk });
  });
  return rows;
}

// ---- Widths --------------------------------------------------------------------------------

/** The largest line number any hunk reaches, as a count of digits (at least 1). */
export function gutterDigits(diff: FileDiff): number {
  let top = 0;
  for (const h of diff.hunks) top = Math.max(top, h.oldStart + h.oldLines - 1, h.newStart + h.newLines - 1);
  return Math.max(1, String(Math.max(0, top)).length);
}

const WIDE: readonly [number, number][] = [
  [0x1100, 0x115f],
  [0x2e80, 0x303e],
  [0x3041, 0x33ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa960, 0xa97f],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe30, 0xfe4f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x1f300, 0x1f64f],
  [0x1f680, 0x1f6ff],
  [0x1f900, 0x1f9ff],
  [0x20000, 0x3fffd],
];

const isWide = (cp: number) => WIDE.some(([a, b]) => cp >= a && cp <= b);

/** Columns a line takes: its length, one more per wide character, three more per tab. */
export function lineColumns(text: string): number {
  let n = text.length;
  for (const ch of text) {
    if (ch === '\t') n += 3;
    else if (ch.codePointAt(0)! >= 0x1100 && isWide(ch.codePointAt(0)!)) n += 1;
  }
  return n;
}

export interface DiffWidths {
  digits: number;
  old: number;
  new: number;
}

export function diffWidths(diff: FileDiff): DiffWidths {
  let old = 0;
  let neu = 0;
  for (const h of diff.hunks)
    for (const l of h.lines) {
      const w = lineColumns(l.text);
      if (l.kind !== 'add') old = Math.max(old, w);
      if (l.kind !== 'del') neu = Math.max(neu, w);
    }
  return { digits: gutterDigits(diff), old, new: neu };
}

/** CSS widths: the inline row, and each half of the split view. */
export function contentWidths(w: DiffWidths) {
  return {
    inline: `calc(${2 * w.digits + 2 + Math.max(w.old, w.new)}ch + 48px)`,
    left: `calc(${w.digits + 2 + w.old}ch + 32px)`,
    right: `calc(${w.digits + 2 + w.new}ch + 32px)`,
  };
}

/** The mark ranges of a line, clipped to the line and to the previous mark's end. */
export function clippedMarks(text: string, marks: readonly [number, number][]): [number, number][] {
  const out: [number, number][] = [];
  let end = 0;
  for (const [a, b] of marks) {
    const start = Math.max(a, end, 0);
    const stop = Math.min(b, text.length);
    if (stop > start) {
      out.push([start, stop]);
      end = stop;
    }
  }
  return out;
}

// ---- Hunk cursor ---------------------------------------------------------------------------

/** Row indexes of the hunk headers. */
export const headerRows = (rows: readonly { kind: string }[]) => rows.flatMap((r, i) => (r.kind === 'header' ? [i] : []));

/**
 * The next or previous hunk from the cursor: one step when the cursor's header is fully in
 * view, else the first header at or below the viewport's top (going down) or the last one
 * above it (going up). A string is the reason nothing moves.
 */
export function stepHunk(headers: readonly number[], cursor: number, top: number, height: number, direction: 1 | -1): number | string {
  if (headers.length === 0) return 'No hunks';
  const at = headers[cursor];
  const inView = at !== undefined && at * DIFF_ROW >= top && (at + 1) * DIFF_ROW <= top + height;
  let next: number;
  if (inView) next = cursor + direction;
  else if (direction === 1) next = headers.findIndex((h) => h * DIFF_ROW >= top);
  else next = headers.findLastIndex((h) => h * DIFF_ROW < top);
  if (next >= headers.length || (direction === 1 && next < 0)) return 'Last hunk';
  if (next < 0) return 'First hunk';
  return next;
}

/** The hunk the cursor starts at for a line to reveal: the last header at or before the first row reaching that new line. */
export function revealRow(rows: readonly InlineRow[], line: number): { row: number; cursor: number } {
  let row = rows.findIndex((r) => r.kind === 'line' && r.new !== null && r.new >= line);
  if (row < 0) row = 0;
  const headers = headerRows(rows);
  const cursor = Math.max(0, headers.findLastIndex((h) => h <= row));
  return { row, cursor };
}

// ---- Hunk actions --------------------------------------------------------------------------

export type HunkAction = 'stageHunk' | 'unstageHunk' | 'discardHunk';

export function hunkActions(side: DiffSide['kind'], hunk: DiffHunk): HunkAction[] {
  if (hunk.partial) return [];
  if (side === 'unstaged') return ['stageHunk', 'discardHunk'];
  if (side === 'staged') return ['unstageHunk'];
  return [];
}

export function hunkReason(ignoreWhitespace: boolean, busy: boolean, settling: boolean, loaded: boolean): string | null {
  if (ignoreWhitespace) return DIFF_TEXTS.whitespace;
  if (busy || settling) return DIFF_TEXTS.busy;
  if (!loaded) return DIFF_TEXTS.loading;
  return null;
}

export type Settle = null | { before: RepoStatus | null; queued?: boolean } | { mark: number };

export interface SettleFacts {
  inList: boolean;
  busy: boolean;
  status: RepoStatus | null;
  answered: number;
  loadedFor: unknown;
}

/** The settle state after the facts changed; null once the action has settled. */
export function settle(state: Settle, f: SettleFacts): Settle {
  if (state === null) return null;
  if (!f.inList) return null;
  if ('mark' in state) return f.answered > state.mark ? null : state;
  if (state.queued) {
    if (f.busy) return state;
    if (f.status === state.before) return null;
  }
  if (!f.busy && f.status !== state.before && f.loadedFor === f.status) return null;
  return state;
}

/** The write queue turned busy with someone else's write. */
export const queuedElsewhere = (state: Settle): Settle => (state !== null && 'before' in state ? { before: state.before, queued: true } : state);

export const PREVIEW_KINDS: Record<string, 'image' | 'svg' | 'markdown'> = {
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  gif: 'image',
  webp: 'image',
  bmp: 'image',
  ico: 'image',
  svg: 'svg',
  md: 'markdown',
  markdown: 'markdown',
};

export function previewKind(path: string): 'image' | 'svg' | 'markdown' | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : (PREVIEW_KINDS[name.slice(dot + 1).toLowerCase()] ?? null);
}

/**
 * Whether a file's pane opens on its preview: pictures do, Markdown opens on its diff. A
 * range has no single version of the file to preview, so it opens on the diff too.
 */
export function opensOnPreview(path: string, range: boolean): boolean {
  const kind = previewKind(path);
  return !range && (kind === 'image' || kind === 'svg');
}

/** The row that shows new-side line `line`, else the nearest one after it, else the last line row; -1 without lines. */
export function rowOfLine(rows: readonly (InlineRow | SplitRow)[], line: number): number {
  let last = -1;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i]!;
    const n = r.kind === 'line' ? r.new : r.kind === 'pair' ? (r.right?.number ?? null) : null;
    if (n === null) continue;
    if (n >= line) return i;
    last = i;
  }
  return last;
}
