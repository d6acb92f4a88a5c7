// A back end in memory for the unit tests: it answers calls through handlers the test
// installs, records every call, and sends events and channel messages on request. It
// speaks the same protocol as the real carriers, through the same bridge.

import { CHANNEL_PREFIX, FACILITY, type CallMessage, type JsonObject } from './protocol';
import { Bridge, type Transport } from './bridge';

export type FakeAnswer = { ok: unknown } | { err: unknown } | { reject: string };
export type FakeHandler = (args: JsonObject, call: CallMessage) => FakeAnswer | Promise<FakeAnswer>;

export class FakeBackend implements Transport {
  readonly calls: CallMessage[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private receive: ((raw: unknown) => void) | null = null;
  private closed: ((reason: string) => void) | null = null;
  private listenerIds = 1;

  constructor() {
    this.on(FACILITY.listen, () => ({ ok: this.listenerIds++ }));
    this.on(FACILITY.unlisten, () => ({ ok: null }));
  }

  connect(receive: (raw: unknown) => void, closed: (reason: string) => void): void {
    this.receive = receive;
    this.closed = closed;
  }

  send(call: CallMessage): void {
    this.calls.push(call);
    const handler = this.handlers.get(call.cmd);
    const answer: Promise<FakeAnswer> = handler
      ? Promise.resolve().then(() => handler(call.args, call))
      : Promise.resolve({ reject: `Command ${call.cmd} not found` });
    answer.then(
      (a) => this.deliver({ id: call.id, ...a }),
      (e) => this.deliver({ id: call.id, reject: String(e) }),
    );
  }

  /** Answers every call of a command through the handler. */
  on(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  ok(cmd: string, value: unknown): this {
    return this.on(cmd, () => ({ ok: value }));
  }

  fail(cmd: string, err: unknown): this {
    return this.on(cmd, () => ({ err }));
  }

  /** Hands any raw message to the page, as the back end would. */
  deliver(message: unknown): void {
    this.receive?.(message);
  }

  emit(event: string, payload: unknown, target: string | null = null): void {
    this.deliver({ event, payload, target });
  }

  sendChannel(channel: number, index: number, payload: unknown): void {
    this.deliver({ channel, index, payload });
  }

  /** A byte message as the back end sends one: its bytes in Base64. */
  sendBytes(channel: number, index: number, bytes: Uint8Array): void {
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    this.deliver({ channel, index, bytes: btoa(binary) });
  }

  endChannel(channel: number, index: number): void {
    this.deliver({ channel, index, end: true });
  }

  /** Ends the connection, as a closed socket would. */
  disconnect(reason: string): void {
    this.closed?.(reason);
  }

  callsOf(cmd: string): CallMessage[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** The number of a channel argument of a recorded call. */
  static channelId(arg: unknown): number {
    if (typeof arg !== 'string' || !arg.startsWith(CHANNEL_PREFIX)) throw new Error(`not a channel argument: ${String(arg)}`);
    return Number(arg.slice(CHANNEL_PREFIX.length));
  }
}

export function fakeShell(label = 'main'): { shell: Bridge; backend: FakeBackend } {
  const backend = new FakeBackend();
  return { shell: new Bridge(backend, label), backend };
}
