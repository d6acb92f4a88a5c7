import { setLogSink } from '../lib/error';
import { createShell } from './shell';
import { createApi, type Api } from './client';

export type { Api, SearchHandlers, TerminalHandlers } from './client';
export { createApi } from './client';

/**
 * The page's API object, made once when the page's script starts: the client becomes
 * the error model's log sink before any view runs. `onReplaced` runs when a newer page
 * took the window over; the API then calls nothing more.
 */
export function createPageApi(label: string, onReplaced?: () => void): Api {
  const api = createApi(createShell(label, onReplaced));
  setLogSink((entry) => api.logClient(entry));
  return api;
}
