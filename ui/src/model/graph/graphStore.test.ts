import { describe, expect, it } from 'vitest';
import type { GraphOptions, GraphPage, GraphRow } from '../../api/graph';
import { VornApiError } from '../../lib/error';
import { GraphStore, PAGE_ROWS, type GraphAvatars } from './graphStore';

interface Call {
  page: number;
  options: GraphOptions;
  resolve(p: GraphPage): void;
  reject(e: unknown): void;
}

function fakeApi() {
  const calls: Call[] = [];
  const api = {
    getGraph: (_path: string, offset: number, _limit: number, options: GraphOptions) =>
      new Promise<GraphPage>((resolve, reject) => calls.push({ page: offset / PAGE_ROWS, options, resolve, reject })),
  };
  return { api, calls };
}

const wanted: { email: string; sha: string | null }[][] = [];
const avatars: GraphAvatars = { want: (_p, items) => void wanted.push([...items]), get: () => ({ kind: 'none' }), subscribe: () => () => undefined };

/** Row i of a history laid out as `snapshot`, whose commits sit `shift` rows lower than in "s1". */
const row = (i: number, shift: number): GraphRow => ({
  sha: `c${i - shift}`,
  parents: [],
  summary: '',
  author: (i - shift) % 2,
  time: 0,
  lane: 0,
  color: 0,
  refs: i === 0 ? [0, 5] : [],
  pass: [],
  up: [],
  down: [],
  stash: null,
  stashed: [],
});

