import { describe, expect, it, vi } from 'vitest';
import type { AmendInfo, HookEvent, HookList, RefList, RepoStatus } from '../../api/types';
import { CommitDraftStore, CommitFlow, commitMessage, commitReason, pushFailureRelevant, pushReason, splitMessage, type CommitApi, type Draft } from './commitFlow';
import { SyncRunner } from './sync';
import { HookRunStore, stepNote } from './hookRuns';
import { WriteQueue } from './status';
import { change, deferred, flush, repoStatus } from './testing';

const draft = (more: Partial<Draft> = {}): Draft => ({ summary: 'Fix', body: '', amend: false, skipHooks: false, ...more });

describe('message text', () => {
  it.each([
    [{ summary: '  Fix it ', body: '\n  \n' }, 'Fix it'],
    [{ summary: 'Fix', body: 'why\n' }, 'Fix\n\nwhy\n'],
  ])('%o commits as %j', (d, message) => {
    expect(commitMessage(d)).toBe(message);
  });

  it.each([
    ['one line', { summary: 'one line', body: '' }],
    ['sum\r\n\r\n\r\nbody\nmore', { summary: 'sum', body: 'body\nmore' }],
    ['sum\nbody', { summary: 'sum', body: 'body' }],
  ])('splits %j', (message, parts) => {
    expect(splitMessage(message)).toEqual(parts);
  });
});

describe('reasons', () => {
  const staged = repoStatus({ staged: [change('a')] });
  it.each([
    [repoStatus({ staged: [change('a')], conflicted: [{ path: 'a', kind: 'bothModified' }] }), draft(), false, 'Resolve conflicts first'],
    [repoStatus({ staged: [change('a')], operation: 'rebase' }), draft(), false, 'Continue to finish the rebase.'],
    [repoStatus(), draft(), false, 'Stage changes to commit'],
    [repoStatus(), draft({ amend: true }), false, null],
    [staged, draft({ summary: '   ' }), false, 'Write a summary'],
    [staged, draft(), true, 'Wait for the last change to finish'],
    [staged, draft(), false, null],
  ] as const)('commit with %o and %o (busy %s): %s', (status, d, busy, reason) => {
    expect(commitReason(status, d, busy, null)).toBe(reason);
  });

  it('asks for an identity only when one was read without name and email', () => {
    expect(commitReason(staged, draft(), false, { name: null, email: null })).toBe('Pick a git identity to commit as');
    expect(commitReason(staged, draft({ profile: 'work' }), false, { name: null, email: null })).toBeNull();
  });

  const remote = { ...staged, remotes: ['origin'], upstream: 'origin/main' };
  const pushed: AmendInfo = { message: 'old', pushed: true };
  it.each([
    [{ ...remote, branch: null }, draft(), null, 'Check out a branch to push'],
    [{ ...remote, remotes: [] }, draft(), null, 'No remote to push to'],
    [{ ...remote, upstream: 'main' }, draft(), null, "The upstream isn't a remote branch"],
    [remote, draft({ amend: true }), null, 'Checking the commit to amend\u2026'],
    [remote, draft({ amend: true }), pushed, 'Amending a pushed commit needs a force push'],
    [remote, draft({ summary: '' }), null, 'Write a summary'],
    [remote, draft(), null, null],
  ] as const)('push with %o: %s', (status, d, info, reason) => {
    expect(pushReason(status as RepoStatus, d, info, false, null)).toBe(reason);
  });

  it('keeps the plain commit enabled while amending a pushed commit disables the push', () => {
    expect(commitReason(remote, draft({ amend: true }), false, null)).toBeNull();
    expect(pushReason(remote, draft({ amend: true }), pushed, false, null)).toBe('Amending a pushed commit needs a force push');
  });
});

const HOOKS: HookList = { source: 'hooksDir', dir: '.git/hooks', hooks: [{ name: 'pre-commit', command: null }, { name: 'pre-push', command: null }] };

