// The start page's list: a listbox of repository rows in recency sections, drawing only
// the rows in view, with the active row kept visible and marked by a sliding bar.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { useReducedMotion } from '../../model/launch/hooks';
import { EASE_OUT, glow } from '../../kit/motion';
import type { Highlight, LibraryRow, ListItem } from '../../model/app/libraryViews';
import type { LibraryItemKind, RowFailure } from '../../model/app/startPage';
import { colourDot, shortPath } from '../../model/groups/groups';
import { PATH_SEPARATOR } from '../../model/groups/texts';
import { classNames } from '../../lib/misc';
import { relativeTime, useMinuteClock } from '../../kit/time';
import {
  CLONING,
  COLUMN_BRANCH,
  COLUMN_GROUP,
  COLUMN_NAME,
  COLUMN_OPENED,
  FOLDER_NOT_FOUND,
  LOCATE,
  LIBRARY_LIST_LABEL,
  NEW_BADGE,
  NOT_OPENED_YET,
  NOW,
  OPEN_BADGE,
  RETRY,
  addedWhen,
  changesText,
  clonedWhen,
  seenAt,
} from '../../kit/texts';

export const ROW_HEIGHT = 44;
export const SECTION_HEIGHT = 26;
export const HEADER_HEIGHT = 28;
const OVERSCAN = 8;
const REPORT_MS = 150;

export const SLIDE_MS = 320;
export const INTRO_ROWS = 12;

/** Row n of the first rows starts n × min(20, 200 / (count − 1)) ms late. */
function introStyle(n: number, count: number): CSSProperties {
  return { animation: `vorn-load 200ms ${EASE_OUT} ${Math.round(n * Math.min(20, 200 / Math.max(1, count - 1)))}ms both` };
}
export const GHOST_MS = 120;

/**
 * Small changes of one view animate: when one to three rows came (and none went) rows
 * slide to their places and the new ones fade in; when one to three went (and none came)
 * the rest slide up while the removed ones fade where they were. A row that was just
 * added to the library glows once.
 */
function useListMotion(
  box: RefObject<HTMLDivElement | null>,
  items: readonly ListItem[],
  tops: readonly number[],
  viewKey: string,
  reducedMotion: boolean,
  takeLanded: (path: string) => boolean,
): void {
  const last = useRef<{ viewKey: string; tops: Map<string, number>; copies: Map<string, HTMLElement> } | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    const now = new Map<string, number>();
    items.forEach((item, i) => item.kind === 'row' && now.set(item.row.path, tops[i]!));
    const drawn = new Map<string, HTMLElement>();
    el?.querySelectorAll<HTMLElement>('[role="option"][data-path]').forEach((r) => drawn.set(r.dataset.path!, r));
    const before = last.current;
    last.current = { viewKey, tops: now, copies: new Map([...drawn].map(([p, r]) => [p, r.cloneNode(true) as HTMLElement])) };
    if (!el) return;
    for (const [path, row] of drawn) if (takeLanded(path)) glow(row, row.querySelector('.vorn-status-dot'));
    if (!before || before.viewKey !== viewKey || reducedMotion || typeof el.animate !== 'function') return;
    const came = [...now.keys()].filter((p) => !before.tops.has(p));
    const went = [...before.tops.keys()].filter((p) => !now.has(p));
    const small = (n: number) => n >= 1 && n <= 3;
    if (!((small(came.length) && went.length === 0) || (small(went.length) && came.length === 0))) return;
    for (const [path, row] of drawn) {
      const old = before.tops.get(path);
      if (old === undefined) row.animate([{ opacity: 0 }, { opacity: 1 }], { duration: SLIDE_MS, easing: EASE_OUT });
      else if (old !== now.get(path)) row.animate([{ transform: `translateY(${old - now.get(path)!}px)` }, { transform: 'none' }], { duration: SLIDE_MS, easing: EASE_OUT });
    }
    for (const path of went) {
      const ghost = before.copies.get(path);
      if (!ghost) continue;
      ghost.removeAttribute('id');
      ghost.removeAttribute('role');
      ghost.removeAttribute('data-path');
      ghost.setAttribute('aria-hidden', 'true');
      ghost.inert = true;
      ghost.style.pointerEvents = 'none';
      el.appendChild(ghost);
      ghost.animate([{ opacity: 1 }, { opacity: 0 }], { duration: GHOST_MS, fill: 'forwards' });
      setTimeout(() => ghost.remove(), GHOST_MS);
    }
  });
}

