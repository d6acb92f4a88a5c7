import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DropOptions, RefList, RepoStatus, TrackingRecord } from '../api/types';
import type { Op } from '../model/repo/operations';
import type { NetOp } from '../model/repo/sync';
import { deferred, flush, repoStatus } from '../model/repo/testing';
import { FLAG_MS, LeavingRefs, deletionText, leavingWrites } from '../model/refs/leaving';
import { RefActions, bestRef, branchesTracking, checkName, type NetworkSlot, type RefActionsDeps } from './refActions';
import { local, refList, remote, remoteBranch, sha } from '../model/refs/testing';
import type { RefAction } from './refMenus';
import { deleteInTurn } from '../model/branches/model';
import { CONFIRM_TEXTS, nameList } from '../model/refs/texts';

const AT = { x: 10, y: 20 };
const BUSY = { kind: 'failed', error: 'repoBusy', retry: false };
const OPTIONS: DropOptions = { fastForward: 'diverged', merge: null, rebase: null };

function setup(more: { refs?: RefList; status?: RepoStatus; busy?: boolean; fail?: Record<string, string>; syncFail?: string[]; slotTaken?: boolean; tracking?: Map<string, TrackingRecord> } = {}) {
  const log: string[] = [];
  const ops: Op[] = [];
  const leaving = new LeavingRefs(() => undefined);
  const dropOptions = vi.fn(async (_p: string, _s: string, _t: string): Promise<DropOptions> => OPTIONS);
  // The network slot: a taken slot refuses; a failing operation ends a deletion's mark as the runner does.
  const sync = {
    attempt: vi.fn(async (op: NetOp, deletionFailed?: (failed: boolean) => void) => {
      if (more.slotTaken) return null;
      log.push([op.kind, 'branch' in op ? op.branch : null, 'remote' in op ? op.remote : null, 'name' in op ? op.name : null].filter((x) => x !== null).join(' '));
      if (!(more.syncFail ?? []).includes(op.kind)) return { value: op.kind === 'fetch' ? { newCommits: 0, newest: null } : true };
      deletionFailed?.(true);
      return { value: op.kind === 'fetch' || op.kind === 'pull' || op.kind === 'push' ? null : false };
    }),
    whileIdle: vi.fn(<T,>(task: () => Promise<T>): Promise<T | null> => (more.slotTaken ? Promise.resolve(null) : task())),
  };
  const report = vi.fn();
  const deps: RefActionsDeps = {
    path: '/r',
    api: { dropOptions },
    run: vi.fn(async (op: Op, options?: { handled?: readonly string[] }) => {
      ops.push(op);
      log.push(`${op.kind}${'name' in op ? ` ${op.name}` : ''}${'force' in op ? ` force=${op.force}` : ''}`);
      const error = more.fail?.[op.kind + ('force' in op ? `:${op.force}` : '')];
      if (error) return { ok: false, error, handled: options?.handled };
      return { ok: true, answer: { status: repoStatus(), head: null, keptStash: null } };
    }),
    sync: { attempt: sync.attempt, whileIdle: sync.whileIdle as NetworkSlot['whileIdle'] },
    report,
    leaving,
    refs: () => more.refs ?? refList({ local: [local('main', sha('a'), { isHead: true }), local('topic')], remotes: [remote('origin')], remote: [remoteBranch('origin', 'topic')] }),
    status: () => more.status ?? repoStatus(),
    tracking: () => more.tracking ?? new Map(),
    busy: () => more.busy ?? false,
    copy: vi.fn(),
    openPath: vi.fn(),
    openUrl: vi.fn(),
    showConflicts: vi.fn(),
  };
  const actions = new RefActions(deps);
  const overlay = () => actions.get().overlay;
  const confirmText = () => {
    const o = overlay();
    return o?.layer === 'confirm' ? [o.text, o.button] : null;
  };
  const confirm = () => {
    const o = overlay();
    if (o?.layer !== 'confirm') throw new Error('no confirmation open');
    actions.close();
    o.run();
  };
  return { actions, deps, log, ops, leaving, dropOptions, overlay, confirmText, confirm, sync, report };
}

afterEach(() => vi.useRealTimers());

