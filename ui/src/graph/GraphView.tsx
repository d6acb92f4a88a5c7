// The scrolling commit list: a virtual list of 36 px rows over the graph store that stays
// usable for millions of commits, keeps the selection and the scroll position steady while
// the history is rewritten, and carries the graph's keys, clicks and picks.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import type { GraphRef, GraphRow as RowRecord } from '../api/graph';
import { errorSentence, type VornErrorKind } from '../lib/error';
import { classNames } from '../lib/misc';
import type { ColumnsLayout } from '../model/app/layout';
import type { Platform } from '../lib/platform';
import { useCommands } from '../kit/commands';
import { useScope } from '../model/repo/useScope';
import { useReducedMotion } from '../model/launch/hooks';
import { useGraphMotion } from './useGraphMotion';
import type { SquashHint } from '../model/motion/plan';
import { REASONS } from '../model/app/dispatcher';
import { revealScroll, scrollFor } from '../lib/geometry';
import { Icon } from '../kit/Icon';
import { useMinuteClock } from '../kit/time';
import { clearPickedReason, copyShaReason, extendTarget, newCommitsText, WIP, type WindowRow } from '../model/graph/graphModel';
import { relayout, rowMove, selectedIndexOf, windowLoaded, windowRows, type ShownWindow } from '../model/graph/graphWindow';
import { useGraphScroll } from './useGraphScroll';
import { useGraphPicks } from './useGraphPicks';
import { GraphRow, type WipCounts } from './GraphRow';
import type { GraphView as StoreView } from '../model/graph/graphStore';
import { clampGraphColumn, extendKey, graphWidth, ROW_HEIGHT, rowKey } from '../model/graph/lanes';
import { fitColumns } from '../model/graph/columnFit';
import { LeavingMemory } from '../model/graph/leavingRows';
import { RowSlots } from '../model/graph/rowSlots';
import { isLeavingElement, type RefWrites } from '../model/graph/refLabels';
import { GRAPH_TEXTS } from '../model/graph/texts';
import type { Running } from '../model/rebase/rebase';

const SHRINK_MS = 400;
const PULSE_MS = 800;
const LEAVING_TEXT = GRAPH_TEXTS.deletingBranch;

export interface ScrollRequest {
  index: number;
  nonce: number;
  quiet?: boolean;
}

export interface GraphViewProps {
  view: StoreView;
  columns: ColumnsLayout;
  platform: Platform;
  selectedSha: string | null;
  picked?: readonly string[];
  leaving?: ReadonlySet<string>;
  leavingBases?: ReadonlyMap<string, string>;
  /** Commits that come back after a failed deletion. */
  restoring?: ReadonlySet<string>;
  /** Commits whose deletion ended; they look leaving until the next layout, unless restoring. */
  released?: ReadonlySet<string>;
  /** Pending deletions: the labels they touch look as leaving, held or failed. */
  writes?: RefWrites;
  wip?: WipCounts;
  conflicts?: number;
  isMatch?: ((index: number) => boolean) | null;
  scrollTo?: ScrollRequest | null;
  news?: { count: number; nonce: number; onShow: () => void } | null;
  focusId?: string;
  motionOn?: boolean;
  /** The column header, drawn above the list with the same graph width and the columns as drawn. */
  header?: (drawn: ColumnsLayout) => ReactNode;
  /** Its tab is the one shown (the default): only then does it take the graph's keys. */
  active?: boolean;
  onSelect(sha: string, index: number): void;
  onPick?(picks: string[], anchorSha: string, anchorIndex: number, knownIndexes: Map<string, number>): void;
  onSelectionRewritten?(sha: string, index: number): void;
  onRowMenu?(sha: string, index: number, ref: string | null, point: { x: number; y: number }, pill: HTMLElement | null): void;
  onRowActivate?(sha: string, index: number, ref: string | null, point: { x: number; y: number }): void;
  onCopySha?(sha: string): void;
  onShowConflicts?(): void;
  claimJump?(nonce: number): boolean;
  /** Called with the rows before and after a new layout, for the motion player. */
  onSnapshotChange?(change: { before: WindowRow[]; after: WindowRow[]; top: number }): void;
  onScrollStart?(): void;
  /** A squash tag per commit (the preview's marks, or "Squashed from"). */
  tagFor?: ((sha: string) => { text: string; title: string } | null) | null;
  /** The squash preview's ring per commit. */
  ringFor?: ((sha: string) => 'secondary' | 'ai' | null) | null;
  /** The commit whose branch is being rebased: its row pulses. */
  rebasingSha?: string | null;
  /** The running rebase, whose branch label shows its progress. */
  rebase?: Running | null;
  /** The squash the next transition draws, taken once. */
  takeSquashHint?: () => SquashHint | null;
}