function setup(api: Partial<CommitApi>, hookList: HookList | null = null) {
  const drafts = new CommitDraftStore();
  const hooks = new HookRunStore();
  const applied: RepoStatus[] = [];
  const queue = new WriteQueue({} as never, '/r', (s) => applied.push(s));
  const deps = {
    submit: queue.submit,
    refetchHistory: vi.fn(),
    refetchStatus: vi.fn(),
    onClean: vi.fn(),
    drafts,
    hooks,
    hookList: () => hookList,
    frame: (cb: () => void) => cb(),
  };
  const full: CommitApi = {
    commit: vi.fn(async () => ({ sha: 'abc' })),
    cancelCommit: vi.fn(async () => true),
    amendInfo: vi.fn(async () => ({ message: 'old', pushed: false })),
    getStatus: vi.fn(async () => repoStatus()),
    ...api,
  };
  const flow = new CommitFlow(full, '/r', deps);
  drafts.setDraft('/r', draft({ body: '\n\n', skipHooks: true }));
  return { flow, drafts, hooks, queue, deps, api: full, applied };
}

describe('CommitFlow', () => {
  it('commits the summary alone, sends skipHooks false without commit hooks, and lands on a clean tree', async () => {
    const t = setup({}, { ...HOOKS, hooks: [{ name: 'pre-push', command: null }] });
    await t.flow.onCommit();
    expect(t.api.commit).toHaveBeenCalledWith('/r', { message: 'Fix', amend: false, skipHooks: false, profile: null }, expect.any(Function));
    expect(t.applied).toHaveLength(1);
    expect(t.deps.onClean).toHaveBeenCalledWith('abc');
    expect(t.deps.refetchHistory).toHaveBeenCalled();
    expect(t.drafts.entry('/r').draft.summary).toBe('');
    expect(t.flow.get()).toEqual({ busy: null, error: null, landed: 1 });
    // The passed run had no steps: repositories without hooks keep an empty log.
    expect(t.hooks.get().runs).toHaveLength(0);
  });

  it('sends the skip flag when commit hooks exist', async () => {
    const t = setup({}, HOOKS);
    await t.flow.onCommit();
    expect(vi.mocked(t.api.commit).mock.calls[0]![1].skipHooks).toBe(true);
    expect(t.hooks.current('commit')!.outcome).toBe('skipped');
  });

  it('keeps the draft and fails the run when pre-commit stops the commit', async () => {
    const t = setup(
      {
        commit: vi.fn(async (_p: string, _r: unknown, on?: (e: HookEvent) => void) => {
          on!({ kind: 'started', hook: 'pre-commit' });
          on!({ kind: 'output', hook: 'pre-commit', text: 'nope\n' });
          on!({ kind: 'finished', hook: 'pre-commit', code: 1 });
          throw { kind: 'hookFailed', message: '', detail: 'nope\n' };
        }),
      },
      { ...HOOKS, hooks: [{ name: 'pre-commit', command: null }] },
    );
    t.drafts.setDraft('/r', draft());
    await t.flow.onCommit();
    expect(t.flow.get().error).toEqual({ kind: 'hookFailed', detail: 'nope\n' });
    expect(t.drafts.entry('/r').draft.summary).toBe('Fix');
    const run = t.hooks.current('commit')!;
    expect(run.outcome).toBe('failed');
    expect(run.steps[0]).toMatchObject({ state: 'failed', output: 'nope\n', code: 1 });
  });

  it('cancelling during pre-commit shows nothing and marks the run cancelled', async () => {
    const gate = deferred<void>();
    let send: ((e: HookEvent) => void) | undefined;
    const t = setup(
      {
        commit: vi.fn(async (_p: string, _r: unknown, on?: (e: HookEvent) => void) => {
          send = on;
          on!({ kind: 'started', hook: 'pre-commit' });
          await gate.promise;
          throw { kind: 'cancelled', message: '' };
        }),
      },
      { ...HOOKS, hooks: [{ name: 'pre-commit', command: null }, { name: 'commit-msg', command: null }] },
    );
    t.drafts.setDraft('/r', draft());
    const run = t.flow.onCommit();
    await flush();
    expect(send).toBeDefined();
    t.flow.onCancel();
    expect(t.api.cancelCommit).toHaveBeenCalledWith('/r');
    gate.resolve();
    await run;
    expect(t.flow.get().error).toBeNull();
    const r = t.hooks.current('commit')!;
    expect(r.steps.map((s) => stepNote(s, r, false))).toEqual(['Cancelled', 'Not run']);
  });

  it('drops a commit asked for while another write runs, leaving the form as it was', async () => {
    const t = setup({});
    const gate = deferred<null>();
    const other = t.queue.submit('stageFiles', () => gate.promise);
    await t.flow.onCommit();
    expect(t.api.commit).not.toHaveBeenCalled();
    expect(t.flow.get().busy).toBeNull();
    expect(t.drafts.entry('/r').draft.summary).toBe('Fix');
    gate.resolve(null);
    await other;
  });

  it("drops an amend answer that arrives after amend was unticked", async () => {
    const answer = deferred<AmendInfo>();
    const t = setup({ amendInfo: vi.fn(() => answer.promise) });
    t.drafts.setDraft('/r', draft({ summary: '', body: '' }));
    t.flow.onDraft({ ...t.drafts.entry('/r').draft, amend: true });
    t.flow.onDraft({ ...t.drafts.entry('/r').draft, amend: false });
    answer.resolve({ message: 'Old summary\n\nOld body', pushed: false });
    await flush();
    expect(t.drafts.entry('/r')).toEqual({ draft: draft({ summary: '', body: '' }), amendInfo: null, trace: null });
  });

  it('fills an empty draft with the commit to amend, and unticks amend when the read fails', async () => {
    const t = setup({});
    vi.mocked(t.api.amendInfo).mockResolvedValueOnce({ message: 'Old summary\n\nOld body', pushed: true });
    t.drafts.setDraft('/r', draft({ summary: '', body: '' }));
    t.flow.onDraft({ ...t.drafts.entry('/r').draft, amend: true });
    await flush();
    expect(t.drafts.entry('/r')).toMatchObject({ draft: { summary: 'Old summary', body: 'Old body', amend: true }, amendInfo: { pushed: true } });
    vi.mocked(t.api.amendInfo).mockRejectedValueOnce({ kind: 'io', message: '' });
    t.flow.onRefsChanged();
    await flush();
    expect(t.drafts.entry('/r').draft.amend).toBe(false);
    expect(t.flow.get().error).toEqual({ kind: 'io', detail: null });
  });
});

