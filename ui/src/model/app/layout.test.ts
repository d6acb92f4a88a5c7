import { describe, expect, it, vi } from 'vitest';
import { LayoutStore, defaultLayout, parseLayout } from './layout';
import type { StorageLike } from '../../lib/storage';

function memory(): StorageLike & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v), removeItem: (k) => void map.delete(k) };
}

describe('the stored layout', () => {
  it('starts from the initial values', () => {
    expect(defaultLayout()).toEqual({
      panels: { sidebar: { width: 260, collapsed: false }, details: { width: 380, collapsed: false } },
      columns: {
        shown: { refs: true, graph: true, author: true, date: true, sha: false },
        widths: { refs: 180, author: 140, date: 112, sha: 76 },
        stashes: true,
      },
      staging: { stagedHeight: 116 },
    });
  });

  it('clamps a sidebar of 1000 to 480 and keeps the other fields', () => {
    const l = parseLayout(JSON.stringify({ panels: { sidebar: { width: 1000 }, details: { width: 400, collapsed: true } }, columns: { shown: { sha: true }, stashes: false } }));
    expect(l.panels.sidebar).toEqual({ width: 480, collapsed: false });
    expect(l.panels.details).toEqual({ width: 400, collapsed: true });
    expect(l.columns.shown.sha).toBe(true);
    expect(l.columns.shown.refs).toBe(true);
    expect(l.columns.stashes).toBe(false);
  });

  it('rounds widths, takes initial values for non-numbers, and resets a corrupt text', () => {
    const l = parseLayout(JSON.stringify({ columns: { widths: { author: 123.6, date: '200', sha: Infinity, refs: 10 } }, staging: { stagedHeight: 9999 } }));
    expect(l.columns.widths).toEqual({ refs: 80, author: 124, date: 112, sha: 76 });
    expect(l.staging.stagedHeight).toBe(640);
    expect(parseLayout('{not json')).toEqual(defaultLayout());
    expect(parseLayout('[1,2]')).toEqual(defaultLayout());
    expect(parseLayout(JSON.stringify({ panels: { sidebar: { collapsed: 'yes' } }, columns: { stashes: 0 } })).panels.sidebar.collapsed).toBe(false);
  });
});

describe('the layout store', () => {
  it('saves changes, clamps them and tells subscribers', () => {
    const storage = memory();
    const store = new LayoutStore(storage);
    const listener = vi.fn();
    store.subscribe(listener);
    store.setPanel('details', { width: 100.4 });
    store.togglePanel('sidebar');
    store.setColumnWidth('sha', 1000);
    store.setColumnShown('author', false);
    store.setShowStashes(false);
    store.setStagedHeight(200.5);
    expect(listener).toHaveBeenCalledTimes(6);
    const saved = JSON.parse(storage.map.get('vorn.layout')!);
    expect(saved.panels).toEqual({ sidebar: { width: 260, collapsed: true }, details: { width: 300, collapsed: false } });
    expect(saved.columns.widths.sha).toBe(160);
    expect(saved.columns.shown.author).toBe(false);
    expect(saved.columns.stashes).toBe(false);
    expect(saved.staging.stagedHeight).toBe(201);
    expect(new LayoutStore(storage).get()).toEqual(store.get());
  });

  it('answers the same record while the stored text is unchanged, and reads a changed text again', () => {
    const storage = memory();
    const store = new LayoutStore(storage);
    const first = store.get();
    expect(store.get()).toBe(first);
    storage.map.set('vorn.layout', JSON.stringify({ panels: { sidebar: { width: 300 } } }));
    expect(store.get().panels.sidebar.width).toBe(300);
  });

  it('keeps working on the text it wrote when storage throws', () => {
    const broken: StorageLike = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
      removeItem: () => undefined,
    };
    const store = new LayoutStore(broken);
    expect(store.get()).toEqual(defaultLayout());
    store.setPanel('sidebar', { width: 222 });
    expect(store.get().panels.sidebar.width).toBe(222);
  });
});