describe('branch deletion', () => {
  it('fades an unmerged branch, brings it back, and asks "Delete anyway", which forces it', async () => {
    const t = setup({ fail: { 'deleteBranch:false': 'branchNotMerged' } });
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    t.actions.choose({ kind: 'delete', name: 'topic', remote: null });
    expect(t.confirmText()).toEqual(['Delete branch topic?', 'Delete']);
    t.confirm();
    expect(t.leaving.has('refs/heads/topic')).toBe(true);
    await flush();
    expect(t.leaving.has('refs/heads/topic')).toBe(false);
    // Handled here: not flagged as failed, and the runner shows no notice for it.
    expect(t.leaving.get().failed.has('refs/heads/topic')).toBe(false);
    expect(t.deps.run).toHaveBeenCalledWith({ kind: 'deleteBranch', name: 'topic', force: false }, { handled: ['branchNotMerged'] });
    expect(t.confirmText()).toEqual(["topic has commits that aren't on any other branch. Delete anyway?", 'Delete anyway']);
    t.confirm();
    await flush();
    expect(t.log).toEqual(['deleteBranch topic force=false', 'deleteBranch topic force=true']);
  });

  it('deletes the remote branch only after the local one went, and not at all when it failed', async () => {
    const t = setup();
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    t.actions.choose({ kind: 'delete', name: 'topic', remote: 'origin' });
    expect(t.confirmText()![0]).toBe('Delete branch topic and origin/topic? This deletes origin/topic for everyone.');
    t.confirm();
    await flush();
    expect(t.log).toEqual(['deleteBranch topic force=false', 'deleteRemote origin topic']);

    const failing = setup({ fail: { 'deleteBranch:false': 'repoBusy' } });
    expect(await failing.actions.deleteBranch('topic', 'origin', false, AT, null)).toBe(false);
    expect(failing.log).toEqual(['deleteBranch topic force=false']);
    expect(failing.leaving.get().failed.has('refs/heads/topic')).toBe(true);
  });

  it('brings a remote branch back flagged failed when its deletion fails', async () => {
    const t = setup({ syncFail: ['deleteRemote'] });
    await t.actions.deleteBranch('topic', 'origin', false, AT, null);
    expect(t.leaving.get().failed.has('refs/remotes/origin/topic')).toBe(true);
    expect(t.leaving.has('refs/remotes/origin/topic')).toBe(false);
  });

  it('force-deletes a squashed branch after its own question', async () => {
    const t = setup();
    t.actions.confirmDelete('topic', true, AT, null);
    expect(t.confirmText()![0]).toBe("Delete branch topic? git doesn't see squashed branches as merged; they'll be force-deleted.");
    t.confirm();
    await flush();
    expect(t.ops).toEqual([{ kind: 'deleteBranch', name: 'topic', force: true }]);
  });
});

describe('confirmations', () => {
  it.each([
    [{ kind: 'deleteRemote', remote: 'origin', name: 'topic' }, 'Delete topic from origin? This deletes it for everyone.', 'Delete'],
    [{ kind: 'stashDrop', sha: sha('9'), index: 3 }, 'Drop stash@{3}? Its changes are lost.', 'Drop'],
    [{ kind: 'deleteTag', name: 'v1', remote: null }, 'Delete tag v1?', 'Delete'],
    [{ kind: 'deleteRemoteTag', remote: 'origin', name: 'v1' }, 'Delete tag v1 from origin? This deletes it for everyone.', 'Delete'],
    [{ kind: 'deleteTag', name: 'v1', remote: 'origin' }, 'Delete tag v1 here and on origin? This deletes it from origin for everyone.', 'Delete'],
    [{ kind: 'reset', to: sha('c'), mode: 'hard', label: 'main' }, `Reset main to ${sha('c').slice(0, 7)} and discard uncommitted changes to tracked files? Untracked files stay.`, 'Reset hard'],
    [{ kind: 'deleteWorktree', path: '/w', name: 'w', branch: 'topic' }, 'Delete worktree w and branch topic? Its folder is removed from disk.', 'Delete'],
    [{ kind: 'removeRemote', remote: 'origin' }, 'Remove remote origin? Its remote branches leave this repository. Nothing changes on the remote.', 'Remove'],
  ] as const)('asks before %j', (action, text, button) => {
    const t = setup();
    t.actions.open({ kind: 'wip' }, AT, null);
    t.actions.choose(action);
    expect(t.confirmText()).toEqual([text, button]);
  });

  it('runs soft and mixed resets at once', () => {
    const t = setup();
    t.actions.open({ kind: 'commit', sha: sha('c') }, AT, null);
    t.actions.choose({ kind: 'reset', to: sha('c'), mode: 'mixed', label: 'main' });
    expect(t.overlay()).toBeNull();
    expect(t.ops).toEqual([{ kind: 'reset', to: sha('c'), mode: 'mixed' }]);
  });

  it.each([
    [['a'], 'a'],
    [['a', 'b'], 'a and b'],
    [['a', 'b', 'c'], 'a, b and c'],
    [['a', 'b', 'c', 'd', 'e'], 'a, b, c and 2 more'],
  ])('lists %j as "%s"', (names, text) => {
    expect(nameList(names)).toBe(text);
  });

  it('names three of five branches tracking a remote, and then 2 more', () => {
    const names = ['a', 'b', 'c', 'd', 'e'];
    const refs = refList({
      local: [local('main', sha('a'), { isHead: true }), ...names.map((n) => local(n)), local('other')],
      remotes: [remote('origin'), remote('origin/x')],
      remote: names.map((n) => remoteBranch('origin', n)),
    });
    const tracking = new Map<string, TrackingRecord>([
      ...names.map((n): [string, TrackingRecord] => [n, { name: n, upstream: `origin/${n}`, ahead: 0, behind: 0, gone: false }]),
      // The longest remote name wins: this one is on origin/x.
      ['other', { name: 'other', upstream: 'origin/x/other', ahead: 0, behind: 0, gone: false }],
    ]);
    expect(branchesTracking('origin', refs, tracking, null)).toEqual(names);
    const t = setup({ refs, tracking });
    t.actions.open({ kind: 'remoteRoot', remote: 'origin' }, AT, null);
    t.actions.choose({ kind: 'removeRemote', remote: 'origin' });
    expect(t.confirmText()![0]).toBe(
      'Remove remote origin? Its remote branches leave this repository. Nothing changes on the remote. a, b, c and 2 more will have no upstream.',
    );
  });

  it('deletes a tag on the remote first, and here only when that worked', async () => {
    const t = setup();
    t.actions.open({ kind: 'tag', name: 'v1', sha: sha('e') }, AT, null);
    t.actions.choose({ kind: 'deleteTag', name: 'v1', remote: 'origin' });
    t.confirm();
    await flush();
    expect(t.log).toEqual(['deleteRemoteTag origin v1', 'deleteTag v1']);
    const failing = setup({ syncFail: ['deleteRemoteTag'] });
    failing.actions.open({ kind: 'tag', name: 'v1', sha: sha('e') }, AT, null);
    failing.actions.choose({ kind: 'deleteTag', name: 'v1', remote: 'origin' });
    failing.confirm();
    await flush();
    expect(failing.log).toEqual(['deleteRemoteTag origin v1']);
    expect(failing.leaving.get().failed.has('refs/remote-tags/origin/v1')).toBe(true);
  });
});

