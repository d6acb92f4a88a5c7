import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FetchResult, PushResult } from '../../api/remotes';
import type { HookEvent, HookList, RefList, RepoStatus, TrackingRecord } from '../../api/types';
import { newCommitsText as noticeCount } from '../graph/graphModel';
import { HookRunStore } from './hookRuns';
import { noticeText, type Notice } from './operations';
import { AUTO_FETCH_MS, FIRST_CHECK_MS, NEWS_MS, SyncRunner, remoteOfUpstream, type SyncApi, type SyncDeps } from './sync';
import { deferred, repoStatus } from './testing';

const SHA = 'a'.repeat(40);
const TIP = 'b'.repeat(40);

interface Setup {
  runner: SyncRunner;
  api: { [K in keyof SyncApi]: ReturnType<typeof vi.fn> & SyncApi[K] };
  deps: SyncDeps;
  notices: (Notice | null)[];
  notice: () => Notice | null;
  hooks: HookRunStore;
  state: { status: RepoStatus | null; busy: boolean; hookList: HookList | null; tracking: Map<string, TrackingRecord>; refs: RefList | null };
}

const fetched = (newCommits = 0, newest: string | null = null): FetchResult => ({ newCommits, newest });

function setup(api: Partial<SyncApi> = {}, more: Partial<SyncDeps> = {}): Setup {
  const notices: (Notice | null)[] = [];
  const state: Setup['state'] = {
    status: repoStatus({ upstream: 'origin/main', remotes: ['origin'] }),
    busy: false,
    hookList: null,
    tracking: new Map(),
    refs: null,
  };
  const hooks = new HookRunStore(() => 0);
  const full = {
    fetch: vi.fn(async () => fetched()),
    push: vi.fn(async (): Promise<PushResult> => ({ upstream: 'origin/main' })),
    deleteRemoteBranch: vi.fn(async () => null),
    pushTag: vi.fn(async () => null),
    deleteRemoteTag: vi.fn(async () => null),
    cancelNetwork: vi.fn(async () => true),
    ...api,
  } as Setup['api'];
  const deps: SyncDeps = {
    pull: vi.fn(async () => ({ ok: true, pull: { kind: 'fastForwarded' as const } })),
    status: () => state.status,
    tracking: () => state.tracking,
    refs: () => state.refs,
    hookList: () => state.hookList,
    hooks,
    localBusy: () => state.busy,
    report: (n) => notices.push(n),
    clearHooks: vi.fn(),
    refreshRemoteTags: vi.fn(),
    frame: (cb) => cb(),
    ...more,
  };
  const runner = new SyncRunner(full, '/r', deps);
  runner.statusChanged();
  return { runner, api: full, deps, notices, notice: () => notices[notices.length - 1] ?? null, hooks, state };
}

