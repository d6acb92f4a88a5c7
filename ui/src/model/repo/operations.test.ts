import { describe, expect, it, vi } from 'vitest';
import type { OpResult, PausedOperation, RepoStatus } from '../../api/types';
import {
  OP_NOUNS,
  OperationRunner,
  conflictLabel,
  heldAfter,
  heldResolved,
  noticeText,
  operationControls,
  skipText,
  titleText,
  popTitle,
  type Notice,
  type Op,
  type OpApi,
} from './operations';
import { WriteQueue } from './status';
import { change, repoStatus } from './testing';

const paused = (more: Partial<PausedOperation> = {}): PausedOperation => ({
  ours: { kind: 'branch', name: 'main' },
  theirs: { kind: 'branch', name: 'topic' },
  step: null,
  commit: null,
  canSkip: false,
  ...more,
});
const SHA = 'abcdef0123456789abcdef0123456789abcdef01';
const conflict = (path: string) => ({ path, kind: 'bothModified' as const });

describe('titles and texts', () => {
  it.each([
    [repoStatus({ operation: 'merge', paused: paused() }), 'Merging topic into main'],
    [repoStatus({ operation: 'rebase', paused: paused({ step: { at: 2, of: 5 } }) }), 'Rebasing topic onto main \u00b7 2 of 5'],
    [repoStatus({ operation: 'rebase', paused: paused({ theirs: { kind: 'patch' }, step: { at: 1, of: 3 } }) }), 'Applying patches \u00b7 1 of 3'],
    [repoStatus({ operation: 'cherryPick', paused: paused({ theirs: { kind: 'commit', sha: SHA } }) }), 'Cherry-picking abcdef0 onto main'],
    [repoStatus({ operation: 'revert', paused: paused({ theirs: { kind: 'revert' } }) }), 'Reverting a commit on main'],
    [repoStatus({ operation: 'revert', paused: paused({ commit: { sha: SHA, summary: 's' } }) }), 'Reverting abcdef0 on main'],
    [repoStatus({ operation: 'merge', paused: null }), null],
  ])('%#: %s', (status, title) => {
    expect(titleText(status)).toBe(title);
  });

  it('names the stash as theirs and the branch as ours for a pop', () => {
    const s = repoStatus({ branch: 'dev', conflicted: [{ path: 'a', kind: 'deletedByThem' }] });
    expect(popTitle(s)).toBe('Applying the stash onto dev');
    expect(conflictLabel('deletedByThem', s)).toBe('deleted by the stash');
    expect(conflictLabel('addedByUs', s)).toBe('added by dev');
    expect(conflictLabel('bothModified', s)).toBeNull();
    expect(popTitle(repoStatus({ branch: null }))).toBe('Applying the stash onto HEAD');
  });

  it.each([
    [repoStatus({ operation: 'rebase', paused: paused({ theirs: { kind: 'patch' } }) }), 'Skip this patch? Its changes are left out.'],
    [repoStatus({ operation: 'cherryPick', paused: paused({ commit: { sha: SHA, summary: '' } }) }), 'Skip abcdef0? Its changes are left out of the cherry-pick.'],
    [repoStatus({ operation: 'revert', paused: paused() }), 'Skip this commit? Its changes are left out of the revert.'],
  ])('skip text %#', (status, text) => {
    expect(skipText(status)).toBe(text);
  });

  it.each([
    [{ kind: 'failed', error: 'localChanges', retry: true }, 'Your local changes would be overwritten.'],
    [{ kind: 'hookFailed', noun: 'revert', output: '' }, 'A git hook stopped the revert.'],
    [{ kind: 'keptStash', op: 'stashApply', conflicts: 1 }, "The stash didn't apply cleanly: 1 file conflicts."],
    [{ kind: 'keptStash', op: 'stashApply', conflicts: 3 }, "The stash didn't apply cleanly: 3 files conflict."],
    [{ kind: 'keptStash', op: 'stashApply', conflicts: 0 }, "The stash didn't apply cleanly. It's kept in Stashes."],
    [{ kind: 'keptStash', op: 'revert', conflicts: 0 }, 'Your stashed changes conflict with the new HEAD. The stash is kept in Stashes.'],
    [{ kind: 'stopped', operation: 'merge', noun: 'merge', found: true, keptStash: false, conflicts: 1, step: null }, 'A merge is in progress with conflicts in 1 file.'],
    [{ kind: 'stopped', operation: 'rebase', noun: 'rebase', found: false, keptStash: true, conflicts: 2, step: { at: 2, of: 4 } },
      'The rebase stopped on conflicts in 2 files. At commit 2 of 4. Your stashed changes are kept in Stashes.'],
    [{ kind: 'stopped', operation: 'merge', noun: 'merge', found: false, keptStash: false, conflicts: 0, step: null }, 'The merge stopped on conflicts.'],
    [{ kind: 'stopped', operation: 'rebase', noun: 'rebase', found: false, keptStash: false, conflicts: 1, step: { at: 2, of: 3 }, ai: 'Claude' },
      "Claude's merges are in. The rebase stopped on conflicts in 1 file. At commit 2 of 3."],
    [{ kind: 'aiResolved', operation: 'merge', files: ['a.txt', 'b.txt'], ai: 'Claude' }, 'Finished the merge. Claude merged 2 files:'],
    [{ kind: 'aiResolved', operation: 'cherry-pick', files: ['a.txt'], ai: 'Copilot' }, 'Finished the cherry-pick. Copilot merged 1 file:'],
  ] as [Notice, string][])('notice %#', (notice, text) => {
    expect(noticeText(notice)).toBe(text);
  });
});

