// Rows that leave the history may have gone back into the working tree (an undone commit)
// or away for good (a deleted branch). Which one shows only in the next status answer, so
// their exit waits for it, and fades when it does not come in time.

import { changesGrew, type ChangeCounts } from './plan';
import { HOLD_MS } from './schedule';

export type ResolvedStyle = 'fold' | 'peel' | 'fade';

export class HeldExit {
  private timer: ReturnType<typeof setTimeout> | null;

  constructor(
    private readonly before: ChangeCounts | null,
    private readonly decide: (style: ResolvedStyle) => void,
    wait = HOLD_MS,
  ) {
    this.timer = setTimeout(() => this.settle('fade'), wait);
  }

  /** A status answer arrived: changes that came back fold in, anything else peels. */
  status(now: ChangeCounts | null): void {
    this.settle(changesGrew(this.before, now) ? 'fold' : 'peel');
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  get waiting(): boolean {
    return this.timer !== null;
  }

  private settle(style: ResolvedStyle) {
    if (this.timer === null) return;
    this.cancel();
    this.decide(style);
  }
}

/** The exit style a new plan starts with. */
export function firstStyle(plan: { exits: readonly unknown[]; gathers: readonly unknown[] }, grew: boolean, wipOnTop: boolean): 'fold' | 'fade' | 'hold' {
  if (plan.gathers.length > 0 || plan.exits.length === 0) return 'fade';
  if (grew && wipOnTop) return 'fold';
  return 'hold';
}