describe('deleting at once (the branches view)', () => {
  it.each<[string, { fail?: Record<string, string>; busy?: boolean }, boolean, boolean, boolean]>([
    ['a deletion that works', {}, true, false, false],
    ['a failing deletion comes back flagged', { fail: { 'deleteBranch:true': 'branchCheckedOut' } }, false, true, false],
    ['a refused run comes back unflagged and says busy', { busy: true }, false, false, true],
  ])('%s', async (_name, more, ok, flagged, busyNotice) => {
    const t = setup({ fail: more.fail });
    if (more.busy) (t.deps.run as ReturnType<typeof vi.fn>).mockResolvedValueOnce(null);
    const deleting = t.actions.deleteNow('topic', true);
    expect(t.leaving.has('refs/heads/topic')).toBe(true);
    expect(await deleting).toBe(ok);
    expect(t.leaving.has('refs/heads/topic')).toBe(false);
    expect(t.leaving.get().failed.has('refs/heads/topic')).toBe(flagged);
    expect(t.report.mock.calls).toEqual(busyNotice ? [[{ kind: 'failed', error: 'repoBusy', retry: false }]] : []);
    // Nothing asks first.
    expect(t.overlay()).toBeNull();
  });

  it('a bulk deletion goes in order and stops at the first failure, each row fading in the shared marks', async () => {
    const t = setup({ fail: { 'deleteBranch:false': 'repoRead' } });
    const run = t.deps.run as ReturnType<typeof vi.fn>;
    const seen: string[][] = [];
    t.leaving.subscribe(() => seen.push([...t.leaving.get().marks.keys()]));
    run.mockImplementationOnce(async (op: Op) => (t.ops.push(op), { ok: true }));
    const rows = [
      { name: 'one', squashed: false },
      { name: 'two', squashed: false },
      { name: 'three', squashed: true },
    ];
    expect(await deleteInTurn(rows, (n, f) => t.actions.deleteNow(n, f))).toBe(1);
    expect(run.mock.calls.map((c) => (c[0] as { name: string }).name)).toEqual(['one', 'two']);
    expect(seen).toContainEqual(['refs/heads/two']);
    expect(t.leaving.get().failed.has('refs/heads/two')).toBe(true);
  });
});

