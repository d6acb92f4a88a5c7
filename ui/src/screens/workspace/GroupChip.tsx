// A top-level group in the tab bar: a chip showing the active repository (when the group
// holds it) or its count, and the panel it opens with the group's repositories in columns.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type Dispatch, type KeyboardEvent, type MouseEvent, type SetStateAction } from 'react';
import type { LibraryEntry, RepoGroup, RepoHead } from '../../api/types';
import { useLatest } from '../../lib/latest';
import { classNames } from '../../lib/misc';
import { childGroups, colourDot, effectiveColour, findGroup, groupPathNames, type GroupIndex } from '../../model/groups/groups';
import { headBatches, moveCursor, panelColumns, rowMatches, rowStatus, type PanelColumn, type PanelRow } from '../../model/groups/panel';
import { GROUP_TEXTS as G, PANEL_HEAD_TEXTS as H, GROUP_PANEL_TEXTS as P } from '../../model/groups/texts';
import { Icon } from '../../kit/Icon';
import { closeLabel, deletingWorktree, linkedWorktrees, onWorktree } from '../../kit/texts';
import { Spinner } from '../../kit/Spinner';
import type { ActiveInGroup } from '../../model/app/workspaceView';

export const HOVER_OPEN_MS = 150;
export const LEAVE_CLOSE_MS = 300;
export const PANEL_OUT_MS = 120;
/** A section's rows collapse or expand over this long. */
export const FOLD_MS = 200;

export interface ChipServices {
  groups: readonly RepoGroup[];
  index: GroupIndex;
  entries: readonly LibraryEntry[];
  missing: ReadonlySet<string>;
  label: (path: string) => string;
  isOpen: (path: string) => boolean;
  openRefusal: string | null;
  activePath: string | null;
  reducedMotion: boolean;
  loadHeads: (paths: string[]) => Promise<RepoHead[] | null>;
  onOpen: (path: string) => void;
  onClose: (path: string) => void;
  onGroupMenu: (id: string, at: { x: number; y: number }) => void;
  onRepoMenu: (path: string, mainPath: string | null, at: { x: number; y: number }, done: (completed: boolean) => void) => void;
  onWorktreeMenu: (path: string, at: { x: number; y: number }) => void;
  onEditGroup: (id: string) => void;
  /** A press that may start dragging the chip or a panel row. */
  onPressChip: (e: PointerEvent, id: string, el: HTMLElement, begin: () => void) => void;
  onPressRow: (e: PointerEvent, path: string, group: string, label: string, el: HTMLElement) => void;
  /** The drop hint while dragging: the source's name and the target group's id, or null. */
  dragHint: { name: string; group: string } | null;
  chipDragging: boolean;
}

export interface GroupChipProps {
  group: RepoGroup;
  active: ActiveInGroup | null;
  /** Raised when the workspace asks the chip to open its list. */
  openRequest: number;
  services: ChipServices;
}

const paintStyle = (p: { style?: { '--group-hue': string } }) => p.style as CSSProperties | undefined;

