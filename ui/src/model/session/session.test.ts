import { describe, expect, it } from 'vitest';
import type { Api } from '../../api/client';
import type { GraphPage } from '../../api/graph';
import { heldListeners } from '../../lib/store';
import { VornApiError } from '../../lib/error';
import { GraphStore } from '../graph/graphStore';
import { NO_PICKS } from '../picks/picks';
import { WIP_SHA } from '../details/detailsStore';
import { UNLISTED_PROFILES } from '../app/repoSettings';
import { SHA, change, repoStatus } from '../repo/testing';
import { RepoSessions, type RepoSession } from './session';
import { eventApi } from './testing';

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

/** An API that answers every call at once (an empty graph, no stashes, no tracking) and records it, with the back end's side of the watch. */
function watchedApi() {
  const page: GraphPage = { snapshot: 's1', offset: 0, total: 0, complete: true, wip: false, stashes: false, refs: [], authors: [], rows: [] };
  const { api, calls, change } = eventApi({ getGraph: page, listStashes: [], getTracking: [] }, 'null');
  /** The calls made since the last look, without the path. */
  const since = () => calls.splice(0).map((c) => c.split(' ')[0]!);
  return { api, change, since };
}

const settled = () => new Promise((r) => setTimeout(r, 0));

/** What a test does to a session; `connected` keeps what undoes a connect. */
type SessionEvent = (s: RepoSession, connected: { undo: (() => void) | null }) => void;

/** The session of '/r' after the events of `steps`, each let settle. */
async function afterEvents(api: Api, events: Record<string, SessionEvent>, steps: readonly string[]) {
  const sessions = new RepoSessions(api);
  const s = sessions.sessionFor('/r', null);
  const connected = { undo: null as (() => void) | null };
  for (const step of steps) {
    events[step]!(s, connected);
    await settled();
  }
  return { sessions, s };
}

/** A session as its view leaves it: the loads started, the graph shown. */
async function shownSession(api: Api) {
  const sessions = new RepoSessions(api);
  const s = sessions.sessionFor('/r', null);
  s.status.start();
  for (const l of [s.stashes, s.refs, s.tracking]) l.start();
  s.graph.start();
  await settled();
  return { sessions, s };
}

describe('a change of the repository', () => {
  // What the screen's watch refreshed, in its order: the amended commit, the stashes, the
  // refs, the tracking, the report while it shows, the graph, and then the status.
  it.each([
    ['the refs', { refs: true }, false, ['listStashes', 'listRefs', 'getTracking', 'getGraph', 'getStatus']],
    ['the refs while the report shows', { refs: true }, true, ['listStashes', 'listRefs', 'getTracking', 'branchReport', 'getGraph', 'getStatus']],
    ['the index', { index: true }, true, ['getStatus']],
    ['the working tree', { worktree: true }, false, ['getStatus']],
  ] as const)('of %s refreshes what it touched, in order', async (_, what, reportShown, expected) => {
    const { api, change, since } = watchedApi();
    const { sessions, s } = await shownSession(api);
    s.setReportShown(reportShown);
    const hold = s.watch(true);
    await settled();
    since();
    change('/r', what);
    expect(since()).toEqual(expected);
    change('/r/other', { refs: true, index: true, worktree: true });
    expect(since()).toEqual([]);
    hold.release();
    sessions.disposeAll();
  });

  it('reads the amended commit first while the draft amends', async () => {
    const { api, change, since } = watchedApi();
    const { sessions, s } = await shownSession(api);
    s.drafts.setDraft('/r', { ...s.drafts.entry('/r').draft, amend: true });
    s.watch(true);
    await settled();
    since();
    change('/r', { refs: true });
    expect(since()).toEqual(['amendInfo', 'listStashes', 'listRefs', 'getTracking', 'getGraph', 'getStatus']);
    sessions.disposeAll();
  });

  it('waits while the tab is hidden and refreshes once when it shows', async () => {
    const { api, change, since } = watchedApi();
    const { sessions, s } = await shownSession(api);
    since();
    const hold = s.watch(false);
    await settled();
    expect(since()).toEqual(['watchRepo']);
    change('/r', { worktree: true });
    change('/r', { refs: true });
    change('/r', { index: true });
    expect(since()).toEqual([]);
    hold.setVisible(true);
    expect(since()).toEqual(['listStashes', 'listRefs', 'getTracking', 'getGraph', 'getStatus']);
    hold.setVisible(false);
    hold.setVisible(true);
    expect(since()).toEqual([]);
    sessions.disposeAll();
  });

  it('asks each store at most once more while its load is on its way', async () => {
    const { api, change, since } = watchedApi();
    const { sessions, s } = await shownSession(api);
    s.watch(true);
    await settled();
    since();
    for (let i = 0; i < 3; i++) change('/r', { refs: true });
    await settled();
    const asked = since();
    for (const name of ['listStashes', 'listRefs', 'getTracking', 'getGraph', 'getStatus']) expect(asked.filter((c) => c === name)).toHaveLength(2);
    sessions.disposeAll();
  });

  it('is watched while a view holds the watch, and not after the view lets go or the tab closes', async () => {
    const { api, change, since } = watchedApi();
    const { sessions, s } = await shownSession(api);
    since();
    const first = s.watch(true);
    await settled();
    expect(since()).toEqual(['watchRepo']);
    first.release();
    await settled();
    expect(since()).toEqual(['unwatchRepo']);
    change('/r', { refs: true });
    expect(since()).toEqual([]);

    s.watch(true);
    await settled();
    expect(since()).toEqual(['watchRepo']);
    sessions.disposeAll();
    await settled();
    expect(since()).toEqual(['unwatchRepo']);
    change('/r', { refs: true, index: true });
    s.watch(true);
    await settled();
    expect(since()).toEqual([]);
  });
});

