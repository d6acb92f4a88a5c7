// The headless carrier: a WebSocket to the page's own origin. The page presents the
// secret from its address's fragment as the first frame; then each frame is one message.

import { REPLACED_CLOSE_CODE, WEBSOCKET_PATH, type CallMessage } from './protocol';
import type { Transport } from './bridge';

export type SocketLike = Pick<WebSocket, 'send' | 'onopen' | 'onmessage' | 'onclose' | 'onerror' | 'binaryType'>;

export interface PageAddress {
  protocol: string;
  host: string;
  hash: string;
}

export const SOCKET_CLOSED = 'the connection to the back end closed';
export const SOCKET_REPLACED = 'a newer page took this window over';

export function socketUrl(address: PageAddress): string {
  return `${address.protocol === 'https:' ? 'wss' : 'ws'}://${address.host}${WEBSOCKET_PATH}`;
}

export function websocketTransport(address: PageAddress, open: (url: string) => SocketLike): Transport {
  const secret = address.hash.startsWith('#') ? address.hash.slice(1) : address.hash;
  const queue: CallMessage[] = [];
  let socket: SocketLike | null = null;
  let ready = false;
  return {
    send(call) {
      if (ready && socket) socket.send(JSON.stringify(call));
      else queue.push(call);
    },
    connect(receive, closed) {
      socket = open(socketUrl(address));
      const s = socket;
      // Byte messages come as binary frames, read in place as raw buffers.
      s.binaryType = 'arraybuffer';
      s.onopen = () => {
        s.send(secret);
        ready = true;
        for (const call of queue.splice(0)) s.send(JSON.stringify(call));
      };
      s.onmessage = (ev) => {
        if (ev.data instanceof ArrayBuffer) return receive(ev.data);
        if (typeof ev.data !== 'string') return;
        let message: unknown;
        try {
          message = JSON.parse(ev.data);
        } catch {
          return;
        }
        receive(message);
      };
      s.onclose = (ev) => {
        ready = false;
        if (ev.code === REPLACED_CLOSE_CODE) closed(SOCKET_REPLACED, { replaced: true });
        else closed(SOCKET_CLOSED);
      };
      s.onerror = () => undefined;
    },
  };
}
