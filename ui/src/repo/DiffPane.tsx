// One file's diff for one side: inline or side by side, drawn 20 px rows at a time, with
// the hunk actions that send back the fingerprint of what the user saw.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { errorSentence } from '../lib/error';
import type { FileChange, RepoStatus } from '../api/types';
import { useCommands } from '../kit/commands';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { REASONS, type ScopedSource } from '../model/app/dispatcher';
import { DIFF_ROW, contentWidths, diffWidths, headerRows, hunkActions, inlineRows, opensOnPreview, previewKind, rowOfLine, splitRows, stepHunk } from '../model/repo/diff';
import { DiffPaneModel, type DiffCalls, type Submit } from '../model/repo/diffPane';
import { discardOneText, lastSegment, popoverAbove } from '../model/repo/lists';
import { useHeight } from '../model/repo/useHeight';
import { useScope } from '../model/repo/useScope';
import { HunkHeader, InlineLine, SplitCell } from './DiffRows';
import { DiffHead } from './DiffHead';
import { isWorkingSide, targetKey, wireSide, type OpenSide } from '../model/repo/openDiff';
import { rangeNote, showsByCommit, sideLabel, type RangeView } from '../model/repo/rangeDiff';
import { ByCommit } from './ByCommit';
import { returnFocusLater } from '../model/repo/focusReturn';
import type { MenuSubject } from './fileMenu';
import { PreviewPane } from '../preview/PreviewPane';
import { PaneBoundary } from '../kit/ErrorBoundary';
import { DIFF_TEXTS } from '../model/repo/texts';

const OVERSCAN = 20;

export interface DiffTarget {
  side: OpenSide;
  file: FileChange;
  /** The new-side line to show first. */
  line?: number;
}

export interface DiffPaneProps {
  /** The tab's diff calls: the loads, the writes and the preview go through them. */
  diffs: DiffCalls;
  target: DiffTarget;
  status: RepoStatus;
  busy: boolean;
  submit: Submit;
  layout: 'inline' | 'split';
  onLayout: (l: 'inline' | 'split') => void;
  ignoreWhitespace: boolean;
  onIgnoreWhitespace: (on: boolean) => void;
  onClose: () => void;
  onStepFile: (direction: 1 | -1, dry: boolean) => true | string;
  onMenu: (subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement) => void;
  active: boolean;
  maximised: boolean;
  onMaximise: () => void;
  /** For a range: the combined diff or one per commit. */
  rangeView: RangeView;
  onRangeView: (v: RangeView) => void;
  /** Opens the log folder from a preview that failed to draw. */
  onShowLogs: () => void;
  /** Who takes the focus back when the pane goes while holding it (its opener; none after a step to another file). */
  focusBack?: () => HTMLElement | null;
}

/** The pane's model for its file and side, its diff loading while the pane shows it, and what its writes show. */
function usePaneModel(props: DiffPaneProps, enabled: boolean) {
  const { diffs, target, ignoreWhitespace, status } = props;
  const key = targetKey(target);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the target's content: a target made anew for the same file and side keeps its model
  const model = useMemo(() => new DiffPaneModel(diffs, target.file, target.side, ignoreWhitespace), [diffs, key, ignoreWhitespace]);
  useEffect(() => () => model.dispose(), [model]);
  const seen = isWorkingSide(target.side) ? status : null;
  useEffect(() => {
    if (enabled) model.refresh(status);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the working side reads again on a new status; a commit's diff does not change with it
  }, [model, seen, enabled]);
  const view = useSyncExternalStore(model.loader.subscribe, model.loader.get, model.loader.get);
  const writes = useSyncExternalStore(model.subscribe, model.get, model.get);
  // Settling follows every drawing: the write queue's state and the status it was drawn with.
  useEffect(() => model.follow({ status, busy: props.busy, submit: props.submit }));
  return { model, view, writes };
}

