// How a subsystem module declares the commands it calls, and the calling machinery its
// members share. Each module keeps a table, member name -> command: the command's name
// and the argument keys it sends, in order. A member sends exactly its command's keys,
// each with the value in the same place, so the table is what goes over the wire; the
// contract test compares these tables with the back end's own.

import { VornApiError, reportDebugFailure, reportFailure, toApiError } from '../lib/error';
import type { JsonObject } from './shell/protocol';
import type { Shell } from './shell/shell';
import { couldNotListenFor, unexpectedShape } from './texts';

export interface Command<K extends readonly string[] = readonly string[]> {
  readonly name: string;
  readonly keys: K;
}

export function command<const K extends readonly string[]>(name: string, ...keys: K): Command<K> {
  return { name, keys };
}

/** One value per key, in the keys' order. */
export type Values<K extends readonly string[]> = { -readonly [I in keyof K]: unknown };

export type Unsubscribe = () => void;

export interface Caller {
  readonly shell: Shell;
  /** One command call: no cache, queue, retry or time-out. Every failure becomes a `VornApiError`. */
  call<R = unknown, K extends readonly string[] = readonly string[]>(command: Command<K>, ...values: Values<K>): Promise<R>;
  /** A call whose answer must pass `read`; an answer of another shape fails with io. */
  validated<R, K extends readonly string[] = readonly string[]>(
    command: Command<K>,
    read: (answer: unknown) => R | null,
    ...values: Values<K>
  ): Promise<R>;
  /** A channel whose messages that pass `read` reach the handler; answers the channel argument. */
  channel<V>(read: (message: unknown) => V | null, handler: ((value: V) => void) | undefined): string;
  /** Subscribes to an event; the unsubscribe function is answered at once. */
  subscribe<V>(
    event: string,
    read: (payload: unknown) => V | null,
    handler: (value: V) => void,
    label?: string | null,
    ready?: () => void,
  ): Unsubscribe;
}

export function createCaller(shell: Shell): Caller {
  async function call<R>(command: Command, ...values: unknown[]): Promise<R> {
    const args: JsonObject = {};
    command.keys.forEach((key, i) => {
      args[key] = values[i];
    });
    try {
      const answer = await shell.invoke(command.name, args);
      return (answer === undefined ? null : answer) as R;
    } catch (thrown) {
      const error = toApiError(thrown);
      reportDebugFailure(command.name, error.kind);
      throw error;
    }
  }

  async function validated<R>(command: Command, read: (answer: unknown) => R | null, ...values: unknown[]): Promise<R> {
    const value = read(await call<unknown>(command, ...values));
    if (value === null) throw new VornApiError('io', unexpectedShape(command.name));
    return value;
  }

  function channel<V>(read: (message: unknown) => V | null, handler: ((value: V) => void) | undefined): string {
    return shell.channel((message) => {
      const value = read(message);
      if (value !== null) handler?.(value);
    }).arg;
  }

  function subscribe<V>(
    event: string,
    read: (payload: unknown) => V | null,
    handler: (value: V) => void,
    label: string | null = null,
    ready?: () => void,
  ): Unsubscribe {
    let ended = false;
    let undo: Unsubscribe | null = null;
    shell
      .listen(event, label, (payload) => {
        if (ended) return;
        const value = read(payload);
        if (value !== null) handler(value);
      })
      .then(
        (registered) => {
          if (ended) registered();
          else {
            undo = registered;
            ready?.();
          }
        },
        () => {
          console.warn(couldNotListenFor(event));
          reportFailure('listen', 'local');
        },
      );
    return () => {
      if (ended) return;
      ended = true;
      undo?.();
      undo = null;
    };
  }

  return { shell, call, validated, channel, subscribe };
}