const NO_SET: ReadonlySet<string> = new Set();

export function GraphView(p: GraphViewProps) {
  const { view } = p;
  const { dispatcher, scoped } = useCommands();
  const list = useRef<HTMLDivElement>(null);
  const [pulse, setPulse] = useState<{ index: number; n: 1 | 2 } | null>(null);
  const pendingSelect = useRef<{ index: number; sha: string | null; snapshot: string | null } | null>(null);
  const lastIndex = useRef<number>(-1);
  const now = useMinuteClock();
  const picked = p.picked ?? [];
  const restoring = p.restoring ?? NO_SET;
  // Leaving commits stay remembered with their bases after their marks end, for the fallbacks
  // below; those whose deletion ended keep the leaving look until the next layout.
  const memory = useRef<LeavingMemory | null>(null);
  memory.current ??= new LeavingMemory();
  const { leaving, remembered } = useMemo(
    () => memory.current!.follow(view.snapshot, { leaving: p.leaving ?? NO_SET, bases: p.leavingBases, ended: p.released ?? NO_SET, back: restoring }, Date.now()),
    [p.leaving, p.leavingBases, p.released, restoring, view.snapshot],
  );
  const reducedMotion = useReducedMotion();
  const motionOn = (p.motionOn ?? true) && !reducedMotion;

  const total = view.total;
  const { height, width, scrollTop, scrolling, win, setScroll, onScroll, cancelAnimation, animateTo } = useGraphScroll(list, total, motionOn, p.onScrollStart);
  const { geometry, drawn, scaled, virtualTop, first, last, base, factor } = win;

  useEffect(() => view.ensureRange(first, last), [view, first, last]);

  // ---- Which row is selected ----------------------------------------------------------------
  const selectedIndex = selectedIndexOf(view.rowAt, p.selectedSha, lastIndex.current, first, last);
  lastIndex.current = selectedIndex;

  const pickable = (sha: string, row?: RowRecord) => sha !== WIP && !leaving.has(sha) && (row ? row.stash === null : true);
  const leavingAt = (i: number) => {
    const r = view.rowAt(i);
    return r !== undefined && leaving.has(r.sha);
  };

  const reveal = (index: number) => {
    const next = revealScroll(geometry, scrollTop, index, false);
    if (next !== null) setScroll(next);
  };

  // ---- Selecting ------------------------------------------------------------------------------
  const selectIndex = (index: number) => {
    const row = view.rowAt(index);
    if (row) {
      if (leaving.has(row.sha)) return;
      lastIndex.current = index;
      p.onSelect(row.sha, index);
      reveal(index);
      return;
    }
    pendingSelect.current = { index, sha: p.selectedSha, snapshot: view.snapshot };
    view.ensureRow(index);
    reveal(index);
  };

  // A row selected before its page arrived is taken once it is there, unless something changed.
  useEffect(() => {
    const want = pendingSelect.current;
    if (!want) return;
    if (want.sha !== p.selectedSha || want.snapshot !== view.snapshot) {
      pendingSelect.current = null;
      return;
    }
    const row = view.rowAt(want.index);
    if (!row) return;
    pendingSelect.current = null;
    if (!leaving.has(row.sha)) {
      lastIndex.current = want.index;
      p.onSelect(row.sha, want.index);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- settles a pending pick when rows arrive or the selection moves; the props it reads are this render's
  }, [view, p.selectedSha]);

  const { anchor, pickRange, togglePickAt } = useGraphPicks({ view, first, last, picked, selectedSha: p.selectedSha, selectedIndex, lastIndex, pickable, selectIndex, onPick: p.onPick, onSelect: p.onSelect });

  // ---- Scoped commands: copy SHA and clear picks ----------------------------------------------
  const scopeState = useRef({ selectedSha: p.selectedSha, selectedIndex, picked, leaving });
  scopeState.current = { selectedSha: p.selectedSha, selectedIndex, picked, leaving };
  const textSelected = () => {
    const s = typeof window !== 'undefined' ? window.getSelection?.() : null;
    return !!s && !s.isCollapsed && s.toString() !== '';
  };
  // Only the shown tab's graph takes the graph's keys: tabs keep their graphs mounted.
  useScope(
    dispatcher,
    'graph',
    {
      contains: (el) => !!el && !!list.current?.contains(el),
      enabled: (id) => {
        const s = scopeState.current;
        if (id === 'graph.copySha') return copyShaReason(s.selectedSha, s.selectedSha !== null && s.leaving.has(s.selectedSha), textSelected()) ?? true;
        if (id === 'graph.clearPicked') return clearPickedReason(s.picked) ?? true;
        return REASONS.notReady;
      },
      run: (id) => {
        const s = scopeState.current;
        if (id === 'graph.copySha' && s.selectedSha) p.onCopySha?.(s.selectedSha);
        if (id === 'graph.clearPicked' && s.selectedSha) p.onPick?.([], s.selectedSha, s.selectedIndex, new Map());
      },
    },
    p.active ?? true,
  );
  useEffect(() => dispatcher.changed(), [dispatcher, p.selectedSha, picked.length]);
  const graphKey = scoped('graph');

  const swallowMenu = useRef(false);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    cancelAnimation();
    const native = e.nativeEvent;
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      if (selectedIndex < 0 || p.selectedSha === null || leaving.has(p.selectedSha)) return;
      e.preventDefault();
      swallowMenu.current = e.key === 'ContextMenu';
      const box = list.current!.getBoundingClientRect();
      const y = Math.min(box.bottom, Math.max(box.top, box.top + selectedIndex * ROW_HEIGHT - virtualTop + ROW_HEIGHT));
      p.onRowMenu?.(p.selectedSha, selectedIndex, null, { x: box.left, y }, null);
      return;
    }
    const command = graphKey(native);
    if (command === 'graph.copySha') {
      if (e.repeat) return;
      const s = scopeState.current;
      if (copyShaReason(s.selectedSha, s.selectedSha !== null && leaving.has(s.selectedSha), textSelected()) !== null) return;
      e.preventDefault();
      dispatcher.run('graph.copySha', list.current);
      return;
    }
    if (command === 'graph.clearPicked') {
      if (picked.length >= 2) {
        e.preventDefault();
        dispatcher.run('graph.clearPicked', list.current);
      }
      return;
    }
    const extend = extendKey(e);
    if (extend && selectedIndex >= 0) {
      e.preventDefault();
      const to = extendTarget(selectedIndex, extend, total, view.rowAt, (r) => pickable(r.sha, r));
      if (to === 'unloaded') {
        const step = extend === 'down' ? 1 : -1;
        reveal(selectedIndex + step);
        view.ensureRow(selectedIndex + step);
      } else if (to !== null) pickRange(to);
      return;
    }
    const move = rowKey(e);
    if (!move) return;
    e.preventDefault();
    const action = rowMove(move, selectedIndex, win, scrollTop, height, total, leavingAt);
    if (action?.kind === 'scroll') setScroll(action.top);
    else if (action) selectIndex(action.index);
  };

  // ---- Mouse ----------------------------------------------------------------------------------
  const rowOf = (target: EventTarget): { index: number; el: HTMLElement } | null => {
    const el = (target as Element).closest?.<HTMLElement>('[data-index]');
    return el && list.current?.contains(el) ? { index: Number(el.dataset.index), el } : null;
  };
  const refOf = (target: EventTarget) => (target as Element).closest?.<HTMLElement>('[data-ref]') ?? null;
  const toggleKey = (e: ReactMouseEvent) => (p.platform === 'macos' ? e.metaKey : e.ctrlKey);

  const onClick = (e: ReactMouseEvent) => {
    if ((e.target as Element).closest?.('[data-conflicts]')) return p.onShowConflicts?.();
    const hit = rowOf(e.target);
    if (!hit || isLeavingElement(e.target as Element) || e.altKey) return;
    list.current?.focus({ preventScroll: true });
    if (e.shiftKey && !e.ctrlKey && !e.metaKey) return selectedIndex < 0 ? selectIndex(hit.index) : pickRange(hit.index);
    if (toggleKey(e)) return togglePickAt(hit.index);
    selectIndex(hit.index);
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (e.altKey || e.shiftKey || e.ctrlKey || e.metaKey) return;
    const hit = rowOf(e.target);
    const row = hit && view.rowAt(hit.index);
    if (!hit || !row || leaving.has(row.sha)) return;
    p.onRowActivate?.(row.sha, hit.index, refOf(e.target)?.dataset.ref ?? null, { x: e.clientX, y: e.clientY });
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    if (swallowMenu.current) {
      swallowMenu.current = false;
      e.preventDefault();
      return;
    }
    const hit = rowOf(e.target);
    const row = hit && view.rowAt(hit.index);
    if (!hit || !row || leaving.has(row.sha)) return;
    e.preventDefault();
    if (picked.length >= 2 && picked.includes(row.sha)) anchor.current = { sha: row.sha, index: hit.index };
    else {
      lastIndex.current = hit.index;
      p.onSelect(row.sha, hit.index);
    }
    const pill = refOf(e.target);
    p.onRowMenu?.(row.sha, hit.index, pill?.dataset.ref ?? null, { x: e.clientX, y: e.clientY }, pill);
  };

  // ---- Scroll requests ----------------------------------------------------------------------
  const hasRows = total > 0;
  useEffect(() => {
    const req = p.scrollTo;
    if (!req || req.index >= total || !(p.claimJump?.(req.nonce) ?? true)) return;
    const rowTop = req.index * ROW_HEIGHT;
    if (rowTop < virtualTop || rowTop + ROW_HEIGHT > virtualTop + height) {
      const target = Math.max(0, rowTop - (height - ROW_HEIGHT) / 2);
      if (motionOn) animateTo(target);
      else setScroll(scrollFor(geometry, target));
    }
    if (!req.quiet) {
      setPulse((old) => ({ index: req.index, n: old?.index === req.index && old.n === 1 ? 2 : 1 }));
      const t = setTimeout(() => setPulse(null), PULSE_MS);
      return () => clearTimeout(t);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- answers each new jump request once (or once the first rows come), not each scroll or layout
  }, [p.scrollTo?.nonce, hasRows]);

  // ---- Graph column width -----------------------------------------------------------------------
  const columnWidth = useGraphColumn(view, first, last, scrolling);
  const graphColumn = p.columns.shown.graph ? columnWidth : 0;
  const drawnColumns = useMemo(() => fitColumns(p.columns, width, graphColumn), [p.columns, width, graphColumn]);

  // ---- A new layout: follow the selection and keep the anchor in place ------------------------
  // Rows are memoised: a picture arriving, or pictures switched on or off, redraws them.
  const [avatarTick, setAvatarTick] = useState(0);
  useEffect(() => view.avatars.subscribe(() => setAvatarTick((t) => t + 1)), [view.avatars]);
  const motion = useGraphMotion({ list, on: motionOn && !scrolling, height, wip: p.wip, avatars: view.avatars, columns: drawnColumns, total, now, selectedSha: p.selectedSha, leavingBases: remembered, takeSquashHint: p.takeSquashHint });
  const shownBefore = useRef<ShownWindow>({ snapshot: null, rows: [], top: 0, firstShown: 0 });
  useLayoutEffect(() => {
    const before = shownBefore.current;
    const snapshot = view.snapshot;
    if (before.snapshot !== null && snapshot !== null && snapshot !== before.snapshot && before.rows.length > 0) {
      // The store can take a layout up before the rows of the window are in (after a page
      // that failed); where the selection and the anchor went shows only once they are,
      // so the rows shown last stand until then, unless the list moved meanwhile (they
      // would anchor it back to where it was).
      if (virtualTop === before.top && !windowLoaded(view, first, last)) return;
      const after = windowRows(view, Math.max(0, first), Math.max(first, last));
      const next = { rowAt: view.rowAt, emailAt: (i: number) => view.authorFor(i)?.email, total };
      const m = memory.current!;
      const { top, followed, fallback } = relayout({
        before,
        after,
        next,
        selectedSha: p.selectedSha,
        height,
        leavingBase: (sha) => (m.has(sha, Date.now()) ? m.baseOf(sha) : null),
        leaving: (sha) => leaving.has(sha),
      });
      if (top !== before.top) setScroll(scrollFor({ rowHeight: ROW_HEIGHT, count: total, viewport: height }, top));
      if (followed) {
        lastIndex.current = followed.index;
        p.onSelectionRewritten?.(followed.sha, followed.index);
      } else if (fallback) p.onSelect(fallback.sha, fallback.index);
      if (motionOn && !scrolling) {
        memory.current!.forget(motion.snapshotChanged({ before: before.rows, beforeTop: before.top, after, top }));
        p.onSnapshotChange?.({ before: before.rows, after, top });
      }
    }
    // Kept up to date on scrolling too: rows already loaded bring no new view, and a stale
    // window would anchor the next layout to where the list was long ago.
    const shownFirst = Math.floor(virtualTop / ROW_HEIGHT);
    shownBefore.current = { snapshot, rows: windowRows(view, first, last), top: virtualTop, firstShown: shownFirst };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-anchors on a new layout or window only; the motion and scrolling state are read as they stand then
  }, [view, first, last, virtualTop]);

  const layerShift = scaled ? base * ROW_HEIGHT - virtualTop : 0;
  const showTop = virtualTop > height && !p.news;
  const busy = total === 0 && view.error === null;

  return (
    <div
      className="vorn-graph"
      style={{
        ['--graph-w' as string]: `${graphColumn}px`,
        ['--col-refs' as string]: `${drawnColumns.widths.refs}px`,
        ['--col-author' as string]: `${drawnColumns.widths.author}px`,
        ['--col-date' as string]: `${drawnColumns.widths.date}px`,
        ['--col-sha' as string]: `${drawnColumns.widths.sha}px`,
      }}
    >
      {p.header?.(drawnColumns)}
      {view.error !== null && total > 0 && (
        <div className="vorn-graph-failure" role="alert">
          {errorSentence(view.error as VornErrorKind)}
        </div>
      )}
      <NewsPill news={p.news ?? null} />
      <div
        ref={list}
        id={p.focusId}
        role="listbox"
        aria-label={GRAPH_TEXTS.list}
        aria-multiselectable="true"
        aria-activedescendant={selectedIndex >= 0 ? `graph-row-${selectedIndex}` : undefined}
        aria-busy={busy || undefined}
        tabIndex={0}
        data-drag-scroll=""
        data-drag-scale={scaled ? factor : undefined}
        data-scrolling={scrolling ? '' : undefined}
        className={classNames('vorn-graph-list', motionOn && 'vorn-motion')}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        onClick={onClick}
        onDoubleClick={onDoubleClick}
        onMouseDown={(e) => {
          cancelAnimation();
          if (e.detail > 1 && rowOf(e.target)) e.preventDefault();
        }}
        onWheel={cancelAnimation}
        onContextMenu={onContextMenu}
      >
        <div className="vorn-graph-content" style={{ height: drawn }}>
          {motion.layer}
          {/* A long history's list is drawn scaled down: its rows are moved to where the window is
              in the list. (A sticky layer did the same, but the browser redrew it whole on every
              frame of a scroll.) */}
          <div className="vorn-graph-layer" style={scaled ? { transform: `translateY(${scrollTop + layerShift}px)` } : undefined}>
            {selectedIndex >= 0 && <span className="vorn-selection-bar" data-selection-bar="" style={{ transform: `translateY(${(selectedIndex - base) * ROW_HEIGHT}px)` }} />}
            <GraphRows
              view={view}
              wip={p.wip}
              conflicts={p.conflicts}
              isMatch={p.isMatch}
              writes={p.writes}
              tagFor={p.tagFor}
              ringFor={p.ringFor}
              rebasingSha={p.rebasingSha}
              rebase={p.rebase}
              first={first}
              last={last}
              base={base}
              selectedIndex={selectedIndex}
              picked={picked}
              leaving={leaving}
              restoring={restoring}
              now={now}
              pulse={pulse}
              avatarTick={avatarTick}
              columns={drawnColumns}
            />
          </div>
        </div>
      </div>
      <TopPill
        shown={showTop}
        onTop={() => {
          list.current?.focus();
          if (motionOn) animateTo(0);
          else setScroll(0);
        }}
      />
    </div>
  );
}

