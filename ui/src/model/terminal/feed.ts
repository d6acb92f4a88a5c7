// Output on its way into the emulator, one write at a time. The emulator parses a write
// whole and lets the page draw only between writes, so a flood that comes as many small
// messages would be drawn after every few of them: most of the page's time would go to
// frames nobody can read. Output that comes while a write is parsed waits here and goes
// in as one write once that write is done; output that finds the emulator idle goes in at
// once, so typing's echo waits for nothing.

import type { TerminalSessions } from './sessions';

/** The most one write takes in: parsing it keeps the page from drawing or answering input. */
export const FEED_WRITE_BYTES = 131072;

/** The emulator's write: `done` runs once the data is parsed. */
export type EmulatorWrite = (data: Uint8Array, done: () => void) => void;

export class OutputFeed {
  private readonly waiting: Uint8Array[] = [];
  private writing = false;
  private stopped = false;
  /** Bytes taken in and not yet parsed: waiting, or in the write under way. */
  private unparsed = 0;

  /** `drawn` gets the byte count of each write once the emulator has parsed it. */
  constructor(
    private readonly write: EmulatorWrite,
    private readonly drawn: (bytes: number) => void,
    private readonly limit = FEED_WRITE_BYTES,
  ) {}

  push = (chunk: Uint8Array): void => {
    if (this.stopped) return;
    this.waiting.push(chunk);
    this.unparsed += chunk.byteLength;
    if (!this.writing) this.next();
  };

  /**
   * What waits is dropped with the emulator it was meant for. Answers the bytes taken in
   * and never counted as drawn, the write under way included.
   */
  stop(): number {
    this.stopped = true;
    this.waiting.length = 0;
    const dropped = this.unparsed;
    this.unparsed = 0;
    return dropped;
  }

  private next(): void {
    const data = this.take();
    if (!data) return;
    this.writing = true;
    this.write(data, () => {
      this.writing = false;
      if (this.stopped) return;
      this.unparsed -= data.byteLength;
      this.drawn(data.byteLength);
      this.next();
    });
  }

  /** The waiting chunks up to the limit (at least one) as one array, or none. */
  private take(): Uint8Array | null {
    if (this.waiting.length === 0) return null;
    let count = 1;
    let bytes = this.waiting[0].byteLength;
    while (count < this.waiting.length && bytes + this.waiting[count].byteLength <= this.limit) {
      bytes += this.waiting[count].byteLength;
      count++;
    }
    const parts = this.waiting.splice(0, count);
    if (count === 1) return parts[0];
    const data = new Uint8Array(bytes);
    let at = 0;
    for (const p of parts) {
      data.set(p, at);
      at += p.byteLength;
    }
    return data;
  }
}

/**
 * Feeds a session's output to an emulator, acknowledging it as it is parsed; the answer
 * disconnects. Output the emulator took and never parsed is acknowledged on the way out:
 * the back end counts it until then, and a session whose count stays above its resume
 * level would never be read again, whatever pane comes next.
 */
export function connectFeed(source: Pick<TerminalSessions, 'attach' | 'ack'>, key: number, write: EmulatorWrite): () => void {
  const feed = new OutputFeed(write, (bytes) => source.ack(key, bytes));
  const detach = source.attach(key, feed.push);
  return () => {
    detach();
    source.ack(key, feed.stop());
  };
}
