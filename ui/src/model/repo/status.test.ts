import { describe, expect, it, vi } from 'vitest';
import type { RepoStatus } from '../../api/types';
import { StatusStore, WriteQueue, type WriteSource } from './status';
import { deferred, flush, repoStatus } from './testing';

describe('StatusStore', () => {
  it('answers a refetch during a load with exactly one more load', async () => {
    const answers = [deferred<RepoStatus>(), deferred<RepoStatus>()];
    const getStatus = vi.fn(() => answers[getStatus.mock.calls.length - 1]!.promise);
    const store = new StatusStore({ getStatus }, '/r');
    store.start();
    store.refetch();
    store.refetch();
    expect(getStatus).toHaveBeenCalledTimes(1);
    answers[0]!.resolve(repoStatus({ branch: 'one' }));
    await flush();
    expect(store.get()).toMatchObject({ status: { branch: 'one' }, latest: false });
    expect(getStatus).toHaveBeenCalledTimes(2);
    answers[1]!.resolve(repoStatus({ branch: 'two' }));
    await flush();
    expect(store.get()).toMatchObject({ status: { branch: 'two' }, latest: true });
    expect(getStatus).toHaveBeenCalledTimes(2);
  });

  it("drops a load in flight when a write's answer arrives, and loads once more after it", async () => {
    const answers = [deferred<RepoStatus>(), deferred<RepoStatus>()];
    const getStatus = vi.fn(() => answers[getStatus.mock.calls.length - 1]!.promise);
    const store = new StatusStore({ getStatus }, '/r');
    store.start();
    store.apply(repoStatus({ branch: 'written' }));
    answers[0]!.resolve(repoStatus({ branch: 'stale' }));
    await flush();
    expect(store.get().status?.branch).toBe('written');
    expect(getStatus).toHaveBeenCalledTimes(2);
    answers[1]!.resolve(repoStatus({ branch: 'fresh' }));
    await flush();
    expect(store.get().status?.branch).toBe('fresh');
  });

  it('takes the prefetched answer once, keeps the last status on a failure, and ignores refetch while stopped', async () => {
    const getStatus = vi.fn(() => Promise.reject({ kind: 'io', message: 'x' }));
    const store = new StatusStore({ getStatus }, '/r', Promise.resolve(repoStatus({ branch: 'boot' })));
    store.start();
    await flush();
    expect(getStatus).not.toHaveBeenCalled();
    expect(store.get().status?.branch).toBe('boot');
    store.refetch();
    await flush();
    expect(store.get()).toMatchObject({ status: { branch: 'boot' }, error: 'io' });
    store.stop();
    store.refetch();
    expect(getStatus).toHaveBeenCalledTimes(1);
  });
});

function writes(): WriteSource & Record<string, ReturnType<typeof vi.fn>> {
  const ok = () => vi.fn((..._a: unknown[]) => Promise.resolve(repoStatus()));
  return {
    stageFiles: ok(),
    unstageFiles: ok(),
    discardFiles: ok(),
    stageAll: ok(),
    unstageAll: ok(),
    markResolved: ok(),
    takeSide: ok(),
    stashFiles: vi.fn((..._a: unknown[]) => Promise.resolve({ status: repoStatus(), head: 'h', keptStash: null })),
  } as never;
}

describe('WriteQueue', () => {
  it('drops a write asked for while another runs; a forced one waits its turn', async () => {
    const setStatus = vi.fn();
    const q = new WriteQueue(writes(), '/r', setStatus);
    const first = deferred<RepoStatus>();
    const order: string[] = [];
    const a = q.submit('one', async () => {
      order.push('one');
      return first.promise;
    });
    expect(q.get().busy).toBe(true);
    expect(await q.submit('dropped', async () => void order.push('dropped'))).toBeUndefined();
    const forced = q.submit('forced', async () => void order.push('forced'), true);
    await flush();
    expect(order).toEqual(['one']);
    first.resolve(repoStatus({ branch: 'after' }));
    expect(await a).toBeNull();
    expect(await forced).toBeNull();
    expect(order).toEqual(['one', 'forced']);
    expect(setStatus).toHaveBeenCalledWith(expect.objectContaining({ branch: 'after' }));
    expect(q.get()).toMatchObject({ busy: false, committing: false });
  });

  it('marks a commit as committing, and answers a failure with its kind', async () => {
    const q = new WriteQueue(writes(), '/r', vi.fn());
    const gate = deferred<null>();
    const run = q.submit('commit', () => gate.promise.then(() => Promise.reject({ kind: 'hookFailed', message: '' })));
    expect(q.get().committing).toBe(true);
    gate.resolve(null);
    expect(await run).toBe('hookFailed');
    // submit never shows its error; the caller does.
    expect(q.get()).toMatchObject({ busy: false, committing: false, error: null });
  });

  it('records a move as sent while it runs and shows a failed one only while errors are visible', async () => {
    const api = writes();
    api.stageFiles = vi.fn(() => Promise.reject({ kind: 'io', message: '' }));
    const q = new WriteQueue(api, '/r', vi.fn());
    const run = q.stage(['a', 'b']);
    expect(q.get().sent).toEqual({ side: 'unstaged', paths: new Set(['a', 'b']) });
    expect(q.get().sentRunning).toBe(true);
    expect(await run).toBe('io');
    expect(q.get()).toMatchObject({ error: 'io', sentRunning: false });
    q.setErrorsVisible(false);
    expect(q.get().error).toBeNull();
    await q.unstageAll();
    expect(q.get().sent).toEqual({ side: 'staged', paths: null });
    await q.discard(['a']);
    expect(q.get().sent).toBeNull();
  });

  it("stashes the given paths and applies the answer's status; a stash asked for during a write is dropped", async () => {
    const api = writes();
    const setStatus = vi.fn();
    const q = new WriteQueue(api, '/r', setStatus);
    const after = repoStatus({ branch: 'stashed' });
    api.stashFiles = vi.fn(async () => ({ status: after, head: 'h', keptStash: null }));
    expect(await q.stashFiles(['dir/a.txt'])).toBeNull();
    expect(api.stashFiles).toHaveBeenCalledWith('/r', { paths: ['dir/a.txt'] });
    expect(setStatus).toHaveBeenCalledWith(after);
    const gate = deferred<RepoStatus>();
    const running = q.submit('stageFiles', () => gate.promise);
    expect(await q.stashFiles(['b'])).toBeUndefined();
    expect(api.stashFiles).toHaveBeenCalledTimes(1);
    gate.resolve(repoStatus());
    await running;
    api.stashFiles = vi.fn(() => Promise.reject({ kind: 'nothingToStash', message: '' }));
    expect(await q.stashFiles(['b'])).toBe('nothingToStash');
  });

  it('drops the answer of a write made for the previous path', async () => {
    const setStatus = vi.fn();
    const q = new WriteQueue(writes(), '/r', setStatus);
    const gate = deferred<RepoStatus>();
    const run = q.submit('stageFiles', () => gate.promise);
    q.setPath('/other');
    expect(q.get().busy).toBe(false);
    gate.resolve(repoStatus());
    await run;
    expect(setStatus).not.toHaveBeenCalled();
  });
});