describe('the operation a hook stopped', () => {
  it.each<[Op['kind'], string]>([
    ['checkout', 'checkout'],
    ['checkoutRemote', 'checkout'],
    ['createBranch', 'new branch'],
    ['renameBranch', 'rename'],
    ['deleteBranch', 'delete'],
    ['removeWorktree', 'worktree delete'],
    ['merge', 'merge'],
    ['rebase', 'rebase'],
    ['fastForward', 'fast-forward'],
    ['pull', 'pull'],
    ['stashSave', 'stash'],
    ['stashApply', 'stash apply'],
    ['stashDrop', 'stash drop'],
    ['createTag', 'new tag'],
    ['deleteTag', 'tag delete'],
    ['cherryPick', 'cherry-pick'],
    ['revert', 'revert'],
    ['reset', 'reset'],
    ['abort', 'abort'],
    ['continue', 'continue'],
    ['skip', 'skip'],
    ['restorePop', 'restore'],
    ['addRemote', 'add remote'],
    ['editRemote', 'edit remote'],
    ['removeRemote', 'remove remote'],
    ['setUpstream', 'set upstream'],
    ['unsetUpstream', 'unset upstream'],
  ])('%s is named "%s"', (kind, noun) => {
    expect(noticeText({ kind: 'hookFailed', noun: OP_NOUNS[kind], output: '' })).toBe(`A git hook stopped the ${noun}.`);
  });
});