describe('commit and push', () => {
  const refsAt = (head: string, tip: string): RefList => ({
    head: { branch: 'main', target: head },
    local: [],
    remote: [{ remote: 'origin', name: 'main', target: tip }],
    remotes: [],
    tags: [],
    worktrees: [],
  });

  it('pushes after the commit with the same skip flag, busy "push" meanwhile', async () => {
    const gate = deferred<unknown>();
    const push = vi.fn(() => gate.promise);
    const t = setup({}, HOOKS);
    const flow = new CommitFlow(t.api, '/r', { ...t.deps, push });
    const run = flow.onCommit(true, 'fork');
    await vi.waitFor(() => expect(push).toHaveBeenCalledWith('fork', true));
    expect(flow.get().busy).toBe('push');
    gate.resolve({ upstream: 'fork/main' });
    await run;
    expect(flow.get()).toMatchObject({ busy: null, error: null, pushFailed: null, landed: 1 });
    expect(t.deps.refetchStatus).toHaveBeenCalled();
  });

  it.each([
    ['cancelled', false, null],
    ['hookFailed', false, null],
    ['pushRejected', false, { kind: 'pushRejected', clean: false, upstream: 'origin/main', tip: 'tip1' }],
    ['networkFailed', true, { kind: 'networkFailed', clean: true, upstream: 'origin/main', tip: 'tip1' }],
  ])('a push failing with %s after the commit (clean %s) records %o and keeps the commit', async (kind, clean, recorded) => {
    const refs = refsAt('abc', 'tip1');
    const after = clean ? repoStatus({ upstream: 'origin/main' }) : repoStatus({ upstream: 'origin/main', unstaged: [change('left')] });
    const t = setup({ getStatus: vi.fn(async () => after) });
    const flow = new CommitFlow(t.api, '/r', { ...t.deps, push: vi.fn(async () => Promise.reject({ kind, message: '' })), refs: () => refs });
    await flow.onCommit(true, null);
    expect(t.drafts.entry('/r').draft.summary).toBe('');
    expect(flow.get().landed).toBe(1);
    expect(flow.get().busy).toBeNull();
    if (recorded === null) expect(flow.get().pushFailed ?? null).toBeNull();
    else expect(flow.get().pushFailed).toMatchObject({ ...recorded, sha: 'abc', refs });
  });

  it('a recorded push failure stays relevant while the refs stand, or HEAD and the upstream tip have not moved', () => {
    const refs = refsAt('abc', 'tip1');
    const failed = { sha: 'abc', kind: 'pushRejected', upstream: 'origin/main', tip: 'tip1', refs, clean: false };
    expect(pushFailureRelevant(failed, refs)).toBe(true);
    expect(pushFailureRelevant(failed, refsAt('abc', 'tip1'))).toBe(true);
    expect(pushFailureRelevant(failed, refsAt('def', 'tip1'))).toBe(false);
    expect(pushFailureRelevant(failed, refsAt('abc', 'tip2'))).toBe(false);
    expect(pushFailureRelevant(failed, null)).toBe(false);
  });

  it('commit and push after a repository switch is cancelled and records nothing', async () => {
    const fetch = deferred<{ newCommits: number; newest: string | null }>();
    const syncApi = {
      fetch: vi.fn(() => fetch.promise),
      push: vi.fn(async () => ({ upstream: 'origin/main' })),
      deleteRemoteBranch: vi.fn(),
      pushTag: vi.fn(),
      deleteRemoteTag: vi.fn(),
      cancelNetwork: vi.fn(async () => true),
    };
    const t = setup({});
    const sync = new SyncRunner(syncApi, '/r', {
      pull: vi.fn(),
      status: () => repoStatus({ upstream: 'origin/main', remotes: ['origin'] }),
      tracking: () => null,
      refs: () => null,
      hookList: () => null,
      hooks: t.hooks,
      localBusy: () => false,
      report: () => undefined,
      clearHooks: () => undefined,
    });
    const pushed = vi.fn((remote: string | null, skip: boolean) => sync.push(remote, skip));
    const flow = new CommitFlow(t.api, '/r', { ...t.deps, push: pushed });
    const fetching = sync.run({ kind: 'fetch', remote: null });
    const run = flow.onCommit(true, null);
    await vi.waitFor(() => expect(pushed).toHaveBeenCalled());
    const attempt = pushed.mock.results[0]!.value as Promise<unknown>;
    sync.setPath('/other');
    flow.setPath('/other');
    fetch.resolve({ newCommits: 0, newest: null });
    await expect(attempt).rejects.toMatchObject({ kind: 'cancelled' });
    await run;
    await fetching;
    expect(syncApi.push).not.toHaveBeenCalled();
    expect(flow.get()).toMatchObject({ busy: null, error: null });
    expect(flow.get().pushFailed ?? null).toBeNull();
    expect(t.api.commit).toHaveBeenCalledTimes(1);
  });
});
