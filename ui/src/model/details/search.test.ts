import { describe, expect, it } from 'vitest';
import type { GraphOptions, SearchHandlers, SearchSummary, SearchTerm } from '../../api/graph';
import { VornApiError } from '../../lib/error';
import { complete, CommitSearch, hitKeys, markNeedles, MatchRows, matchCountText, needlesOf, parseQuery, resultsHeader, SEARCH_DEBOUNCE_MS, suggestions, type SearchTimers } from './search';

describe('the query grammar', () => {
  it.each<[string, SearchTerm[]]>([
    ['author:ann,bob fix', [{ field: 'author', texts: ['ann', 'bob'] }, { field: null, texts: ['fix'] }]],
    ['msg:"two words"', [{ field: 'message', texts: ['two words'] }]],
    ['M:"open quote', [{ field: 'message', texts: ['open quote'] }]],
    ['s:abc1 B:main,,dev', [{ field: 'sha', texts: ['abc1'] }, { field: 'branch', texts: ['main', 'dev'] }]],
    ['url:x   ', [{ field: null, texts: ['url:x'] }]],
    ['author: , ""', []],
  ])('%j', (query, terms) => {
    expect(parseQuery(query)).toEqual(terms);
  });

  it('counts matches in English', () => {
    expect([matchCountText(1), matchCountText(3), matchCountText(12345)]).toEqual(['1 match', '3 matches', '12,345 matches']);
  });
});

describe('matching rows', () => {
  const rows = new MatchRows();
  rows.append([3, 10, 40]);
  it.each([
    [null, 1, 3],
    [3, 1, 10],
    [40, 1, 3],
    [null, -1, 40],
    [10, -1, 3],
    [3, -1, 40],
    [20, 1, 40],
  ] as const)('steps from %s by %i to %i, wrapping', (from, dir, to) => {
    expect(rows.step(from, dir)).toBe(to);
  });

  it('answers membership, grows past 1024 rows, and knows when a step is certain', () => {
    expect([rows.isMatch(10), rows.isMatch(11)]).toEqual([true, false]);
    const many = new MatchRows();
    many.append(Array.from({ length: 3000 }, (_, i) => i * 2));
    expect(many.count).toBe(3000);
    expect(many.isMatch(5998)).toBe(true);
    expect(new MatchRows().step(null, 1)).toBeNull();
    expect(rows.ready(20, 1, true)).toBe(true);
    expect(rows.ready(40, 1, true)).toBe(false);
    expect(rows.ready(null, -1, true)).toBe(false);
    expect(rows.ready(20, -1, true)).toBe(true);
    expect(rows.ready(50, -1, true)).toBe(false);
    expect(rows.ready(50, -1, false)).toBe(true);
  });
});

function fakeTimers() {
  let now = 0;
  const timers: { at: number; cb: () => void; id: number }[] = [];
  const frames: (() => void)[] = [];
  let id = 0;
  const t: SearchTimers = {
    setTimeout: (cb, ms) => {
      timers.push({ at: now + ms, cb, id: ++id });
      return id;
    },
    clearTimeout: (h) => {
      const i = timers.findIndex((x) => x.id === h);
      if (i >= 0) timers.splice(i, 1);
    },
    frame: (cb) => void frames.push(cb),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const x of timers.filter((x) => x.at <= now)) {
      timers.splice(timers.indexOf(x), 1);
      x.cb();
    }
  };
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { t, advance, runFrames };
}

