import { describe, expect, it, vi } from 'vitest';
import type { RefList, StashEntry } from '../shared/api/types';
import { Loader, headOf, refsLoader, stashLoader, trackingLoader } from './loaders';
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
    [null, null, null],
  ])('%#: from the refs first, then the summary', (r, summary, head) => {
    expect(headOf(r, summary)).toEqual(head);
  });
});
