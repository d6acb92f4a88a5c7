import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TerminalHandlers, TerminalOpened, TerminalRequest } from '../../api/terminal';
import { setLogSink } from '../../lib/error';
import { TerminalSessions, type TerminalApi } from './sessions';

interface Pending {
  path: string;
  req: TerminalRequest;
  handlers: TerminalHandlers;
  resolve(o: TerminalOpened): void;
  reject(e: unknown): void;
}

/** A back end that records every call and answers opens when the test says. */
function fakeApi() {
  const calls: string[] = [];
  const opens: Pending[] = [];
  const api: TerminalApi = {
    terminalOpen: (path, req, handlers) =>
      new Promise((resolve, reject) => {
        calls.push(`open ${req.kind.kind} ${req.cols}x${req.rows}${req.kind.kind === 'ai' ? ` ${req.kind.prompt}` : ''}`);
        opens.push({ path, req, handlers, resolve, reject });
      }),
    terminalWrite: async (id, data, binary) => (calls.push(`write ${id} ${JSON.stringify(data)}${binary ? ' binary' : ''}`), true),
    terminalResize: async (id, cols, rows) => (calls.push(`resize ${id} ${cols}x${rows}`), true),
    terminalAck: async (id, bytes) => (calls.push(`ack ${id} ${bytes}`), null),
    terminalClose: async (id) => (calls.push(`close ${id}`), true),
  };
  return { api, calls, opens };
}

const bytes = (s: string) => new TextEncoder().encode(s);
const text = (chunks: Uint8Array[]) => chunks.map((c) => new TextDecoder().decode(c));

