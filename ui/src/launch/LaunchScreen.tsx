// The launch capsule, drawn over everything while the program starts.

import { useLayoutEffect, useRef, useState, type AnimationEvent, type CSSProperties } from 'react';
import type { LaunchRect } from '../api/types';
import { classNames } from '../lib/misc';
import { LogoMark } from './LogoMark';
import type { LaunchPhase } from '../model/launch/phase';
import { BACKEND_DID_NOT_START, RETRY, WORDMARK, WORDMARK_MUTED } from '../model/launch/texts';

export interface LaunchScreenProps {
  phase: LaunchPhase;
  flyTo: (() => LaunchRect | null) | null;
  floating: boolean;
  status: string;
  onIteration?: () => void;
  onRevealEnd?: () => void;
  onRetry?: () => void;
}

const SMALL_OPENING = 26;
export const FLIGHT_MS = 400;
export const FLIGHT_EASING = 'cubic-bezier(0.22, 1, 0.36, 1)';

/** The full opening for a label of that width: room for the mark, the label and its padding. */
export function fullOpening(labelWidth: number): number {
  return Math.max(SMALL_OPENING, (140 + labelWidth + 30 - 96) / 2);
}

const PHASE_CLASS: Record<LaunchPhase, string> = {
  loop: 'loop',
  still: 'final',
  reveal: 'reveal',
  handoff: 'final handoff',
  done: 'final handoff',
  error: '',
};

export function LaunchScreen({ phase, flyTo, floating, status, onIteration, onRevealEnd, onRetry }: LaunchScreenProps) {
  const labelRef = useRef<HTMLDivElement>(null);
  const markRef = useRef<HTMLDivElement>(null);
  const capsuleRef = useRef<HTMLDivElement>(null);
  const [opening, setOpening] = useState(SMALL_OPENING);
  const error = phase === 'error';
  const handingOff = phase === 'handoff' || phase === 'done';
  const target = handingOff && flyTo ? flyTo() : null;

  useLayoutEffect(() => {
    const label = labelRef.current;
    if (label) setOpening(fullOpening(label.offsetWidth));
  }, [status, error]);

  useLayoutEffect(() => {
    if (phase !== 'handoff' || !target) return;
    const capsule = capsuleRef.current;
    const mark = markRef.current?.querySelector('svg');
    if (!capsule || !mark || typeof capsule.animate !== 'function') return;
    const m = mark.getBoundingClientRect();
    const c = capsule.getBoundingClientRect();
    const restingLeft = m.left + opening - SMALL_OPENING;
    const to = `translate(${target.x - restingLeft}px, ${target.y - m.top}px) scale(${target.width / m.width})`;
    capsule.style.transformOrigin = `${restingLeft - c.left}px ${m.top - c.top}px`;
    const flight = capsule.animate([{ transform: 'none' }, { transform: to }], {
      duration: FLIGHT_MS,
      easing: FLIGHT_EASING,
      fill: 'forwards',
    });
    return () => flight.cancel();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the flight restarts only when the phase or the target's place changes
  }, [phase, target?.x, target?.y, target?.width, target?.height]);

  const style = { '--d2': `${opening}px`, '--band2': String((2 * opening) / 100) } as CSSProperties;
  const onIterationEvent = (e: AnimationEvent) => {
    if (e.animationName === 'vorn-rot') onIteration?.();
  };
  const onEndEvent = (e: AnimationEvent) => {
    if (e.animationName === 'vorn-slide') onRevealEnd?.();
  };

  return (
    <div
      className={classNames(
        'vorn-launch',
        'vorn-logo',
        PHASE_CLASS[phase],
        !floating && 'bg-background',
        floating && 'vorn-launch-floating',
        handingOff && !target && 'fade',
      )}
      data-testid="launch-screen"
      data-phase={phase}
      style={style}
      onAnimationIteration={onIterationEvent}
      onAnimationEnd={onEndEvent}
    >
      <div className="vorn-launch-anchor">
        <div className="vorn-capsule" ref={capsuleRef}>
          <div className="vorn-shadow vorn-shadow-l" />
          <div className="vorn-shadow vorn-shadow-r" />
          <div className="vorn-cap vorn-cap-l" />
          <div className="vorn-cap vorn-cap-r" />
          <div className="vorn-band" />
          <div ref={markRef}>
            <LogoMark />
          </div>
          {!error && (
            <div className="vorn-label" ref={labelRef}>
              <div className="vorn-wordmark">
                <span className="vorn-wordmark-muted">{WORDMARK_MUTED}</span>
                {WORDMARK}
              </div>
              <div className="vorn-status" aria-live="polite" key={status}>
                {status}
              </div>
            </div>
          )}
        </div>
      </div>
      {error && (
        <>
          <p className="vorn-launch-error">{BACKEND_DID_NOT_START}</p>
          <button type="button" className="vorn-launch-retry" onClick={() => onRetry?.()}>
            {RETRY}
          </button>
        </>
      )}
    </div>
  );
}