const failure = (kind: string, more: Record<string, unknown> = {}) => ({ kind, message: '', detail: null, ...more });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the network slot', () => {
  it('Fetch during an auto-fetch cancels it, then runs once it has settled', async () => {
    const background = deferred<FetchResult>();
    const t = setup({
      fetch: vi.fn((_p: string, _r: string | null, bg: boolean) => (bg ? background.promise : Promise.resolve(fetched()))),
      cancelNetwork: vi.fn(async () => {
        background.reject(failure('cancelled'));
        return true;
      }),
    });
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(t.runner.get().running).toBe('autoFetch');
    const user = t.runner.run({ kind: 'fetch', remote: null });
    expect(t.api.cancelNetwork).toHaveBeenCalledWith('/r');
    await user;
    expect(t.api.fetch.mock.calls.map((c) => c[2])).toEqual([true, false]);
    expect(t.runner.get().running).toBeNull();
    // The cancelled auto-fetch is no failure.
    expect(t.runner.get().backgroundError).toBeNull();
    expect(t.runner.get().lastFetched).not.toBeNull();
  });

  it('refuses a user request while another user request holds the slot; an auto-fetch gives way to nothing', async () => {
    const push = deferred<PushResult>();
    const t = setup({ push: vi.fn(() => push.promise) });
    const first = t.runner.run({ kind: 'push', remote: null, branch: null, forceExpect: null, skipHooks: false });
    expect(t.runner.get().running).toBe('push');
    expect(await t.runner.run({ kind: 'fetch', remote: null })).toBeNull();
    expect(await t.runner.attempt({ kind: 'deleteRemote', remote: 'origin', name: 'x' })).toBeNull();
    expect(await t.runner.whileIdle(async () => 'saved')).toBeNull();
    push.resolve({ upstream: 'origin/main' });
    expect(await first).toEqual({ upstream: 'origin/main' });
    expect(await t.runner.whileIdle(async () => 'saved')).toBe('saved');
    expect(t.api.fetch).not.toHaveBeenCalled();
    // A request that ran but failed is told apart from a refused one.
    t.api.fetch.mockRejectedValueOnce(failure('networkFailed'));
    expect(await t.runner.attempt({ kind: 'fetch', remote: null })).toEqual({ value: null });
  });

  it('commit and push after a repository switch is cancelled', async () => {
    const fetch = deferred<FetchResult>();
    const t = setup({ fetch: vi.fn(() => fetch.promise) });
    const running = t.runner.run({ kind: 'fetch', remote: null });
    const pushed = t.runner.push(null, false);
    t.runner.setPath('/other');
    fetch.resolve(fetched(3, SHA));
    await expect(pushed).rejects.toMatchObject({ kind: 'cancelled', message: 'the repo changed' });
    expect(await running).toBeNull();
    expect(t.api.push).not.toHaveBeenCalled();
    expect(t.runner.get().news).toBeNull();
  });

  it('commit and push waits for a running push, then pushes to the given remote', async () => {
    const first = deferred<PushResult>();
    const push = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce({ upstream: 'fork/main' });
    const t = setup({ push });
    const running = t.runner.run({ kind: 'push', remote: null, branch: null, forceExpect: null, skipHooks: false });
    const queued = t.runner.push('fork', true);
    await vi.advanceTimersByTimeAsync(0);
    expect(push).toHaveBeenCalledTimes(1);
    first.resolve({ upstream: 'origin/main' });
    await running;
    expect(await queued).toEqual({ upstream: 'fork/main' });
    expect(push.mock.calls[1]![1]).toEqual({ remote: 'fork', branch: null, forceExpect: null, skipHooks: true });
  });
});

