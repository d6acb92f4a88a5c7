import { describe, expect, it, vi } from 'vitest';
import type { ConflictFile, ConflictKind, ConflictSegment, RepoStatus, ResolveRegionsRequest } from '../../api/types';
import { deferred, flush, repoStatus } from '../repo/testing';
import {
  choiceSummary,
  choiceText,
  foldCommon,
  nextOpenRegion,
  progressCounts,
  progressText,
  segmentLineNumbers,
  sidesOf,
  stopKey,
  textLines,
  wholeChoices,
} from './model';
import { ConflictState } from './state';
import type { AiResolveRequest, AiResolveResult } from '../../api/aiReview';

const conflicted = (...paths: string[]) => paths.map((path) => ({ path, kind: 'bothModified' as ConflictKind }));
const merging = (more: Partial<RepoStatus> = {}) =>
  repoStatus({
    operation: 'merge',
    paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'branch', name: 'topic' }, step: null, commit: null, canSkip: false },
    conflicted: conflicted('a.txt', 'b.txt'),
    ...more,
  });
const region = (index: number, line: number, ours: string, theirs: string, base: string | null = null): ConflictSegment => ({ kind: 'conflict', index, line, ours, base, theirs });
const fileOf = (file: string, fingerprint: string, regions = 2): ConflictFile => ({
  file,
  fingerprint,
  segments: Array.from({ length: regions }, (_, i) => region(i, 1 + i * 6, `ours ${i}\n`, `theirs ${i}\n`)),
  marks: [],
});

describe('the stop and the file text', () => {
  it.each([
    [merging(), 'merge:branch/topic:'],
    [merging({ paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'commit', sha: 'abc' }, step: null, commit: null, canSkip: false } }), 'merge:commit/abc:'],
    [repoStatus({ operation: 'rebase', paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'patch' }, step: { at: 2, of: 5 }, commit: { sha: 'f00', summary: 's' }, canSkip: true } }), 'rebase:f00:2/5'],
    [repoStatus({ operation: 'revert', paused: null }), 'revert::'],
    [repoStatus({ conflicted: conflicted('x', 'y') }), 'pop:x\ny'],
    [repoStatus(), null],
  ])('%#: the stop is %j', (status, key) => {
    expect(stopKey(status)).toBe(key);
  });

  it.each([
    ['a\r\nb\n', ['a', 'b']],
    ['a\nb', ['a', 'b']],
    ['', []],
    ['\n', ['']],
  ])('%j has the lines %j', (text, lines) => {
    expect(textLines(text)).toEqual(lines);
  });

  it('numbers lines as they stand in the file with its markers', () => {
    const segments: ConflictSegment[] = [
      { kind: 'common', text: 'one\ntwo\n' },
      region(0, 3, 'o1\no2\n', 't1\n'),
      { kind: 'common', text: 'mid\n' },
      region(1, 10, 'x\n', 'y\n', 'b1\nb2\n'),
      { kind: 'common', text: 'end\n' },
    ];
    // After the first conflict: 3 + 3 markers + 2 ours + 1 theirs = 9; after the second 10 + 3 + (1 + 2) + 1 + 1 = 18.
    expect(segmentLineNumbers(segments)).toEqual([1, 3, 9, 10, 18]);
  });

  it.each([
    [10, true, true, { head: 3, folded: 4, tail: 3 }],
    [6, true, true, { head: 6, folded: 0, tail: 0 }],
    [10, false, true, { head: 0, folded: 7, tail: 3 }],
    [10, true, false, { head: 3, folded: 7, tail: 0 }],
  ])('%i common lines (after a conflict %s, before one %s) fold to %j', (n, after, before, fold) => {
    expect(foldCommon(n, after, before)).toEqual(fold);
  });

  it('says what each choice keeps, and a retyped ours is still your text', () => {
    const r = region(1, 5, '\n  ours line\n', 'theirs line\n') as Extract<ConflictSegment, { kind: 'conflict' }>;
    const sides = sidesOf(merging());
    expect(choiceText(r, { kind: 'both' })).toBe('\n  ours line\ntheirs line\n');
    expect(choiceSummary(r, { kind: 'ours' }, false, sides, 'Claude')).toEqual({ title: 'Conflict 2: kept main', first: '  ours line' });
    expect(choiceSummary(r, { kind: 'theirs' }, false, sides, 'Claude')).toEqual({ title: 'Conflict 2: kept topic', first: 'theirs line' });
    expect(choiceSummary(r, { kind: 'both' }, false, sides, 'Claude').title).toBe('Conflict 2: kept both');
    expect(choiceSummary(r, { kind: 'text', text: r.ours }, false, sides, 'Claude').title).toBe('Conflict 2: your text');
    expect(choiceSummary(r, { kind: 'text', text: '' }, false, sides, 'Claude').first).toBe('no lines');
    expect(sidesOf(repoStatus({ branch: 'dev', conflicted: conflicted('x') }))).toEqual({ ours: 'dev', theirs: 'the stash' });
  });

  it.each([
    ['addedByUs', ['Use main\'s version', 'Delete it, as topic did']],
    ['addedByThem', ['Delete it, as main did', "Use topic's version"]],
    ['deletedByUs', ['Delete it, as main did', "Use topic's version"]],
    ['deletedByThem', ["Use main's version", 'Delete it, as topic did']],
    ['bothModified', ["Use main's version", "Use topic's version"]],
    ['bothDeleted', []],
  ] as const)('a file %s offers %j', (kind, labels) => {
    expect(wholeChoices(kind, 'f.txt', sidesOf(merging())).map((c) => c.label)).toEqual(labels);
  });

  it('asks before a whole side replaces the file', () => {
    const [ours, theirs] = wholeChoices('deletedByThem', 'f.txt', sidesOf(merging()));
    expect(ours).toEqual({ side: 'ours', label: "Use main's version", question: "Use main's version of f.txt? Edits you made to it are lost.", confirm: 'Use main' });
    expect(theirs).toEqual({ side: 'theirs', label: 'Delete it, as topic did', question: 'Delete f.txt, as topic did? Edits you made to it are lost.', confirm: 'Delete' });
  });

  it('counts resolved files over every file of the stop', () => {
    const c = progressCounts(['a', 'b', 'c'], repoStatus({ conflicted: conflicted('c', 'd') }));
    expect(c).toEqual({ resolved: 2, total: 4 });
    expect(progressText(c.resolved, c.total)).toBe('2 of 4 files resolved');
    expect(progressText(0, 1)).toBe('0 of 1 file resolved');
  });

  it.each([
    [4, 1, [0, 1], 2],
    [4, 3, [0, 1, 3], 2],
    [3, 1, [0, 1, 2], 1],
  ])('after a choice in %i regions at %i (chosen %j) the focus goes to %i', (count, from, chosen, to) => {
    expect(nextOpenRegion(count, from, (i) => chosen.includes(i))).toBe(to);
  });
});