function fakeApi() {
  const runs: { terms: SearchTerm[]; handlers: SearchHandlers; finish(s: Partial<SearchSummary>): void; fail(e: unknown): void }[] = [];
  let cancels = 0;
  return {
    runs,
    cancels: () => cancels,
    api: {
      searchCommits: (_p: string, terms: SearchTerm[], _o: GraphOptions, handlers: SearchHandlers) =>
        new Promise<SearchSummary>((resolve, reject) =>
          runs.push({ terms, handlers, finish: (s) => resolve({ snapshot: 's', total: 0, complete: true, ...s }), fail: reject }),
        ),
      cancelSearch: async () => {
        cancels++;
        return null;
      },
    },
  };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe('the commit search', () => {
  it('sends one search 150 ms after the last key, or at once on flush', () => {
    const { api, runs } = fakeApi();
    const { t, advance } = fakeTimers();
    const s = new CommitSearch(api, '/r', t);
    s.setQuery('f');
    advance(100);
    s.setQuery('fi');
    advance(SEARCH_DEBOUNCE_MS - 1);
    expect(runs).toHaveLength(0);
    advance(1);
    expect(runs.map((r) => r.terms)).toEqual([[{ field: null, texts: ['fi'] }]]);
    s.setQuery('fix');
    s.flush();
    expect(runs).toHaveLength(2);
    advance(SEARCH_DEBOUNCE_MS);
    expect(runs).toHaveLength(2);
    s.setQuery('fix ');
    advance(SEARCH_DEBOUNCE_MS);
    expect(runs).toHaveLength(2);
  });

  it('publishes streamed rows once per frame and steps through them', async () => {
    const { api, runs } = fakeApi();
    const { t, runFrames } = fakeTimers();
    const s = new CommitSearch(api, '/r', t);
    s.setQuery('msg:fix');
    s.flush();
    runs[0]!.handlers.onRows([2, 5]);
    runs[0]!.handlers.onRows([9]);
    expect(s.get().count).toBe(0);
    runFrames();
    expect(s.get().count).toBe(3);
    expect(s.ready(9, 1)).toBe(false);
    runs[0]!.finish({ complete: true });
    await flush();
    expect(s.get()).toMatchObject({ running: false, complete: true, count: 3 });
    expect([s.step(9, 1), s.ready(9, 1)]).toEqual([2, true]);
  });

  it('re-runs an incomplete search once, then marks it stopped', async () => {
    const { api, runs } = fakeApi();
    const { t } = fakeTimers();
    const s = new CommitSearch(api, '/r', t);
    s.setQuery('fix');
    s.flush();
    runs[0]!.handlers.onRows([1]);
    runs[0]!.finish({ complete: false });
    await flush();
    expect(runs).toHaveLength(2);
    expect(s.get()).toMatchObject({ running: true, stopped: false, count: 1 });
    runs[1]!.finish({ complete: false });
    await flush();
    expect(runs).toHaveLength(2);
    expect(s.get()).toMatchObject({ running: false, stopped: true });
  });

  it('cancels a running search when cleared, and shows a failure', async () => {
    const { api, runs, cancels } = fakeApi();
    const { t } = fakeTimers();
    const s = new CommitSearch(api, '/r', t);
    s.setQuery('fix');
    s.flush();
    s.clear();
    expect(cancels()).toBe(1);
    runs[0]!.handlers.onRows([4]);
    runs[0]!.finish({ complete: true });
    await flush();
    expect(s.get()).toMatchObject({ query: '', count: 0, running: false });
    s.setQuery('x');
    s.flush();
    runs[1]!.fail(new VornApiError('repoRead', 'bad'));
    await flush();
    expect(s.get()).toMatchObject({ error: 'repoRead', running: false, count: 0 });
  });
});

describe('the search field and results', () => {
  it('suggests prefixes for the word at the caret, not inside quotes or after a colon', () => {
    expect(suggestions('fix a', 5).map((p) => p.prefix)).toEqual(['author:']);
    expect(suggestions('', 0)).toHaveLength(4);
    expect(suggestions('"a', 2)).toEqual([]);
    expect(suggestions('m:x', 3)).toEqual([]);
    expect(suggestions('S', 1).map((p) => p.label)).toEqual(['SHA prefix']);
  });

  it('completes the part before the caret and keeps the rest of the word', () => {
    expect(complete('fix auann', 6, 'author:')).toEqual({ value: 'fix author:ann', caret: 11 });
    expect(complete('', 0, 'msg:')).toEqual({ value: 'msg:', caret: 4 });
  });

  it('marks needles, keys repeated hits and reads the header', () => {
    expect(needlesOf(parseQuery('Fix a:ann m:Bug fix'))).toEqual(['fix', 'bug']);
    expect(markNeedles('Fix the bug', ['fix', 'bug'])).toEqual([
      { text: 'Fix', mark: true },
      { text: ' the ', mark: false },
      { text: 'bug', mark: true },
    ]);
    expect(markNeedles('İfix', ['fix'])).toEqual([{ text: 'İfix', mark: false }]);
    expect(hitKeys([{ sha: 'a' }, { sha: 'b' }, { sha: 'a' }, { sha: 'a' }])).toEqual(['a', 'b', 'a#1', 'a#2']);
    expect([resultsHeader('empty', 0), resultsHeader('searching', 0), resultsHeader('searching', 4), resultsHeader('done', 0), resultsHeader('done', 3)]).toEqual([
      'Type what to search for',
      'Searching…',
      'Searching… 4',
      'No matches',
      '3 matches',
    ]);
  });
});
