import type { JsonObject } from './protocol';

/** A message of an ordered channel: a JSON value, or a byte message's bytes as a `Uint8Array`. */
export type ChannelPayload = unknown;

export interface ShellChannel {
  /** The channel's number. */
  readonly id: number;
  /** The value to pass as the call's channel argument. */
  readonly arg: string;
}

/** What the interface needs of the desktop shell (or of the headless server). */
export interface Shell {
  /** The label of the window this page runs in ("main" or "splash"). */
  readonly label: string;
  /** Calls a back-end command or a shell facility. Rejects with the error object, or with a text the shell refused the call with. */
  invoke(cmd: string, args: JsonObject): Promise<unknown>;
  /**
   * Registers a listener for an event, for events addressed to `target` (and to every
   * window) or, with null, whatever window they are addressed to. Resolves, once the
   * shell has registered it, with the function that undoes the registration.
   */
  listen(event: string, target: string | null, handler: (payload: unknown) => void): Promise<() => void>;
  /** A fresh ordered channel for one call; its messages go to the handler in order. */
  channel(onMessage: (message: ChannelPayload) => void): ShellChannel;
}
