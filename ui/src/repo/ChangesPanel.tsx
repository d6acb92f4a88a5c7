// The Changes aside: the unstaged and staged lists with their selection, keys, row buttons
// and discard questions, the operation banner above them and the commit form below.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { errorSentence } from '../lib/error';
import { useReducedMotion } from '../model/launch/hooks';
import { layoutStore, useStagedHeight } from '../model/app/layout';
import type { FileChange, RepoStatus } from '../api/types';
import { readChoice, pageStorage, STORAGE_KEYS, writeText } from '../lib/storage';
import type { KeyPlatform } from '../model/app/keys';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { FileListRow } from '../kit/FileListRow';
import { Icon } from '../kit/Icon';
import { glow } from '../kit/motion';
import { PaneSplitter } from '../kit/SmallViews';
import {
  EMPTY_SELECTION,
  GLYPHS,
  ROW_HEIGHT,
  actedFiles,
  arrivingRows,
  glowDelay,
  leaveDuration,
  leavingRows,
  clickMode,
  clickSelection,
  combinedCount,
  discardText,
  folderPart,
  isFolderKey,
  listKeyAction,
  pathRows,
  popoverAbove,
  pruneSelection,
  rowIndent,
  rowName,
  selectAll,
  STAGED_BOUNDS,
  stagedMaximum,
  unstagedMinimum,
  treeRows,
  writePaths,
  type ListRow,
  type Selection,
  type ViewChoice,
} from '../model/repo/lists';
import type { MenuSubject } from './fileMenu';
import { OperationBanner, type BannerProps } from './OperationBanner';
import { IN_PROGRESS } from '../model/repo/operations';
import type { QueueView } from '../model/repo/status';
import { useHeight } from '../model/repo/useHeight';
import { byId, returnFocusLater } from '../model/repo/focusReturn';
import { CHANGES_TEXTS } from '../model/repo/texts';
import { firstNotes, type FileNote } from '../model/compose/notes';

export function readViewChoice(): ViewChoice {
  return readChoice(pageStorage(), STORAGE_KEYS.changesView, ['path', 'tree'] as const, 'path');
}

export function writeViewChoice(v: ViewChoice): void {
  writeText(pageStorage(), STORAGE_KEYS.changesView, v);
}

export interface ChangesPanelProps {
  status: RepoStatus;
  queue: QueueView;
  view: ViewChoice;
  onView: (v: ViewChoice) => void;
  platform: KeyPlatform;
  openFile: { side: 'unstaged' | 'staged'; path: string } | null;
  onOpen: (file: FileChange, side: 'unstaged' | 'staged', opener: HTMLElement | null, line?: number) => void;
  onStage: (paths: string[]) => void;
  onUnstage: (paths: string[]) => void;
  onDiscard: (paths: string[]) => void;
  onStageAll: () => void;
  onUnstageAll: () => void;
  onMenu: (subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement) => void;
  chords: { stageAll: string; unstageAll: string };
  banner: BannerProps | null;
  commitForm: ReactNode;
  /** The element that takes the focus when this panel goes while holding it. */
  focusReturnId?: string;
  /** The AI's compose plan and its parts in this panel. */
  compose?: ComposeParts;
}

export interface ComposeParts {
  /** The plan, shown in place of the unstaged list. */
  plan: ReactNode | null;
  /** Where the planned commit in "Next commit" stands in the plan. */
  position: { at: number; of: number } | null;
  /** The compose button, shown while no plan is. */
  button: ReactNode;
  /** The questions a compose asks first (taking over staged files or a message, consent). */
  overlay: ReactNode;
  /** The strip with the busy indicator while the AI sorts the changes. */
  status: ReactNode | null;
  error: string | null;
  /** The AI job of the compose runs: a shimmer scans the list. */
  scanning: boolean;
  /** The notes the AI made on staged files. */
  notes: readonly FileNote[];
  texts: {
    nextCommit: string;
    unstageToPlanTitle: string;
    noteTitle: (text: string, line: number | null, more: number) => string;
    noteDescription: (text: string, line: number | null) => string;
  };
}