describe('the graph of a tab', () => {
  it('is made with the session and goes with it', async () => {
    const { api, since } = watchedApi();
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    expect(s.graph).toBeInstanceOf(GraphStore);
    expect(s.stores()).toContain(s.graph);
    expect(since()).toEqual([]);
    s.graph.start();
    await settled();
    expect(since()).toEqual(['getGraph']);
    s.refetchGraph();
    expect(since()).toEqual(['getGraph']);
    await settled();

    sessions.keep([]);
    s.refetchGraph();
    s.graph.start();
    s.refetchGraph();
    await settled();
    expect(since()).toEqual([]);
  });

  it('takes the first page boot asked for only for its own repository', () => {
    const { api, since } = watchedApi();
    const taken: string[] = [];
    const once = (name: string) => ({ take: () => (taken.push(name), new Promise<never>(() => undefined)) });
    const prefetch = { path: '/r/boot', status: once('status'), graph: once('graph'), refs: once('refs') } as never;
    const sessions = new RepoSessions(api);
    sessions.sessionFor('/r/other', prefetch).graph.start();
    expect(since()).toEqual(['getGraph']);
    sessions.sessionFor('/r/boot', prefetch).graph.start();
    expect(taken).toEqual(['status', 'refs', 'graph']);
    expect(since()).toEqual([]);
    sessions.disposeAll();
  });

  it('selects the commit the locator found, clears the picks and tells the view its row', async () => {
    const { api } = watchedApi();
    const located = new Proxy(api, { get: (t, name) => (name === 'locateCommit' ? async () => 42 : Reflect.get(t, name)) });
    const sessions = new RepoSessions(located);
    const s = sessions.sessionFor('/r', null);
    s.picks.set({ ...NO_PICKS, shas: ['a', 'b'] });
    const rows: [number, boolean][] = [];
    const off = s.onLocated((row, quiet) => rows.push([row, quiet]));
    await s.locator.locate('c0ffee', true);
    expect(s.selection.get()).toEqual({ sha: 'c0ffee', index: 42 });
    expect(s.picks.get()).toBe(NO_PICKS);
    expect(rows).toEqual([[42, true]]);
    off();
    await s.locator.locate('beef');
    expect(rows).toHaveLength(1);
    sessions.disposeAll();
  });
});

