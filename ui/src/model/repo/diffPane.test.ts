import { describe, expect, it, vi } from 'vitest';
import type { DiffRequest, FileChange, FileDiff, HunkRequest, RepoStatus } from '../../api/types';
import { DiffLoader } from './diff';
import { DiffPaneModel, STALE_MS, type Clock, type FileAction, type Submit } from './diffPane';
import type { OpenSide } from './openDiff';
import { change, deferred, flush, repoStatus } from './testing';

const fileDiff = (fingerprint: string, path = 'a.txt'): FileDiff => ({
  path,
  oldPath: null,
  binary: false,
  truncated: false,
  fingerprint,
  hunks: [{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, header: '', partial: false, lines: [{ kind: 'add', text: 'x', marks: [] }] }],
});

/** A clock whose one timer runs when the test says. */
function fakeClock() {
  const timers = new Map<number, () => void>();
  let next = 0;
  const clock: Clock = {
    setTimeout: (run, ms) => {
      expect(ms).toBe(STALE_MS);
      timers.set(++next, run);
      return next;
    },
    clearTimeout: (h) => void timers.delete(h as number),
  };
  return { clock, timers, fire: () => [...timers.values()].forEach((run) => run()) };
}

/** A pane over a file whose diff loads answer when the test says, and writes that answer what `written` holds. */
function pane(file: FileChange = change('a.txt'), side: OpenSide = 'unstaged') {
  const loads: { req: DiffRequest; answer: (d: FileDiff) => void }[] = [];
  const getDiff = (_path: string, req: DiffRequest) => {
    const d = deferred<FileDiff>();
    loads.push({ req, answer: d.resolve });
    return d.promise;
  };
  const hunks: [string, HunkRequest][] = [];
  const files: [FileAction, string[]][] = [];
  const s0 = repoStatus({ unstaged: [file] });
  const calls = {
    loader: (req: DiffRequest) => new DiffLoader({ getDiff }, '/r', req),
    hunk: async (action: string, req: HunkRequest) => (hunks.push([action, req]), s0),
    files: async (action: FileAction, paths: string[]) => (files.push([action, paths]), s0),
  };
  const time = fakeClock();
  const model = new DiffPaneModel(calls, file, side, false, time.clock);
  const queue = { answer: deferred<string | null | undefined>(), steps: [] as string[] };
  const submit: Submit = async (label, step) => {
    queue.steps.push(label);
    await step();
    return queue.answer.promise;
  };
  /** Loads the diff for a status and lets its answer in. */
  const load = async (status: RepoStatus, fingerprint: string) => {
    model.refresh(status);
    loads.at(-1)!.answer(fileDiff(fingerprint, file.path));
    await flush();
  };
  return { model, loads, hunks, files, s0, submit, queue, time, load };
}

