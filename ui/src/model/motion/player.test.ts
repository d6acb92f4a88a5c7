import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MotionRow, Plan } from './plan';
import { play, type PlayOptions } from './player';

// Just enough of the DOM for the player: elements answer the selectors they were given.
class FakeAnimation {
  cancelled = false;
  onfinish: (() => void) | null = null;
  oncancel: (() => void) | null = null;
  constructor(
    readonly frames: Keyframe[],
    readonly options: KeyframeAnimationOptions,
  ) {}
  cancel() {
    this.cancelled = true;
    this.oncancel?.();
  }
}

class FakeEl {
  dataset: Record<string, string> = {};
  style: Record<string, string> = { cssText: '', visibility: '' };
  className = '';
  parent: FakeEl | null = null;
  children: FakeEl[] = [];
  animations: FakeAnimation[] = [];
  readonly found = new Map<string, FakeEl>();
  animate(frames: Keyframe[], options: KeyframeAnimationOptions) {
    const a = new FakeAnimation(frames, options);
    this.animations.push(a);
    return a;
  }
  appendChild(child: FakeEl) {
    child.parent = this;
    this.children.push(child);
    return child;
  }
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
  closest(selector: string): FakeEl | null {
    for (let el: FakeEl | null = this; el; el = el.parent) if (selector === '[data-index]' && el.dataset.index !== undefined) return el;
    return null;
  }
  querySelector(selector: string) {
    return this.found.get(selector) ?? null;
  }
  querySelectorAll() {
    return [];
  }
  getBoundingClientRect() {
    return { top: Number(this.dataset.index ?? 0) * 36, left: 0, width: 100, height: 36 };
  }
  get glows() {
    return this.children.filter((c) => c.className === 'vorn-glow');
  }
}

interface Graph {
  list: FakeEl;
  rows: Map<string, { row: FakeEl; dot: FakeEl }>;
  counts: FakeEl;
}

/** A list drawing `shas` from index 0, with exit ghosts for `ghosts` exits. */
function graph(shas: string[], ghosts: number): Graph {
  const list = new FakeEl();
  const layer = new FakeEl();
  list.found.set('[data-ghosts]', layer);
  for (let n = 0; n < ghosts; n++) layer.found.set(`[data-ghost="exit-${n}"]`, new FakeEl());
  const counts = new FakeEl();
  list.found.set('[data-wip-counts]', counts);
  const rows = new Map<string, { row: FakeEl; dot: FakeEl }>();
  shas.forEach((sha, index) => {
    const row = new FakeEl();
    row.dataset = { sha, index: String(index) };
    const dot = row.appendChild(new FakeEl());
    row.found.set('[data-dot]', dot);
    list.found.set(`.vorn-graph-layer > [data-sha][data-index="${index}"]`, row);
    list.found.set(`.vorn-graph-layer > [data-sha="${sha}"][data-index]`, row);
    rows.set(sha, { row, dot });
    if (sha === 'wip') row.appendChild(counts);
  });
  return { list, rows, counts };
}

