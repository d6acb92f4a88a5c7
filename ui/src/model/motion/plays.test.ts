import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Plays } from './plays';

function fakePlay() {
  let finish!: () => void;
  const done = new Promise<void>((r) => (finish = r));
  const play = { done, stop: vi.fn(() => finish()), cancel: vi.fn(() => finish()) };
  return { play, end: () => finish() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('following plays', () => {
  it('clears the plan 50 ms after a play ends by itself', async () => {
    const plays = new Plays();
    const { play, end } = fakePlay();
    const cleared = vi.fn();
    plays.start(play, cleared);
    end();
    await vi.advanceTimersByTimeAsync(49);
    expect(cleared).not.toHaveBeenCalled();
    expect(plays.running).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(cleared).toHaveBeenCalledTimes(1);
  });

  it('never clears for a play that a new one stopped, and stops it', async () => {
    const plays = new Plays();
    const first = fakePlay();
    const cleared = vi.fn();
    plays.start(first.play, cleared);
    const second = fakePlay();
    plays.start(second.play, vi.fn());
    expect(first.play.stop).toHaveBeenCalledTimes(1);
    expect(plays.running).toBe(second.play);
    await vi.advanceTimersByTimeAsync(1000);
    expect(cleared).not.toHaveBeenCalled();
  });

  it.each([
    ['stopped', 799, true],
    ['stopped', 800, false],
    ['ended', 799, true],
    ['ended', 800, false],
  ] as const)('keeps a %s play for its clean-up: cancelling %i ms later reaches it: %s', async (how, after, reached) => {
    const plays = new Plays();
    const { play, end } = fakePlay();
    plays.start(play, vi.fn());
    if (how === 'stopped') plays.stop();
    else end();
    await vi.advanceTimersByTimeAsync(after);
    expect(plays.kept).toBe(reached ? 1 : 0);
    plays.cancel();
    expect(play.cancel).toHaveBeenCalledTimes(reached ? 1 : 0);
    expect(plays.kept).toBe(0);
  });

  it('cancels the running play and its clean-up timer at once', async () => {
    const plays = new Plays();
    const { play } = fakePlay();
    const cleared = vi.fn();
    plays.start(play, cleared);
    plays.cancel();
    expect(play.stop).toHaveBeenCalledTimes(1);
    expect(play.cancel).toHaveBeenCalledTimes(1);
    expect(plays.running).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(cleared).not.toHaveBeenCalled();
  });
});
