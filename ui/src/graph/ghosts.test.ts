import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { GraphGhosts } from './GraphRow';
import type { WindowRow } from '../model/graph/graphModel';
import type { GraphAvatars } from '../model/graph/graphStore';
import type { GraphRow } from '../api/graph';
import { defaultLayout } from '../model/app/layout';
import { planTransition } from '../model/motion/plan';
import { ghostsFor, motionSnapshot } from './useGraphMotion';

const avatars: GraphAvatars = { want: () => undefined, get: () => ({ kind: 'none' }), subscribe: () => () => undefined };
const draw = { avatars, total: 10, now: 0, columns: { ...defaultLayout().columns, shown: { refs: true, graph: true, author: true, date: true, sha: true } } };
const rec = (sha: string): GraphRow => ({ sha, parents: [], summary: `summary ${sha}`, author: 0, time: 100, lane: 0, color: 0, refs: [], pass: [], up: [], down: [], stash: null, stashed: [] });
const w = (index: number, sha: string, refs: string[] = []): WindowRow => ({
  index,
  row: rec(sha),
  email: `${sha}@x`,
  author: { name: sha, email: `${sha}@x` },
  refs: refs.map((name) => ({ name, kind: 'local', worktree: null })),
});

describe('the ghost layer of a transition', () => {
  it('draws leaving rows where they were on screen and the rows labels glide from, without identity', () => {
    // Scrolled two rows down; the branch "topic" with its two commits is deleted and "main" moves up.
    const before = [w(2, 'c', ['main']), w(3, 't1', ['topic']), w(4, 't2'), w(5, 'b')];
    const after = [w(2, 'n', ['main']), w(3, 'c'), w(4, 'b')];
    const change = { before, beforeTop: 72, after, top: 72 };
    const plan = planTransition(motionSnapshot(before, 72), motionSnapshot(after, 72), 360, null)!;
    expect(plan.exits.map((e) => e.row.sha)).toEqual(['t1', 't2']);
    const g = ghostsFor(plan, change, draw);
    expect(g.exits.map((x) => [x.name, x.props.row?.sha, x.props.y])).toEqual([
      ['exit-0', 't1', 36],
      ['exit-1', 't2', 72],
    ]);
    expect(g.sources.map((x) => [x.name, x.props.y])).toEqual([['source-2', 0]]);
    const out = renderToStaticMarkup(createElement(GraphGhosts, { exitStyle: 'peel', ...g }));
    expect(out).toContain('data-ghost="exit-0"');
    expect(out).toContain('style="transform:translateY(72px)" data-ghost="exit-1"');
    expect(out).not.toContain('data-index');
    expect(out).toMatch(/<div data-sources="" style="visibility:hidden"><div [^>]*data-ghost="source-2"/);
  });

  it('keeps the rows of a window at their places from its first index', () => {
    const s = motionSnapshot([w(7, 'a', ['main']), w(9, 'b')], 200);
    expect(s.first).toBe(7);
    expect(s.top).toBe(200);
    expect(s.rows.map((r) => r?.sha)).toEqual(['a', undefined, 'b']);
    expect(s.rows[0]!.refs.map((r) => r.name)).toEqual(['main']);
    expect(motionSnapshot([], 36)).toEqual({ first: 0, top: 36, rows: [] });
  });
});