/** A conflict state over a fake back end whose submit runs the step like the write queue. */
function setup(files: Record<string, ConflictFile[]>) {
  const reads: string[] = [];
  const writes: ResolveRegionsRequest[] = [];
  const api = {
    readConflictFile: vi.fn(async (_: string, file: string) => {
      reads.push(file);
      const list = files[file]!;
      return list.length > 1 ? list.shift()! : list[0]!;
    }),
    resolveRegions: vi.fn(async (_: string, req: ResolveRegionsRequest) => {
      writes.push(req);
      return repoStatus();
    }),
    takeSide: vi.fn(async () => repoStatus()),
    markResolved: vi.fn(async () => repoStatus()),
    aiResolve: vi.fn(async (_: string, req: AiResolveRequest): Promise<AiResolveResult> => {
      throw { kind: 'io', message: `no answer for ${req.file}` };
    }),
  };
  const failWith: { kind: string | null } = { kind: null };
  const submit = vi.fn(async (_label: string, step: () => Promise<unknown>, _force?: boolean) => {
    if (failWith.kind !== null) return failWith.kind;
    await step();
    return null;
  });
  const state = new ConflictState(api, '/repo', submit);
  return { api, state, reads, writes, submit, failWith };
}

describe('the conflict state', () => {
  it('writes a file once its last region has a choice, then follows the status to the next file', async () => {
    const t = setup({ 'a.txt': [fileOf('a.txt', 'fa')], 'b.txt': [fileOf('b.txt', 'fb')] });
    t.state.observe(merging());
    t.state.show();
    await flush();
    expect(t.state.get().selected).toBe('a.txt');
    expect(t.state.file()?.fingerprint).toBe('fa');
    expect(t.state.choose('a.txt', 1, { kind: 'theirs' })).toBeNull();
    expect(t.state.focused('a.txt')).toBe(0);
    expect(await t.state.choose('a.txt', 0, { kind: 'text', text: 'mine\n' })).toBe('written');
    expect(t.writes).toEqual([{ file: 'a.txt', fingerprint: 'fa', choices: [{ kind: 'text', text: 'mine\n' }, { kind: 'theirs' }] }]);
    expect(t.submit.mock.calls[0]![2]).toBe(true);
    expect(t.state.draft('a.txt')).toBeNull();

    t.state.observe(merging({ conflicted: conflicted('b.txt') }));
    await flush();
    expect(t.state.get().selected).toBe('b.txt');
    expect(t.state.file()?.file).toBe('b.txt');
    expect(t.state.get().startedWith).toEqual(['a.txt', 'b.txt']);
    expect(progressCounts(t.state.get().startedWith, merging({ conflicted: conflicted('b.txt') }))).toEqual({ resolved: 1, total: 2 });
  });

  it.each(['staleDiff', 'regionChoicesMismatch'])('a %s refusal drops the choices with the notice and reads again', async (kind) => {
    const t = setup({ 'a.txt': [fileOf('a.txt', 'fa', 1), fileOf('a.txt', 'fa2', 1)] });
    t.state.observe(merging({ conflicted: conflicted('a.txt') }));
    t.state.show();
    await flush();
    t.failWith.kind = kind;
    expect(await t.state.choose('a.txt', 0, { kind: 'ours' })).toBe('notWritten');
    await flush();
    expect(t.state.get().notice).toBe('fileChanged');
    expect(t.state.draft('a.txt')).toBeNull();
    expect(t.state.file()?.fingerprint).toBe('fa2');
    expect(t.writes).toEqual([]);
    // A new choice clears the notice.
    t.failWith.kind = null;
    expect(await t.state.choose('a.txt', 0, { kind: 'both' })).toBe('written');
    expect(t.state.get().notice).toBeNull();
  });

  it('drops a draft whose file changed when it is read again', async () => {
    const t = setup({ 'a.txt': [fileOf('a.txt', 'one'), fileOf('a.txt', 'two')] });
    const status = merging();
    t.state.observe(status);
    t.state.show('a.txt');
    await flush();
    t.state.choose('a.txt', 0, { kind: 'ours' });
    expect(t.state.draft('a.txt')?.choices.size).toBe(1);
    t.state.observe({ ...status });
    await flush();
    expect(t.state.draft('a.txt')).toBeNull();
    expect(t.state.get().notice).toBe('fileChanged');
  });

  it('keeps a stash pop as one stop while its conflicts shrink, and starts over on a new one', async () => {
    const t = setup({ x: [fileOf('x', 'fx')], y: [fileOf('y', 'fy')], z: [fileOf('z', 'fz')] });
    t.state.observe(repoStatus({ conflicted: conflicted('x', 'y') }));
    t.state.show('y');
    await flush();
    t.state.choose('y', 0, { kind: 'ours' });
    t.state.observe(repoStatus({ conflicted: conflicted('y') }));
    await flush();
    const kept = t.state.get();
    expect([kept.stop, kept.startedWith, kept.selected]).toEqual(['pop:x\ny', ['x', 'y'], 'y']);
    expect(t.state.draft('y')?.choices.size).toBe(1);

    t.state.observe(repoStatus({ conflicted: conflicted('y', 'z') }));
    const fresh = t.state.get();
    expect([fresh.stop, fresh.startedWith, fresh.selected, fresh.open]).toEqual(['pop:y\nz', ['y', 'z'], 'y', true]);
    expect(t.state.draft('y')).toBeNull();

    t.state.observe(repoStatus());
    expect(t.state.get()).toMatchObject({ open: false, stop: null, selected: null });
  });

  it('counts only the latest read of a file', async () => {
    const t = setup({});
    const first = deferred<ConflictFile>();
    const second = deferred<ConflictFile>();
    t.api.readConflictFile.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const status = merging();
    t.state.observe(status);
    t.state.show('a.txt');
    t.state.observe({ ...status });
    second.resolve(fileOf('a.txt', 'new'));
    await flush();
    first.resolve(fileOf('a.txt', 'old'));
    await flush();
    expect(t.state.file()?.fingerprint).toBe('new');
  });

  it('records a failed read as the file error and writes nothing for whole-file kinds', async () => {
    const t = setup({});
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    t.api.readConflictFile.mockRejectedValueOnce({ kind: 'noConflictRegions', message: '' });
    t.state.observe(merging({ conflicted: [{ path: 'a.txt', kind: 'bothModified' }, { path: 'gone.txt', kind: 'deletedByThem' }] }));
    t.state.show();
    await flush();
    expect(t.state.fileError()).toBe('noConflictRegions');
    expect(t.state.file()).toBeNull();
    t.state.select('gone.txt');
    await flush();
    expect(t.api.readConflictFile).toHaveBeenCalledTimes(1);
    expect(t.state.fileError()).toBeNull();
    expect(await t.state.whole('gone.txt', 'theirs')).toBe('written');
    expect(t.api.takeSide).toHaveBeenCalledWith('/repo', { paths: ['gone.txt'], side: 'theirs' });
    t.failWith.kind = 'io';
    expect(await t.state.whole('gone.txt', 'resolved')).toBe('failed');
    expect(t.state.fileError()).toBe('io');
  });

  it('runs one write per file at a time and takes a choice back', async () => {
    const t = setup({ 'a.txt': [fileOf('a.txt', 'fa', 1)] });
    const gate = deferred<null>();
    t.submit.mockImplementationOnce(async (_l: string, step: () => Promise<unknown>, _f?: boolean) => {
      await gate.promise;
      await step();
      return null;
    });
    t.state.observe(merging());
    t.state.show();
    await flush();
    const firstWrite = t.state.choose('a.txt', 0, { kind: 'ours' });
    expect(await t.state.choose('a.txt', 0, { kind: 'theirs' })).toBe('notWritten');
    gate.resolve(null);
    expect(await firstWrite).toBe('written');
    expect(t.writes.map((w) => w.choices)).toEqual([[{ kind: 'ours' }]]); // the second request never ran

    const u = setup({ 'a.txt': [fileOf('a.txt', 'fa', 3)] });
    u.state.observe(merging());
    u.state.show();
    await flush();
    u.state.choose('a.txt', 1, { kind: 'ours' });
    u.state.change('a.txt', 1);
    expect(u.state.draft('a.txt')).toBeNull();
    expect(u.state.focused('a.txt')).toBe(1);
  });
});
