// The details column for a selected commit or stash: the SHA chip, message, author,
// parents and the changed files; for a stash its heading, actions and untracked files.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { CommitDetails, GraphRef } from '../api/graph';
import type { FileChange, StashEntry } from '../api/types';
import { errorSentence, type VornErrorKind } from '../lib/error';
import { linkParts } from '../model/details/messageLinks';
import type { Platform } from '../lib/platform';
import { classNames } from '../lib/misc';
import { RefLabels } from '../graph/RefLabels';
import { stashText } from '../graph/GraphRow';
import { clickMode, clickSelection, EMPTY_SELECTION, GLYPHS, listKeyAction, actedFiles, pruneSelection, selectAll, type ListRow, type Selection, type ViewChoice } from '../model/repo/lists';
import type { MenuSubject } from '../repo/fileMenu';
import { FileListRow } from '../kit/FileListRow';
import { Icon } from '../kit/Icon';
import { AvatarBubble } from '../kit/SmallViews';
import type { GraphAvatars } from '../model/graph/graphStore';
import type { RefWrites } from '../model/graph/refLabels';
import { fullDate, relativeTime } from '../kit/time';
import { commitIndent, commitRows, CopiedFlag, fileLabel, fileTitle, filesText, fromText, statusCounts } from '../model/details/commitPanel';
import { AuthorPicker, EditForm, EditedMark, type CommitEditProps } from './CommitEdit';
import { outsidePick, shownCommit } from '../model/edits/edits';
import { Spinner } from '../kit/Spinner';
import { SQUASH_TEXTS } from '../model/squash/texts';
import './commitPanel.css';
import { COMMIT_PANEL_TEXTS } from '../model/details/texts';
import { EDIT_TEXTS } from '../model/edits/texts';
import type { Running } from '../model/rebase/rebase';

const SKELETON_MS = 120;


export interface FileOpener {
  /** The open file of this commit, if any. */
  openPath: string | null;
  onOpen(file: FileChange, sha: string, opener: HTMLElement): void;
  onMenu(subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement): void;
  view: ViewChoice;
  onView(view: ViewChoice): void;
  folded: ReadonlySet<string>;
  onFolded(folded: ReadonlySet<string>): void;
  platform: Platform;
}

export interface StashPanel {
  entry: StashEntry;
  untracked: CommitDetails | null;
  /** Why Apply, Pop and Drop are disabled, or null. */
  reason: string | null;
  onApply(): void;
  onPop(): void;
  onDrop(at: { x: number; y: number }): void;
}

export interface CommitPanelProps {
  /** The repository, for the author pictures asked of `avatars`. */
  path: string;
  avatars: GraphAvatars;
  sha: string;
  details: CommitDetails | null;
  error: VornErrorKind | null;
  refs: readonly GraphRef[];
  stash: StashPanel | null;
  /** The search back button, when a hit's details are shown. */
  back: ReactNode;
  files: FileOpener;
  now: number;
  onCopy(text: string): void;
  onSelectCommit(sha: string): void;
  onOpenLink(href: string): void;
  /** Editing this commit's message and author; absent where it cannot be edited. */
  edit?: CommitEditProps | null;
  /** The bar of the branch's waiting edits. */
  editBar?: ReactNode;
  /** How many commits this commit was squashed from in this window, or null. */
  squashedFrom?: number | null;
  /** The AI's "What this changed" card and review, below the message. */
  aiCard?: ReactNode;
  /** The AI's note per file path, shown in the file list. */
  aiNotes?: ReadonlyMap<string, string>;
  /** The tab's running branch rebase, for the labels. */
  rebase?: Running | null;
  /** The ref writes in flight: a label whose ref is being deleted leaves here as in the graph. */
  writes?: RefWrites;
  /** The ref whose deletion takes this commit out of the graph, while it runs. */
  leavesWith?: string | null;
  /** The focus is owed to "Edit message": the edit bar left while holding it. */
  focusEditMessage?: boolean;
  onEditMessageFocused?(): void;
}

