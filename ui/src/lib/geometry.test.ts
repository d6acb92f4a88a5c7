import { describe, expect, it } from 'vitest';
import { MAX_ELEMENT_HEIGHT, easeInOut, listHeights, placeMenu, revealScroll, visibleRange } from './geometry';

describe('menu placement', () => {
  it.each([
    ['the bottom right corner opens up and to the left, 8 px from both edges', { x: 1000, y: 700 }, { left: 792, top: 492, origin: 'bottom-right' }],
    ['the middle opens right and down', { x: 300, y: 200 }, { left: 300, top: 200, origin: 'top-left' }],
    ['the top left corner keeps 8 px', { x: 2, y: 3 }, { left: 8, top: 8, origin: 'top-left' }],
  ])('at %s', (_, at, placed) => {
    expect(placeMenu(at, { width: 200, height: 200 }, { width: 1000, height: 700 })).toEqual(placed);
  });
});

describe('a list of 1,000,000 rows of 36 px', () => {
  const list = { rowHeight: 36, count: 1_000_000, viewport: 720 };

  it('caps the element height and still reaches every row', () => {
    expect(listHeights(list)).toEqual({ full: 36_000_000, drawn: MAX_ELEMENT_HEIGHT });
    const end = MAX_ELEMENT_HEIGHT - list.viewport;
    expect(visibleRange(list, end, 0)).toMatchObject({ first: 999_980, last: 999_999 });
    expect(visibleRange(list, 0, 8)).toMatchObject({ first: 0, last: 27, offset: 0 });
    const middle = visibleRange(list, end / 2, 0)!;
    expect(middle.first).toBeGreaterThan(499_000);
    expect(middle.first).toBeLessThan(501_000);
  });

  it('scrolls the least amount to bring a row into view', () => {
    const to = revealScroll(list, 0, 999_999)!;
    expect(visibleRange(list, to, 0)!.last).toBe(999_999);
    expect(revealScroll(list, 0, 3)).toBeNull();
    // A row half below the foot scrolls up just enough; one inside stays.
    const small = { rowHeight: 36, count: 100, viewport: 720 };
    expect(revealScroll(small, 720, 39)).toBeNull();
    expect(revealScroll(small, 756, 40)).toBeNull();
    expect(revealScroll(small, 720, 40)).toBe(720 + 36);
    expect(visibleRange({ ...list, count: 0 }, 0, 8)).toBeNull();
  });
});

describe('the ease-in-out curve', () => {
  it('starts, ends and is symmetric', () => {
    expect(easeInOut(0)).toBeCloseTo(0, 5);
    expect(easeInOut(1)).toBeCloseTo(1, 5);
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 5);
    expect(easeInOut(0.25) + easeInOut(0.75)).toBeCloseTo(1, 5);
  });
});