const motionRow = (sha: string): MotionRow => ({ sha, lane: 0, email: '', time: 0, summary: '', refs: [] });
const exit = (sha: string, index: number) => ({ row: motionRow(sha), index, refs: [], author: '', y: index * 36 });
const planOf = (over: Partial<Plan>): Plan => ({ moves: new Map(), exits: [], gathers: [], glides: [], pillExits: [], head: null, ...over });
const start = (g: Graph, plan: Plan, style: Parameters<typeof play>[2], options?: PlayOptions) => play(g.list as unknown as HTMLElement, plan, style, options);
const pops = (el: FakeEl) => el.animations.filter((a) => JSON.stringify(a.frames) === JSON.stringify([{ transform: 'scale(0.85)' }, { transform: 'scale(1.3)' }, { transform: 'scale(1)' }]));

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('document', { createElement: () => new FakeEl() });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the end of a play', () => {
  // Two rows of a deleted branch peel off (the lower one 40 ms earlier), then the rest moves up: 280 + 320 ms.
  const deleted = () => {
    const g = graph(['k0', 'b0', 'x0', 'x1', 'other'], 2);
    const plan = planOf({ exits: [exit('x0', 2), exit('x1', 3)], moves: new Map([[0, { kind: 'shift', dy: 72 }]]) });
    const bases = new Map([['x0', 'b0'], ['x1', 'b0'], ['gone', 'other']]);
    return { g, plan, baseOf: (sha: string) => bases.get(sha) };
  };

  it('glows the dot of the commit the exited rows fall back to, once, when the play ends', async () => {
    const { g, plan, baseOf } = deleted();
    const h = start(g, plan, 'peel', { baseOf });
    expect(h.end).toBe(600);
    let ended = false;
    void h.done.then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(599);
    expect(ended).toBe(false);
    expect(pops(g.rows.get('b0')!.dot)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toBe(true);
    const base = g.rows.get('b0')!;
    expect(pops(base.dot).map((a) => a.options)).toEqual([{ duration: 320, easing: 'cubic-bezier(0.22, 1, 0.36, 1)' }]);
    expect(base.row.glows).toHaveLength(1);
    const fade = base.row.glows[0]!.animations[0]!;
    expect([fade.frames, fade.options]).toEqual([[{ opacity: 0.2 }, { opacity: 0 }], { duration: 800, easing: 'ease-out' }]);
    // Rows that did not exit in this plan have no say.
    for (const sha of ['k0', 'other', 'x0']) expect(g.rows.get(sha)!.row.glows).toHaveLength(0);
    // The glow removes itself when it has faded.
    fade.onfinish?.();
    expect(base.row.glows).toHaveLength(0);
  });

  it('glows nothing when the play is stopped before its end, or has no bases', async () => {
    const { g, plan, baseOf } = deleted();
    start(g, plan, 'peel', { baseOf }).stop();
    await vi.advanceTimersByTimeAsync(1000);
    const quiet = graph(['k0', 'b0', 'x0', 'x1'], 2);
    start(quiet, plan, 'peel');
    await vi.advanceTimersByTimeAsync(1000);
    for (const g2 of [g, quiet]) expect(g2.rows.get('b0')!.row.glows).toHaveLength(0);
  });

  it('takes its own glows away when cancelled, not when stopped, and leaves other glows alone', async () => {
    const { g, plan, baseOf } = deleted();
    const base = g.rows.get('b0')!;
    const foreign = base.row.appendChild(new FakeEl());
    foreign.className = 'vorn-glow';
    const h = start(g, plan, 'peel', { baseOf });
    await vi.advanceTimersByTimeAsync(600);
    expect(base.row.glows).toHaveLength(2);
    h.stop();
    expect(base.row.glows).toHaveLength(2);
    const own = base.row.glows[1]!;
    h.cancel();
    expect(base.row.glows).toEqual([foreign]);
    expect(own.animations.every((a) => a.cancelled)).toBe(true);
    expect(pops(base.dot).every((a) => a.cancelled)).toBe(true);
  });
});

describe('the working-change counts on a fold', () => {
  it.each([
    ['fold', 1],
    ['peel', 0],
  ] as const)('glow when the counts say %s: %i pops', async (counts, want) => {
    // Row 0 is the working-changes row; the undone commit at row 1 folds into it at 0..320 ms.
    const g = graph(['wip', 'x0', 'k0'], 1);
    const plan = planOf({ exits: [exit('x0', 1)], moves: new Map([[1, { kind: 'shift', dy: 36 }]]) });
    const h = start(g, plan, 'fold', { counts: () => counts });
    expect(h.end).toBe(640);
    await vi.advanceTimersByTimeAsync(319);
    expect(pops(g.counts)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pops(g.counts)).toHaveLength(want);
    expect(g.rows.get('wip')!.row.glows).toHaveLength(want);
  });
});
