import { describe, expect, it } from 'vitest';
import { COLUMN_WIDTH, defaultLayout, type ColumnsLayout, type SizedColumn } from '../app/layout';
import { COLUMNS_BUTTON_ROOM, fitColumns, LABEL_ROOM, MESSAGE_MIN } from './columnFit';

const stored = (change: { shown?: Partial<ColumnsLayout['shown']>; widths?: Partial<ColumnsLayout['widths']> } = {}): ColumnsLayout => {
  const base = defaultLayout().columns;
  return { ...base, shown: { ...base.shown, ...change.shown }, widths: { ...base.widths, ...change.widths } };
};

/** The drawn sized columns and their widths, left to right, and the message's width. */
function drawn(layout: ColumnsLayout, pane: number, graph: number) {
  const fit = fitColumns(layout, pane, graph);
  const columns = (['refs', 'author', 'date', 'sha'] as SizedColumn[]).filter((c) => fit.shown[c]).map((c) => `${c} ${fit.widths[c]}`);
  const fixed = (['refs', 'author', 'date', 'sha'] as SizedColumn[]).reduce((sum, c) => sum + (fit.shown[c] ? fit.widths[c] : 0), 0);
  return { columns, message: pane - fixed - (fit.shown.graph ? graph : 0) };
}

describe('the graph columns in a narrow pane', () => {
  it.each([
    // The stored widths fit: drawn as stored.
    { name: 'a wide pane', layout: stored(), pane: 790, graph: 88, columns: ['refs 180', 'author 140', 'date 112'], message: 270 },
    // The smallest window with both side panels: the author goes, the refs give way down to
    // their label's room, the date keeps its label's room.
    { name: 'the smallest window', layout: stored(), pane: 450, graph: 88, columns: ['refs 100', 'date 112'], message: 150 },
    // Room enough at the floors: everything stays, the refs give way first, then the author.
    { name: 'a little short', layout: stored(), pane: 600, graph: 88, columns: ['refs 110', 'author 140', 'date 112'], message: 150 },
    { name: 'shorter', layout: stored(), pane: 520, graph: 88, columns: ['refs 96', 'author 74', 'date 112'], message: 150 },
    // The SHA goes first, before the author.
    { name: 'the SHA shown', layout: stored({ shown: { sha: true } }), pane: 560, graph: 88, columns: ['refs 96', 'author 60', 'date 90', 'sha 76'], message: 150 },
    { name: 'the SHA shown, narrower', layout: stored({ shown: { sha: true } }), pane: 520, graph: 88, columns: ['refs 96', 'author 74', 'date 112'], message: 150 },
    // A wide graph leaves room for the refs alone.
    { name: 'a wide graph', layout: stored(), pane: 450, graph: 200, columns: ['refs 100'], message: 150 },
    // The graph column hidden leaves its room to the others.
    { name: 'no graph column', layout: stored({ shown: { graph: false } }), pane: 450, graph: 88, columns: ['refs 96', 'author 92', 'date 112'], message: 150 },
    // A column stored narrower than its floor is drawn as stored.
    { name: 'a narrow stored date', layout: stored({ widths: { date: 70 } }), pane: 450, graph: 88, columns: ['refs 142', 'date 70'], message: 150 },
    // Nothing left but the graph: every fixed column collapses.
    { name: 'a sliver', layout: stored(), pane: 300, graph: 200, columns: [], message: 100 },
  ])('$name', ({ layout, pane, graph, columns, message }) => {
    expect(drawn(layout, pane, graph)).toEqual({ columns, message });
  });

  it('never leaves the message narrower than its minimum while a column can still give way, nor draws past the pane', () => {
    for (const sha of [false, true])
      for (let pane = 200; pane <= 1200; pane += 7)
        for (const graph of [88, 140, 200]) {
          const layout = stored({ shown: { sha } });
          const fit = fitColumns(layout, pane, graph);
          const { message } = drawn(layout, pane, graph);
          const anyShown = (['refs', 'author', 'date', 'sha'] as SizedColumn[]).some((c) => fit.shown[c]);
          // While a fixed column is drawn, it and the graph leave the message its minimum inside the pane.
          if (anyShown) expect(message, `pane ${pane}, graph ${graph}`).toBeGreaterThanOrEqual(MESSAGE_MIN);
          else expect(message).toBe(pane - graph);
          // A shown column is never drawn wider than stored, nor collapsed while the stored widths fit.
          for (const c of ['refs', 'author', 'date', 'sha'] as SizedColumn[]) if (fit.shown[c]) expect(fit.widths[c]).toBeLessThanOrEqual(layout.widths[c]);
          // Nor narrower than its minimum or its header label's room: "Branch / Tag" stays whole.
          for (const c of ['refs', 'author', 'date', 'sha'] as SizedColumn[])
            if (fit.shown[c]) expect(fit.widths[c], `${c}, pane ${pane}`).toBeGreaterThanOrEqual(Math.max(COLUMN_WIDTH[c].min, LABEL_ROOM[c] ?? 0));
        }
  });

  it('leaves the stored layout itself as it was and answers it unchanged when it fits', () => {
    const layout = stored();
    const copy = structuredClone(layout);
    fitColumns(layout, 450, 88);
    expect(layout).toEqual(copy);
    expect(fitColumns(layout, 1000, 88)).toBe(layout);
    // A pane not measured yet draws the stored layout.
    expect(fitColumns(layout, 0, 88)).toBe(layout);
  });

  it('keeps the room of the "Columns" button over the rightmost column', () => {
    const fit = fitColumns(stored({ widths: { date: 240 } }), 460, 88);
    expect(fit.shown.date).toBe(true);
    expect(fit.widths.date).toBeGreaterThanOrEqual(60 + COLUMNS_BUTTON_ROOM);
  });
});
