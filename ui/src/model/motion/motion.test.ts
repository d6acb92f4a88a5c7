import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphRef } from '../../api/graph';
import { firstStyle, HeldExit } from './held';
import { countsMotion, planTransition, rewriteMap, type MotionRow, type MotionSnapshot, type Plan } from './plan';
import { BUDGET, schedule, type Measured, type Step } from './schedule';

const HEIGHT = 360; // ten rows

const row = (sha: string, extra: Partial<MotionRow> = {}): MotionRow => ({ sha, lane: 0, email: `${sha}@x`, time: 1000, summary: `commit ${sha}`, refs: [], ...extra });
const snap = (shas: (string | MotionRow)[], top = 0, first = 0): MotionSnapshot => ({ first, top, rows: shas.map((s) => (typeof s === 'string' ? row(s) : s)) });
const branch = (name: string, kind: GraphRef['kind'] = 'local'): GraphRef => ({ name, kind, worktree: null });
const letters = (n: number, prefix = 'c') => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

const emptyPlan = (over: Partial<Plan> = {}): Plan => ({ moves: new Map(), exits: [], gathers: [], glides: [], pillExits: [], head: null, ...over });
const exitAt = (y: number, n: number) => ({ row: row(`x${n}`), index: y / 36, refs: [], author: '', y });
const NO_MEASURE: Measured = { wipY: null, glides: [], head: null };
const stepsOf = (steps: Step[], kind: string) => steps.filter((s) => s.target.kind === kind);
const ends = (steps: Step[]) => Math.max(...steps.map((s) => s.delay + s.duration));

describe('planning a graph transition', () => {
  it('plans a shift of 36 for every row held in both snapshots when scrolled down one row', () => {
    const shas = letters(20);
    const plan = planTransition(snap(shas, 0), snap(shas, 36), HEIGHT, null)!;
    // Rows in the new window, and rows that were in view before.
    const inBoth = shas.map((_, i) => i).filter((i) => (i >= 1 && i < 11) || i * 36 < HEIGHT);
    expect([...plan.moves.keys()].sort((a, b) => a - b)).toEqual(inBoth);
    for (const i of inBoth) expect(plan.moves.get(i)).toEqual({ kind: 'shift', dy: 36 });
    expect(plan.exits).toEqual([]);
  });

  it('plans nothing when nothing changed, and nothing from an empty window', () => {
    expect(planTransition(snap(letters(10)), snap(letters(10)), HEIGHT, null)).toBeNull();
    expect(planTransition(snap([]), snap(letters(10)), HEIGHT, null)).toBeNull();
  });

  it('lifts a rewritten commit with the same e-mail, time and summary into its new row', () => {
    const old = row('a', { email: 'ann@x', summary: 'fix', lane: 1 });
    const rewritten = row('a2', { email: 'ann@x', summary: 'fix', lane: 0 });
    const plan = planTransition(snap(['wip', old, 'b', 'c']), snap([rewritten, 'b', 'c']), HEIGHT, null)!;
    expect(plan.moves.get(0)).toEqual({ kind: 'lift', dy: 36, dx: 24 });
    expect(plan.exits).toEqual([]);
    expect([...plan.moves.values()].some((m) => m.kind === 'arrive')).toBe(false);
    expect(rewriteMap(snap([old, 'b']), snap([rewritten, 'b']))).toEqual(new Map([['a', 'a2']]));
  });

  it('pairs no rewrite when two commits share the identity', () => {
    const twin = { email: 'ann@x', summary: 'fix' };
    expect(rewriteMap(snap([row('a', twin), row('b', twin), 'c']), snap([row('a2', twin), row('b2', twin), 'c'])).size).toBe(0);
  });

  it('lets rows of a deleted branch exit above the last kept row, and moves the rest up', () => {
    const plan = planTransition(snap(['d1', 'd2', 'd3', 'k1', 'k2']), snap(['k1', 'k2']), HEIGHT, null)!;
    expect(plan.exits.map((e) => [e.row.sha, e.y])).toEqual([['d1', 0], ['d2', 36], ['d3', 72]]);
    expect(plan.moves.get(0)).toEqual({ kind: 'shift', dy: 108 });
    expect(plan.moves.get(1)).toEqual({ kind: 'shift', dy: 108 });
  });

  it('numbers arrivals from the lowest, and only above the last row that was there before', () => {
    const plan = planTransition(snap(['a', 'b']), snap(['n1', 'n2', 'a', 'b', 'n3']), HEIGHT, null)!;
    expect(plan.moves.get(1)).toEqual({ kind: 'arrive', order: 0 });
    expect(plan.moves.get(0)).toEqual({ kind: 'arrive', order: 1 });
    expect(plan.moves.get(2)).toEqual({ kind: 'shift', dy: -72 });
    // Below the last old row a new row moves with the tail instead of arriving.
    expect(plan.moves.get(4)).toEqual({ kind: 'shift', dy: -72 });
  });

  it('gathers squash members nearest the landing first, copies after them, and settles the result', () => {
    const hint = { members: ['m1', 'm2', 'land'], landing: 'land', squashed: 'sq', copies: ['cp'], ai: true };
    const plan = planTransition(snap(['m1', 'm2', 'top', 'land', 'cp', 'base']), snap(['top', row('sq', { lane: 1 }), 'cp', 'base']), HEIGHT, hint)!;
    expect(plan.gathers.map((g) => [g.row.sha, g.copy, g.dy, g.dx, g.toIndex])).toEqual([
      ['m2', false, 72, 24, 1],
      ['m1', false, 108, 24, 1],
      ['cp', true, -36, 24, 1],
    ]);
    expect(plan.moves.get(1)).toEqual({ kind: 'settle', dy: 72, tone: 'ai' });
    expect(plan.exits).toEqual([]);
  });

  it('glides a label that moved, drops a label that went, and moves the head highlight', () => {
    const before = snap([row('a', { refs: [branch('main', 'currentBranch')] }), row('b', { refs: [branch('topic'), branch('old')] }), 'c']);
    const after = snap([row('a', { refs: [branch('topic', 'currentBranch')] }), row('b', { refs: [branch('main')] }), 'c']);
    const plan = planTransition(before, after, HEIGHT, null)!;
    expect(plan.glides).toEqual([
      { ref: 'refs/heads/topic', fromY: 36, toIndex: 0 },
      { ref: 'refs/heads/main', fromY: 0, toIndex: 1 },
    ]);
    expect(plan.pillExits).toEqual([{ index: 1, ref: 'refs/heads/old' }]);
    expect(plan.head).toEqual({ from: 'refs/heads/main', to: 'refs/heads/topic' });
  });

  it.each([
    [null, null, 'peel'],
    [{ added: 1, modified: 0, deleted: 0 }, null, 'peel'],
    [null, { added: 0, modified: 1, deleted: 0 }, 'fold'],
    [{ added: 1, modified: 0, deleted: 0 }, { added: 1, modified: 1, deleted: 0 }, 'fold'],
    [{ added: 2, modified: 0, deleted: 0 }, { added: 1, modified: 0, deleted: 0 }, 'peel'],
  ] as const)('animates counts %j → %j with %s', (old, now, want) => {
    expect(countsMotion(old, now)).toBe(want);
  });
});