describe('the diff pane model', () => {
  it('sends a hunk with the fingerprint of the diff shown, and a discard with the one its question saw', async () => {
    const p = pane();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'seen');
    void p.model.runHunk('stageHunk', 0);
    await flush();
    p.queue.answer.resolve(null);
    await flush();
    const s1 = repoStatus({ unstaged: [change('a.txt')] });
    await p.load(s1, 'later');
    p.model.follow({ status: s1, busy: false, submit: p.submit });
    void p.model.runHunk('discardHunk', 0, 'asked-about');
    await flush();
    expect(p.hunks).toEqual([
      ['stageHunk', { diff: { path: 'a.txt', oldPath: null, side: { kind: 'unstaged' }, ignoreWhitespace: false }, hunk: 0, fingerprint: 'seen' }],
      ['discardHunk', { diff: { path: 'a.txt', oldPath: null, side: { kind: 'unstaged' }, ignoreWhitespace: false }, hunk: 0, fingerprint: 'asked-about' }],
    ]);
  });

  it('writes a renamed file under both its paths', async () => {
    const p = pane(change('new.txt', 'renamed', 'old.txt'));
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    void p.model.runFiles('stageFiles');
    await flush();
    expect(p.files).toEqual([['stageFiles', ['new.txt', 'old.txt']]]);
  });

  it.each<[string, { busy?: boolean; status?: RepoStatus }, boolean]>([
    ['a file or a hunk while the queue is busy', { busy: true }, true],
    ['a file no longer in its list', { status: repoStatus() }, false],
  ])('sends no write of %s', async (_, facts, hunkToo) => {
    const p = pane();
    await p.load(p.s0, 'f');
    p.model.follow({ status: p.s0, busy: false, submit: p.submit, ...facts });
    await p.model.runFiles('stageFiles');
    if (hunkToo) await p.model.runHunk('stageHunk', 0);
    expect(p.model.filesOff(facts.status ?? p.s0, facts.busy ?? false)).toBe(true);
    expect([p.files, p.hunks, p.queue.steps]).toEqual([[], [], []]);
  });

  it('settles its own write once the diff of the new status is in, and takes no second write meanwhile', async () => {
    const p = pane();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'f0');
    void p.model.runHunk('stageHunk', 0);
    await flush();
    // The queue runs the pane's own write: that is no write from elsewhere.
    p.model.follow({ status: p.s0, busy: true, submit: p.submit });
    expect(p.model.get().settle).toEqual({ before: p.s0 });
    p.queue.answer.resolve(null);
    await flush();
    const s1 = repoStatus({ unstaged: [change('a.txt')] });
    p.model.follow({ status: s1, busy: false, submit: p.submit });
    expect(p.model.get().settle).toEqual({ before: p.s0 });
    await p.model.runHunk('stageHunk', 0);
    expect(p.hunks).toHaveLength(1);
    expect(p.model.hunkReason(false)).not.toBeNull();
    await p.load(s1, 'f1');
    p.model.follow({ status: s1, busy: false, submit: p.submit });
    expect(p.model.get().settle).toBeNull();
    expect(p.model.hunkReason(false)).toBeNull();
  });

  it('settles when a write from elsewhere ran and left its status alone', async () => {
    const p = pane();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'f0');
    void p.model.runHunk('stageHunk', 0);
    await flush();
    p.queue.answer.resolve(null);
    await flush();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    expect(p.model.get().settle).toEqual({ before: p.s0 });
    p.model.follow({ status: p.s0, busy: true, submit: p.submit });
    expect(p.model.get().settle).toEqual({ before: p.s0, queued: true });
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    expect(p.model.get().settle).toBeNull();
  });

  it('loads a stale diff again, says so until the clock ends the note, and settles on the later answer', async () => {
    const p = pane();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'old');
    void p.model.runHunk('stageHunk', 0);
    await flush();
    p.queue.answer.resolve('staleDiff');
    await flush();
    expect(p.loads).toHaveLength(2);
    expect(p.model.get()).toMatchObject({ stale: true, error: null, settle: { mark: 1 } });
    p.loads[1]!.answer(fileDiff('new'));
    await flush();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    expect(p.model.get().settle).toBeNull();
    expect(p.model.diff()?.fingerprint).toBe('new');
    expect(p.model.get().stale).toBe(true);
    p.time.fire();
    expect(p.model.get().stale).toBe(false);
  });

  it('shows a failed write and forgets it at the next; a write the queue did not send leaves no trace', async () => {
    const p = pane();
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'f');
    void p.model.runFiles('stageFiles');
    p.queue.answer.resolve('io');
    await flush();
    expect(p.model.get()).toEqual({ settle: null, error: 'io', stale: false });
    p.queue.answer = deferred();
    void p.model.runFiles('stageFiles');
    await flush();
    expect(p.model.get().error).toBeNull();
    p.queue.answer.resolve(undefined);
    await flush();
    expect(p.model.get()).toEqual({ settle: null, error: null, stale: false });
  });

  it('loads a commit side once, and the working tree again with each status', async () => {
    const commit = pane(change('a.txt'), { kind: 'commit', sha: 'c'.repeat(40) });
    await commit.load(repoStatus(), 'f');
    commit.model.refresh(repoStatus());
    expect(commit.loads.map((l) => l.req.side)).toEqual([{ kind: 'commit', sha: 'c'.repeat(40) }]);
    const working = pane();
    await working.load(repoStatus(), 'f');
    working.model.refresh(repoStatus());
    expect(working.loads.map((l) => l.req.side)).toEqual([{ kind: 'unstaged' }, { kind: 'unstaged' }]);
  });

  it('ends the stale note and the loads when it goes', async () => {
    const p = pane();
    const spy = vi.spyOn(p.model.loader, 'stop');
    p.model.follow({ status: p.s0, busy: false, submit: p.submit });
    await p.load(p.s0, 'old');
    void p.model.runHunk('stageHunk', 0);
    p.queue.answer.resolve('staleDiff');
    await flush();
    expect(p.time.timers.size).toBe(1);
    p.model.dispose();
    expect(p.time.timers.size).toBe(0);
    expect(spy).toHaveBeenCalled();
  });
});
