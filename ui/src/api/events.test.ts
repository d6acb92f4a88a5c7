import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from '../lib/error';
import { FACILITY } from './shell/protocol';
import { FakeBackend, fakeShell } from './shell/fake';
import { createApi } from './client';

function setup(label = 'main') {
  const { shell, backend } = fakeShell(label);
  return { api: createApi(shell), backend };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const prompt = {
  id: 7,
  target: { repo: { path: '/r', op: 'fetch', extra: 1 } },
  kind: 'secret',
  host: 'example.org',
  username: null,
  keyFile: null,
  keyType: null,
  fingerprint: null,
  text: null,
  attempt: 1,
  remember: { kind: 'offer', helper: 'store', extra: 2 },
  more: 3,
};

const release = { version: '2.0.0', notes: null, date: '2026-01-01' };

// [member, event, payload, expected handler argument or "dropped"]
const EVENT_CASES: Array<[string, string, unknown, unknown]> = [
  ['onCredentialPrompt', 'credential-prompt', prompt, {
    ...prompt,
    target: { repo: { path: '/r', op: 'fetch' } },
    remember: { kind: 'offer', helper: 'store' },
    more: undefined,
  }],
  ['onCredentialPrompt', 'credential-prompt', (({ text: _t, ...p }) => p)(prompt), 'dropped'],
  ['onCredentialPrompt', 'credential-prompt', { ...prompt, kind: 'password' }, 'dropped'],
  ['onCredentialPrompt', 'credential-prompt', { ...prompt, target: { clone: { id: 3, name: 'x' } } }, { ...prompt, target: { clone: { id: 3, name: 'x' } }, remember: { kind: 'offer', helper: 'store' }, more: undefined }],
  ['onCredentialPrompt', 'credential-prompt', { ...prompt, target: { repo: { path: '/r', op: 'pull' }, clone: { id: 3, name: 'x' } } }, 'dropped'],
  ['onCredentialPrompt', 'credential-prompt', { ...prompt, remember: { kind: 'offer', helper: 'keyring' } }, 'dropped'],
  ['onCredentialWait', 'credential-wait', { target: { clone: { id: 1, name: 'n' } }, waiting: true }, { target: { clone: { id: 1, name: 'n' } }, waiting: true }],
  ['onCredentialWait', 'credential-wait', { target: { clone: { id: '1', name: 'n' } }, waiting: true }, 'dropped'],
  ['onCredentialPromptClosed', 'credential-prompt-closed', 4, 4],
  ['onCredentialPromptClosed', 'credential-prompt-closed', -1, 'dropped'],
  ['onCredentialPromptClosed', 'credential-prompt-closed', 1.5, 'dropped'],
  ['onRepoChanged', 'repo-changed', { path: '/r', refs: true, index: false, worktree: true, x: 1 }, { path: '/r', refs: true, index: false, worktree: true }],
  ['onRepoChanged', 'repo-changed', { path: '/r', refs: 'yes', index: false, worktree: true }, 'dropped'],
  ['onCloneProgress', 'clone-progress', { id: 2, phase: 'receiving', percent: 40 }, { id: 2, phase: 'receiving', percent: 40 }],
  ['onCloneProgress', 'clone-progress', { id: 2, phase: 'done', percent: 100 }, 'dropped'],
  ['onLibraryChanged', 'library-changed', { revision: 2, entries: [], hintHidden: false }, { revision: 2, entries: [], hintHidden: false }],
  ['onLibraryChanged', 'library-changed', { revision: 2, entries: [{ path: '/a' }], hintHidden: false }, 'dropped'],
  ['onQuitStopping', 'quit-stopping', ['clone', 'ai'], ['clone', 'ai']],
  ['onQuitStopping', 'quit-stopping', [], 'dropped'],
  ['onQuitStopping', 'quit-stopping', ['clone', 'download'], 'dropped'],
  ['onQuitConfirm', 'quit-confirm', 0, 0],
  ['onQuitConfirm', 'quit-confirm', 2.5, 'dropped'],
  ['onQuitConfirm', 'quit-confirm', -3, 'dropped'],
  ['onUpdateState', 'update-state', { phase: 'ready', release: { ...release, x: 1 } }, { phase: 'ready', release }],
  ['onUpdateState', 'update-state', { phase: 'available', release: { version: '', notes: null, date: null } }, 'dropped'],
  ['onUpdateState', 'update-state', { phase: 'upToDate' }, 'dropped'],
  ['onUpdateState', 'update-state', { phase: 'sleeping' }, 'dropped'],
  ['onLaunch', 'launch', { kind: 'handoff', x: 1 }, { kind: 'handoff' }],
  ['onLaunch', 'launch', { kind: 'ready', status: 'Starting…', target: null }, { kind: 'ready', status: 'Starting…', target: null }],
  ['onLaunch', 'launch', { kind: 'ready', status: 'S', target: { x: 1, y: 2, width: 3, height: 4, z: 5 } }, { kind: 'ready', status: 'S', target: { x: 1, y: 2, width: 3, height: 4 } }],
  ['onLaunch', 'launch', { kind: 'ready', status: 'S', target: { x: 1, y: 2, width: 3 } }, 'dropped'],
  ['onLaunch', 'launch', { kind: 'ready', status: 'S' }, 'dropped'],
  ['onLaunch', 'launch', { kind: 'goodbye' }, 'dropped'],
];

describe('event payloads', () => {
  it.each(EVENT_CASES)('%s: "%s" %j', async (member, event, payload, expected) => {
    const { api, backend } = setup();
    const handler = vi.fn();
    (api as unknown as Record<string, (h: unknown) => () => void>)[member]!(handler);
    await flush();
    backend.emit(event, payload, member === 'onLaunch' ? 'main' : null);
    if (expected === 'dropped') expect(handler).not.toHaveBeenCalled();
    else {
      expect(handler).toHaveBeenCalledTimes(1);
      expect(handler.mock.calls[0]![0]).toStrictEqual(JSON.parse(JSON.stringify(expected)));
    }
  });

  it('calls the launch-path handler without arguments, and only for the boolean true', async () => {
    const { api, backend } = setup();
    const handler = vi.fn();
    api.onLaunchPath(handler);
    await flush();
    backend.emit('launch-path', 'true');
    backend.emit('launch-path', 1);
    expect(handler).not.toHaveBeenCalled();
    backend.emit('launch-path', true);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0]).toEqual([]);
  });
});