const NO_REFS: readonly GraphRef[] = [];

/**
 * The graph column's width for the lanes of the window: it grows at once and shrinks only
 * a while after, and not while the list scrolls, so that it does not twitch.
 */
function useGraphColumn(view: StoreView, first: number, last: number, scrolling: boolean): number {
  const lanesWidth = useMemo(() => {
    const rows: RowRecord[] = [];
    for (let i = first; i <= last; i++) {
      const r = view.rowAt(i);
      if (r) rows.push(r);
    }
    return graphWidth(rows);
  }, [view, first, last]);
  const wanted = clampGraphColumn(lanesWidth);
  const [columnWidth, setColumnWidth] = useState(wanted);
  useEffect(() => {
    if (wanted >= columnWidth) return setColumnWidth(wanted);
    if (scrolling) return;
    const t = setTimeout(() => setColumnWidth(wanted), SHRINK_MS);
    return () => clearTimeout(t);
  }, [wanted, columnWidth, scrolling]);
  return columnWidth;
}

/**
 * "New commits" at the list's head, told to a screen reader too. It stands in a strip of
 * its own above the rows, so that it never hides the working changes' row.
 */
function NewsPill({ news }: { news: GraphViewProps['news'] }) {
  return (
    <>
      {news && (
        <div className="vorn-graph-pill-slot">
          <button type="button" className="vorn-graph-pill vorn-graph-news" onClick={news.onShow}>
            <Icon name="arrowDown" size={12} />
            {newCommitsText(news.count)}
          </button>
        </div>
      )}
      <span className="sr-only" aria-live="polite">
        {news ? newCommitsText(news.count) : ''}
      </span>
    </>
  );
}