describe('the tab while a view shows it', () => {
  const clean = repoStatus({ remotes: ['origin'] });
  const dirty = repoStatus({ remotes: ['origin'], unstaged: [change('a.txt')] });
  const refList = (...remotes: string[]) => ({ head: { branch: 'main', target: null }, local: [], remotes: remotes.map((name) => ({ name })), worktrees: [] }) as never;
  const events: Record<string, (s: RepoSession, connected: { undo: (() => void) | null }) => void> = {
    connect: (s, c) => void (c.undo = s.connect()),
    unmount: (_, c) => c.undo?.(),
    'a clean status': (s) => s.status.set({ status: clean, error: null, latest: true }),
    'a status with changes': (s) => s.status.set({ status: dirty, error: null, latest: true }),
    'the changes selected': (s) => s.selection.set({ sha: WIP_SHA, index: 0 }),
    'two commits picked': (s) => s.picks.set({ shas: [SHA('a'), SHA('b')], rows: new Map() }),
    'a write fails': (s) => s.queue.set({ ...s.queue.get(), error: 'indexLocked' } as never),
    'refs of two remotes': (s) => s.refs.set({ value: refList('origin', 'fork'), error: null }),
    'the same remotes again': (s) => s.refs.set({ value: refList('origin', 'fork'), error: null }),
    "a menu's AI request from one commit to another": (s) => s.answers.hand({ target: 'commit', sha: SHA('b') } as never, SHA('a'), SHA('b')),
    'the request\'s commit selected': (s) => s.selection.set({ sha: SHA('b'), index: 1 }),
    'another commit selected': (s) => s.selection.set({ sha: SHA('c'), index: 2 }),
    'a fetch runs': (s) => s.sync.set({ ...s.sync.get(), running: 'fetch' }),
    'the fetch ends': (s) => s.sync.set({ ...s.sync.get(), running: null }),
  };
  const started = ['getStatus /r', 'listStashes /r', 'listRefs /r', 'getTracking /r', 'listHooks /r', 'listRemoteTags /r origin'];
  /** Answers the stashes, the refs (one remote) and the tracking; the status and the rest stay on their way. */
  function answeringApi() {
    const calls: string[] = [];
    const answers: Record<string, unknown> = { listStashes: [], listRefs: refList('origin'), getTracking: [] };
    const api = new Proxy({}, { get: (_, name: string) => (...args: unknown[]) => (calls.push(`${name} ${args.map(String).join(' ')}`), name in answers ? Promise.resolve(answers[name]) : new Promise(() => undefined)) });
    return { api: api as Api, calls };
  }
  const idle = { asked: [] as string[], selection: null as string | null, picks: 0, writeError: null as string | null, aiRequest: false, reviews: 0 };

  // What the last event asked of the back end, and the stores' states after it.
  it.each([
    ['connecting starts the loads, reads the hooks and loads the tags of the remotes the refs name', ['connect'], { ...idle, asked: started }],
    ['the first status is what the tab opened on: the hooks are not read again', ['connect', 'a clean status'], idle],
    ['each later status reads the hooks again', ['connect', 'a clean status', 'a status with changes'], { ...idle, asked: ['listHooks /r'] }],
    ['a new remote loads its tags', ['connect', 'refs of two remotes'], { ...idle, asked: ['listRemoteTags /r fork'] }],
    ['the same remotes load nothing more', ['connect', 'refs of two remotes', 'the same remotes again'], idle],
    ['a running fetch reads nothing yet', ['connect', 'a fetch runs'], idle],
    ['a fetch that ends reads the refs and the tracking again', ['connect', 'a fetch runs', 'the fetch ends'], { ...idle, asked: ['listRefs /r', 'getTracking /r'] }],
    ['the changes stay selected while there are changes', ['connect', 'a status with changes', 'the changes selected', 'two commits picked'], { ...idle, selection: WIP_SHA, picks: 2 }],
    ['the selection and the picks go with the changes', ['connect', 'a status with changes', 'the changes selected', 'two commits picked', 'a clean status'], { ...idle, asked: ['listHooks /r'], reviews: 1 }],
    ['the changes cannot be selected while there are none', ['connect', 'a clean status', 'two commits picked', 'the changes selected'], idle],
    ['a failed write shows while there are changes', ['connect', 'a status with changes', 'a write fails'], { ...idle, writeError: 'indexLocked' }],
    ['a failed write goes with the changes', ['connect', 'a status with changes', 'a write fails', 'a clean status'], { ...idle, asked: ['listHooks /r'], reviews: 1 }],
    ["a menu's AI request waits while the selection is at either end of it", ['connect', "a menu's AI request from one commit to another", "the request's commit selected"], { ...idle, asked: [`getCommit /r ${SHA('b')}`], selection: SHA('b'), aiRequest: true }],
    ["a menu's AI request goes when another commit is selected", ['connect', "a menu's AI request from one commit to another", 'another commit selected'], { ...idle, asked: [`getCommit /r ${SHA('c')}`], selection: SHA('c') }],
    ['the next changes get a review of their own once the tree went clean', ['connect', 'a status with changes', 'a clean status', 'a status with changes', 'a clean status'], { ...idle, asked: ['listHooks /r'], reviews: 2 }],
    ['a first clean status starts no new review', ['connect', 'a clean status'], idle],
    ['unmounted, the stores no longer follow each other', ['connect', 'unmount', 'a clean status', 'the changes selected', 'two commits picked', 'a status with changes', 'a clean status', 'refs of two remotes', "a menu's AI request from one commit to another", 'a fetch runs', 'the fetch ends'], { ...idle, selection: WIP_SHA, picks: 2, aiRequest: true }],
    ['mounted again, they do', ['connect', 'unmount', 'connect', 'a clean status', 'a status with changes'], { ...idle, asked: ['listHooks /r'] }],
  ] as [string, string[], typeof idle][])('%s', async (_, steps, expected) => {
    const { api, calls } = answeringApi();
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const connected = { undo: null as (() => void) | null };
    let asked = 0;
    for (const step of steps) {
      asked = calls.length;
      events[step]!(s, connected);
      await settled();
    }
    expect({ asked: calls.slice(asked), selection: s.selection.get()?.sha ?? null, picks: s.picks.get().shas.length, writeError: s.queue.get().error, aiRequest: s.answers.pending.get() !== null, reviews: s.answers.generation.get() }).toEqual(expected);
    sessions.disposeAll();
  });

  // The form editing a commit and the rewrite's branch after each event.
  const editing = { kind: 'editing', summary: 's', body: '', profile: null, upstream: null, branch: 'main', head: SHA('h'), focus: 'summary' } as const;
  const more: Record<string, SessionEvent> = {
    ...events,
    'a commit selected': (s) => s.selection.set({ sha: SHA('a'), index: 1 }),
    'the same commit at another row': (s) => s.selection.set({ sha: SHA('a'), index: 4 }),
    'its message edited': (s) => s.editor.set(editing),
    'a rewrite fails on main': (s) => s.rewrite.set({ ...s.rewrite.get(), branch: 'main', error: 'indexLocked' } as never),
    'main checked out': (s) => s.status.set({ status: repoStatus({ branch: 'main' }), error: null, latest: true }),
    'topic checked out': (s) => s.status.set({ status: repoStatus({ branch: 'topic' }), error: null, latest: true }),
  };
  it.each([
    ['the form stays while the same commit moves to another row', ['connect', 'a commit selected', 'its message edited', 'the same commit at another row'], 'editing', null, null],
    ['the form closes when another commit is selected', ['connect', 'a commit selected', 'its message edited', 'another commit selected'], 'idle', null, null],
    ['the form closes when the changes are selected', ['connect', 'a status with changes', 'a commit selected', 'its message edited', 'the changes selected'], 'idle', 'main', null],
    ["the rewrite's failure stays while its branch is checked out", ['connect', 'main checked out', 'a rewrite fails on main', 'a status with changes'], 'idle', 'main', 'indexLocked'],
    ["the rewrite's failure goes with another branch", ['connect', 'main checked out', 'a rewrite fails on main', 'topic checked out'], 'idle', 'topic', null],
    ['unmounted, neither follows', ['connect', 'a commit selected', 'unmount', 'its message edited', 'another commit selected', 'a rewrite fails on main', 'topic checked out'], 'editing', 'main', 'indexLocked'],
  ] as [string, string[], string, string | null, string | null][])('%s', async (_, steps, form, branch, error) => {
    const { sessions, s } = await afterEvents(answeringApi().api, more, steps);
    expect({ form: s.editor.get().kind, branch: s.rewrite.get().branch, error: s.rewrite.get().error }).toEqual({ form, branch, error });
    sessions.disposeAll();
  });

  it('asks the repository\'s AI again when the profiles or its stored choice change, not for the profiles\' first listing', () => {
    const { api, calls } = recordingApi();
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const aiAsks = () => calls.filter((c) => c.startsWith('repoAi')).length;
    const listed = [{ file: 'work.gitconfig' }];
    s.aiSettings('/r', UNLISTED_PROFILES, undefined);
    expect(aiAsks()).toBe(1);
    s.aiSettings('/r', listed, undefined);
    expect(aiAsks()).toBe(1);
    s.aiSettings('/r', [...listed], undefined);
    expect(aiAsks()).toBe(2);
    s.aiSettings('/r', listed, 'claude');
    expect(aiAsks()).toBe(3);
    sessions.disposeAll();
  });
});

