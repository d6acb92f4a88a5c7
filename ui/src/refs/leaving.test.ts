import { describe, expect, it } from 'vitest';
import { NO_REF_WRITES, labelState } from '../graph/refLabels';
import { LeavingRefs, leavingWrites, remoteRootKey, remoteTagKey } from './leaving';

const WORKTREES = [
  { path: '/r', branch: 'main' },
  { path: '/r-topic', branch: 'topic' },
];

describe('the marks as the graph labels read them', () => {
  it('turns marks into pending deletions, the newest one described, and a worktree deleted alone holds its branch', () => {
    const leaving = new LeavingRefs(() => undefined);
    leaving.start('refs/heads/old');
    leaving.start(remoteTagKey('origin', 'v1'));
    leaving.start('worktree:/r-topic');
    const w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect([...w.refs]).toEqual(['refs/heads/old']);
    expect([...w.remoteTags]).toEqual(['refs/remote-tags/origin/v1']);
    expect([...w.worktrees]).toEqual(['/r-topic']);
    expect([...w.held]).toEqual(['refs/heads/topic']);
    expect(w.latest).toEqual({ kind: 'worktree', worktree: 'r-topic' });
    // The label of the deleted branch looks as leaving, with its tooltip.
    expect(labelState({ kind: 'local', name: 'old', worktree: null }, w)).toMatchObject({ look: 'leaving', tooltip: 'Deleting old…' });
  });

  it('a worktree deleted with its branch leaves nothing held', () => {
    const leaving = new LeavingRefs(() => undefined);
    leaving.start('worktree:/r-topic');
    leaving.start('refs/heads/topic');
    const w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect([...w.refs]).toEqual(['refs/heads/topic']);
    expect(w.held.size).toBe(0);
    expect(w.latest).toEqual({ kind: 'branch', name: 'topic' });
  });

  it('reports failed and released deletions, keeps the same value while nothing changes, and is empty without marks', () => {
    const leaving = new LeavingRefs(() => undefined);
    const end = leaving.start('refs/remotes/origin/topic');
    const root = leaving.start(remoteRootKey('fork'));
    end(true);
    root(false);
    const w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect([...w.failed]).toEqual(['refs/remotes/origin/topic']);
    expect([...w.released].sort()).toEqual(['refs/remote-roots/fork', 'refs/remotes/origin/topic']);
    expect(leavingWrites('/r', leaving.get(), WORKTREES, w)).toBe(w);
    expect(leavingWrites('/r', new LeavingRefs(() => undefined).get(), WORKTREES)).toEqual(NO_REF_WRITES);
  });
});
