// The interface's memory of its own layout ("vorn.layout"): panel widths, graph
// columns and the staged list's height. One store per page, kept in local storage.

import { useSyncExternalStore } from 'react';
import { STORAGE_KEYS, pageStorage, writeText, type StorageLike } from '../../lib/storage';
import { Listeners } from '../../lib/store';

export type PanelName = 'sidebar' | 'details';
export type GraphColumn = 'refs' | 'graph' | 'author' | 'date' | 'sha';
export type SizedColumn = 'refs' | 'author' | 'date' | 'sha';

export interface PanelLayout {
  width: number;
  collapsed: boolean;
}

export interface ColumnsLayout {
  shown: Record<GraphColumn, boolean>;
  widths: Record<SizedColumn, number>;
  stashes: boolean;
}

export interface Layout {
  panels: Record<PanelName, PanelLayout>;
  columns: ColumnsLayout;
  staging: { stagedHeight: number };
}

export const GRAPH_COLUMN_ORDER: readonly GraphColumn[] = ['refs', 'graph', 'author', 'date', 'sha'];

interface Bound {
  initial: number;
  min: number;
  max: number;
}

export const PANEL_WIDTH: Record<PanelName, Bound> = {
  sidebar: { initial: 260, min: 180, max: 480 },
  details: { initial: 380, min: 300, max: 640 },
};
export const COLUMN_WIDTH: Record<SizedColumn, Bound> = {
  refs: { initial: 180, min: 80, max: 480 },
  author: { initial: 140, min: 60, max: 360 },
  date: { initial: 112, min: 60, max: 240 },
  sha: { initial: 76, min: 60, max: 160 },
};
const COLUMN_SHOWN: Record<GraphColumn, boolean> = { refs: true, graph: true, author: true, date: true, sha: false };
const STAGED_HEIGHT: Bound = { initial: 116, min: 60, max: 640 };

function clampWhole(value: number, bound: Bound): number {
  return Math.round(Math.min(bound.max, Math.max(bound.min, value)));
}

function size(value: unknown, bound: Bound): number {
  return typeof value === 'number' && Number.isFinite(value) ? clampWhole(value, bound) : bound.initial;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});

export function defaultLayout(): Layout {
  return parseLayout(null);
}

/** Reads a stored layout leniently: each valid field is kept, everything else is initial. */
export function parseLayout(raw: string | null): Layout {
  let stored: unknown = null;
  if (raw !== null) {
    try {
      stored = JSON.parse(raw);
    } catch {
      stored = null;
    }
  }
  const root = obj(stored);
  const panels = obj(root.panels);
  const columns = obj(root.columns);
  const shown = obj(columns.shown);
  const widths = obj(columns.widths);
  const panel = (name: PanelName): PanelLayout => {
    const p = obj(panels[name]);
    return { width: size(p.width, PANEL_WIDTH[name]), collapsed: p.collapsed === true };
  };
  const shownFlags = {} as Record<GraphColumn, boolean>;
  for (const c of GRAPH_COLUMN_ORDER) shownFlags[c] = typeof shown[c] === 'boolean' ? (shown[c] as boolean) : COLUMN_SHOWN[c];
  const widthValues = {} as Record<SizedColumn, number>;
  for (const c of Object.keys(COLUMN_WIDTH) as SizedColumn[]) widthValues[c] = size(widths[c], COLUMN_WIDTH[c]);
  return {
    panels: { sidebar: panel('sidebar'), details: panel('details') },
    columns: { shown: shownFlags, widths: widthValues, stashes: columns.stashes !== false },
    staging: { stagedHeight: size(obj(root.staging).stagedHeight, STAGED_HEIGHT) },
  };
}

export class LayoutStore {
  private lastWritten: string | null = null;
  private cacheKey: string | null | undefined = undefined;
  private cached: Layout = defaultLayout();
  private readonly listeners = new Listeners();

  constructor(private readonly storage: StorageLike | null) {}

  private raw(): string | null {
    try {
      return this.storage ? this.storage.getItem(STORAGE_KEYS.layout) : this.lastWritten;
    } catch {
      return this.lastWritten;
    }
  }

  get = (): Layout => {
    const raw = this.raw();
    if (raw !== this.cacheKey) {
      this.cached = parseLayout(raw);
      this.cacheKey = raw;
    }
    return this.cached;
  };

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.subscribe(listener);
  };

  private save(next: Layout): void {
    const text = JSON.stringify(next);
    this.lastWritten = text;
    writeText(this.storage, STORAGE_KEYS.layout, text);
    this.cacheKey = this.raw();
    this.cached = next;
    this.listeners.notify();
  }

  setPanel(name: PanelName, patch: Partial<PanelLayout>): void {
    const cur = this.get();
    const merged = { ...cur.panels[name], ...patch };
    merged.width = size(merged.width, PANEL_WIDTH[name]);
    this.save({ ...cur, panels: { ...cur.panels, [name]: merged } });
  }

  togglePanel(name: PanelName): void {
    const cur = this.get();
    this.save({ ...cur, panels: { ...cur.panels, [name]: { ...cur.panels[name], collapsed: !cur.panels[name].collapsed } } });
  }

  setColumnShown(column: GraphColumn, shown: boolean): void {
    const cur = this.get();
    this.save({ ...cur, columns: { ...cur.columns, shown: { ...cur.columns.shown, [column]: shown } } });
  }

  setShowStashes(shown: boolean): void {
    const cur = this.get();
    this.save({ ...cur, columns: { ...cur.columns, stashes: shown } });
  }

  setColumnWidth(column: SizedColumn, width: number): void {
    const cur = this.get();
    const w = size(width, COLUMN_WIDTH[column]);
    this.save({ ...cur, columns: { ...cur.columns, widths: { ...cur.columns.widths, [column]: w } } });
  }

  setStagedHeight(height: number): void {
    const cur = this.get();
    this.save({ ...cur, staging: { stagedHeight: size(height, STAGED_HEIGHT) } });
  }
}

export const layoutStore = new LayoutStore(pageStorage());

export function usePanel(name: PanelName, store: LayoutStore = layoutStore): PanelLayout {
  const get = () => store.get().panels[name];
  return useSyncExternalStore(store.subscribe, get, get);
}

export function useColumns(store: LayoutStore = layoutStore): ColumnsLayout {
  const get = () => store.get().columns;
  return useSyncExternalStore(store.subscribe, get, get);
}

export function useStagedHeight(store: LayoutStore = layoutStore): number {
  const get = () => store.get().staging.stagedHeight;
  return useSyncExternalStore(store.subscribe, get, get);
}
