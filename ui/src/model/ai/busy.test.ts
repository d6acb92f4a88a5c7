import { describe, expect, it } from 'vitest';
import { busyFace, nextDraw, revealEnd, revealParts, revealStep, showsTimer, timerText } from './busy';

describe('the busy face', () => {
  it.each([
    ['running', 0, 'peek'],
    ['running', 319, 'peek'],
    ['running', 320, 'read'],
    ['running', 7999, 'read'],
    ['running', 8000, 'think'],
    ['answered', 0, 'done'],
    ['answered', 599, 'done'],
    ['answered', 600, null],
    ['failed', 50_000, 'failed'],
  ] as const)('%s at %d ms looks %s', (phase, elapsed, face) => {
    expect(busyFace(phase, elapsed)).toBe(face);
  });

  it('shows the timer in late mode from 10,000 ms, always in always mode, never in never mode', () => {
    expect([showsTimer('late', 9999), showsTimer('late', 10_000), showsTimer('always', 0), showsTimer('never', 1e9)]).toEqual([false, true, true, false]);
    expect([timerText(0), timerText(10_999), timerText(61_000), timerText(600_000)]).toEqual(['0:00', '0:10', '1:01', '10:00']);
  });

  it('draws again only at the thresholds, then every full second of the timer', () => {
    const draws = (mode: 'late' | 'always', until: number) => {
      const at: number[] = [];
      for (let t = 0; t < until; ) at.push((t += nextDraw(mode, t)));
      return at;
    };
    expect(draws('late', 12_500)).toEqual([320, 8000, 10_000, 11_000, 12_000, 13_000]);
    expect(draws('always', 2500)).toEqual([320, 1000, 2000, 3000]);
    expect(nextDraw('late', 10_400)).toBe(600);
  });
});

describe('the word reveal', () => {
  it('keeps whitespace, splits after a hyphen between letters, and lays long words inline', () => {
    const parts = revealParts('Fix  well-known bug\nin a-1 abcdefghijklmnop');
    expect(parts.map((p) => p.text)).toEqual(['Fix', '  ', 'well-', 'known', ' ', 'bug', '\n', 'in', ' ', 'a-1', ' ', 'abcdefghijklmnop']);
    expect(parts.filter((p) => p.word !== null).map((p) => p.word)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(parts.filter((p) => p.inline).map((p) => p.text)).toEqual(['abcdefghijklmnop']);
    expect(revealParts('abcdefghijklmno')[0]!.inline).toBe(false);
  });

  it.each([
    [1, 18, 400],
    [10, 18, 562],
    [100, 4, 796],
  ])('with %d words steps %d ms and ends by %d ms', (words, step, end) => {
    expect(revealStep(words)).toBe(step);
    expect(revealEnd(words)).toBe(end);
  });
});
