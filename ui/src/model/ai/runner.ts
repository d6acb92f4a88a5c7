// The one way a repository tab runs AI work: one job at a time per tab, a cancel that
// reaches the back end, and answers dropped once they no longer belong to what the tab
// shows (cancelled, or the tab moved to another folder meanwhile).

import type { Api } from '../../api/client';
import { reportFailure, toApiError, type VornApiError } from '../../lib/error';
import { Store } from '../../lib/store';

export type AiJob = 'message' | 'compose' | 'explain' | 'review' | 'explainBranch' | 'regions' | 'squash';

export interface AiRunnerState {
  /** The running job, or null. */
  running: AiJob | null;
  /** A cancel was asked for and the job has not ended yet. */
  cancelling: boolean;
}

export interface AiRunHandlers<T> {
  onResult?: (value: T) => void;
  /** Failures of kind cancelled, and those of a job cancelled or overtaken, never arrive here. */
  onError?: (error: VornApiError) => void;
  /** Runs once, always: after the job, or at once when it could not start. */
  onFinally?: () => void;
}

/** The work of one job; `cancelled()` turns true once its answer would be dropped. */
export type AiWork<T> = (cancelled: () => boolean) => Promise<T>;

interface Run {
  epoch: number;
  path: string;
  cancelled: boolean;
}

export class AiRunner extends Store<AiRunnerState> {
  private epoch = 0;
  private current: Run | null = null;
  private readonly answered = new Set<(job: AiJob) => void>();
  constructor(
    private readonly api: Pick<Api, 'cancelAi'>,
    private path: string,
    /** Whether jobs may start: while the repository's AI is known. */
    private enabled: () => boolean = () => false,
  ) {
    super({ running: null, cancelling: false });
  }

  get running(): AiJob | null {
    return this.get().running;
  }

  get cancelling(): boolean {
    return this.get().cancelling;
  }

  /** Whether a job of the tab's current folder runs. */
  get busy(): boolean {
    return this.current !== null && this.current.epoch === this.epoch;
  }

  /** Hears of each job whose answer was delivered: the tab's tool works. */
  onAnswered(listener: (job: AiJob) => void): () => void {
    this.answered.add(listener);
    return () => void this.answered.delete(listener);
  }

  /** Jobs start only while the repository's AI is known. */
  setEnabled(on: boolean): void {
    this.enabled = () => on;
  }

  /** The tab shows another folder: a running job is cancelled and its answer dropped. */
  setPath(path: string): void {
    if (path === this.path) return;
    this.cancel();
    this.path = path;
    this.epoch++;
    if (this.get().running !== null) this.set({ running: null, cancelling: false });
  }

  run<T>(job: AiJob, work: AiWork<T>, handlers: AiRunHandlers<T> = {}): void {
    if (!this.enabled() || this.busy) {
      handlers.onFinally?.();
      return;
    }
    const run: Run = { epoch: this.epoch, path: this.path, cancelled: false };
    this.current = run;
    this.set({ running: job, cancelling: false });
    const stale = () => run.cancelled || run.epoch !== this.epoch;
    const finish = () => {
      if (this.current === run) {
        this.current = null;
        this.set({ running: null, cancelling: false });
      }
      handlers.onFinally?.();
    };
    let started: Promise<T>;
    try {
      started = work(stale);
    } catch (e) {
      started = Promise.reject(e);
    }
    started.then(
      (value) => {
        if (stale()) return;
        handlers.onResult?.(value);
        for (const listener of [...this.answered]) listener(job);
      },
      (e) => {
        const error = toApiError(e);
        if (!stale() && error.kind !== 'cancelled') handlers.onError?.(error);
      },
    ).finally(finish);
  }

  /** Stops the running job: its answer is dropped and the back end is told to stop. */
  cancel = (): void => {
    const run = this.current;
    if (!run || run.cancelled) return;
    run.cancelled = true;
    if (run.epoch === this.epoch) this.set({ ...this.get(), cancelling: true });
    this.api.cancelAi(run.path).catch((e) => reportFailure('cancelAi', toApiError(e).kind));
  };

  /** The tab went away: a running job is cancelled and nothing it answers is delivered. */
  dispose(): void {
    this.cancel();
    this.epoch++;
    this.enabled = () => false;
    this.answered.clear();
    this.release();
  }
}
