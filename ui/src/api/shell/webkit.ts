// The desktop window's carrier: calls go to WebKit's script message handler, and the back
// end answers by evaluating the page's dispatch function with one message.

import { DISPATCH_FUNCTION, WEBKIT_HANDLER, type CallMessage } from './protocol';
import type { Transport } from './bridge';

interface MessageHandler {
  postMessage(message: unknown): void;
}

export interface WebKitHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  [key: string]: unknown;
}

export function webkitHandler(host: WebKitHost): MessageHandler | null {
  return host.webkit?.messageHandlers?.[WEBKIT_HANDLER] ?? null;
}

export function webkitTransport(host: WebKitHost): Transport {
  const handler = webkitHandler(host);
  if (!handler) throw new Error('no WebKit message handler');
  return {
    send(call: CallMessage) {
      handler.postMessage(call);
    },
    connect(receive) {
      Object.defineProperty(host, DISPATCH_FUNCTION, { value: receive, configurable: true, writable: false });
    },
  };
}
