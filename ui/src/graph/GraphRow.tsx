// One row of the commit graph: the working-changes row, a commit, a stash, or a placeholder
// while its page loads. Rows sit absolutely inside the virtual list.

import { memo, type CSSProperties } from 'react';
import type { GraphRef, GraphRow as RowRecord } from '../api/graph';
import type { ColumnsLayout } from '../model/app/layout';
import { classNames } from '../lib/misc';
import { initials } from '../kit/initials';
import { relativeTime } from '../kit/time';
import type { GraphAvatars } from '../model/graph/graphStore';
import { LaneCell } from './LaneCell';
import { RefLabels } from './RefLabels';
import type { RefWrites } from '../model/graph/refLabels';
import type { Running } from '../model/rebase/rebase';
import { GRAPH_TEXTS } from '../model/graph/texts';

export const WIP_ROW = 'wip';

export interface WipCounts {
  added: number;
  modified: number;
  deleted: number;
}

export interface GraphRowProps {
  index: number;
  row: RowRecord | undefined;
  refs: readonly GraphRef[];
  author: { name: string; email: string } | undefined;
  avatars: GraphAvatars;
  /** Counts the avatar store's changes, so a row redraws when a picture arrives or pictures are switched. */
  avatarTick?: number;
  snapshot?: string | null;
  selected: boolean;
  picked: boolean;
  y: number;
  total: number;
  now: number;
  motion?: 'load' | '';
  motionValue?: number;
  pulse?: 0 | 1 | 2;
  wip?: WipCounts;
  conflicts?: number;
  ghost?: string;
  columns: ColumnsLayout;
  dimmed?: boolean;
  leaving?: string | null;
  restoring?: boolean;
  writes?: RefWrites;
  /** What a squash being previewed does to this commit, or what it was made from. */
  tag?: { text: string; title: string } | null;
  /** This branch tip is being rebased. */
  rebasing?: boolean;
  /** The running rebase, on the row of the rebased branch's tip only. */
  rebase?: Running | null;
  /** The squash preview's ring around the commit it lands on. */
  ring?: 'secondary' | 'ai' | null;
  onConflicts?: () => void;
}

const fullDate = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' });
const initialsOf = new Map<string, string>();
/** Initials are worked out once per author name. */
function cachedInitials(name: string): string {
  let v = initialsOf.get(name);
  if (v === undefined) {
    v = initials(name);
    initialsOf.set(name, v);
  }
  return v;
}

export const stashText = (row: Pick<RowRecord, 'summary' | 'parents'>) => row.summary || GRAPH_TEXTS.stashChanges((row.parents[0] ?? '').slice(0, 7));
export const conflictText = (n: number) => GRAPH_TEXTS.conflicts(n);
const isPlainCommit = (row: RowRecord) => row.sha !== WIP_ROW && row.stash === null && row.parents.length <= 1;

function identity(p: GraphRowProps, placeholder: boolean) {
  if (p.ghost !== undefined) return {};
  return {
    role: 'option',
    id: `graph-row-${p.index}`,
    'aria-selected': placeholder ? false : p.selected,
    'aria-posinset': p.index + 1,
    'aria-setsize': p.total,
    'data-index': p.index,
    'data-sha': placeholder ? undefined : p.row?.sha,
    'data-picked': !placeholder && p.picked ? '' : undefined,
  };
}

const cellStyle = (width: string): CSSProperties => ({ flex: `0 0 var(${width})`, width: `var(${width})`, minWidth: 0 });