describe('network actions of the menus', () => {
  it.each<[string, RefAction, NetOp]>([
    ['pull fetches first, as the toolbar does', { kind: 'pull' }, { kind: 'pull', mode: 'fastForward', allowRewritten: false, skipFetch: false }],
    ['push of a branch to a remote', { kind: 'push', branch: 'topic', remote: 'origin' }, { kind: 'push', remote: 'origin', branch: 'topic', forceExpect: null, skipHooks: false }],
    ['fetch of one remote', { kind: 'fetchRemote', remote: 'origin' }, { kind: 'fetch', remote: 'origin' }],
    ['tag push', { kind: 'pushTag', remote: 'origin', name: 'v1' }, { kind: 'pushTag', remote: 'origin', name: 'v1' }],
  ])('%s runs in the network slot', async (_name, action, op) => {
    const t = setup();
    t.actions.open({ kind: 'wip' }, AT, null);
    t.actions.choose(action);
    await flush();
    expect(t.sync.attempt.mock.calls.map((c) => c[0])).toEqual([op]);
    expect(t.report).not.toHaveBeenCalled();
    // With the slot taken, the same choice says the repository is busy.
    const taken = setup({ slotTaken: true });
    taken.actions.open({ kind: 'wip' }, AT, null);
    taken.actions.choose(action);
    await flush();
    expect(taken.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
  });

  it.each<[string, RefAction, Op]>([
    ['set upstream', { kind: 'setUpstream', branch: 'topic', upstream: 'refs/remotes/origin/topic' }, { kind: 'setUpstream', branch: 'topic', upstream: 'refs/remotes/origin/topic' }],
    ['unset upstream', { kind: 'unsetUpstream', branch: 'topic' }, { kind: 'unsetUpstream', branch: 'topic' }],
  ])('%s waits for the network slot, and a taken slot runs nothing', async (_name, action, op) => {
    const t = setup();
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    t.actions.choose(action);
    await flush();
    expect(t.sync.whileIdle).toHaveBeenCalledTimes(1);
    expect(t.ops).toEqual([op]);
    const taken = setup({ slotTaken: true });
    taken.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    taken.actions.choose(action);
    await flush();
    expect(taken.ops).toEqual([]);
    expect(taken.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
  });

  it('removes a remote in the slot, fading its root and branches, and brings them back unflagged when refused', async () => {
    const t = setup();
    t.actions.open({ kind: 'remoteRoot', remote: 'origin' }, AT, null);
    t.actions.choose({ kind: 'removeRemote', remote: 'origin' });
    t.confirm();
    expect([...t.leaving.get().marks.keys()]).toEqual(['refs/remotes/origin/topic', 'refs/remote-roots/origin']);
    const latest = leavingWrites('/r', t.leaving.get(), []).latest;
    expect(latest && deletionText(latest)).toBe('Removing remote origin…');
    await flush();
    expect(t.ops).toEqual([{ kind: 'removeRemote', name: 'origin' }]);
    expect(t.leaving.get().marks.size).toBe(0);
    const taken = setup({ slotTaken: true });
    taken.actions.open({ kind: 'remoteRoot', remote: 'origin' }, AT, null);
    taken.actions.choose({ kind: 'removeRemote', remote: 'origin' });
    taken.confirm();
    await flush();
    expect(taken.ops).toEqual([]);
    expect(taken.leaving.get().marks.size).toBe(0);
    expect(taken.leaving.get().failed.size).toBe(0);
    expect(taken.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
  });

  it('brings a remote branch back unflagged when the slot refused its deletion', async () => {
    const t = setup({ slotTaken: true });
    expect(await t.actions.deleteBranch('topic', 'origin', false, AT, null)).toBe(true);
    expect(t.leaving.has('refs/remotes/origin/topic')).toBe(false);
    expect(t.leaving.get().failed.has('refs/remotes/origin/topic')).toBe(false);
    expect(t.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
  });
});

describe('the remote dialog and the upstream picker', () => {
  it('replaces the menu by the dialog editing a remote, and by the upstream picker', () => {
    const t = setup();
    t.actions.open({ kind: 'remoteRoot', remote: 'origin' }, AT, null);
    t.actions.choose({ kind: 'editRemote', remote: 'origin' });
    expect(t.overlay()).toMatchObject({ layer: 'remote', editing: 'origin', at: AT });
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    t.actions.choose({ kind: 'pickUpstream', branch: 'topic' });
    expect(t.overlay()).toMatchObject({ layer: 'upstream', branch: 'topic', at: AT });
  });

  it('toggles the dialog adding a remote below its opener, and opens it near the top left without one', () => {
    const t = setup();
    const button = { getBoundingClientRect: () => ({ left: 40, bottom: 60 }), isConnected: true, focus: vi.fn() } as unknown as HTMLElement;
    t.actions.addRemote(button);
    expect(t.overlay()).toMatchObject({ layer: 'remote', editing: null, at: { x: 40, y: 64 }, opener: button });
    t.actions.addRemote(button);
    expect(t.overlay()).toBeNull();
    t.actions.addRemote(null);
    expect(t.overlay()).toMatchObject({ layer: 'remote', editing: null, at: { x: 16, y: 96 } });
  });

  it('sets the picked upstream inside the network slot, and says busy when the slot is taken', async () => {
    const t = setup();
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    t.actions.choose({ kind: 'pickUpstream', branch: 'topic' });
    t.actions.pickUpstream('topic', 'refs/remotes/origin/topic');
    expect(t.overlay()).toBeNull();
    await flush();
    expect(t.sync.whileIdle).toHaveBeenCalledTimes(1);
    expect(t.ops).toEqual([{ kind: 'setUpstream', branch: 'topic', upstream: 'refs/remotes/origin/topic' }]);
    const taken = setup({ slotTaken: true });
    taken.actions.pickUpstream('topic', 'refs/remotes/origin/topic');
    await flush();
    expect(taken.ops).toEqual([]);
    expect(taken.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
  });
});

describe('worktree deletion', () => {
  it('asks again for a dirty worktree and then an unmerged branch, forcing each in turn', async () => {
    const t = setup({ fail: { 'removeWorktree:false': 'worktreeDirty' } });
    const run = t.deps.run as ReturnType<typeof vi.fn>;
    run.mockImplementationOnce(async () => ({ ok: false, error: 'worktreeDirty' }));
    run.mockImplementationOnce(async () => ({ ok: false, error: 'branchNotMerged' }));
    const w = { path: '/w', name: 'w', branch: 'topic', target: sha('b'), detached: false, current: false, missing: false };
    t.actions.open({ kind: 'worktree', worktree: w }, AT, null);
    t.actions.choose({ kind: 'deleteWorktree', path: '/w', name: 'w', branch: 'topic' });
    t.confirm();
    await flush();
    expect(t.confirmText()).toEqual(['w has modified or untracked files. Delete them with the worktree?', 'Delete anyway']);
    // Handled refusals bring the rows back without the failed shake.
    expect(t.leaving.get().failed.size).toBe(0);
    t.confirm();
    await flush();
    expect(t.confirmText()).toEqual(["topic has commits that aren't on any other branch. Delete it with the worktree?", 'Delete anyway']);
    t.confirm();
    await flush();
    expect(run.mock.calls.map((c) => c[0])).toEqual([
      { kind: 'removeWorktree', worktree: '/w', force: false, deleteBranch: true, forceBranch: false },
      { kind: 'removeWorktree', worktree: '/w', force: true, deleteBranch: true, forceBranch: false },
      { kind: 'removeWorktree', worktree: '/w', force: true, deleteBranch: true, forceBranch: true },
    ]);
    expect(run.mock.calls[1]![1]).toEqual({ handled: ['branchNotMerged'] });
  });
  it('asked from the workspace, confirms by the worktree name, marks it while it goes and tells when it is gone', async () => {
    const worktrees = [
      { path: '/r', name: 'r', branch: 'main', target: sha('a'), detached: false, current: true, missing: false },
      { path: '/r-side', name: 'side', branch: 'side', target: sha('b'), detached: false, current: false, missing: false },
    ];
    const t = setup({ refs: refList({ local: [local('main', sha('a'), { isHead: true })], worktrees }) });
    const gone = vi.fn();
    t.deps.worktreeGone = gone;
    const run = t.deps.run as ReturnType<typeof vi.fn>;
    const answer = deferred<{ ok: boolean; error?: string }>();
    run.mockImplementationOnce(() => answer.promise);
    t.actions.confirmWorktreeDelete('/r-side', null, AT);
    expect(t.confirmText()).toEqual(['Delete worktree side? Its folder is removed from disk.', 'Delete']);
    t.confirm();
    expect(leavingWrites('/r', t.leaving.get(), worktrees).worktrees).toEqual(new Set(['/r-side']));
    expect(gone).not.toHaveBeenCalled();
    answer.resolve({ ok: true });
    await flush();
    expect(gone).toHaveBeenCalledWith('/r-side');
    expect(leavingWrites('/r', t.leaving.get(), worktrees).worktrees.size).toBe(0);
    // A failed deletion leaves the worktree where it is.
    run.mockImplementationOnce(async () => ({ ok: false, error: 'io' }));
    t.actions.confirmWorktreeDelete('/r-side', 'side', AT);
    t.confirm();
    await flush();
    expect(gone).toHaveBeenCalledTimes(1);
  });
});

describe('menus and drops', () => {
  it('loads the drop options of another branch against the checked-out one behind its menu', async () => {
    const t = setup();
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    expect(t.actions.get().drop).toBe('loading');
    await flush();
    expect(t.dropOptions).toHaveBeenCalledWith('/r', 'refs/heads/topic', 'refs/heads/main');
    expect(t.actions.get().drop).toEqual(OPTIONS);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    t.dropOptions.mockRejectedValueOnce({ kind: 'repoRead', message: '' });
    t.actions.open({ kind: 'remote', remote: 'origin', name: 'topic' }, AT, null);
    await flush();
    expect(t.actions.get().drop).toBe('failed');
  });

  it('opens the drop menu when the options come, but not after another menu opened meanwhile', async () => {
    const t = setup();
    const a = { ref: 'refs/heads/topic', label: 'topic' };
    const b = { ref: 'refs/heads/main', label: 'main' };
    await t.actions.drop(a, b, AT);
    expect(t.overlay()).toMatchObject({ layer: 'drop', source: a, target: b, options: OPTIONS, at: AT });

    const late = deferred<DropOptions>();
    t.dropOptions.mockReturnValueOnce(late.promise);
    const dropping = t.actions.drop(a, b, AT);
    t.actions.open({ kind: 'wip' }, AT, null);
    late.resolve(OPTIONS);
    await dropping;
    expect(t.overlay()).toMatchObject({ layer: 'menu', subject: { kind: 'wip' } });
  });

  it('replaces the menu by the dialog a choice opens, and closes it for the others', () => {
    const t = setup();
    t.actions.open({ kind: 'commit', sha: sha('c') }, AT, null);
    t.actions.choose({ kind: 'createTag', at: sha('c'), short: 'ccccccc' });
    expect(t.overlay()).toMatchObject({ layer: 'tag', at: AT, short: 'ccccccc' });
    t.actions.submitTag('v1', sha('c'), '   ');
    t.actions.open({ kind: 'tag', name: 'v1', sha: sha('c') }, AT, null);
    t.actions.choose({ kind: 'pushTag', remote: 'origin', name: 'v1' });
    expect(t.overlay()).toBeNull();
    expect(t.ops).toEqual([{ kind: 'createTag', name: 'v1', at: sha('c'), message: null }]);
    expect(t.log).toContain('pushTag origin v1');
  });

  // The dialog is gone by the time the tab answers: a refusal (another operation still
  // finishing) is told in the notice, and a run that went ahead tells nothing.
  it.each<[string, (a: RefActions) => Promise<void>, Op]>([
    ['a new branch', (a) => a.submitBranch('fix', sha('c'), true), { kind: 'createBranch', name: 'fix', at: sha('c'), checkout: true }],
    ['a rename', (a) => a.submitRename('topic', 'other'), { kind: 'renameBranch', from: 'topic', to: 'other' }],
    ['a new tag', (a) => a.submitTag('v1', sha('c'), 'notes'), { kind: 'createTag', name: 'v1', at: sha('c'), message: 'notes' }],
  ])('says so when %s is refused while the tab is busy', async (_name, submit, op) => {
    const t = setup();
    (t.deps.run as ReturnType<typeof vi.fn>).mockResolvedValueOnce(null);
    await submit(t.actions);
    expect(t.deps.run).toHaveBeenCalledWith(op);
    expect(t.overlay()).toBeNull();
    expect(t.report.mock.calls).toEqual([[{ kind: 'failed', error: 'repoBusy', retry: false }]]);
    await submit(t.actions);
    expect(t.report).toHaveBeenCalledTimes(1);
  });

  it('opens nothing for a branch being deleted', () => {
    const t = setup();
    t.leaving.start('refs/heads/topic');
    t.actions.open({ kind: 'local', name: 'topic' }, AT, null);
    expect(t.overlay()).toBeNull();
  });
});

describe('the checkout rule', () => {
  const held = refList({
    local: [local('main', sha('a'), { isHead: true }), local('topic', sha('b'), { worktree: '/r-topic' }), local('free', sha('c'))],
    remotes: [remote('origin')],
    remote: [remoteBranch('origin', 'main', sha('a')), remoteBranch('origin', 'new', sha('d'))],
    worktrees: [
      { path: '/r', name: 'r', branch: 'main', target: sha('a'), detached: false, current: true, missing: false },
      { path: '/r-topic', name: 'r-topic', branch: 'topic', target: sha('b'), detached: false, current: false, missing: false },
    ],
  });

  it('opens the tab of the worktree that holds the branch instead of checking it out', () => {
    const t = setup({ refs: held });
    t.actions.activate({ kind: 'local', name: 'topic' }, AT);
    expect(t.deps.openPath).toHaveBeenCalledWith('/r-topic');
    expect(t.ops).toEqual([]);
  });

  it.each([
    ['a paused merge', { status: repoStatus({ operation: 'merge' }) }, false],
    ['conflicts', { status: repoStatus({ conflicted: [{ path: 'a', kind: 'bothModified' }] }) }, false],
    ['a running write, and says so', { busy: true }, true],
  ])('does nothing during %s', (_what, more, says) => {
    const t = setup({ refs: held, ...more });
    t.actions.activate({ kind: 'local', name: 'free' }, AT);
    expect(t.ops).toEqual([]);
    expect(t.report.mock.calls).toEqual(says ? [[BUSY]] : []);
  });

  // Each way a menu, a confirmation or a double click hands the runner a run that it refuses
  // because another operation still runs: the notice says so, once.
  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ['a stash drop', (t) => {
      t.actions.open({ kind: 'commit', sha: sha('s') }, AT, null);
      t.actions.choose({ kind: 'stashDrop', sha: sha('s'), index: 0 });
      t.confirm();
    }],
    ['a tag deletion', (t) => {
      t.actions.open({ kind: 'tag', name: 'v1', sha: sha('c') }, AT, null);
      t.actions.choose({ kind: 'deleteTag', name: 'v1', remote: null });
      t.confirm();
    }],
    ['a hard reset', (t) => {
      t.actions.open({ kind: 'commit', sha: sha('c') }, AT, null);
      t.actions.choose({ kind: 'reset', to: sha('c'), mode: 'hard', label: 'main' });
      t.confirm();
    }],
    ['a cherry-pick', (t) => {
      t.actions.open({ kind: 'commit', sha: sha('c') }, AT, null);
      t.actions.choose({ kind: 'cherryPick', sha: sha('c') });
    }],
    ['a branch deletion', (t) => {
      t.actions.open({ kind: 'local', name: 'free' }, AT, null);
      t.actions.choose({ kind: 'delete', name: 'free', remote: null });
      t.confirm();
    }],
    ['the checkout of a remote branch from its menu', (t) => {
      t.actions.open({ kind: 'remote', remote: 'origin', name: 'new' }, AT, null);
      t.actions.choose({ kind: 'checkout', target: { kind: 'remote', remote: 'origin', name: 'new' } });
    }],
    ['the double click on a remote branch', (t) => t.actions.activateRow(sha('d'), null, AT)],
  ])('%s refused as busy says so', async (_what, act) => {
    const t = setup({ refs: held });
    (t.deps.run as ReturnType<typeof vi.fn>).mockResolvedValue(null);
    act(t);
    await flush();
    expect(t.ops).toEqual([]);
    expect(t.report.mock.calls).toEqual([[BUSY]]);
  });

  it("says so when the remote choice's rebase or reset is refused as busy", async () => {
    for (const how of ['rebase', 'reset'] as const) {
      const t = setup({ refs: held });
      const run = t.deps.run as ReturnType<typeof vi.fn>;
      run.mockResolvedValueOnce({ ok: true, answer: { status: repoStatus(), head: null, keptStash: null, outcome: { kind: 'needsChoice', rewritten: false, local: 2, remote: 1 } } });
      t.actions.activate({ kind: 'remote', remote: 'origin', name: 'new' }, AT);
      await flush();
      run.mockResolvedValue(null);
      t.actions.chooseRemote(how, 2);
      if (how === 'reset') t.confirm();
      await flush();
      expect(t.report.mock.calls, how).toEqual([[BUSY]]);
    }
  });

  it('checks out a local branch, and a remote branch with its automatic mode', async () => {
    const t = setup({ refs: held });
    t.actions.activate({ kind: 'local', name: 'free' }, AT);
    t.actions.activateRow(sha('d'), null, AT);
    await flush();
    expect(t.ops).toEqual([
      { kind: 'checkout', target: { kind: 'local', name: 'free' } },
      { kind: 'checkoutRemote', remote: 'origin', name: 'new', mode: 'auto' },
    ]);
  });

  it('asks how to bring a diverged local branch to its remote branch', async () => {
    const t = setup({ refs: held });
    (t.deps.run as ReturnType<typeof vi.fn>).mockResolvedValueOnce({ ok: true, answer: { status: repoStatus(), head: null, keptStash: null, outcome: { kind: 'needsChoice', rewritten: false, local: 2, remote: 1 } } });
    // From the remote branch's menu, the choice opens where the menu was.
    t.actions.open({ kind: 'remote', remote: 'origin', name: 'new' }, AT, null);
    t.actions.choose({ kind: 'checkout', target: { kind: 'remote', remote: 'origin', name: 'new' } });
    await flush();
    expect(t.overlay()).toMatchObject({ layer: 'remoteChoice', remote: 'origin', name: 'new', local: 2, rewritten: false, at: AT });
    t.actions.chooseRemote('reset', 2);
    expect(t.confirmText()).toEqual(['Reset new to origin/new? Your 2 commits on new will be dropped. Uncommitted changes stay.', 'Reset']);
    t.confirm();
    expect(t.ops.at(-1)).toEqual({ kind: 'checkoutRemote', remote: 'origin', name: 'new', mode: 'reset' });
  });

  it('carries whether the remote branch was force-pushed into the choice', async () => {
    const t = setup({ refs: held });
    (t.deps.run as ReturnType<typeof vi.fn>).mockResolvedValueOnce({ ok: true, answer: { status: repoStatus(), head: null, keptStash: null, outcome: { kind: 'needsChoice', rewritten: true, local: 1, remote: 3 } } });
    t.actions.activate({ kind: 'remote', remote: 'origin', name: 'new' }, AT);
    await flush();
    expect(t.overlay()).toMatchObject({ layer: 'remoteChoice', remote: 'origin', name: 'new', local: 1, rewritten: true });
  });

  it('picks the row\'s branch: none when the checked-out one is there, else a local one before a remote one', () => {
    const none = { has: () => false };
    expect(bestRef(sha('a'), held, none)).toBeNull();
    expect(bestRef(sha('c'), held, none)).toEqual({ kind: 'local', name: 'free' });
    expect(bestRef(sha('c'), held, { has: (r) => r === 'refs/heads/free' })).toBeNull();
  });
});

describe('name checks', () => {
  const existing = new Set(['main', 'v1']);
  it.each([
    ['branch', '', null, false],
    ['branch', 'has space', "Branch names can't contain spaces or ~ ^ : ? * [ \\", false],
    ['branch', '-x', "Branch names can't start with - or end with / . or .lock", false],
    ['branch', 'x.lock', "Branch names can't start with - or end with / . or .lock", false],
    ['branch', 'main', 'A branch with that name already exists', false],
    ['branch', 'feature/x', null, true],
    ['tag', 'v1', 'A tag with that name already exists', false],
    ['tag', 'a:b', "Tag names can't contain spaces or ~ ^ : ? * [ \\", false],
  ] as const)('%s name %j: %j', (kind, text, problem, ok) => {
    expect(checkName(kind, text, existing)).toEqual({ problem, ok });
  });

  it('refuses an unchanged name silently when renaming', () => {
    expect(checkName('branch', 'main', existing, 'main')).toEqual({ problem: null, ok: false });
  });
});

describe('leaving marks', () => {
  it('flags an ended deletion released (and failed when asked) for 400 ms, and drops marks of refs that went', () => {
    vi.useFakeTimers();
    const l = new LeavingRefs();
    const end = l.start('refs/heads/a');
    l.start('refs/heads/b');
    l.start('refs/remote-tags/origin/v1');
    end(true);
    expect(l.get().failed.has('refs/heads/a')).toBe(true);
    expect(l.get().released.has('refs/heads/a')).toBe(true);
    vi.advanceTimersByTime(FLAG_MS - 1);
    expect(l.get().failed.has('refs/heads/a')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(l.get().failed.size + l.get().released.size).toBe(0);
    l.report(refList());
    expect([...l.get().marks.keys()]).toEqual(['refs/remote-tags/origin/v1']);
  });
});

describe('confirmation texts', () => {
  it('counts the commits a reset to the remote drops', () => {
    expect(CONFIRM_TEXTS.resetToRemote('main', 'origin', 1)).toBe('Reset main to origin/main? Your commit on main will be dropped. Uncommitted changes stay.');
    expect(CONFIRM_TEXTS.worktreeDirty('w')).toBe('w has modified or untracked files. Delete them with the worktree?');
  });
});

describe('the remote dialog', () => {
  // The refs when the dialog opens, which remote it edits (null: a new one), the refs read after, and whether it still shows.
  it.each([
    ['stays while its remote is there', ['origin'], 'origin', ['origin', 'fork'], true],
    ['closes once its remote is gone', ['origin'], 'origin', ['fork'], false],
    ['does not open for a remote already gone', [], 'origin', null, false],
    ['stays for a new remote whatever the refs name', [], null, ['fork'], true],
    ['stays while the refs are not read', ['origin'], 'origin', 'unread', true],
  ] as [string, string[], string | null, string[] | 'unread' | null, boolean][])('%s', (_, before, editing, after, open) => {
    const t = setup({ refs: refList({ remotes: before.map((name) => remote(name)) }) });
    // Editing is chosen from what shows first (here the dialog of a new remote).
    t.actions.addRemote(null);
    if (editing !== null) t.actions.choose({ kind: 'editRemote', remote: editing });
    if (after === 'unread') t.actions.refsChanged(null);
    else if (after !== null) t.actions.refsChanged(refList({ remotes: after.map((name) => remote(name)) }));
    expect(t.overlay()?.layer === 'remote').toBe(open);
  });
});
