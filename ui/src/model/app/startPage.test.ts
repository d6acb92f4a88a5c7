import { describe, expect, it } from 'vitest';
import type { RepoHead } from '../../api/branches';
import { errorSentence } from '../../lib/error';
import type { CloneJob, CloneJobMap } from '../dialogs/cloneJobs';
import type { HeadReport } from './library';
import type { LibraryRow, LibraryViewChoice, RailEntry } from './libraryViews';
import { activeAt, activeIndexIn, filterMove, HeadsReader, rowFailure, rowKind, rowMenu, shownView } from './startPage';
import { deferred, libraryEntry } from './testing';

const entry = (key: string): RailEntry => ({ key, label: key, count: 1, inNoGroup: 0 });

describe('the view the start page shows', () => {
  const facts = { groups: [{ id: 'g1', name: 'Work', parent: null, colour: null, repos: [] }] as never, owners: [entry('octo')], folders: [entry('/src')], missing: 0 };
  it.each<[string, LibraryViewChoice, LibraryViewChoice]>([
    ['a group that exists', { kind: 'group', id: 'g1' }, { kind: 'group', id: 'g1' }],
    ['a deleted group as the whole library', { kind: 'group', id: 'gone' }, { kind: 'all' }],
    ['an owner however it is written', { kind: 'owner', owner: 'Octo' }, { kind: 'owner', owner: 'Octo' }],
    ['an owner with no repository left as the whole library', { kind: 'owner', owner: 'other' }, { kind: 'all' }],
    ['a folder with no repository left as the whole library', { kind: 'folder', path: '/elsewhere' }, { kind: 'all' }],
    ['the missing view once nothing is missing as the whole library', { kind: 'missing' }, { kind: 'all' }],
  ])('shows %s', (_, picked, shown) => {
    expect(shownView(picked, facts)).toEqual(shown);
  });

  it('keeps the missing view while something is missing', () => {
    expect(shownView({ kind: 'missing' }, { ...facts, missing: 2 })).toEqual({ kind: 'missing' });
  });
});

describe('the active row', () => {
  const rows = ['/a', '/b', '/c'].map((path) => ({ path }));
  it.each([
    ['follows its path when the list changed', { path: '/c', index: 0 }, 2],
    ['takes the row now at its place once its path left', { path: '/gone', index: 1 }, 1],
    ['stays in the list when its place is past its end', { path: '/gone', index: 9 }, 2],
    ['is the first row before one was chosen', { path: null, index: 0 }, 0],
  ] as const)('%s', (_, active, index) => {
    expect(activeIndexIn(rows, active)).toBe(index);
  });

  it('is none in an empty list, and a move is held to the list', () => {
    expect(activeIndexIn([], { path: null, index: 0 })).toBe(-1);
    expect(activeAt(rows, 7)).toEqual({ path: '/c', index: 2 });
    expect(activeAt(rows, -3)).toEqual({ path: '/a', index: 0 });
    expect(activeAt([], 0)).toBeNull();
  });

  it.each([
    ['ArrowDown', 4],
    ['ArrowUp', 2],
    ['Home', 0],
    ['End', 19],
    ['PageDown', 11],
    ['PageUp', -5],
    ['Enter', null],
    ['a', null],
  ] as const)('moves on %s of the filter', (key, to) => {
    expect(filterMove(key, 3, 20, 8)).toBe(to);
  });
});

describe("a library row's kind and menu", () => {
  const job = (id: number, state: CloneJob['state'], earlier: number[] = []) => ({ id, state, earlier }) as CloneJob;
  const jobs: CloneJobMap = new Map([
    [1, job(1, { kind: 'running', progress: null })],
    [2, job(2, { kind: 'failed', error: { kind: 'authFailed', provider: null, login: null, profile: null } })],
    [3, job(3, { kind: 'failed', error: { kind: 'timedOut', provider: null, login: null, profile: null } }, [7])],
  ]);
  const row = (more: Partial<LibraryRow>): Pick<LibraryRow, 'entry' | 'missing'> => ({ entry: libraryEntry('/r'), missing: false, ...more });
  const cloning = (id: number) => libraryEntry('/r', { cloning: { id, fresh: true } });

  it.each([
    ['a repository on disk', row({}), 'present', ['remove']],
    ['a repository gone from disk', row({ missing: true }), 'missing', ['locate', 'cloneAgain', 'separator', 'remove']],
    ['a missing row with no library entry', row({ missing: true, entry: null }), 'missing', ['locate', 'cloneAgain']],
    ['a clone on its way', row({ entry: cloning(1) }), 'cloning', ['cancelClone']],
    ['a clone whose job is gone', row({ entry: cloning(9) }), 'cloning', ['cancelClone']],
    ['a failed clone', row({ entry: cloning(2), missing: true }), 'failed', ['retry', 'dismiss']],
    ['a clone retried under a new job', row({ entry: cloning(7) }), 'failed', ['retry', 'dismiss']],
    ['a row with no entry on disk', row({ entry: null }), 'present', []],
  ] as const)('for %s', (_, r, kind, menu) => {
    expect(rowKind(jobs, r)).toBe(kind);
    expect(rowMenu(rowKind(jobs, r), r)).toEqual(menu);
  });

  it("says a failed clone's short failure with its sentence as the title", () => {
    expect(rowFailure(jobs, row({ entry: cloning(2) }))).toEqual({ text: 'Sign-in refused', title: errorSentence('authFailed') });
    expect(rowFailure(jobs, row({ entry: cloning(1) }))).toBeNull();
    expect(rowFailure(jobs, row({}))).toBeNull();
  });
});

describe('the heads of the rows in view', () => {
  const head = (path: string, more: Partial<RepoHead> = {}): RepoHead => ({ path, branch: 'main', detached: false, missing: false, mainPath: null, ...more });
  function reader() {
    const asks: { paths: string[]; answer: ReturnType<typeof deferred<RepoHead[]>> }[] = [];
    const reports: HeadReport[][] = [];
    const heads = new HeadsReader(
      {
        repoHeads: (paths: string[]) => {
          const answer = deferred<RepoHead[]>();
          asks.push({ paths, answer });
          return answer.promise;
        },
      },
      { reportHeads: (r) => void reports.push([...r]) },
    );
    return { heads, asks, reports };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('reads each repository once, and tells the library which are gone', async () => {
    const { heads, asks, reports } = reader();
    heads.visible(['/a', '/b']);
    heads.visible(['/b', '/c']);
    expect(asks.map((a) => a.paths)).toEqual([['/a', '/b'], ['/c']]);
    asks[0]!.answer.resolve([head('/a', { branch: 'topic' }), head('/b', { missing: true, branch: null, detached: true })]);
    await flush();
    expect([...heads.get()]).toEqual([
      ['/a', { branch: 'topic', detached: false }],
      ['/b', { branch: null, detached: true }],
    ]);
    expect(reports).toEqual([[{ path: '/a', missing: false }, { path: '/b', missing: true }]]);
    heads.visible(['/a', '/b']);
    expect(asks).toHaveLength(2);
  });

  it('asks again for the rows of a read that failed, once they show again', async () => {
    const { heads, asks, reports } = reader();
    heads.visible(['/a']);
    asks[0]!.answer.reject({ kind: 'io', message: '' });
    await flush();
    expect(heads.get().size).toBe(0);
    expect(reports).toEqual([]);
    heads.visible(['/a']);
    expect(asks.map((a) => a.paths)).toEqual([['/a'], ['/a']]);
  });
});
