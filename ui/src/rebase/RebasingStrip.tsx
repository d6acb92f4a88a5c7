// The strip above the graph while a branch is rebased in memory: its name, how far it got,
// and Stop. It shows only after a short wait, so a quick rebase does not flash it.

import { useEffect, useRef, useState } from 'react';
import { useLatest } from '../lib/latest';
import { Spinner } from '../kit/Spinner';
import { rebaseProgress, type Running } from '../model/rebase/rebase';
import './rebase.css';
import { REBASE_TEXTS as T } from '../model/rebase/texts';

export const STRIP_WAIT_MS = 600;

export function RebasingStrip(p: { running: Running | null; onStop(): Promise<boolean>; focusReturnId?: string }) {
  const [shown, setShown] = useState(false);
  const [stopping, setStopping] = useState(false);
  const strip = useRef<HTMLDivElement>(null);
  const branch = p.running?.branch ?? null;
  useEffect(() => {
    setShown(false);
    setStopping(false);
    if (branch === null) return;
    const t = setTimeout(() => setShown(true), STRIP_WAIT_MS);
    return () => clearTimeout(t);
  }, [branch]);
  // The focus goes back to the graph when the strip leaves while holding it.
  const showing = shown && branch !== null;
  const focusReturnId = useLatest(p.focusReturnId);
  useEffect(() => {
    const el = strip.current;
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the id wanted is the latest one, when the strip leaves
      const id = focusReturnId.current;
      if (el?.contains(document.activeElement) && id) document.getElementById(id)?.focus({ preventScroll: true });
    };
  }, [showing, focusReturnId]);
  if (!shown || p.running === null) return null;
  const r = p.running;
  const progress = rebaseProgress(r);
  return (
    <div ref={strip} className="vorn-rebasing-strip" role="status" data-rebasing={r.branch}>
      <Spinner size={12} />
      <span>{T.rebasing(r.branch)}</span>
      {progress !== null && <span className="vorn-muted">{progress}</span>}
      <button
        type="button"
        className="vorn-button vorn-button-small"
        disabled={stopping}
        onClick={() => {
          setStopping(true);
          void p.onStop().then((ok) => {
            if (!ok) setStopping(false);
          });
        }}
      >
        {stopping ? T.stopping : T.stop}
      </button>
    </div>
  );
}
