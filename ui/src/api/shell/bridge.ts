// The carrier-independent half of the shell: call ids and their answers, event
// listeners and ordered channels over one message transport.

import {
  FACILITY,
  channelArgument,
  readIncoming,
  type CallMessage,
  type ChannelMessage,
  type EventMessage,
  type JsonObject,
} from './protocol';
import type { ChannelPayload, Shell, ShellChannel } from './shell';

/** How a transport ended, beyond its text: `replaced` when a newer page took the window over. */
export interface TransportEnd {
  replaced?: boolean;
}

/** Moves messages: calls out, everything else in. */
export interface Transport {
  send(call: CallMessage): void;
  /** Installs the receiver of incoming messages and of the transport's end. */
  connect(receive: (raw: unknown) => void, closed: (reason: string, end?: TransportEnd) => void): void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface Listener {
  event: string;
  target: string | null;
  handler(payload: unknown): void;
}

interface ChannelState {
  handler(message: ChannelPayload): void;
  next: number;
  early: Map<number, ChannelMessage>;
}

/** Lets a handler's exception surface on its own without stopping the delivery. */
function surface(error: unknown): void {
  setTimeout(() => {
    throw error;
  }, 0);
}

export class Bridge implements Shell {
  private nextCall = 1;
  private nextChannel = 1;
  private nextListener = 1;
  private closedReason: string | null = null;
  private replaced = false;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<number, Listener>();
  private readonly channels = new Map<number, ChannelState>();

  /** `onReplaced` runs once when a newer page of this window took it over. */
  constructor(
    private readonly transport: Transport,
    readonly label: string,
    private readonly onReplaced?: () => void,
  ) {
    transport.connect(
      (raw) => this.receive(raw),
      (reason, end) => (end?.replaced ? this.replace(reason) : this.close(reason)),
    );
  }

  invoke(cmd: string, args: JsonObject): Promise<unknown> {
    // The window is open in another page: nothing here calls the back end, and no call
    // ends in a failure that did not happen.
    if (this.replaced) return new Promise(() => undefined);
    if (this.closedReason !== null) return Promise.reject(this.closedReason);
    const id = this.nextCall++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.transport.send({ id, cmd, args });
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  }

  async listen(event: string, target: string | null, handler: (payload: unknown) => void): Promise<() => void> {
    // Listening here before the answer: the back end may send the event from another
    // thread between taking the listener and answering, and that event comes first.
    const key = this.nextListener++;
    this.listeners.set(key, { event, target, handler });
    let shellId: unknown;
    try {
      shellId = await this.invoke(FACILITY.listen, { event, target });
    } catch (error) {
      this.listeners.delete(key);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.listeners.delete(key);
      this.invoke(FACILITY.unlisten, { event, id: typeof shellId === 'number' ? shellId : 0 }).catch(() => undefined);
    };
  }

  channel(onMessage: (message: ChannelPayload) => void): ShellChannel {
    const id = this.nextChannel++;
    this.channels.set(id, { handler: onMessage, next: 0, early: new Map() });
    return { id, arg: channelArgument(id) };
  }

  /** Takes one message from the back end. */
  receive(raw: unknown): void {
    const message = readIncoming(raw);
    if (!message) return;
    if ('id' in message) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if ('ok' in message) call.resolve(message.ok);
      else if ('err' in message) call.reject(message.err);
      else call.reject(message.reject);
    } else if ('event' in message) {
      this.dispatchEvent(message);
    } else {
      this.dispatchChannel(message);
    }
  }

  private dispatchEvent(message: EventMessage): void {
    for (const l of [...this.listeners.values()]) {
      if (l.event !== message.event) continue;
      if (l.target !== null && message.target !== null && message.target !== l.target) continue;
      try {
        l.handler(message.payload);
      } catch (error) {
        surface(error);
      }
    }
  }

  private dispatchChannel(message: ChannelMessage): void {
    const state = this.channels.get(message.channel);
    if (!state || message.index < state.next) return;
    state.early.set(message.index, message);
    for (let m = state.early.get(state.next); m; m = state.early.get(state.next)) {
      state.early.delete(state.next);
      state.next++;
      if ('end' in m) {
        this.channels.delete(message.channel);
        return;
      }
      try {
        state.handler(m.payload);
      } catch (error) {
        surface(error);
      }
    }
  }

  /**
   * A newer page took the window over: the page is told, and its open calls are let go
   * without an answer; they and later ones never settle.
   */
  private replace(reason: string): void {
    if (this.closedReason !== null) return;
    this.closedReason = reason;
    this.replaced = true;
    this.pending.clear();
    this.listeners.clear();
    this.channels.clear();
    this.onReplaced?.();
  }

  /** The transport ended: every open call fails with a text, as a refusal of the shell would. */
  close(reason: string): void {
    if (this.closedReason !== null) return;
    this.closedReason = reason;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(reason);
  }
}
