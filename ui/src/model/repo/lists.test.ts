import { describe, expect, it } from 'vitest';
import {
  actedFiles,
  arrivingRows,
  glowDelay,
  leaveDuration,
  leavingRows,
  clickMode,
  clickSelection,
  combinedCount,
  discardText,
  followFocus,
  listKeyAction,
  pathRows,
  popoverAbove,
  rowName,
  stagedMaximum,
  treeRows,
  unstagedMinimum,
  writePaths,
  type ListRow,
} from './lists';
import { change } from './testing';

const keys = (rows: readonly ListRow[]) => rows.map((r) => `${r.level}:${r.name}`);

describe('rows', () => {
  it('shows a file three folders deep as one folder row naming all three', () => {
    const rows = treeRows([change('a/b/c/file.txt')], new Set());
    expect(rows.map((r) => [r.kind, r.key, r.name, r.level])).toEqual([
      ['folder', 'a/b/c/', 'a/b/c', 1],
      ['file', 'a/b/c/file.txt', 'file.txt', 2],
    ]);
  });

  it('orders folders before files by code units, not by locale', () => {
    const rows = treeRows([change('b.txt'), change('Z.txt'), change('a/x'), change('B/y'), change('a/c/z'), change('a/d')], new Set());
    expect(keys(rows)).toEqual(['1:B', '2:y', '1:a', '2:c', '3:z', '2:d', '2:x', '1:Z.txt', '1:b.txt']);
    expect(rows.find((r) => r.key === 'a/')).toMatchObject({ position: 2, size: 4 });
  });

  it('hides the rows of a collapsed folder', () => {
    expect(keys(treeRows([change('a/x'), change('a/y'), change('top')], new Set(['a/'])))).toEqual(['1:a', '1:top']);
  });

  it('keeps the flat view in the order given', () => {
    expect(pathRows([change('z/a'), change('b')]).map((r) => [r.key, r.name, r.level, r.position])).toEqual([
      ['z/a', 'a', 1, 1],
      ['b', 'b', 1, 2],
    ]);
  });

  it.each([
    [change('new.txt', 'added'), 'unstaged', 'new.txt, untracked'],
    [change('new.txt', 'added'), 'staged', 'new.txt, added'],
    [change('b.txt', 'renamed', 'a.txt'), 'staged', 'a.txt \u2192 b.txt, renamed'],
    [change('t', 'typeChanged'), 'unstaged', 't, type changed'],
  ] as const)('names %o in the %s list', (file, side, name) => {
    expect(rowName(file, side)).toBe(name);
  });

  it('moves both paths of a rename', () => {
    expect(writePaths([change('b', 'renamed', 'a'), change('c')])).toEqual(['b', 'a', 'c']);
  });

  it('counts distinct paths, unstaged first', () => {
    expect(combinedCount([change('a'), change('b')], [change('a'), change('c')])).toBe(3);
  });
});

describe('selection', () => {
  const m = (mods: Partial<{ altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }>) => ({
    altKey: false,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    [m({ altKey: true, ctrlKey: true }), 'linux', 'none'],
    [m({ shiftKey: true }), 'linux', 'range'],
    [m({ shiftKey: true, ctrlKey: true }), 'linux', 'none'],
    [m({ shiftKey: true, metaKey: true }), 'macos', 'none'],
    [m({ metaKey: true }), 'macos', 'toggle'],
    [m({ ctrlKey: true }), 'macos', 'plain'],
    [m({ ctrlKey: true }), 'windows', 'toggle'],
    [m({ metaKey: true }), 'linux', 'plain'],
    [m({ metaKey: true }), '', 'toggle'],
    [m({}), 'linux', 'plain'],
  ] as const)('reads %o on %s as %s', (mods, platform, mode) => {
    expect(clickMode(mods, platform)).toBe(mode);
  });

  const rows = treeRows([change('a.txt'), change('d/x'), change('d/y'), change('z.txt')], new Set());
  // Rows: d/, d/x, d/y, a.txt, z.txt

  it('leaves a folder out of a range across it', () => {
    const sel = clickSelection(rows, { keys: new Set(['z.txt']), anchor: 'z.txt' }, 'd/x', 'range');
    expect([...sel.keys].sort()).toEqual(['a.txt', 'd/x', 'd/y', 'z.txt']);
    expect(sel.anchor).toBe('z.txt');
    const fromFolder = clickSelection(rows, { keys: new Set(['d/y']), anchor: 'd/y' }, 'd/', 'range');
    expect([...fromFolder.keys]).toEqual(['d/x', 'd/y']);
  });

  it('toggles a key, acts on the selection only from a selected row, and clears on a folder click', () => {
    let sel = clickSelection(rows, { keys: new Set(), anchor: null }, 'a.txt', 'plain');
    sel = clickSelection(rows, sel, 'z.txt', 'toggle');
    expect([...sel.keys]).toEqual(['a.txt', 'z.txt']);
    const files = [change('a.txt'), change('d/x'), change('d/y'), change('z.txt')];
    expect(actedFiles(rows, files, sel, 'z.txt').map((f) => f.path)).toEqual(['a.txt', 'z.txt']);
    expect(actedFiles(rows, files, sel, 'd/x').map((f) => f.path)).toEqual(['d/x']);
    expect(actedFiles(rows, files, sel, 'd/').map((f) => f.path)).toEqual(['d/x', 'd/y']);
    expect(clickSelection(rows, sel, 'd/', 'plain').keys.size).toBe(0);
    // A range without an anchor is a plain click.
    expect(clickSelection(rows, { keys: new Set(), anchor: null }, 'd/y', 'range')).toEqual({ keys: new Set(['d/y']), anchor: 'd/y' });
  });

  it('keeps the focus on its key, else at its index less the rows removed above', () => {
    const before = pathRows([change('a'), change('b'), change('c'), change('d')]);
    expect(followFocus(before, pathRows([change('b'), change('c')]), 'c', 2)).toEqual({ index: 1, displaced: false });
    expect(followFocus(before, pathRows([change('b'), change('d')]), 'c', 2)).toEqual({ index: 1, displaced: true });
    expect(followFocus(before, pathRows([change('a')]), 'd', 3)).toEqual({ index: 0, displaced: true });
    expect(followFocus(before, [], 'a', 0)).toEqual({ index: -1, displaced: true });
  });
});

