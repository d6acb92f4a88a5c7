// The refs sidebar: a filter, the scope control and a keyboard-navigable tree of local
// branches, remotes, tags, worktrees and stashes. A click selects the commit, a double click
// checks out, a right click opens the ref's menu, and a press on a branch may start a drag.

import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { errorSentence } from '../lib/error';
import type { BranchReport, RefList, StashEntry, TrackingRecord } from '../api/types';
import { classNames } from '../lib/misc';
import { Icon, type IconName } from '../kit/Icon';
import { Spinner } from '../kit/Spinner';
import { useHeight } from '../model/repo/useHeight';
import type { LeavingView } from '../model/refs/leaving';
import { remoteRootKey, remoteTagKey } from '../model/refs/leaving';
import type { ActivateTarget } from './refActions';
import type { MenuSubject } from './refMenus';
import { allowedByScope, buildSections, departedRows, itemRef, ownerChip, poppedSections, sectionCount, tagRemotesText, treeKey, visibleRows, type Scope, type DepartedRow, type Section, type SectionId, type SidebarItem, type VisibleRow } from '../model/refs/sidebar';
import { MENU_TEXTS, SCOPE_TEXTS, SIDEBAR_TEXTS } from '../model/refs/texts';
import { deletingWorktree } from '../kit/texts';
import { rebaseProgress, type Running } from '../model/rebase/rebase';

const ICONS: Record<Section['id'], IconName> = { local: 'local', remote: 'cloud', tags: 'tag', worktrees: 'worktree', stashes: 'stashes' };
const SCOPES: Scope[] = ['all', 'mine', 'contributed'];
const indent = (level: number) => 8 + (level - 1) * 12 + 16;
/** Every row of the tree is this high, so only the rows in view are drawn. */
export const ROW_HEIGHT = 26;
const OVERSCAN = 10;
/** The longest a closing copy of a deleted row stays. */
const CLOSE_MS = 420;

export interface RefsSidebarProps {
  refs: RefList | null;
  /** Collapsed sections and folders by key, kept by the tab while the panel is hidden. */
  collapsed: ReadonlySet<string>;
  onCollapsed(next: ReadonlySet<string>): void;
  error: string | null;
  filter: string;
  onFilter(text: string): void;
  stashes: readonly StashEntry[];
  tracking: ReadonlyMap<string, TrackingRecord>;
  remoteTags: ReadonlyMap<string, readonly string[]>;
  leaving: LeavingView;
  scope: Scope;
  onScope(scope: Scope): void;
  report: BranchReport | null;
  reportError: string | null;
  onSelectRef(sha: string): void;
  onRefMenu(subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement): void;
  onRefActivate(target: ActivateTarget, at: { x: number; y: number }): void;
  onRefPointerDown(e: PointerEvent): void;
  /** The panel's hide toggle, shown beside the filter. */
  toggle?: ReactNode;
  /** Opens the dialog adding a remote below the given element; `addRemoteOff` is why it can't now. */
  onAddRemote?(opener: HTMLElement): void;
  addRemoteOff?: string | null;
  /** The tab's running branch rebase: that branch's row shows a spinner and the progress. */
  rebasing?: Running | null;
}

function leavingRef(item: SidebarItem, v: LeavingView): boolean {
  const ref = itemRef(item);
  if (ref !== null) return v.marks.has(ref);
  if (item.ref.kind === 'worktree') return v.marks.has(`worktree:${item.ref.worktree.path}`);
  return false;
}

/** Being deleted, or just let go by a deletion that ended well. */
function wasLeaving(row: VisibleRow, v: LeavingView): boolean {
  const held = (ref: string) => (v.marks.has(ref) || v.released.has(ref)) && !v.failed.has(ref);
  if (row.kind === 'folder') return row.node.remote !== undefined && held(remoteRootKey(row.node.remote.name));
  if (row.kind !== 'leaf') return false;
  const ref = itemRef(row.item);
  if (ref !== null) return held(ref);
  return row.item.ref.kind === 'worktree' && held(`worktree:${row.item.ref.worktree.path}`);
}