describe('subscriptions', () => {
  afterEach(() => setLogSink(null));

  it('registers "launch" for the page\'s own window label, others for every window', async () => {
    const { api, backend } = setup('splash');
    api.onLaunch(() => undefined);
    api.onRepoChanged(() => undefined);
    await flush();
    expect(backend.callsOf(FACILITY.listen).map((c) => c.args)).toEqual([
      { event: 'launch', target: 'splash' },
      { event: 'repo-changed', target: null },
    ]);
  });

  it('delivers "launch" addressed to this window or to all, not to another window', async () => {
    const { api, backend } = setup('splash');
    const handler = vi.fn();
    api.onLaunch(handler);
    await flush();
    backend.emit('launch', { kind: 'listening' }, 'main');
    expect(handler).not.toHaveBeenCalled();
    backend.emit('launch', { kind: 'handoff' }, 'splash');
    expect(handler).toHaveBeenCalledWith({ kind: 'handoff' });
  });

  it('answers the unsubscribe at once, calls the ready callback once registered, and stops delivery', async () => {
    const { api, backend } = setup();
    const handler = vi.fn();
    const ready = vi.fn();
    const unsubscribe = api.onLaunch(handler, ready);
    expect(typeof unsubscribe).toBe('function');
    expect(ready).not.toHaveBeenCalled();
    await flush();
    expect(ready).toHaveBeenCalledTimes(1);
    unsubscribe();
    unsubscribe();
    await flush();
    expect(backend.callsOf(FACILITY.unlisten)).toHaveLength(1);
    backend.emit('launch', { kind: 'handoff' }, 'main');
    expect(handler).not.toHaveBeenCalled();
  });

  it('undoes a registration that completes after the subscription ended', async () => {
    const { api, backend } = setup();
    let complete!: () => void;
    backend.on(FACILITY.listen, () => new Promise((resolve) => (complete = () => resolve({ ok: 41 }))));
    const ready = vi.fn();
    const handler = vi.fn();
    const unsubscribe = api.onLaunch(handler, ready);
    await flush();
    unsubscribe();
    expect(backend.callsOf(FACILITY.unlisten)).toHaveLength(0);
    complete();
    await flush();
    expect(backend.callsOf(FACILITY.unlisten).map((c) => c.args)).toEqual([{ event: 'launch', id: 41 }]);
    expect(ready).not.toHaveBeenCalled();
    backend.emit('launch', { kind: 'handoff' }, 'main');
    expect(handler).not.toHaveBeenCalled();
  });

  it('reports a failed registration and never calls the handler', async () => {
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { api, backend } = setup();
    backend.on(FACILITY.listen, () => ({ reject: 'event.listen not allowed' }));
    const handler = vi.fn();
    api.onQuitConfirm(handler);
    await flush();
    expect(warn).toHaveBeenCalledWith('could not listen for quit-confirm');
    expect(sent).toEqual([{ source: 'failure', what: 'listen', kind: 'local', debug: false }]);
    backend.emit('quit-confirm', 1);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('channels', () => {
  it('passes only valid hook events, as received, and still makes the channel without a handler', async () => {
    const { api, backend } = setup();
    backend.on('commit', () => new Promise(() => undefined));
    const onHook = vi.fn();
    void api.commit('/r', { message: 'm', amend: false, skipHooks: false, profile: null }, onHook);
    void api.commit('/r', { message: 'm', amend: false, skipHooks: false, profile: null });
    await flush();
    const [first, second] = backend.callsOf('commit');
    expect(second!.args.onHook).toMatch(/^__CHANNEL__:\d+$/);
    const ch = FakeBackend.channelId(first!.args.onHook);
    const events = [
      { kind: 'started', hook: 'pre-commit' },
      { kind: 'output', hook: 'pre-commit' },
      { kind: 'output', hook: 'pre-commit', text: 'ok\n' },
      { kind: 'finished', hook: 'pre-commit', code: '1' },
      { kind: 'finished', hook: 'pre-commit', code: 0 },
    ];
    events.forEach((e, i) => backend.sendChannel(ch, i, e));
    expect(onHook.mock.calls.map((c) => c[0])).toEqual([events[0], events[2], events[4]]);
    backend.sendChannel(FakeBackend.channelId(second!.args.onHook), 0, events[0]);
  });

  it('passes valid scan events and progress and page messages', async () => {
    const { api, backend } = setup();
    backend.on('scan_folder', () => new Promise(() => undefined));
    backend.on('github_repos', () => new Promise(() => undefined));
    backend.on('squash_preview', () => new Promise(() => undefined));
    const onScan = vi.fn();
    const onPage = vi.fn();
    const onProgress = vi.fn();
    void api.scanFolder('/home', onScan);
    void api.githubRepos('me', onPage);
    void api.squashPreview('/r', { branch: 'b', head: 'h', shas: [], ai: true }, onProgress);
    await flush();
    const scan = FakeBackend.channelId(backend.callsOf('scan_folder')[0]!.args.events);
    const page = FakeBackend.channelId(backend.callsOf('github_repos')[0]!.args.onPage);
    const progress = FakeBackend.channelId(backend.callsOf('squash_preview')[0]!.args.onProgress);
    const scanEvents = [
      { kind: 'found', path: '/home/a' },
      { kind: 'unreadable', path: '/home/b', reason: 'noPermission' },
      { kind: 'unreadable', path: '/home/c', reason: 'gone' },
      { kind: 'progress', folders: 10, repos: 1 },
      { kind: 'progress', folders: 10 },
    ];
    scanEvents.forEach((e, i) => backend.sendChannel(scan, i, e));
    expect(onScan.mock.calls.map((c) => c[0])).toEqual([scanEvents[0], scanEvents[1], scanEvents[3]]);
    backend.sendChannel(page, 0, { repos: [], loaded: 0, total: null });
    backend.sendChannel(page, 1, { repos: {}, loaded: 0, total: null });
    expect(onPage).toHaveBeenCalledTimes(1);
    backend.sendChannel(progress, 0, { done: 0, total: 2, commit: 'abc', aiFile: null });
    backend.sendChannel(progress, 1, { done: 0, total: 2, commit: 'abc' });
    expect(onProgress).toHaveBeenCalledTimes(1);
  });

  it('hands terminal output to onData as bytes and the exit code to onExit', async () => {
    const { api, backend } = setup();
    backend.ok('terminal_open', { id: 1, title: 'bash' });
    const onData = vi.fn();
    const onExit = vi.fn();
    await expect(api.terminalOpen('/r', { kind: { kind: 'shell' }, cols: 80, rows: 24 }, { onData, onExit })).resolves.toEqual({ id: 1, title: 'bash' });
    const call = backend.callsOf('terminal_open')[0]!;
    const out = FakeBackend.channelId(call.args.output);
    const exit = FakeBackend.channelId(call.args.exit);
    backend.sendBytes(out, 0, new Uint8Array([104, 105]));
    backend.sendChannel(out, 1, [1, 2, 255]);
    backend.sendChannel(out, 2, [1, 256]);
    backend.sendBytes(out, 3, new Uint8Array([]));
    expect(onData.mock.calls.map((c) => [...(c[0] as Uint8Array)])).toEqual([[104, 105], [1, 2, 255], []]);
    backend.sendChannel(exit, 0, {});
    expect(onExit).not.toHaveBeenCalled();
    backend.sendChannel(exit, 1, { code: null });
    expect(onExit).toHaveBeenCalledWith(null);
  });
});

describe('searchCommits', () => {
  function start() {
    const { api, backend } = setup();
    let answer!: (a: { ok: unknown } | { err: unknown }) => void;
    backend.on('search_commits', () => new Promise((r) => (answer = r)));
    const onHits = vi.fn();
    const onRows = vi.fn();
    let settled = false;
    const result = api.searchCommits('/r', [{ field: 'message', texts: ['fix'] }], { wip: false, stashes: false }, { onHits, onRows });
    result.then(
      () => (settled = true),
      () => (settled = true),
    );
    return { backend, result, onHits, onRows, answer: (a: Parameters<typeof answer>[0]) => answer(a), settled: () => settled };
  }
  const summary = { snapshot: 's1', total: 2, complete: true };
  const channels = (backend: FakeBackend) => {
    const args = backend.callsOf('search_commits')[0]!.args;
    return { hits: FakeBackend.channelId(args.hits), rows: FakeBackend.channelId(args.rows) };
  };

  it('resolves only after both end messages, even when the command answered first', async () => {
    const s = start();
    await flush();
    const { hits, rows } = channels(s.backend);
    s.answer({ ok: summary });
    await flush();
    expect(s.settled()).toBe(false);
    s.backend.sendChannel(hits, 0, [{ row: 1 }]);
    s.backend.sendChannel(hits, 1, []);
    await flush();
    expect(s.settled()).toBe(false);
    s.backend.sendBytes(rows, 0, new Uint8Array([1, 0, 0, 0, 2, 0, 0, 0]));
    await flush();
    expect(s.settled()).toBe(false);
    s.backend.sendBytes(rows, 1, new Uint8Array([]));
    await expect(s.result).resolves.toEqual(summary);
    expect(s.onHits).toHaveBeenCalledWith([{ row: 1 }]);
    expect(s.onRows).toHaveBeenCalledWith([1, 2]);
  });

  it('resolves when the ends came before the answer', async () => {
    const s = start();
    await flush();
    const { hits, rows } = channels(s.backend);
    s.backend.sendChannel(hits, 0, []);
    s.backend.sendChannel(rows, 0, []);
    await flush();
    expect(s.settled()).toBe(false);
    s.answer({ ok: summary });
    await expect(s.result).resolves.toEqual(summary);
  });

  it('fails at once with the command\'s error without waiting for the ends', async () => {
    const s = start();
    await flush();
    s.answer({ err: { kind: 'badQuery', message: 'refused: BadQuery' } });
    await expect(s.result).rejects.toMatchObject({ kind: 'badQuery' });
  });

  it('drops malformed batches: 6 bytes, an array holding 256, hits that are an object', async () => {
    const s = start();
    await flush();
    const { hits, rows } = channels(s.backend);
    s.backend.sendBytes(rows, 0, new Uint8Array([1, 0, 0, 0, 2, 0]));
    s.backend.sendChannel(rows, 1, [7, 0, 0, 0, 256, 0, 0, 0]);
    s.backend.sendChannel(rows, 2, [7, 0, 0, 0, 9, 1, 0, 0]);
    s.backend.sendChannel(hits, 0, { row: 1 });
    expect(s.onRows.mock.calls).toEqual([[[7, 265]]]);
    expect(s.onHits).not.toHaveBeenCalled();
    s.answer({ ok: summary });
    await flush();
    expect(s.settled()).toBe(false);
    s.backend.sendChannel(rows, 3, []);
    s.backend.sendChannel(hits, 1, []);
    await expect(s.result).resolves.toEqual(summary);
  });
});
