// Records and helpers the repository view's tests build their cases from.

import type { FileChange, RepoStatus } from '../shared/api/types';

export { deferred } from '../stores/testing';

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
