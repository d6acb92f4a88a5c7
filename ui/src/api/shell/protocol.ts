// The bridge protocol between a page and the back end. One framing serves every
// carrier: the WebKit message handler of a desktop window, the loopback WebSocket of
// `--headless`, and the fake used by the unit tests. The back end's side must produce
// and accept exactly these shapes.
//
// Page to back end
//   call      {id, cmd, args}
//             id: a positive integer, unique per page; cmd: a back-end command name
//             ("get_status") or a shell facility ("plugin:dialog|open"); args: a JSON object.
//             A channel argument is the text CHANNEL_PREFIX + the channel's number.
//
// Back end to page
//   answer    {id, ok: value}            the call succeeded (a command without result: null)
//             {id, err: errorObject}     the command failed with its error object
//             {id, reject: "text"}       the shell refused the call (unknown command,
//                                        arguments it cannot decode, a facility the window
//                                        may not use)
//   event     {event, payload, target}   target: the window label it is addressed to, or
//                                        null for every window
//   channel   {channel, index, payload}  a JSON message of a channel
//             {channel, index, bytes}    a byte message: its bytes in standard Base64, read
//                                        here into a Uint8Array payload
//             a binary message of the same: a 12-byte header, the channel (4 bytes) and
//                                        the index (8 bytes), unsigned, most significant
//                                        byte first, then the bytes themselves; only the
//                                        WebSocket carries it (see CHANNEL_BINARY_HEADER)
//             {channel, index, end: true} the end marker: the channel is over
//             index counts from 0 per channel, the end marker taking the next index, so
//             the page delivers in order and releases the channel after the last message.
//
// Shell facilities (calls whose cmd is one of FACILITY, checked against the calling
// window's capabilities; the window is always the caller's own)
//   plugin:event|listen {event, target}        -> listener id (number)
//   plugin:event|unlisten {event, id}           -> null
//   plugin:dialog|open {options: {directory, multiple}} -> a path, a list of paths, or null;
//                                               refused with NO_PICKER where the shell shows none
//   plugin:clipboard-manager|read_text {}       -> text
//   plugin:opener|open_url {url}                -> null
//   plugin:window|minimize, toggle_maximize, close, start_dragging {} -> null
//   plugin:window|is_maximized, is_fullscreen, is_focused {} -> boolean
// Window events (sent to the window itself, target = its label)
//   window:drag-enter, window:drag-over, window:drag-drop  {paths: [text]}
//   window:drag-leave                                        null
//   window:resized {width, height}     window:focus  true or false
//
// Carriers
//   WebKit     the page posts the call object to
//              window.webkit.messageHandlers[WEBKIT_HANDLER].postMessage(call);
//              the back end answers by evaluating `window[DISPATCH_FUNCTION](message)`.
//   WebSocket  ws://<the page's own host>WEBSOCKET_PATH; the first text frame the page
//              sends is the secret from its address's fragment (without "#"); then every
//              frame either way is one message above as JSON text, except the back end's
//              byte messages, which come as binary frames. A newer page of the same window
//              takes the window over: the older one's socket is closed with REPLACED_CLOSE_CODE.

export const WEBKIT_HANDLER = 'vorn';
export const DISPATCH_FUNCTION = '__vornDispatch';
export const WEBSOCKET_PATH = '/bridge';
export const CHANNEL_PREFIX = '__CHANNEL__:';
/** The close code of a page's socket when a newer page of its window took its place. */
export const REPLACED_CLOSE_CODE = 4000;

/** The refusal of `plugin:dialog|open` where the shell can show no picker (a page in a browser). */
export const NO_PICKER = 'no picker in this shell';

/** The shell's own facilities, named as the window capabilities name them. */
export const FACILITY = {
  listen: 'plugin:event|listen',
  unlisten: 'plugin:event|unlisten',
  emit: 'plugin:event|emit',
  dialogOpen: 'plugin:dialog|open',
  clipboardReadText: 'plugin:clipboard-manager|read_text',
  openUrl: 'plugin:opener|open_url',
  minimize: 'plugin:window|minimize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  close: 'plugin:window|close',
  startDragging: 'plugin:window|start_dragging',
  isMaximized: 'plugin:window|is_maximized',
  isFullscreen: 'plugin:window|is_fullscreen',
  isFocused: 'plugin:window|is_focused',
} as const;

