import { describe, expect, it, vi } from 'vitest';
import type { AiResolveRequest, AiResolveResult } from '../../api/aiReview';
import type { ConflictFile, ConflictKind, ConflictSegment, RepoStatus, ResolveRegionsRequest } from '../../api/types';
import { AiRunner } from '../ai/runner';
import { flush, repoStatus } from '../repo/testing';
import { acceptLabel, stripCounts, stripText, resolveNoticeText, type AiResolveStatus } from './ai';
import { choiceSummary, sidesOf, type ConflictRegion } from './model';
import { ConflictState } from './state';
import { AI_CONFLICT_TEXTS as T } from './texts';

const conflicted = (...paths: string[]) => paths.map((path) => ({ path, kind: 'bothModified' as ConflictKind }));
const merging = (paths: string[] = ['a.txt', 'b.txt', 'c.txt'], more: Partial<RepoStatus> = {}) =>
  repoStatus({
    operation: 'merge',
    paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'branch', name: 'topic' }, step: null, commit: null, canSkip: false },
    conflicted: conflicted(...paths),
    ...more,
  });
const region = (index: number): ConflictSegment => ({ kind: 'conflict', index, line: 1 + index * 6, ours: `ours ${index}\n`, base: null, theirs: `theirs ${index}\n` });
const fileOf = (file: string, fingerprint: string, regions = 1): ConflictFile => ({ file, fingerprint, segments: Array.from({ length: regions }, (_, i) => region(i)), marks: [] });
const answer = (file: string, fingerprint: string, indexes: number[]): AiResolveResult => ({
  file,
  fingerprint,
  suggestions: indexes.map((index) => ({ index, text: `merged ${index}\n`, explanation: `why ${index}` })),
});

/** The tab's runner, enabled, over a cancel the back end accepts. */
function fakeRunner() {
  const runner = new AiRunner({ cancelAi: vi.fn(async () => true) }, '/repo');
  runner.setEnabled(true);
  const jobs: string[] = [];
  const run = runner.run.bind(runner);
  runner.run = (job, work, handlers) => {
    if (!runner.busy) jobs.push(job);
    run(job, work, handlers);
  };
  const cancel = vi.spyOn(runner, 'cancel');
  return Object.assign(runner, { jobs, cancelSpy: cancel });
}

/** A conflict state over a fake back end: files to read, answers per file (a function may fail), an allow switch. */
function setup(files: Record<string, ConflictFile>, answers: Record<string, AiResolveResult | { kind: string }>, allowed = true) {
  const asked: AiResolveRequest[] = [];
  const writes: ResolveRegionsRequest[] = [];
  const api = {
    readConflictFile: vi.fn(async (_: string, file: string) => files[file]!),
    resolveRegions: vi.fn(async (_: string, req: ResolveRegionsRequest) => {
      writes.push(req);
      return repoStatus();
    }),
    takeSide: vi.fn(async () => repoStatus()),
    markResolved: vi.fn(async () => repoStatus()),
    aiResolve: vi.fn(async (_: string, req: AiResolveRequest): Promise<AiResolveResult> => {
      asked.push(req);
      const a = answers[req.file]!;
      if ('kind' in a) throw { kind: a.kind, message: '' };
      return a;
    }),
  };
  const submit = vi.fn(async (_label: string, step: () => Promise<unknown>, _force?: boolean) => {
    await step();
    return null;
  });
  const runner = fakeRunner();
  const consent = { allowed };
  const allow = vi.fn(async () => {
    consent.allowed = true;
  });
  const state = new ConflictState(api, '/repo', submit);
  state.connectAi({ runner, allowed: () => consent.allowed, allow });
  return { api, state, asked, writes, runner, allow };
}

const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

