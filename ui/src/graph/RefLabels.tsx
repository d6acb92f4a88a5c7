// A row's reference labels: the first group as a pill, "+{n}" for the rest, and every group
// in a stack shown on hover.

import { branchLabelParts, refKey, type DisplayedRef } from '../lib/refs';
import { Icon } from '../kit/Icon';
import { Spinner } from '../kit/Spinner';
import { groupRefs, labelState, NO_REF_WRITES, type RefGroup, type RefWrites } from '../model/graph/refLabels';
import { GRAPH_TEXTS } from '../model/graph/texts';
import { rebaseProgress, type Running } from '../model/rebase/rebase';

export interface RefLabelsProps {
  refs: readonly DisplayedRef[];
  draggable: boolean;
  lane: number | null;
  writes?: RefWrites;
  remotes?: readonly string[];
  /** The tab's running branch rebase: that branch's label shows its progress. */
  rebase?: Running | null;
}

const DRAGGABLE = new Set(['currentBranch', 'local', 'remote']);

function Label({ group, draggable, lane, writes, remotes, rebase }: { group: RefGroup } & Required<Omit<RefLabelsProps, 'refs'>>) {
  const ref = group.main;
  const state = labelState(ref, writes, ref.worktree != null);
  const leaving = state.look === 'leaving';
  const rebased = rebase !== null && (ref.kind === 'local' || ref.kind === 'currentBranch') && ref.name === rebase.branch;
  const progress = rebased ? rebaseProgress(rebase) : null;
  const laneColor = lane === null ? 'hsl(var(--muted-foreground))' : `var(--lane-${lane % 4})`;
  const parts = branchLabelParts(ref, remotes);
  const glyph =
    leaving || state.held ? <Spinner size={12} />
    : rebased ? <span className="vorn-ref-rebasing"><Spinner size={12} /></span>
    : ref.kind === 'remote' ? <span style={{ color: laneColor }}><Icon name="cloud" size={12} /></span>
    : ref.kind === 'tag' ? <Icon name="tag" size={12} />
    : ref.kind === 'stash' ? <Icon name="stash" size={12} />
    : ref.kind === 'worktreeHead' || (ref.kind === 'local' && ref.worktree != null) ? <Icon name="worktree" size={12} />
    : null;
  const drag = draggable && DRAGGABLE.has(ref.kind) && !leaving;
  return (
    <span
      className="vorn-ref"
      data-look={state.look}
      data-held={state.held || undefined}
      data-ref={refKey(ref)}
      data-ref-kind={ref.kind}
      data-ref-drag={drag || undefined}
      data-ref-drop={drag || undefined}
      data-leaving={leaving || undefined}
      data-rebasing={rebased || undefined}
      aria-disabled={leaving || undefined}
      title={state.tooltip}
    >
      {glyph}
      {ref.kind === 'head' ? (
        'HEAD'
      ) : (
        <span className="vorn-ref-name">
          {parts.remoteShown && <span className="vorn-ref-muted">{parts.remote}/</span>}
          {parts.prefix && <span className="vorn-ref-muted">{parts.prefix}</span>}
          {parts.rest}
        </span>
      )}
      {progress !== null && <span className="vorn-ref-progress">{progress}</span>}
      {ref.kind === 'local' && ref.worktree != null && <span className="sr-only">{GRAPH_TEXTS.otherWorktree}</span>}
      {group.tails.map((t) => (
        <span key={t.name} className="vorn-ref-tail" title={t.name} data-tail={t.name}>
          <Icon name="cloud" size={10} />
        </span>
      ))}
    </span>
  );
}

export function RefLabels({ refs, draggable, lane, writes = NO_REF_WRITES, remotes = [], rebase = null }: RefLabelsProps) {
  const groups = groupRefs(refs);
  if (groups.length === 0) return null;
  const p = { draggable, lane, writes, remotes, rebase };
  return (
    <span className="vorn-refs">
      <Label group={groups[0]!} {...p} />
      {groups.length > 1 && <span className="vorn-ref-more">+{groups.length - 1}</span>}
      {groups.length > 1 && (
        <span className="vorn-ref-stack" role="tooltip">
          {groups.map((g) => (
            <Label key={refKey(g.main)} group={g} {...p} />
          ))}
        </span>
      )}
    </span>
  );
}