/** Events the shell sends about the window itself (listened to like any event). */
export const WINDOW_EVENT = {
  dragEnter: 'window:drag-enter',
  dragOver: 'window:drag-over',
  dragDrop: 'window:drag-drop',
  dragLeave: 'window:drag-leave',
  resized: 'window:resized',
  focus: 'window:focus',
} as const;

export type JsonObject = { [key: string]: unknown };

export interface CallMessage {
  id: number;
  cmd: string;
  args: JsonObject;
}

export type AnswerMessage =
  | { id: number; ok: unknown }
  | { id: number; err: unknown }
  | { id: number; reject: string };

export interface EventMessage {
  event: string;
  payload: unknown;
  target: string | null;
}

export type ChannelMessage =
  | { channel: number; index: number; payload: unknown }
  | { channel: number; index: number; end: true };

export type IncomingMessage = AnswerMessage | EventMessage | ChannelMessage;

/** `plugin:event|listen` arguments; answers the listener's id (a number). */
export interface ListenArgs extends JsonObject {
  event: string;
  target: string | null;
}

/** `plugin:event|unlisten` arguments. */
export interface UnlistenArgs extends JsonObject {
  event: string;
  id: number;
}

/** `plugin:dialog|open` arguments: `{options: {directory, multiple}}`; answers a path, a list, or null. */
export interface DialogOpenArgs extends JsonObject {
  options: { directory: boolean; multiple: boolean };
}

function isObject(v: unknown): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const isIndex = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/** The length of a binary byte message's header: the channel and the index. */
export const CHANNEL_BINARY_HEADER = 12;

/**
 * A binary message from the back end as the byte message it carries; null when it is
 * shorter than its header. The payload is a view of the message's own buffer.
 */
export function readBinaryChannel(buffer: ArrayBuffer): ChannelMessage | null {
  if (buffer.byteLength < CHANNEL_BINARY_HEADER) return null;
  const view = new DataView(buffer);
  const index = view.getUint32(4) * 2 ** 32 + view.getUint32(8);
  if (!Number.isSafeInteger(index)) return null;
  return { channel: view.getUint32(0), index, payload: new Uint8Array(buffer, CHANNEL_BINARY_HEADER) };
}

/** Reads one message from the back end (a binary one as a raw buffer); anything of another shape is null. */
export function readIncoming(raw: unknown): IncomingMessage | null {
  if (raw instanceof ArrayBuffer) return readBinaryChannel(raw);
  if (!isObject(raw)) return null;
  if ('id' in raw) {
    if (!isIndex(raw.id)) return null;
    if ('ok' in raw) return { id: raw.id, ok: raw.ok };
    if ('err' in raw) return { id: raw.id, err: raw.err };
    if ('reject' in raw && typeof raw.reject === 'string') return { id: raw.id, reject: raw.reject };
    return null;
  }
  if ('event' in raw) {
    if (typeof raw.event !== 'string') return null;
    const target = raw.target ?? null;
    if (target !== null && typeof target !== 'string') return null;
    return { event: raw.event, payload: raw.payload ?? null, target };
  }
  if ('channel' in raw) {
    if (!isIndex(raw.channel) || !isIndex(raw.index)) return null;
    if (raw.end === true) return { channel: raw.channel, index: raw.index, end: true };
    if ('payload' in raw) return { channel: raw.channel, index: raw.index, payload: raw.payload };
    if (typeof raw.bytes === 'string') {
      const bytes = fromBase64(raw.bytes);
      return bytes && { channel: raw.channel, index: raw.index, payload: bytes };
    }
    return null;
  }
  return null;
}

// The engine's own decoder where it has one: terminal output arrives as Base64 at tens of
// megabytes a minute, and a character loop over atob's text costs the page's thread.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

/** Standard Base64 text as bytes; null for text that is not Base64. */
export function fromBase64(text: string): Uint8Array | null {
  if (nativeFromBase64) {
    try {
      return nativeFromBase64(text);
    } catch {
      return null;
    }
  }
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function channelArgument(id: number): string {
  return `${CHANNEL_PREFIX}${id}`;
}
