import { Bridge } from './bridge';
import type { Shell } from './shell';
import { webkitHandler, webkitTransport, type WebKitHost } from './webkit';
import { websocketTransport } from './websocket';

export type { Shell, ShellChannel } from './shell';

/**
 * The shell of this page: the window's message handler on the desktop, else the headless
 * WebSocket. `onReplaced` runs when a newer page took the window over (only a browser's
 * pages can be).
 */
export function createShell(label: string, onReplaced?: () => void): Shell {
  const host = window as unknown as WebKitHost;
  if (webkitHandler(host)) return new Bridge(webkitTransport(host), label);
  return new Bridge(websocketTransport(location, (url) => new WebSocket(url)), label, onReplaced);
}