export const rowId = (path: string) => `vorn-lib-${encodeURIComponent(path).replace(/%/g, '_')}`;

function marked(text: string, h: Highlight | null, where: Highlight['in']): ReactNode {
  if (!h || h.in !== where) return text;
  return (
    <>
      {text.slice(0, h.start)}
      <mark className="vorn-match">{text.slice(h.start, h.end)}</mark>
      {text.slice(h.end)}
    </>
  );
}

const seconds = (text: string | null | undefined) => {
  const t = text ? Date.parse(text) : NaN;
  return Number.isNaN(t) ? null : t / 1000;
};

export interface RowTexts {
  branch: string;
  opened: string;
}

export function rowTexts(row: LibraryRow, kind: LibraryItemKind, head: { branch: string | null; detached: boolean } | null, now: number, failure: RowFailure | null = null): RowTexts {
  let branch = row.entry?.lastBranch ?? '';
  if (kind === 'cloning') branch = CLONING;
  else if (kind === 'failed' && failure) branch = failure.text;
  else if (row.missing) branch = FOLDER_NOT_FOUND;
  else if (head?.detached) branch = 'HEAD';
  else if (head?.branch) branch = head.branch;
  let opened = '';
  const e = row.entry;
  if (kind === 'cloning') opened = CLONING;
  else if (kind === 'failed') opened = RETRY;
  else if (row.open) opened = NOW;
  else if (e?.lastOpened && seconds(e.lastOpened) !== null) opened = relativeTime(seconds(e.lastOpened)!, now);
  else if (e && seconds(e.addedAt) !== null) {
    const when = relativeTime(seconds(e.addedAt)!, now);
    opened = `${e.addedBy === 'cloned' ? clonedWhen(when) : addedWhen(when)}, ${NOT_OPENED_YET}`;
  }
  return { branch, opened };
}

export interface LibraryListProps {
  items: readonly ListItem[];
  /** Changes when the view or the sort changes: small changes animate only within one. */
  viewKey: string;
  takeLanded: (path: string) => boolean;
  /** The first rows fade in, as when the first repository arrived. */
  intro?: boolean;
  showGroups: boolean;
  activePath: string | null;
  kinds: (row: LibraryRow) => LibraryItemKind;
  /** A failed clone's texts, for a row of kind failed. */
  failure: (row: LibraryRow) => RowFailure | null;
  heads: ReadonlyMap<string, { branch: string | null; detached: boolean }>;
  fill: boolean;
  onActivate: (row: LibraryRow, index: number) => void;
  onMenu: (row: LibraryRow, at: { x: number; y: number }) => void;
  onVisible: (paths: string[]) => void;
  onLocate: (row: LibraryRow) => void;
  onRetry: (row: LibraryRow) => void;
}

