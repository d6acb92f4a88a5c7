import { describe, expect, it, vi } from 'vitest';
import { RefDragGesture, edgeSpeed, flyIn, refLabel, type DragHost, type Ghost, type ScrollBox } from './refDrag';

const MAIN = refLabel('refs/heads/main');
const TOPIC = refLabel('refs/heads/topic');

/** A page of labels: the target is whatever sits at x ≥ 100 (main), unless it is the source. */
function page(boxes: ScrollBox[] = []) {
  const frames: (() => void)[] = [];
  const ghosts: (Ghost | null)[] = [];
  let landed: (() => void) | null = null;
  const host: DragHost = {
    targetAt: (x, _y, from) => (x >= 100 && from !== MAIN.ref ? MAIN : null),
    scrollBoxes: () => boxes,
    frame: (run) => {
      frames.push(run);
      return () => frames.splice(frames.indexOf(run), 1);
    },
    ghost: (g) => ghosts.push(g),
    mark: vi.fn(),
    sourceAt: () => ({ x: 5, y: 5 }),
    landed: (done) => (landed = done),
    started: vi.fn(),
    ended: vi.fn(),
  };
  const onDrop = vi.fn();
  const onStart = vi.fn();
  const g = new RefDragGesture(host, { onDrop, onStart });
  const step = () => frames.shift()?.();
  return { g, host, frames, ghosts, onDrop, onStart, step, land: () => landed?.() };
}

describe('dragging branch labels', () => {
  it.each([
    [3, 0, false],
    [2, 3, false],
    [0, 4, true],
    [3, 3, true],
  ])('a move of (%d, %d) px starts a drag: %s', (dx, dy, drags) => {
    const t = page();
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(10 + dx, 10 + dy, true, 1);
    expect(t.g.dragging).toBe(drags);
    // Released there: a press that never became a drag is a click.
    expect(t.g.release(10 + dx, 10 + dy, 1)).toBe(drags);
    expect(t.onDrop).not.toHaveBeenCalled();
  });

  it('drops on another branch label with both labels and the point, and swallows the click', () => {
    const t = page();
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(120, 10, true, 1);
    expect(t.onStart).toHaveBeenCalled();
    t.step();
    expect(t.ghosts.at(-1)).toEqual({ label: 'topic', kind: 'local', x: 120, y: 10, target: 'main', back: false, from: { x: 5, y: 5 } });
    expect(t.host.mark).toHaveBeenLastCalledWith('refs/heads/main', 'refs/heads/topic');
    expect(t.g.release(120, 12, 1)).toBe(true);
    expect(t.onDrop).toHaveBeenCalledWith(TOPIC, MAIN, { x: 120, y: 12 });
    expect(t.ghosts.at(-1)).toBeNull();
    expect(t.host.ended).toHaveBeenCalledWith(true);
    expect(t.host.mark).toHaveBeenLastCalledWith(null, null);
  });

  it('flies back from a drop on itself, and from a drop on nothing', () => {
    for (const x of [120, 50]) {
      const t = page();
      t.g.press(MAIN, 'currentBranch', 10, 10, 1);
      t.g.move(x, 10, true, 1);
      t.step();
      expect(t.ghosts.at(-1)).toMatchObject({ target: null });
      t.g.release(x, 10, 1);
      expect(t.onDrop).not.toHaveBeenCalled();
      expect(t.ghosts.at(-1)).toEqual({ label: 'main', kind: 'currentBranch', x: 5, y: 5, target: null, back: true });
      t.land();
      expect(t.ghosts.at(-1)).toBeNull();
    }
  });

  it('cancels when the primary button is found up, and ignores other pointers', () => {
    const t = page();
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(120, 10, true, 2);
    expect(t.g.dragging).toBe(false);
    t.g.move(120, 10, true, 1);
    t.g.move(130, 10, false, 1);
    expect(t.g.dragging).toBe(false);
    expect(t.ghosts.at(-1)).toMatchObject({ back: true });
    expect(t.g.release(130, 10, 1)).toBe(false);
    expect(t.onDrop).not.toHaveBeenCalled();
  });

  it.each([
    [100, -18],
    [116, -9],
    [132, 0],
    [90, -18],
    [484, 9],
    [500, 18],
  ])('scrolls at y %d by %d px a frame near the edges of a box from 100 to 500', (y, speed) => {
    expect(edgeSpeed(y, { top: 100, bottom: 500 })).toBe(speed);
  });

  it('scrolls by whole pixels with the fraction carried, divided by the box scale, and drops a frame later after scrolling', () => {
    const scrolled: number[] = [];
    const box: ScrollBox = { top: 0, bottom: 400, left: 0, right: 300, scale: 2, scrollBy: (px) => scrolled.push(px) };
    const t = page([box]);
    t.g.press(TOPIC, 'local', 150, 200, 1);
    // 24 px from the top: −18 × (1 − 24/32) = −4.5 a frame, over a scale of 2: −2.25.
    t.g.move(150, 24, true, 1);
    t.step();
    t.step();
    t.step();
    t.step();
    expect(scrolled).toEqual([-2, -2, -2, -3]);
    // Outside the box's sides nothing scrolls.
    t.g.move(350, 24, true, 1);
    t.step();
    expect(scrolled).toHaveLength(4);
    // A release on a target right after a frame that scrolled drops one frame later.
    const t2 = page([box]);
    t2.g.press(TOPIC, 'local', 150, 200, 1);
    t2.g.move(150, 5, true, 1);
    t2.step();
    t2.g.release(150, 5, 1);
    expect(t2.onDrop).not.toHaveBeenCalled();
    t2.step();
    expect(t2.onDrop).toHaveBeenCalledWith(TOPIC, MAIN, { x: 150, y: 5 });
  });
});

describe('the ghost flying in', () => {
  it('starts from the source label read once when the drag starts, a fresh point per drag, none when the label is gone', () => {
    const t = page();
    let at: { x: number; y: number } | null = { x: 40, y: 8 };
    t.host.sourceAt = () => (at === null ? null : { ...at });
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(20, 10, true, 1);
    const first = t.ghosts.at(-1)?.from;
    expect(first).toEqual({ x: 40, y: 8 });
    at = { x: 99, y: 99 };
    t.g.move(30, 10, true, 1);
    t.step();
    // Every frame of the drag carries the same start point, so the arrival plays once.
    expect(t.ghosts.at(-1)?.from).toBe(first);
    t.g.release(30, 10, 1);
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(20, 10, true, 1);
    expect(t.ghosts.at(-1)?.from).toEqual({ x: 99, y: 99 });
    expect(t.ghosts.at(-1)?.from).not.toBe(first);
    t.g.cancel();
    at = null;
    t.g.press(TOPIC, 'local', 10, 10, 1);
    t.g.move(20, 10, true, 1);
    expect(t.ghosts.at(-1)?.from).toBeNull();
  });

  it.each([
    [{ x: 40, y: 8 }, { x: 20, y: 10 }, false, [{ transform: 'translate(20px, -2px) translateY(-50%)' }, { transform: 'translateY(-50%)' }]],
    [{ x: 40, y: 8 }, { x: 20, y: 10 }, true, null],
    [{ x: 20, y: 10 }, { x: 20, y: 10 }, false, null],
  ])('from %j to %j with reduced motion %s plays %j', (from, at, reduced, frames) => {
    const animate = vi.fn();
    flyIn({ animate }, from, at, reduced, 'ease-out');
    if (frames === null) expect(animate).not.toHaveBeenCalled();
    else expect(animate).toHaveBeenCalledWith(frames, { duration: 200, easing: 'ease-out' });
  });
});