function GraphRowView(p: GraphRowProps) {
  const { row, columns } = p;
  const shown = columns.shown;
  const style: CSSProperties = { transform: `translateY(${p.y}px)` };
  if (p.motion === 'load') (style as Record<string, unknown>)['--d'] = `${p.motionValue ?? 0}ms`;
  const className = classNames('group vorn-row', p.motion === 'load' && 'vorn-load', p.pulse === 1 && 'vorn-pulse', p.pulse === 2 && 'vorn-pulse-b', p.restoring && 'vorn-restore', p.selected && 'vorn-row-selected', p.rebasing && 'vorn-rebasing');

  if (!row) {
    return (
      <div {...identity(p, true)} aria-label={GRAPH_TEXTS.loadingCommit} aria-busy="true" className={className} style={style} data-ghost={p.ghost}>
        {shown.refs && <div className="vorn-cell" style={cellStyle('--col-refs')} />}
        {shown.graph && <div className="vorn-cell" style={cellStyle('--graph-w')} />}
        <div className="vorn-cell vorn-cell-message">
          <span className="vorn-placeholder-bar vorn-shimmer" style={{ width: '33%' }} />
        </div>
      </div>
    );
  }

  const isWip = row.sha === WIP_ROW;
  const isStash = row.stash !== null;
  const fade = p.dimmed ? 'vorn-fade opacity-30' : undefined;
  const avatar = isPlainCommit(row) && p.author ? p.avatars.get(p.author.email) : null;
  const leaving = p.leaving ?? null;
  return (
    <div
      {...identity(p, false)}
      className={className}
      style={style}
      data-ghost={p.ghost}
      data-leaving={leaving !== null ? '' : undefined}
      aria-disabled={leaving !== null ? true : undefined}
      title={leaving ?? undefined}
    >
      {p.picked && <span className="vorn-pick-bar" data-pick-bar="" />}
      {shown.refs && (
        <div className={classNames('vorn-cell', fade)} style={cellStyle('--col-refs')}>
          <RefLabels refs={p.refs} draggable={p.ghost === undefined} lane={row.color === 255 || row.color === 254 ? null : row.color} writes={p.writes} rebase={p.rebase ?? null} />
        </div>
      )}
      {shown.graph && (
        <div className={classNames('vorn-cell vorn-cell-graph', p.motion === 'load' && 'vorn-cell-covered')} style={cellStyle('--graph-w')}>
          <LaneCell
            row={row}
            avatar={avatar?.kind === 'image' ? avatar.url : null}
            initials={isPlainCommit(row) && p.author ? cachedInitials(p.author.name) : ''}
            dimmed={!!p.dimmed}
            ring={p.ring ?? null}
            leaving={leaving !== null}
          />
          {p.motion === 'load' && <span className="vorn-load-cover" />}
        </div>
      )}
      <div className={classNames('vorn-cell vorn-cell-message', fade)}>
        {isWip ? (
          <>
            <em>{GRAPH_TEXTS.uncommitted}</em>
            <WipCountsView counts={p.wip} />
            {!!p.conflicts && (
              <button type="button" className="vorn-conflict-chip" data-conflicts="" onClick={p.onConflicts}>
                {conflictText(p.conflicts)}
              </button>
            )}
          </>
        ) : isStash ? (
          <em className="vorn-muted">{stashText(row)}</em>
        ) : (
          <>
            <span data-message="">{row.summary}</span>
            {p.tag && (
              <span className="vorn-squash-tag" data-squash-tag="" title={p.tag.title}>
                {p.tag.text}
              </span>
            )}
          </>
        )}
      </div>
      {shown.author && (
        <div className={classNames('vorn-cell', fade)} style={cellStyle('--col-author')}>
          {isWip ? '' : (p.author?.name ?? '')}
        </div>
      )}
      {shown.date && (
        <div className={classNames('vorn-cell', fade)} style={cellStyle('--col-date')} title={isWip ? undefined : fullDate.format(new Date(row.time * 1000))}>
          {isWip ? '' : relativeTime(row.time, p.now)}
        </div>
      )}
      {shown.sha && (
        <div className={classNames('vorn-cell vorn-mono', fade)} style={cellStyle('--col-sha')} data-sha-cell="">
          {isWip ? '' : row.sha.slice(0, 7)}
        </div>
      )}
    </div>
  );
}

function WipCountsView({ counts }: { counts: WipCounts | undefined }) {
  if (!counts) return null;
  return (
    <span className="vorn-wip-counts" data-wip-counts="">
      {counts.added > 0 && <span className="vorn-positive">+{counts.added}</span>}
      {counts.modified > 0 && <span className="vorn-caution">~{counts.modified}</span>}
      {counts.deleted > 0 && <span className="vorn-negative">−{counts.deleted}</span>}
    </span>
  );
}

const SAME_KEYS = ['avatars', 'avatarTick', 'snapshot', 'selected', 'picked', 'y', 'index', 'total', 'motion', 'motionValue', 'pulse', 'conflicts', 'ghost', 'columns', 'dimmed', 'leaving', 'restoring', 'writes', 'tag', 'rebasing', 'rebase', 'ring'] as const;

/** Redraw only on a change that shows, and on a clock tick only when the relative date changes. */
export function sameRow(a: GraphRowProps, b: GraphRowProps): boolean {
  if (a.row?.sha !== b.row?.sha) return false;
  for (const k of SAME_KEYS) if (!Object.is(a[k], b[k])) return false;
  const wa = a.wip;
  const wb = b.wip;
  if (wa !== wb && (!wa || !wb || wa.added !== wb.added || wa.modified !== wb.modified || wa.deleted !== wb.deleted)) return false;
  if (a.now !== b.now && a.row && b.row && relativeTime(a.row.time, a.now) !== relativeTime(b.row.time, b.now)) return false;
  return true;
}

export const GraphRow = memo(GraphRowView, sameRow);

export interface GhostCopy {
  name: string;
  props: Omit<GraphRowProps, 'index' | 'selected' | 'motion' | 'motionValue' | 'ghost'>;
}

/** The sticky layer the motion player draws leaving, gathering and source rows in. */
export function GraphGhosts({ exitStyle, exits, gathers, sources }: { exitStyle: string; exits: GhostCopy[]; gathers: GhostCopy[]; sources: GhostCopy[] }) {
  const draw = (g: GhostCopy) => <GraphRow key={g.name} {...g.props} index={0} selected={false} ghost={g.name} />;
  return (
    <div className="vorn-ghosts" data-ghosts="" data-exit={exitStyle} aria-hidden="true">
      {exits.map(draw)}
      {gathers.map(draw)}
      <div data-sources="" style={{ visibility: 'hidden' }}>
        {sources.map(draw)}
      </div>
    </div>
  );
}
