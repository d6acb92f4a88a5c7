// The splash page: the capsule on a transparent window, led by the main window's
// "ready" message, and its "handoff" answer.

import { useEffect, useMemo, useRef, useState } from 'react';
import type { Api } from '../api/client';
import type { LaunchRect } from '../api/types';
import { useLaunchPhase, useReducedMotion } from '../model/launch/hooks';
import { SplashSide } from '../model/launch/splash';
import { LaunchScreen } from './LaunchScreen';
import { STARTING } from '../model/launch/texts';

interface Ready {
  status: string;
  target: LaunchRect | null;
}

export function SplashView({ api }: { api: Pick<Api, 'onLaunch' | 'sendLaunch'> }) {
  const [ready, setReady] = useState<Ready | null>(null);
  const reducedMotion = useReducedMotion();

  const side = useMemo(() => new SplashSide(api), [api]);
  useEffect(() => side.listen((status, target) => setReady((kept) => kept ?? { status, target })), [side]);

  const launch = useLaunchPhase({ target: ready, failed: false, reducedMotion, splash: false });

  const handoffSent = useRef(false);
  useEffect(() => {
    if (launch.phase !== 'handoff' || handoffSent.current) return;
    handoffSent.current = true;
    side.handoff();
  }, [side, launch.phase]);

  const target = ready?.target ?? null;
  return (
    <LaunchScreen
      phase={launch.phase === 'done' ? 'handoff' : launch.phase}
      floating
      status={ready?.status ?? STARTING}
      flyTo={launch.reducedMotion || !target ? null : () => target}
      onIteration={launch.onIteration}
      onRevealEnd={launch.onRevealEnd}
      onRetry={() => undefined}
    />
  );
}
