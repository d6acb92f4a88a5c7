// What the graph area shows before it has rows: a failed first load, an empty history, or
// the skeleton while the first page is read.

import type { ColumnsLayout } from '../model/app/layout';
import { errorSentence, type VornErrorKind } from '../lib/error';
import { useDelayedFlag } from '../kit/SmallViews';
import { classNames } from '../lib/misc';
import { useReducedMotion } from '../model/launch/hooks';
import { GRAPH_TEXTS } from '../model/graph/texts';

export const SKELETON_DELAY_MS = 120;
export const SKELETON_NOTE_MS = 1000;
export const SKELETON_ROWS = 40;
const SHIMMER_WIDTHS = ['33.33%', '50%', '40%', '25%', '60%'];

export type GraphAreaState = 'failed' | 'empty' | 'loading' | 'graph';

export function graphAreaState(error: VornErrorKind | null, snapshot: string | null, total: number): GraphAreaState {
  if (total > 0) return 'graph';
  if (error !== null) return 'failed';
  return snapshot === null ? 'loading' : 'empty';
}

export function GraphMessage({ error }: { error: VornErrorKind | null }) {
  return (
    <div className="vorn-graph-note" role={error ? 'alert' : undefined}>
      {error ? errorSentence(error) : GRAPH_TEXTS.noCommits}
    </div>
  );
}

export function GraphSkeleton({ columns }: { columns: ColumnsLayout }) {
  const shown = useDelayedFlag('skeleton', SKELETON_DELAY_MS);
  const note = useDelayedFlag('note', SKELETON_NOTE_MS);
  if (!shown) return null;
  return <SkeletonRows columns={columns} note={note} />;
}

export function SkeletonRows({ columns, note }: { columns: ColumnsLayout; note: boolean }) {
  // The placeholders shimmer only when the system does not ask for reduced motion.
  const motion = !useReducedMotion();
  return (
    <div className={classNames('vorn-graph-skeleton', motion && 'vorn-motion')} aria-hidden="true">
      {Array.from({ length: SKELETON_ROWS }, (_, i) => (
        <div key={i} className="vorn-row vorn-row-static">
          {columns.shown.refs && <div className="vorn-cell" style={{ flex: '0 0 var(--col-refs)' }} />}
          {columns.shown.graph && <div className="vorn-cell" style={{ flex: '0 0 var(--graph-w)' }} />}
          <div className="vorn-cell vorn-cell-message">
            <span className="vorn-placeholder-bar vorn-shimmer" style={{ width: SHIMMER_WIDTHS[i % SHIMMER_WIDTHS.length] }} />
          </div>
        </div>
      ))}
      {note && <div className="vorn-graph-note">{GRAPH_TEXTS.firstRead}</div>}
    </div>
  );
}