export function ChangesPanel(p: ChangesPanelProps) {
  const { status } = p;
  const conflicts = status.conflicted.length > 0;
  const count = combinedCount(status.unstaged, status.staged);
  const title = status.operation !== null && status.paused === null ? IN_PROGRESS[status.operation] : null;
  const stagedHeight = useStagedHeight();
  const [dragged, setDragged] = useState<number | null>(null);
  const unstagedSection = useRef<HTMLDivElement>(null);
  const stagedSection = useRef<HTMLDivElement>(null);
  const height = dragged ?? stagedHeight;
  const root = useRef<HTMLElement>(null);
  const focusReturnId = useRef(p.focusReturnId);
  focusReturnId.current = p.focusReturnId;
  useLayoutEffect(() => {
    const el = root.current;
    return () => void returnFocusLater(el, byId(focusReturnId.current));
  }, []);
  const compose = p.compose ?? null;
  const planShown = compose !== null && compose.plan !== null;
  const well = compose?.position ?? null;
  useComposeFocus(root, compose?.scanning ?? false, planShown);
  return (
    <section ref={root} className="vorn-changes" aria-label={CHANGES_TEXTS.title}>
      <header className="vorn-changes-head">
        <h2>{CHANGES_TEXTS.title}</h2>
        <span className="vorn-changes-count">{CHANGES_TEXTS.files(count)}</span>
        {!planShown && compose?.button}
        <div className="vorn-segmented" role="group" aria-label={CHANGES_TEXTS.view}>
          {(['path', 'tree'] as const).map((v) => (
            <button key={v} type="button" aria-pressed={p.view === v} onClick={() => p.onView(v)}>
              {v === 'path' ? CHANGES_TEXTS.path : CHANGES_TEXTS.tree}
            </button>
          ))}
        </div>
      </header>
      {p.banner === null && title !== null && <div className="vorn-op-title">{title}</div>}
      {p.queue.error !== null && (
        <div className="vorn-line-error" role="alert">
          {errorSentence(p.queue.error)}
        </div>
      )}
      {p.banner !== null && <OperationBanner {...p.banner} />}
      {compose?.status}
      {compose?.error != null && (
        <div className="vorn-line-error" role="alert">
          {errorSentence(compose.error)}
        </div>
      )}
      {status.truncated && !planShown && <div className="vorn-list-empty">{CHANGES_TEXTS.truncated}</div>}
      {planShown ? (
        <div ref={unstagedSection} className="vorn-section vorn-section-unstaged" style={{ minHeight: unstagedMinimum(status.unstaged.length) }}>
          {compose.plan}
        </div>
      ) : (
      <div ref={unstagedSection} className="vorn-section vorn-section-unstaged" style={{ minHeight: unstagedMinimum(status.unstaged.length) }}>
        <div className="vorn-section-head">
          <span>
            {CHANGES_TEXTS.unstaged}
            {status.unstaged.length}
          </span>
          <DiscardAllButton files={status.unstaged} disabled={p.queue.busy || conflicts || status.unstaged.length === 0} conflicts={conflicts} onDiscard={p.onDiscard} />
          <MoveAllButton label={CHANGES_TEXTS.stageAll} chord={p.chords.stageAll} count={status.unstaged.length} busy={p.queue.busy} conflicts={conflicts} onClick={p.onStageAll} />
        </div>
        <div className={compose?.scanning ? 'vorn-list-wrap vorn-scanning' : 'vorn-list-wrap'}>
          <ChangeList side="unstaged" files={status.unstaged} {...p} />
        </div>
      </div>
      )}
      <div
        ref={stagedSection}
        className="vorn-section"
        style={{ flex: 'none', height }}
        aria-label={planShown ? compose.texts.nextCommit : undefined}
        role={planShown ? 'region' : undefined}
        data-well={well !== null || undefined}
      >
        <PaneSplitter
          label={CHANGES_TEXTS.resize}
          edge="top"
          value={height}
          min={STAGED_BOUNDS.min}
          max={STAGED_BOUNDS.max}
          step={ROW_HEIGHT}
          measure={() => {
            const unstaged = unstagedSection.current?.clientHeight ?? 0;
            const staged = stagedSection.current?.clientHeight ?? 0;
            // Until the unstaged section is laid out the splitter stays put.
            if (unstaged === 0) return null;
            return { width: staged, min: STAGED_BOUNDS.min, max: stagedMaximum(staged, unstaged, status.unstaged.length) };
          }}
          show={setDragged}
          commit={(size) => {
            layoutStore.setStagedHeight(size);
            setDragged(null);
          }}
          onReset={() => {
            layoutStore.setStagedHeight(STAGED_BOUNDS.initial);
            setDragged(null);
          }}
        />
        <div className="vorn-section-head">
          <span>
            {planShown ? `${compose.texts.nextCommit} ` : CHANGES_TEXTS.staged}
            {status.staged.length}
          </span>
          {well !== null && (
            <span className="vorn-well-position" data-well-position="">
              <span className="vorn-plan-ring" aria-hidden="true">
                {well.at}
              </span>
              {CHANGES_TEXTS.wellPosition(well.at, well.of)}
            </span>
          )}
          <MoveAllButton
            label={CHANGES_TEXTS.unstageAll}
            chord={p.chords.unstageAll}
            count={status.staged.length}
            busy={p.queue.busy}
            conflicts={conflicts}
            title={well !== null ? compose!.texts.unstageToPlanTitle : undefined}
            onClick={p.onUnstageAll}
          />
        </div>
        <ChangeList side="staged" files={status.staged} {...p} />
      </div>
      {p.commitForm}
      {compose?.overlay}
    </section>
  );
}

