import { describe, expect, it, vi } from 'vitest';
import type { CommitPlan, CommitPlanResult, PlanUnit, RekeyResult } from '../../api/ai';
import type { RepoStatus } from '../../api/types';
import { VornApiError } from '../../lib/error';
import { CommitDraftStore } from '../repo/commitFlow';
import { WriteQueue } from '../repo/status';
import { change, deferred, flush, repoStatus } from '../repo/testing';
import { ComposeFlow, type ComposeApi, type ComposeRunner } from './flow';
import { identityOf, waitingIdentity } from '../ai/identity';
import { ComposePlanStore, commitAllReason, composeReason, dropCommit, hunksText, landRekey, leaving, pathLines, type PlanEntry } from './plan';
import { composeTexts, planAlerts } from './texts';

const T = composeTexts('Claude');

const unit = (id: string, path: string, hunk: number | null = 0, hunks = 1, key = `k${id}`): PlanUnit => ({ id, key, path, oldPath: null, hunk, hunks });

/** Three commits over a.txt (two hunks), b.txt and c.txt. */
function plan(more: Partial<CommitPlan> = {}): CommitPlan {
  return {
    fingerprint: 'f1',
    units: [unit('u1', 'a.txt', 0, 2), unit('u2', 'a.txt', 1, 2), unit('u3', 'b.txt', null), unit('u4', 'c.txt', null)],
    commits: [
      { summary: 'First', body: '', units: ['u1'] },
      { summary: 'Second', body: 'why', units: ['u2', 'u3'] },
      { summary: 'Third', body: '', units: ['u4'] },
    ],
    leftOut: [],
    ...more,
  };
}

const entryOf = (p: CommitPlan, more: Partial<PlanEntry> = {}): PlanEntry => ({ plan: p, stale: new Set(), moved: new Map(), inWell: null, ids: p.commits.map((_, i) => i), ...more });

describe('texts', () => {
  it.each([
    [2, false, 'Claude sorts every change into commits, staged ones too. It unstages 2 staged files.'],
    [0, true, 'Claude sorts every change into commits, staged ones too. It clears the commit message.'],
    [1, true, 'Claude sorts every change into commits, staged ones too. It unstages 1 staged file and clears the commit message.'],
  ])('asks before taking over %i staged files (message %s)', (staged, message, text) => {
    expect(T.takeover(staged, message)).toBe(text);
  });

  it.each([
    [[unit('1', 'a', null, 1)], 'whole file'],
    [[unit('1', 'a', 2, 3), unit('2', 'a', null, 3)], 'whole file'],
    [[unit('1', 'a', 1, 3)], 'hunk 2 of 3'],
    [[unit('3', 'a', 2, 4), unit('1', 'a', 0, 4)], 'hunks 1, 3 of 4'],
  ])('%j reads %s', (units, text) => {
    expect(hunksText(units)).toBe(text);
  });

  it('groups the units left out per path, in their first order', () => {
    const p = plan({ leftOut: ['u3', 'u2', 'u1'] });
    expect(pathLines(p, p.leftOut).map((l) => [l.path, l.text])).toEqual([
      ['b.txt', 'whole file'],
      ['a.txt', 'hunks 1, 2 of 2'],
    ]);
  });

  it.each([
    [1, 0, 200],
    [3, 120, 440],
    [10, 60, 740],
  ])('%i commits leave %d ms apart and the plan stays %d ms', (c, step, total) => {
    expect(leaving(c)).toEqual({ step, total });
  });

  it('builds the notes texts', () => {
    expect(T.noteTitle('a leftover print', 4, 1)).toBe('Claude noticed: a leftover print. Open the diff at line 4. 1 more note in this file');
    expect(T.noteTitle('no test', null, 2)).toBe('Claude noticed: no test. Open the diff. 2 more notes in this file');
    expect(T.noteTitle('x', 9, 0)).toBe('Claude noticed: x. Open the diff at line 9');
    expect(T.noteDescription('x', 9)).toBe('Claude: x, opens at line 9');
  });

  const result = (made: number, kind: string, detail: string | null = null): CommitPlanResult => ({
    shas: Array.from({ length: made }, (_, i) => String(i).repeat(40)),
    failure: { at: made, kind, detail },
  });
  it.each([
    [{ result: result(1, 'hookFailed', 'lint failed'), error: { kind: 'hookFailed', detail: 'lint failed' }, composeError: null }, 2, ['Made 1 of 3 commits.', 'A commit hook stopped the commit.', 'lint failed']],
    [{ result: null, error: { kind: 'staleDiff', detail: null }, composeError: null }, 3, ['Your changes moved since Claude looked.']],
    [{ result: result(1, 'staleDiff'), error: { kind: 'staleDiff', detail: null }, composeError: null }, 1, ['Made 1 of 2 commits.', 'The file changed. The diff has been reloaded.']],
    [{ result: null, error: null, composeError: 'aiBusy' }, 3, [expect.any(String)]],
  ])('alerts %# with %i commits left', (view, left, lines) => {
    expect(planAlerts(view, left, T)).toEqual(lines);
  });
});