export function DiffPane(props: DiffPaneProps) {
  const { target, status } = props;
  const { dispatcher, scoped } = useCommands();
  const diffKey = scoped('diff');
  const side = target.side;
  const working = isWorkingSide(side) ? side : null;
  const range = typeof side === 'object' && side.kind === 'range' ? side : null;
  const byCommit = range !== null && showsByCommit(range, props.rangeView);
  const { model, view, writes } = usePaneModel(props, !byCommit);
  const inList = model.inList(status);
  const viewport = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const height = useHeight(viewport, 600);
  const [cursor, setCursor] = useState(0);
  // Side by side, each half scrolls sideways on its own, through the bars under the viewport.
  const [halfX, setHalfX] = useState<[number, number]>([0, 0]);
  const bars = useRef<[HTMLDivElement | null, HTMLDivElement | null]>([null, null]);
  const [confirm, setConfirm] = useState<{ hunk: number; fingerprint: string; at: { x: number; y: number } } | null>(null);
  const [fileConfirm, setFileConfirm] = useState<{ x: number; y: number } | null>(null);
  const kind = previewKind(target.file.path);
  const [previewOn, setPreviewOn] = useState(() => opensOnPreview(target.file.path, range !== null));
  const [previewError, setPreviewError] = useState<string | null>(null);

  const diff = model.diff();
  const rows = useMemo(() => (diff ? (props.layout === 'split' ? splitRows(diff) : inlineRows(diff)) : []), [diff, props.layout]);
  const headers = useMemo(() => headerRows(rows), [rows]);
  const measured = useMemo(() => (diff ? diffWidths(diff) : null), [diff]);
  const widths = useMemo(() => (measured ? contentWidths(measured) : null), [measured]);
  const digits = measured?.digits ?? 1;

  const focusBack = useRef(props.focusBack);
  focusBack.current = props.focusBack;
  useLayoutEffect(() => {
    const el = root.current;
    return () => {
      if (el?.contains(document.activeElement)) void returnFocusLater(el, () => focusBack.current?.() ?? null);
    };
  }, []);

  const reason = model.hunkReason(props.busy);
  const filesOff = model.filesOff(status, props.busy);

  const scrollToRow = (row: number) => {
    const el = viewport.current;
    if (el) el.scrollTop = row * DIFF_ROW;
    setScrollTop(row * DIFF_ROW);
  };

  // A target with a line (an AI note's) shows that line once its rows are there.
  const shownLine = useRef<number | null>(null);
  useEffect(() => {
    const line = target.line ?? null;
    if (line === null || rows.length === 0 || shownLine.current === line) return;
    shownLine.current = line;
    const row = rowOfLine(rows, line);
    if (row >= 0) scrollToRow(Math.max(0, row - 2));
  }, [rows, target.line]);

  const stepAnswer = (direction: 1 | -1) => stepHunk(headers, cursor, viewport.current?.scrollTop ?? scrollTop, viewport.current?.clientHeight ?? height, direction);

  const scope: ScopedSource = {
    contains: (el) => el !== null && root.current !== null && root.current.contains(el),
    enabled: (id) => {
      if (id === 'diff.nextHunk' || id === 'diff.previousHunk') {
        const a = stepAnswer(id === 'diff.nextHunk' ? 1 : -1);
        return typeof a === 'string' ? a : true;
      }
      if (id === 'diff.nextFile' || id === 'diff.previousFile') return props.onStepFile(id === 'diff.nextFile' ? 1 : -1, true);
      return REASONS.diff;
    },
    run: (id) => {
      if (id === 'diff.nextHunk' || id === 'diff.previousHunk') {
        const a = stepAnswer(id === 'diff.nextHunk' ? 1 : -1);
        if (typeof a === 'number') {
          setCursor(a);
          scrollToRow(headers[a]!);
        }
      } else if (id === 'diff.nextFile' || id === 'diff.previousFile') props.onStepFile(id === 'diff.nextFile' ? 1 : -1, false);
    },
  };
  useScope(dispatcher, 'diff', scope, props.active);

  const first = Math.max(0, Math.floor(scrollTop / DIFF_ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / DIFF_ROW) + OVERSCAN);
  const name = target.file.status === 'renamed' && target.file.oldPath ? `${target.file.oldPath} \u2192 ${target.file.path}` : target.file.path;
  const error = writes.error ?? view.error;

  const menuSubject = fileMenuSubject(target);
  const label = sideLabel(side);
  const note = range !== null ? rangeNote(range, byCommit) : null;

  let body: ReactNode;
  if (working !== null && !inList) body = <div className="vorn-diff-message">{DIFF_TEXTS.missing(working, lastSegment(target.file.path))}</div>;
  else if (range !== null && byCommit) body = <ByCommit diffs={props.diffs} range={range} file={target.file} ignoreWhitespace={props.ignoreWhitespace} />;
  else if (diff?.binary) body = <div className="vorn-diff-message">{DIFF_TEXTS.binary}</div>;
  else if (diff && rows.length === 0) body = <div className="vorn-diff-message">{DIFF_TEXTS.empty}</div>;
  else body = null;

  return (
    <div
      ref={root}
      className="vorn-diff"
      data-diff-side={wireSide(side).kind}
      data-diff-path={target.file.path}
      onKeyDown={(e) => {
        // Escape closes the pane from anywhere in it, unless a text field or an open question takes it.
        if (e.key === 'Escape' && !e.defaultPrevented && !isTextField(e.target) && confirm === null && fileConfirm === null) {
          e.preventDefault();
          props.onClose();
          return;
        }
        const id = diffKey(e.nativeEvent);
        if (id === null) return;
        e.preventDefault();
        dispatcher.run(id, e.target as Element);
      }}
    >
      <DiffHead
        name={name}
        label={label}
        onMenu={(at, element) => props.onMenu(menuSubject, at, element)}
        working={working}
        filesOff={filesOff}
        onFiles={(action) => void model.runFiles(action)}
        onAskDiscard={setFileConfirm}
        range={range}
        byCommit={byCommit}
        onRangeView={props.onRangeView}
        preview={kind}
        previewOn={previewOn}
        onPreview={setPreviewOn}
        layout={props.layout}
        onLayout={props.onLayout}
        ignoreWhitespace={props.ignoreWhitespace}
        onIgnoreWhitespace={props.onIgnoreWhitespace}
        maximised={props.maximised}
        onMaximise={props.onMaximise}
        onClose={props.onClose}
      />
      {note !== null && <div className="vorn-diff-note">{note}</div>}
      {writes.stale && (
        <div className="vorn-diff-note" role="status">
          {errorSentence('staleDiff')}
        </div>
      )}
      {(previewOn ? previewError : error) !== null && !writes.stale && (
        <div className="vorn-line-error" role="alert">
          {errorSentence((previewOn ? previewError : error)!)}
        </div>
      )}
      {kind && previewOn ? (
        <PaneBoundary area="diff" showLogs={props.onShowLogs}>
          <PreviewPane source={props.diffs} target={{ side: wireSide(target.side), path: target.file.path, oldPath: target.file.oldPath ?? null }} kind={kind} reloadKey={view.answered} onError={setPreviewError} />
        </PaneBoundary>
      ) : body ?? (
        <div
          ref={viewport}
          className="vorn-viewport"
          tabIndex={0}
          aria-label={name}
          onScroll={(e) => {
            setScrollTop(e.currentTarget.scrollTop);
            if (confirm) setConfirm(null);
          }}
          onKeyDown={(e) => {
            if (props.layout === 'split' && (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
              e.preventDefault();
              for (const bar of bars.current) if (bar) bar.scrollLeft += e.key === 'ArrowLeft' ? -40 : 40;
            }
          }}
          onWheel={(e) => {
            if (props.layout !== 'split' || e.ctrlKey) return;
            const dx = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.shiftKey ? e.deltaY : 0;
            if (dx === 0) return;
            const box = e.currentTarget.getBoundingClientRect();
            const half = e.clientX < box.left + box.width / 2 ? 0 : 1;
            const unit = e.deltaMode === 1 ? DIFF_ROW : e.deltaMode === 2 ? box.width / 2 : 1;
            const bar = bars.current[half];
            if (bar) bar.scrollLeft += dx * unit;
          }}
        >
          <div style={{ height: rows.length * DIFF_ROW + (diff?.truncated ? DIFF_ROW : 0), width: props.layout === 'inline' ? (widths?.inline ?? '100%') : '100%' }} />
          {diff &&
            rows.slice(first, last).map((row, k) => {
              const index = first + k;
              const top = index * DIFF_ROW;
              if (row.kind === 'header') {
                const h = diff.hunks[row.hunk]!;
                return (
                  <HunkHeader
                    key={`h${row.hunk}`}
                    top={top}
                    text={row.text}
                    cursor={headers[cursor] === index}
                    actions={hunkActions(wireSide(side).kind, h)}
                    reason={reason}
                    onAction={(a, el) => {
                      if (reason !== null) return;
                      if (a === 'discardHunk') {
                        const r = el.getBoundingClientRect();
                        const above = popoverAbove(window.innerHeight - r.bottom, r.top);
                        setConfirm({ hunk: row.hunk, fingerprint: diff.fingerprint, at: { x: r.left, y: above ? r.top - 100 : r.bottom + 4 } });
                      } else void model.runHunk(a, row.hunk);
                    }}
                  />
                );
              }
              if (row.kind === 'partial') {
                return (
                  <div key={`p${row.hunk}`} className="vorn-diff-row vorn-diff-message" style={{ top }}>
                    {DIFF_TEXTS.partial}
                  </div>
                );
              }
              if (row.kind === 'line') {
                return (
                  <InlineLine key={`l${index}`} top={top} row={row} line={diff.hunks[row.hunk]!.lines[row.line]!} digits={digits} width={widths?.inline} />
                );
              }
              return (
                <div key={`s${index}`} className="vorn-diff-row" style={{ top, width: '100%' }}>
                  <SplitCell cell={row.left} diff={diff} hunk={row.hunk} digits={digits} x={halfX[0]} />
                  <SplitCell cell={row.right} diff={diff} hunk={row.hunk} digits={digits} x={halfX[1]} />
                </div>
              );
            })}
          {diff?.truncated && (
            <div className="vorn-diff-row vorn-diff-message" style={{ top: rows.length * DIFF_ROW }}>
              {DIFF_TEXTS.truncated}
            </div>
          )}
        </div>
      )}
      {!previewOn && body === null && props.layout === 'split' && widths && (
        <div className="vorn-split-bars">
          {([0, 1] as const).map((half) => (
            <div
              key={half}
              ref={(el) => {
                bars.current[half] = el;
              }}
              className="vorn-split-bar"
              onScroll={(e) => {
                const x = e.currentTarget.scrollLeft;
                setHalfX((h) => (half === 0 ? [x, h[1]] : [h[0], x]));
              }}
            >
              <div style={{ width: half === 0 ? widths.left : widths.right, height: 1 }} />
            </div>
          ))}
        </div>
      )}
      {confirm && (
        <ConfirmPopover
          text={DIFF_TEXTS.discardQuestion}
          confirmLabel={DIFF_TEXTS.discard}
          at={confirm.at}
          onConfirm={() => {
            const { hunk, fingerprint } = confirm;
            setConfirm(null);
            void model.runHunk('discardHunk', hunk, fingerprint);
          }}
          onCancel={() => setConfirm(null)}
          onDismiss={() => setConfirm(null)}
        />
      )}
      {fileConfirm && (
        <ConfirmPopover
          text={discardOneText(target.file)}
          confirmLabel={DIFF_TEXTS.discard}
          at={fileConfirm}
          onConfirm={() => {
            setFileConfirm(null);
            void model.runFiles('discardFiles');
          }}
          onCancel={() => setFileConfirm(null)}
          onDismiss={() => setFileConfirm(null)}
        />
      )}
    </div>
  );
}

const isTextField = (el: EventTarget) => el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && el.type !== 'checkbox') || (el instanceof HTMLElement && el.isContentEditable);

/** The file menu of the pane's file, as the list it came from would open it. */
export function fileMenuSubject(target: DiffTarget): MenuSubject {
  const side = target.side;
  if (isWorkingSide(side)) return { kind: side, files: [target.file], folder: null };
  if (side.kind === 'commit') return { kind: 'commit', sha: side.sha, stash: side.stash === true, files: [target.file] };
  // A range's version of the file is the one its newest commit that changes it left.
  const newest = side.commits.find((c) => c.touches)?.sha ?? side.to;
  return { kind: 'range', sha: newest, files: [target.file] };
}
