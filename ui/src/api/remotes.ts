// Remotes and synchronisation: fetch, pull, push and fast-forward, remote branches and
// tags, managing remotes and testing their URLs, and cancelling network work.

import type { OpResult } from './branches';
import { command, type Caller } from './command';
import type { Sha } from './common';
import { hookChannel, type HookEvent } from './commits';

// ---- Records ---------------------------------------------------------------------------

export interface FetchResult {
  newCommits: number;
  newest: Sha | null;
}

export interface PullRequest {
  mode: 'fastForward' | 'merge' | 'rebase';
  allowRewritten: boolean;
  stash: boolean;
}

export interface CheckoutRemoteRequest {
  remote: string;
  name: string;
  mode: 'auto' | 'rebase' | 'reset';
  stash: boolean;
}

export type PullOutcome =
  | { kind: 'upToDate' }
  | { kind: 'fastForwarded' }
  | { kind: 'merged' }
  | { kind: 'rebased' }
  | { kind: 'reset' }
  | { kind: 'stopped' }
  | { kind: 'needsChoice'; rewritten: boolean; local: number; remote: number };

export type PullResult = OpResult & { outcome: PullOutcome };

export interface FastForwardRequest {
  branch: string;
  to: string;
  stash: boolean;
}

export type DropReason =
  | 'sameCommit'
  | 'targetNotCheckedOut'
  | 'alreadyContains'
  | 'diverged'
  | 'remoteTarget'
  | 'remoteSource'
  | 'checkedOutElsewhere'
  | 'operationInProgress';

export interface DropOptions {
  fastForward: DropReason | null;
  merge: DropReason | null;
  rebase: DropReason | null;
}

export interface PushRequest {
  remote: string | null;
  branch: string | null;
  forceExpect: Sha | null;
  skipHooks: boolean;
}

export interface PushResult {
  upstream: string;
}

export interface RemoteTags {
  remote: string;
  tags: string[];
  truncated: boolean;
}

export interface UrlTestResult {
  heads: number;
}

export interface AddRemoteRequest {
  name: string;
  url: string;
  pushUrl: string | null;
}

export interface EditRemoteRequest {
  name: string;
  newName: string | null;
  url: string | null;
  pushUrl: { kind: 'keep' } | { kind: 'clear' } | { kind: 'set'; url: string };
}

export interface ForkParent {
  fullName: string;
  httpsUrl: string;
  sshUrl: string;
}

// ---- Commands ----------------------------------------------------------------------------

export const REMOTE_COMMANDS = {
  push: command('push', 'path', 'req', 'onHook'),
  deleteRemoteBranch: command('delete_remote_branch', 'path', 'remote', 'name'),
  listRemoteTags: command('list_remote_tags', 'path', 'remote'),
  deleteRemoteTag: command('delete_remote_tag', 'path', 'remote', 'name'),
  fetch: command('fetch', 'path', 'remote', 'background'),
  cancelNetwork: command('cancel_network', 'path'),
  addRemote: command('add_remote', 'path', 'req'),
  editRemote: command('edit_remote', 'path', 'req'),
  removeRemote: command('remove_remote', 'path', 'name'),
  testRemoteUrl: command('test_remote_url', 'path', 'url'),
  cancelRemoteTest: command('cancel_remote_test', 'path'),
  githubForkParent: command('github_fork_parent', 'path', 'url'),
  fastForward: command('fast_forward', 'path', 'req'),
  dropOptions: command('drop_options', 'path', 'source', 'target'),
  pull: command('pull', 'path', 'req'),
  checkoutRemote: command('checkout_remote', 'path', 'req'),
};

export function remoteApi(c: Caller) {
  const C = REMOTE_COMMANDS;
  return {
    push: (path: string, req: PushRequest, onHook?: (event: HookEvent) => void): Promise<PushResult> =>
      c.call(C.push, path, req, hookChannel(c, onHook)),
    deleteRemoteBranch: (path: string, remote: string, name: string): Promise<null> =>
      c.call(C.deleteRemoteBranch, path, remote, name),
    listRemoteTags: (path: string, remote: string): Promise<RemoteTags> => c.call(C.listRemoteTags, path, remote),
    deleteRemoteTag: (path: string, remote: string, name: string): Promise<null> =>
      c.call(C.deleteRemoteTag, path, remote, name),
    fetch: (path: string, remote: string | null, background: boolean): Promise<FetchResult> =>
      c.call(C.fetch, path, remote, background),
    cancelNetwork: (path: string): Promise<boolean> => c.call(C.cancelNetwork, path),
    addRemote: (path: string, req: AddRemoteRequest): Promise<OpResult> => c.call(C.addRemote, path, req),
    editRemote: (path: string, req: EditRemoteRequest): Promise<OpResult> => c.call(C.editRemote, path, req),
    removeRemote: (path: string, name: string): Promise<OpResult> => c.call(C.removeRemote, path, name),
    testRemoteUrl: (path: string, url: string): Promise<UrlTestResult> => c.call(C.testRemoteUrl, path, url),
    cancelRemoteTest: (path: string): Promise<boolean> => c.call(C.cancelRemoteTest, path),
    githubForkParent: (path: string, url: string): Promise<ForkParent | null> => c.call(C.githubForkParent, path, url),
    fastForward: (path: string, req: FastForwardRequest): Promise<OpResult> => c.call(C.fastForward, path, req),
    dropOptions: (path: string, source: string, target: string): Promise<DropOptions> =>
      c.call(C.dropOptions, path, source, target),
    pull: (path: string, req: PullRequest): Promise<PullResult> => c.call(C.pull, path, req),
    checkoutRemote: (path: string, req: CheckoutRemoteRequest): Promise<PullResult> => c.call(C.checkoutRemote, path, req),
  };
}