describe('the selection after the graph reloads', () => {
  const c = SHA('c');
  const b = SHA('b');
  const p = SHA('e');
  /** A client that answers where each commit stands now (`rows`, null for one that left the history) and the refs' HEAD. */
  function locatingApi(rows: Record<string, number | null>) {
    const calls: string[] = [];
    const answers: Record<string, (...args: unknown[]) => unknown> = {
      locateCommit: (_path, sha) => rows[sha as string] ?? null,
      listRefs: () => ({ head: { branch: 'main', target: SHA('f') }, local: [], remotes: [], worktrees: [] }),
      listStashes: () => [],
      getTracking: () => [],
    };
    const api = new Proxy({}, { get: (_, name: string) => (...args: unknown[]) => (calls.push(`${name} ${String(args[1] ?? args[0])}`), name in answers ? Promise.resolve(answers[name]!(...args)) : new Promise(() => undefined)) });
    return { api: api as Api, calls };
  }
  const events: Record<string, (s: RepoSession, connected: { undo: (() => void) | null }) => void> = {
    connect: (s, x) => void (x.undo = s.connect()),
    unmount: (_, x) => x.undo?.(),
    'the graph shows': (s) => s.graph.set({ ...s.graph.get(), snapshot: 's1' }),
    'the graph reloads': (s) => s.graph.set({ ...s.graph.get(), snapshot: 's2' }),
    'a commit selected at row 3': (s) => s.selection.set({ sha: c, index: 3 }),
    'two commits picked': (s) => s.picks.set({ shas: [c, p], rows: new Map([[c, 3], [p, 9]]) }),
    "the commit's branch was seen leaving from its base": (s) => s.leavingBases.set(c, { base: b }),
  };
  const at = (s: RepoSession) => {
    const sel = s.selection.get();
    return sel ? `${sel.sha.slice(0, 1)}@${sel.index}` : null;
  };

  it.each([
    ['the selected commit moves with its row', { [c]: 7 }, ['connect', 'the graph shows', 'a commit selected at row 3', 'the graph reloads'], { selection: 'c@7', picks: 0 }],
    ['a commit that left the history is no longer selected', {}, ['connect', 'the graph shows', 'a commit selected at row 3', 'the graph reloads'], { selection: null, picks: 0 }],
    ['a commit that left with its branch falls back to the base the branch grew from', { [b]: 5 }, ['connect', 'the graph shows', 'a commit selected at row 3', "the commit's branch was seen leaving from its base", 'the graph reloads'], { selection: 'b@5', picks: 0 }],
    ['the picks follow their commits', { [c]: 4, [p]: 12 }, ['connect', 'the graph shows', 'a commit selected at row 3', 'two commits picked', 'the graph reloads'], { selection: 'c@4', picks: 2 }],
    ['a pick that left the history is dropped', { [c]: 4 }, ['connect', 'the graph shows', 'a commit selected at row 3', 'two commits picked', 'the graph reloads'], { selection: 'c@4', picks: 0 }],
    ['the first graph locates nothing', { [c]: 7 }, ['connect', 'a commit selected at row 3', 'the graph shows'], { selection: 'c@3', picks: 0 }],
    ['unmounted, a reload locates nothing', { [c]: 7 }, ['connect', 'the graph shows', 'a commit selected at row 3', 'unmount', 'the graph reloads'], { selection: 'c@3', picks: 0 }],
  ] as [string, Record<string, number | null>, string[], { selection: string | null; picks: number }][])('%s', async (_, rows, steps, expected) => {
    const { api, calls } = locatingApi(rows);
    const { sessions, s } = await afterEvents(api, events, steps);
    await settled();
    expect({ selection: at(s), picks: s.picks.get().shas.length }).toEqual(expected);
    const located = calls.filter((x) => x.startsWith('locateCommit')).length;
    expect(located > 0).toBe(steps.at(-1) === 'the graph reloads' && !steps.includes('unmount'));
    sessions.disposeAll();
  });
});
