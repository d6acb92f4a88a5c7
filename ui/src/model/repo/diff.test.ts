import { describe, expect, it, vi } from 'vitest';
import type { DiffHunk, DiffLine, FileDiff } from '../../api/types';
import {
  rowOfLine,
  DIFF_ROW,
  DiffLoader,
  clippedMarks,
  diffWidths,
  headerRows,
  hunkActions,
  hunkReason,
  inlineRows,
  lineColumns,
  opensOnPreview,
  previewKind,
  queuedElsewhere,
  revealRow,
  settle,
  splitRows,
  stepHunk,
  type SplitRow,
} from './diff';
import { deferred, flush, repoStatus } from './testing';

const L = (kind: DiffLine['kind'], text: string = kind, pair?: number): DiffLine => ({ kind, text, marks: [], ...(pair === undefined ? {} : { pair }) });
const hunk = (lines: DiffLine[], more: Partial<DiffHunk> = {}): DiffHunk => ({
  oldStart: 1,
  oldLines: lines.filter((l) => l.kind !== 'add' && l.kind !== 'noNewline').length,
  newStart: 1,
  newLines: lines.filter((l) => l.kind !== 'del' && l.kind !== 'noNewline').length,
  header: '',
  partial: false,
  lines,
  ...more,
});
const fileDiff = (hunks: DiffHunk[], fingerprint = 'f1'): FileDiff => ({ path: 'a', oldPath: null, binary: false, truncated: false, fingerprint, hunks });

/** Each pair as "left|right" of line indexes ("-" for an empty side). */
const pairs = (rows: SplitRow[]) =>
  rows.flatMap((r) => (r.kind === 'pair' ? [`${r.left ? r.left.line : '-'}|${r.right ? r.right.line : '-'}`] : r.kind === 'header' ? [] : ['partial']));

describe('rows', () => {
  it('numbers inline rows from the hunk starts', () => {
    const rows = inlineRows(fileDiff([hunk([L('context'), L('del'), L('add'), L('noNewline')], { oldStart: 10, newStart: 20, header: 'fn x' })]));
    expect(rows[0]).toEqual({ kind: 'header', hunk: 0, text: '@@ -10,2 +20,2 @@ fn x' });
    expect(rows.slice(1).map((r) => (r.kind === 'line' ? [r.old, r.new] : null))).toEqual([
      [10, 20],
      [11, null],
      [null, 21],
      [null, null],
    ]);
  });

  it('puts a noNewline after a deletion on the left side only', () => {
    const rows = splitRows(fileDiff([hunk([L('del'), L('noNewline'), L('add')])]));
    expect(pairs(rows)).toEqual(['0|2', '1|-']);
    // After a context line it stands on both sides.
    expect(pairs(splitRows(fileDiff([hunk([L('context'), L('noNewline')])])))).toEqual(['0|0', '1|1']);
  });

  it('lines up changed lines with their counterparts', () => {
    // Deleted 0,1,2; added 3,4; line 2 pairs with 3.
    const rows = splitRows(fileDiff([hunk([L('del'), L('del'), L('del', 'x', 3), L('add', 'y', 2), L('add'), L('context')], { partial: true })]));
    expect(pairs(rows)).toEqual(['0|-', '1|-', '2|3', '-|4', '5|5', 'partial']);
  });

  it('flushes pending added lines before a new deletion', () => {
    expect(pairs(splitRows(fileDiff([hunk([L('add'), L('del'), L('add')])])))).toEqual(['-|0', '1|2']);
  });
});

describe('widths', () => {
  it('widens both gutters to 5 digits for a line numbered 10,000 or more', () => {
    const w = diffWidths(fileDiff([hunk([L('context'), L('add')], { oldStart: 9998, newStart: 9999 })]));
    expect(w.digits).toBe(5);
    expect(diffWidths(fileDiff([hunk([L('context')], { oldStart: 9, newStart: 9 })])).digits).toBe(1);
  });

  it.each([
    ['abc', 3],
    ['\tx', 5],
    ['漢字', 4],
    ['한', 2],
    ['😀', 3],
    ['ｱ', 1],
  ])('%j takes %d columns', (text, n) => {
    expect(lineColumns(text)).toBe(n);
  });

  it('measures the old side without added lines and the new side without deleted ones', () => {
    expect(diffWidths(fileDiff([hunk([L('del', 'long deleted'), L('add', 'ad'), L('context', 'ctx')])]))).toEqual({ digits: 1, old: 12, new: 3 });
  });

  it('clips marks to the line and to the previous mark', () => {
    expect(clippedMarks('abcdef', [[0, 3], [2, 5], [5, 9]])).toEqual([[0, 3], [3, 5], [5, 6]]);
  });
});

describe('hunk cursor', () => {
  // Headers at rows 0, 10 and 20.
  const headers = [0, 10, 20];
  const at = (row: number) => row * DIFF_ROW;

  it('answers "Last hunk" from the last hunk without moving, and "No hunks" without any', () => {
    expect(stepHunk(headers, 2, at(20), at(5), 1)).toBe('Last hunk');
    expect(stepHunk(headers, 0, 0, at(5), -1)).toBe('First hunk');
    expect(stepHunk([], 0, 0, 100, 1)).toBe('No hunks');
  });

  it('steps from a visible cursor, else from the viewport', () => {
    expect(stepHunk(headers, 0, 0, at(5), 1)).toBe(1);
    // The cursor scrolled out: the first header at or below the top.
    expect(stepHunk(headers, 0, at(12), at(5), 1)).toBe(2);
    expect(stepHunk(headers, 0, at(12), at(5), -1)).toBe(1);
    expect(stepHunk(headers, 2, at(25), at(5), 1)).toBe('Last hunk');
  });

  it('starts at the hunk holding a line to reveal', () => {
    const rows = inlineRows(fileDiff([hunk([L('context')], { newStart: 1 }), hunk([L('context'), L('add')], { oldStart: 50, newStart: 50 })]));
    expect(revealRow(rows, 51)).toEqual({ row: 4, cursor: 1 });
    expect(headerRows(rows)).toEqual([0, 2]);
  });
});