function subjectOf(item: SidebarItem): MenuSubject {
  const r = item.ref;
  switch (r.kind) {
    case 'local':
      return { kind: 'local', name: r.name };
    case 'remote':
      return { kind: 'remote', remote: r.remote, name: r.name };
    case 'tag':
      return { kind: 'tag', name: r.name, sha: item.target };
    case 'stash':
      return { kind: 'stash', entry: r.entry };
    case 'worktree':
      return { kind: 'worktree', worktree: r.worktree };
  }
}

function activateTarget(item: SidebarItem): ActivateTarget | null {
  const r = item.ref;
  if (r.kind === 'local') return { kind: 'local', name: r.name };
  if (r.kind === 'remote') return { kind: 'remote', remote: r.remote, name: r.name };
  if (r.kind === 'worktree') return { kind: 'worktree', path: r.worktree.path, current: r.worktree.current };
  return null;
}

/** Drawn again only when its props change (the repository view draws often while it loads). */
export const RefsSidebar = memo(function RefsSidebar(p: RefsSidebarProps) {
  const collapsed = p.collapsed;
  const [focused, setFocused] = useState<string | null>(null);
  const tree = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const viewport = useHeight(tree, 600);
  const filtering = p.filter.trim() !== '';
  const scoped = p.scope !== 'all';
  const reportRows = useMemo(() => new Map((p.report?.rows ?? []).map((r) => [r.refName, r])), [p.report]);
  const sections = useMemo(() => {
    if (!p.refs) return [];
    const allowed = scoped ? allowedByScope(p.scope, p.report?.rows ?? []) : null;
    return buildSections({ refs: p.refs, filter: p.filter, stashes: p.stashes, remoteTags: p.remoteTags, allowed });
  }, [p.refs, p.filter, p.stashes, p.remoteTags, p.scope, p.report, scoped]);
  const noBase = scoped && p.report !== null && p.report.base === null;
  const rows = useMemo(() => (noBase ? [] : visibleRows(sections, collapsed, filtering)), [sections, collapsed, filtering, noBase]);
  const focusKey = rows.some((r) => r.key === focused) ? focused : (rows[0]?.key ?? null);
  const sectionById = new Map(sections.map((s) => [s.id, s]));
  // The rows as drawn: an empty section is followed by its "None" line (null).
  // Rows whose deletion finished stay a moment as closing copies, where they stood.
  const [gone, setGone] = useState<(DepartedRow & { id: number })[]>([]);
  const before = useRef<{ rows: readonly VisibleRow[]; leaving: LeavingView; id: number }>({ rows, leaving: p.leaving, id: 0 });
  useLayoutEffect(() => {
    const last = before.current;
    const motion = typeof matchMedia === 'function' && !matchMedia('(prefers-reduced-motion: reduce)').matches;
    const went = motion && !filtering ? departedRows(last.rows, rows, (r) => wasLeaving(r, last.leaving)) : [];
    before.current = { rows, leaving: p.leaving, id: last.id + went.length };
    if (went.length === 0) return;
    const added = went.map((d, i) => ({ ...d, id: last.id + i }));
    setGone((g) => [...g, ...added]);
    const ids = new Set(added.map((a) => a.id));
    setTimeout(() => setGone((g) => g.filter((x) => !ids.has(x.id))), CLOSE_MS);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- each new list of rows plays its departures once, against the list before it
  }, [rows]);
  useLayoutEffect(() => {
    before.current.leaving = p.leaving;
  }, [p.leaving]);
  // A count that drops as something starts leaving pops; each pop restarts the animation.
  const shownCounts = useRef(new Map<SectionId, number>());
  const [pops, setPops] = useState<ReadonlyMap<SectionId, number>>(new Map());
  useLayoutEffect(() => {
    const popped = poppedSections(shownCounts.current, sections, (i) => leavingRef(i, p.leaving));
    const motion = typeof matchMedia === 'function' && !matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (popped.length === 0 || !motion) return;
    setPops((m) => new Map([...m, ...popped.map((id): [SectionId, number] => [id, (m.get(id) ?? 0) + 1])]));
  }, [sections, p.leaving]);
  const addsRemote = !!p.onAddRemote;
  const display = useMemo(() => {
    // An empty section is followed by its "None" line (null), the Remote section by "Add remote…".
    const out: (VisibleRow | null | 'addRemote' | DepartedRow)[] = [];
    const copies = [...gone].sort((a, b) => a.at - b.at);
    let c = 0;
    rows.forEach((r, i) => {
      for (; c < copies.length && copies[c]!.at <= i; c++) out.push(copies[c]!);
      out.push(r);
      if (r.kind === 'section' && !r.expandable && !filtering) out.push(r.section === 'remote' && addsRemote ? 'addRemote' : null);
    });
    for (; c < copies.length; c++) out.push(copies[c]!);
    return out;
  }, [rows, filtering, gone, addsRemote]);

  const toggle = (key: string, open?: boolean) => {
    if (filtering) return;
    const next = new Set(collapsed);
    const close = open === undefined ? !next.has(key) : !open;
    if (close) next.add(key);
    else next.delete(key);
    p.onCollapsed(next);
  };
  const focusRow = (key: string) => {
    setFocused(key);
    const at = display.findIndex((d) => d !== null && d !== 'addRemote' && 'key' in d && d.key === key);
    const el = tree.current;
    if (el && at >= 0) {
      const top = at * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
      setScrollTop(el.scrollTop);
    }
    requestAnimationFrame(() => tree.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus());
  };

  const itemLeaving = (item: SidebarItem) => leavingRef(item, p.leaving);

  const click = (row: VisibleRow) => {
    if (row.kind === 'leaf') {
      if (itemLeaving(row.item)) return;
      if (row.item.target !== null) p.onSelectRef(row.item.target);
    } else if (row.kind === 'detached') p.onSelectRef(row.sha);
    else if (row.expandable) toggle(row.key);
  };
  const menu = (row: VisibleRow, at: { x: number; y: number }, el: HTMLElement) => {
    if (row.kind === 'leaf') {
      if (!itemLeaving(row.item)) p.onRefMenu(subjectOf(row.item), at, el);
    } else if (row.kind === 'detached') p.onRefMenu({ kind: 'head', sha: row.sha }, at, el);
    else if (row.kind === 'folder' && row.node.remote && p.refs?.remotes.some((r) => r.name === row.node.remote!.name)) {
      p.onRefMenu({ kind: 'remoteRoot', remote: row.node.remote.name }, at, el);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const row = rows.find((r) => r.key === focusKey);
    if (!row) return;
    const el = e.target as HTMLElement;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      return click(row);
    }
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      return menu(row, { x: r.left + 16, y: r.bottom }, el);
    }
    const move = treeKey(e.key, rows, row.key, filtering);
    if (!move) return;
    e.preventDefault();
    if ('focus' in move) focusRow(move.focus);
    else toggle(move.toggle, move.open);
  };

  const rowProps = (row: VisibleRow) => ({
    role: 'treeitem',
    'data-key': row.key,
    'aria-level': row.level,
    'aria-expanded': row.expandable ? row.expanded : undefined,
    tabIndex: row.key === focusKey ? 0 : -1,
    onFocus: () => setFocused(row.key),
    onClick: (e: MouseEvent) => {
      if ((e.target as Element).closest('[data-gone]')) return;
      click(row);
    },
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      menu(row, { x: e.clientX, y: e.clientY }, e.currentTarget as HTMLElement);
    },
  });

  const leaf = (row: VisibleRow & { kind: 'leaf' }) => {
    const item = row.item;
    const ref = itemRef(item);
    const leaving = itemLeaving(item) || (item.ref.kind === 'tag' && item.remotes.some((r) => p.leaving.marks.has(remoteTagKey(r, item.name))));
    const failed = ref !== null && p.leaving.failed.has(ref);
    const kind = item.ref.kind === 'local' ? (item.current ? 'currentBranch' : 'local') : item.ref.kind === 'remote' ? 'remote' : null;
    const label = row.label;
    const track = item.ref.kind === 'local' ? p.tracking.get(item.ref.name) : undefined;
    const chip = ref !== null ? ownerChip(reportRows.get(ref), p.scope) : null;
    const w = item.ref.kind === 'worktree' ? item.ref.worktree : null;
    const muted = (w !== null && (w.missing || leaving)) || (item.ref.kind === 'tag' && item.target === null);
    const title = leaving ? (w ? deletingWorktree(w.name) : MENU_TEXTS.deleting(item.name)) : w ? w.path : item.name;
    const at = activateTarget(item);
    const rebased = p.rebasing != null && item.ref.kind === 'local' && item.ref.name === p.rebasing.branch;
    const progress = rebased ? rebaseProgress(p.rebasing!) : null;
    return (
      <div
        key={row.key}
        {...rowProps(row)}
        className={classNames('vorn-refs-row', item.current && 'vorn-refs-current', muted && 'vorn-refs-muted', leaving && 'vorn-leaving vorn-sheen', failed && 'vorn-shake')}
        style={{ paddingLeft: indent(row.level) }}
        title={title}
        data-sha={item.target ?? undefined}
        data-section={row.section}
        data-item={item.name}
        data-parent={row.parent}
        data-ref={ref ?? undefined}
        data-ref-kind={kind ?? undefined}
        data-ref-drag={(kind !== null && !leaving) || undefined}
        data-ref-drop={(kind !== null && !leaving) || undefined}
        data-leaving={leaving || undefined}
        data-rebasing={rebased || undefined}
        aria-disabled={leaving || undefined}
        aria-selected={false}
        onDoubleClick={(e) => {
          if (at && !leaving) p.onRefActivate(at, { x: e.clientX, y: e.clientY });
        }}
      >
        {leaving ? (
          <Spinner size={12} />
        ) : rebased ? (
          <span className="vorn-refs-rebasing">
            <Spinner size={12} />
          </span>
        ) : item.held || w ? (
          <Icon name="worktree" size={12} />
        ) : null}
        <span className="vorn-refs-label" data-drag-anchor>
          {label}
        </span>
        {chip && <span className="vorn-chip">{chip}</span>}
        {item.ref.kind === 'tag' && (
          <>
            <span className="sr-only">{tagRemotesText(item)}</span>
            {item.remotes.length > 0 && item.target !== null && <Icon name="cloud" size={12} />}
          </>
        )}
        {progress !== null && <span className="vorn-refs-progress">{progress}</span>}
        {w && <span className="vorn-refs-note">{leaving ? 'deleting…' : w.missing ? 'missing' : (w.branch ?? (w.target ?? '').slice(0, 7))}</span>}
        {track && track.upstream !== null && (track.gone ? (
          <button
            type="button"
            className="vorn-refs-gone"
            data-gone
            onClick={(e) => {
              e.stopPropagation();
              const r = e.currentTarget.getBoundingClientRect();
              p.onRefMenu({ kind: 'gone', branch: track.name }, { x: r.left, y: r.bottom }, e.currentTarget);
            }}
          >
            {SIDEBAR_TEXTS.gone}
          </button>
        ) : (
          (track.ahead > 0 || track.behind > 0) && (
            <span className="vorn-refs-track">
              {track.ahead > 0 && `\u2191${track.ahead}`}
              {track.behind > 0 && `\u2193${track.behind}`}
            </span>
          )
        ))}
      </div>
    );
  };

  const draw = (row: VisibleRow): ReactNode => {
    if (row.kind === 'leaf') return leaf(row);
    if (row.kind === 'detached') {
      return (
        <div key={row.key} {...rowProps(row)} className="vorn-refs-row" style={{ paddingLeft: indent(row.level) }} data-sha={row.sha} data-section="local">
          <span className="vorn-refs-label">{SIDEBAR_TEXTS.detached}</span>
        </div>
      );
    }
    if (row.kind === 'section') {
      const s = sectionById.get(row.section)!;
      const count = sectionCount(s, (i) => leavingRef(i, p.leaving));
      return (
          <div key={row.key} {...rowProps(row)} className="vorn-refs-section" data-section={s.id}>
            {row.expandable ? <Icon name={row.expanded ? 'chevronDown' : 'chevronRight'} size={12} /> : <span style={{ width: 12 }} />}
            <Icon name={ICONS[s.id]} size={14} />
            <span className="vorn-refs-title">{s.title}</span>
            <span
              key={pops.get(s.id) ?? 0}
              className={classNames('vorn-refs-count', pops.has(s.id) && 'vorn-pop')}
              onAnimationEnd={() => setPops((m) => new Map([...m].filter(([id]) => id !== s.id)))}
            >
              {count}
            </span>
            {s.id === 'remote' && p.onAddRemote && (
              <button
                type="button"
                className="vorn-icon-button vorn-refs-add"
                aria-label={SIDEBAR_TEXTS.addRemote}
                title={p.addRemoteOff ?? SIDEBAR_TEXTS.addRemote}
                disabled={p.addRemoteOff != null}
                tabIndex={-1}
                onClick={(e) => {
                  e.stopPropagation();
                  p.onAddRemote?.(e.currentTarget);
                }}
              >
                <Icon name="plus" size={12} />
              </button>
            )}
          </div>
      );
    }
    const remote = row.node.remote;
    const removing = remote ? p.leaving.marks.has(remoteRootKey(remote.name)) : false;
    return (
      <div
        key={row.key}
        {...rowProps(row)}
        className={classNames('vorn-refs-row vorn-refs-folder', removing && 'vorn-leaving vorn-sheen')}
        style={{ paddingLeft: indent(row.level) }}
        data-remote={remote?.name}
        data-leaving={removing || undefined}
        inert={removing || undefined}
        title={removing ? SIDEBAR_TEXTS.removingRemote(remote!.name) : (remote?.url ?? undefined)}
      >
        {row.expandable ? <Icon name={row.expanded ? 'chevronDown' : 'chevronRight'} size={12} /> : <span style={{ width: 12 }} />}
        <span className="vorn-refs-label">{row.node.label}</span>
        {remote?.url && <span className="vorn-refs-note">{remote.url}</span>}
      </div>
    );
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(display.length, Math.ceil((scrollTop + viewport) / ROW_HEIGHT) + OVERSCAN);
  const place = (i: number): CSSProperties => ({ position: 'absolute', top: i * ROW_HEIGHT, left: 0, right: 0, height: ROW_HEIGHT });
  const drawn: ReactNode[] = [];
  const focusAt = display.findIndex((d) => d !== null && d !== 'addRemote' && 'key' in d && d.key === focusKey);
  // The focusable row stays in the page even when scrolled away, so Tab still reaches the tree.
  const indexes = focusAt >= 0 && (focusAt < first || focusAt >= last) ? [focusAt] : [];
  for (let i = first; i < last; i++) indexes.push(i);
  for (const i of indexes) {
    const d = display[i]!;
    if (d === 'addRemote') {
      drawn.push(
        <div key={`add:${i}`} role="none" style={place(i)}>
          <button
            type="button"
            className="vorn-refs-none vorn-refs-add-row"
            style={{ paddingLeft: indent(2) }}
            disabled={p.addRemoteOff != null}
            title={p.addRemoteOff ?? undefined}
            onClick={(e) => p.onAddRemote?.(e.currentTarget)}
          >
            {SIDEBAR_TEXTS.addRemote}
          </button>
        </div>,
      );
      continue;
    }
    if (d !== null && 'row' in d) {
      drawn.push(
        <div key={`gone:${d.row.key}`} role="none" style={place(i)} inert aria-hidden>
          <div
            className="vorn-refs-row vorn-leaving vorn-side-out"
            style={{ paddingLeft: indent(d.row.level) }}
            onAnimationEnd={(e) => {
              if (e.animationName === 'vorn-side-close') setGone((g) => g.filter((x) => x.row.key !== d.row.key));
            }}
          >
            <span className="vorn-refs-label">{d.row.kind === 'leaf' ? d.row.label : d.row.kind === 'folder' ? d.row.node.label : ''}</span>
          </div>
        </div>,
      );
      continue;
    }
    drawn.push(
      <div key={d === null ? `none:${i}` : d.key} role="none" style={place(i)}>
        {d === null ? (
          <div className="vorn-refs-none" style={{ paddingLeft: indent(2) }}>
            {SIDEBAR_TEXTS.none}
          </div>
        ) : (
          draw(d)
        )}
      </div>,
    );
  }

  const messages: string[] = [];
  if (p.error) messages.push(errorSentence(p.error));
  if (scoped && p.report === null && p.reportError) messages.push(errorSentence(p.reportError));
  if (noBase) messages.push(SIDEBAR_TEXTS.noBase);
  else if (filtering && p.refs && sections.length === 0) messages.push(SIDEBAR_TEXTS.noMatch);

  return (
    <div className="vorn-refs-sidebar">
      <div className="vorn-refs-filter">
        <input
          type="search"
          className="vorn-input"
          placeholder={SIDEBAR_TEXTS.filter}
          aria-label={SIDEBAR_TEXTS.filterLabel}
          value={p.filter}
          onChange={(e) => p.onFilter(e.target.value)}
        />
        {p.toggle}
      </div>
      <ScopeControl scope={p.scope} onScope={p.onScope} />
      {messages.map((m) => (
        <p key={m} className="vorn-refs-message">
          {m}
        </p>
      ))}
      {!noBase && (
        <div
          ref={tree}
          role="tree"
          aria-label={SIDEBAR_TEXTS.tree}
          className="vorn-refs-tree"
          data-drag-scroll
          onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
          onKeyDown={onKeyDown}
          onPointerDown={(e) => {
            if (!(e.target as Element).closest('[data-gone]')) p.onRefPointerDown(e);
          }}
        >
          <div style={{ position: 'relative', height: display.length * ROW_HEIGHT }}>{drawn}</div>
        </div>
      )}
      {scoped && p.report?.base && <p className="vorn-refs-footer">{SIDEBAR_TEXTS.footer(p.report.base.short)}</p>}
    </div>
  );
});

function ScopeControl({ scope, onScope }: { scope: Scope; onScope(s: Scope): void }) {
  const group = useRef<HTMLDivElement>(null);
  const pick = (s: Scope) => {
    onScope(s);
    requestAnimationFrame(() => group.current?.querySelector<HTMLElement>(`[data-scope="${s}"]`)?.focus());
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const at = SCOPES.indexOf(scope);
    const next =
      e.key === 'ArrowRight' || e.key === 'ArrowDown' ? SCOPES[(at + 1) % 3]
      : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? SCOPES[(at + 2) % 3]
      : e.key === 'Home' ? SCOPES[0]
      : e.key === 'End' ? SCOPES[2]
      : null;
    if (!next) return;
    e.preventDefault();
    pick(next);
  };
  return (
    <div ref={group} role="radiogroup" aria-label={SCOPE_TEXTS.label} className="vorn-refs-scope" onKeyDown={onKeyDown}>
      {SCOPES.map((s) => (
        <button key={s} type="button" role="radio" aria-checked={s === scope} tabIndex={s === scope ? 0 : -1} data-scope={s} onClick={() => pick(s)}>
          {SCOPE_TEXTS[s]}
        </button>
      ))}
    </div>
  );
}
