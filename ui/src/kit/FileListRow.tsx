// One row of a list of changed files, as the commit details and the Changes panel show it:
// a folder with its chevron, or a file with its status glyph and name; selection, focus
// and the context menu belong to the list that holds the row.

import type { CSSProperties, KeyboardEvent, MouseEvent, ReactNode } from 'react';
import { GLYPHS, type ListRow } from '../model/repo/lists';
import { Icon } from './Icon';

export interface FileListRowProps {
  row: ListRow;
  className: string;
  tree: boolean;
  label: string;
  selected: boolean;
  /** Selected beside other rows. */
  picked: boolean;
  /** The file the diff shows. */
  open: boolean;
  tabIndex: number;
  title: string | undefined;
  style: CSSProperties;
  /** The row's place in a list that draws only the rows in view, and the keys it answers. */
  place?: { size: number; position: number; keys: string };
  /** The file's name as shown: its name in a folder, or its whole path. */
  fileName: string;
  /** A deleted file's name is struck through. */
  markDeleted?: boolean;
  /** What follows a folder's name. */
  afterFolder?: ReactNode;
  /** What follows a file's name. */
  afterFile?: ReactNode;
  /** The buttons at the row's end. */
  actions?: ReactNode;
  /** Read after the row's name by assistive technology. */
  description?: string;
  onClick(e: MouseEvent<HTMLDivElement>): void;
  onFocus(): void;
  onKeyDown(e: KeyboardEvent<HTMLDivElement>): void;
  onMenu(at: { x: number; y: number }, row: HTMLElement): void;
}

export function FileListRow(p: FileListRowProps) {
  const { row } = p;
  return (
    <div
      data-key={row.key}
      data-path={row.kind === 'file' ? row.file.path : undefined}
      className={p.className}
      role={p.tree ? 'treeitem' : 'option'}
      aria-level={p.tree ? row.level : undefined}
      aria-setsize={p.place?.size}
      aria-posinset={p.place?.position}
      aria-expanded={row.kind === 'folder' ? row.open : undefined}
      aria-selected={p.selected}
      aria-label={p.label}
      aria-description={p.description}
      aria-keyshortcuts={p.place?.keys}
      data-picked={p.picked || undefined}
      data-open-file={p.open || undefined}
      title={p.title}
      tabIndex={p.tabIndex}
      style={p.style}
      onClick={p.onClick}
      onFocus={p.onFocus}
      onKeyDown={p.onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onMenu({ x: e.clientX, y: e.clientY }, e.currentTarget);
      }}
    >
      {row.kind === 'folder' ? (
        <>
          <Icon name={row.open ? 'chevronDown' : 'chevronRight'} size={12} />
          <span className="vorn-file-name">{row.name}</span>
          {p.afterFolder}
        </>
      ) : (
        <>
          <span className={`vorn-glyph vorn-tone-${GLYPHS[row.file.status].tone}`} aria-hidden="true">
            {GLYPHS[row.file.status].glyph}
          </span>
          <span className={p.markDeleted && row.file.status === 'deleted' ? 'vorn-file-name vorn-file-deleted' : 'vorn-file-name'}>{p.fileName}</span>
          {p.afterFile}
        </>
      )}
      {p.actions}
    </div>
  );
}
