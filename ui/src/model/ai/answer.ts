// The answers of one AI job of a tab (a commit's explanation, a review…): the back end's
// cached answer is looked up once per repository and key and shown without running
// anything; the tool runs only when the user asks, through the tab's one runner.

import { reportFailure, toApiError, VornApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { AiJob, AiRunner } from './runner';

export type AnswerPhase = 'idle' | 'running' | 'answered' | 'failed';

interface Stored<T> {
  value: T;
  /** Epoch milliseconds. */
  at: number;
}

interface Request {
  path: string;
  key: string;
  id: number;
  startedAt: number;
}

interface Failure {
  path: string;
  key: string;
  error: VornApiError;
  /** It failed while the tool was being allowed. */
  allowStep: boolean;
}

interface AnswerState<T> {
  answers: ReadonlyMap<string, ReadonlyMap<string, Stored<T>>>;
  /** "{path}\0{key}" looked up with an answer or none. */
  lookedUp: ReadonlySet<string>;
  /** Lookups on their way, and lookups that failed and may run again. */
  lookingUp: ReadonlySet<string>;
  failedLookups: ReadonlySet<string>;
  request: Request | null;
  failure: Failure | null;
}

/** What a view reads of one job for its repository and key. */
export interface AnswerView<T> {
  answer: T | null;
  answeredAt: number | null;
  phase: AnswerPhase;
  /** The cached lookup is settled, or there is none to make. */
  lookedUp: boolean;
  /** While running: when it started. */
  startedAt: number | null;
  /** In the failed and answered phases: the last run's failure. */
  error: VornApiError | null;
  /** A request of this job for another key still runs. */
  superseded: boolean;
}

/** Where the job looks and what it runs, for one repository and key. */
export interface AnswerInputs<T> {
  path: string;
  key: string | null;
  /** The repository's tool may see it (or AI is off: nothing would run). */
  allowed: boolean;
  /** The back end's cached answer, or none where answers are never cached. */
  lookup: ((key: string) => Promise<T | null>) | null;
  fetch(key: string, fresh: boolean): Promise<T>;
  /** A run for another key is cancelled when the key changes. */
  cancelOnKeyChange: boolean;
}

const slot = (path: string, key: string) => `${path}\0${key}`;
const withOut = (set: ReadonlySet<string>, item: string) => {
  if (!set.has(item)) return set;
  const next = new Set(set);
  next.delete(item);
  return next;
};
const withIn = (set: ReadonlySet<string>, item: string) => (set.has(item) ? set : new Set(set).add(item));

export class AiAnswerStore<T> extends Store<AnswerState<T>> {
  private ids = 0;
  /** Bumped whenever permission is taken back: lookups started before it drop their answer. */
  private generation = 0;

  constructor(
    readonly job: AiJob,
    readonly runner: AiRunner,
    private readonly now: () => number = Date.now,
  ) {
    super({ answers: new Map(), lookedUp: new Set(), lookingUp: new Set(), failedLookups: new Set(), request: null, failure: null });
  }

  stored(path: string, key: string): Stored<T> | null {
    return this.get().answers.get(path)?.get(key) ?? null;
  }

  /** The view's inputs changed: look the key up, drop what a taken-back permission hides, cancel a run left behind. */
  sync(i: AnswerInputs<T>): void {
    const s = this.get();
    if (!i.allowed) {
      this.generation++;
      const answers = new Map(s.answers);
      answers.delete(i.path);
      const failure = s.failure !== null && !s.failure.allowStep ? null : s.failure;
      this.set({ ...s, answers, lookedUp: new Set(), lookingUp: new Set(), failedLookups: new Set(), failure });
    }
    const r = this.get().request;
    if (i.cancelOnKeyChange && r !== null && this.runner.running === this.job && (r.path !== i.path || r.key !== i.key)) this.runner.cancel();
    if (i.allowed && i.key !== null && i.lookup !== null) this.lookUp(i.path, i.key, i.lookup);
  }

  private lookUp(path: string, key: string, lookup: (key: string) => Promise<T | null>): void {
    const s = this.get();
    const at = slot(path, key);
    if (this.stored(path, key) !== null || s.lookedUp.has(at) || s.lookingUp.has(at)) return;
    const generation = this.generation;
    this.set({ ...s, lookingUp: withIn(s.lookingUp, at), failedLookups: withOut(s.failedLookups, at) });
    let answer: Promise<T | null>;
    try {
      answer = lookup(key);
    } catch (e) {
      answer = Promise.reject(e);
    }
    answer.then(
      (value) => {
        if (generation !== this.generation) return;
        const now = this.get();
        let answers = now.answers;
        if (value !== null && this.stored(path, key) === null) answers = this.store(path, key, value, false);
        this.set({ ...now, answers, lookingUp: withOut(now.lookingUp, at), lookedUp: withIn(now.lookedUp, at) });
      },
      (e) => {
        reportFailure(`cached ${this.job}`, toApiError(e).kind);
        if (generation !== this.generation) return;
        const now = this.get();
        // Settled for now; the next look at this key asks again.
        this.set({ ...now, lookingUp: withOut(now.lookingUp, at), failedLookups: withIn(now.failedLookups, at) });
      },
    );
  }

  private store(path: string, key: string, value: T, replace: boolean): AnswerState<T>['answers'] {
    const answers = new Map(this.get().answers);
    const keys = new Map(answers.get(path) ?? []);
    if (!replace && keys.has(key)) return this.get().answers;
    keys.set(key, { value, at: this.now() });
    answers.set(path, keys);
    return answers;
  }

  /** Runs the job for the key (first the consent step, when given); nothing while the runner runs any job. */
  ask(path: string, key: string | null, fetch: AnswerInputs<T>['fetch'], options: { fresh?: boolean; consent?: () => Promise<unknown> } = {}): void {
    if (key === null || this.runner.running !== null) return;
    const fresh = options.fresh ?? false;
    const request: Request = { path, key, id: ++this.ids, startedAt: this.now() };
    this.set({ ...this.get(), failure: null, request });
    let allowing = false;
    this.runner.run(
      this.job,
      async (cancelled) => {
        if (options.consent) {
          allowing = true;
          await options.consent();
          allowing = false;
          if (cancelled()) throw new VornApiError('cancelled', '');
        }
        return fetch(key, fresh);
      },
      {
        onResult: (value) => this.set({ ...this.get(), answers: this.store(path, key, value, fresh) }),
        onError: (error) => this.set({ ...this.get(), failure: { path, key, error, allowStep: allowing } }),
        onFinally: () => {
          if (this.get().request?.id === request.id) this.set({ ...this.get(), request: null });
        },
      },
    );
  }

  view(path: string, key: string | null, inputs: { allowed: boolean; lookup: boolean }): AnswerView<T> {
    const s = this.get();
    const r = s.request;
    const mine = r !== null && key !== null && r.path === path && r.key === key;
    const jobRuns = this.runner.running === this.job && r !== null;
    const stored = key === null ? null : this.stored(path, key);
    const failure = s.failure !== null && key !== null && s.failure.path === path && s.failure.key === key ? s.failure : null;
    const phase: AnswerPhase = jobRuns && mine ? 'running' : stored !== null ? 'answered' : failure !== null ? 'failed' : 'idle';
    const at = key === null ? '' : slot(path, key);
    const settled = (s.lookedUp.has(at) || s.failedLookups.has(at)) && !s.lookingUp.has(at);
    return {
      answer: stored?.value ?? null,
      answeredAt: stored?.at ?? null,
      phase,
      lookedUp: key === null || !inputs.allowed || !inputs.lookup || stored !== null || settled,
      startedAt: phase === 'running' ? r!.startedAt : null,
      error: phase === 'failed' || phase === 'answered' ? (failure?.error ?? null) : null,
      superseded: jobRuns && !mine,
    };
  }
}

/** A menu's request to ask, handed to the panel: what to do with it now. */
export function pendingStep(view: Pick<AnswerView<unknown>, 'lookedUp' | 'phase'>, o: { allowed: boolean; blocked: string | null; settling: boolean }): 'wait' | 'ask' | 'focus' {
  if (!view.lookedUp || o.settling) return 'wait';
  return o.allowed && view.phase === 'idle' && o.blocked === null ? 'ask' : 'focus';
}
