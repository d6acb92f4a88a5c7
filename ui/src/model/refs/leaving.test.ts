import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_REF_WRITES, labelState } from '../graph/refLabels';
import type { RefList } from '../../api/types';
import { FLAG_MS, LeavingRefs, deletionText, leavingWrites, remoteRootKey, remoteTagKey } from './leaving';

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

  it('a worktree deleted with its branch leaves nothing held and is described as one deletion', () => {
    const leaving = new LeavingRefs(() => undefined);
    leaving.start('worktree:/r-topic');
    leaving.start('refs/heads/topic');
    const w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect([...w.refs]).toEqual(['refs/heads/topic']);
    expect(w.held.size).toBe(0);
    expect(w.latest).toEqual({ kind: 'worktreeAndBranch', worktree: 'r-topic', branch: 'topic' });
    // A branch deleted after that is the newest again.
    leaving.start('refs/heads/old');
    expect(leavingWrites('/r', leaving.get(), WORKTREES).latest).toEqual({ kind: 'branch', name: 'old' });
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

describe('the status bar line for the newest deletion', () => {
  it.each([
    [['worktree:/r-topic', 'refs/heads/topic'], 'Deleting worktree r-topic and branch topic…'],
    [['worktree:/r-topic'], 'Deleting worktree r-topic…'],
    [['refs/heads/feature/x'], 'Deleting branch feature/x…'],
    [['refs/heads/old', 'refs/remotes/origin/feature/x'], 'Deleting feature/x from origin…'],
    [[remoteTagKey('origin', 'v1.0')], 'Deleting tag v1.0 from origin…'],
    // A remote's branches are marked before its root, so the removal is what shows.
    [['refs/remotes/fork/a', 'refs/remotes/fork/b', remoteRootKey('fork')], 'Removing remote fork…'],
  ])('%j reads %s', (refs, text) => {
    const leaving = new LeavingRefs(() => undefined);
    for (const ref of refs) leaving.start(ref);
    const latest = leavingWrites('/r', leaving.get(), WORKTREES).latest;
    expect(latest && deletionText(latest)).toBe(text);
  });
});

describe('a deletion that ends', () => {
  afterEach(() => vi.useRealTimers());

  it('leaves the status line at once, falls back to the one still running, and its failure flag clears after a while', () => {
    vi.useFakeTimers();
    const leaving = new LeavingRefs();
    const first = leaving.start('refs/heads/old');
    const second = leaving.start(remoteTagKey('origin', 'v1'));
    second(true);
    let w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect(w.latest).toEqual({ kind: 'branch', name: 'old' });
    first(false);
    w = leavingWrites('/r', leaving.get(), WORKTREES, w);
    expect(w.latest).toBeNull();
    expect(leaving.get().failed.has(remoteTagKey('origin', 'v1'))).toBe(true);
    vi.advanceTimersByTime(399);
    expect(leaving.get().failed.size).toBe(1);
    vi.advanceTimersByTime(1);
    expect(leaving.get().failed.size).toBe(0);
    expect(leaving.get().released.size).toBe(0);
  });
});

describe('a deletion the listing shows first', () => {
  afterEach(() => vi.useRealTimers());

  const listing = (local: string[]): RefList => ({
    head: { branch: 'main', target: 'm' },
    local: local.map((name) => ({ name, target: name, isHead: name === 'main' })) as RefList['local'],
    remote: [],
    remotes: [],
    tags: [],
    worktrees: [],
  });

  // git is still finishing when the refs are listed without the branch: until its answer the
  // graph must keep the commits leaving, which it does for a released ref.
  it('releases a ref gone from the listing before its answer, for as long as an ended deletion', () => {
    vi.useFakeTimers();
    const leaving = new LeavingRefs();
    const end = leaving.start('refs/heads/topic');
    leaving.start('refs/heads/kept');
    leaving.report(listing(['main', 'topic', 'kept']));
    expect(leaving.get().released.size).toBe(0);
    leaving.report(listing(['main', 'kept']));
    expect([...leaving.get().marks.keys()]).toEqual(['refs/heads/kept']);
    const w = leavingWrites('/r', leaving.get(), WORKTREES);
    expect([...w.released]).toEqual(['refs/heads/topic']);
    expect([...w.refs]).toEqual(['refs/heads/kept']);
    expect(w.latest).toEqual({ kind: 'branch', name: 'kept' });
    vi.advanceTimersByTime(FLAG_MS - 1);
    expect([...leaving.get().released]).toEqual(['refs/heads/topic']);
    // The answer then ends a mark that is gone already.
    end(false);
    expect(leaving.get().failed.size).toBe(0);
    expect([...leaving.get().marks.keys()]).toEqual(['refs/heads/kept']);
    vi.advanceTimersByTime(FLAG_MS);
    expect(leaving.get().released.size).toBe(0);
  });
});