describe('keys', () => {
  const k = (key: string, mods: Record<string, boolean> = {}) => ({ key, altKey: false, shiftKey: false, ctrlKey: false, metaKey: false, ...mods });

  it.each([
    [k('Delete'), 'unstaged', 'discard'],
    [k('Backspace'), 'unstaged', 'discard'],
    [k('Delete'), 'staged', null],
    [k('Backspace'), 'staged', null],
    [k(' '), 'staged', 'move'],
    [k(' ', { ctrlKey: true }), 'staged', null],
    [k('Enter', { repeat: true }), 'unstaged', null],
    [k('Enter'), 'unstaged', 'open'],
    [k('ArrowDown', { shiftKey: true }), 'unstaged', 'extendDown'],
    [k('a', { ctrlKey: true }), 'unstaged', 'selectAll'],
    [k('F10', { shiftKey: true }), 'staged', 'menu'],
    [k('ContextMenu'), 'staged', 'menu'],
    [k('Escape'), 'staged', 'clear'],
  ] as const)('%o in the %s list means %s', (key, side, action) => {
    expect(listKeyAction(key, side, 'linux')).toBe(action);
  });

  it('selects all with Meta+A on macOS only', () => {
    expect(listKeyAction(k('a', { metaKey: true }), 'staged', 'macos')).toBe('selectAll');
    expect(listKeyAction(k('a', { metaKey: true }), 'staged', 'linux')).toBeNull();
  });
});

describe('discard questions', () => {
  it.each([
    [[change('a'), change('b')], null, 'Discard changes to 2 files?'],
    [[change('a', 'added'), change('b', 'added')], null, 'Delete 2 untracked files?'],
    [[change('a'), change('b', 'added'), change('c', 'added')], null, 'Discard changes to 1 file and delete 2 untracked files?'],
    [[change('a', 'added')], null, 'Delete untracked a?'],
    [[change('a', 'deleted')], null, 'Discard changes to a?'],
    [[change('d/a'), change('d/b')], 'd', 'Discard changes to d?'],
    [[change('d/a', 'added')], 'd', 'Delete untracked d?'],
    [[change('d/a'), change('d/b', 'added')], 'd', 'Discard changes to d and delete 1 untracked file?'],
  ] as const)('asks about %o (folder %s): %s', (files, folder, text) => {
    expect(discardText(files, folder)).toBe(text);
  });

  it('opens above only with too little room below and enough above', () => {
    expect(popoverAbove(95, 96)).toBe(true);
    expect(popoverAbove(95, 95)).toBe(false);
    expect(popoverAbove(96, 500)).toBe(false);
  });
});

describe('staged height', () => {
  it('keeps 60 px for the unstaged section with no unstaged files', () => {
    expect(unstagedMinimum(0)).toBe(60);
    expect(unstagedMinimum(7)).toBe(116);
    // The unstaged section stands at its minimum: the staged one cannot grow.
    expect(stagedMaximum(200, 60, 0)).toBe(200);
    expect(stagedMaximum(200, 160, 0)).toBe(300);
    expect(stagedMaximum(600, 400, 2)).toBe(640);
  });
});

describe('row motion', () => {
  const before = treeRows([change('a.txt'), change('d/x'), change('d/y'), change('z.txt')], new Set());
  // Rows: d/, d/x, d/y, a.txt, z.txt

  it('slides out the moved rows of the visible window, and a folder over a leaving file', () => {
    const after = treeRows([change('a.txt'), change('z.txt')], new Set());
    expect(leavingRows(before, after, 0, 5, new Set(['d/x', 'd/y'])).map((g) => [g.row.key, g.index])).toEqual([
      ['d/', 0],
      ['d/x', 1],
      ['d/y', 2],
    ]);
    // Outside the window nothing is drawn; a row that left without being moved does not slide.
    expect(leavingRows(before, after, 2, 5, new Set(['d/x', 'd/y'])).map((g) => g.row.key)).toEqual(['d/y']);
    expect(leavingRows(before, after, 0, 5, new Set(['a.txt']))).toEqual([]);
    // A move of everything, or of a folder, covers its files.
    expect(leavingRows(before, [], 0, 5, null)).toHaveLength(5);
    expect(leavingRows(before, after, 0, 5, new Set(['d'])).map((g) => g.row.key)).toEqual(['d/', 'd/x', 'd/y']);
  });

  it('marks arrivals only in a list already counted, in row order', () => {
    const after = pathRows([change('n1'), change('a.txt'), change('n2')]);
    expect(arrivingRows(null, after).size).toBe(0);
    expect([...arrivingRows(pathRows([change('a.txt')]), after)]).toEqual([
      ['n1', 0],
      ['n2', 1],
    ]);
  });

  it('times the slides and glows by count', () => {
    expect(leaveDuration(3)).toBe(220);
    expect(glowDelay(0)).toBe(320);
    expect(glowDelay(4)).toBe(400);
  });
});
