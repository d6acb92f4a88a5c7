// React bindings of the boot runner and the launch phase machine.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Api } from '../../api/client';
import { bootApp, runBoot, type BootState, type EarlyBoot } from './boot';
import { LaunchPhaseMachine, type LaunchPhase } from './phase';

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function reducedMotionQuery(): MediaQueryList | null {
  return typeof matchMedia === 'function' ? matchMedia(REDUCED_MOTION) : null;
}

/** Follows "(prefers-reduced-motion: reduce)" live. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const q = reducedMotionQuery();
      q?.addEventListener('change', listener);
      return () => q?.removeEventListener('change', listener);
    },
    () => reducedMotionQuery()?.matches ?? false,
    () => false,
  );
}

/** Boots with retries; the first try takes `early`'s attempt when the page started one. */
export function useBoot(api: Pick<Api, 'appInfo' | 'loadSettings' | 'openRepo' | 'getStatus' | 'getGraph' | 'listRefs'>, early?: EarlyBoot): {
  state: BootState;
  retry: () => void;
} {
  const [state, setState] = useState<BootState>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => runBoot((signal) => early?.take(signal) ?? bootApp(api, signal), setState), [api, early, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { state, retry };
}

export interface LaunchPhaseOptions<T> {
  target: T | null;
  failed: boolean;
  reducedMotion: boolean;
  splash: boolean;
}

export function useLaunchPhase<T>({ target, failed, reducedMotion, splash }: LaunchPhaseOptions<T>) {
  const inputs = { targetKnown: target !== null, failed, splash };
  const [phase, setPhase] = useState<LaunchPhase>(() => (reducedMotion ? 'still' : 'loop'));
  const machine = useRef<LaunchPhaseMachine | null>(null);
  const animate = useRef(!reducedMotion).current;

  useEffect(() => {
    const m = new LaunchPhaseMachine(animate, inputs, setPhase);
    machine.current = m;
    setPhase(m.phase);
    return () => {
      m.dispose();
      if (machine.current === m) machine.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the machine lives as long as the view; its inputs follow in the next effect
  }, [animate]);

  useEffect(() => {
    machine.current?.setInputs({ targetKnown: inputs.targetKnown, failed: inputs.failed, splash: inputs.splash });
  }, [inputs.targetKnown, inputs.failed, inputs.splash]);

  return {
    phase,
    target,
    reducedMotion: !animate,
    onIteration: useCallback(() => machine.current?.iteration(), []),
    onRevealEnd: useCallback(() => machine.current?.revealEnd(), []),
    onSplashHandoff: useCallback(() => machine.current?.splashHandoff(), []),
  };
}