export function CommitPanel(p: CommitPanelProps) {
  const label = p.stash ? COMMIT_PANEL_TEXTS.stashDetails : COMMIT_PANEL_TEXTS.commitDetails;
  const loading = p.details === null && p.error === null;
  const [skeleton, setSkeleton] = useState(false);
  useEffect(() => {
    setSkeleton(false);
    if (!loading) return;
    const t = setTimeout(() => setSkeleton(true), SKELETON_MS);
    return () => clearTimeout(t);
  }, [loading, p.sha]);

  // The owed focus is dropped as soon as the focus goes anywhere.
  const owed = p.focusEditMessage === true;
  const focused = useRef(p.onEditMessageFocused);
  focused.current = p.onEditMessageFocused;
  useEffect(() => {
    if (!owed) return;
    const drop = () => focused.current?.();
    document.addEventListener('focusin', drop);
    return () => document.removeEventListener('focusin', drop);
  }, [owed]);

  if (p.error !== null) {
    return (
      <aside className="vorn-commit-panel" aria-label={label}>
        <p className="vorn-negative" role="alert">
          {errorSentence(p.error)}
        </p>
      </aside>
    );
  }
  return (
    <aside className="vorn-commit-panel" aria-label={label} aria-busy={loading || undefined}>
      {(p.back !== null || p.editBar) && (
        <div className="vorn-commit-top">
          {p.back}
          {p.editBar}
        </div>
      )}
      {p.details === null ? (
        skeleton && (
          <div className="vorn-commit-skeleton" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
        )
      ) : p.stash ? (
        <StashDetails key={p.sha} {...p} details={p.details} stash={p.stash} />
      ) : (
        <CommitDetailsView key={p.sha} {...p} details={p.details} />
      )}
    </aside>
  );
}

function ShaChip({ sha, onCopy }: { sha: string; onCopy(text: string): void }) {
  const flag = useMemo(() => new CopiedFlag(), []);
  useEffect(() => () => flag.dispose(), [flag]);
  const copied = useSyncExternalStore(flag.subscribe, flag.get, flag.get);
  return (
    <span className="vorn-sha-chip">
      <code>{sha.slice(0, 7)}</code>
      <button
        type="button"
        className="vorn-icon-button"
        aria-label={copied ? COMMIT_PANEL_TEXTS.copiedSha : COMMIT_PANEL_TEXTS.copySha}
        title={copied ? COMMIT_PANEL_TEXTS.copied : COMMIT_PANEL_TEXTS.copyTitle(sha)}
        onClick={() => {
          onCopy(sha);
          flag.click();
        }}
      >
        <Icon name={copied ? 'check' : 'copy'} size={12} />
      </button>
      <span className="sr-only" aria-live="polite">
        {copied ? COMMIT_PANEL_TEXTS.copied : ''}
      </span>
    </span>
  );
}

/** Text with its safe links; a link opens outside, never by dragging or a middle click. */
function Linked({ text, onOpenLink }: { text: string; onOpenLink(href: string): void }) {
  return (
    <>
      {linkParts(text).map((part, i) =>
        part.kind === 'text' ? (
          <span key={i}>{part.text}</span>
        ) : (
          <a
            key={i}
            href={part.href}
            title={part.href}
            draggable={false}
            onClick={(e) => {
              e.preventDefault();
              onOpenLink(part.href);
            }}
            onAuxClick={(e) => e.preventDefault()}
            onContextMenu={(e) => e.preventDefault()}
          >
            {part.text}
          </a>
        ),
      )}
    </>
  );
}

function splitMessage(message: string): { summary: string; body: string } {
  const nl = message.indexOf('\n');
  if (nl < 0) return { summary: message.trim(), body: '' };
  return { summary: message.slice(0, nl).trim(), body: message.slice(nl + 1).replace(/^\s*\n/, '').trimEnd() };
}

