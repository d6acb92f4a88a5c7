// How the graph's columns are drawn in a pane too narrow for their stored widths: the
// fixed columns give way so that the message keeps a readable width and no column runs
// past the pane. Only what is drawn changes; the stored widths stay the user's.

import { COLUMN_WIDTH, type ColumnsLayout, type SizedColumn } from '../app/layout';

/** The message column's narrowest drawn width while other columns can still give way: about 24 characters of a summary. */
export const MESSAGE_MIN = 150;
/** The room the header keeps over the rightmost column for the "Columns" button. */
export const COLUMNS_BUTTON_ROOM = 64;

/**
 * The room a column's header label takes with the cell's padding, where that is more than
 * the column's minimum: "Branch / Tag" is cut short at 80 px.
 */
export const LABEL_ROOM: Partial<Record<SizedColumn, number>> = { refs: 96 };

/** Left to right: the order the shown columns stand in after the message. */
const RIGHT_TO_LEFT: readonly SizedColumn[] = ['sha', 'date', 'author'];
/**
 * Least needed first: the SHA is in the details and hidden by default; the lane dots carry
 * each author's picture or initials; the date is only here; the ref labels are what the
 * graph is read by.
 */
const COLLAPSE_ORDER: readonly SizedColumn[] = ['sha', 'author', 'date', 'refs'];
/**
 * Ref labels give way first: they are pills that end in an ellipsis and show every label
 * on hover. A date or a SHA cut short says nothing.
 */
const SHRINK_ORDER: readonly SizedColumn[] = ['refs', 'author', 'date', 'sha'];

/**
 * The narrowest a shown column is drawn: its minimum or its label's room, and for the
 * rightmost one the room of the "Columns" button above it as well, so that its label stays
 * whole and clear of the button (never wider than the user stored it).
 */
function floorOf(column: SizedColumn, layout: ColumnsLayout, rightmost: SizedColumn | null): number {
  const least = Math.max(COLUMN_WIDTH[column].min, LABEL_ROOM[column] ?? 0);
  const stored = layout.widths[column];
  return column === rightmost ? Math.min(stored, least + COLUMNS_BUTTON_ROOM) : Math.min(stored, least);
}

/**
 * The columns as drawn in a pane `pane` px wide beside a graph column `graph` px wide
 * (used only when the graph is shown). When the stored widths leave the message less than
 * MESSAGE_MIN, the least needed columns collapse until the others fit at their floors,
 * and then the remaining ones shrink towards their floors in SHRINK_ORDER. A pane of
 * unknown width (0) draws the stored layout.
 */
export function fitColumns(layout: ColumnsLayout, pane: number, graph: number): ColumnsLayout {
  if (pane <= 0) return layout;
  const room = pane - MESSAGE_MIN - (layout.shown.graph ? graph : 0);
  const shown = { ...layout.shown };
  const drawn = () => SHRINK_ORDER.filter((c) => shown[c]);
  const rightmost = () => RIGHT_TO_LEFT.find((c) => shown[c]) ?? null;
  const total = (width: (c: SizedColumn) => number) => drawn().reduce((sum, c) => sum + width(c), 0);
  if (total((c) => layout.widths[c]) <= room) return layout;

  for (const column of COLLAPSE_ORDER) {
    const last = rightmost();
    if (total((c) => floorOf(c, layout, last)) <= room) break;
    shown[column] = false;
  }
  const last = rightmost();
  const widths = { ...layout.widths };
  let excess = total((c) => widths[c]) - Math.max(0, room);
  for (const column of drawn()) {
    if (excess <= 0) break;
    const give = Math.min(excess, Math.max(0, widths[column] - floorOf(column, layout, last)));
    widths[column] -= give;
    excess -= give;
  }
  return { ...layout, shown, widths };
}
