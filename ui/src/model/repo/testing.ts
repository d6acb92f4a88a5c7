// Records and helpers the repository view's tests build their cases from.

import type { FileChange, RepoStatus } from '../../api/types';
import type { RangeSide } from './openDiff';
import type { SyncNoticeActions } from './sync';

export { deferred } from '../app/testing';

export const change = (path: string, status: FileChange['status'] = 'modified', oldPath: string | null = null): FileChange => ({ path, oldPath, status });

export function repoStatus(more: Partial<RepoStatus> = {}): RepoStatus {
  return {
    staged: [],
    unstaged: [],
    conflicted: [],
    truncated: false,
    branch: 'main',
    upstream: null,
    remotes: [],
    unborn: false,
    operation: null,
    paused: null,
    ...more,
  };
}

/** Lets every settled promise run its callbacks. */
export const flush = () => new Promise((r) => setTimeout(r, 0));

/** A 40-character SHA of one repeated character. */
export const SHA = (c: string) => c.repeat(40);

/** Three picked commits in a row, the newest first; the middle one leaves the file alone. */
export const rangeSide = (more: Partial<RangeSide> = {}): RangeSide => ({
  kind: 'range',
  commits: [
    { sha: SHA('c'), summary: 'newest', touches: true },
    { sha: SHA('b'), summary: 'middle', touches: false },
    { sha: SHA('a'), summary: 'oldest', touches: true },
  ],
  layout: { kind: 'row' },
  touching: 2,
  applies: true,
  from: SHA('0'),
  to: SHA('f'),
  ...more,
});

/** Sync notice actions that do nothing. */
export const noSyncActions: SyncNoticeActions = {
  platform: 'linux',
  pullPossible: true,
  onPull: () => undefined,
  onForcePush: () => undefined,
  onRetryPush: () => undefined,
  onPushNoHooks: () => undefined,
  onCancel: () => undefined,
  onOpenLink: () => undefined,
  onFetch: () => undefined,
};
