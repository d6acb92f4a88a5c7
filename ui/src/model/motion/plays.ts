// Keeps track of the graph's plays: the one running, and those that ended or were stopped
// recently. Their landing glows still fade for a while, and scrolling or reduced motion must
// be able to take those away too.

import type { PlayHandle } from './player';

/** How long a finished play stays, so its clean-up can finish. */
export const LINGER_MS = 800;
/** The pause between the end of a play and clearing its plan. */
export const CLEAR_MS = 50;

type Stoppable = Pick<PlayHandle, 'stop' | 'cancel' | 'done'>;

export class Plays {
  private current: Stoppable | null = null;
  private clearTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly lingering = new Map<Stoppable, ReturnType<typeof setTimeout>>();

  /** Starts following `play`; `cleared` runs 50 ms after it ends by itself. */
  start(play: Stoppable, cleared: () => void): void {
    this.stop();
    this.current = play;
    void play.done.then(() => {
      if (this.current !== play) return;
      this.current = null;
      this.linger(play);
      this.clearTimer = setTimeout(() => {
        this.clearTimer = null;
        cleared();
      }, CLEAR_MS);
    });
  }

  /** Stops the running play; its glows fade on. */
  stop(): void {
    if (this.clearTimer !== null) clearTimeout(this.clearTimer);
    this.clearTimer = null;
    const play = this.current;
    this.current = null;
    if (!play) return;
    play.stop();
    this.linger(play);
  }

  /** Stops the running play and takes away every glow of recent plays. */
  cancel(): void {
    this.stop();
    for (const [play, timer] of this.lingering) {
      clearTimeout(timer);
      play.cancel();
    }
    this.lingering.clear();
  }

  /** The running play, if any. */
  get running(): Stoppable | null {
    return this.current;
  }

  /** Plays kept for their clean-up. */
  get kept(): number {
    return this.lingering.size;
  }

  private linger(play: Stoppable) {
    if (this.lingering.has(play)) return;
    this.lingering.set(play, setTimeout(() => this.lingering.delete(play), LINGER_MS));
  }
}