/** Lets the answered open's continuation run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

async function running(store: TerminalSessions, fake: ReturnType<typeof fakeApi>, id: number, kind: 'shell' | 'ai' = 'shell') {
  const key = store.open(kind === 'shell' ? { kind } : { kind, resume: false, prompt: null });
  fake.opens.at(-1)!.resolve({ id, title: kind === 'shell' ? 'bash' : 'Claude' });
  await settle();
  fake.calls.length = 0;
  return (await key)!;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('TerminalSessions', () => {
  it('replays output that came before a view attached, in order, then passes it straight on', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const key = await running(store, fake, 7);
    const { handlers } = fake.opens[0];
    handlers.onData(bytes('one '));
    handlers.onData(bytes('two '));
    const seen: Uint8Array[] = [];
    store.attach(key, (c) => seen.push(c));
    handlers.onData(bytes('three'));
    expect(text(seen)).toEqual(['one ', 'two ', 'three']);
  });

  it('sends writes typed before the id in order right after it, then a differing size and one summed ack', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const opening = store.open({ kind: 'shell' });
    const key = store.sessions()[0].key;
    expect(store.sessions()[0]).toMatchObject({ id: null, state: 'starting', title: 'Terminal' });
    store.write(key, 'ls');
    store.write(key, '\x1b[A', true);
    store.resize(key, 100, 30);
    store.resize(key, 120, 40);
    store.ack(key, 10);
    store.ack(key, 5);
    fake.opens[0].resolve({ id: 3, title: 'bash' });
    await settle();
    expect(await opening).toBe(key);
    expect(fake.calls).toEqual(['open shell 80x24', 'write 3 "ls"', 'write 3 "\\u001b[A" binary', 'resize 3 120x40', 'ack 3 15']);
    expect(store.sessions()[0]).toMatchObject({ id: 3, state: 'running', title: 'bash' });
  });

  it('sends each write at once, in order, without waiting for the answer of the one before, and reports a failed one', async () => {
    const fake = fakeApi();
    const answers: { resolve(ok: boolean): void; reject(e: unknown): void }[] = [];
    fake.api.terminalWrite = (id, data) => {
      fake.calls.push(`write ${id} ${JSON.stringify(data)}`);
      return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    };
    const logged: unknown[] = [];
    setLogSink((entry) => void logged.push(entry));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const store = new TerminalSessions(fake.api, '/r', 'Claude');
      const key = await running(store, fake, 2);
      for (const c of ['e', 'c', 'h', 'o']) store.write(key, c);
      expect(fake.calls).toEqual(['write 2 "e"', 'write 2 "c"', 'write 2 "h"', 'write 2 "o"']);
      answers[1].reject({ kind: 'io' });
      answers[0].resolve(true);
      await settle();
      expect(logged).toEqual([{ source: 'failure', what: 'terminalWrite', kind: 'io', debug: false }]);
      store.write(key, ' x');
      expect(fake.calls.at(-1)).toBe('write 2 " x"');
    } finally {
      setLogSink(null);
      warn.mockRestore();
    }
  });

  it('sends no resize when the size asked for before the id is the size it opened with', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    store.setSize(90, 20);
    void store.open({ kind: 'shell' });
    store.resize(1, 90, 20);
    fake.opens[0].resolve({ id: 1, title: 'bash' });
    await settle();
    expect(fake.calls).toEqual(['open shell 90x20']);
  });

  it('sends only the second of two resizes within 50 ms', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const key = await running(store, fake, 4);
    store.resize(key, 100, 30);
    await vi.advanceTimersByTimeAsync(30);
    store.resize(key, 110, 35);
    await vi.advanceTimersByTimeAsync(49);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual(['resize 4 110x35']);
  });

  it('batches the acks of two sessions within 16 ms into one terminalAck each', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const a = await running(store, fake, 1);
    const b = await running(store, fake, 2);
    store.ack(a, 100);
    await vi.advanceTimersByTimeAsync(5);
    store.ack(b, 7);
    store.ack(a, 50);
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual(['ack 1 150', 'ack 2 7']);
    store.ack(b, 3);
    await vi.advanceTimersByTimeAsync(16);
    expect(fake.calls).toEqual(['ack 1 150', 'ack 2 7', 'ack 2 3']);
  });

  it('refuses a ninth session with the full error', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    for (let i = 0; i < 8; i++) void store.open({ kind: 'shell' });
    expect(store.full).toBe(true);
    expect(await store.open({ kind: 'shell' })).toBeNull();
    expect(store.error()).toBe('full');
    expect(store.sessions()).toHaveLength(8);
    expect(fake.opens).toHaveLength(8);
  });

  it('closes on the back end a session that was closed while it started, once its id arrives', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const opening = store.open({ kind: 'shell' });
    store.write(1, 'never');
    store.close(1);
    expect(store.sessions()).toEqual([]);
    fake.opens[0].resolve({ id: 9, title: 'bash' });
    await settle();
    expect(await opening).toBeNull();
    expect(fake.calls).toEqual(['open shell 80x24', 'close 9']);
  });

  it('removes a session whose open failed and activates the most recently activated one left', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const a = await running(store, fake, 1);
    const b = await running(store, fake, 2);
    store.activate(a);
    const opening = store.open({ kind: 'shell' });
    expect(store.active()).toBe(3);
    fake.opens[2].reject({ kind: 'terminalFailed' });
    await settle();
    expect(await opening).toBeNull();
    expect(store.sessions().map((s) => s.key)).toEqual([a, b]);
    expect(store.active()).toBe(a);
    expect(store.error()).toMatchObject({ kind: 'terminalFailed' });
    store.clearError();
    expect(store.error()).toBeNull();
  });

  it('writes a prompt, "\\r" 50 ms later, and the writes held meanwhile after it; a second prompt waits', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const ai = await running(store, fake, 5, 'ai');
    store.sendPrompt('first');
    store.write(ai, 'x');
    store.sendPrompt('second');
    store.write(ai, 'y');
    expect(fake.calls).toEqual(['write 5 "first"']);
    await vi.advanceTimersByTimeAsync(49);
    expect(fake.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual(['write 5 "first"', 'write 5 "\\r"', 'write 5 "x"', 'write 5 "second"']);
    await vi.advanceTimersByTimeAsync(50);
    expect(fake.calls.slice(4)).toEqual(['write 5 "\\r"', 'write 5 "y"']);
  });

  it('takes as live AI session the most recently activated one of the provider that has not exited', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const a = await running(store, fake, 1, 'ai');
    const b = await running(store, fake, 2, 'ai');
    const shell = await running(store, fake, 3);
    store.setAi('Copilot', 'copilot');
    const c = await running(store, fake, 4, 'ai');
    store.setAi('Claude', 'claude');
    store.activate(shell);
    store.activate(c);
    expect(store.liveAi()).toBe(b);
    store.activate(a);
    expect(store.liveAi()).toBe(a);
    fake.opens[0].handlers.onExit(0);
    expect(store.sessions()[0].state).toEqual({ exited: 0 });
    expect(store.liveAi()).toBe(b);
    store.sendPrompt('go');
    expect(store.active()).toBe(b);
    expect(fake.calls).toEqual(['write 2 "go"']);
  });

  it('opens an AI session with the prompt when none is live, and refuses when eight are open', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    store.sendPrompt("it's");
    expect(fake.calls).toEqual(["open ai 80x24 it's"]);
    expect(store.sessions()[0]).toMatchObject({ kind: 'ai', provider: 'claude', title: 'Claude' });
    for (let i = 0; i < 7; i++) void store.open({ kind: 'shell' });
    fake.opens[0].handlers.onExit(1);
    store.sendPrompt('more');
    expect(store.error()).toBe('full');
    expect(fake.opens).toHaveLength(8);
  });

  it('dispose clears the timers and closes every session on the back end', async () => {
    const fake = fakeApi();
    const store = new TerminalSessions(fake.api, '/r', 'Claude');
    const a = await running(store, fake, 1, 'ai');
    const b = await running(store, fake, 2);
    void store.open({ kind: 'shell' });
    store.sendPrompt('p');
    store.resize(b, 1, 1);
    store.ack(b, 4);
    fake.calls.length = 0;
    store.dispose();
    expect(store.sessions()).toEqual([]);
    expect(fake.calls).toEqual(['close 1', 'close 2']);
    fake.opens[2].resolve({ id: 3, title: 'bash' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual(['close 1', 'close 2', 'close 3']);
    expect(vi.getTimerCount()).toBe(0);
    expect(await store.open({ kind: 'shell' })).toBeNull();
    expect(a).toBe(1);
  });
});