/**
 * "Back to top" once the list is a screen down, in a strip of its own under the rows (the
 * list gives up that much of its height), so that no row's text passes under it.
 */
function TopPill({ shown, onTop }: { shown: boolean; onTop: () => void }) {
  if (!shown) return null;
  return (
    <div className="vorn-graph-pill-slot">
      <button type="button" className="vorn-graph-pill vorn-graph-top" data-shown="" onClick={onTop}>
        <Icon name="arrowUp" size={12} />
        {GRAPH_TEXTS.backToTop}
      </button>
    </div>
  );
}

type RowsProps = Pick<GraphViewProps, 'view' | 'wip' | 'conflicts' | 'isMatch' | 'writes' | 'tagFor' | 'ringFor' | 'rebasingSha' | 'rebase'> & {
  first: number;
  last: number;
  base: number;
  selectedIndex: number;
  picked: readonly string[];
  leaving: ReadonlySet<string>;
  restoring: ReadonlySet<string>;
  now: number;
  pulse: { index: number; n: 1 | 2 } | null;
  avatarTick: number;
  columns: ColumnsLayout;
};

/**
 * The window's rows. They keep their elements while they stay in the window, and a row
 * entering it takes the element of one that left, in a place that never changes: a scroll
 * moves no element (a moved one is styled and laid out again as if new). Rows sit by their
 * own transform, so the order of the elements does not show.
 */
