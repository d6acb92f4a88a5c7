import { describe, expect, it, vi } from 'vitest';
import type { RefList, StashEntry } from '../../api/types';
import { Loader, RemoteTagsStore, headOf, refsLoader, stashLoader, trackingLoader } from './loaders';
import type { RemoteTags } from '../../api/remotes';
import { deferred, flush } from './testing';

const stash = (index: number): StashEntry => ({ sha: `${index}`.repeat(40).slice(0, 40), index, message: '', summary: '', branch: 'main', parent: 'p', time: 0 });

describe('loaders', () => {
  it('loads once on start, and a refetch during a load gives exactly one more load', async () => {
    const answers = [deferred<number>(), deferred<number>()];
    const load = vi.fn(() => answers[load.mock.calls.length - 1]!.promise);
    const l = new Loader('test', load);
    l.start();
    l.start();
    l.refetch();
    l.refetch();
    expect(load).toHaveBeenCalledTimes(1);
    answers[0]!.resolve(1);
    await flush();
    expect(load).toHaveBeenCalledTimes(2);
    answers[1]!.resolve(2);
    await flush();
    expect(load).toHaveBeenCalledTimes(2);
    expect(l.get()).toEqual({ value: 2, error: null });
  });

  it('keeps the last value with the kind of a failure, and clears the kind on the next answer', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let fail = false;
    const l = new Loader('test', () => (fail ? Promise.reject({ kind: 'repoRead', message: '' }) : Promise.resolve('a')));
    l.start();
    await flush();
    fail = true;
    l.refetch();
    await flush();
    expect(l.get()).toEqual({ value: 'a', error: 'repoRead' });
    fail = false;
    l.refetch();
    await flush();
    expect(l.get()).toEqual({ value: 'a', error: null });
  });

  it('drops an answer that arrives after it was disposed', async () => {
    const answer = deferred<number>();
    const l = new Loader('test', () => answer.promise);
    l.start();
    l.dispose();
    answer.resolve(1);
    await flush();
    expect(l.get().value).toBeNull();
  });

  it('takes the answer boot already asked for on the first load, and asks the back end after', async () => {
    const listRefs = vi.fn(async () => refs('fresh', SHA));
    const l = refsLoader({ listRefs }, '/r', Promise.resolve(refs('booted', SHA)));
    l.start();
    await flush();
    expect(listRefs).not.toHaveBeenCalled();
    expect(l.get().value!.head.branch).toBe('booted');
    l.refetch();
    await flush();
    expect(listRefs).toHaveBeenCalledTimes(1);
    expect(l.get().value!.head.branch).toBe('fresh');
  });

  it('sorts the stash list by index', async () => {
    const api = { listStashes: vi.fn(async () => [stash(2), stash(0), stash(1)]) };
    const l = stashLoader(api, '/r');
    l.start();
    await flush();
    expect(api.listStashes).toHaveBeenCalledWith('/r');
    expect(l.get().value!.map((s) => s.index)).toEqual([0, 1, 2]);
  });

  it('keys tracking by branch name and asks for the refs of its path', async () => {
    const gone = { name: 'old', upstream: 'origin/old', ahead: 0, behind: 0, gone: true };
    const t = trackingLoader({ getTracking: async () => [{ name: 'main', upstream: 'origin/main', ahead: 2, behind: 150, gone: false }, gone] }, '/r');
    t.start();
    const listRefs = vi.fn(async () => refs('main', SHA));
    const r = refsLoader({ listRefs }, '/r');
    r.start();
    await flush();
    expect(t.get().value!.get('main')).toMatchObject({ ahead: 2, behind: 150 });
    expect(t.get().value!.get('old')).toBe(gone);
    expect(listRefs).toHaveBeenCalledWith('/r');
    expect(r.get().value!.head.branch).toBe('main');
  });
});

const SHA = 'abcdef0123456789abcdef0123456789abcdef01';
const refs = (branch: string | null, target: string | null): RefList => ({ head: { branch, target }, local: [], remote: [], remotes: [], tags: [], worktrees: [] });

describe('head', () => {
  it.each([
    [refs('main', SHA), null, { branch: 'main', detached: null }],
    [refs(null, SHA), { headBranch: 'stale' }, { branch: null, detached: 'abcdef0' }],
    [refs(null, null), null, { branch: null, detached: null }],
    [null, { headBranch: 'dev' }, { branch: 'dev', detached: null }],
    [null, { headBranch: 'dev', isDetached: false }, { branch: 'dev', detached: null }],
    [null, { headBranch: null, isDetached: true }, { branch: null, detached: null }],
    [null, null, null],
  ])('%#: from the refs first, then the summary', (r, summary, head) => {
    expect(headOf(r, summary)).toEqual(head);
  });
});

