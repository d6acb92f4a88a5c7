import { describe, expect, it } from 'vitest';
import type { RepoStatus } from '../../api/types';
import { changeCounts, changedPathCount, hasChanges, hasTrackedChanges, stagedOrUnstagedPathCount } from './statusCounts';

describe('status counters', () => {
  const status = (s: Partial<RepoStatus>) =>
    ({ staged: [], unstaged: [], conflicted: [], operation: null, ...s }) as Pick<RepoStatus, 'staged' | 'unstaged' | 'conflicted' | 'operation'>;
  const fc = (path: string, st: 'added' | 'modified' | 'deleted' | 'renamed') => ({ path, oldPath: null, status: st });

  it('tells changes apart', () => {
    expect(hasChanges(status({}))).toBe(false);
    expect(hasChanges(status({ operation: 'merge' }))).toBe(true);
    expect(hasTrackedChanges(status({ unstaged: [fc('new.txt', 'added')] }))).toBe(false);
    expect(hasTrackedChanges(status({ unstaged: [fc('a', 'modified')] }))).toBe(true);
    expect(hasTrackedChanges(status({ staged: [fc('a', 'added')] }))).toBe(true);
  });

  it('counts each path once: the first entry decides, a deletion wins', () => {
    const s = status({
      staged: [fc('a', 'added'), fc('b', 'modified'), fc('c', 'renamed')],
      unstaged: [fc('a', 'modified'), fc('b', 'deleted'), fc('d', 'added')],
      conflicted: [{ path: 'e', kind: 'bothModified' }],
    });
    expect(changeCounts(s)).toEqual({ added: 2, modified: 1, deleted: 1 });
    expect(stagedOrUnstagedPathCount(s)).toBe(4);
    expect(changedPathCount(s)).toBe(5);
  });
});