export function LibraryList({ items, viewKey, takeLanded, intro = false, showGroups, activePath, kinds, failure, heads, fill, onActivate, onMenu, onVisible, onLocate, onRetry }: LibraryListProps) {
  const now = useMinuteClock();
  const scroller = useRef<HTMLDivElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  const [scroll, setScroll] = useState(0);
  const [viewport, setViewport] = useState(600);
  const positions = useMemo(() => {
    const tops: number[] = [];
    let y = 0;
    for (const item of items) {
      tops.push(y);
      y += item.kind === 'section' ? SECTION_HEIGHT : ROW_HEIGHT;
    }
    return { tops, total: y };
  }, [items]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setViewport(Math.max(0, el.clientHeight - HEADER_HEIGHT));
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // Visible items by bisection over the positions.
  const find = (y: number) => {
    let lo = 0;
    let hi = items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (positions.tops[mid]! <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const firstVisible = items.length ? find(scroll) : 0;
  const lastVisible = items.length ? find(scroll + viewport - 1) : -1;
  const first = Math.max(0, firstVisible - OVERSCAN);
  const last = Math.min(items.length - 1, lastVisible + OVERSCAN);

  const activeIndex = items.findIndex((i) => i.kind === 'row' && i.row.path === activePath);

  // Keeps the active row in view, below a pinned header.
  useEffect(() => {
    const el = scroller.current;
    if (!el || activeIndex < 0) return;
    const top = positions.tops[activeIndex]!;
    const pinned = items[0]?.kind === 'section' ? SECTION_HEIGHT : 0;
    if (top - pinned < el.scrollTop) el.scrollTop = Math.max(0, top - pinned);
    else if (top + ROW_HEIGHT > el.scrollTop + viewport) el.scrollTop = top + ROW_HEIGHT - viewport;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the active row and the viewport, not rows that move or load, which would pull the list back
  }, [activeIndex, viewport]);

  // Reports the rows actually in view once scrolling rests.
  const reported = useRef('');
  useEffect(() => {
    const t = setTimeout(() => {
      const paths: string[] = [];
      for (let i = firstVisible; i <= lastVisible; i++) {
        const item = items[i];
        if (item?.kind === 'row' && kinds(item.row) !== 'cloning') paths.push(item.row.path);
      }
      const key = paths.join('\n');
      if (key === reported.current) return;
      reported.current = key;
      onVisible(paths);
    }, REPORT_MS);
    return () => clearTimeout(t);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- reports when the rows in view change, through the callbacks of that render
  }, [firstVisible, lastVisible, items]);

  useListMotion(rowsBox, items, positions.tops, viewKey, reducedMotion, takeLanded);

  let pinned: Extract<ListItem, { kind: 'section' }> | null = null;
  for (let i = firstVisible; i >= 0; i--) {
    const item = items[i];
    if (item?.kind === 'section') {
      if (positions.tops[i]! < scroll) pinned = item;
      break;
    }
  }

  const drawn: ReactNode[] = [];
  for (let i = first; i <= last; i++) {
    const item = items[i]!;
    const top = positions.tops[i]!;
    if (item.kind === 'section') {
      drawn.push(
        <div key={`section-${item.title}`} role="presentation" className="vorn-lib-section" style={{ top, height: SECTION_HEIGHT }}>
          {item.title} <span className="text-muted-foreground">{item.count}</span>
        </div>,
      );
      continue;
    }
    const { row } = item;
    const kind = kinds(row);
    const head = heads.get(row.path) ?? null;
    const failed = kind === 'failed' ? failure(row) : null;
    const texts = rowTexts(row, kind, head, now, failed);
    // Only a clone that made its repository is new.
    const fresh = row.entry?.addedBy === 'cloned' && !row.entry.lastOpened && kind !== 'cloning' && kind !== 'failed';
    const tracking = row.entry?.tracking;
    const active = row.path === activePath;
    const crumbs = shortPath(row.group);
    const name = [row.label, row.open ? OPEN_BADGE : fresh ? NEW_BADGE : null, texts.branch, texts.opened].filter(Boolean).join(', ');
    drawn.push(
      <div
        key={row.path}
        id={rowId(row.path)}
        role="option"
        aria-selected={active}
        aria-label={name}
        data-path={row.path}
        className={classNames('vorn-lib-row', active && 'vorn-active', row.missing && 'vorn-lib-missing')}
        style={{ top, height: ROW_HEIGHT, ...(intro && !reducedMotion && i < INTRO_ROWS ? introStyle(i, Math.min(INTRO_ROWS, items.length)) : null) }}
        onClick={() => onActivate(row, i)}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(row, { x: e.clientX, y: e.clientY });
        }}
      >
        <span className={classNames('vorn-status-dot', row.open && 'vorn-dot-filled', (row.missing || kind === 'failed') && 'vorn-dot-caution')} />
        <span className="vorn-lib-name">
          <span className="vorn-lib-label">
            <span className={classNames(row.missing && 'text-muted-foreground')}>{marked(row.label, row.highlight, 'label')}</span>
            {fresh && <span className="vorn-badge">{NEW_BADGE}</span>}
            {row.open && <span className="vorn-badge vorn-badge-open">{OPEN_BADGE}</span>}
          </span>
          <span className="vorn-lib-path text-muted-foreground">{marked(row.shownPath, row.highlight, 'path')}</span>
        </span>
        <span className={classNames('vorn-lib-branch', row.missing && 'vorn-caution', head?.detached && 'text-muted-foreground')}>
          {failed ? <span title={failed.title}>{texts.branch}</span> : texts.branch}
          {tracking && tracking.ahead > 0 && (
            <span title={seenAt(tracking.at)}> ↑{tracking.ahead}</span>
          )}
          {tracking && tracking.behind > 0 && <span title={seenAt(tracking.at)}> ↓{tracking.behind}</span>}
          {row.changes !== null && row.changes > 0 && <span className="vorn-caution"> {changesText(row.changes)}</span>}
        </span>
        {showGroups && (
          <span className="vorn-lib-group">
            {row.groupColour !== null && <span className={`vorn-group-dot ${colourDot(row.groupColour).className}`} style={colourDot(row.groupColour).style as CSSProperties} />}
            {crumbs.join(PATH_SEPARATOR)}
          </span>
        )}
        <span className="vorn-lib-opened text-muted-foreground">
          {kind === 'failed' ? (
            <button type="button" tabIndex={-1} className="vorn-button vorn-button-small" onMouseDown={(e) => e.preventDefault()} onClick={(e) => { e.stopPropagation(); onRetry(row); }}>
              {RETRY}
            </button>
          ) : active && row.missing ? (
            <button type="button" tabIndex={-1} className="vorn-button vorn-button-small" onMouseDown={(e) => e.preventDefault()} onClick={(e) => { e.stopPropagation(); onLocate(row); }}>
              {LOCATE}
            </button>
          ) : (
            texts.opened
          )}
        </span>
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className={classNames('vorn-lib-list', fill && 'vorn-lib-fill')}
      style={fill ? undefined : { height: positions.total + HEADER_HEIGHT + 30 }}
      onScroll={(e) => setScroll(Math.max(0, e.currentTarget.scrollTop))}
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="vorn-lib-header" role="presentation" style={{ height: HEADER_HEIGHT }}>
        <span />
        <span>{COLUMN_NAME}</span>
        <span>{COLUMN_BRANCH}</span>
        {showGroups && <span>{COLUMN_GROUP}</span>}
        <span>{COLUMN_OPENED}</span>
      </div>
      {pinned && (
        <div className="vorn-lib-section vorn-lib-pinned" role="presentation" style={{ height: SECTION_HEIGHT }}>
          {pinned.title} <span className="text-muted-foreground">{pinned.count}</span>
        </div>
      )}
      <div
        ref={rowsBox}
        role="listbox"
        aria-label={LIBRARY_LIST_LABEL}
        aria-activedescendant={activePath ? rowId(activePath) : undefined}
        className="vorn-lib-rows"
        style={{ height: positions.total }}
      >
        {activeIndex >= 0 && <div className="vorn-lib-bar" style={{ transform: `translateY(${positions.tops[activeIndex]}px)` }} />}
        {drawn}
      </div>
    </div>
  );
}