describe('commit all reasons', () => {
  it.each([
    ['no commits', entryOf(plan({ commits: [] })), 'Fix', false, 'No commits left to make'],
    ['a stale commit', entryOf(plan(), { stale: new Set([1]) }), 'Fix', false, 'Recompose or drop the stale commits first'],
    ['a blank summary', entryOf(plan({ commits: [{ summary: '  ', body: '', units: ['u1'] }] })), 'Fix', false, 'Every commit needs a summary'],
    ['a blank summary in the well, the draft has one', entryOf(plan({ commits: [{ summary: '  ', body: '', units: ['u1'] }] }), { inWell: 0 }), 'Fix', false, null],
    ['a well commit with a blank draft', entryOf(plan(), { inWell: 0 }), ' ', false, 'Every commit needs a summary'],
    ['a write running', entryOf(plan()), '', true, 'Wait for the last change to finish'],
    ['nothing in the way', entryOf(plan()), '', false, null],
  ])('%s: %s', (_, entry, summary, writing, reason) => {
    expect(commitAllReason(entry, summary, writing, T)).toBe(reason);
  });
});

describe('landing a re-key', () => {
  it('gathers stale commits, remembers a moved path and reuses what did not change', () => {
    const old = entryOf(plan(), { stale: new Set([0]), moved: new Map([[0, 'a.txt']]), inWell: 1 });
    const answer: RekeyResult = {
      plan: {
        fingerprint: 'f2',
        // b.txt changed: its unit has a new key; the others are as they were.
        units: [unit('u1', 'a.txt', 0, 2), unit('u2', 'a.txt', 1, 2), unit('u3', 'b.txt', null, 1, 'kb2'), unit('u4', 'c.txt', null)],
        commits: [
          { summary: 'First', body: '', units: ['u1'] },
          { summary: 'Second', body: 'why', units: ['u2'] },
          { summary: 'Third', body: '', units: [] },
        ],
        leftOut: ['u3', 'u4'],
      },
      stale: [1],
    };
    const next = landRekey(old, answer);
    expect([...next.stale].sort()).toEqual([0, 1, 2]);
    expect([...next.moved]).toEqual([
      [0, 'a.txt'],
      [1, 'b.txt'],
      [2, 'c.txt'],
    ]);
    expect(next.inWell).toBeNull();
    expect(next.plan.fingerprint).toBe('f2');
    expect(next.plan.units[0]).toBe(old.plan.units[0]);
    expect(next.plan.units[2]).not.toBe(old.plan.units[2]);
    expect(next.plan.commits[0]).toBe(old.plan.commits[0]);
    expect(next.plan.commits[1]!.units).toEqual(['u2']);
    expect(next.plan.leftOut).toEqual(['u3', 'u4']);
  });

  it('keeps summaries typed meanwhile and changes nothing for an identical answer', () => {
    const old = entryOf(plan({ commits: plan().commits.map((c) => ({ ...c, summary: `${c.summary}!` })) }));
    const same = landRekey(old, { plan: plan(), stale: [] });
    expect(same).toBe(old);
  });

  it('without an answer makes every commit stale and empties the well', () => {
    const next = landRekey(entryOf(plan(), { inWell: 2 }), null);
    expect([...next.stale].sort()).toEqual([0, 1, 2]);
    expect(next.inWell).toBeNull();
  });
});