/** The author's picture (32 px) once the tab's avatar store has one, else initials. */
function Author({ name, email, sha, path, avatars }: { name: string; email: string; sha: string; path: string; avatars: GraphAvatars }) {
  useEffect(() => {
    avatars.want(path, [{ email, sha }]);
  }, [avatars, path, email, sha]);
  const picture = () => {
    const shown = avatars.get(email);
    return shown.kind === 'image' ? shown.url : null;
  };
  const url = useSyncExternalStore(avatars.subscribe, picture, picture);
  return (
    <div className="vorn-commit-author">
      <AvatarBubble name={name} url={url} size={32} />
      <span className="vorn-commit-author-text">
        <strong>{name}</strong>
        <span className="vorn-muted">{email}</span>
      </span>
    </div>
  );
}

function FilesBar({ files, view, onView }: { files: readonly FileChange[]; view: ViewChoice; onView?: (v: ViewChoice) => void }) {
  return (
    <div className="vorn-files-bar">
      <strong>{COMMIT_PANEL_TEXTS.files}</strong>
      <span>{filesText(files.length)}</span>
      {statusCounts(files).map((c) => (
        <span key={c.status} className={`vorn-tone-${GLYPHS[c.status].tone}`} title={`${c.count} ${GLYPHS[c.status].word}`}>
          {GLYPHS[c.status].glyph}
          {c.count}
        </span>
      ))}
      {onView && (
        <span className="vorn-view-toggle" role="group" aria-label={COMMIT_PANEL_TEXTS.fileView}>
          {(['path', 'tree'] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} onClick={() => onView(v)}>
              {v === 'path' ? COMMIT_PANEL_TEXTS.byPath : COMMIT_PANEL_TEXTS.byTree}
            </button>
          ))}
        </span>
      )}
    </div>
  );
}

