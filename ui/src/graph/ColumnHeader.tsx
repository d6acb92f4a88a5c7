// The graph's column header: labels, resizable columns, and the "Columns" menu that shows
// and hides the optional columns and the stash rows.

import { useRef, useState, type CSSProperties } from 'react';
import { COLUMN_WIDTH, layoutStore, useColumns, type ColumnsLayout, type GraphColumn, type LayoutStore, type SizedColumn } from '../model/app/layout';
import { ContextMenu, type MenuEntry } from '../kit/ContextMenu';
import { PaneSplitter } from '../kit/SmallViews';
import type { Edge } from '../kit/splitter';
import { GRAPH_TEXTS } from '../model/graph/texts';

export type HeaderColumn = GraphColumn | 'message';

export const COLUMN_LABELS: Record<HeaderColumn, string> = GRAPH_TEXTS.columns;

const ORDER: readonly HeaderColumn[] = ['refs', 'graph', 'message', 'author', 'date', 'sha'];
const COLUMN_STEP = 8;

export interface HeaderCell {
  column: HeaderColumn;
  /** The edge carrying the column's splitter, or null for a fixed column. */
  resize: Edge | null;
  /** The rightmost optional column leaves room for the "Columns" button. */
  buttonRoom: boolean;
}

export function headerCells(layout: ColumnsLayout): HeaderCell[] {
  const shown = ORDER.filter((c) => c === 'message' || layout.shown[c]);
  const room = (['sha', 'date', 'author'] as const).find((c) => layout.shown[c]) ?? null;
  return shown.map((column) => ({
    column,
    resize: column === 'refs' ? 'right' : column === 'author' || column === 'date' || column === 'sha' ? 'left' : null,
    buttonRoom: column === room,
  }));
}

export type ColumnAction = { kind: 'column'; column: GraphColumn } | { kind: 'stashes' };

export function columnMenu(layout: ColumnsLayout): MenuEntry<ColumnAction>[] {
  return [
    ...(['refs', 'graph', 'author', 'date', 'sha'] as const).map(
      (column): MenuEntry<ColumnAction> => ({ kind: 'item', key: column, label: COLUMN_LABELS[column], action: { kind: 'column', column }, checked: layout.shown[column] }),
    ),
    { kind: 'separator', key: 'sep' },
    { kind: 'item', key: 'stashes', label: GRAPH_TEXTS.stashes, action: { kind: 'stashes' }, checked: layout.stashes },
  ];
}

export function applyColumnAction(store: LayoutStore, action: ColumnAction): void {
  const cur = store.get().columns;
  if (action.kind === 'stashes') store.setShowStashes(!cur.stashes);
  else store.setColumnShown(action.column, !cur.shown[action.column]);
}

/** The width a column is drawn at: live while dragging, else the stored one; the graph's comes from its lanes. */
export const columnStyle = (column: HeaderColumn, layout: ColumnsLayout, live: Partial<Record<SizedColumn, number>> = {}): CSSProperties =>
  column === 'message' ? { flex: '1 1 0', minWidth: 0 }
  : column === 'graph' ? { flex: '0 0 var(--graph-w)' }
  : { flex: `0 0 ${live[column] ?? layout.widths[column]}px` };

/**
 * The header over the graph's rows. `drawn` is the columns as the rows draw them (narrower,
 * or some collapsed, in a narrow pane); the menu shows the stored choice.
 */
export function ColumnHeader({ store = layoutStore, drawn }: { store?: LayoutStore; drawn?: ColumnsLayout }) {
  const layout = useColumns(store);
  const cellsLayout = drawn ?? layout;
  const [live, setLive] = useState<Partial<Record<SizedColumn, number>>>({});
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const cells = useRef<Partial<Record<SizedColumn, HTMLDivElement | null>>>({});

  const splitter = (column: SizedColumn, edge: Edge) => {
    const bound = COLUMN_WIDTH[column];
    const label = COLUMN_LABELS[column];
    return (
      <PaneSplitter
        label={GRAPH_TEXTS.resizeColumn(label)}
        edge={edge}
        value={live[column] ?? layout.widths[column]}
        min={bound.min}
        max={bound.max}
        step={COLUMN_STEP}
        measure={() => ({ width: cells.current[column]?.getBoundingClientRect().width ?? layout.widths[column], min: bound.min, max: bound.max })}
        show={(w) => setLive((l) => ({ ...l, [column]: w }))}
        commit={(w) => {
          store.setColumnWidth(column, w);
          setLive((l) => ({ ...l, [column]: undefined }));
        }}
        onReset={() => {
          store.setColumnWidth(column, bound.initial);
          setLive((l) => ({ ...l, [column]: undefined }));
        }}
      />
    );
  };

  return (
    <div
      className="vorn-graph-header"
      role="row"
      onContextMenu={(e) => {
        e.preventDefault();
        setMenuAt({ x: e.clientX, y: e.clientY });
      }}
    >
      <div className="vorn-graph-header-cells">
        {headerCells(cellsLayout).map(({ column, resize, buttonRoom }) => (
          <div
            key={column}
            role="columnheader"
            className="vorn-graph-header-cell"
            data-column={column}
            style={columnStyle(column, cellsLayout, live)}
            ref={(el) => {
              if (column !== 'message' && column !== 'graph') cells.current[column] = el;
            }}
          >
            {resize === 'left' && splitter(column as SizedColumn, 'left')}
            <span className="vorn-graph-header-label">{COLUMN_LABELS[column]}</span>
            {buttonRoom && <span className="vorn-graph-columns-room" />}
            {resize === 'right' && splitter(column as SizedColumn, 'right')}
          </div>
        ))}
      </div>
      <button
        ref={button}
        type="button"
        className="vorn-graph-columns"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenuAt({ x: r.right, y: r.bottom });
        }}
      >
        {GRAPH_TEXTS.columnsMenu}
      </button>
      {menuAt && (
        <ContextMenu
          entries={columnMenu(layout)}
          at={menuAt}
          label={GRAPH_TEXTS.columnsMenu}
          opener={button.current}
          onChoose={(a) => applyColumnAction(store, a)}
          onClose={() => {
            setMenuAt(null);
            button.current?.focus();
          }}
        />
      )}
    </div>
  );
}