describe('scheduling graph motion', () => {
  it('peels ten exits from the bottom up within 900 ms', () => {
    const exits = Array.from({ length: 10 }, (_, n) => exitAt(n * 36, n));
    const s = schedule(emptyPlan({ exits, moves: new Map([[0, { kind: 'shift', dy: 360 }]]) }), 'peel', NO_MEASURE);
    const out = stepsOf(s.steps, 'exit');
    expect(out).toHaveLength(10);
    expect(s.stagger).toBeGreaterThan(0);
    expect(s.stagger).toBeLessThanOrEqual(40);
    // The lowest row leaves first.
    const startOf = (n: number) => out.find((x) => x.target.kind === 'exit' && x.target.n === n)!.delay;
    for (let n = 0; n < 9; n++) expect(startOf(n)).toBeGreaterThan(startOf(n + 1));
    expect(startOf(9)).toBe(0);
    expect(s.end).toBeLessThanOrEqual(BUDGET);
    expect(ends(s.steps)).toBeLessThanOrEqual(BUDGET + 1e-9);
    expect(stepsOf(s.steps, 'row')[0]!.delay).toBeCloseTo(s.movesAt);
  });

  it('squeezes what follows the lead-in into the budget', () => {
    const exits = Array.from({ length: 10 }, (_, n) => exitAt(n * 36, n));
    const plan = emptyPlan({ exits, glides: [{ ref: 'refs/heads/a', fromY: 0, toIndex: 3 }], moves: new Map([[3, { kind: 'lift', dy: 36, dx: 0 }]]) });
    const s = schedule(plan, 'peel', { ...NO_MEASURE, glides: [{ dx: 0, dy: 36 }] });
    expect(s.lead).toBe(360);
    expect(s.end).toBe(BUDGET);
    expect(ends(s.steps)).toBeCloseTo(BUDGET);
    // The glide starts before the lead-in and keeps its own timing and landing.
    expect(stepsOf(s.steps, 'glide')[0]).toMatchObject({ delay: 0, duration: 360 });
    expect(s.landings.find((l) => l.kind === 'ref')!.at).toBe(360);
  });

  it('gathers four members at most 50 ms apart and pops the landing dot after them', () => {
    const gathers = ['m1', 'm2', 'm3', 'm4'].map((sha, n) => ({ ...exitAt(n * 36 + 36, n), row: row(sha), toIndex: 0, dx: 0, dy: -36 * (n + 1), copy: false }));
    const s = schedule(emptyPlan({ gathers, moves: new Map([[0, { kind: 'settle', dy: 0, tone: 'secondary' }]]) }), 'fade', NO_MEASURE);
    const starts = stepsOf(s.steps, 'gather').map((x) => x.delay);
    expect(starts).toHaveLength(4);
    for (let n = 1; n < 4; n++) {
      expect(starts[n]! - starts[n - 1]!).toBeGreaterThan(0);
      expect(starts[n]! - starts[n - 1]!).toBeLessThanOrEqual(50);
    }
    const pop = stepsOf(s.steps, 'dot').find((x) => JSON.stringify(x.frames).includes('scale(1.3)'))!;
    expect(pop.delay).toBeCloseTo(4 * s.gatherStagger + 400);
    expect(s.end).toBeLessThanOrEqual(BUDGET);
  });

  it('fades instead of folding when row 0 is not the working-changes row, and folds into it when it is', () => {
    const plan = emptyPlan({ exits: [exitAt(72, 0)] });
    const faded = schedule(plan, 'fold', NO_MEASURE);
    expect(faded.style).toBe('fade');
    expect(stepsOf(faded.steps, 'exit')[0]!.frames).toEqual([{ opacity: 1 }, { opacity: 0 }]);
    const folded = schedule(plan, 'fold', { ...NO_MEASURE, wipY: 0 });
    expect(folded.style).toBe('fold');
    expect(JSON.stringify(stepsOf(folded.steps, 'exit')[0]!.frames)).toContain('translate(0px, -72px) scaleY(0.4)');
    expect(folded.landings).toContainEqual({ kind: 'wip', at: 320 });
  });

  it('holds exits without an end, and resumes them after the time already spent', () => {
    const plan = emptyPlan({ exits: [exitAt(0, 0)], moves: new Map([[0, { kind: 'shift', dy: 36 }]]) });
    const held = schedule(plan, 'hold', NO_MEASURE);
    expect(held.end).toBeNull();
    expect(stepsOf(held.steps, 'exit')).toEqual([]);
    const resumed = schedule(plan, 'peel', NO_MEASURE, 150);
    expect(resumed.lead).toBe(150);
    expect(stepsOf(resumed.steps, 'exit')[0]!.delay).toBe(150);
    expect(resumed.movesAt).toBe(150 + 240);
  });
});

