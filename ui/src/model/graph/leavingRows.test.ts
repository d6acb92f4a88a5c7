import { describe, expect, it } from 'vitest';
import type { GraphRef, GraphRow } from '../../api/graph';
import { endedKeys, FORGET_MS, LeavingMemory, leavingRefName, leavingRows, type LoadedRows } from './leavingRows';

/**
 * Rows from lines "sha parent… [ref…]" from the top: refs are "b:name" (local branch),
 * "r:remote/name", "t:tag", "w:path" (worktree head), "s" makes the row a stash.
 */
function rows(lines: string[], loaded = lines.length): LoadedRows & { read: number } {
  const parsed = lines.map((line) => {
    const [head, tail = ''] = line.split('[');
    const [sha, ...parents] = head!.trim().split(/\s+/);
    const words = tail.replace(']', '').trim().split(/\s+/).filter(Boolean);
    const refs: GraphRef[] = [];
    let stash = false;
    for (const w of words) {
      const [kind, name = ''] = w.split(':') as [string, string?];
      if (kind === 's') stash = true;
      else if (kind === 'w') refs.push({ name: 'HEAD', kind: 'worktreeHead', worktree: name });
      else refs.push({ name, kind: kind === 'b' ? 'local' : kind === 'r' ? 'remote' : 'tag', worktree: null });
    }
    const row: GraphRow = { sha: sha!, parents, summary: '', author: 0, time: 0, lane: 0, color: 0, refs: [], pass: [], up: [], down: [], stash: stash ? 0 : null, stashed: [] };
    return { row, refs };
  });
  const out = {
    read: -1,
    rowAt: (i: number) => {
      out.read = Math.max(out.read, i);
      return i < loaded ? parsed[i]?.row : undefined;
    },
    refsFor: (i: number) => parsed[i]?.refs ?? [],
  };
  return out;
}

const keys = (...k: string[]) => new Set(k);
const result = (r: ReturnType<typeof leavingRows>) => ({ shas: [...r.shas].sort(), bases: Object.fromEntries([...r.bases].sort()) });

describe('leaving commits', () => {
  it.each([
    ['a branch and the commits only it reaches', ['t2 t1 [b:topic]', 't1 m1', 'm1 m0 [b:main]', 'm0'], ['refs/heads/topic'], ['t1', 't2'], { t1: 'm1', t2: 'm1' }],
    ['a tag keeps its commit and everything below it', ['t2 t1 [b:topic]', 't1 m1 [t:v1]', 'm1 [b:main]'], ['refs/heads/topic'], ['t2'], { t2: 't1' }],
    ['a second ref on the same commit keeps it', ['t1 m1 [b:topic b:other]', 'm1 [b:main]'], ['refs/heads/topic'], [], {}],
    ['a merged branch leaves nothing', ['mm m1 t1 [b:main]', 't1 m0 [b:topic]', 'm1 m0', 'm0'], ['refs/heads/topic'], [], {}],
    ['the working changes keep the commit under them', ['wip t1', 't1 m1 [b:topic]', 'm1 [b:main]'], ['refs/heads/topic'], [], {}],
    ['a stash keeps the commit it was made on', ['st t1 [s]', 't1 m1 [b:topic]', 'm1 [b:main]'], ['refs/heads/topic'], [], {}],
    ['two branches, one grown from the other, fall back to the same base', ['b2 a1 [b:b]', 'a1 m1 [b:a]', 'm1 [b:main]'], ['refs/heads/a', 'refs/heads/b'], ['a1', 'b2'], { a1: 'm1', b2: 'm1' }],
    ['the first parent that yields a base wins', ['tm t1 m1 [b:topic]', 'm1 m0 [b:main]', 't1 m0', 'm0'], ['refs/heads/topic'], ['t1', 'tm'], { t1: 'm0', tm: 'm0' }],
    ['a worktree deleted with its branch takes its commits', ['t1 m1 [w:/wt b:topic]', 'm1 [b:main]'], ['worktree:/wt', 'refs/heads/topic'], ['t1'], { t1: 'm1' }],
    ['a worktree deleted without its branch leaves them', ['t1 m1 [w:/wt b:topic]', 'm1 [b:main]'], ['worktree:/wt'], [], {}],
    ['a remote branch of a removed remote', ['f1 m1 [r:fork/x]', 'm1 [b:main r:origin/main]'], ['refs/remotes/fork/x', 'refs/remote-roots/fork'], ['f1'], { f1: 'm1' }],
  ])('%s', (_, lines, deleting, shas, bases) => {
    expect(result(leavingRows(rows(lines), keys(...deleting)))).toEqual({ shas, bases });
  });

  it('names the ref each commit leaves with: its own, else its child\'s, a branch over its worktree', () => {
    const history = rows(['b2 a1 [b:b]', 'a1 m1 [w:/wt/side b:a]', 'f1 m1 [r:fork/x]', 'm1 [b:main]']);
    const found = leavingRows(history, keys('refs/heads/a', 'refs/heads/b', 'worktree:/wt/side', 'refs/remotes/fork/x'));
    expect(Object.fromEntries(found.refs)).toEqual({ b2: 'refs/heads/b', a1: 'refs/heads/a', f1: 'refs/remotes/fork/x' });
    expect(Object.fromEntries(leavingRows(rows(['t2 t1 [b:topic]', 't1 m1', 'm1 [b:main]']), keys('refs/heads/topic')).refs)).toEqual({ t2: 'refs/heads/topic', t1: 'refs/heads/topic' });
    expect(['refs/heads/feature/x', 'refs/remotes/fork/x', 'worktree:/wt/side/', 'refs/tags/v1'].map(leavingRefName)).toEqual(['feature/x', 'fork/x', 'side', 'refs/tags/v1']);
  });

  it('walks only the loaded rows: a commit whose parent is not loaded has no base', () => {
    expect(result(leavingRows(rows(['t2 t1 [b:topic]', 't1 m1', 'm1 [b:main]'], 2), keys('refs/heads/topic')))).toEqual({ shas: ['t1', 't2'], bases: {} });
  });

  it('stops once every ref was found and no name is pending, even with a key no row carries', () => {
    const history = rows(['x1 m1 [r:fork/x]', 'm1 m2 [b:main]', 'm2 m3', 'm3 m4', 'm4']);
    expect(result(leavingRows(history, keys('refs/remotes/fork/x', 'refs/remote-roots/fork')))).toEqual({ shas: ['x1'], bases: { x1: 'm1' } });
    expect(history.read).toBe(1);
    const missing = rows(['x1 m1 [r:fork/x]', 'm1 m2 [b:main]', 'm2 m3', 'm3']);
    leavingRows(missing, keys('refs/remotes/fork/x', 'refs/heads/elsewhere'));
    expect(missing.read).toBe(4);
  });

  it('reads nothing when nothing is being deleted', () => {
    const history = rows(['t1 [b:topic]']);
    expect(leavingRows(history, keys()).shas.size).toBe(0);
    expect(history.read).toBe(-1);
  });

  it('names worktrees of ended deletions by their key', () => {
    expect([...endedKeys(keys('refs/heads/topic', '/home/a/wt'))]).toEqual(['refs/heads/topic', 'worktree:/home/a/wt']);
  });
});

