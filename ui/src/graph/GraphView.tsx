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
import { easeInOut, listHeights, mappedTop, MAX_ELEMENT_HEIGHT, revealScroll, scrollFor, smoothStart, SMOOTH_MS } from '../lib/geometry';
import { Icon } from '../kit/Icon';
import { useMinuteClock } from '../kit/time';
import {
  anchoredTop,
  clearPickedReason,
  copyShaReason,
  extendTarget,
  findNear,
  followSelection,
  keyTarget,
  leavingFallback,
  newCommitsText,
  rangePick,
  rewriteMap,
  togglePick,
  WIP,
  type WindowRow,
} from '../model/graph/graphModel';
import { GraphRow, type WipCounts } from './GraphRow';
import type { GraphView as StoreView } from '../model/graph/graphStore';
import { clampGraphColumn, extendKey, graphWidth, ROW_HEIGHT, rowKey, rowsPerPage } from '../model/graph/lanes';
import { fitColumns } from '../model/graph/columnFit';
import { LeavingMemory } from '../model/graph/leavingRows';
import { RowSlots } from '../model/graph/rowSlots';
import { isLeavingElement, type RefWrites } from '../model/graph/refLabels';
import { GRAPH_TEXTS } from '../model/graph/texts';
import type { Running } from '../model/rebase/rebase';

export const OVERSCAN = 10;
const SCROLL_END_MS = 150;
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

/** Whether every row of the window that the layout has is loaded. */
function windowLoaded(view: StoreView, first: number, last: number): boolean {
  for (let i = Math.max(0, first); i <= Math.min(last, view.total - 1); i++) if (!view.rowAt(i)) return false;
  return true;
}

function windowRows(view: StoreView, first: number, last: number): WindowRow[] {
  const out: WindowRow[] = [];
  for (let i = first; i <= last; i++) {
    const row = view.rowAt(i);
    if (row) out.push({ index: i, row, email: view.authorFor(i)?.email ?? '', refs: view.refsFor(i), author: view.authorFor(i) });
  }
  return out;
}