describe('auto-fetch', () => {
  const fetchCount = (t: Setup) => t.api.fetch.mock.calls.filter((c) => c[2] === true).length;

  it('checks 3 s after the start, then every 5 minutes', async () => {
    const t = setup();
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(fetchCount(t)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.api.fetch).toHaveBeenCalledWith('/r', null, true);
    await vi.advanceTimersByTimeAsync(AUTO_FETCH_MS - 1);
    expect(fetchCount(t)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchCount(t)).toBe(2);
  });

  it.each([
    ['the window has no focus', (t: Setup) => t.runner.setFocused(false), (t: Setup) => t.runner.setFocused(true)],
    ['the tab is hidden', (t: Setup) => t.runner.setActive(false), (t: Setup) => t.runner.setActive(true)],
  ])('waits while %s and checks on its return', async (_name, leave, back) => {
    const t = setup();
    t.runner.start(true, true);
    leave(t);
    await vi.advanceTimersByTimeAsync(AUTO_FETCH_MS * 2);
    expect(fetchCount(t)).toBe(0);
    back(t);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchCount(t)).toBe(1);
  });

  it.each([
    ['a local operation runs', (t: Setup) => void (t.state.busy = true), (t: Setup) => void (t.state.busy = false)],
    ['the status is not loaded', (t: Setup) => void (t.state.status = null), (t: Setup) => void (t.state.status = repoStatus({ remotes: ['origin'] }))],
    ['there is no remote', (t: Setup) => void (t.state.status = repoStatus({ remotes: [] })), (t: Setup) => void (t.state.status = repoStatus({ remotes: ['origin'] }))],
  ] as [string, (t: Setup) => void, (t: Setup) => void][])('while %s the check comes back every 3 s', async (_name, block, unblock) => {
    const t = setup();
    block(t);
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS * 3);
    expect(fetchCount(t)).toBe(0);
    unblock(t);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(fetchCount(t)).toBe(1);
  });

  it('never starts while a push runs', async () => {
    const push = deferred<PushResult>();
    const t = setup({ push: vi.fn(() => push.promise) });
    t.runner.start(true, true);
    const pushing = t.runner.run({ kind: 'push', remote: null, branch: null, forceExpect: null, skipHooks: false });
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS * 2);
    expect(fetchCount(t)).toBe(0);
    push.resolve({ upstream: 'origin/main' });
    await pushing;
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(fetchCount(t)).toBe(1);
  });

  it.each(['authFailed', 'hostKeyChanged', 'ssoBlocked'])('pauses after %s until a user action reaches the remote', async (kind) => {
    const fetch = vi.fn(async (_p: string, _r: string | null, bg: boolean) => {
      if (bg) throw failure(kind);
      return fetched();
    });
    const t = setup({ fetch });
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(t.runner.get().backgroundError?.kind).toBe(kind);
    expect(t.runner.get().autoFetchOn).toBe(false);
    // Nothing is shown in the notice strip for a background failure.
    expect(t.notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(AUTO_FETCH_MS * 3);
    expect(fetchCount(t)).toBe(1);
    // A failed user fetch does not lift the pause.
    fetch.mockRejectedValueOnce(failure('networkFailed'));
    await t.runner.run({ kind: 'fetch', remote: null });
    await vi.advanceTimersByTimeAsync(AUTO_FETCH_MS);
    expect(fetchCount(t)).toBe(1);
    await t.runner.run({ kind: 'fetch', remote: 'origin' });
    expect(t.runner.get().backgroundError).toBeNull();
    expect(t.runner.get().autoFetchOn).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTO_FETCH_MS);
    expect(fetchCount(t)).toBe(2);
  });

  it('keeps fetching after other failures, and shows them as the background error', async () => {
    const t = setup({ fetch: vi.fn(async () => Promise.reject(failure('networkFailed'))) });
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS + AUTO_FETCH_MS);
    expect(fetchCount(t)).toBe(2);
    expect(t.runner.get().backgroundError?.kind).toBe('networkFailed');
    expect(t.runner.get().autoFetchOn).toBe(true);
  });

  it('a push that succeeds lifts a sign-in pause and clears the background error', async () => {
    const t = setup({ fetch: vi.fn(async () => Promise.reject(failure('authFailed'))) });
    t.runner.start(true, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(t.runner.get().autoFetchOn).toBe(false);
    await t.runner.run({ kind: 'push', remote: null, branch: null, forceExpect: null, skipHooks: false });
    expect(t.runner.get().backgroundError).toBeNull();
    expect(t.runner.get().autoFetchOn).toBe(true);
  });
});