describe('held exits', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['no status within 150 ms', undefined, 'fade'],
    ['changes came back', { added: 1, modified: 1, deleted: 0 }, 'fold'],
    ['no working changes', null, 'peel'],
    ['fewer changes than before', { added: 0, modified: 0, deleted: 0 }, 'peel'],
  ] as const)('settles on %s', (_, status, want) => {
    const decide = vi.fn();
    const held = new HeldExit({ added: 1, modified: 0, deleted: 0 }, decide);
    vi.advanceTimersByTime(149);
    expect(decide).not.toHaveBeenCalled();
    if (status !== undefined) held.status(status);
    vi.advanceTimersByTime(1);
    expect(decide.mock.calls).toEqual([[want]]);
    held.status({ added: 9, modified: 0, deleted: 0 });
    vi.advanceTimersByTime(500);
    expect(decide).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ exits: [1], gathers: [1] }, true, true, 'fade'],
    [{ exits: [], gathers: [] }, true, true, 'fade'],
    [{ exits: [1], gathers: [] }, true, true, 'fold'],
    [{ exits: [1], gathers: [] }, true, false, 'hold'],
    [{ exits: [1], gathers: [] }, false, true, 'hold'],
  ] as const)('starts %j (grew %s, wip on top %s) as %s', (plan, grew, wipOnTop, want) => {
    expect(firstStyle(plan, grew, wipOnTop)).toBe(want);
  });
});