export function GroupChip({ group, active, openRequest, services: s }: GroupChipProps) {
  const [panel, setPanel] = useState<{ focused: boolean; closing: boolean } | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(() => new Set());
  const [heads, setHeads] = useState<ReadonlyMap<string, RepoHead>>(() => new Map());
  const chip = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const before = useRef<HTMLElement | null>(null);
  const hover = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leave = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuPending = useRef(false);
  const count = s.index.count(group.id);
  const colour = effectiveColour(s.groups, group.id);
  const dot = colourDot(colour);

  const clearTimers = () => {
    if (hover.current) clearTimeout(hover.current);
    if (leave.current) clearTimeout(leave.current);
    hover.current = leave.current = null;
  };
  useEffect(() => () => clearTimers(), []);

  const open = (focused: boolean) => {
    clearTimers();
    before.current = document.activeElement as HTMLElement | null;
    setPanel({ focused, closing: false });
  };
  const close = (refocus = true) => {
    clearTimers();
    const inside = document.activeElement?.closest(`[data-group-panel="${CSS.escape(group.id)}"]`) != null;
    // The focus leaves the panel before it goes, back to where it was before it opened.
    if (refocus && inside) (before.current?.isConnected ? before.current : button.current)?.focus();
    setPanel((p) => (!p || p.closing ? p : s.reducedMotion ? null : { ...p, closing: true }));
  };
  useEffect(() => {
    if (!panel?.closing) return;
    const t = setTimeout(() => setPanel(null), PANEL_OUT_MS);
    return () => clearTimeout(t);
  }, [panel?.closing]);

  const firstRequest = useRef(openRequest);
  useEffect(() => {
    if (openRequest !== firstRequest.current) open(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new request opens the panel; `open` is made anew on each draw
  }, [openRequest]);

  // A pulse when the group gains a repository it did not have.
  const known = useRef<Set<string> | null>(null);
  const [pulse, setPulse] = useState(0);
  const members = s.index.subtree(group.id);
  const memberKey = members.join('\n');
  useEffect(() => {
    const now = new Set(members);
    const was = known.current;
    known.current = now;
    if (was && !s.reducedMotion && members.some((p) => !was.has(p))) setPulse((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by who the members are: the list is made anew on each draw
  }, [memberKey]);

  useEffect(() => {
    if (pulse > 0) chip.current?.classList.add('vorn-chip-pulse');
  }, [pulse]);

  useEffect(() => {
    if (active) chip.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scrolls when another repository of the group turns active, not on each new record of the same one
  }, [active?.path]);

  const armLeave = () => {
    if (!panel || panel.focused || leave.current) return;
    leave.current = setTimeout(() => {
      leave.current = null;
      if (!menuPending.current) close(false);
    }, LEAVE_CLOSE_MS);
  };
  const cancelLeave = () => {
    if (leave.current) clearTimeout(leave.current);
    leave.current = null;
  };

  const menuAt = (e: MouseEvent | KeyboardEvent) => {
    if ('clientX' in e && e.type === 'contextmenu') return { x: e.clientX, y: e.clientY };
    const r = chip.current!.getBoundingClientRect();
    return { x: r.left, y: r.bottom };
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      open(true);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      close(false);
      s.onGroupMenu(group.id, menuAt(e));
    }
  };

  const paint = colourDot(colour);
  return (
    <>
      <div
        ref={chip}
        data-bar-item={group.id}
        data-tab-path={active?.path}
        className={classNames('vorn-chip', active && 'vorn-chip-active')}
        style={paintStyle(paint)}
        onAnimationEnd={(e) => {
          if (e.animationName === 'vorn-chip-wash') e.currentTarget.classList.remove('vorn-chip-pulse');
        }}
        onPointerEnter={() => {
          cancelLeave();
          if (panel || s.chipDragging || hover.current) return;
          hover.current = setTimeout(() => {
            hover.current = null;
            open(false);
          }, HOVER_OPEN_MS);
        }}
        onPointerLeave={() => {
          if (hover.current) clearTimeout(hover.current);
          hover.current = null;
          armLeave();
        }}
        onPointerDown={(e) => {
          if (e.button === 0) s.onPressChip(e.nativeEvent, group.id, e.currentTarget, () => close(false));
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          close(false);
          s.onGroupMenu(group.id, menuAt(e));
        }}
      >
        <button
          ref={button}
          type="button"
          className="vorn-chip-button"
          aria-haspopup="dialog"
          aria-expanded={panel !== null && !panel.closing}
          aria-current={active ? 'page' : undefined}
          title={active?.path ?? group.name}
          onClick={() => (panel && panel.focused && !panel.closing ? close() : open(true))}
          onKeyDown={onKey}
        >
          <span className={classNames('vorn-group-dot', dot.className)} style={paintStyle(dot)} />
          <span className="vorn-chip-name">{group.name}</span>
          {active ? (
            <>
              {active.crumbs.map((c, i) => (
                <span key={i} className="vorn-chip-crumb">
                  <Icon name="chevronRight" size={10} />
                  {c}
                </span>
              ))}
              <Icon name="chevronRight" size={10} />
              <span key={active.label} className="vorn-chip-label vorn-roll-in">
                {active.label}
              </span>
            </>
          ) : (
            <span className="vorn-chip-count">{count}</span>
          )}
          <Icon name="chevronDown" size={10} />
        </button>
        {active && (active.worktree !== null || active.linked > 0) && (
          <button
            type="button"
            tabIndex={-1}
            data-no-drag
            className={classNames('vorn-worktree-badge', active.worktree !== null && 'vorn-worktree-pill')}
            aria-label={active.worktree === null ? linkedWorktrees(active.linked) : active.deleting ? deletingWorktree(active.worktree) : onWorktree(active.worktree)}
            onClick={(e) => {
              e.stopPropagation();
              close(false);
              const r = e.currentTarget.getBoundingClientRect();
              s.onWorktreeMenu(active.path, { x: r.left, y: r.bottom });
            }}
          >
            {active.deleting && <Spinner size={10} />}
            {active.worktree ?? active.linked}
          </button>
        )}
        {active && (
          <button
            type="button"
            tabIndex={-1}
            data-no-drag
            className="vorn-tab-close"
            aria-label={closeLabel(active.label)}
            aria-disabled={active.closeRefusal !== null || undefined}
            title={active.closeRefusal ?? closeLabel(active.label)}
            onClick={(e) => {
              e.stopPropagation();
              if (active.closeRefusal === null) s.onClose(active.path);
            }}
          >
            <Icon name="close" size={12} />
          </button>
        )}
      </div>
      {panel && chip.current && (
        <GroupPanel
          group={group}
          anchor={chip.current}
          closing={panel.closing}
          focused={panel.focused}
          folded={folded}
          setFolded={setFolded}
          heads={heads}
          setHeads={setHeads}
          services={s}
          menuPending={menuPending}
          onClose={close}
          onEnter={cancelLeave}
          onLeave={armLeave}
        />
      )}
    </>
  );
}

interface GroupPanelProps {
  group: RepoGroup;
  anchor: HTMLElement;
  closing: boolean;
  focused: boolean;
  folded: ReadonlySet<string>;
  setFolded: Dispatch<SetStateAction<ReadonlySet<string>>>;
  heads: ReadonlyMap<string, RepoHead>;
  setHeads: (f: (m: ReadonlyMap<string, RepoHead>) => ReadonlyMap<string, RepoHead>) => void;
  services: ChipServices;
  menuPending: { current: boolean };
  onClose: (refocus?: boolean) => void;
  onEnter: () => void;
  onLeave: () => void;
}

const sectionKey = (r: Extract<PanelRow, { kind: 'section' }>) => (r.itself ? `${r.id}:itself` : r.id);

/** The section a row lists under: the nearest header above it; none for a header itself. */
function sectionOf(rows: readonly PanelRow[], at: number): string | null {
  if (rows[at]?.kind === 'section') return null;
  for (let i = at - 1; i >= 0; i--) {
    const r = rows[i]!;
    if (r.kind === 'section') return sectionKey(r);
  }
  return null;
}

function GroupPanel(p: GroupPanelProps) {
  const s = p.services;
  const [stack, setStack] = useState<{ ids: string[]; dir: 'in' | 'back' }>({ ids: [p.group.id], dir: 'in' });
  const [filter, setFilter] = useState('');
  const [cursor, setCursor] = useState({ column: 0, row: 0 });
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const pressedInside = useRef(false);
  const shownId = stack.ids.filter((id) => findGroup(s.groups, id)).pop() ?? p.group.id;
  const shown = findGroup(s.groups, shownId) ?? p.group;
  const columns: PanelColumn[] = panelColumns(s.groups, s.index, shownId, p.folded);
  const flat = childGroups(s.groups, shownId).length === 0;
  const subtree = s.index.subtree(shownId);
  const openCount = subtree.filter((x) => s.isOpen(x)).length;
  const entryOf = useMemo(() => new Map(s.entries.map((e) => [e.path, e])), [s.entries]);

  // Heads of every listed path and of the whole subtree, once each, in batches.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    const want = [...new Set([...columns.flatMap((c) => c.rows.flatMap((r) => (r.kind === 'repo' ? [r.path] : []))), ...s.index.subtree(p.group.id)])].filter((x) => !asked.current.has(x));
    if (want.length === 0) return;
    for (const x of want) asked.current.add(x);
    for (const batch of headBatches(want)) {
      void s.loadHeads(batch).then((answers) => {
        if (answers) p.setHeads((old) => new Map([...old, ...answers.map((a): [string, RepoHead] => [a.path, a])]));
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- looks again when the shown group or its columns change; `asked` keeps each path to one request
  }, [shownId, columns.length]);

  // Also when a click takes over a panel the hover opened: the focus comes with the click.
  useLayoutEffect(() => {
    if (p.focused) input.current?.focus({ preventScroll: true });
  }, [p.focused]);

  // Closes by itself on a press, focus or scroll outside, or when the window loses focus; the
  // listeners, set once, act with the latest properties.
  const latest = useLatest(p);
  useEffect(() => {
    const q = () => latest.current;
    let armed = false;
    const frame = requestAnimationFrame(() => (armed = true));
    const outside = (t: EventTarget | null) => {
      const n = t as Node | null;
      return !!n && !ref.current?.contains(n) && !q().anchor.contains(n) && !(n instanceof Element && n.closest('[role="menu"]'));
    };
    const onPress = (e: PointerEvent) => {
      if (ref.current?.contains(e.target as Node)) pressedInside.current = true;
      if (outside(e.target) && !q().menuPending.current) q().onClose(false);
    };
    const onFocus = (e: FocusEvent) => {
      if (outside(e.target) && !q().menuPending.current) q().onClose(false);
    };
    const onScroll = (e: Event) => {
      const t = e.target as Element | Document;
      if (!armed || !(t instanceof Element) || !outside(t) || t.closest('[inert]')) return;
      if (!q().menuPending.current) q().onClose(false);
    };
    const onBlur = () => {
      if (!q().menuPending.current) q().onClose(false);
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('focusin', onFocus, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('blur', onBlur);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('focusin', onFocus, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [latest]);

  const drill = (id: string) => {
    setStack((st) => ({ ids: [...st.ids, id], dir: 'in' }));
    setCursor({ column: 0, row: 0 });
  };
  const back = () => {
    if (stack.ids.length <= 1) return;
    setStack((st) => ({ ids: st.ids.slice(0, -1), dir: 'back' }));
    setCursor({ column: 0, row: 0 });
  };
  // A section that shuts keeps its rows while they collapse, and is folded after; one that
  // opens is unfolded at once and its rows expand.
  const [moving, setMoving] = useState<ReadonlyMap<string, 'open' | 'shut'>>(() => new Map());
  const foldTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => () => foldTimers.current.forEach((t) => clearTimeout(t)), []);
  const setFold = (key: string, on: boolean) =>
    p.setFolded((f) => {
      const next = new Set(f);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });
  const settleFold = (key: string, then: () => void) => {
    clearTimeout(foldTimers.current.get(key));
    foldTimers.current.set(
      key,
      setTimeout(() => {
        foldTimers.current.delete(key);
        then();
        setMoving((m) => {
          const next = new Map(m);
          next.delete(key);
          return next;
        });
      }, FOLD_MS),
    );
  };
  const isFolded = (key: string) => p.folded.has(key) || moving.get(key) === 'shut';
  const fold = (key: string) => {
    const shut = !isFolded(key);
    if (s.reducedMotion) return setFold(key, shut);
    setMoving((m) => new Map(m).set(key, shut ? 'shut' : 'open'));
    if (shut) settleFold(key, () => setFold(key, true));
    else {
      setFold(key, false);
      settleFold(key, () => undefined);
    }
  };

  const rowRefusal = (path: string): string | null => {
    if (s.missing.has(path) || p.heads.get(path)?.missing) return P.folderNotFound;
    if (!s.isOpen(path) && s.openRefusal !== null) return s.openRefusal;
    return null;
  };

  const repoMenu = (path: string, at: { x: number; y: number }) => {
    p.menuPending.current = true;
    pressedInside.current = false;
    s.onRepoMenu(path, p.heads.get(path)?.mainPath ?? null, at, (completed) => {
      p.menuPending.current = false;
      input.current?.focus({ preventScroll: true });
      if (!completed && !pressedInside.current) p.onClose(false);
    });
  };

  const activate = (row: PanelRow) => {
    if (row.kind === 'repo') {
      if (rowRefusal(row.path) === null) {
        p.onClose(false);
        s.onOpen(row.path);
      }
    } else if (row.kind === 'section') fold(sectionKey(row));
    else drill(row.id);
  };

  const rowEl = (c: number, r: number) => ref.current?.querySelector<HTMLElement>(`[data-cursor="${c}:${r}"]`) ?? null;
  useEffect(() => {
    rowEl(cursor.column, cursor.row)?.scrollIntoView?.({ block: 'nearest' });
  }, [cursor.column, cursor.row]);

  const onKey = (e: KeyboardEvent) => {
    const lengths = columns.map((c) => c.rows.length);
    const current = columns[cursor.column]?.rows[cursor.row];
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (filter !== '') setFilter('');
      else p.onClose(true);
    } else if (e.key === 'Tab') p.onClose(false);
    else if (e.key === 'ArrowUp' || e.key === 'ArrowDown' || e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && columns.length <= 1 && !(e.key === 'ArrowLeft' && stack.ids.length > 1)) return;
      e.preventDefault();
      const to = moveCursor(lengths, cursor, e.key);
      if (to === 'back') back();
      else if (to) setCursor(to);
    } else if (e.key === 'Enter' && !e.repeat) {
      e.preventDefault();
      if (current) activate(current);
    } else if ((e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) && current) {
      e.preventDefault();
      const r = rowEl(cursor.column, cursor.row)?.getBoundingClientRect();
      const at = r ? { x: r.left, y: r.bottom } : { x: 0, y: 0 };
      if (current.kind === 'repo') repoMenu(current.path, at);
      else if (current.kind === 'section') s.onGroupMenu(current.id, at);
    }
  };

  const box = p.anchor.getBoundingClientRect();
  const width = Math.min(flat ? 420 : 980, window.innerWidth - 48);
  const left = Math.max(24, Math.min(box.left, window.innerWidth - 24 - width));
  const dot = colourDot(effectiveColour(s.groups, shownId));
  const parentName = stack.ids.length > 1 ? (findGroup(s.groups, stack.ids[stack.ids.length - 2]!)?.name ?? '') : '';
  const crumbs = stack.ids.length > 1 ? groupPathNames(s.groups, shownId).slice(0, -1) : [];
  const hint = s.dragHint
    ? H.dropHint(s.dragHint.name, groupPathNames(s.groups, s.dragHint.group).join(' › '))
    : flat
      ? stack.ids.length > 1
        ? H.flatBack
        : H.flatReorder
      : stack.ids.length > 1
        ? `${H.columnsHint} ${H.columnsBack}`
        : H.columnsHint;

  const filterBox = (
    <input
      ref={input}
      className="vorn-input vorn-panel-filter"
      aria-label={H.filterLabel(shown.name)}
      placeholder={H.filterPlaceholder(subtree.length, shown.name)}
      value={filter}
      onChange={(e) => setFilter(e.target.value)}
      onKeyDown={onKey}
    />
  );
  const backButton = stack.ids.length > 1 && (
    <button type="button" className="vorn-icon-button" aria-label={H.back(parentName)} onMouseDown={(e) => e.preventDefault()} onClick={back}>
      <Icon name="chevronLeft" size={12} />
    </button>
  );

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={shown.name}
      data-group-panel={p.group.id}
      className={classNames('vorn-group-panel', !s.reducedMotion && (p.closing ? 'vorn-panel-out' : 'vorn-panel-in'))}
      style={{ left, top: box.bottom + 4, width, maxHeight: 540 }}
      onPointerEnter={p.onEnter}
      onPointerLeave={p.onLeave}
      onMouseDown={(e) => {
        // Presses keep the focus in the filter box.
        if (!(e.target as HTMLElement).closest('input')) e.preventDefault();
      }}
    >
      <div className={classNames('vorn-panel-head', !flat && 'vorn-panel-head-columns')}>
        {backButton}
        {crumbs.map((c, i) => (
          <span key={i} className="vorn-muted">
            {c} ›
          </span>
        ))}
        <span className={classNames('vorn-group-dot', dot.className)} style={paintStyle(dot)} />
        <span className="vorn-panel-name">{shown.name}</span>
        <span className="vorn-muted text-xs">{flat ? H.flatSummary(subtree.length, openCount) : H.summary(childGroups(s.groups, shownId).length, subtree.length, openCount)}</span>
        {flat ? (
          <button type="button" className="vorn-icon-button" title={G.editGroup} aria-label={G.editGroup} onClick={() => s.onEditGroup(shownId)}>
            <Icon name="settings" size={12} />
          </button>
        ) : (
          <>
            <span style={{ flex: 1 }} />
            {filterBox}
            <button type="button" className="vorn-button" onClick={() => s.onEditGroup(shownId)}>
              {G.editGroup}
            </button>
          </>
        )}
      </div>
      {flat && <div className="vorn-panel-filter-line">{filterBox}</div>}
      <div key={shownId} className={classNames('vorn-panel-columns', !s.reducedMotion && (stack.dir === 'in' ? 'vorn-cols-in' : 'vorn-cols-back'))}>
        {columns.map((col, ci) => (
          <div
            key={`${col.id}:${col.itself}`}
            className={classNames('vorn-panel-column', s.dragHint?.group === col.id && 'vorn-drop-over')}
            data-drop-column={col.id}
            data-drop-name={findGroup(s.groups, col.id)?.name}
          >
            {!flat && (
              <div
                className="vorn-column-head"
                onContextMenu={(e) => {
                  e.preventDefault();
                  s.onGroupMenu(col.id, { x: e.clientX, y: e.clientY });
                }}
              >
                {col.itself ? <span>{col.title}</span> : <button type="button" className="vorn-link" onClick={() => drill(col.id)}>{col.title}</button>}
                <span key={col.count} className="vorn-muted vorn-count-in">
                  {col.count}
                </span>
              </div>
            )}
            <div role="listbox" aria-label={col.title} className="vorn-column-rows">
              {col.rows.map((row, ri, rows) => {
                const section = sectionOf(rows, ri);
                const folding = section === null ? undefined : moving.get(section);
                const foldClass = folding === 'shut' ? 'vorn-fold-shut' : folding === 'open' ? 'vorn-fold-open' : false;
                const cur = cursor.column === ci && cursor.row === ri;
                const mark = { 'data-cursor': `${ci}:${ri}` };
                if (row.kind === 'section') {
                  return (
                    <div
                      key={`s:${sectionKey(row)}`}
                      {...mark}
                      className={classNames('vorn-section-head', cur && 'vorn-cursor')}
                      data-drop-section={row.id}
                      data-drop-name={findGroup(s.groups, row.id)?.name}
                      onClick={() => fold(sectionKey(row))}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        s.onGroupMenu(row.id, { x: e.clientX, y: e.clientY });
                      }}
                    >
                      <Icon name={isFolded(sectionKey(row)) ? 'chevronRight' : 'chevronDown'} size={10} />
                      <span>{row.label}</span>
                      <span className="vorn-muted">{row.count}</span>
                      {row.groups > 0 && <span className="vorn-muted">{P.groupsHint(row.groups)}</span>}
                    </div>
                  );
                }
                if (row.kind === 'more') {
                  return (
                    <div key={`m:${row.id}`} {...mark} data-drop-tail="" className={classNames('vorn-more-row', cur && 'vorn-cursor', foldClass)} onClick={() => drill(row.id)}>
                      {row.section ? P.moreIn(row.n, row.section) : P.more(row.n)}
                    </div>
                  );
                }
                const refusal = rowRefusal(row.path);
                const isOpen = s.isOpen(row.path);
                const missing = refusal === P.folderNotFound;
                const label = s.label(row.path);
                const status = rowStatus(row.path, p.heads.get(row.path), entryOf.get(row.path), findGroup(s.groups, row.group)?.parent === null, s.missing.has(row.path));
                return (
                  <div
                    key={`r:${row.path}`}
                    {...mark}
                    role="option"
                    aria-selected={row.path === s.activePath}
                    aria-disabled={refusal !== null || undefined}
                    data-list-item={row.path}
                    data-group-of={row.group}
                    title={refusal ?? row.path}
                    className={classNames('vorn-panel-row', cur && 'vorn-cursor', row.path === s.activePath && 'vorn-row-active', foldClass)}
                    style={{ opacity: rowMatches(filter, label, row.path) ? undefined : 0.35 }}
                    onClick={() => activate(row)}
                    onPointerDown={(e) => {
                      if (e.button === 0 && refusal === null) s.onPressRow(e.nativeEvent, row.path, row.group, label, e.currentTarget);
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      repoMenu(row.path, { x: e.clientX, y: e.clientY });
                    }}
                  >
                    <span className={classNames('vorn-row-dot', isOpen && 'vorn-row-dot-open', missing && 'vorn-row-dot-missing')} />
                    <span className="vorn-row-label">{label}</span>
                    {status && <span className={classNames('vorn-row-status', status.caution && 'vorn-caution')}>{status.text}</span>}
                  </div>
                );
              })}
            </div>
          </div>
        ))}
      </div>
      <div className="vorn-panel-foot">
        {!flat && <span>{H.hintColumns}</span>}
        <span>{H.hintRows}</span>
        <span>{H.hintOpen}</span>
        <span style={{ flex: 1 }} />
        <span>{hint}</span>
      </div>
    </div>
  );
}
