import { describe, expect, it } from 'vitest';
import type { GraphOptions, SearchHandlers, SearchSummary, SearchTerm } from '../../api/graph';
import { CommitSearch, type SearchTimers } from './search';
import { CommitLocator, SearchStepper } from './stepping';

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function searchApi() {
  const runs: { terms: SearchTerm[]; handlers: SearchHandlers; finish(complete: boolean): void }[] = [];
  return {
    runs,
    searchCommits: (_p: string, terms: SearchTerm[], _o: GraphOptions, handlers: SearchHandlers) =>
      new Promise<SearchSummary>((resolve) => runs.push({ terms, handlers, finish: (complete) => resolve({ snapshot: 's', total: 0, complete }) })),
    cancelSearch: async () => null,
  };
}

// Frames run at once; the debounce waits for an explicit fire.
function timers() {
  let pending: (() => void) | null = null;
  const t: SearchTimers = {
    setTimeout: (cb) => {
      pending = cb;
      return 1;
    },
    clearTimeout: () => {
      pending = null;
    },
    frame: (cb) => cb(),
  };
  return { t, fire: () => pending?.() };
}

/** A graph of rows "c0".."c9"; rows at and after `loaded` are not in the view. */
function world(loaded = 10) {
  const api = searchApi();
  const { t, fire } = timers();
  const search = new CommitSearch(api, '/r', t);
  let selected: number | null = null;
  const found: [string, number][] = [];
  const located: string[] = [];
  const fetched: number[] = [];
  const locator = new CommitLocator(
    {
      locateCommit: async (_p, sha) => {
        located.push(sha);
        return Number(sha.slice(1));
      },
    },
    '/r',
    {
      options: () => ({ wip: false, stashes: false }),
      onFound: (sha, row) => {
        found.push([sha, row]);
        selected = row;
      },
    },
  );
  const stepper = new SearchStepper({
    search,
    path: '/r',
    selectedRow: () => selected,
    rowSha: (row) => (row < loaded ? `c${row}` : undefined),
    fetchRow: async (row) => {
      fetched.push(row);
      return `c${row}`;
    },
    locator,
  });
  return { api, fire, search, stepper, locator, found, located, fetched, select: (row: number | null) => (selected = row) };
}

/** A world whose search for "fix" completed with these matching rows. */
async function searched(rows: number[], loaded?: number) {
  const w = world(loaded);
  w.search.setQuery('fix');
  w.search.flush();
  w.api.runs[0]!.handlers.onRows(rows);
  w.api.runs[0]!.finish(true);
  await flush();
  return w;
}

describe('stepping through search matches', () => {
  it('steps forward and back from the row last stepped to, wrapping at both ends', async () => {
    const w = await searched([2, 5, 7]);
    // Two quick presses: the second starts from the first's row before its locate answered.
    w.stepper.step(1);
    w.stepper.step(1);
    await flush();
    expect(w.located).toEqual(['c2', 'c5']);
    expect(w.found).toEqual([['c5', 5]]);
    w.stepper.step(1);
    await flush();
    w.stepper.step(1);
    await flush();
    expect(w.found.slice(1)).toEqual([
      ['c7', 7],
      ['c2', 2],
    ]);
    w.stepper.step(-1);
    await flush();
    expect(w.found.at(-1)).toEqual(['c7', 7]);
  });

  it('starts from the selection once the user selected another row', async () => {
    const w = await searched([2, 5, 7]);
    w.stepper.step(1);
    await flush();
    w.select(6);
    w.stepper.noteSelection('c6');
    w.stepper.step(-1);
    await flush();
    expect(w.found.map((f) => f[1])).toEqual([2, 5]);
  });

  it('runs a typed query at once on Enter and waits until the streamed rows can answer', async () => {
    const w = world();
    w.select(4);
    w.search.setQuery('msg:fix');
    w.stepper.step(1);
    // The pending query was sent without waiting for the debounce.
    expect(w.api.runs).toHaveLength(1);
    w.api.runs[0]!.handlers.onRows([1, 3]);
    w.stepper.retry();
    await flush();
    expect(w.located).toEqual([]);
    w.api.runs[0]!.handlers.onRows([6]);
    w.stepper.retry();
    await flush();
    expect(w.found).toEqual([['c6', 6]]);
  });

  it('drops a waiting step when the query changes', async () => {
    const w = world();
    w.search.setQuery('fix');
    w.stepper.step(-1);
    w.search.setQuery('fixes');
    w.fire();
    w.api.runs[1]!.handlers.onRows([3]);
    w.api.runs[1]!.finish(true);
    await flush();
    w.stepper.retry();
    await flush();
    expect(w.located).toEqual([]);
  });

  it('reads an unloaded match row first, unless a newer locate started', async () => {
    const w = await searched([8], 4);
    w.stepper.step(1);
    await flush();
    expect([w.fetched, w.found]).toEqual([[8], [['c8', 8]]]);
    w.stepper.step(1);
    void w.locator.locate('c1');
    await flush();
    expect(w.found.at(-1)).toEqual(['c1', 1]);
    expect(w.located).toEqual(['c8', 'c1']);
  });
});

describe('locating a commit for the selection', () => {
  it('takes only the answer of the newest request', async () => {
    const answers: ((row: number | null) => void)[] = [];
    const found: string[] = [];
    const locator = new CommitLocator(
      { locateCommit: () => new Promise<number | null>((r) => answers.push(r)) },
      '/r',
      { options: () => ({ wip: true, stashes: false }), onFound: (sha) => found.push(sha), leaving: (sha) => sha === 'gone' },
    );
    const first = locator.locate('a');
    const second = locator.locate('b');
    answers[1]!(4);
    answers[0]!(2);
    await Promise.all([first, second]);
    expect(found).toEqual(['b']);
    // A commit leaving the graph only raises the sequence.
    const third = locator.locate('c');
    await locator.locate('gone');
    answers[2]!(1);
    await third;
    expect(found).toEqual(['b']);
    expect(answers).toHaveLength(3);
  });

  // After a commit the new commit is located; the working-changes row chosen meanwhile keeps
  // the selection, another row chosen leaves that locate to land.
  it.each([
    { name: 'the working-changes row', chosen: 'wip', landed: [] },
    { name: 'a commit row', chosen: 'c3', landed: ['new'] },
  ])('choosing $name while the new commit is located', async ({ chosen, landed }) => {
    const answers: ((row: number | null) => void)[] = [];
    const found: string[] = [];
    const locator = new CommitLocator(
      { locateCommit: () => new Promise<number | null>((r) => answers.push(r)) },
      '/r',
      { options: () => ({ wip: false, stashes: false }), onFound: (sha) => found.push(sha) },
    );
    const located = locator.locate('new', true);
    locator.chose(chosen);
    answers[0]!(1);
    await located;
    expect(found).toEqual(landed);
  });
});
