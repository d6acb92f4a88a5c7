import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../repo/testing';
import { networkActions, type NetworkApi } from './network';

function setup() {
  const api = {
    pull: vi.fn(async () => ({})),
    push: vi.fn(async () => ({ upstream: 'origin/main' })),
    fetch: vi.fn(async () => ({ newCommits: 0, newest: null })),
    pushTag: vi.fn(async () => null),
    deleteRemoteBranch: vi.fn(async () => null),
    deleteRemoteTag: vi.fn(async () => null),
  };
  const deps = { report: vi.fn(), refetch: vi.fn() };
  return { api, deps, net: networkActions(api as unknown as NetworkApi, '/r', deps) };
}

describe('network actions of the reference menus', () => {
  it('pushes a tag to the remote and reloads after it', async () => {
    const t = setup();
    expect(await t.net.pushTag('origin', 'v1')).toBe(true);
    expect(t.api.pushTag).toHaveBeenCalledWith('/r', 'origin', 'v1');
    expect(t.deps.refetch).toHaveBeenCalledTimes(1);
    expect(await t.net.push('topic', null)).toBe(true);
    expect(t.api.push).toHaveBeenCalledWith('/r', { remote: null, branch: 'topic', forceExpect: null, skipHooks: false });
  });

  it('shows a failure as the notice, but not a cancel', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const t = setup();
    (t.api.deleteRemoteBranch as ReturnType<typeof vi.fn>).mockRejectedValueOnce({ kind: 'authFailed', message: '' });
    expect(await t.net.deleteRemote('origin', 'topic')).toBe(false);
    expect(t.deps.report).toHaveBeenCalledWith({ kind: 'failed', error: 'authFailed', retry: false });
    (t.api.fetch as ReturnType<typeof vi.fn>).mockRejectedValueOnce({ kind: 'cancelled', message: '' });
    expect(await t.net.fetch('origin')).toBe(false);
    expect(t.deps.report).toHaveBeenCalledTimes(1);
    expect(t.deps.refetch).not.toHaveBeenCalled();
  });

  it('refuses a second action while one runs', async () => {
    const t = setup();
    const slow = deferred<null>();
    (t.api.deleteRemoteTag as ReturnType<typeof vi.fn>).mockReturnValueOnce(slow.promise);
    const first = t.net.deleteRemoteTag('origin', 'v1');
    expect(t.net.running()).toBe('deleteRemoteTag');
    expect(await t.net.pushTag('origin', 'v2')).toBe(false);
    expect(t.deps.report).toHaveBeenCalledWith({ kind: 'failed', error: 'repoBusy', retry: false });
    slow.resolve(null);
    expect(await first).toBe(true);
    await flush();
    expect(t.net.running()).toBeNull();
  });
});
