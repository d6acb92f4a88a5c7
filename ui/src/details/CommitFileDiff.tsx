// One file of a commit as its diff against the commit's first parent: read-only, inline,
// drawn 20 px rows at a time, with the commit file menu on its title.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { FileChange, FileDiff } from '../shared/api/types';
import type { DiffRequest } from '../shared/api/types';
import { errorSentence } from '../shared/error';
import { DIFF_ROW, DIFF_TEXTS, DiffLoader, gutterDigits, inlineRows } from '../repo/diff';
import type { MenuSubject } from '../repo/fileMenu';
import { lastSegment } from '../repo/lists';
import { useHeight } from '../repo/useHeight';
import { Icon } from '../views/shared/Icon';
import { useCommands } from '../views/commands';
import { REASONS } from '../stores/dispatcher';
import { useScope } from '../repo/useScope';

const OVERSCAN = 20;

export interface CommitFileDiffProps {
  api: { getDiff(path: string, req: DiffRequest): Promise<FileDiff> };
  path: string;
  sha: string;
  stash: boolean;
  file: FileChange;
  onClose(): void;
  onMenu(subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement): void;
  /** Next (1) or previous (-1) file of the commit's list; a dry run only answers. */
  onStepFile(direction: 1 | -1, dry: boolean): true | string;
  active: boolean;
}

export function CommitFileDiff(p: CommitFileDiffProps) {
  const loader = useMemo(
    () => new DiffLoader(p.api, p.path, { path: p.file.path, oldPath: p.file.oldPath, side: { kind: 'commit', sha: p.sha }, ignoreWhitespace: false }),
    [p.api, p.path, p.sha, p.file.path, p.file.oldPath],
  );
  useEffect(() => {
    loader.refresh(p.sha);
    return () => loader.stop();
  }, [loader]);
  const view = useSyncExternalStore(loader.subscribe, loader.get);
  const diff = view.diff;
  const rows = useMemo(() => (diff ? inlineRows(diff) : []), [diff]);
  const digits = diff ? gutterDigits(diff) : 1;
  const viewport = useRef<HTMLDivElement>(null);
  const height = useHeight(viewport, 600);
  const [top, setTop] = useState(0);
  const name = lastSegment(p.file.path);
  const root = useRef<HTMLDivElement>(null);
  const { dispatcher, scoped } = useCommands();
  const diffKey = scoped('diff');
  const fileStep = (id: string) => (id === 'diff.nextFile' ? 1 : id === 'diff.previousFile' ? -1 : null);
  useScope(
    dispatcher,
    'diff',
    {
      contains: (el) => el !== null && root.current !== null && root.current.contains(el),
      enabled: (id) => {
        const dir = fileStep(id);
        return dir === null ? REASONS.diff : p.onStepFile(dir, true);
      },
      run: (id) => {
        const dir = fileStep(id);
        if (dir !== null) p.onStepFile(dir, false);
      },
    },
    p.active,
  );
  const subject: MenuSubject = { kind: 'commit', sha: p.sha, stash: p.stash, files: [p.file] };

  const first = Math.max(0, Math.floor(top / DIFF_ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / DIFF_ROW) + OVERSCAN);
  const gutter = { width: `calc(${digits}ch + 12px)` };
  const drawn = [];
  for (let i = first; i < last; i++) {
    const row = rows[i]!;
    const y = i * DIFF_ROW;
    if (row.kind === 'header')
      drawn.push(
        <div key={i} className="vorn-diff-row vorn-hunk-head" style={{ top: y }}>
          <span className="vorn-diff-text">{row.text}</span>
        </div>,
      );
    else if (row.kind === 'partial')
      drawn.push(
        <div key={i} className="vorn-diff-row vorn-diff-message" style={{ top: y }}>
          {DIFF_TEXTS.partial}
        </div>,
      );
    else {
      const line = diff!.hunks[row.hunk]!.lines[row.line]!;
      drawn.push(
        <div key={i} className="vorn-diff-row" data-kind={row.type} style={{ top: y }}>
          <span className="vorn-gutter" style={gutter}>
            {row.old ?? ''}
          </span>
          <span className="vorn-gutter" style={gutter}>
            {row.new ?? ''}
          </span>
          <span className="vorn-diff-text">{line.kind === 'noNewline' ? line.text.trimStart() : line.text}</span>
        </div>,
      );
    }
  }

  return (
    <div
      ref={root}
      className="vorn-diff"
      data-diff-side="commit"
      data-diff-path={p.file.path}
      onKeyDown={(e) => {
        const id = diffKey(e.nativeEvent);
        if (id === null) return;
        e.preventDefault();
        dispatcher.run(id, e.target as Element);
      }}
    >
      <div className="vorn-diff-head">
        <span
          className="vorn-diff-title"
          title={p.file.path}
          onContextMenu={(e) => {
            e.preventDefault();
            p.onMenu(subject, { x: e.clientX, y: e.clientY }, e.currentTarget);
          }}
        >
          {name}
        </span>
        <span className="vorn-side-label vorn-mono">{p.sha.slice(0, 7)}</span>
        <button
          type="button"
          className="vorn-icon-button"
          aria-label={DIFF_TEXTS.fileActions}
          title={DIFF_TEXTS.fileActions}
          aria-haspopup="menu"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            p.onMenu(subject, { x: r.left, y: r.bottom }, e.currentTarget);
          }}
        >
          <Icon name="more" size={14} />
        </button>
        <div className="vorn-diff-tools">
          <button type="button" className="vorn-icon-button" aria-label={DIFF_TEXTS.close} title={DIFF_TEXTS.closeTip} onClick={p.onClose}>
            <Icon name="close" size={12} />
          </button>
        </div>
      </div>
      {view.error !== null && (
        <div className="vorn-line-error" role="alert">
          {errorSentence(view.error)}
        </div>
      )}
      {diff?.binary ? (
        <div className="vorn-diff-message">{DIFF_TEXTS.binary}</div>
      ) : diff && rows.length === 0 ? (
        <div className="vorn-diff-message">{DIFF_TEXTS.empty}</div>
      ) : (
        <div ref={viewport} className="vorn-viewport" tabIndex={0} aria-label={name} aria-busy={diff === null || undefined} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
          <div style={{ height: rows.length * DIFF_ROW, position: 'relative' }}>{drawn}</div>
        </div>
      )}
    </div>
  );
}
