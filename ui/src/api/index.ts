import { setLogSink } from '../lib/error';
import { createShell } from './shell';
import { createApi, type Api } from './client';

export type { Api, SearchHandlers, TerminalHandlers } from './client';
export { createApi } from './client';

/**
 * The page's API object, made once when the page's script starts: the client becomes
 * the error model's log sink before any view runs.
 */
export function createPageApi(label: string): Api {
  const api = createApi(createShell(label));
  setLogSink((entry) => api.logClient(entry));
  return api;
}