function GraphRows(p: RowsProps) {
  const { view, leaving, restoring, picked } = p;
  const slots = useRef<RowSlots | null>(null);
  slots.current ??= new RowSlots();
  const placed = slots.current.place(p.first, p.last);
  const rows: ReactNode[] = [];
  for (let slot = 0; slot < placed.length; slot++) {
    const i = placed[slot]!;
    if (i < 0) {
      rows.push(null);
      continue;
    }
    const row = view.rowAt(i);
    const isLeaving = row !== undefined && leaving.has(row.sha);
    const dimmed = p.isMatch ? row?.sha === WIP || !p.isMatch(i) : false;
    rows.push(
      <GraphRow
        key={slot}
        index={i}
        row={row}
        refs={row ? view.refsFor(i) : (NO_REFS as GraphRef[])}
        author={row ? view.authorFor(i) : undefined}
        avatars={view.avatars}
        avatarTick={p.avatarTick}
        snapshot={view.snapshot}
        selected={i === p.selectedIndex}
        picked={row !== undefined && picked.includes(row.sha)}
        y={(i - p.base) * ROW_HEIGHT}
        total={view.total}
        now={p.now}
        pulse={p.pulse?.index === i ? p.pulse.n : 0}
        wip={row?.sha === WIP ? p.wip : undefined}
        conflicts={row?.sha === WIP ? p.conflicts : undefined}
        columns={p.columns}
        dimmed={dimmed || isLeaving}
        leaving={isLeaving ? LEAVING_TEXT : null}
        restoring={row !== undefined && restoring.has(row.sha)}
        writes={p.writes}
        tag={row && p.tagFor ? p.tagFor(row.sha) : null}
        ring={row && p.ringFor ? p.ringFor(row.sha) : null}
        rebasing={row !== undefined && row.sha === p.rebasingSha}
        rebase={row !== undefined && row.sha === p.rebasingSha ? p.rebase : null}
      />,
    );
  }
  return <>{rows}</>;
}