describe('dropping a commit', () => {
  it.each([
    [0, { stale: [1], moved: [[1, 'b.txt']], inWell: 0, ids: [11, 12] }],
    [1, { stale: [1], moved: [[1, 'b.txt']], inWell: null, ids: [10, 12] }],
    [2, { stale: [], moved: [], inWell: 2, ids: [10, 11] }],
  ])('drops commit %i', (index, want) => {
    const old = entryOf(plan(), { stale: new Set([2]), moved: new Map([[2, 'b.txt']]), inWell: index === 2 ? 2 : 1, ids: [10, 11, 12] });
    const next = dropCommit(old, index);
    expect({ stale: [...next.stale], moved: [...next.moved], inWell: next.inWell, ids: next.ids }).toEqual(
      index === 2 ? { ...want, inWell: null } : want,
    );
    expect(next.plan.leftOut).toEqual(old.plan.commits[index]!.units);
  });
});

// ---- The flow --------------------------------------------------------------------------------

/** One job at a time, as the tab's AI runner. */
class FakeRunner implements ComposeRunner {
  running: string | null = null;
  run<T>(job: 'compose', work: (cancelled: () => boolean) => Promise<T>, h: { onResult?: (v: T) => void; onError?: (e: VornApiError) => void; onFinally?: () => void }) {
    if (this.running !== null) return h.onFinally?.();
    this.running = job;
    work(() => false)
      .then(h.onResult, (e) => h.onError?.(e as VornApiError))
      .finally(() => {
        this.running = null;
        h.onFinally?.();
      });
  }
}

const fail = (kind: string, detail: string | null = null) => new VornApiError(kind as never, '', detail);

function setup(api: Partial<ComposeApi> = {}, status: RepoStatus = repoStatus({ unstaged: [change('a.txt'), change('b.txt'), change('c.txt')] })) {
  const plans = new ComposePlanStore();
  const drafts = new CommitDraftStore();
  const current = { status };
  const queue = new WriteQueue(
    { unstageAll: async () => repoStatus({ unstaged: status.unstaged }) } as never,
    '/r',
    (s) => (current.status = s),
  );
  const full: ComposeApi = {
    aiCompose: async () => plan(),
    rekeyPlan: async (_p, req) => ({ plan: { ...plan(), commits: req.commits.map((c, i) => ({ ...c, units: plan().commits[i]?.units ?? [] })) }, stale: [] }),
    stagePlanCommit: async () => repoStatus({ staged: [change('a.txt')] }),
    commitPlan: async () => ({ shas: ['1'.repeat(40)], failure: null }),
    getStatus: async () => repoStatus(),
    ...api,
  };
  const spies = { aiCompose: vi.spyOn(full, 'aiCompose'), rekeyPlan: vi.spyOn(full, 'rekeyPlan'), stagePlanCommit: vi.spyOn(full, 'stagePlanCommit'), commitPlan: vi.spyOn(full, 'commitPlan') };
  const timers: { ms: number; run: () => void }[] = [];
  const deps = {
    plans,
    drafts,
    status: () => current.status,
    submit: queue.submit,
    unstageAll: queue.unstageAll,
    refetchHistory: vi.fn(),
    refetchStatus: vi.fn(),
    onClean: vi.fn(),
    runner: new FakeRunner(),
    allowed: vi.fn(() => true),
    allow: vi.fn(async () => undefined),
    unavailable: () => false,
    listing: () => null,
    later: (ms: number, run: () => void) => timers.push({ ms, run }),
  };
  const flow = new ComposeFlow(full, '/r', deps);
  return { flow, plans, drafts, queue, deps, spies, current, timers };
}

/** A flow whose re-keys wait for the test to answer them, in order. */
function heldRekeys() {
  const answers: ReturnType<typeof deferred<RekeyResult>>[] = [];
  const s = setup({
    rekeyPlan: () => {
      const d = deferred<RekeyResult>();
      answers.push(d);
      return d.promise;
    },
  });
  return { answers, s };
}