function page(p: number, snapshot: string, o: { total?: number; shift?: number; wip?: boolean; stashes?: boolean } = {}): GraphPage {
  const total = o.total ?? 20_000;
  const rows: GraphRow[] = [];
  for (let i = p * PAGE_ROWS; i < Math.min(total, (p + 1) * PAGE_ROWS); i++) rows.push(row(i, o.shift ?? 0));
  return {
    snapshot,
    offset: p * PAGE_ROWS,
    total,
    complete: true,
    wip: o.wip ?? false,
    stashes: o.stashes ?? false,
    refs: [{ name: 'main', kind: 'local', worktree: null }],
    authors: [
      { name: 'Ann', email: 'ann@x' },
      { name: 'Bob', email: 'bob@x' },
    ],
    rows,
  };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function setup() {
  const { api, calls } = fakeApi();
  const store = new GraphStore(api, '/r', avatars);
  let notified = 0;
  store.subscribe(() => notified++);
  return { store, calls, notifications: () => notified, view: () => store.get() };
}

/** Answers every open call of the given pages from `snapshot`. */
async function answer(calls: Call[], pages: number[], snapshot: string, o: Parameters<typeof page>[2] = {}) {
  for (const p of pages) {
    const c = calls.filter((x) => x.page === p).pop()!;
    c.resolve(page(p, snapshot, o));
  }
  await flush();
}

describe('the graph store', () => {
  it('drops an answer that arrives while stopped and uses the newer request for that page', async () => {
    const { store, calls, view } = setup();
    store.get().ensureRange(900, 910);
    store.start();
    expect(calls.map((c) => c.page)).toEqual([0, 3]);
    await answer(calls, [0], 's1');
    store.stop();
    await answer(calls, [3], 's1');
    expect(view().rowAt(900)).toBeUndefined();
    store.start();
    expect(calls.map((c) => c.page)).toEqual([0, 3, 3]);
    await answer(calls, [3], 's1');
    expect(view().rowAt(900)?.sha).toBe('c900');
  });

  it('ignores a page of the old layout asked for before a new layout was staged', async () => {
    const { store, calls, view } = setup();
    store.start();
    await answer(calls, [0], 's1');
    view().ensureRange(0, 10);
    view().ensureRow(1000); // page 3
    view().ensureRow(1300); // page 4
    await answer(calls, [4], 's2');
    expect(view().snapshot).toBe('s1');
    await answer(calls, [3], 's1');
    // Dropped; the visible page 0 of the new layout is asked for instead.
    expect(calls.map((c) => c.page)).toEqual([0, 3, 4, 0]);
    await answer(calls, [0], 's2');
    expect(view().snapshot).toBe('s2');
    expect(view().rowAt(1000)).toBeUndefined();
    expect(view().rowAt(1300)?.sha).toBe('c1300');
  });

  it('with 41 live pages evicts the page farthest from the visible pages 10-11', async () => {
    const { store, calls, view } = setup();
    store.start();
    view().ensureRange(0, 41 * PAGE_ROWS - 1);
    await answer(calls, Array.from({ length: 41 }, (_, p) => p), 's1');
    expect(view().rowAt(40 * PAGE_ROWS)).toBeDefined();
    view().ensureRange(3000, 3599);
    view().refetch();
    expect(calls.slice(-2).map((c) => c.page)).toEqual([10, 11]);
    await answer(calls, [10, 11], 's1');
    expect(view().rowAt(40 * PAGE_ROWS)).toBeUndefined();
    for (const p of [0, 10, 11, 39]) expect(view().rowAt(p * PAGE_ROWS)).toBeDefined();
  });

  it('keeps the old rows under a rewrite until the rows around the viewport arrive, then swaps in one step', async () => {
    const { store, calls, view, notifications } = setup();
    store.start();
    view().ensureRange(5000, 5030);
    await answer(calls, [0, 16], 's1');
    view().refetch();
    // 400 new commits on top: the old rows 5000-5030 now sit at 5400-5430.
    await answer(calls, [16], 's2', { shift: 400, total: 20_400 });
    expect(view().snapshot).toBe('s1');
    expect(view().rowAt(5000)?.sha).toBe('c5000');
    expect(calls.slice(3).map((c) => c.page).sort((a, b) => a - b)).toEqual([13, 14, 15, 17, 18, 19, 20]);
    const before = notifications();
    await answer(calls, [17], 's2', { shift: 400, total: 20_400 });
    expect(view().snapshot).toBe('s1');
    expect(notifications()).toBe(before);
    await answer(calls, [18], 's2', { shift: 400, total: 20_400 });
    expect(notifications()).toBe(before + 1);
    expect(view().snapshot).toBe('s2');
    expect(view().total).toBe(20_400);
    expect(view().rowAt(5400)?.sha).toBe('c5000');
    expect(view().rowAt(5000)?.sha).toBe('c4600');
  });

  it('queues one reload when the options change mid-load and still shows the answer', async () => {
    const { store, calls, view } = setup();
    store.start();
    store.setOptions({ wip: false, stashes: true });
    expect(calls).toHaveLength(1);
    await answer(calls, [0], 's1');
    expect(view().rowAt(0)?.sha).toBe('c0');
    expect(calls.map((c) => c.options.stashes)).toEqual([false, true]);
    await answer(calls, [0], 's1', { stashes: true });
    expect(calls).toHaveLength(2);
    // With nothing in flight, a change reloads at once.
    store.setOptions({ wip: true, stashes: true });
    expect(calls).toHaveLength(3);
    expect(calls[2]!.options).toEqual({ wip: true, stashes: true });
  });

  it('queues a reload for an answer computed with other options than asked', async () => {
    const { store, calls, view } = setup();
    store.start();
    await answer(calls, [0], 's1', { wip: true });
    expect(view().rowAt(0)).toBeDefined();
    expect(calls).toHaveLength(2);
  });

  it.each([
    // Before the view's first status, the working-changes row stays as the first page has it.
    { known: false, asked: [true] },
    // A status without changes asks again without the row.
    { known: true, asked: [true, false] },
  ])('keeps a first page with working changes when the status is known: $known', async ({ known, asked }) => {
    const { api, calls } = fakeApi();
    const first = Promise.resolve(page(0, 's1', { wip: true, stashes: true }));
    const store = new GraphStore(api, '/r', avatars, { take: () => first });
    let notified = 0;
    store.subscribe(() => notified++);
    store.setOptions({ wip: false, stashes: true }, known);
    store.start();
    await flush();
    expect(store.get().rowAt(0)?.sha).toBe('c0');
    expect(notified).toBe(1);
    // The status arrives and agrees with the first page: nothing is asked again.
    if (!known) store.setOptions({ wip: true, stashes: true });
    expect([true, ...calls.map((c) => c.options.wip)]).toEqual(asked);
    expect(store.shownOptions).toEqual({ wip: !known, stashes: true });
  });

  it('asks with the working-changes row once the status has changes, after an answer without it', async () => {
    const { store, calls } = setup();
    store.setOptions({ wip: false, stashes: false }, false);
    store.start();
    await answer(calls, [0], 's1');
    expect(calls).toHaveLength(1);
    store.setOptions({ wip: true, stashes: false });
    expect(calls.map((c) => c.options.wip)).toEqual([false, true]);
  });

  it('with nothing visible takes the new layout as soon as its page 0 is in', async () => {
    const { store, calls, view } = setup();
    store.start();
    await answer(calls, [0], 's1');
    view().ensureRow(900);
    view().refetch();
    calls[1]!.resolve(page(3, 's1'));
    await flush();
    await answer(calls, [0], 's2', { shift: 1 });
    expect(view().snapshot).toBe('s2');
    expect(view().rowAt(1)?.sha).toBe('c0');
  });

  it('reports a failed page and clears the error with the next page', async () => {
    const { store, calls, view } = setup();
    store.start();
    calls[0]!.reject(new VornApiError('notARepo', 'gone'));
    await flush();
    expect(view().error).toBe('notARepo');
    view().refetch();
    await answer(calls, [0], 's1');
    expect(view().error).toBeNull();
  });

  it('resolves refs and authors and asks for one avatar per e-mail', async () => {
    const { store, calls, view } = setup();
    wanted.length = 0;
    store.start();
    await answer(calls, [0], 's1');
    expect(view().refsFor(0)).toEqual([{ name: 'main', kind: 'local', worktree: null }]);
    expect(view().refsFor(0)).toBe(view().refsFor(0));
    expect(view().refsFor(1)).toEqual([]);
    expect(view().authorFor(3)).toEqual({ name: 'Bob', email: 'bob@x' });
    expect(view().authorFor(5000)).toBeUndefined();
    expect(wanted).toEqual([
      [
        { email: 'ann@x', sha: 'c298' },
        { email: 'bob@x', sha: 'c299' },
      ],
    ]);
  });
});

describe('asking ahead of the scroll', () => {
  /** A started store showing rows from..from+40, their page and page 0 loaded. */
  async function shown(from: number) {
    const s = setup();
    s.view().ensureRange(from, from + 40);
    s.store.start();
    await answer(s.calls, [...new Set([0, Math.floor(from / PAGE_ROWS)])], 's1');
    return { ...s, asked: () => s.calls.map((c) => c.page) };
  }

  it.each([
    { name: 'down', from: 0, to: 20, ahead: [1, 2, 3] },
    // Page 9 comes into view, then the three above it.
    { name: 'up', from: 3000, to: 2990, ahead: [9, 8, 7, 6] },
    { name: 'down to the last page only', from: 19_000, to: 19_020, ahead: [64, 65, 66] },
    { name: 'up to the first page only', from: 400, to: 390, ahead: [0] },
  ])('asks the pages ahead in the scroll direction, nearest first: $name', async ({ from, to, ahead }) => {
    const { view, asked, calls } = await shown(from);
    const before = calls.length;
    view().ensureRange(to, to + 40);
    // Page 0 is loaded already, so scrolling up from page 1 asks nothing more above it.
    expect(asked().slice(before)).toEqual(ahead.filter((p) => p !== 0));
  });

  it('asks a page once while it is in flight, and only the new page as the scroll goes on', async () => {
    const { view, asked, calls } = await shown(0);
    view().ensureRange(20, 60);
    view().ensureRange(40, 80);
    expect(asked()).toEqual([0, 1, 2, 3]);
    await answer(calls, [1], 's1');
    view().ensureRange(300, 340);
    expect(asked()).toEqual([0, 1, 2, 3, 4]);
    expect(view().rowAt(300)?.sha).toBe('c300');
  });

  it('forgets the asks ahead after a jump: their answers load nothing and the pages are asked again later', async () => {
    const { view, asked, calls } = await shown(0);
    view().ensureRange(20, 60);
    view().ensureRange(15_000, 15_040);
    expect(asked()).toEqual([0, 1, 2, 3, 50, 51, 52, 53]);
    await answer(calls, [1, 2, 3], 's1');
    expect(view().rowAt(300)).toBeUndefined();
    view().ensureRange(300, 340);
    expect(asked().slice(8)).toEqual([1]);
  });

  it('keeps the asks ahead when the scroll turns back', async () => {
    const { view, asked, calls } = await shown(0);
    view().ensureRange(20, 60);
    view().ensureRange(10, 50);
    expect(asked()).toEqual([0, 1, 2, 3]);
    await answer(calls, [1], 's1');
    expect(view().rowAt(300)?.sha).toBe('c300');
  });
});
