import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutputFeed, connectFeed } from './feed';
import { TerminalSessions, type TerminalApi } from './sessions';
import type { TerminalHandlers } from '../../api/terminal';

// An emulator that parses only when the test says so: each write waits for `parse()`.
function emulator(limit = 8) {
  const writes: number[][] = [];
  const pending: (() => void)[] = [];
  const drawn: number[] = [];
  const feed = new OutputFeed(
    (data, done) => {
      writes.push([...data]);
      pending.push(done);
    },
    (bytes) => drawn.push(bytes),
    limit,
  );
  const parse = () => pending.shift()!();
  return { feed, writes, drawn, parse, pending };
}

const bytes = (...xs: number[]) => new Uint8Array(xs);

describe('output feed', () => {
  it('writes a chunk that finds the emulator idle at once, as it came', () => {
    const chunk = bytes(1, 2, 3);
    const written: Uint8Array[] = [];
    const feed = new OutputFeed((data) => written.push(data), () => undefined);
    feed.push(chunk);
    expect(written).toHaveLength(1);
    expect(written[0]).toBe(chunk);
  });

  it.each<[string, number[][], number[][], number[]]>([
    ['chunks that come during a write go in joined, in order, after it', [[1, 2], [3], [4, 5]], [[0], [1, 2, 3, 4, 5]], [1, 5]],
    ['a join stops at the limit; the rest goes in the next write', [[1, 2, 3, 4, 5], [6, 7, 8], [9]], [[0], [1, 2, 3, 4, 5, 6, 7, 8], [9]], [1, 8, 1]],
    ['a chunk over the limit goes in alone', [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [11]], [[0], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [11]], [1, 10, 1]],
  ])('%s', (_, during, writes, drawn) => {
    const e = emulator(8);
    e.feed.push(bytes(0));
    for (const c of during) e.feed.push(bytes(...c));
    expect(e.writes).toEqual([[0]]);
    while (e.pending.length > 0) e.parse();
    expect(e.writes).toEqual(writes);
    expect(e.drawn).toEqual(drawn);
  });

  it('counts a write as drawn only once the emulator has parsed it', () => {
    const e = emulator();
    e.feed.push(bytes(1, 2));
    e.feed.push(bytes(3));
    expect(e.drawn).toEqual([]);
    e.parse();
    expect(e.drawn).toEqual([2]);
    expect(e.writes).toEqual([[1, 2], [3]]);
  });

  it('drops what waits when stopped, and counts nothing after', () => {
    const e = emulator();
    e.feed.push(bytes(1));
    e.feed.push(bytes(2));
    e.feed.stop();
    e.feed.push(bytes(3));
    e.parse();
    expect(e.writes).toEqual([[1]]);
    expect(e.drawn).toEqual([]);
  });
});

describe('a pane connected to a session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The back end's count of unacknowledged output must come back to zero whatever the
  // panes did with it: above its resume level the session is never read again.
  it('acknowledges every byte the session sent, parsed or dropped when a pane went', async () => {
    let handlers: TerminalHandlers | null = null;
    let acked = 0;
    const api: TerminalApi = {
      terminalOpen: async (_path, _req, h) => ((handlers = h), { id: 4, title: 'bash' }),
      terminalWrite: async () => true,
      terminalResize: async () => true,
      terminalAck: async (_id, bytes) => ((acked += bytes), null),
      terminalClose: async () => true,
    };
    const store = new TerminalSessions(api, '/r', 'Claude');
    const key = (await store.open({ kind: 'shell' }))!;
    let sent = 0;
    const output = (n: number) => {
      sent += n;
      handlers!.onData(new Uint8Array(n));
    };
    const pane = () => {
      const pending: (() => void)[] = [];
      const disconnect = connectFeed(store, key, (_data, done) => pending.push(done));
      return { disconnect, parse: () => pending.shift()!() };
    };

    const first = pane();
    output(300_000);
    output(400_000);
    output(500_000);
    first.parse(); // the second and third wait behind the first's parse
    output(200_000); // joined with what waits
    first.disconnect(); // while the next write is still parsing
    first.parse(); // its parse ends after the pane went: counted once, on the way out
    output(100_000); // kept for the next pane
    await vi.advanceTimersByTimeAsync(16);
    expect(acked).toBe(sent - 100_000);

    const second = pane();
    second.parse();
    await vi.advanceTimersByTimeAsync(16);
    expect(acked).toBe(sent);
  });
});