describe('new commits', () => {
  it('60 + 30 + 20 read "99+" and go 8 s after the last fetch', async () => {
    const answers = [fetched(60, 'c1'), fetched(30, 'c2'), fetched(20, 'c3')];
    const t = setup({ fetch: vi.fn(async () => answers.shift()!) });
    t.runner.start(true, false);
    for (let i = 0; i < 3; i++) {
      await t.runner.run({ kind: 'fetch', remote: null });
      await vi.advanceTimersByTimeAsync(NEWS_MS - 1000);
    }
    const news = t.runner.get().news!;
    expect(news).toEqual({ count: 100, newest: 'c3', nonce: 3 });
    expect(noticeCount(news.count)).toBe('99+ new commits');
    await vi.advanceTimersByTimeAsync(999);
    expect(t.runner.get().news).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.runner.get().news).toBeNull();
  });

  it('counts nothing from a hidden tab, drops the count when the tab hides, and ignores a pull’s fetch', async () => {
    const t = setup({ fetch: vi.fn(async () => fetched(5, 'c')) });
    t.runner.start(false, true);
    await t.runner.run({ kind: 'fetch', remote: null });
    expect(t.runner.get().news).toBeNull();
    t.runner.setActive(true);
    await t.runner.run({ kind: 'pull', mode: 'fastForward', allowRewritten: false, skipFetch: false });
    expect(t.runner.get().news).toBeNull();
    await t.runner.run({ kind: 'fetch', remote: null });
    expect(t.runner.get().news?.count).toBe(5);
    t.runner.setActive(false);
    expect(t.runner.get().news).toBeNull();
  });
});

describe('failures', () => {
  const sso = { org: 'acme', transport: 'https', credential: 'gh', rewritten: false };
  it.each([
    ['ssoBlocked', { sso }, 'sso', 'acme\u2019s SSO hasn\u2019t approved gh\u2019s token. Nothing was fetched.'],
    ['authFailed', { auth: { transport: 'https', helper: true, agent: null, passwordRefused: false, github: false } }, 'auth', 'The remote refused your saved sign-in. It may have expired or been revoked. Sign in again with a current token.'],
    ['hostKeyChanged', { host: 'example.com' }, 'auth', expect.stringContaining('The SSH key of example.com changed')],
    ['networkFailed', {}, 'failed', expect.any(String)],
  ])('a fetch failing with %s reports %s', async (kind, extra, notice, text) => {
    const t = setup({ fetch: vi.fn(async () => Promise.reject(failure(kind, extra))) });
    await t.runner.run({ kind: 'fetch', remote: null });
    expect(t.notice()?.kind).toBe(notice);
    expect(noticeText(t.notice()!)).toEqual(text);
  });

  it('a cancelled fetch reports nothing', async () => {
    const t = setup({ fetch: vi.fn(async () => Promise.reject(failure('cancelled'))) });
    await t.runner.run({ kind: 'fetch', remote: null });
    expect(t.notices).toEqual([null]);
  });
});

describe('pull', () => {
  it('fetches the upstream’s remote first, then pulls; a choice is offered for diverged histories', async () => {
    const pull = vi.fn(async () => ({ ok: true, pull: { kind: 'needsChoice' as const, rewritten: false, local: 2, remote: 3 } }));
    const t = setup({}, { pull });
    t.state.status = repoStatus({ branch: 'topic', upstream: 'up/stream/topic', remotes: ['up', 'up/stream'] });
    await t.runner.run({ kind: 'pull', mode: 'fastForward', allowRewritten: false, skipFetch: false });
    expect(t.api.fetch).toHaveBeenCalledWith('/r', 'up/stream', false);
    expect(pull).toHaveBeenCalledWith({ mode: 'fastForward', allowRewritten: false });
    expect(t.notice()).toEqual({ kind: 'pullChoice', branch: 'topic', upstream: 'up/stream/topic', rewritten: false, local: 2, remote: 3 });
    expect(noticeText(t.notice()!)).toBe('topic and up/stream/topic have diverged: 2 local and 3 remote commits.');
    expect(t.runner.get().lastFetched).not.toBeNull();
  });

  it('uses the tracked upstream over the status’s and says a force-pushed upstream left one commit out', async () => {
    const pull = vi.fn(async () => ({ ok: true, pull: { kind: 'needsChoice' as const, rewritten: true, local: 1, remote: 4 } }));
    const t = setup({}, { pull });
    t.state.tracking.set('main', { name: 'main', upstream: 'fork/main', ahead: 1, behind: 4, gone: false });
    t.state.status = repoStatus({ upstream: 'origin/main', remotes: ['origin', 'fork'] });
    await t.runner.run({ kind: 'pull', mode: 'fastForward', allowRewritten: false, skipFetch: false });
    expect(t.api.fetch).toHaveBeenCalledWith('/r', 'fork', false);
    expect(noticeText(t.notice()!)).toBe("fork/main was force-pushed. 1 local commit isn't on it.");
  });

  it('a failing fetch ends the pull before the local step', async () => {
    const t = setup({ fetch: vi.fn(async () => Promise.reject(failure('ssoBlocked'))) });
    await t.runner.run({ kind: 'pull', mode: 'merge', allowRewritten: false, skipFetch: false });
    expect(t.deps.pull).not.toHaveBeenCalled();
    expect(t.notice()).toMatchObject({ kind: 'sso', op: 'pull', background: false });
    expect(noticeText(t.notice()!)).toBe("GitHub single sign-on blocked this. Approve it for the org, then try again.");
  });

  it('skips the fetch when asked', async () => {
    const t = setup();
    await t.runner.run({ kind: 'pull', mode: 'rebase', allowRewritten: true, skipFetch: true });
    expect(t.api.fetch).not.toHaveBeenCalled();
    expect(t.deps.pull).toHaveBeenCalledWith({ mode: 'rebase', allowRewritten: true });
  });
});