export function GraphView(p: GraphViewProps) {
  const { view } = p;
  const { dispatcher, scoped } = useCommands();
  const list = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [scrolling, setScrolling] = useState(false);
  const [pulse, setPulse] = useState<{ index: number; n: 1 | 2 } | null>(null);
  const selfScroll = useRef(false);
  const scrollEnd = useRef<ReturnType<typeof setTimeout> | null>(null);
  const frame = useRef<number | null>(null);
  const animation = useRef<number | null>(null);
  const pendingSelect = useRef<{ index: number; sha: string | null; snapshot: string | null } | null>(null);
  const anchor = useRef<{ sha: string; index: number } | null>(null);
  const lastIndex = useRef<number>(-1);
  const now = useMinuteClock();
  const picked = p.picked ?? [];
  const restoring = p.restoring ?? NO_SET;
  // Leaving commits stay remembered with their bases after their marks end, for the fallbacks
  // below; those whose deletion ended keep the leaving look until the next layout.
  const memory = useRef<LeavingMemory | null>(null);
  memory.current ??= new LeavingMemory();
  const layoutSeen = useRef(view.snapshot);
  const { leaving, remembered } = useMemo(() => {
    const m = memory.current!;
    if (layoutSeen.current !== view.snapshot) {
      layoutSeen.current = view.snapshot;
      m.settle();
    }
    const marked = p.leaving ?? NO_SET;
    const bases = m.update(marked, p.leavingBases, p.released ?? NO_SET, restoring, Date.now());
    const ending = m.ending();
    return { leaving: ending.size === 0 ? marked : new Set([...marked, ...ending]), remembered: bases };
  }, [p.leaving, p.leavingBases, p.released, restoring, view.snapshot]);
  const reducedMotion = useReducedMotion();
  const motionOn = (p.motionOn ?? true) && !reducedMotion;

  const total = view.total;
  const geometry = { rowHeight: ROW_HEIGHT, count: total, viewport: height };
  const { full, drawn } = listHeights(geometry);
  const scaled = full > MAX_ELEMENT_HEIGHT;
  const virtualTop = mappedTop(geometry, scrollTop);
  const first = Math.max(0, Math.floor(virtualTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(total - 1, Math.ceil((virtualTop + height) / ROW_HEIGHT) - 1 + OVERSCAN);
  const base = scaled ? first - (first % 1024) : 0;
  const factor = scaled ? (full - height) / (MAX_ELEMENT_HEIGHT - height) : 1;

  useEffect(() => view.ensureRange(first, last), [view.ensureRange, first, last]);

  // ---- Which row is selected ----------------------------------------------------------------
  let selectedIndex = -1;
  if (p.selectedSha !== null) {
    if (lastIndex.current >= 0 && view.rowAt(lastIndex.current)?.sha === p.selectedSha) selectedIndex = lastIndex.current;
    else for (let i = first; i <= last && selectedIndex < 0; i++) if (view.rowAt(i)?.sha === p.selectedSha) selectedIndex = i;
  }
  lastIndex.current = selectedIndex;

  const pickable = (sha: string, row?: RowRecord) => sha !== WIP && !leaving.has(sha) && (row ? row.stash === null : true);
  const leavingAt = (i: number) => {
    const r = view.rowAt(i);
    return r !== undefined && leaving.has(r.sha);
  };

  // ---- Measuring and scrolling --------------------------------------------------------------
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => {
      setHeight(el.clientHeight);
      setWidth(el.clientWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(
    () => () => {
      for (const t of [scrollEnd.current]) if (t) clearTimeout(t);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      if (animation.current !== null) cancelAnimationFrame(animation.current);
    },
    [],
  );

  const setScroll = (top: number) => {
    const el = list.current;
    if (!el) return;
    selfScroll.current = true;
    el.scrollTop = top;
    setScrollTop(el.scrollTop);
  };

  const onScroll = () => {
    if (frame.current === null) {
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        if (list.current) setScrollTop(list.current.scrollTop);
      });
    }
    if (selfScroll.current) {
      selfScroll.current = false;
      return;
    }
    setScrolling(true);
    p.onScrollStart?.();
    if (scrollEnd.current) clearTimeout(scrollEnd.current);
    scrollEnd.current = setTimeout(() => setScrolling(false), SCROLL_END_MS);
  };

  const cancelAnimation = () => {
    if (animation.current !== null) cancelAnimationFrame(animation.current);
    animation.current = null;
  };

  const animateTo = (targetVirtual: number) => {
    cancelAnimation();
    const fromRow = Math.floor(virtualTop / ROW_HEIGHT);
    const startRow = smoothStart(fromRow, Math.floor(targetVirtual / ROW_HEIGHT));
    const from = startRow === fromRow ? virtualTop : startRow * ROW_HEIGHT;
    if (!motionOn) return setScroll(scrollFor(geometry, targetVirtual));
    const started = performance.now();
    const step = () => {
      const t = Math.min(1, (performance.now() - started) / SMOOTH_MS);
      setScroll(scrollFor(geometry, from + (targetVirtual - from) * easeInOut(t)));
      animation.current = t < 1 ? requestAnimationFrame(step) : null;
    };
    animation.current = requestAnimationFrame(step);
  };

  // "Back to top" floats over the list's foot once the list is a screen down; rows under it count as hidden.
  const topPillRoom = (offset: number) => (offset > height ? TOP_PILL_ROOM : 0);

  const reveal = (index: number) => {
    const next = revealScroll(geometry, scrollTop, index, false, topPillRoom(virtualTop));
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
  }, [view, p.selectedSha]);

  const knownIndexes = (shas: readonly string[]) => {
    const m = new Map<string, number>();
    for (let i = first; i <= last; i++) {
      const sha = view.rowAt(i)?.sha;
      if (sha !== undefined && shas.includes(sha)) m.set(sha, i);
    }
    return m;
  };

  const pickRange = (to: number) => {
    const from = anchor.current && view.rowAt(anchor.current.index)?.sha === anchor.current.sha && picked.length >= 2 ? anchor.current.index : selectedIndex;
    if (from < 0) return selectIndex(to);
    const { picks, last: reached } = rangePick(from, to, (i) => {
      const r = view.rowAt(i);
      return r && pickable(r.sha, r) ? r.sha : undefined;
    }, () => true);
    if (!reached) return;
    if (!anchor.current || picked.length < 2) {
      const a = view.rowAt(from);
      if (a) anchor.current = { sha: a.sha, index: from };
    }
    lastIndex.current = reached.index;
    p.onPick?.(picks.length < 2 ? [] : picks, reached.sha, reached.index, knownIndexes(picks));
    p.onSelect(reached.sha, reached.index);
  };

  const togglePickAt = (index: number) => {
    const row = view.rowAt(index);
    if (!row) return;
    const sel = p.selectedSha !== null && selectedIndex >= 0 ? { sha: p.selectedSha, index: selectedIndex } : null;
    const known = knownIndexes([...picked, row.sha, ...(sel ? [sel.sha] : [])]);
    const result = togglePick({ picks: picked, selected: sel }, row.sha, index, (sha) => pickable(sha, sha === row.sha ? row : undefined), (sha) => known.get(sha) ?? -1);
    if (!result) return;
    anchor.current = { sha: result.anchorSha, index: result.anchorIndex };
    p.onPick?.(result.picks, result.anchorSha, result.anchorIndex, knownIndexes(result.picks));
    if (result.anchorIndex >= 0) p.onSelect(result.anchorSha, result.anchorIndex);
  };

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
  useEffect(() => dispatcher.changed(), [p.selectedSha, picked.length]);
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
    const page = rowsPerPage(height);
    if (selectedIndex < 0) {
      if (move === 'pageDown' || move === 'pageUp') {
        const by = (height - ROW_HEIGHT) / factor;
        setScroll(Math.max(0, scrollTop + (move === 'pageDown' ? by : -by)));
        return;
      }
      if (move === 'up' || move === 'down') {
        const top = Math.ceil(virtualTop / ROW_HEIGHT);
        const at = keyTarget('down', top - 1, total, 1, leavingAt);
        if (at >= 0 && at < total) selectIndex(at);
        return;
      }
    }
    const from = selectedIndex < 0 ? 0 : selectedIndex;
    selectIndex(keyTarget(move, from, total, page, leavingAt));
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
  useEffect(() => {
    const req = p.scrollTo;
    if (!req || req.index >= total || !(p.claimJump?.(req.nonce) ?? true)) return;
    const rowTop = req.index * ROW_HEIGHT;
    if (rowTop < virtualTop || rowTop + ROW_HEIGHT > virtualTop + height - topPillRoom(virtualTop)) {
      const target = Math.max(0, rowTop - (height - ROW_HEIGHT) / 2);
      if (motionOn) animateTo(target);
      else setScroll(scrollFor(geometry, target));
    }
    if (!req.quiet) {
      setPulse((old) => ({ index: req.index, n: old?.index === req.index && old.n === 1 ? 2 : 1 }));
      const t = setTimeout(() => setPulse(null), PULSE_MS);
      return () => clearTimeout(t);
    }
  }, [p.scrollTo?.nonce, total > 0]);

  // ---- Graph column width -----------------------------------------------------------------------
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
  }, [wanted, scrolling]);
  const graphColumn = p.columns.shown.graph ? columnWidth : 0;
  const drawnColumns = useMemo(() => fitColumns(p.columns, width, graphColumn), [p.columns, width, graphColumn]);

  // ---- A new layout: follow the selection and keep the anchor in place ------------------------
  // Rows are memoised: a picture arriving, or pictures switched on or off, redraws them.
  const [avatarTick, setAvatarTick] = useState(0);
  useEffect(() => view.avatars.subscribe(() => setAvatarTick((t) => t + 1)), [view.avatars]);
  const motion = useGraphMotion({ list, on: motionOn && !scrolling, height, wip: p.wip, avatars: view.avatars, columns: drawnColumns, total, now, selectedSha: p.selectedSha, leavingBases: remembered, takeSquashHint: p.takeSquashHint });
  const shownBefore = useRef<{ snapshot: string | null; rows: WindowRow[]; top: number; firstShown: number }>({ snapshot: null, rows: [], top: 0, firstShown: 0 });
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
      const rewrites = rewriteMap(before.rows, after);
      const seen = new Set(before.rows.map((w) => w.row.sha));
      const selectedBefore = before.rows.find((w) => w.row.sha === p.selectedSha);
      const next = { rowAt: view.rowAt, emailAt: (i: number) => view.authorFor(i)?.email, total };
      let followed: { sha: string; index: number } | null = null;
      if (selectedBefore && findNear(next, selectedBefore.row.sha, selectedBefore.index) === null) {
        followed = followSelection({ row: selectedBefore.row, email: selectedBefore.email, index: selectedBefore.index }, rewrites, next, seen);
      }
      const visibleSelected = selectedBefore && selectedBefore.index * ROW_HEIGHT >= before.top && (selectedBefore.index + 1) * ROW_HEIGHT <= before.top + height;
      const anchorRow = visibleSelected && before.top > 0 ? selectedBefore! : before.rows.find((w) => w.index >= before.firstShown) ?? before.rows[0]!;
      const anchorSha = rewrites.get(anchorRow.row.sha) ?? (followed && anchorRow === selectedBefore ? followed.sha : anchorRow.row.sha);
      const newIndex = findNear(next, anchorSha, anchorRow.index);
      const top = anchoredTop(before.top, anchorRow.index, newIndex, ROW_HEIGHT);
      if (top !== before.top) setScroll(scrollFor({ rowHeight: ROW_HEIGHT, count: total, viewport: height }, top));
      if (followed) {
        lastIndex.current = followed.index;
        p.onSelectionRewritten?.(followed.sha, followed.index);
      } else if (selectedBefore && memory.current!.has(selectedBefore.row.sha, Date.now()) && findNear(next, selectedBefore.row.sha, selectedBefore.index) === null) {
        const fallback = leavingFallback(selectedBefore.index, memory.current!.baseOf(selectedBefore.row.sha), next, (sha) => leaving.has(sha));
        if (fallback) p.onSelect(fallback.sha, fallback.index);
      }
      if (motionOn && !scrolling) {
        memory.current!.forget(motion.snapshotChanged({ before: before.rows, beforeTop: before.top, after, top }));
        p.onSnapshotChange?.({ before: before.rows, after, top });
      }
    }
    // Kept up to date on scrolling too: rows already loaded bring no new view, and a stale
    // window would anchor the next layout to where the list was long ago.
    const shownFirst = Math.floor(virtualTop / ROW_HEIGHT);
    shownBefore.current = { snapshot, rows: windowRows(view, first, last), top: virtualTop, firstShown: shownFirst };
  }, [view, first, last, virtualTop]);

  // ---- Drawing ----------------------------------------------------------------------------------
  // Rows keep their elements while they stay in the window, and a row entering it takes the
  // element of one that left, in a place that never changes: a scroll moves no element (a moved
  // one is styled and laid out again as if new). Rows sit by their own transform, so the order
  // of the elements does not show.
  const slots = useRef<RowSlots | null>(null);
  slots.current ??= new RowSlots();
  const placed = slots.current.place(first, last);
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
        avatarTick={avatarTick}
        snapshot={view.snapshot}
        selected={i === selectedIndex}
        picked={row !== undefined && picked.includes(row.sha)}
        y={(i - base) * ROW_HEIGHT}
        total={total}
        now={now}
        pulse={pulse?.index === i ? pulse.n : 0}
        wip={row?.sha === WIP ? p.wip : undefined}
        conflicts={row?.sha === WIP ? p.conflicts : undefined}
        columns={drawnColumns}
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
      {p.news && (
        <button type="button" className="vorn-graph-pill vorn-graph-news" onClick={p.news.onShow}>
          <Icon name="arrowDown" size={12} />
          {newCommitsText(p.news.count)}
        </button>
      )}
      <span className="sr-only" aria-live="polite">
        {p.news ? newCommitsText(p.news.count) : ''}
      </span>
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
            {rows}
          </div>
        </div>
      </div>
      <button
        type="button"
        className="vorn-graph-pill vorn-graph-top"
        data-shown={showTop ? '' : undefined}
        tabIndex={showTop ? 0 : -1}
        onClick={() => {
          list.current?.focus();
          if (motionOn) animateTo(0);
          else setScroll(0);
        }}
      >
        <Icon name="arrowUp" size={12} />
        {GRAPH_TEXTS.backToTop}
      </button>
    </div>
  );
}

const NO_REFS: readonly GraphRef[] = [];
/** The foot of the list the "Back to top" pill covers, with a little air: 12 px below it, about 24 px tall. */
const TOP_PILL_ROOM = 44;