describe('compose flow', () => {
  it('asks first with staged files and a message; Cancel leaves everything', async () => {
    const s = setup({}, repoStatus({ staged: [change('a.txt')] }));
    s.drafts.setDraft('/r', { summary: 'Mine', body: '', amend: false, skipHooks: false });
    s.flow.onGroup();
    expect(s.flow.get().takingOver).toEqual({ staged: 1, message: true });
    s.flow.onCancelTakeOver();
    await flush();
    expect(s.spies.aiCompose).not.toHaveBeenCalled();
    expect(s.drafts.entry('/r').draft.summary).toBe('Mine');
    s.flow.onGroup();
    s.flow.onTakeOver();
    await flush();
    await flush();
    expect(s.spies.aiCompose).toHaveBeenCalledTimes(1);
    expect(s.drafts.entry('/r').draft.summary).toBe('');
    expect(s.plans.get('/r')?.plan.commits).toHaveLength(3);
    expect(s.flow.get().opening).toBe(1);
  });

  it('turns a failing unstageAll into the compose error and composes nothing', async () => {
    const s = setup({}, repoStatus({ staged: [change('a.txt')] }));
    (s.queue as unknown as { api: { unstageAll: () => Promise<never> } }).api.unstageAll = async () => {
      throw fail('indexLocked');
    };
    s.flow.onTakeOver();
    await flush();
    await flush();
    expect(s.flow.get().composeError).toBe('indexLocked');
    expect(s.spies.aiCompose).not.toHaveBeenCalled();
  });

  it('asks for consent when AI use is not allowed; a failing allow is the compose error', async () => {
    const s = setup();
    s.deps.allowed.mockReturnValue(false);
    s.deps.allow.mockRejectedValueOnce(fail('io'));
    s.flow.onGroup();
    expect(s.flow.get().asking).toBe(true);
    await s.flow.onAllow();
    expect(s.flow.get()).toMatchObject({ asking: false, composeError: 'io' });
    expect(s.spies.aiCompose).not.toHaveBeenCalled();
  });

  it.each([
    ['a failure of the same tool goes', 'claude', 'claude', null],
    ["another tool's answer leaves it", 'claude', 'copilot', 'aiAuth'],
  ] as const)('after a later answer of the tab\'s tool, %s', async (_name, failed, answered, left) => {
    const s = setup({ aiCompose: async () => Promise.reject(new VornApiError('aiAuth', '', null, { provider: failed })) });
    s.flow.onGroup();
    await flush();
    expect(s.flow.get().composeError).toBe('aiAuth');
    s.flow.toolAnswered(answered);
    expect(s.flow.get().composeError).toBe(left);
  });

  it("keeps a compose error that was not the tool's after the tool answers", async () => {
    const s = setup();
    s.deps.allowed.mockReturnValue(false);
    s.deps.allow.mockRejectedValueOnce(fail('io'));
    s.flow.onGroup();
    await s.flow.onAllow();
    s.flow.toolAnswered('claude');
    expect(s.flow.get().composeError).toBe('io');
  });

  it('serialises re-keys: requests during a run make exactly one more', async () => {
    const { answers, s } = heldRekeys();
    s.flow.onPlan(plan());
    for (let i = 0; i < 3; i++) {
      s.current.status = repoStatus({ unstaged: [change('a.txt')] });
      s.flow.onStatus();
    }
    expect(answers).toHaveLength(1);
    answers[0]!.resolve({ plan: plan(), stale: [] });
    await flush();
    expect(answers).toHaveLength(2);
    answers[1]!.resolve({ plan: plan(), stale: [2] });
    await flush();
    expect(answers).toHaveLength(2);
    expect([...s.plans.get('/r')!.stale]).toEqual([2]);
  });

  it('runs the re-key again when the plan was replaced meanwhile', async () => {
    const { answers, s } = heldRekeys();
    s.flow.onPlan(plan());
    s.flow.onStatus();
    s.flow.onDrop(2);
    answers[0]!.resolve({ plan: plan(), stale: [2] });
    await flush();
    expect(answers).toHaveLength(2);
    expect(s.spies.rekeyPlan.mock.calls[1]![1].commits).toHaveLength(2);
  });

  it('"Review" that meets a stale fingerprint re-keys and stages the re-keyed commit once', async () => {
    const s = setup({
      stagePlanCommit: vi
        .fn()
        .mockRejectedValueOnce(fail('staleDiff'))
        .mockResolvedValueOnce(repoStatus({ staged: [change('a.txt'), change('b.txt')] })),
      rekeyPlan: async () => ({ plan: { ...plan(), fingerprint: 'f2' }, stale: [] }),
    });
    s.flow.onPlan(plan());
    await s.flow.onStage(1);
    expect(s.spies.rekeyPlan).toHaveBeenCalledTimes(1);
    const stage = (s.flow as unknown as { api: ComposeApi }).api.stagePlanCommit as ReturnType<typeof vi.fn>;
    expect(stage.mock.calls.map((c) => c[1])).toEqual([
      { fingerprint: 'f1', units: ['u2', 'u3'] },
      { fingerprint: 'f2', units: ['u2', 'u3'] },
    ]);
    expect(s.plans.get('/r')!.inWell).toBe(1);
    expect(s.drafts.entry('/r').draft).toMatchObject({ summary: 'Second', body: 'why', amend: false });
    expect(s.drafts.entry('/r').trace?.written).toEqual({ summary: 'Second', body: 'why' });
  });

  it('"Review" does nothing on a stale commit', async () => {
    const s = setup();
    s.flow.onPlan(plan());
    s.plans.set('/r', { ...s.plans.get('/r')!, stale: new Set([0]) });
    await s.flow.onStage(0);
    expect(s.spies.stagePlanCommit).not.toHaveBeenCalled();
  });

  it('"Commit all" sends the well commit with the draft\u2019s text and profile', async () => {
    const s = setup({ commitPlan: async () => ({ shas: ['a', 'b', 'c'].map((c) => c.repeat(40)), failure: null }) });
    s.flow.onPlan(plan());
    await s.flow.onStage(1);
    s.drafts.setDraft('/r', { ...s.drafts.entry('/r').draft, summary: 'Second, edited', profile: 'work.gitconfig' });
    await s.flow.onCommit();
    expect(s.spies.commitPlan.mock.calls[0]![1]).toEqual({
      fingerprint: 'f1',
      commits: [plan().commits[0], { ...plan().commits[1], summary: 'Second, edited' }, plan().commits[2]],
      profile: { commit: 1, file: 'work.gitconfig' },
    });
    expect(s.plans.get('/r')).toBeNull();
    expect(s.drafts.entry('/r').draft.summary).toBe('');
    expect(s.flow.get().leaving?.count).toBe(3);
    expect(s.timers.map((t) => t.ms)).toEqual([440]);
    s.timers[0]!.run();
    expect(s.flow.get().leaving).toBeNull();
    expect(s.deps.onClean).toHaveBeenCalledWith('c'.repeat(40));
    expect(s.deps.refetchHistory).toHaveBeenCalled();
  });

  it('"Commit all" clicked while another write runs goes after it instead of being dropped', async () => {
    const s = setup();
    s.flow.onPlan(plan());
    const other = deferred<RepoStatus>();
    const write = s.queue.submit('stageFiles', () => other.promise);
    const committing = s.flow.onCommit();
    await flush();
    expect(s.spies.commitPlan).not.toHaveBeenCalled();
    expect(s.flow.get().busy).toBe(true);
    other.resolve(repoStatus());
    await write;
    await committing;
    expect(s.spies.commitPlan).toHaveBeenCalledTimes(1);
    expect(s.flow.get().busy).toBe(false);
  });

  it('"Commit all" pressed while a re-key runs waits for it and sends the plan it lands', async () => {
    const { answers, s } = heldRekeys();
    s.flow.onPlan(plan());
    s.current.status = repoStatus({ unstaged: [change('a.txt')] });
    s.flow.onStatus();
    const committing = s.flow.onCommit();
    await flush();
    expect(s.spies.commitPlan).not.toHaveBeenCalled();
    expect(s.flow.get().busy).toBe(true);
    // A second press while it waits sends nothing more.
    await s.flow.onCommit();
    answers[0]!.resolve({ plan: { ...plan(), fingerprint: 'f2' }, stale: [] });
    await committing;
    expect(s.spies.commitPlan).toHaveBeenCalledTimes(1);
    expect(s.spies.commitPlan.mock.calls[0]![1].fingerprint).toBe('f2');
  });

  it('"Commit all" sends nothing when the re-key it waited for finds a stale commit', async () => {
    const { answers, s } = heldRekeys();
    s.flow.onPlan(plan());
    s.current.status = repoStatus({ unstaged: [change('a.txt')] });
    s.flow.onStatus();
    const committing = s.flow.onCommit();
    answers[0]!.resolve({ plan: plan(), stale: [1] });
    await committing;
    expect(s.spies.commitPlan).not.toHaveBeenCalled();
    expect(s.flow.get().busy).toBe(false);
  });

  it('keeps a draft edited while the well commit was made, without its AI mark or the sent profile', async () => {
    const answer = deferred<CommitPlanResult>();
    const s = setup({ commitPlan: () => answer.promise });
    s.flow.onPlan(plan());
    await s.flow.onStage(0);
    s.drafts.setDraft('/r', { ...s.drafts.entry('/r').draft, profile: 'work.gitconfig' });
    const running = s.flow.onCommit();
    await flush();
    s.drafts.setDraft('/r', { ...s.drafts.entry('/r').draft, summary: 'Typed meanwhile' });
    answer.resolve({ shas: ['a', 'b', 'c'].map((c) => c.repeat(40)), failure: null });
    await running;
    expect(s.drafts.entry('/r').draft).toMatchObject({ summary: 'Typed meanwhile', profile: null });
    expect(s.drafts.entry('/r').trace).toBeNull();
  });

  it('keeps the rest of the plan after a part-way failure', async () => {
    const s = setup({ commitPlan: async () => ({ shas: ['a'.repeat(40)], failure: { at: 1, kind: 'hookFailed', detail: 'lint: bad' } }) });
    s.flow.onPlan(plan());
    await s.flow.onCommit();
    const entry = s.plans.get('/r')!;
    expect(entry.plan.commits.map((c) => c.summary)).toEqual(['Second', 'Third']);
    expect(s.flow.get()).toMatchObject({ busy: false, error: { kind: 'hookFailed', detail: 'lint: bad' } });
    expect(planAlerts(s.flow.get(), entry.plan.commits.length, T)).toEqual(['Made 1 of 3 commits.', 'A commit hook stopped the commit.', 'lint: bad']);
    expect(s.flow.get().leaving).toBeNull();
  });

  it('re-keys after a stale refusal with no commit made and says the changes moved', async () => {
    const s = setup({
      commitPlan: async () => {
        throw fail('staleDiff');
      },
    });
    s.flow.onPlan(plan());
    await s.flow.onCommit();
    expect(s.spies.rekeyPlan).toHaveBeenCalledTimes(1);
    expect(s.plans.get('/r')!.plan.commits).toHaveLength(3);
    expect(planAlerts(s.flow.get(), 3, T)).toEqual(['Your changes moved since Claude looked.']);
  });

  it('a well commit made with the form leaves the plan without joining the left-out units', async () => {
    const s = setup();
    s.flow.onPlan(plan());
    await s.flow.onStage(0);
    s.flow.onCommitStart();
    s.flow.onStatus();
    expect(s.spies.rekeyPlan).not.toHaveBeenCalled();
    s.flow.onCommitted();
    s.flow.onCommitSettled();
    await flush();
    const entry = s.plans.get('/r')!;
    expect(entry.plan.commits.map((c) => c.summary)).toEqual(['Second', 'Third']);
    expect(entry.plan.leftOut).toEqual([]);
    expect(s.flow.get().landed).toBe(1);
    expect(s.spies.rekeyPlan).toHaveBeenCalled();
  });
});

