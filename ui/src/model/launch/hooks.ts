// React bindings of the reduced-motion setting and the launch phase machine.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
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