function CommitDetailsView(p: CommitPanelProps & { details: CommitDetails }) {
  const d = p.details;
  const edit = p.edit ?? null;
  // A waiting edit shows as it will be written.
  const shown = shownCommit(d, edit?.pending ?? null, edit?.profiles ?? []);
  const { summary, body } = splitMessage(shown.message);
  const editing = edit !== null && edit.state.kind === 'editing';
  const editable = edit !== null && edit.startReason !== undefined;
  const leaving = p.leavesWith ?? null;
  const editMessage = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = editMessage.current;
    if (!p.focusEditMessage || el === null) return;
    const free = document.activeElement === null || document.activeElement === document.body;
    if (free) el.focus({ preventScroll: true });
    else p.onEditMessageFocused?.();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- acts when the ask for the focus or the editing changes, with the props of that render
  }, [p.focusEditMessage, editable, editing]);
  const author = { name: d.authorName, email: d.authorEmail };
  const pictures = { avatars: p.avatars, path: p.path, sha: d.sha };
  const message = (
    <>
      <h2 className={classNames('vorn-commit-summary', leaving !== null && 'vorn-leaving vorn-sheen')}>
        <Linked text={summary} onOpenLink={p.onOpenLink} />
      </h2>
      {body !== '' && (
        <p className="vorn-commit-body">
          <Linked text={body} onOpenLink={p.onOpenLink} />
        </p>
      )}
    </>
  );
  return (
    <div className="vorn-commit-details">
      <div className="vorn-commit-line">
        <ShaChip sha={d.sha} onCopy={p.onCopy} />
        {p.squashedFrom != null && (
          <span className="vorn-squash-tag" title={SQUASH_TEXTS.squashedFromTitle(p.squashedFrom)}>
            {SQUASH_TEXTS.squashedFrom(p.squashedFrom)}
          </span>
        )}
        {edit !== null && <EditedMark edit={edit} />}
        <RefLabels refs={[...p.refs]} draggable={false} lane={null} writes={p.writes} rebase={p.rebase ?? null} />
        <span className="vorn-muted" title={fullDate(d.authorTime)}>
          {relativeTime(d.authorTime, p.now)}
        </span>
      </div>
      {leaving !== null && (
        <div className="vorn-leaving-strip" role="status" data-leaves-with={leaving}>
          <Spinner size={12} />
          <span>{COMMIT_PANEL_TEXTS.leaves(leaving)}</span>
        </div>
      )}
      {edit !== null && edit.state.kind === 'refused' && (
        <p className="vorn-negative" role="alert">
          {errorSentence(edit.state.error as VornErrorKind)}
        </p>
      )}
      {editing ? (
        <EditForm edit={edit} author={author} date={d.authorTime} pictures={pictures} />
      ) : editable ? (
        <div
          ref={editMessage}
          role="button"
          tabIndex={0}
          className="vorn-commit-message vorn-commit-editable"
          data-edit-message=""
          aria-label={EDIT_TEXTS.editMessage}
          aria-disabled={edit.startReason !== null || undefined}
          title={edit.startReason ?? EDIT_TEXTS.editMessage}
          onClick={(e) => {
            if ((e.target as HTMLElement).closest('a')) return;
            if (edit.startReason === null) edit.onStart((e.target as HTMLElement).closest('.vorn-commit-summary') ? 'summary' : 'body');
          }}
          onKeyDown={(e) => {
            if ((e.key === 'Enter' || e.key === ' ') && edit.startReason === null) {
              e.preventDefault();
              edit.onStart('summary');
            }
          }}
        >
          {message}
          <span className="vorn-edit-pencil" aria-hidden="true">
            ✎
          </span>
        </div>
      ) : (
        <div className="vorn-commit-message">{message}</div>
      )}
      {p.aiCard}
      {editable && !editing ? (
        <div className="vorn-commit-author">
          <AuthorPicker
            author={author}
            profiles={edit.profiles}
            selected={edit.pending?.profile ?? null}
            pictures={pictures}
            look="inline"
            disabled={edit.startReason !== null}
            onPick={(key) => {
              const start = outsidePick(key, author, edit.pending, edit.profiles);
              if (start !== null && edit.startReason === null) edit.onStart('summary', start.profile);
            }}
          />
        </div>
      ) : (
        <Author name={shown.author.name} email={shown.author.email} sha={d.sha} path={p.path} avatars={p.avatars} />
      )}
      <div className="vorn-commit-line vorn-muted">
        <span>{fullDate(d.authorTime)}</span>
        {d.parents.length > 0 && <span>{d.parents.length === 1 ? COMMIT_PANEL_TEXTS.parent : COMMIT_PANEL_TEXTS.parents}</span>}
        {d.parents.map((parent) => (
          <button key={parent} type="button" className="vorn-link-button vorn-mono" onClick={() => p.onSelectCommit(parent)}>
            {parent.slice(0, 7)}
          </button>
        ))}
      </div>
      <FilesBar files={d.files} view={p.files.view} onView={p.files.onView} />
      <CommitFiles sha={d.sha} stash={false} files={d.files} truncated={d.filesTruncated} opener={p.files} notes={p.aiNotes} />
    </div>
  );
}