describe('remote tags', () => {
  /** A fake back end whose answers the test releases one by one, per remote. */
  function fake() {
    const pending: { remote: string; answer: ReturnType<typeof deferred<RemoteTags>> }[] = [];
    const api = {
      listRemoteTags: vi.fn((_path: string, remote: string) => {
        const answer = deferred<RemoteTags>();
        pending.push({ remote, answer });
        return answer.promise;
      }),
    };
    const answer = async (remote: string, tags: string[], truncated = false) => {
      const i = pending.findIndex((p) => p.remote === remote);
      pending.splice(i, 1)[0]!.answer.resolve({ remote, tags, truncated });
      await flush();
    };
    const fail = async (remote: string) => {
      const i = pending.findIndex((p) => p.remote === remote);
      pending.splice(i, 1)[0]!.answer.reject({ kind: 'authFailed', message: '' });
      await flush();
    };
    return { api, pending, answer, fail };
  }

  it('loads every remote, maps each tag to the remotes that have it, and names the remotes it is unsure of', async () => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin', 'fork', 'mirror']);
    expect(f.api.listRemoteTags.mock.calls).toEqual([['/r', 'origin'], ['/r', 'fork'], ['/r', 'mirror']]);
    expect(s.get().unsure).toEqual(['origin', 'fork', 'mirror']);
    await f.answer('origin', ['v2', 'v1', 'V3']);
    await f.answer('fork', ['v1'], true);
    expect(s.get().lists.get('origin')!.tags).toEqual(['V3', 'v1', 'v2']);
    expect(Object.fromEntries(s.get().byTag)).toEqual({ V3: ['origin'], v1: ['origin', 'fork'], v2: ['origin'] });
    expect(s.get().unsure).toEqual(['fork', 'mirror']);
  });

  it.each([
    ['inserts a pushed tag at its sorted place', ['a', 'c'], false, 'b', true, ['a', 'b', 'c']],
    ['removes a deleted tag', ['a', 'b'], false, 'a', false, ['b']],
    ['leaves a list that already has the tag', ['a', 'b'], false, 'b', true, ['a', 'b']],
    ['leaves a list without the deleted tag', ['a'], false, 'z', false, ['a']],
    ['inserts into a cut list before its end', ['a', 'c'], true, 'b', true, ['a', 'b', 'c']],
    ['leaves a cut list when the tag sorts after its end', ['a', 'c'], true, 'd', true, ['a', 'c']],
  ])('%s', async (_name, tags, truncated, tag, present, after) => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin']);
    await f.answer('origin', tags, truncated);
    s.change('origin', tag, present);
    expect(s.get().lists.get('origin')!.tags).toEqual(after);
    // Every change is checked with the remote.
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(2);
  });

  it('ignores the answer a local change overtook, and asks once more', async () => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin']);
    s.change('origin', 'v9', true);
    s.change('origin', 'v8', true);
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(1);
    await f.answer('origin', ['v1']);
    expect(s.get().lists.has('origin')).toBe(false);
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(2);
    await f.answer('origin', ['v1', 'v8', 'v9']);
    expect(s.get().lists.get('origin')!.tags).toEqual(['v1', 'v8', 'v9']);
    expect(f.pending).toHaveLength(0);
  });

  it('shows a tag pushed while a listing is on its way at once, and ignores that listing', async () => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin']);
    await f.answer('origin', ['a', 'c']);
    s.refresh();
    s.change('origin', 'b', true);
    expect(s.get().byTag.get('b')).toEqual(['origin']);
    await f.answer('origin', ['a', 'c']);
    expect(s.get().lists.get('origin')!.tags).toEqual(['a', 'b', 'c']);
    // The change asks once more; that answer is taken.
    await f.answer('origin', ['a', 'b', 'c', 'd']);
    expect(s.get().lists.get('origin')!.tags).toEqual(['a', 'b', 'c', 'd']);
    expect(f.pending).toHaveLength(0);
  });

  it('queues exactly one more request during a load, refreshing one remote or all', async () => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin', 'fork']);
    s.refresh('origin');
    s.refresh('origin');
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(2);
    await f.answer('origin', ['v1']);
    expect(f.api.listRemoteTags.mock.calls.slice(2)).toEqual([['/r', 'origin']]);
    await f.answer('origin', ['v1']);
    await f.answer('fork', []);
    s.refresh();
    expect(f.api.listRemoteTags.mock.calls.slice(3)).toEqual([['/r', 'origin'], ['/r', 'fork']]);
  });

  it('logs a failing remote once until it answers again, keeping its last list', async () => {
    const log = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin']);
    await f.answer('origin', ['v1']);
    for (let i = 0; i < 2; i++) {
      s.refresh();
      await f.fail('origin');
    }
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0]![0]).toContain('listRemoteTags');
    expect(log.mock.calls[0]![1]).toBe('authFailed');
    expect(s.get().lists.get('origin')!.tags).toEqual(['v1']);
    s.refresh();
    await f.answer('origin', ['v2']);
    s.refresh();
    await f.fail('origin');
    expect(log).toHaveBeenCalledTimes(2);
    log.mockRestore();
  });

  it('forgets a remote that left the list, dropping its late answer; an unchanged list loads nothing', async () => {
    const f = fake();
    const s = new RemoteTagsStore(f.api, '/r');
    s.setRemotes(['origin', 'gone']);
    s.setRemotes(['origin']);
    await f.answer('gone', ['v1']);
    expect([...s.get().lists.keys()]).toEqual([]);
    expect(s.get().unsure).toEqual(['origin']);
    // A changed list loads every remote again (behind the one still running); the same list does not.
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(2);
    await f.answer('origin', ['v0']);
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(3);
    s.setRemotes(['origin']);
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(3);
    s.change('gone', 'v1', true);
    expect(f.api.listRemoteTags).toHaveBeenCalledTimes(3);
  });
});