describe('operation controls', () => {
  const held = { sha: SHA, origin: 'pop' as const, conflicted: true, head: 'h', paths: ['a'] };
  const stashes = [{ sha: SHA, index: 0, message: '', summary: '', branch: null, parent: 'p', time: 0 }];

  it('offers continue, skip and abort for a paused operation', () => {
    const s = repoStatus({ operation: 'merge', paused: paused({ canSkip: true }), conflicted: [conflict('a')] });
    expect(operationControls(s, null, null, false)).toEqual({
      continue: { disabled: 'Mark every file resolved first', busy: false },
      skip: { disabled: null, busy: false },
      abort: { disabled: null, busy: false },
      restore: null,
    });
    expect(operationControls(s, null, null, true).abort).toEqual({ disabled: 'Wait for the last change to finish', busy: false });
  });

  it('finishes or undoes a conflicted pop while its stash is listed', () => {
    const s = repoStatus({ conflicted: [conflict('a')] });
    expect(operationControls(s, held, stashes, false)).toMatchObject({ continue: { disabled: 'Mark every file resolved first' }, restore: { disabled: null }, abort: null });
    expect(operationControls(repoStatus({ staged: [change('a')] }), held, stashes, false)).toMatchObject({ continue: { disabled: null }, restore: null });
    // Conflicts with no kept stash: only the undo.
    expect(operationControls(s, null, [], false)).toMatchObject({ continue: null, abort: null, restore: { disabled: null } });
    expect(operationControls(repoStatus(), null, [], false)).toEqual({ continue: null, skip: null, abort: null, restore: null });
  });

  it('records where a kept stash came from and when it is resolved', () => {
    const answer = (status: RepoStatus): OpResult => ({ status, head: 'h', keptStash: SHA });
    expect(heldAfter({ kind: 'stashApply', sha: SHA, pop: true }, answer(repoStatus({ conflicted: [conflict('a')] })))).toEqual(held);
    expect(heldAfter({ kind: 'stashApply', sha: SHA, pop: false }, answer(repoStatus()))?.origin).toBe('apply');
    expect(heldAfter({ kind: 'revert', sha: SHA }, answer(repoStatus({ operation: 'revert', paused: paused() })))?.origin).toBe('op');
    expect(heldAfter({ kind: 'revert', sha: SHA }, { status: repoStatus(), head: null, keptStash: null })).toBeNull();
    expect(heldResolved(held, repoStatus({ unstaged: [change('a')] }), 'h')).toBe(false);
    expect(heldResolved(held, repoStatus({ unstaged: [change('b')] }), 'h')).toBe(true);
    expect(heldResolved(held, repoStatus({ unstaged: [change('a')] }), 'moved')).toBe(true);
    expect(heldResolved({ ...held, origin: 'op' }, repoStatus(), null)).toBe(true);
    expect(heldResolved({ ...held, origin: 'apply' }, repoStatus(), 'moved')).toBe(false);
  });
});

function setup(api: Partial<OpApi> = {}) {
  const reported: (Notice | null)[] = [];
  let notice: Notice | null = null;
  const queue = new WriteQueue({} as never, '/r', vi.fn());
  const deps = {
    submit: queue.submit,
    report: (n: Notice | null) => {
      notice = n;
      reported.push(n);
    },
    refetchStashes: vi.fn(),
    refetchHistory: vi.fn(),
    status: () => repoStatus({ operation: 'merge' }),
    hasNotice: () => notice !== null,
  };
  const ok = (status = repoStatus()): OpResult => ({ status, head: 'h', keptStash: null });
  const full = {
    abortOp: vi.fn(async () => ok()),
    continueOp: vi.fn(async () => ok()),
    skipOp: vi.fn(async () => ok()),
    restorePop: vi.fn(async () => ok()),
    stashSave: vi.fn(async () => ok()),
    stashApply: vi.fn(async () => ok()),
    revert: vi.fn(async () => ok()),
    cherryPick: vi.fn(async () => ok()),
    pull: vi.fn(async () => ({ ...ok(), outcome: { kind: 'fastForwarded' as const } })),
    ...api,
  } as OpApi;
  return { runner: new OperationRunner(full, '/r', deps), api: full, deps, queue, reported, notice: () => notice };
}