describe('push', () => {
  const prePush: HookList = { source: 'hooksDir', dir: '.git/hooks', hooks: [{ name: 'pre-push', command: null }] };
  const push = { kind: 'push', remote: null, branch: null, forceExpect: null, skipHooks: false } as const;

  it('a rejected push offers the pull and a force push over the known remote tip', async () => {
    const t = setup({ push: vi.fn().mockRejectedValueOnce(failure('pushRejected')).mockResolvedValue({ upstream: 'origin/main' }) });
    t.state.refs = { head: { branch: 'main', target: SHA }, local: [], remote: [{ remote: 'origin', name: 'main', target: TIP }], remotes: [], tags: [], worktrees: [] };
    t.state.tracking.set('main', { name: 'main', upstream: 'origin/main', ahead: 1, behind: 1, gone: false });
    t.state.status = repoStatus({ upstream: 'origin/main', remotes: ['origin', 'fork'] });
    expect(await t.runner.run(push)).toBeNull();
    expect(t.notice()).toEqual({ kind: 'pushRejected', branch: 'main', upstream: 'origin/main', expect: TIP });
    await t.runner.forcePush({ branch: 'main', upstream: 'origin/main', expect: TIP });
    expect(t.api.push.mock.calls[1]![1]).toEqual({ remote: null, branch: 'main', forceExpect: TIP, skipHooks: false });
    await t.runner.forcePush({ branch: 'main', upstream: 'fork/main', expect: TIP });
    expect(t.api.push.mock.calls[2]![1]).toEqual({ remote: 'fork', branch: 'main', forceExpect: TIP, skipHooks: false });
    await t.runner.forcePush({ branch: 'main', upstream: 'origin/main', expect: null });
    expect(t.api.push).toHaveBeenCalledTimes(3);
  });

  it('a failing pre-push hook shows its run and output; "Push without hooks" pushes again skipping them', async () => {
    const pushCall = vi.fn(async (_p: string, req: { skipHooks: boolean }, onHook?: (e: HookEvent) => void): Promise<PushResult> => {
      if (req.skipHooks) return { upstream: 'origin/main' };
      onHook?.({ kind: 'started', hook: 'pre-push' });
      onHook?.({ kind: 'output', hook: 'pre-push', text: 'no\n' });
      onHook?.({ kind: 'finished', hook: 'pre-push', code: 1 });
      throw failure('hookFailed', { detail: 'no' });
    });
    const t = setup({ push: pushCall as never });
    t.state.hookList = prePush;
    await t.runner.run(push);
    expect(t.notices).toContainEqual({ kind: 'hooks', state: 'running', hook: 'pre-push', code: null, output: '', branch: 'main', remote: 'origin' });
    expect(noticeText(t.notices[1]!)).toBe('Pushing main to origin \u00b7 pre-push hook running');
    expect(t.notice()).toEqual({ kind: 'hooks', state: 'failed', hook: 'pre-push', code: 1, output: 'no', branch: 'main', remote: 'origin' });
    expect(noticeText(t.notice()!)).toBe('The pre-push hook stopped the push (exit 1). Nothing was sent; your commits are kept.');
    expect(t.hooks.get().runs.map((r) => r.outcome)).toEqual(['failed']);
    await t.runner.pushNoHooks();
    expect(pushCall.mock.calls[1]![1]).toMatchObject({ skipHooks: true });
    expect(t.hooks.get().runs.map((r) => r.outcome)).toEqual(['failed', 'skipped']);
  });

  it('a push without hooks leaves no run; a pushed hook run passes and clears its notice', async () => {
    const pushCall = vi.fn(async (_p: string, _r: unknown, onHook?: (e: HookEvent) => void): Promise<PushResult> => {
      onHook?.({ kind: 'started', hook: 'pre-push' });
      onHook?.({ kind: 'finished', hook: 'pre-push', code: 0 });
      return { upstream: 'origin/main' };
    });
    const plain = setup();
    await plain.runner.run(push);
    expect(plain.hooks.get().runs).toEqual([]);
    const t = setup({ push: pushCall as never });
    t.state.hookList = prePush;
    await t.runner.run(push);
    expect(t.hooks.get().runs.map((r) => r.outcome)).toEqual(['passed']);
    expect(t.deps.clearHooks).toHaveBeenCalled();
  });
});

