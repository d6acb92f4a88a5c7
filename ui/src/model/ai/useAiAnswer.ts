// The answer hook: a job's answer for the repository and key the view shows, with asking
// (through the consent step when the tool is not allowed yet) and asking again.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { pendingStep, type AiAnswerStore, type AnswerInputs, type AnswerView } from './answer';

export interface AnswerResult<T> extends AnswerView<T> {
  /** Runs the job, first through `consent` when given. */
  ask(consent?: () => Promise<unknown>): void;
  /** Runs it again, replacing the answer. */
  askAgain(): void;
}

export function useAiAnswer<T>(store: AiAnswerStore<T>, inputs: AnswerInputs<T>): AnswerResult<T> {
  useSyncExternalStore(store.subscribe, store.get);
  useSyncExternalStore(store.runner.subscribe, store.runner.get);
  const live = useRef(inputs);
  live.current = inputs;
  useEffect(() => store.sync(live.current), [store, inputs.path, inputs.key, inputs.allowed]);
  const view = store.view(inputs.path, inputs.key, { allowed: inputs.allowed, lookup: inputs.lookup !== null });
  return {
    ...view,
    ask: (consent) => store.ask(live.current.path, live.current.key, live.current.fetch, { consent }),
    askAgain: () => store.ask(live.current.path, live.current.key, live.current.fetch, { fresh: true }),
  };
}

/** A menu's request, handled once the lookup settles: ask, or else focus the panel's first button. */
export interface PendingAsk {
  seq: number;
  onHandled(): void;
}

export function usePendingAsk(
  pending: PendingAsk | null,
  view: Pick<AnswerView<unknown>, 'lookedUp' | 'phase'>,
  o: { allowed: boolean; blocked: string | null; settling: boolean },
  ask: () => void,
  panel: { current: HTMLElement | null },
): void {
  const handled = useRef<number | null>(null);
  const step = pending === null ? 'wait' : pendingStep(view, o);
  useEffect(() => {
    if (pending === null || step === 'wait' || handled.current === pending.seq) return;
    handled.current = pending.seq;
    if (step === 'ask') ask();
    else {
      const el = panel.current;
      const first = el?.querySelector<HTMLElement>('button:not([disabled])') ?? el;
      first?.focus();
    }
    pending.onHandled();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- answers each pending ask once (the ref holds it to one), with the callbacks of that render
  }, [pending?.seq, step]);
}