describe('OperationRunner', () => {
  it('refuses a second run while one runs; a queued one waits', async () => {
    let release!: () => void;
    const t = setup({ revert: vi.fn(() => new Promise<OpResult>((r) => (release = () => r({ status: repoStatus(), head: null, keptStash: null })))) });
    const first = t.runner.run({ kind: 'revert', sha: SHA });
    expect(await t.runner.run({ kind: 'cherryPick', sha: SHA })).toBeNull();
    const queued = t.runner.run({ kind: 'abort' }, { queued: true });
    expect(t.api.abortOp).not.toHaveBeenCalled();
    release();
    expect(await first).toMatchObject({ ok: true });
    expect(await queued).toMatchObject({ ok: true });
    expect(t.api.abortOp).toHaveBeenCalledWith('/r', { popStash: null });
    expect(t.deps.refetchStashes).toHaveBeenCalled();
  });

  it('offers "Stash and retry" for local changes and retries with the stash', async () => {
    const revert = vi.fn(async (_p: string, req: { stash: boolean }) => {
      if (!req.stash) throw { kind: 'localChanges', message: '' };
      return { status: repoStatus(), head: 'h', keptStash: null };
    });
    const t = setup({ revert });
    expect(await t.runner.run({ kind: 'revert', sha: SHA })).toEqual({ ok: false, error: 'localChanges' });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'localChanges', retry: true });
    t.runner.retryWithStash();
    await vi.waitFor(() => expect(revert).toHaveBeenCalledTimes(2));
    expect(revert.mock.calls[1]![1]).toEqual({ sha: SHA, stash: true });
  });

  it('says where the work is when a failure leaves it in the automatic stash', async () => {
    const checkout = vi
      .fn<OpApi['checkout']>()
      .mockRejectedValueOnce({ kind: 'git', message: 'git exited with code 128: fatal: injected', keptStash: SHA })
      .mockRejectedValueOnce({ kind: 'git', message: 'git exited with code 128: fatal: injected', keptStash: null });
    const t = setup({ checkout });
    const op = { kind: 'checkout', target: { kind: 'local', name: 'topic' } } as const;
    expect(await t.runner.run(op, { stash: true })).toEqual({ ok: false, error: 'git' });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'git', retry: false, keptStash: true });
    expect(noticeText(t.notice()!)).toMatch(/ Your changes are kept in Stashes\.$/);
    expect(t.deps.refetchStashes).toHaveBeenCalled();
    await t.runner.run(op, { stash: true });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'git', retry: false });
    expect(noticeText(t.notice()!)).not.toMatch(/Stashes/);
  });

  it('runs a pull: its outcome comes back, a stop names the pull, local changes offer the stash retry', async () => {
    const stopped = repoStatus({ operation: 'merge', paused: paused(), conflicted: [conflict('a'), conflict('b')] });
    const pull = vi
      .fn<OpApi['pull']>()
      .mockRejectedValueOnce({ kind: 'localChanges', message: '' })
      .mockResolvedValueOnce({ status: stopped, head: 'h', keptStash: null, outcome: { kind: 'stopped' } })
      .mockResolvedValueOnce({ status: repoStatus(), head: 'h', keptStash: null, outcome: { kind: 'needsChoice', rewritten: false, local: 1, remote: 2 } });
    const t = setup({ pull });
    const op = { kind: 'pull', mode: 'fastForward', allowRewritten: false } as const;
    expect(await t.runner.run(op)).toEqual({ ok: false, error: 'localChanges' });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'localChanges', retry: true });
    t.runner.retryWithStash();
    await vi.waitFor(() => expect(pull).toHaveBeenCalledTimes(2));
    expect(pull.mock.calls[1]![1]).toEqual({ mode: 'fastForward', allowRewritten: false, stash: true });
    await vi.waitFor(() => expect(t.notice()?.kind).toBe('stopped'));
    expect(noticeText(t.notice()!)).toBe('The pull stopped on conflicts in 2 files.');
    expect(await t.runner.run({ ...op, mode: 'merge' })).toEqual({ ok: true, pull: { kind: 'needsChoice', rewritten: false, local: 1, remote: 2 } });
    expect(pull.mock.calls[2]![1]).toEqual({ mode: 'merge', allowRewritten: false, stash: false });
  });

  it.each([
    [{ kind: 'checkout', target: { kind: 'local', name: 'topic' } }, 'checkout', { target: { kind: 'local', name: 'topic' }, stash: true }],
    [{ kind: 'checkoutRemote', remote: 'origin', name: 'topic', mode: 'auto' }, 'checkoutRemote', { remote: 'origin', name: 'topic', mode: 'auto', stash: true }],
    [{ kind: 'createBranch', name: 'b', at: SHA, checkout: true }, 'createBranch', { name: 'b', at: SHA, checkout: true, stash: true }],
    [{ kind: 'merge', source: 'refs/heads/topic' }, 'merge', { source: 'refs/heads/topic', stash: true }],
    [{ kind: 'fastForward', branch: 'main', to: 'refs/remotes/origin/main' }, 'fastForward', { branch: 'main', to: 'refs/remotes/origin/main', stash: true }],
  ] as const)('retries %j with the stash after local changes refused it', async (op, method, retried) => {
    const call = vi.fn(async (_p: string, req: { stash: boolean }) => {
      if (!req.stash) throw { kind: 'localChanges', message: '' };
      return { status: repoStatus(), head: 'h', keptStash: null };
    });
    const t = setup({ [method]: call } as Partial<OpApi>);
    expect(await t.runner.run(op as Op)).toEqual({ ok: false, error: 'localChanges' });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'localChanges', retry: true });
    t.runner.retryWithStash();
    await vi.waitFor(() => expect(call).toHaveBeenCalledTimes(2));
    expect(call.mock.calls[1]![1]).toEqual(retried);
    await vi.waitFor(() => expect(t.deps.refetchHistory).toHaveBeenCalled());
  });

  it.each([
    [{ kind: 'renameBranch', from: 'a', to: 'b' }, 'renameBranch', [{ from: 'a', to: 'b' }]],
    [{ kind: 'reset', to: SHA, mode: 'hard' }, 'reset', [{ to: SHA, mode: 'hard' }]],
    [{ kind: 'createTag', name: 'v1', at: SHA, message: null }, 'createTag', [{ name: 'v1', at: SHA, message: null }]],
    [{ kind: 'deleteTag', name: 'v1' }, 'deleteTag', ['v1']],
    [{ kind: 'stashDrop', sha: SHA }, 'stashDrop', [SHA]],
    [{ kind: 'removeRemote', name: 'fork' }, 'removeRemote', ['fork']],
    [{ kind: 'setUpstream', branch: 'main', upstream: 'refs/remotes/origin/main' }, 'setUpstream', [{ branch: 'main', upstream: 'refs/remotes/origin/main' }]],
    [{ kind: 'unsetUpstream', branch: 'main' }, 'unsetUpstream', ['main']],
    [{ kind: 'removeWorktree', worktree: '/w', force: false, deleteBranch: true, forceBranch: true }, 'removeWorktree', [{ worktree: '/w', force: false, deleteBranch: true, forceBranch: true }]],
  ] as const)('runs %j with its request and answers it', async (op, method, args) => {
    const answer = { status: repoStatus(), head: 'h', keptStash: null };
    const call = vi.fn(async () => answer);
    const t = setup({ [method]: call } as Partial<OpApi>);
    expect(await t.runner.run(op as Op)).toEqual({ ok: true, answer });
    expect(call).toHaveBeenCalledWith('/r', ...args);
  });

  it('shows no notice for a failure the caller handles', async () => {
    const t = setup({ deleteBranch: vi.fn(async () => Promise.reject({ kind: 'branchNotMerged', message: '' })) } as Partial<OpApi>);
    expect(await t.runner.run({ kind: 'deleteBranch', name: 'x', force: false }, { handled: ['branchNotMerged'] })).toEqual({ ok: false, error: 'branchNotMerged' });
    expect(t.notice()).toBeNull();
  });

  it('reports a revert without commit that stops with a kept stash, and passes the stash to continue', async () => {
    const stopped = repoStatus({ operation: 'revert', paused: paused({ step: { at: 1, of: 1 } }), conflicted: [conflict('a')] });
    const t = setup({ revert: vi.fn(async () => ({ status: stopped, head: 'h', keptStash: SHA })) });
    await t.runner.run({ kind: 'revert', sha: SHA });
    expect(noticeText(t.notice()!)).toBe('The revert stopped on conflicts in 1 file. Your stashed changes are kept in Stashes.');
    await t.runner.run({ kind: 'continue' });
    expect(t.api.continueOp).toHaveBeenCalledWith('/r', { kept: { sha: SHA, finish: 'pop' } });
  });

  it('names the paused operation when a hook stops continue, and reports nothing when cancelled', async () => {
    const t = setup({
      continueOp: vi.fn(async () => Promise.reject({ kind: 'hookFailed', message: '' })),
      abortOp: vi.fn(async () => Promise.reject({ kind: 'cancelled', message: '' })),
    });
    await t.runner.run({ kind: 'continue' });
    expect(noticeText(t.notice()!)).toBe('A git hook stopped the merge.');
    await t.runner.run({ kind: 'abort' });
    expect(t.notice()).toBeNull();
  });

  it.each([
    ['merge', { kind: 'merge', source: 'topic' }, 'merge'],
    ['cherryPick', { kind: 'cherryPick', sha: SHA }, 'cherry-pick'],
    ['revert', { kind: 'revert', sha: SHA }, 'revert'],
    ['rebase', { kind: 'rebase', onto: 'main', from: null, branch: null }, 'rebase'],
    ['continueOp', { kind: 'continue' }, 'merge'],
  ] as const)('shows what the hook printed when a hook stops %s', async (method, op, noun) => {
    const printed = 'pre-commit: lint failed\n  src/a.c:3: tab\n';
    const t = setup({ [method]: vi.fn(async () => Promise.reject({ kind: 'hookFailed', message: 'hook', detail: printed })) } as Partial<OpApi>);
    expect(await t.runner.run(op as Op)).toEqual({ ok: false, error: 'hookFailed' });
    expect(t.notice()).toEqual({ kind: 'hookFailed', noun, output: printed });
  });

  it('keeps a conflicting pop, names its stash to the undo, and forgets it once undone', async () => {
    const conflicted = repoStatus({ conflicted: [conflict('a')] });
    const t = setup({ stashApply: vi.fn(async () => ({ status: conflicted, head: 'h', keptStash: SHA })) });
    expect(await t.runner.run({ kind: 'stashApply', sha: SHA, pop: true })).toMatchObject({ ok: true });
    expect(t.api.stashApply).toHaveBeenCalledWith('/r', { sha: SHA, pop: true });
    expect(noticeText(t.notice()!)).toBe("The stash didn't apply cleanly: 1 file conflicts.");
    expect(t.runner.get().held).toEqual({ sha: SHA, origin: 'pop', conflicted: true, head: 'h', paths: ['a'] });
    expect(operationControls(conflicted, t.runner.get().held, null, false).restore).toEqual({ disabled: null, busy: false });
    await t.runner.run({ kind: 'restorePop' });
    expect(t.api.restorePop).toHaveBeenCalledWith('/r', { stash: SHA });
    expect(t.runner.get().held).toBeNull();
    expect(t.notice()).toBeNull();
    expect(t.deps.refetchStashes).toHaveBeenCalledTimes(2);
  });

  it('undoes conflicts it kept no stash for without naming one, and stashes everything without a message', async () => {
    const t = setup();
    await t.runner.run({ kind: 'restorePop' });
    expect(t.api.restorePop).toHaveBeenCalledWith('/r', { stash: null });
    expect(await t.runner.run({ kind: 'stashSave' })).toMatchObject({ ok: true });
    expect(t.api.stashSave).toHaveBeenCalledWith('/r', { message: null });
    expect(t.deps.refetchStashes).toHaveBeenCalledTimes(2);
    // Nothing to stash is no retry with a stash.
    (t.api.stashSave as ReturnType<typeof vi.fn>).mockRejectedValueOnce({ kind: 'nothingToStash', message: '' });
    expect(await t.runner.run({ kind: 'stashSave' })).toEqual({ ok: false, error: 'nothingToStash' });
    expect(t.notice()).toEqual({ kind: 'failed', error: 'nothingToStash', retry: false });
  });

  it('shows a merge found in progress once, and drops the notice when the tree is idle', () => {
    const t = setup();
    const merging = repoStatus({ operation: 'merge', paused: paused(), conflicted: [conflict('a')] });
    t.runner.observe(merging);
    expect(noticeText(t.notice()!)).toBe('A merge is in progress with conflicts in 1 file.');
    t.deps.report(null);
    t.runner.observe(merging);
    expect(t.notice()).toBeNull();
    t.runner.observe(repoStatus({ operation: 'merge', paused: paused(), conflicted: [conflict('a')] }));
    expect(t.notice()).toBeNull();
    t.runner.observe(merging);
    t.runner.observe(repoStatus());
    t.runner.observe(merging);
    expect(t.notice()).not.toBeNull();
    t.runner.observe(repoStatus());
    expect(t.notice()).toBeNull();
  });
});