function StashDetails(p: CommitPanelProps & { details: CommitDetails; stash: StashPanel }) {
  const { entry, untracked, reason } = p.stash;
  const parent7 = entry.parent.slice(0, 7);
  const dropButton = useRef<HTMLButtonElement>(null);
  return (
    <div className="vorn-commit-details">
      <h2 className="vorn-commit-summary vorn-stash-heading">{stashText({ summary: entry.summary, parents: [entry.parent] })}</h2>
      <div className="vorn-commit-line">
        <span className="vorn-stash-pill">{`stash@{${entry.index}}`}</span>
        <span className="vorn-muted">{entry.branch !== null ? COMMIT_PANEL_TEXTS.stashOn(entry.branch) : COMMIT_PANEL_TEXTS.stashOnDetached(parent7)}</span>
      </div>
      <Author name={p.details.authorName} email={p.details.authorEmail} sha={entry.sha} path={p.path} avatars={p.avatars} />
      <div className="vorn-commit-line vorn-muted">
        <span title={fullDate(p.details.authorTime)}>{relativeTime(p.details.authorTime, p.now)}</span>
        <span>{COMMIT_PANEL_TEXTS.madeOn}</span>
        <button type="button" className="vorn-link-button vorn-mono" onClick={() => p.onSelectCommit(entry.parent)}>
          {parent7}
        </button>
      </div>
      <div className="vorn-stash-actions">
        <button type="button" className="vorn-button" disabled={reason !== null} title={reason ?? undefined} onClick={p.stash.onApply}>
          {COMMIT_PANEL_TEXTS.apply}
        </button>
        <button type="button" className="vorn-button" disabled={reason !== null} title={reason ?? undefined} onClick={p.stash.onPop}>
          {COMMIT_PANEL_TEXTS.pop}
        </button>
        <button
          ref={dropButton}
          type="button"
          className="vorn-button vorn-button-danger"
          disabled={reason !== null}
          title={reason ?? undefined}
          onClick={() => {
            const r = dropButton.current!.getBoundingClientRect();
            p.stash.onDrop({ x: r.left, y: r.bottom + 4 });
          }}
        >
          {COMMIT_PANEL_TEXTS.drop}
        </button>
      </div>
      <FilesBar files={p.details.files} view={p.files.view} onView={p.files.onView} />
      <CommitFiles sha={p.details.sha} stash files={p.details.files} truncated={p.details.filesTruncated} opener={p.files} />
      {untracked && untracked.files.length > 0 && (
        <>
          <FilesBar files={untracked.files} view={p.files.view} />
          <div className="vorn-files-bar">
            <strong>{COMMIT_PANEL_TEXTS.untracked}</strong>
          </div>
          <CommitFiles sha={untracked.sha} stash files={untracked.files} truncated={untracked.filesTruncated} opener={p.files} />
        </>
      )}
    </div>
  );
}

