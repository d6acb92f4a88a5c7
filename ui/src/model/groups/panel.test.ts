import { describe, expect, it } from 'vitest';
import type { LibraryEntry, RepoGroup, RepoHead } from '../../api/types';
import { buildGroupIndex } from './groups';
import { headBatches, moveCursor, panelColumns, rowMatches, rowStatus, type PanelRow } from './panel';
import { PANEL_HEAD_TEXTS } from './texts';

const g = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({ id, name: id.toUpperCase(), color: over.parent ? null : 'secondary', parent: null, repos: [], profile: null, ...over });
const repos = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `/r/${prefix}${i}`);
const show = (rows: PanelRow[]) => rows.map((r) => (r.kind === 'repo' ? r.path.slice(3) : r.kind === 'section' ? `[${r.label} ${r.count}${r.groups ? ` +${r.groups}` : ''}]` : `(${r.n} more${r.section ? ` in ${r.section}` : ''})`));
const columns = (groups: RepoGroup[], shown: string, folded: string[] = []) => panelColumns(groups, buildGroupIndex(groups, 'linux'), shown, new Set(folded));

describe('panel columns', () => {
  it('a subgroup with 20 repositories shows 12 rows and "8 more", and its own flat panel all 20', () => {
    const groups = [g('top'), g('s', { parent: 'top', repos: repos('s', 20) })];
    const cols = columns(groups, 'top');
    expect(cols.map((c) => [c.title, c.count, c.itself])).toEqual([['S', 20, false]]);
    expect(show(cols[0]!.rows)).toEqual([...repos('s', 12).map((p) => p.slice(3)), '(8 more)']);
    expect(cols[0]!.rows[12]).toEqual({ kind: 'more', id: 's', n: 8, section: null });
    const flat = columns(groups, 's');
    expect(flat.map((c) => [c.title, c.itself, c.rows.length])).toEqual([['In S itself', true, 20]]);
  });

  it('13 repositories fit without a "more" row', () => {
    const groups = [g('top'), g('s', { parent: 'top', repos: repos('s', 13) })];
    expect(columns(groups, 'top')[0]!.rows.every((r) => r.kind === 'repo')).toBe(true);
  });

  it('sections share the 13-row budget, headers costing 26 of 30, keeping a header and a row for each to come', () => {
    const groups = [
      g('top'),
      g('s', { parent: 'top', repos: repos('own', 3) }),
      g('x', { parent: 's', repos: repos('x', 10) }),
      g('y', { parent: 's', repos: repos('y', 10) }),
      g('z', { parent: 'y', repos: repos('z', 1) }),
    ];
    // Budget 390: x's header 26, two sections to come reserve 112: room 8 of 10 → 7 and "3 more in X".
    // y: 26 + 240 + 26 used, one to come reserves 56: room 1 → "11 more in Y". itself: room 1 of 3 → "3 more".
    expect(show(columns(groups, 'top')[0]!.rows)).toEqual([
      '[X 10]', 'x0', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', '(3 more in X)',
      '[Y 11 +1]', '(11 more in Y)',
      '[In S itself 3]', '(3 more)',
    ]);
    // Folding x frees its rows for the others: y has 390 - 52 - 56 units, 9 slots.
    expect(show(columns(groups, 'top', ['x'])[0]!.rows)).toEqual([
      '[X 10]',
      '[Y 11 +1]', 'y0', 'y1', 'y2', 'y3', 'y4', 'y5', 'y6', 'y7', '(3 more in Y)',
      '[In S itself 3]', '(3 more)',
    ]);
  });

  it('adds "In {G} itself" for the group own repositories, or when it has no subgroups', () => {
    const groups = [g('top', { repos: ['/r/a'] }), g('s', { parent: 'top' })];
    expect(columns(groups, 'top').map((c) => c.title)).toEqual(['S', 'In TOP itself']);
    expect(columns([g('top', { repos: [] }), g('s', { parent: 'top' })], 'top').map((c) => c.title)).toEqual(['S']);
    expect(columns([g('top')], 'top').map((c) => c.title)).toEqual(['In TOP itself']);
  });

  it('words the header counts', () => {
    expect([PANEL_HEAD_TEXTS.summary(2, 1, 0), PANEL_HEAD_TEXTS.summary(1, 5, 2), PANEL_HEAD_TEXTS.flatSummary(1, 1)]).toEqual([
      '2 subgroups · 1 repo · 0 open',
      '1 subgroup · 5 repos · 2 open',
      '1 repo · 1 open',
    ]);
  });
});

describe('panel rows', () => {
  const head = (over: Partial<RepoHead>): RepoHead => ({ path: '/r', branch: 'main', detached: false, missing: false, mainPath: '/r', ...over });
  const entry = (over: Partial<LibraryEntry>): LibraryEntry => ({ path: '/r', lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'cloned', addedAt: '', cloning: null, ...over });

  it.each([
    ['missing', head({ missing: true }), entry({}), true, { text: 'Folder not found', caution: true }],
    ['cloned, never opened, top level', head({}), entry({}), true, { text: 'New · sort me', caution: false }],
    ['imported, never opened, in a subgroup', head({}), entry({ addedBy: 'imported' }), false, { text: 'main', caution: false }],
    ['opened before', head({}), entry({ lastOpened: '2026-01-01' }), true, { text: 'main', caution: false }],
    ['detached', head({ detached: true, branch: null }), entry({ addedBy: 'opened' }), true, { text: 'HEAD', caution: false }],
    ['heads not loaded', undefined, entry({ addedBy: 'opened' }), true, null],
  ])('%s', (_, h, e, top, want) => {
    expect(rowStatus('/r', h, e, top, false)).toEqual(want);
  });

  it('the filter matches the label or the folder name', () => {
    expect([rowMatches('API', 'api', '/x/y'), rowMatches('web', 'Site', '/x/web-site'), rowMatches('x', 'Site', '/x/web'), rowMatches(' ', 'a', '/b')]).toEqual([true, true, false, true]);
  });

  it('moves the keyboard position, clamped, and backs out left of the first column', () => {
    const lengths = [3, 1];
    expect(moveCursor(lengths, { column: 0, row: 2 }, 'ArrowDown')).toEqual({ column: 0, row: 2 });
    expect(moveCursor(lengths, { column: 0, row: 2 }, 'ArrowRight')).toEqual({ column: 1, row: 0 });
    expect(moveCursor(lengths, { column: 1, row: 0 }, 'ArrowLeft')).toEqual({ column: 0, row: 0 });
    expect(moveCursor(lengths, { column: 0, row: 1 }, 'ArrowLeft')).toBe('back');
    expect(moveCursor(lengths, { column: 0, row: 0 }, 'ArrowUp')).toEqual({ column: 0, row: 0 });
  });

  it('asks heads in batches of 200', () => {
    expect(headBatches(repos('h', 450)).map((b) => b.length)).toEqual([200, 200, 50]);
  });
});