describe('squash, rewrite and rebase notices', () => {
  const squashed = (more: Partial<Extract<Notice, { kind: 'squashed' }>>): Notice => ({ kind: 'squashed', count: 2, branch: 'main', copied: 0, others: [], above: 0, upstream: null, expect: null, ...more });
  it.each([
    [squashed({}), 'Squashed 2 commits into one on main.'],
    [squashed({ count: 3, copied: 1, others: ['topic'] }), 'Squashed 3 commits into one on main. topic keeps its commit.'],
    [squashed({ count: 4, copied: 2, others: ['a', 'b'] }), 'Squashed 4 commits into one on main. a, b keeps its 2 commits.'],
    [squashed({ copied: 1 }), 'Squashed 2 commits into one on main. Their branch keeps its commit.'],
    [squashed({ above: 1 }), 'Squashed 2 commits into one on main. 1 commit above it got new SHAs.'],
    [squashed({ above: 3, upstream: 'origin/main', expect: 'x' }), 'Squashed 2 commits into one on main. 3 commits above it got new SHAs. origin/main still has the old ones.'],
    [{ kind: 'rewritten', count: 3, branch: 'main', upstream: 'origin/main', expect: 'x' } as Notice, 'Rewrote 3 commits. origin/main still has the old ones.'],
    [{ kind: 'rewritten', count: 1, branch: 'main', upstream: 'origin/main', expect: 'x' } as Notice, 'Rewrote 1 commit. origin/main still has the old ones.'],
    [{ kind: 'rebaseCheckedOut', branch: 'topic' } as Notice, 'topic was checked out while it was being rebased. Nothing changed.'],
    [{ kind: 'aiMerged', branch: 'topic', onto: 'main', merged: [{ file: 'a', summary: 's' }], ai: 'Claude' } as Notice, 'Rebased topic onto main. Claude merged 1 file:'],
    [{ kind: 'aiReview', branch: 'topic', files: 1, commits: 1, ai: 'Claude', finishing: false } as Notice, "Claude merged 1 file in 1 commit of topic. The branch hasn't moved yet."],
    [{ kind: 'aiReview', branch: 'topic', files: 2, commits: 2, ai: 'Claude', finishing: false } as Notice, "Claude merged 2 files in 2 commits of topic. The branch hasn't moved yet."],
  ])('%#: %s', (notice, text) => {
    expect(noticeText(notice)).toBe(text);
  });
});
