import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FinishSquashRequest, SquashCheck, SquashPreview, SquashSelection } from '../../api/squash';
import type { FileChange } from '../../api/types';
import { CHECK_WAIT_MS, NO_CHECK, SelectionCheck, rangeFiles, rangeTarget, type CheckResult } from './check';
import { squashCheck } from './testing';
import { SquashController, joinMessage, splitMessage, squashRing, squashTag, type SquashApi, type SquashHooks } from './controller';
import { SQUASH_TEXTS } from './texts';

const file = (path: string, status: FileChange['status'] = 'modified'): FileChange => ({ path, oldPath: null, status });

const check = squashCheck;

const selection = (c: SquashCheck, tree: string | null = 't'): SquashSelection => ({ check: c, files: { base: 'base', tree, files: [file('x.txt')], conflict: null, filesTruncated: false } });

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the selection check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answer: (shas: string[]) => Promise<SquashSelection>, files: (sha: string) => Promise<{ files: FileChange[] }> = async () => ({ files: [file('x.txt')] }), tip: (b: string) => string | null = () => 'h1') {
    const api = { squashSelection: vi.fn((_p: string, shas: string[]) => answer(shas)), getCommit: vi.fn((_p: string, sha: string) => files(sha)) };
    return { api, c: new SelectionCheck(api, '/r', tip) };
  }

  it('waits 120 ms after the last change, and a newer change drops the older request', async () => {
    const { api, c } = setup(async (shas) => selection(check({ members: shas })));
    c.setInput({ shas: ['a', 'b'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS - 1);
    c.setInput({ shas: ['a', 'b', 'c'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS - 1);
    expect(api.squashSelection).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(api.squashSelection).toHaveBeenCalledTimes(1);
    expect(api.squashSelection.mock.calls[0]![1]).toEqual(['a', 'b', 'c']);
    expect(c.get().settled).toBe(true);
    expect(c.get().check?.members).toEqual(['a', 'b', 'c']);
  });

  it('drops an answer that arrives after the picks changed', async () => {
    const first = deferred<SquashSelection>();
    let calls = 0;
    const { c } = setup(() => (++calls === 1 ? first.promise : Promise.resolve(selection(check({ members: ['x', 'y'] })))));
    c.setInput({ shas: ['a', 'b'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    c.setInput({ shas: ['x', 'y'], target: null, refresh: 0 });
    first.resolve(selection(check()));
    await flush();
    expect(c.get()).toEqual(NO_CHECK);
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    expect(c.get().check?.members).toEqual(['x', 'y']);
  });

  it.each([
    ['over 30 commits settles partial without per-commit files', check({ members: Array.from({ length: 31 }, (_, i) => `m${i}`) }), true],
    ['a blocked shape settles at once, not partial', check({ shape: { kind: 'blocked', reason: { kind: 'oneCommit' } } }), false],
  ])('%s', async (_name, answer, partial) => {
    const { api, c } = setup(async () => selection(answer));
    c.setInput({ shas: ['a', 'b'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    expect(api.getCommit).not.toHaveBeenCalled();
    expect(c.get()).toMatchObject({ settled: true, partial });
  });

  it('reads the commits six at a time; a failure is left out and makes the result partial', async () => {
    const waits = new Map<string, ReturnType<typeof deferred<{ files: FileChange[] }>>>();
    const members = ['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7'];
    const { api, c } = setup(
      async () => selection(check({ members })),
      (sha) => {
        const d = deferred<{ files: FileChange[] }>();
        waits.set(sha, d);
        return d.promise;
      },
    );
    c.setInput({ shas: members, target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    expect(c.get().settled).toBe(false);
    expect(api.getCommit).toHaveBeenCalledTimes(6);
    waits.get('c0')!.reject({ kind: 'noSuchCommit', message: '' });
    await flush();
    expect(api.getCommit).toHaveBeenCalledTimes(7);
    for (const sha of members.slice(1)) {
      await flush();
      waits.get(sha)?.resolve({ files: [file(`${sha}.txt`)] });
    }
    await flush();
    expect(c.get()).toMatchObject({ settled: true, partial: true });
    expect([...c.get().byCommit.keys()].sort()).toEqual(members.slice(1));
  });

  it('checks again when the head it saw is no longer its branch tip', async () => {
    let tip = 'h2';
    const { api, c } = setup(async () => selection(check({ head: 'h1' })), undefined, () => tip);
    c.setInput({ shas: ['a', 'b'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    tip = 'h1';
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    expect(api.squashSelection).toHaveBeenCalledTimes(2);
    c.refsChanged();
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    expect(api.squashSelection).toHaveBeenCalledTimes(2);
  });

  it('settles with the failure', async () => {
    const { c } = setup(() => Promise.reject({ kind: 'notARepo', message: '' }));
    c.setInput({ shas: ['a', 'b'], target: null, refresh: 0 });
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS);
    await flush();
    expect(c.get()).toMatchObject({ settled: true, error: 'notARepo', check: null });
  });
});

describe('the range target and its files', () => {
  const result = (c: SquashCheck, byCommit: [string, FileChange[]][], tree: string | null): CheckResult => ({
    check: c,
    files: { base: 'base', tree, files: [file('z.txt'), file('a.txt')], conflict: null, filesTruncated: false },
    byCommit: new Map(byCommit),
    settled: true,
    partial: false,
    error: null,
  });
  const rows = new Map([['b', 1], ['a', 3], ['c', 2]]);

  it.each([
    ['in a row', check(), { kind: 'row' }],
    ['apart', check({ shape: { kind: 'apart', between: 1 } }), { kind: 'apart', between: 1 }],
    ['with copies', check({ copies: ['c'] }), { kind: 'copies', branch: 'main', others: ['topic'] }],
  ])('%s', (_name, c, layout) => {
    const side = rangeTarget(result(c, [['a', [file('a.txt')]]], 'tree'), rows, (sha) => `s-${sha}`, ['topic'], 'a.txt')!;
    expect(side.layout).toEqual(layout);
    expect(side.from).toBe('base');
    expect(side.to).toBe('tree');
    expect(side.applies).toBe(true);
    // Row order; b's files were not read, so it counts as touching.
    expect(side.commits.map((x) => [x.sha, x.touches])).toEqual(c.copies.length ? [['b', true], ['c', true], ['a', true]] : [['b', true], ['a', true]]);
  });

  it('numbers the files by the commits that change them, in the answer order or by path without a tree', () => {
    const byCommit: [string, FileChange[]][] = [['a', [file('a.txt')]], ['b', [file('z.txt'), file('a.txt')]]];
    expect(rangeFiles(result(check(), byCommit, 'tree'), rows).map((f) => [f.file.path, f.numbers])).toEqual([['z.txt', [1]], ['a.txt', [1, 2]]]);
    const noTree = rangeFiles(result(check(), byCommit, null), rows);
    expect(noTree.map((f) => [f.file.path, f.numbers])).toEqual([['a.txt', [1, 2]], ['z.txt', [1]]]);
    expect(rangeTarget(result(check(), byCommit, null), rows, () => '', [], 'z.txt')).toMatchObject({ applies: false, touching: 1 });
  });
});

describe('the squash controller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const outcome = (more: Partial<Extract<SquashPreview, { kind: 'preview' }>> = {}): SquashPreview => ({
    kind: 'preview', head: 'new', old: 'h1', squashed: 'sq', landing: 'a', rewritten: [{ from: 'c', to: 'c2' }], dropped: [], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: 'Land\n\n\nbody line\n\n', ...more,
  });

  function setup(c: SquashCheck | null = check(), api: Partial<SquashApi> = {}) {
    const calls = { recheck: 0, reports: [] as unknown[], selected: [] as string[], hints: [] as unknown[], refetch: 0 };
    let current = c;
    const hooks: SquashHooks = {
      check: () => current,
      picks: () => ({ shas: ['a', 'b'], target: null }),
      recheck: () => void calls.recheck++,
      copyBranches: () => ['topic'],
      report: (n) => void calls.reports.push(n),
      select: (sha) => void calls.selected.push(sha),
      refetchHistory: () => void calls.refetch++,
      hint: (h) => void calls.hints.push(h),
    };
    const full: SquashApi = {
      squashPreview: vi.fn(async () => outcome()),
      aiSquashMessage: vi.fn(async () => ({ summary: 'AI summary', body: 'AI body', notes: [] })),
      finishSquash: vi.fn(async () => ({ head: 'new', squashed: 'sq', rewritten: [{ from: 'c', to: 'c2' }], pushed: null })),
      squashCheck: vi.fn(async () => check({ upstream: 'origin/main' })),
      cancelRebase: vi.fn(async () => true),
      ...api,
    };
    return { calls, api: full, s: new SquashController(full, '/r', hooks), setCheck: (x: SquashCheck | null) => (current = x) };
  }

  it.each([
    ['Land\n\n\nbody line\n\n', 'Land', 'body line'],
    ['One line  \n', 'One line', ''],
    ['S\n  \nB1\nB2', 'S', 'B1\nB2'],
  ])('splits %j', (message, summary, body) => {
    expect(splitMessage(message)).toEqual({ summary, body });
  });

  it.each([
    [' Sum ', 'body', 'Sum\n\nbody'],
    ['Sum', '  \n', 'Sum'],
  ])('joins %j and %j', (summary, body, message) => {
    expect(joinMessage(summary, body)).toBe(message);
  });

  it('shows checking only after 120 ms, then the preview with the default message split', async () => {
    const answer = deferred<SquashPreview>();
    const { s, api } = setup(check(), { squashPreview: vi.fn(() => answer.promise) });
    void s.squash();
    expect(api.squashPreview).toHaveBeenCalledWith('/r', { branch: 'main', head: 'h1', shas: ['a', 'b'], ai: false });
    expect(s.get().state.kind).toBe('idle');
    await vi.advanceTimersByTimeAsync(120);
    expect(s.get().state.kind).toBe('checking');
    answer.resolve(outcome());
    await flush();
    expect(s.get().state).toMatchObject({ kind: 'preview', summary: 'Land', body: 'body line' });
  });

  it.each([
    [{ kind: 'conflict', commit: 'b', summary: 's', files: ['src/deep/file.txt'] } as SquashPreview, { kind: 'conflict', file: 'file.txt' }],
    [{ kind: 'mergeInTheWay', commit: 'm' } as SquashPreview, { kind: 'refused', reason: 'mergeInTheWay' }],
    [{ kind: 'oldGit' } as SquashPreview, { kind: 'refused', reason: 'oldGit' }],
    [{ kind: 'aiUnsupported', commit: 'b', file: 'f' } as SquashPreview, { kind: 'failed', error: 'aiUnsupported' }],
  ])('maps the answer %j', async (answer, state) => {
    const { s } = setup(check(), { squashPreview: vi.fn(async () => answer) });
    await s.squash();
    expect(s.get().state).toEqual(state);
  });

  it('a moved branch checks the selection again and fails', async () => {
    const { s, calls } = setup(check(), { squashPreview: vi.fn(() => Promise.reject({ kind: 'branchMoved', message: '' })) });
    await s.squash();
    expect(calls.recheck).toBe(1);
    expect(s.get().state).toEqual({ kind: 'failed', error: 'branchMoved' });
  });

  it('applies with the joined message and reports the squash, selects it and hints the graph', async () => {
    const { s, api, calls } = setup(check({ copies: ['c'] }));
    await s.squash();
    s.onMessage(' New summary ', 'Body');
    await s.apply();
    const req = (api.finishSquash as ReturnType<typeof vi.fn>).mock.calls[0]![1] as FinishSquashRequest;
    expect(req).toEqual({ branch: 'main', old: 'h1', head: 'new', squashed: 'sq', landing: 'a', message: 'New summary\n\nBody', allowPushed: false, checkedOut: true });
    expect(calls.reports).toEqual([{ kind: 'squashed', branch: 'main', count: 3, copied: 1, others: ['topic'], above: 1, upstream: null, expect: null }]);
    expect(s.get().state.kind).toBe('idle');
    expect(s.get().squashedFrom.get('sq')).toBe(3);
    expect(calls.selected).toEqual(['sq']);
    expect(calls.refetch).toBe(1);
    expect(calls.hints).toEqual([{ members: ['a', 'b'], landing: 'a', squashed: 'sq', copies: ['c'], ai: false }]);
  });

  it('asks before rewriting pushed commits, and only then finishes', async () => {
    const { s, api } = setup(check({ upstream: 'origin/main' }));
    await s.squash();
    await s.apply();
    expect(api.finishSquash).not.toHaveBeenCalled();
    expect(s.get().confirmPushed).toBe('origin/main');
    await s.apply(true);
    expect((api.finishSquash as ReturnType<typeof vi.fn>).mock.calls[0]![1]).toMatchObject({ allowPushed: true });
  });

  it('a rewritesPushed refusal goes back to the preview asking, with the upstream from a fresh check', async () => {
    const { s, api } = setup(check(), { finishSquash: vi.fn(() => Promise.reject({ kind: 'rewritesPushed', message: '' })) });
    await s.squash();
    await s.apply();
    expect(api.squashCheck).toHaveBeenCalled();
    expect(s.get().state.kind).toBe('preview');
    expect(s.get().confirmPushed).toBe('origin/main');
  });

  it.each([
    ['branchMoved', 'failed', 1],
    ['headDetached', 'failed', 0],
    ['emptySummary', 'preview', 0],
  ])('an apply failing with %s ends in %s', async (kind, state, rechecks) => {
    const { s, calls } = setup(check(), { finishSquash: vi.fn(() => Promise.reject({ kind, message: '' })) });
    await s.squash();
    await s.apply();
    expect(s.get().state.kind).toBe(state);
    expect(calls.recheck).toBe(rechecks);
    if (state === 'preview') expect(s.get().state).toMatchObject({ error: kind });
  });

  it('does not apply without a summary', async () => {
    const { s, api } = setup();
    await s.squash();
    s.onMessage('  ', 'body');
    expect(s.applyReason()).toBe(SQUASH_TEXTS.writeSummary);
    await s.apply();
    expect(api.finishSquash).not.toHaveBeenCalled();
  });

  it('gives the squash button its reasons', async () => {
    const { s } = setup();
    expect(s.squashReason(null, false)).toBe('Checking\u2026');
    expect(s.squashReason(check({ shape: { kind: 'blocked', reason: { kind: 'mergeSelected', sha: 'm' } } }), false)).toBe("A merge commit can't be squashed");
    expect(s.squashReason(check(), true)).toBe('Moving these together conflicts');
    expect(s.squashReason(check(), false)).toBeNull();
    await s.squash();
    expect(s.squashReason(check(), false)).toBe('Finish or cancel the squash first');
  });

  it('changing the picks cancels a running preview', async () => {
    const answer = deferred<SquashPreview>();
    const { s, api } = setup(check(), { squashPreview: vi.fn(() => answer.promise) });
    void s.squash();
    s.picksChanged();
    expect(api.cancelRebase).toHaveBeenCalledWith('/r');
    answer.resolve(outcome());
    await flush();
    expect(s.get().state.kind).toBe('idle');
  });

  it('marks the graph while the preview shows', async () => {
    const { s } = setup(check({ members: ['a', 'b'], copies: ['c'] }), { squashPreview: vi.fn(async () => outcome({ rewritten: [{ from: 'd', to: 'd2' }], dropped: ['e'] })) });
    await s.squash();
    const marks = s.marks(check({ members: ['a', 'b'], copies: ['c'] }));
    expect([
      squashTag(marks, 'b'),
      squashTag(marks, 'c'),
      squashTag(marks, 'd'),
      squashTag(marks, 'e'),
      squashTag(marks, 'a'),
    ]).toEqual([
      { text: 'into a', title: 'Folded into the squash commit' },
      { text: 'copied to main', title: 'Copied onto main; topic keeps it' },
      { text: 'rewritten', title: 'Gets a new SHA' },
      { text: 'dropped', title: 'Became empty: the squash leaves it out' },
      null,
    ]);
    expect(SQUASH_TEXTS.copiedTitle('main', [])).toBe('Copied onto main; its branch keeps it');
  });

  it.each([
    [false, 'a', 'secondary'],
    [true, 'a', 'ai'],
    [true, 'b', null],
  ] as const)('rings the landing commit (AI %s, commit %s)', async (ai, sha, ring) => {
    const { s } = setup(check({ members: ['a', 'b'] }), { squashPreview: vi.fn(async () => outcome()) });
    await s.squash();
    const marks = s.marks(check({ members: ['a', 'b'] }))!;
    expect(squashRing({ ...marks, ai }, sha)).toBe(ring);
    expect(squashRing(null, 'a')).toBeNull();
  });
});
