// The graph view's motion: turns two windows of rows into a plan, draws the ghosts of rows
// that leave or gather, plays the plan, and clears the ghost layer when the play ends.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import './motion.css';
import type { GraphRef } from '../api/graph';
import type { ColumnsLayout } from '../model/app/layout';
import { GraphGhosts, type GhostCopy } from './GraphRow';
import type { GraphAvatars } from '../model/graph/graphStore';
import type { WindowRow } from '../model/graph/graphModel';
import { changesGrew, countsMotion, planTransition, ROW, type ChangeCounts, type MotionSnapshot, type Plan, type SquashHint } from '../model/motion/plan';
import { firstStyle, HeldExit } from '../model/motion/held';
import { play, type PlayHandle } from '../model/motion/player';
import { Plays } from '../model/motion/plays';
import type { ExitStyle } from '../model/motion/schedule';

const NO_REFS: readonly GraphRef[] = [];

export interface SnapshotChange {
  before: readonly WindowRow[];
  beforeTop: number;
  after: readonly WindowRow[];
  top: number;
}

export interface GraphMotionInput {
  list: RefObject<HTMLDivElement | null>;
  /** Motion is on and nothing scrolls; turning it off stops a running play. */
  on: boolean;
  height: number;
  wip: ChangeCounts | undefined;
  avatars: GraphAvatars;
  columns: ColumnsLayout;
  total: number;
  now: number;
  /** A new selection during a play stops the selection bar's part in it. */
  selectedSha?: string | null;
  /** Leaving commit → the commit it falls back to. */
  leavingBases?: ReadonlyMap<string, string>;
  /** The squash the next transition gathers, taken once. */
  takeSquashHint?: () => SquashHint | null;
}

interface Shown {
  plan: Plan;
  style: ExitStyle;
  before: ChangeCounts | null;
  bases: ReadonlyMap<string, string> | undefined;
  exits: GhostCopy[];
  gathers: GhostCopy[];
  sources: GhostCopy[];
}

/** The rows of a window as the planner sees them. */
export function motionSnapshot(rows: readonly WindowRow[], top: number): MotionSnapshot {
  if (rows.length === 0) return { first: 0, top, rows: [] };
  const first = rows[0]!.index;
  const out: MotionSnapshot['rows'][number][] = [];
  for (const w of rows) out[w.index - first] = { sha: w.row.sha, lane: w.row.lane, email: w.email, time: w.row.time, summary: w.row.summary, refs: w.refs ?? NO_REFS };
  return { first, top, rows: out };
}

/** The rows the ghost layer draws: exits and gathers where they were, and the rows pills glide from. */
export function ghostsFor(plan: Plan, change: SnapshotChange, draw: Pick<GraphMotionInput, 'avatars' | 'total' | 'now' | 'columns'>): Pick<Shown, 'exits' | 'gathers' | 'sources'> {
  const copy = (w: WindowRow, y: number, name: string): GhostCopy => ({
    name,
    props: { row: w.row, refs: w.refs ?? NO_REFS, author: w.author, avatars: draw.avatars, picked: false, y, total: draw.total, now: draw.now, columns: draw.columns },
  });
  const byIndex = new Map(change.before.map((w) => [w.index, w]));
  const exits = plan.exits.map((e, n) => copy(byIndex.get(e.index)!, e.y, `exit-${n}`));
  const gathers = plan.gathers.map((g, n) => copy(byIndex.get(g.index)!, g.y, `gather-${n}`));
  const sourceRows = new Map<number, WindowRow>();
  for (const g of plan.glides) {
    const w = change.before.find((b) => b.index * ROW - change.beforeTop === g.fromY);
    if (w) sourceRows.set(w.index, w);
  }
  const sources = [...sourceRows.values()].map((w) => copy(w, w.index * ROW - change.beforeTop, `source-${w.index}`));
  return { exits, gathers, sources };
}

export function useGraphMotion(input: GraphMotionInput): { snapshotChanged(change: SnapshotChange): readonly string[]; layer: ReactNode } {
  const [shown, setShown] = useState<Shown | null>(null);
  const handle = useRef<PlayHandle | null>(null);
  const held = useRef<HeldExit | null>(null);
  const plays = useRef(new Plays());
  const counts = useRef<ChangeCounts | null>(input.wip ?? null);
  const latest = useRef(input);
  latest.current = input;

  // A new plan stops the play; scrolling, reduced motion and unmounting also take its glows away.
  const halt = (glows: 'keep' | 'cancel') => {
    held.current?.cancel();
    held.current = null;
    handle.current = null;
    if (glows === 'cancel') plays.current.cancel();
    else plays.current.stop();
  };

  /** Plans and plays the change; returns the commits whose rows exit in the plan. */
  const snapshotChanged = (change: SnapshotChange): readonly string[] => {
    halt('keep');
    const cur = latest.current;
    const before = counts.current;
    counts.current = cur.wip ?? null;
    const plan = planTransition(motionSnapshot(change.before, change.beforeTop), motionSnapshot(change.after, change.top), cur.height, cur.takeSquashHint?.() ?? null);
    if (!plan) {
      setShown(null);
      return [];
    }
    const top = change.after[0];
    const style = firstStyle(plan, changesGrew(before, cur.wip ?? null), top?.index === 0 && top.row.sha === 'wip');
    const ghosts = ghostsFor(plan, change, cur);
    setShown({ plan, style, before, bases: cur.leavingBases, ...ghosts });
    return ghosts.exits.flatMap((e) => (e.props.row ? [e.props.row.sha] : []));
  };

  useLayoutEffect(() => {
    const list = input.list.current;
    if (!shown || !list) return;
    const bases = shown.bases;
    const h = play(list, shown.plan, shown.style, {
      baseOf: bases ? (sha) => bases.get(sha) : undefined,
      counts: () => countsMotion(shown.before, latest.current.wip ?? null),
    });
    handle.current = h;
    if (shown.style === 'hold') held.current = new HeldExit(shown.before, (style) => h.resolve(style));
    plays.current.start(h, () => {
      if (handle.current !== h) return;
      handle.current = null;
      setShown(null);
    });
  }, [shown, input.list]);

  // The status answer that tells where held exits go.
  useEffect(() => {
    if (held.current?.waiting) held.current.status(input.wip ?? null);
  }, [input.wip]);

  useEffect(() => handle.current?.stopBar(), [input.selectedSha]);

  useEffect(() => {
    if (input.on) return;
    halt('cancel');
    setShown(null);
  }, [input.on]);
  useEffect(() => () => halt('cancel'), []);

  const layer = input.on || shown ? <GraphGhosts exitStyle={shown?.style ?? ''} exits={shown?.exits ?? []} gathers={shown?.gathers ?? []} sources={shown?.sources ?? []} /> : null;
  return { snapshotChanged, layer };
}
