// The busy face of an AI job with its status text, its timer and Cancel; and the reveal of
// text an AI wrote, word by word.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { busyFace, nextDraw, revealEnd, revealParts, revealStep, showsTimer, timerText, type BusyPhase, type TimerMode } from '../model/ai/busy';
import { Icon } from './Icon';
import './ai.css';
import { CANCEL } from './texts';

export interface AiBusyProps {
  phase: BusyPhase;
  /** When the job started (Date.now() time); else the moment the phase became running. */
  start?: number | null;
  text: string;
  timer: TimerMode;
  onCancel?: () => void;
  cancelLabel?: string;
  /** Gets the Cancel button, for the focus. */
  cancelRef?: React.Ref<HTMLButtonElement>;
  now?: () => number;
}

export function AiBusy({ phase, start = null, text, timer, onCancel, cancelLabel = CANCEL, cancelRef, now = Date.now }: AiBusyProps) {
  const [since, setSince] = useState(() => start ?? now());
  const [, draw] = useState(0);
  const [textShown, setTextShown] = useState(false);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the clock starts again on a new phase or start, not when a caller's clock is made anew
  useEffect(() => setSince(start ?? now()), [phase, start]);
  const elapsed = Math.max(0, now() - since);
  useEffect(() => {
    const wait = phase === 'running' ? nextDraw(timer, elapsed) : phase === 'answered' ? Math.max(0, 600 - elapsed) : Infinity;
    if (!Number.isFinite(wait)) return;
    const t = setTimeout(() => draw((n) => n + 1), wait);
    return () => clearTimeout(t);
  });
  // The text fades in one frame after the face shows.
  useEffect(() => {
    const f = requestAnimationFrame(() => setTextShown(true));
    return () => cancelAnimationFrame(f);
  }, []);
  const face = busyFace(phase, elapsed);
  if (face === null) return null;
  return (
    <div className="vorn-ai-busy" data-face={face} role="status">
      <span className="vorn-ai-face" aria-hidden="true">
        <span className="vorn-ai-eye" />
        <span className="vorn-ai-eye" />
      </span>
      <span className="vorn-ai-busy-text" data-shown={textShown || undefined}>
        {text}
      </span>
      {phase === 'running' && showsTimer(timer, elapsed) && <span className="vorn-ai-timer">{timerText(elapsed)}</span>}
      {phase === 'running' && onCancel && (
        <button ref={cancelRef} type="button" className="vorn-button vorn-button-small vorn-button-quiet" onClick={onCancel}>
          <Icon name="close" size={10} />
          {cancelLabel}
        </button>
      )}
    </div>
  );
}

/** Text an AI wrote fading in word by word; `onDone` once the last word is in. */
export function WordReveal({ text, onDone }: { text: string; onDone?: () => void }) {
  const parts = revealParts(text);
  const words = parts.filter((p) => p.word !== null).length;
  const step = revealStep(words);
  const done = useRef(onDone);
  done.current = onDone;
  useLayoutEffect(() => {
    const t = setTimeout(() => done.current?.(), revealEnd(words));
    return () => clearTimeout(t);
  }, [text, words]);
  return (
    <span className="vorn-ai-reveal" aria-hidden="true">
      {parts.map((p, i) =>
        p.word === null ? (
          <span key={i}>{p.text}</span>
        ) : (
          <span key={i} className="vorn-ai-word" data-inline={p.inline || undefined} style={{ animationDelay: `${p.word * step}ms` }}>
            {p.text}
          </span>
        ),
      )}
    </span>
  );
}