describe('asking the AI about conflicts', () => {
  it('waits for consent with the request pending, then runs the pass over every file it can merge', async () => {
    const files = { 'a.txt': fileOf('a.txt', 'fa'), 'b.txt': fileOf('b.txt', 'fb') };
    const t = setup(files, { 'a.txt': answer('a.txt', 'fa', [0]), 'b.txt': answer('b.txt', 'fb', [0]) }, false);
    t.state.observe(merging(['a.txt', 'b.txt', 'gone.txt'], { conflicted: [...conflicted('a.txt', 'b.txt'), { path: 'gone.txt', kind: 'deletedByThem' }] }));
    t.state.resolveAll();
    expect(t.state.get().open).toBe(true);
    expect(t.state.get().pending).toEqual({ kind: 'all' });
    expect(t.state.allowAsk()).toBe(true);
    expect(t.asked).toEqual([]);
    await t.state.onAllow();
    expect(t.allow).toHaveBeenCalledTimes(1);
    expect(t.state.get().pending).toBeNull();
    expect(t.state.background()).toEqual({ state: 'asking', file: 'a.txt', at: 1, of: 2 });
    await settle();
    expect(t.asked).toEqual([
      { file: 'a.txt', regions: null },
      { file: 'b.txt', regions: null },
    ]);
    expect(t.runner.jobs).toEqual(['regions', 'regions']);
    expect(t.state.get().ran).toBe(true);
    const bg = t.state.background() as Extract<AiResolveStatus, { state: 'ready' }>;
    expect([bg.suggested, [...bg.perFile], bg.complete, bg.cantMerge]).toEqual([2, [['a.txt', 1], ['b.txt', 1]], false, ['gone.txt']]);
  });

  it('cancelling the consent drops the request', () => {
    const t = setup({}, {}, false);
    t.state.observe(merging());
    t.state.mergeOne('a.txt', 2);
    expect(t.state.get().pending).toEqual({ kind: 'one', file: 'a.txt', index: 2 });
    t.state.onCancelAllow();
    expect(t.state.get().pending).toBeNull();
  });

  it.each([
    ['an unchanged version', 'fa', true],
    ['a version that moved', 'other', false],
  ])('merges an answer made on %s only', async (_, answered, kept) => {
    const t = setup({ 'a.txt': fileOf('a.txt', 'fa', 2) }, { 'a.txt': answer('a.txt', answered, [0, 1]) });
    t.state.observe(merging(['a.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    expect(t.state.suggestions('a.txt')?.byIndex.size ?? 0).toBe(kept ? 2 : 0);
    expect(t.state.conflictTotal('a.txt')).toBe(2);
  });

  it('drops an answer for a stop that changed meanwhile', async () => {
    const t = setup({}, { 'a.txt': answer('a.txt', 'fa', [0]) });
    t.state.observe(merging(['a.txt']));
    t.state.resolveAll({ open: false });
    t.state.observe(merging(['a.txt'], { paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'branch', name: 'other' }, step: null, commit: null, canSkip: false } }));
    expect(t.runner.cancelSpy).toHaveBeenCalled();
    await settle();
    expect(t.state.get().suggested.size).toBe(0);
    expect(t.state.get().asking).toBeNull();
  });

  it('overwrites single regions per index and keeps the others', async () => {
    const t = setup({ 'a.txt': fileOf('a.txt', 'fa', 3) }, { 'a.txt': answer('a.txt', 'fa', [0, 1, 2]) });
    t.state.observe(merging(['a.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    t.api.aiResolve.mockResolvedValueOnce({ file: 'a.txt', fingerprint: 'fa', suggestions: [{ index: 1, text: 'again\n', explanation: '' }] });
    t.state.mergeOne('a.txt', 1);
    await settle();
    expect(t.api.aiResolve.mock.calls.at(-1)![1]).toEqual({ file: 'a.txt', regions: [1] });
    const s = t.state.suggestions('a.txt')!;
    expect([...s.byIndex.values()].map((x) => x.text)).toEqual(['merged 0\n', 'again\n', 'merged 2\n']);
  });

  it('marks a file it cannot merge and goes on; another failure ends the pass and keeps the suggestions', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const t = setup(
      {},
      { 'a.txt': answer('a.txt', 'fa', [0]), 'b.txt': { kind: 'aiUnsupported' }, 'c.txt': { kind: 'aiFailed' }, 'd.txt': answer('d.txt', 'fd', [0]) },
    );
    t.state.observe(merging(['a.txt', 'b.txt', 'c.txt', 'd.txt']));
    t.state.resolveAll({ open: false });
    await settle();
    expect(t.asked.map((a) => a.file)).toEqual(['a.txt', 'b.txt', 'c.txt']);
    expect([...t.state.get().unsupported]).toEqual(['b.txt']);
    expect(t.state.get()).toMatchObject({ askError: 'aiFailed', asking: null, progress: null, ran: true, problem: { file: 'c.txt', kind: 'aiFailed', from: 'other' } });
    expect(t.state.suggestions('a.txt')?.byIndex.size).toBe(1);
    expect(t.state.background()).toEqual({ state: 'failed', error: 'aiFailed' });
    t.state.dismissError();
    expect((t.state.background() as Extract<AiResolveStatus, { state: 'ready' }>).cantMerge).toEqual(['b.txt']);
  });

  it('stops: the pass is abandoned and its job cancelled', async () => {
    const t = setup({}, { 'a.txt': answer('a.txt', 'fa', [0]), 'b.txt': answer('b.txt', 'fb', [0]) });
    let release: () => void = () => undefined;
    t.api.aiResolve.mockImplementationOnce(() => new Promise((_, reject) => (release = () => reject({ kind: 'cancelled', message: '' }))));
    t.state.observe(merging(['a.txt', 'b.txt']));
    t.state.resolveAll({ open: false });
    expect(t.state.asking()).toEqual({ file: 'a.txt', regions: null });
    t.state.stop();
    expect(t.runner.cancelSpy).toHaveBeenCalledTimes(1);
    release();
    await settle();
    expect(t.api.aiResolve.mock.calls.map((c) => c[1].file)).toEqual(['a.txt']);
    expect(t.state.get()).toMatchObject({ asking: null, progress: null, ran: true, askError: null });
  });

  it('does not start while another AI job runs', async () => {
    const t = setup({}, { 'a.txt': answer('a.txt', 'fa', [0]) });
    t.runner.run('message', () => new Promise(() => undefined));
    t.state.observe(merging(['a.txt']));
    t.state.resolveAll({ open: false });
    await settle();
    expect(t.asked).toEqual([]);
    expect(t.state.get().asking).toBeNull();
  });
});

describe('accepting suggestions', () => {
  it('fills every open region from the suggestions and writes each whole file', async () => {
    const files = { 'a.txt': fileOf('a.txt', 'fa', 2), 'b.txt': fileOf('b.txt', 'fb', 1) };
    const t = setup(files, { 'a.txt': answer('a.txt', 'fa', [0, 1]), 'b.txt': answer('b.txt', 'fb', [0]) });
    t.state.observe(merging(['a.txt', 'b.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    t.state.choose('a.txt', 1, { kind: 'ours' });
    const result = await t.state.acceptAll();
    expect(result).toEqual({ written: ['a.txt', 'b.txt'], complete: true, failed: null });
    expect(t.writes).toEqual([
      { file: 'a.txt', fingerprint: 'fa', choices: [{ kind: 'text', text: 'merged 0\n' }, { kind: 'ours' }] },
      { file: 'b.txt', fingerprint: 'fb', choices: [{ kind: 'text', text: 'merged 0\n' }] },
    ]);
  });

  it.each([
    ['suggestions miss a region', fileOf('b.txt', 'fb', 2), answer('b.txt', 'fb', [0]), false],
    ['the file moved since', fileOf('b.txt', 'moved', 1), answer('b.txt', 'fb', [0]), false],
  ])('is incomplete when a file’s %s', async (_, bFile, bAnswer) => {
    const files = { 'a.txt': fileOf('a.txt', 'fa', 1), 'b.txt': bFile };
    const t = setup(files, { 'a.txt': answer('a.txt', 'fa', [0]), 'b.txt': bAnswer });
    t.state.observe(merging(['a.txt', 'b.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    const result = await t.state.acceptAll();
    expect(result.written).toEqual(['a.txt']);
    expect(result.complete).toBe(false);
    expect(t.writes.map((w) => w.file)).toEqual(['a.txt']);
  });

  it('accepts one suggestion as the AI’s text, collapsed as its suggestion', async () => {
    const t = setup({ 'a.txt': fileOf('a.txt', 'fa', 2) }, { 'a.txt': answer('a.txt', 'fa', [0, 1]) });
    t.state.observe(merging(['a.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    expect(t.state.accept('a.txt', 0)).toBeNull();
    const d = t.state.draft('a.txt')!;
    expect([d.choices.get(0), [...d.fromAi]]).toEqual([{ kind: 'text', text: 'merged 0\n' }, [0]]);
    const r = t.state.file()!.segments[0] as ConflictRegion;
    expect(choiceSummary(r, d.choices.get(0)!, true, sidesOf(merging()), 'Claude').title).toBe("Conflict 1: Claude's suggestion");
    const bg = t.state.background() as Extract<AiResolveStatus, { state: 'ready' }>;
    expect([bg.suggested, bg.complete]).toEqual([1, true]);
  });

  it('a file that changed drops its suggestions with the notice', async () => {
    const files: Record<string, ConflictFile> = { 'a.txt': fileOf('a.txt', 'fa', 1) };
    const t = setup(files, { 'a.txt': answer('a.txt', 'fa', [0]) });
    t.state.observe(merging(['a.txt']));
    t.state.show();
    await flush();
    t.state.resolveAll();
    await settle();
    files['a.txt'] = fileOf('a.txt', 'changed', 1);
    t.state.observe(merging(['a.txt']));
    await flush();
    expect(t.state.suggestions('a.txt')).toBeNull();
    expect(t.state.get().notice).toBe('fileChanged');
  });
});

describe('what the AI resolution says', () => {
  const ready = (suggested: number, complete: boolean): Extract<AiResolveStatus, { state: 'ready' }> => ({ state: 'ready', suggested, perFile: new Map(), complete, cantMerge: [] });

  it.each([
    [ready(3, true), 'merge', true, 'Accept all and continue merge'],
    [ready(3, true), 'merge', false, 'Accept all'],
    [ready(3, true), null, true, 'Accept all'],
    [ready(2, false), 'merge', true, 'Accept 2'],
  ] as const)('%# the accept label reads %j', (status, op, can, label) => {
    expect(acceptLabel(status, op, can)).toBe(label);
  });

  it('says the banner, strip, rail and region texts', () => {
    expect(T.resolving('Claude', 1, 3)).toBe('Claude is resolving 1 of 3 files.');
    expect(T.rowSuggestions(1)).toBe('✦ 1 suggestion');
    expect(T.rowSuggestions(2)).toBe('✦ 2 suggestions');
    expect(T.cantMerge('Claude')).toBe("Claude can't merge this");
    expect(T.suggestion('Claude')).toBe("✦ Claude's suggestion");
    expect(T.picked).toBe('picked, not written yet');
    expect(stripText('Claude', { m: 2, n: 3 }, 'dir/a.txt')).toBe('Claude suggested a merge for 2 of 3 conflicts. Working on a.txt. Nothing is written until you accept.');
    expect(stripText('Claude', { m: 0, n: 0 }, null)).toBe('Claude is looking at the conflicts. Nothing is written until you accept.');
    expect(T.resolved('merge', 'Claude', 2)).toBe('Finished the merge. Claude merged 2 files:');
    expect(resolveNoticeText('Claude', { state: 'asking', file: 'x/a.txt', at: 1, of: 3 }, { m: 0, n: 0 }, (k) => k)).toBe('Claude is resolving 1 of 3 files. Working on a.txt.');
    expect(resolveNoticeText('Claude', { ...ready(0, false), cantMerge: ['big.txt'] }, { m: 0, n: 0 }, (k) => k)).toBe("Claude can't merge big.txt.");
  });

  it('counts the strip over files whose region count is known, taking the larger count', () => {
    const sug = (conflicts: number | null, n: number) => ({ fingerprint: 'f', byIndex: new Map(Array.from({ length: n }, (_, i) => [i, { index: i, text: '', explanation: '' }])), conflicts });
    const table: Record<string, ReturnType<typeof sug> | null> = { 'a.txt': sug(2, 1), 'b.txt': sug(null, 1), 'c.txt': null, 'd.txt': sug(1, 1) };
    expect(stripCounts(['a.txt', 'b.txt', 'c.txt', 'd.txt'], (f) => table[f] ?? null, { file: 'c.txt', regions: 1 })).toEqual({ m: 2, n: 4 });
  });
});
