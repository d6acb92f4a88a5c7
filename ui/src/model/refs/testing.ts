// Records the refs tests build their cases from.

import type { RefList, StashEntry } from '../../api/types';

export const sha = (c: string) => c.repeat(40).slice(0, 40);

export function refList(more: Partial<RefList> = {}): RefList {
  return {
    head: { branch: 'main', target: sha('a') },
    local: [{ name: 'main', target: sha('a'), isHead: true, worktree: null }],
    remote: [],
    remotes: [],
    tags: [],
    worktrees: [],
    ...more,
  };
}

export const local = (name: string, target = sha('b'), more: Partial<RefList['local'][number]> = {}) => ({ name, target, isHead: false, worktree: null, ...more });

export const remoteBranch = (remote: string, name: string, target = sha('c')) => ({ remote, name, target });

export const remote = (name: string, url: string | null = `https://example.com/${name}.git`) => ({ name, url, pushUrls: [], urlHasCredentials: false });

export const stashEntry = (index: number, more: Partial<StashEntry> = {}): StashEntry => ({
  sha: sha(String(index + 1)),
  index,
  message: `WIP on main: ${index}`,
  summary: `work ${index}`,
  branch: 'main',
  parent: sha('d'),
  time: 0,
  ...more,
});