/** A commit's changed files, by path or as a tree, with the shared multi-selection. */
export function CommitFiles(p: { sha: string; stash: boolean; files: readonly FileChange[]; truncated: boolean; opener: FileOpener; notes?: ReadonlyMap<string, string> }) {
  const o = p.opener;
  const rows = useMemo(() => commitRows(p.files, o.view, o.folded), [p.files, o.view, o.folded]);
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const pruned = pruneSelection(rows, sel);
  if (pruned !== sel) setSel(pruned);
  const focusIndex = Math.max(0, focusKey === null ? 0 : rows.findIndex((r) => r.key === focusKey));

  const focusRow = (index: number) => {
    const row = rows[Math.max(0, Math.min(rows.length - 1, index))];
    if (!row) return;
    setFocusKey(row.key);
    list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(row.key)}"]`)?.focus();
  };
  const toggleFolder = (row: ListRow, open?: boolean) => {
    if (row.kind !== 'folder') return;
    const next = new Set(o.folded);
    if (open ?? !row.open) next.delete(row.key);
    else next.add(row.key);
    o.onFolded(next);
  };
  const openMenu = (key: string, at: { x: number; y: number }, el: HTMLElement) =>
    o.onMenu({ kind: 'commit', sha: p.sha, stash: p.stash, files: actedFiles(rows, p.files, sel, key) }, at, el);

  const onClick = (e: MouseEvent<HTMLDivElement>, row: ListRow) => {
    const mode = clickMode(e, o.platform);
    setFocusKey(row.key);
    if (mode === 'plain' && row.kind === 'folder') {
      setSel(EMPTY_SELECTION);
      return toggleFolder(row);
    }
    setSel(clickSelection(rows, sel, row.key, mode));
    if (mode === 'plain' && row.kind === 'file') o.onOpen(row.file, p.sha, e.currentTarget);
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>, index: number) => {
    const row = rows[index]!;
    const action = listKeyAction({ ...e, repeat: e.repeat }, 'staged', o.platform);
    if (action === null || action === 'move' || action === 'discard') return;
    e.preventDefault();
    e.stopPropagation();
    const el = e.currentTarget;
    switch (action) {
      case 'down':
      case 'up': {
        const to = Math.max(0, Math.min(rows.length - 1, index + (action === 'down' ? 1 : -1)));
        const target = rows[to]!;
        setSel(target.kind === 'file' ? { keys: new Set([target.key]), anchor: target.key } : EMPTY_SELECTION);
        return focusRow(to);
      }
      case 'extendDown':
      case 'extendUp': {
        const to = Math.max(0, Math.min(rows.length - 1, index + (action === 'extendDown' ? 1 : -1)));
        const anchor = sel.anchor ?? (row.kind === 'file' ? row.key : null);
        if (anchor !== null) setSel(clickSelection(rows, { keys: sel.keys, anchor }, rows[to]!.key, 'range'));
        return focusRow(to);
      }
      case 'home':
        return focusRow(0);
      case 'end':
        return focusRow(rows.length - 1);
      case 'right':
        if (row.kind === 'folder' && !row.open) toggleFolder(row, true);
        return;
      case 'left':
        if (row.kind === 'folder' && row.open) toggleFolder(row, false);
        else if (row.parent !== null) focusRow(rows.findIndex((r) => r.key === row.parent));
        return;
      case 'open':
        if (row.kind === 'file') o.onOpen(row.file, p.sha, el);
        else toggleFolder(row);
        return;
      case 'selectAll':
        return setSel(selectAll(rows, row.key));
      case 'clear':
        return setSel(EMPTY_SELECTION);
      case 'menu': {
        const r = el.getBoundingClientRect();
        return openMenu(row.key, { x: r.left, y: r.bottom }, el);
      }
    }
  };

  const tree = o.view === 'tree';
  return (
    <section className="vorn-commit-files" aria-label={COMMIT_PANEL_TEXTS.changedFiles}>
      {rows.length === 0 ? (
        <p className="vorn-list-empty">{COMMIT_PANEL_TEXTS.noFiles}</p>
      ) : (
        <div ref={list} role={tree ? 'tree' : 'listbox'} aria-label={COMMIT_PANEL_TEXTS.files} aria-multiselectable="true" className="vorn-commit-file-list">
          {rows.map((row, index) => {
            const aiNote = row.kind === 'file' ? (p.notes?.get(row.file.path) ?? null) : null;
            const note = row.kind === 'file' ? fromText(row.file) : null;
            const isOpen = row.kind === 'file' && o.openPath === row.file.path;
            return (
              <FileListRow
                key={row.key}
                row={row}
                className="vorn-file-row vorn-commit-file"
                tree={tree}
                label={row.kind === 'file' ? fileLabel(row.file) : row.name}
                selected={sel.keys.has(row.key)}
                picked={sel.keys.has(row.key) && sel.keys.size >= 2}
                open={isOpen}
                title={row.kind === 'file' ? fileTitle(row.file) : undefined}
                tabIndex={index === focusIndex ? 0 : -1}
                style={{ paddingLeft: tree ? commitIndent(row.level) : 8 }}
                fileName={row.kind === 'file' && !tree ? row.file.path : row.name}
                markDeleted
                afterFile={
                  aiNote !== null ? (
                    <span className="vorn-file-from vorn-ai-file-note" title={aiNote}>{`✦ ${aiNote}`}</span>
                  ) : (
                    note !== null && <span className="vorn-file-from">{note}</span>
                  )
                }
                onClick={(e) => onClick(e, row)}
                onFocus={() => setFocusKey(row.key)}
                onKeyDown={(e) => onKey(e, index)}
                onMenu={(at, el) => openMenu(row.key, at, el)}
              />
            );
          })}
        </div>
      )}
      {p.truncated && <p className="vorn-list-empty">{COMMIT_PANEL_TEXTS.moreFiles}</p>}
    </section>
  );
}
