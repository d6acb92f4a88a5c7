// The network actions the reference menus start (push, pull, fetch, tag pushes, remote
// deletions): one at a time per tab, each failure shown as the tab's notice, and the refs
// reloaded after every success.

import { reportFailure, toApiError } from '../shared/error';
import type { FetchResult, PullRequest, PullResult, PushRequest, PushResult } from '../shared/api/types';
import type { Notice } from '../repo/operations';
import type { SyncActions } from './refActions';

export interface NetworkApi {
  pull(path: string, req: PullRequest): Promise<PullResult>;
  push(path: string, req: PushRequest): Promise<PushResult>;
  fetch(path: string, remote: string | null, background: boolean): Promise<FetchResult>;
  pushTag(path: string, remote: string, name: string): Promise<null>;
  deleteRemoteBranch(path: string, remote: string, name: string): Promise<null>;
  deleteRemoteTag(path: string, remote: string, name: string): Promise<null>;
}

export interface NetworkDeps {
  report(notice: Notice | null): void;
  /** After a success: reload what the remote changed here. */
  refetch(): void;
}

/** Network work for one tab; a second action while one runs is refused with `repoBusy`. */
export function networkActions(api: NetworkApi, path: string, deps: NetworkDeps): SyncActions & { running(): string | null } {
  let running: string | null = null;
  const run = async (label: string, call: () => Promise<unknown>): Promise<boolean> => {
    if (running !== null) {
      deps.report({ kind: 'failed', error: 'repoBusy', retry: false });
      return false;
    }
    running = label;
    try {
      await call();
      deps.refetch();
      return true;
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure(label, kind);
      if (kind !== 'cancelled') deps.report({ kind: 'failed', error: kind, retry: false });
      return false;
    } finally {
      running = null;
    }
  };
  return {
    running: () => running,
    pull: () => run('pull', () => api.pull(path, { mode: 'fastForward', allowRewritten: false, stash: false })),
    push: (branch, remote) => run('push', () => api.push(path, { remote, branch, forceExpect: null, skipHooks: false })),
    fetch: (remote) => run('fetch', () => api.fetch(path, remote, false)),
    pushTag: (remote, name) => run('pushTag', () => api.pushTag(path, remote, name)),
    deleteRemote: (remote, name) => run('deleteRemoteBranch', () => api.deleteRemoteBranch(path, remote, name)),
    deleteRemoteTag: (remote, name) => run('deleteRemoteTag', () => api.deleteRemoteTag(path, remote, name)),
  };
}