interface Ghosts {
  id: number;
  rows: { row: ListRow; index: number }[];
}

/**
 * The slide of rows a move took out of this list, drawn as ghosts over it, and the glow of
 * rows that arrive in it; nothing while the system asks for reduced motion.
 */
function useRowMotion(rows: ListRow[], side: 'unstaged' | 'staged', queue: QueueView, list: { current: HTMLElement | null }, scrollTop: number): Ghosts[] {
  const reduced = useReducedMotion();
  const [ghosts, setGhosts] = useState<Ghosts[]>([]);
  const before = useRef<ListRow[] | null>(null);
  const usedMove = useRef<QueueView['sent']>(null);
  const ids = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = (ms: number, run: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      run();
    }, ms);
    timers.current.add(t);
  };
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  useLayoutEffect(() => {
    const old = before.current;
    before.current = rows;
    if (reduced || old === null || old === rows) return;
    const sent = queue.sent;
    if (sent !== null && sent !== usedMove.current && sent.side === side) {
      usedMove.current = sent;
      const top = Math.floor(scrollTop / ROW_HEIGHT);
      const height = list.current?.clientHeight ?? 0;
      const leaving = leavingRows(old, rows, top, top + Math.ceil(height / ROW_HEIGHT) + 1, sent.paths);
      if (leaving.length > 0) {
        const id = ++ids.current;
        setGhosts((g) => [...g, { id, rows: leaving }]);
        later(leaveDuration(leaving.length), () => setGhosts((g) => g.filter((x) => x.id !== id)));
      }
    }
    for (const [key, order] of arrivingRows(old, rows)) {
      later(glowDelay(order), () => {
        const el = list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`);
        if (el) glow(el, el.querySelector<HTMLElement>('.vorn-glyph'));
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- plays once for each new list of rows, against the list before it, with the scroll and the move as they stand then
  }, [rows]);
  return ghosts;
}

/** A button shown on a row's hover or focus, outside the tab order; its press is not the row's click. */
function RowButton(p: { label: string; busy: boolean; onPress: (el: HTMLElement) => void }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      disabled={p.busy}
      onClick={(e) => {
        e.stopPropagation();
        p.onPress(e.currentTarget);
      }}
    >
      {p.label}
    </button>
  );
}

function MoveAllButton(p: { label: string; chord: string; count: number; busy: boolean; conflicts: boolean; title?: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="vorn-button vorn-button-small"
      disabled={p.busy || p.conflicts || p.count === 0}
      title={p.conflicts ? CHANGES_TEXTS.conflicts : (p.title ?? `${p.label} (${p.chord})`)}
      onClick={p.onClick}
    >
      {p.label}
    </button>
  );
}

function DiscardAllButton({ files, disabled, conflicts, onDiscard }: { files: FileChange[]; disabled: boolean; conflicts: boolean; onDiscard: (paths: string[]) => void }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const ref = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button
        ref={ref}
        type="button"
        className="vorn-icon-button"
        aria-label={CHANGES_TEXTS.discardAll}
        title={conflicts ? CHANGES_TEXTS.conflicts : CHANGES_TEXTS.discardAllTip}
        disabled={disabled}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ x: r.left, y: r.bottom + 4 });
        }}
      >
        <Icon name="trash" size={14} />
      </button>
      {at && (
        <ConfirmPopover
          text={discardText(files, null)}
          confirmLabel={CHANGES_TEXTS.discard}
          at={at}
          onConfirm={() => {
            setAt(null);
            onDiscard(writePaths(files));
          }}
          onCancel={() => {
            setAt(null);
            ref.current?.focus();
          }}
          onDismiss={() => setAt(null)}
        />
      )}
    </>
  );
}

const OVERSCAN = 10;

interface ListProps extends ChangesPanelProps {
  side: 'unstaged' | 'staged';
  files: FileChange[];
}

function ChangeList(p: ListProps) {
  const { side, files } = p;
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const rows = useMemo(() => (p.view === 'tree' ? treeRows(files, collapsed) : pathRows(files)), [files, collapsed, p.view]);
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [confirm, setConfirm] = useState<{ text: string; paths: string[]; at: { x: number; y: number }; key: string } | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const height = useHeight(list, 400);
  const lastIndex = useRef(0);

  const motion = useRowMotion(rows, side, p.queue, list, scrollTop);

  const pruned = pruneSelection(rows, sel);
  if (pruned !== sel) setSel(pruned);

  let focusIndex = focusKey === null ? -1 : rows.findIndex((r) => r.key === focusKey);
  if (focusKey !== null && focusIndex < 0 && rows.length > 0) focusIndex = Math.min(rows.length - 1, lastIndex.current);
  if (focusIndex >= 0) lastIndex.current = focusIndex;
  const tabIndexRow = focusIndex >= 0 ? focusIndex : 0;

  // A vanished focused row hands the focus to the row now at its place; an emptied list
  // hands it to the other list, else the panel's first enabled button, else the view switch.
  const focusInside = useRef(false);
  useEffect(() => {
    if (focusKey === null || rows.some((r) => r.key === focusKey)) return;
    const next = rows[tabIndexRow];
    const had = focusInside.current;
    setFocusKey(next?.key ?? null);
    if (!had) return;
    requestAnimationFrame(() => {
      if (next) return list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(next.key)}"]`)?.focus();
      const panel = list.current?.closest('.vorn-changes');
      const other = panel?.querySelector<HTMLElement>(`[data-list]:not([data-list="${side}"]) [tabindex="0"]`);
      const button = panel?.querySelector<HTMLElement>('button:not(:disabled):not([tabindex="-1"])');
      (other ?? button ?? panel?.querySelector<HTMLElement>('[aria-pressed="true"]'))?.focus();
      focusInside.current = false;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- looks once at each new list of rows: a focused row that went hands the focus on
  }, [rows]);

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const shown: number[] = [];
  for (let i = first; i < last; i++) shown.push(i);
  if (focusIndex >= 0 && (focusIndex < first || focusIndex >= last)) shown.push(focusIndex);

  const focusRow = (index: number) => {
    const row = rows[index];
    if (!row) return;
    setFocusKey(row.key);
    const el = list.current;
    if (el) {
      const top = index * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    }
    requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(row.key)}"]`)?.focus());
  };

  const moveFiles = (key: string) => {
    if (p.queue.busy) return;
    const acted = writePaths(actedFiles(rows, files, sel, key));
    if (acted.length === 0) return;
    if (side === 'unstaged') p.onStage(acted);
    else p.onUnstage(acted);
  };

  const askDiscard = (key: string, el: HTMLElement) => {
    if (side !== 'unstaged' || p.queue.busy) return;
    const acted = actedFiles(rows, files, sel, key);
    if (acted.length === 0) return;
    const folder = isFolderKey(key) && !(sel.keys.has(key) && sel.keys.size >= 2) ? key.slice(0, -1) : null;
    const r = el.getBoundingClientRect();
    const above = popoverAbove(window.innerHeight - r.bottom, r.top);
    setConfirm({ text: discardText(acted, folder), paths: writePaths(acted), at: { x: r.left + 16, y: above ? r.top - 100 : r.bottom + 4 }, key });
  };

  const openMenu = (key: string, at: { x: number; y: number }, el: HTMLElement) => {
    const acted = actedFiles(rows, files, sel, key);
    const folder = isFolderKey(key) && !(sel.keys.has(key) && sel.keys.size >= 2) ? key.slice(0, -1) : null;
    p.onMenu({ kind: side, files: acted, folder }, at, el);
  };

  const toggleFolder = (row: ListRow, open?: boolean) => {
    if (row.kind !== 'folder') return;
    const next = new Set(collapsed);
    if (open ?? !row.open) next.delete(row.key);
    else next.add(row.key);
    setCollapsed(next);
  };

  const onClick = (e: MouseEvent<HTMLDivElement>, row: ListRow) => {
    const mode = clickMode(e, p.platform);
    setFocusKey(row.key);
    if (mode === 'plain' && row.kind === 'folder') {
      setSel(EMPTY_SELECTION);
      toggleFolder(row);
      return;
    }
    setSel(clickSelection(rows, sel, row.key, mode));
    if (mode === 'plain' && row.kind === 'file') p.onOpen(row.file, side, e.currentTarget);
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>, index: number) => {
    const row = rows[index]!;
    const action = listKeyAction({ ...e, repeat: e.repeat }, side, p.platform);
    if (action === null) return;
    e.preventDefault();
    e.stopPropagation();
    const el = e.currentTarget;
    switch (action) {
      case 'down':
      case 'up': {
        const to = Math.max(0, Math.min(rows.length - 1, index + (action === 'down' ? 1 : -1)));
        const target = rows[to]!;
        setSel(target.kind === 'file' ? { keys: new Set([target.key]), anchor: target.key } : EMPTY_SELECTION);
        focusRow(to);
        break;
      }
      case 'extendDown':
      case 'extendUp': {
        const to = Math.max(0, Math.min(rows.length - 1, index + (action === 'extendDown' ? 1 : -1)));
        const anchor = sel.anchor ?? (row.kind === 'file' ? row.key : (rows.slice(index).find((r) => r.kind === 'file')?.key ?? null));
        if (anchor !== null) setSel(clickSelection(rows, { keys: sel.keys, anchor }, rows[to]!.key, 'range'));
        focusRow(to);
        break;
      }
      case 'home':
        focusRow(0);
        break;
      case 'end':
        focusRow(rows.length - 1);
        break;
      case 'right':
        if (row.kind === 'folder') {
          if (!row.open) toggleFolder(row, true);
          else focusRow(index + 1);
        }
        break;
      case 'left':
        if (row.kind === 'folder' && row.open) toggleFolder(row, false);
        else if (row.parent !== null) focusRow(rows.findIndex((r) => r.key === row.parent));
        break;
      case 'open':
        if (row.kind === 'file') p.onOpen(row.file, side, el);
        else toggleFolder(row);
        break;
      case 'move':
        moveFiles(row.key);
        break;
      case 'discard':
        askDiscard(row.key, el);
        break;
      case 'selectAll':
        setSel(selectAll(rows, row.key));
        break;
      case 'clear':
        if (sel.keys.size >= 2) setSel(EMPTY_SELECTION);
        break;
      case 'menu': {
        const r = el.getBoundingClientRect();
        openMenu(row.key, { x: r.left, y: r.bottom }, el);
        break;
      }
    }
  };

  const label = side === 'unstaged' ? CHANGES_TEXTS.unstagedList : CHANGES_TEXTS.stagedList;
  const texts = p.compose?.texts;
  const noteList = p.compose?.notes;
  const notes = useMemo(() => firstNotes(noteList ?? []), [noteList]);
  return (
    <div
      ref={list}
      className="vorn-list"
      role={p.view === 'tree' ? 'tree' : 'listbox'}
      aria-label={label}
      aria-multiselectable="true"
      data-list={side}
      onFocus={() => (focusInside.current = true)}
      onBlur={(e) => {
        // A focused row that is removed leaves no related target: the focus still counts as inside.
        if (e.relatedTarget !== null && !list.current?.contains(e.relatedTarget)) focusInside.current = false;
      }}
      onScroll={(e) => {
        setScrollTop(e.currentTarget.scrollTop);
        if (confirm) setConfirm(null);
      }}
    >
      {rows.length === 0 && <div className="vorn-list-empty">{CHANGES_TEXTS.none}</div>}
      <div style={{ height: rows.length * ROW_HEIGHT }} />
      {shown.map((index) => {
        const row = rows[index]!;
        const selected = sel.keys.has(row.key);
        const picked = selected && sel.keys.size >= 2;
        const isOpen = row.kind === 'file' && p.openFile?.side === side && p.openFile.path === row.key;
        const note = side === 'staged' && row.kind === 'file' ? notes.get(row.file.path) : undefined;
        return (
          <FileListRow
            key={row.key}
            row={row}
            className="vorn-file-row"
            tree={p.view === 'tree'}
            place={{ size: row.size, position: row.position, keys: side === 'unstaged' ? 'Space Enter Delete' : 'Space Enter' }}
            label={row.kind === 'file' ? rowName(row.file, side) : row.name}
            selected={selected}
            picked={picked}
            open={isOpen}
            tabIndex={index === tabIndexRow ? 0 : -1}
            title={row.kind === 'file' && row.file.status === 'renamed' && row.file.oldPath ? `${row.file.oldPath} \u2192 ${row.file.path}` : undefined}
            style={{ top: index * ROW_HEIGHT, paddingLeft: rowIndent(row.level) }}
            fileName={row.name}
            afterFolder={<span className="vorn-file-folder" />}
            afterFile={
              <>
                <span className="vorn-file-folder">{p.view === 'path' && row.kind === 'file' ? folderPart(row.file.path) : ''}</span>
                {note && row.kind === 'file' && texts && (
                  <button
                    type="button"
                    tabIndex={-1}
                    className="vorn-note-chip"
                    data-note=""
                    title={texts.noteTitle(note.first.text, note.first.line, note.more)}
                    onClick={(e) => {
                      e.stopPropagation();
                      p.onOpen(row.file, 'staged', e.currentTarget.closest<HTMLElement>('.vorn-file-row'), note.first.line ?? undefined);
                    }}
                  >
                    <span className="vorn-ai-star" aria-hidden="true">
                      ✦
                    </span>
                    {note.first.text}
                  </button>
                )}
              </>
            }
            description={note && texts ? texts.noteDescription(note.first.text, note.first.line) : undefined}
            actions={
              <span className="vorn-row-actions">
                {side === 'unstaged' && (
                  <RowButton label={CHANGES_TEXTS.discard} busy={p.queue.busy} onPress={(el) => askDiscard(row.key, el.closest<HTMLElement>('.vorn-file-row')!)} />
                )}
                <RowButton label={side === 'unstaged' ? CHANGES_TEXTS.stage : CHANGES_TEXTS.unstage} busy={p.queue.busy} onPress={() => moveFiles(row.key)} />
              </span>
            }
            onClick={(e) => onClick(e, row)}
            onFocus={() => setFocusKey(row.key)}
            onKeyDown={(e) => onKey(e, index)}
            onMenu={(at, el) => openMenu(row.key, at, el)}
          />
        );
      })}
      {motion.map((g) =>
        g.rows.map(({ row, index }) => (
          <div
            key={`ghost${g.id}:${row.key}`}
            className={`vorn-file-row vorn-ghost vorn-ghost-${side === 'unstaged' ? 'down' : 'up'}`}
            style={{ top: index * ROW_HEIGHT, paddingLeft: rowIndent(row.level) }}
            aria-hidden="true"
          >
            {row.kind === 'file' && (
              <span className={`vorn-glyph vorn-tone-${GLYPHS[row.file.status].tone}`}>{GLYPHS[row.file.status].glyph}</span>
            )}
            <span className="vorn-file-name">{row.name}</span>
          </div>
        )),
      )}
      {confirm && (
        <ConfirmPopover
          text={confirm.text}
          confirmLabel={CHANGES_TEXTS.discard}
          at={confirm.at}
          onConfirm={() => {
            const c = confirm;
            setConfirm(null);
            p.onDiscard(c.paths);
            list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(c.key)}"]`)?.focus();
          }}
          onCancel={() => {
            const c = confirm;
            setConfirm(null);
            list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(c.key)}"]`)?.focus();
          }}
          onDismiss={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

/**
 * When the compose run starts or stops, or a plan comes or goes, the focus (only when
 * nothing holds it) goes to the compose strip's Cancel, the plan's title, the enabled
 * compose button, else the commit summary.
 */
function useComposeFocus(root: { current: HTMLElement | null }, composing: boolean, planShown: boolean) {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    const panel = root.current;
    if (!panel) return;
    const target =
      (composing ? panel.querySelector<HTMLElement>('.vorn-compose-strip button:not(:disabled), .vorn-plan .vorn-ai-busy button') : null) ??
      (planShown ? panel.querySelector<HTMLElement>('[data-plan-title]') : null) ??
      panel.querySelector<HTMLElement>('[data-compose]:not(:disabled)') ??
      panel.querySelector<HTMLElement>('.vorn-summary-field input, .vorn-summary-field textarea');
    target?.focus();
  }, [root, composing, planShown]);
}
