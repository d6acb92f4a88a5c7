import { describe, expect, it } from 'vitest';
import type { Api } from '../../api/client';
import { heldListeners } from '../../lib/store';
import { VornApiError } from '../../lib/error';
import { NO_PICKS } from '../picks/picks';
import { RepoSessions, type RepoSession } from './session';

/** An API whose every call is recorded and never answers: the tabs' loads stay on their way. */
function recordingApi() {
  const calls: string[] = [];
  const api = new Proxy({}, { get: (_, name) => (...args: unknown[]) => (calls.push(`${String(name)} ${String(args[0])}`), new Promise(() => undefined)) });
  return { api: api as Api, calls };
}

describe('the sessions of the tabs', () => {
  it('keeps one session per tab, and a closed tab leaves no listener in the stores and loads nothing more', () => {
    const before = heldListeners();
    const { api, calls } = recordingApi();
    const sessions = new RepoSessions(api);
    const a = sessions.sessionFor('/r/a', null);
    const b = sessions.sessionFor('/r/b', null);
    expect(sessions.sessionFor('/r/a', null)).toBe(a);
    // What a session's own stores listen to in each other, as many in every tab.
    const own = (heldListeners() - before) / 2;
    // What the views of a tab do: read every store, start the loads, select a commit.
    const offs = [a, b].flatMap((s) => s.stores().map((store) => store.subscribe(() => undefined)));
    for (const s of [a, b]) {
      s.status.start();
      s.refs.start();
      s.selection.set({ sha: 'c0ffee', index: 3 });
    }
    const perTab = a.stores().length;
    expect(heldListeners() - before).toBe(2 * (perTab + own));

    sessions.keep(['/r/b']);
    expect(heldListeners() - before).toBe(perTab + own);
    const asked = calls.length;
    a.refs.refetch();
    a.status.refetch();
    expect(calls.length).toBe(asked);
    expect(sessions.sessionFor('/r/a', null)).not.toBe(a);

    sessions.disposeAll();
    expect(heldListeners()).toBe(before);
    for (const off of offs) off();
    expect(heldListeners()).toBe(before);
  });

  it('takes the answers boot asked for only for the repository they belong to', () => {
    const { api, calls } = recordingApi();
    const taken: string[] = [];
    const once = <T,>(name: string) => ({ take: () => (taken.push(name), new Promise<T>(() => undefined)) });
    const prefetch = { path: '/r/boot', status: once('status'), graph: once('graph'), refs: once('refs') } as never;
    const sessions = new RepoSessions(api);
    sessions.sessionFor('/r/other', prefetch);
    expect(taken).toEqual([]);
    const s = sessions.sessionFor('/r/boot', prefetch);
    expect(taken).toEqual(['status', 'refs']);
    s.refs.start();
    expect(calls.filter((c) => c.startsWith('listRefs'))).toEqual([]);
    sessions.disposeAll();
  });
});

describe('whether a tab is busy', () => {
  // Each source as its store shows it while it runs.
  const sources: [string, (s: RepoSession) => void][] = [
    ['a local operation', (s) => s.runner.set({ ...s.runner.get(), busy: 'merge' })],
    ['a fetch the user asked for', (s) => s.sync.set({ ...s.sync.get(), running: 'fetch' })],
    ['a push', (s) => s.sync.set({ ...s.sync.get(), running: 'push' })],
    ['an AI job', (s) => s.aiRunner.set({ running: { kind: 'message' } as never, cancelling: false })],
    ['a commit being written', (s) => s.flow.set({ ...s.flow.get(), busy: 'commit' })],
    ['the plan committing', (s) => s.compose.set({ ...s.compose.get(), busy: true })],
    ['an edit applying', (s) => s.rewrite.set({ ...s.rewrite.get(), applying: true })],
    ['a squash applying', (s) => s.squash.set({ ...s.squash.get(), state: { kind: 'applying' } as never })],
  ];

  it.each(sources)('is busy during %s and tells when it ends', (_, start) => {
    const { api } = recordingApi();
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r/a', null);
    const seen: boolean[] = [];
    const off = s.watchBusy((b) => seen.push(b));
    const idle = s.stores().map((store) => [store, store.get()] as const);
    start(s);
    for (const [store, value] of idle) store.set(value);
    off();
    start(s);
    expect(seen).toEqual([false, true, false]);
    expect(s.busy()).toBe(true);
    sessions.disposeAll();
  });

  it('is not busy for the background fetch', () => {
    const { api } = recordingApi();
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r/a', null);
    s.sync.set({ ...s.sync.get(), running: 'autoFetch' });
    expect(s.busy()).toBe(false);
    sessions.disposeAll();
  });

  it('loads the details of a commit as soon as it is selected, and clears a selection whose commit left the history', async () => {
    const { api } = recordingApi();
    const answers = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
    const getCommit = (_path: string, sha: string) => new Promise((resolve, reject) => answers.set(sha, { resolve, reject }));
    const sessions = new RepoSessions(new Proxy(api, { get: (target, name) => (name === 'getCommit' ? getCommit : Reflect.get(target, name)) }));
    const s = sessions.sessionFor('/r', null);
    s.selection.set({ sha: 'wip', index: 0 });
    expect(answers.size).toBe(0);
    s.selection.set({ sha: 'c1', index: 4 });
    expect([...answers.keys()]).toEqual(['c1']);
    answers.get('c1')!.resolve({ sha: 'c1', parents: [], files: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(s.details.commit.get()).toMatchObject({ sha: 'c1', details: { sha: 'c1' }, error: null });

    s.picks.set({ ...NO_PICKS, shas: ['c1', 'c2'] });
    s.selection.set({ sha: 'gone', index: 5 });
    answers.get('gone')!.reject(new VornApiError('unknownCommit', 'gone'));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.selection.get()).toBeNull();
    expect(s.picks.get()).toBe(NO_PICKS);
    sessions.disposeAll();
  });
});