describe('remoteOfUpstream', () => {
  it.each([
    ['origin/main', ['origin'], 'origin'],
    ['a/b/c', ['a', 'a/b'], 'a/b'],
    ['main', ['origin'], null],
    [null, ['origin'], null],
  ])('%s of %j is %s', (upstream, remotes, remote) => {
    expect(remoteOfUpstream(upstream, remotes)).toBe(remote);
  });
});

describe('remote ref writes', () => {
  it.each([
    ['hookFailed', true, { kind: 'refHookFailed', op: 'deleteRemote', remote: 'origin', name: 'topic', output: 'denied' }],
    ['networkFailed', true, { kind: 'failed', error: 'networkFailed', retry: false }],
    ['cancelled', false, null],
  ])('a remote branch deletion failing with %s brings the branch back (failed %s) and reports %o', async (kind, failed, notice) => {
    const t = setup({ deleteRemoteBranch: vi.fn(async () => Promise.reject(failure(kind, { detail: 'denied' }))) });
    const back = vi.fn();
    expect(await t.runner.run({ kind: 'deleteRemote', remote: 'origin', name: 'topic' }, back)).toBe(false);
    expect(back).toHaveBeenCalledWith(failed);
    expect(t.notice()).toEqual(notice);
  });

  it('a tag push updates that remote’s tags; a tag deletion in the slot answers whether it worked', async () => {
    const changeRemoteTag = vi.fn();
    const t = setup({ deleteRemoteTag: vi.fn().mockRejectedValueOnce(failure('hookFailed', { detail: 'no' })).mockResolvedValue(null) }, { changeRemoteTag });
    expect(await t.runner.run({ kind: 'pushTag', remote: 'origin', name: 'v1' })).toBe(true);
    expect(changeRemoteTag).toHaveBeenCalledWith('origin', 'v1', true);
    expect(await t.runner.removeRemoteTag('origin', 'v1')).toBe(false);
    expect(noticeText(t.notice()!)).toBe('A git hook stopped deleting tag v1 from origin.');
    expect(await t.runner.removeRemoteTag('origin', 'v1')).toBe(true);
    expect(changeRemoteTag).toHaveBeenLastCalledWith('origin', 'v1', false);
  });
});