describe('the memory of leaving commits', () => {
  const none = new Set<string>();

  it('keeps a commit and its base 10 s after its mark ends', () => {
    const m = new LeavingMemory();
    const bases = m.update(keys('t1'), new Map([['t1', 'm1']]), none, none, 0);
    expect([...bases]).toEqual([['t1', 'm1']]);
    expect(m.update(none, new Map(), none, none, 1000)).toBe(bases);
    expect(m.has('t1', 1000 + FORGET_MS)).toBe(true);
    expect(m.baseOf('t1')).toBe('m1');
    expect(m.has('t1', 1001 + FORGET_MS)).toBe(false);
    expect(m.update(none, undefined, none, none, 1001 + FORGET_MS).size).toBe(0);
  });

  it('keeps the known base when a later walk finds none, and restarts the clock when marked again', () => {
    const m = new LeavingMemory();
    m.update(keys('t1'), new Map([['t1', 'm1']]), none, none, 0);
    m.update(none, undefined, none, none, 100);
    m.update(keys('t1'), new Map(), none, none, 5000);
    m.update(none, undefined, none, none, 6000);
    expect(m.has('t1', 6000 + FORGET_MS)).toBe(true);
    expect(m.baseOf('t1')).toBe('m1');
  });

  it('forgets commits that came back at once, and those told to', () => {
    const m = new LeavingMemory();
    m.update(keys('a', 'b', 'c'), new Map([['a', 'm'], ['b', 'm'], ['c', 'm']]), none, none, 0);
    expect([...m.update(keys('b', 'c'), undefined, keys('a'), keys('a'), 1)].map(([k]) => k)).toEqual(['b', 'c']);
    m.forget(['b']);
    expect([m.has('a', 2), m.has('b', 2), m.has('c', 2)]).toEqual([false, false, true]);
  });

  it('keeps commits whose deletion ended looking as leaving until the next layout, but not those that came back', () => {
    const m = new LeavingMemory();
    m.update(keys('a', 'b'), new Map([['a', 'm'], ['b', 'm']]), none, none, 0);
    // a's deletion ended well, b's failed; once the flags clear, a still waits for the layout.
    m.update(none, undefined, keys('a', 'b'), keys('b'), 1);
    m.update(none, undefined, none, none, 401);
    expect([...m.ending()]).toEqual(['a']);
    expect(m.has('b', 401)).toBe(false);
    m.settle();
    expect(m.ending().size).toBe(0);
    expect(m.baseOf('a')).toBe('m');
  });

  it('draws a commit whose deletion ended as leaving until a layout of a new snapshot comes', () => {
    const m = new LeavingMemory();
    const marks = (leaving: ReadonlySet<string>, ended: ReadonlySet<string> = none) => ({ leaving, bases: new Map([['a', 'm']]), ended, back: none });
    expect([...m.follow('s1', marks(keys('a')), 0).leaving]).toEqual(['a']);
    // The deletion ended; the history without the commit has not come yet.
    expect([...m.follow('s1', marks(none, keys('a')), 1).leaving]).toEqual(['a']);
    expect([...m.follow('s1', marks(none), 2).leaving]).toEqual(['a']);
    const after = m.follow('s2', marks(none), 3);
    expect(after.leaving.size).toBe(0);
    expect([...after.remembered]).toEqual([['a', 'm']]);
  });
});
