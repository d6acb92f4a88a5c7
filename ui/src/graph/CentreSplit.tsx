// The centre of a repository view: the graph above, the diff or preview pane below when one
// is open, with a separator that keeps its share of the height.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { pageStorage, readText, writeText } from '../lib/storage';
import { DRAG_THRESHOLD } from '../kit/splitter';
import { DIFF_FRACTION_KEY, DIFF_MIN_PX, lowerHeight, parseFraction } from '../model/graph/graphModel';
import { GRAPH_TEXTS } from '../model/graph/texts';

const KEY_STEP = 24;

/** `maximised` and `onMaximised` hand the maximised state to the owner (the diff pane has a button for it). */
export function CentreSplit({ upper, lower, maximised: held, onMaximised }: { upper: ReactNode; lower: ReactNode | null; maximised?: boolean; onMaximised?: (maximised: boolean) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const upperBox = useRef<HTMLDivElement>(null);
  const lowerBox = useRef<HTMLDivElement>(null);
  const [fraction, setFraction] = useState(() => parseFraction(readText(pageStorage(), DIFF_FRACTION_KEY)));
  const [own, setOwn] = useState(false);
  const maximised = held ?? own;
  const setMaximised = onMaximised ?? setOwn;
  const [height, setHeight] = useState(0);
  const drag = useRef<{ at: number; start: number; moved: boolean; frame: number | null; last: number } | null>(null);

  const split = lower !== null;
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    setHeight(el.clientHeight);
    return () => ro.disconnect();
  }, [split]);

  const store = (f: number) => {
    setFraction(f);
    writeText(pageStorage(), DIFF_FRACTION_KEY, String(f));
  };
  const clampShare = (px: number) => (height <= 0 ? fraction : Math.min(0.999, Math.max(DIFF_MIN_PX / height, px / height)));

  const toggleMax = () => {
    const next = !maximised;
    setMaximised(next);
    if (next && upperBox.current?.contains(document.activeElement)) {
      requestAnimationFrame(() => lowerBox.current?.querySelector<HTMLElement>('[tabindex], button, textarea, input')?.focus());
    }
  };

  // The graph keeps its element whether or not a pane is open below it (its focus and scroll stay).
  const share = maximised ? 1 : fraction;
  const lowerPx = height > 0 ? lowerHeight(share, height - 1) : 0;
  const grid = { display: 'grid', gridTemplateRows: height > 0 ? `${Math.max(0, height - 1 - lowerPx)}px 1px ${lowerPx}px` : `${1 - share}fr 1px ${share}fr` };
  return (
    <div ref={box} className="vorn-centre-split" style={split ? grid : undefined}>
      <div ref={upperBox} className="vorn-centre-upper" style={split ? undefined : { flex: 1 }} inert={(split && maximised) || undefined} hidden={(split && maximised) || undefined}>
        {upper}
      </div>
      {split && (
        <>
          <div
            role="separator"
            aria-label={GRAPH_TEXTS.resizeDiff}
            aria-orientation="horizontal"
            aria-valuenow={Math.round(share * 100)}
            aria-valuemin={height > 0 ? Math.round((DIFF_MIN_PX / height) * 100) : 0}
            aria-valuemax={100}
            tabIndex={0}
            className="vorn-centre-separator"
            // Placed by row: while the graph is hidden it takes no row of its own.
            style={{ gridRow: 2 }}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.currentTarget.setPointerCapture(e.pointerId);
              drag.current = { at: e.clientY, start: lowerPx, moved: false, frame: null, last: fraction };
            }}
            onPointerMove={(e) => {
              const d = drag.current;
              if (!d) return;
              const moved = d.at - e.clientY;
              if (!d.moved && Math.abs(moved) < DRAG_THRESHOLD) return;
              d.moved = true;
              d.last = clampShare(d.start + moved);
              if (d.frame === null) {
                d.frame = requestAnimationFrame(() => {
                  if (drag.current === d) {
                    d.frame = null;
                    setFraction(d.last);
                  }
                });
              }
            }}
            onPointerUp={() => {
              const d = drag.current;
              drag.current = null;
              if (d?.moved) store(d.last);
            }}
            onLostPointerCapture={() => (drag.current = null)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                toggleMax();
              } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                e.preventDefault();
                store(clampShare(lowerPx + (e.key === 'ArrowUp' ? KEY_STEP : -KEY_STEP)));
              }
            }}
          />
          <div ref={lowerBox} className="vorn-centre-lower" style={{ gridRow: 3 }}>
            {lower}
          </div>
        </>
      )}
    </div>
  );
}
