// The launch phase machine shared by the splash page and the main window.

export type StoredPhase = 'loop' | 'still' | 'reveal' | 'handoff' | 'done';
export type LaunchPhase = StoredPhase | 'error';

export const REVEAL_DELAY_MS = 1500;
export const REVEAL_LIMIT_MS = 4000;
export const STILL_PAUSE_MS = 300;
export const HANDOFF_MS = 400;
export const HANDOFF_STILL_MS = 200;

export interface PhaseInputs {
  targetKnown: boolean;
  failed: boolean;
  /** In the main window: a splash is asked for or up, so the splash leads the hand-off. */
  splash: boolean;
}

interface PhaseState {
  stored: StoredPhase;
  pauseRan: boolean;
}

/** The phase shown for a stored state and the inputs. */
export function shownPhase(state: PhaseState, inputs: PhaseInputs): LaunchPhase {
  if (inputs.failed && (state.stored === 'loop' || state.stored === 'still')) return 'error';
  if (state.stored === 'still' && state.pauseRan && inputs.targetKnown && !inputs.failed && !inputs.splash) return 'handoff';
  return state.stored;
}

/**
 * Drives the phases with timers; `animate` is fixed at the start. Every change of the
 * state or the inputs restarts the timer that applies, except the still pause: it counts
 * from when it began, so a target that arrives during it does not make the window wait
 * a further full pause. Splash mode stops it, as it stops every timer of "still".
 */
export class LaunchPhaseMachine {
  private state: PhaseState;
  private inputs: PhaseInputs;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pause: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    readonly animate: boolean,
    inputs: PhaseInputs,
    private readonly onChange: (phase: LaunchPhase) => void = () => undefined,
  ) {
    this.state = { stored: animate ? 'loop' : 'still', pauseRan: false };
    this.inputs = inputs;
    this.schedule();
  }

  get phase(): LaunchPhase {
    return shownPhase(this.state, this.inputs);
  }

  setInputs(inputs: PhaseInputs): void {
    const same = inputs.targetKnown === this.inputs.targetKnown && inputs.failed === this.inputs.failed && inputs.splash === this.inputs.splash;
    if (same) return;
    const before = this.phase;
    this.inputs = { ...inputs };
    this.changed(before);
  }

  /** The end of one full spin of the mark. */
  iteration(): void {
    if (this.state.stored === 'loop' && this.inputs.targetKnown && !this.inputs.splash) this.move({ stored: 'reveal' });
  }

  /** The end of the status line's entrance. */
  revealEnd(): void {
    if (this.state.stored === 'reveal') this.move({ stored: 'handoff' });
  }

  /** The splash said "handoff". */
  splashHandoff(): void {
    if (this.state.stored === 'loop' || this.state.stored === 'still') this.move({ stored: 'handoff' });
  }

  dispose(): void {
    this.disposed = true;
    this.clear();
    this.stopPause();
  }

  private move(patch: Partial<PhaseState>): void {
    if (this.disposed) return;
    const before = this.phase;
    this.state = { ...this.state, ...patch };
    this.changed(before);
  }

  private changed(before: LaunchPhase): void {
    this.schedule();
    const after = this.phase;
    if (after !== before) this.onChange(after);
  }

  private clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private stopPause(): void {
    if (this.pause !== null) clearTimeout(this.pause);
    this.pause = null;
  }

  private schedule(): void {
    this.clear();
    if (this.disposed) return;
    const { stored, pauseRan } = this.state;
    const { targetKnown, failed, splash } = this.inputs;
    const after = (ms: number, patch: Partial<PhaseState>) => {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.move(patch);
      }, ms);
    };
    if (stored !== 'still') this.stopPause();
    if (this.phase === 'handoff') {
      after(this.animate ? HANDOFF_MS : HANDOFF_STILL_MS, { stored: 'done' });
      return;
    }
    if (splash && (stored === 'loop' || stored === 'still')) {
      this.stopPause();
      return;
    }
    if (stored === 'loop' && targetKnown && !failed) after(REVEAL_DELAY_MS, { stored: 'reveal' });
    else if (stored === 'reveal') after(REVEAL_LIMIT_MS, { stored: 'handoff' });
    else if (stored === 'still' && !pauseRan && this.pause === null) {
      this.pause = setTimeout(() => {
        this.pause = null;
        this.move({ pauseRan: true });
      }, STILL_PAUSE_MS);
    }
  }
}
