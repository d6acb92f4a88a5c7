import { describe, expect, it } from 'vitest';
import { OutputFeed } from './feed';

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