describe('hunk actions', () => {
  it('offers actions by side, none on a partial hunk', () => {
    expect(hunkActions('unstaged', hunk([]))).toEqual(['stageHunk', 'discardHunk']);
    expect(hunkActions('staged', hunk([]))).toEqual(['unstageHunk']);
    expect(hunkActions('commit', hunk([]))).toEqual([]);
    expect(hunkActions('unstaged', hunk([], { partial: true }))).toEqual([]);
  });

  it.each([
    [true, true, false, false, 'Turn off Ignore whitespace to stage hunks'],
    [false, true, false, true, 'Wait for the last change to finish'],
    [false, false, true, true, 'Wait for the last change to finish'],
    [false, false, false, false, 'Loading the diff'],
    [false, false, false, true, null],
  ])('whitespace %s busy %s settling %s loaded %s: %s', (ws, busy, settling, loaded, reason) => {
    expect(hunkReason(ws, busy, settling, loaded)).toBe(reason);
  });

  it('settles once the status changed and the diff of that status arrived', () => {
    const before = repoStatus();
    const after = repoStatus();
    const facts = { inList: true, busy: false, status: after, answered: 3, loadedFor: before };
    expect(settle({ before }, { ...facts, busy: true })).toEqual({ before });
    expect(settle({ before }, facts)).toEqual({ before });
    expect(settle({ before }, { ...facts, loadedFor: after })).toBeNull();
    expect(settle({ before }, { ...facts, inList: false })).toBeNull();
  });

  it('settles a stale reload only on a later answer', () => {
    const facts = { inList: true, busy: false, status: null, answered: 4, loadedFor: null };
    expect(settle({ mark: 4 }, facts)).toEqual({ mark: 4 });
    expect(settle({ mark: 4 }, { ...facts, answered: 5 })).toBeNull();
  });

  it("clears when a write made elsewhere ends without changing the status", () => {
    const before = repoStatus();
    const queued = queuedElsewhere({ before });
    expect(queued).toEqual({ before, queued: true });
    expect(settle(queued, { inList: true, busy: true, status: before, answered: 1, loadedFor: before })).toBe(queued);
    expect(settle(queued, { inList: true, busy: false, status: before, answered: 1, loadedFor: before })).toBeNull();
  });

  it.each([
    ['a/logo.PNG', 'image'],
    ['x.svg', 'svg'],
    ['README.md', 'markdown'],
    ['notes.markdown', 'markdown'],
    ['main.c', null],
    ['Makefile', null],
  ])('%s previews as %s', (path, kind) => {
    expect(previewKind(path)).toBe(kind);
  });

  it.each([
    ['a/logo.PNG', false, true],
    ['icon.svg', false, true],
    ['README.md', false, false],
    ['main.c', false, false],
    ['a/logo.png', true, false],
  ])('%s (range %s) opens on the preview: %s', (path, range, want) => {
    expect(opensOnPreview(path, range)).toBe(want);
  });
});

describe('DiffLoader', () => {
  it('keeps the same diff object for an unchanged fingerprint, queues one reload during a load, and settles marks', async () => {
    const answers = [deferred<FileDiff>(), deferred<FileDiff>(), deferred<FileDiff>()];
    const getDiff = vi.fn(() => answers[getDiff.mock.calls.length - 1]!.promise);
    const loader = new DiffLoader({ getDiff }, '/r', { path: 'a', oldPath: null, side: { kind: 'unstaged' }, ignoreWhitespace: false });
    const seen = {};
    loader.refresh(seen);
    loader.refresh(seen);
    expect(getDiff).toHaveBeenCalledTimes(1);
    const mark = loader.reload();
    expect(mark).toBe(1);
    loader.reload();
    answers[0]!.resolve(fileDiff([], 'same'));
    await flush();
    const first = loader.get().diff;
    expect(loader.get()).toMatchObject({ answered: 1, loadedFor: seen });
    expect(getDiff).toHaveBeenCalledTimes(2);
    answers[1]!.resolve(fileDiff([], 'same'));
    await flush();
    expect(loader.get().diff).toBe(first);
    expect(loader.get().answered).toBeGreaterThan(mark);
    answers[2]!.reject({ kind: 'io', message: '' });
    loader.refresh({});
    await flush();
    expect(loader.get()).toMatchObject({ diff: first, error: 'io', answered: 3 });
  });
});

describe('the row of a line', () => {
  const diff = {
    hunks: [
      { oldStart: 1, oldLines: 2, newStart: 1, newLines: 2, header: '', partial: false, lines: [{ kind: 'context', text: 'a' }, { kind: 'add', text: 'b' }] },
      { oldStart: 10, oldLines: 1, newStart: 10, newLines: 1, header: '', partial: false, lines: [{ kind: 'del', text: 'c' }, { kind: 'add', text: 'd' }] },
    ],
  } as never;
  it.each([
    [2, 2, 2],
    [5, 5, 4],
    [99, 5, 4],
  ])('line %i sits in inline row %i and split row %i', (line, inline, split) => {
    expect(rowOfLine(inlineRows(diff), line)).toBe(inline);
    expect(rowOfLine(splitRows(diff), line)).toBe(split);
  });
});