describe('the compose button\u2019s reasons', () => {
  const claude = identityOf({ choice: 'claude', source: { kind: 'default' }, login: null, profile: null, unknown: null });
  const off = identityOf({ choice: 'none', source: { kind: 'default' }, login: null, profile: null, unknown: null });
  const changed = repoStatus({ unstaged: [change('a.txt')] });
  it.each([
    ['AI not known yet', waitingIdentity(), changed, false, false, 'Checking which AI this repository uses'],
    ['AI off', off, changed, false, false, 'AI is off for this repository'],
    ['conflicts', claude, repoStatus({ conflicted: [{ path: 'a', kind: 'bothModified' }], operation: 'merge' }), false, false, 'Resolve conflicts first'],
    ['an operation', claude, repoStatus({ unstaged: [change('a.txt')], operation: 'cherryPick' }), false, false, 'Finish the cherry-pick first'],
    ['no changes', claude, repoStatus(), false, false, 'No changes to compose'],
    ['a job', claude, changed, true, false, 'Claude is answering'],
    ['a write', claude, changed, false, true, 'Wait for the last change to finish'],
    ['nothing in the way', claude, changed, false, false, null],
  ])('%s: %s', (_, ai, status, job, writing, reason) => {
    expect(composeReason(ai, status, job, writing)).toBe(reason);
  });
});
