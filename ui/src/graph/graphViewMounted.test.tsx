// @vitest-environment happy-dom
// The graph view mounted in a document: where the list stays when a new layout of the
// history arrives after the user scrolled over rows that were already loaded, and where the
// selection goes when its commit left with a deleted branch.

import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { defaultLayout } from '../model/app/layout';
import { CommandDispatcher } from '../model/app/dispatcher';
import { buildKeymap } from '../model/app/keys';
import { CommandContext } from '../kit/commands';
import type { GraphView as StoreView } from '../model/graph/graphStore';
import { GraphView, type GraphViewProps } from './GraphView';
import { ROW_HEIGHT } from '../model/graph/lanes';
import { fakeStoreView, graphRow } from '../model/graph/testing';
import { listHeights, mappedTop } from '../lib/geometry';

const VIEWPORT = 10 * ROW_HEIGHT;
const TOTAL = 5000;

/** A fully loaded history; `dropped` newest commits are gone, so every row sits that much higher. */
function storeView(snapshot: string, dropped = 0): StoreView {
  const commit = (i: number) => TOTAL - 1 - (i + dropped);
  return fakeStoreView(snapshot, TOTAL - dropped, (i) => graphRow(`c${commit(i)}`, { summary: `commit ${commit(i)}`, time: commit(i) }));
}

let frames: FrameRequestCallback[];
const realFrame = globalThis.requestAnimationFrame;
const realHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');

beforeEach(() => {
  // No layout engine here: the list is ten rows high, and frames run when the test says so.
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => VIEWPORT });
  frames = [];
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
});

afterEach(() => {
  vi.restoreAllMocks();
  globalThis.requestAnimationFrame = realFrame;
  if (realHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', realHeight);
});

const dom = mountedRoot();

function draw(view: StoreView, selectedSha: string | null, more: Partial<GraphViewProps> = {}) {
  const dispatcher = new CommandDispatcher(() => undefined);
  act(() =>
    dom.root.render(
      createElement(
        CommandContext.Provider,
        { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } },
        createElement(GraphView, { view, columns: defaultLayout().columns, platform: 'linux', selectedSha, motionOn: false, onSelect: () => undefined, ...more }),
      ),
    ),
  );
}

const list = () => dom.host.querySelector<HTMLElement>('[role="listbox"]')!;

/** The user scrolls: the browser moves the list and the view catches up on the next frame. */
function userScroll(top: number) {
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event('scroll'));
  });
  act(() => {
    for (const f of frames.splice(0)) f(0);
  });
}

const firstShown = () => Math.floor(list().scrollTop / ROW_HEIGHT);

describe('a new layout after scrolling over loaded rows', () => {
  it.each([
    // Back at the top with row 2 selected: the list stays at the top, under the new newest commit.
    { name: 'the top of the list', scrolledTo: 0, selected: 2, top: 0 },
    // Row 105 selected on screen with row 100 at the top: the selected commit keeps its height,
    // so the same commits stay on the same lines.
    { name: 'the selected row', scrolledTo: 100, selected: 105, top: 99 },
    // Nothing selected, row 50 at the top: that commit stays the top row.
    { name: 'the top row', scrolledTo: 50, selected: null, top: 49 },
  ])('keeps $name in place when the newest commit goes', ({ scrolledTo, selected, top }) => {
    const before = storeView('s1');
    const selectedSha = selected === null ? null : before.rowAt(selected)!.sha;
    draw(before, selectedSha);
    // Far down, a page arrives (a new view of the same layout) while the list is there.
    userScroll(299 * ROW_HEIGHT);
    draw({ ...before }, selectedSha);
    // Back up over rows that are all loaded: the store has nothing new to tell.
    userScroll(scrolledTo * ROW_HEIGHT);
    const topShaBefore = before.rowAt(scrolledTo)!.sha;

    draw(storeView('s2', 1), selectedSha);

    expect(firstShown()).toBe(top);
    const topLine = dom.host.querySelector(`#graph-row-${firstShown()}`)?.getAttribute('data-sha');
    expect(topLine).toBe(scrolledTo === 0 ? before.rowAt(1)!.sha : topShaBefore);
  });
});

describe('a selected commit that left with its branch', () => {
  // topic's two commits on top of main's.
  const shas = ['t2', 't1', 'm1', 'm0'];
  const before = fakeStoreView('s1', 4, (i) => graphRow(shas[i]!, { parents: shas[i + 1] ? [shas[i + 1]!] : [] }));
  const after = fakeStoreView('s2', 2, (i) => graphRow(shas[i + 2]!, { parents: i === 0 ? ['m0'] : [] }));
  const marked = { leaving: new Set(['t2', 't1']), leavingBases: new Map([['t2', 'm1'], ['t1', 'm1']]) };

  it.each([
    { name: 'falls back to the commit it grew from once its row is gone', failed: false, wait: 9_000, to: ['m1', 0] },
    { name: 'is left to the selection repair 10 s after its mark ended', failed: false, wait: 10_001, to: null },
    { name: 'stays where it is when the deletion failed', failed: true, wait: 0, to: null },
  ])('$name', ({ failed, wait, to }) => {
    let now = 1_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    const onSelect = vi.fn();
    draw(before, 't1', { ...marked, onSelect });
    expect(dom.host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(true);
    // The deletion's answer ends the mark before the history without the commits arrives.
    draw(before, 't1', { onSelect, released: new Set(['t2', 't1']), restoring: failed ? new Set(['t2', 't1']) : undefined });
    expect(dom.host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(!failed);
    // The flags clear; the commits still look as leaving until the next layout.
    draw(before, 't1', { onSelect });
    expect(dom.host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(!failed);
    now += wait;
    draw(failed ? fakeStoreView('s2', 4, before.rowAt) : after, 't1', { onSelect });
    if (to === null) expect(onSelect).not.toHaveBeenCalled();
    else expect(onSelect).toHaveBeenCalledWith(...to);
  });
});

describe('a selected commit rewritten outside', () => {
  // An amend outside: the selected head commit is replaced by one with the same author,
  // time and summary.
  const row = (sha: string) => graphRow(sha, { summary: 'head', time: 7 });
  const before = fakeStoreView('s1', 3, (i) => [row('a'), graphRow('b'), graphRow('c')][i]);
  const after = fakeStoreView('s2', 3, (i) => [row('a2'), graphRow('b'), graphRow('c')][i]);

  it.each([
    { name: 'with its rows', steps: [after] },
    // The store can take a new layout up before its first page is in (a page that failed):
    // the selection waits for the rows instead of losing its commit.
    { name: 'before its rows arrive', steps: [fakeStoreView('s2', 3, () => undefined), after] },
  ])('is followed to its new commit when the new layout comes $name', ({ steps }) => {
    const onSelectionRewritten = vi.fn();
    draw(before, 'a', { onSelectionRewritten });
    for (const view of steps) draw(view, 'a', { onSelectionRewritten });
    expect(onSelectionRewritten).toHaveBeenCalledWith('a2', 0);
  });
});

describe("the graph's keys with two tabs' graphs mounted", () => {
  // Tabs keep their graphs mounted: the one mounted last must not take the shown tab's keys.
  it.each([
    { name: 'the first tab shown, the second mounted after it', activeFirst: true },
    { name: 'the second tab shown', activeFirst: false },
  ])('reach the shown tab: $name', ({ activeFirst }) => {
    const dispatcher = new CommandDispatcher(() => undefined);
    const copied: string[] = [];
    const graph = (name: string, active: boolean) =>
      createElement(
        'div',
        { 'data-tab': name },
        createElement(GraphView, {
          view: storeView(name),
          columns: defaultLayout().columns,
          platform: 'linux',
          selectedSha: 'c4999',
          motionOn: false,
          active,
          onSelect: () => undefined,
          onCopySha: (sha: string) => copied.push(`${name}:${sha}`),
        }),
      );
    act(() =>
      dom.root.render(
        createElement(
          CommandContext.Provider,
          { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } },
          graph('a', activeFirst),
          graph('b', !activeFirst),
        ),
      ),
    );
    const listOf = (name: string) => dom.host.querySelector(`[data-tab="${name}"] [role="listbox"]`)!;
    const shown = activeFirst ? 'a' : 'b';
    const hidden = activeFirst ? 'b' : 'a';
    expect(dispatcher.availability('graph.copySha', listOf(shown))).toBe(true);
    expect(dispatcher.availability('graph.copySha', listOf(hidden))).not.toBe(true);
    expect(dispatcher.run('graph.copySha', listOf(shown))).toBe(true);
    expect(copied).toEqual([`${shown}:c4999`]);
  });
});

describe("the rows' author pictures", () => {
  it('redraw when the avatar store has a picture, and go back to initials when it is switched off', () => {
    const listeners = new Set<() => void>();
    let picture: string | null = null;
    const view: StoreView = {
      ...storeView('s1'),
      avatars: {
        want: () => undefined,
        get: () => (picture ? { kind: 'image', url: picture } : { kind: 'none' }),
        subscribe: (l) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
      },
    };
    const images = () => dom.host.querySelectorAll('image[href^="data:"]').length;
    draw(view, null);
    expect(images()).toBe(0);
    act(() => {
      picture = 'data:image/png;base64,AAAA';
      for (const l of listeners) l();
    });
    expect(images()).toBeGreaterThan(0);
    act(() => {
      picture = null;
      for (const l of listeners) l();
    });
    expect(images()).toBe(0);
  });
});

describe('scrolling', () => {
  it.each([
    { name: 'one row', by: 1 },
    { name: 'a screen and a half', by: 15 },
    { name: 'more rows than the window holds', by: 200 },
  ])('by $name draws the rows in the elements the list already has, moving none', ({ by }) => {
    draw(storeView('s1'), null);
    userScroll(40 * ROW_HEIGHT);
    const layer = list().querySelector('.vorn-graph-layer')!;
    const before = [...layer.querySelectorAll<HTMLElement>('[role="option"]')];
    const moved: Node[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) moved.push(...r.addedNodes, ...r.removedNodes);
    });
    watch.observe(layer, { childList: true });

    userScroll((40 + by) * ROW_HEIGHT);
    moved.push(...watch.takeRecords().flatMap((r) => [...r.addedNodes, ...r.removedNodes]));
    watch.disconnect();

    const after = [...layer.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(moved).toEqual([]);
    expect(after).toEqual(before);
    // Every row of the new window is drawn, each once, with its own commit at its own height.
    const shown = after.map((el) => Number(el.dataset.index)).sort((a, b) => a - b);
    const top = 40 + by;
    expect(shown[0]).toBe(top - 10);
    expect(shown).toEqual(Array.from({ length: shown.length }, (_, k) => top - 10 + k));
    for (const el of after) {
      const i = Number(el.dataset.index);
      expect(el.getAttribute('data-sha')).toBe(`c${TOTAL - 1 - i}`);
      expect(el.style.transform).toBe(`translateY(${i * ROW_HEIGHT}px)`);
    }
    expect(shown.at(-1)).toBeGreaterThanOrEqual(top + 10 + 9);
  });
});

describe('a history too tall to draw at full height', () => {
  it.each([
    { name: 'near the top', at: 0.001 },
    { name: 'in the middle', at: 0.5 },
    { name: 'at the end', at: 1 },
  ])('draws each row of the window at its own line $name', ({ at }) => {
    const total = 1_000_000;
    draw(fakeStoreView('s1', total, (i) => graphRow(`c${i}`)), null);
    const scale = Number(list().dataset.dragScale);
    expect(scale).toBeGreaterThan(1);
    const geometry = { rowHeight: ROW_HEIGHT, count: total, viewport: VIEWPORT };
    const scrollTop = Math.round(at * (listHeights(geometry).drawn - VIEWPORT));
    userScroll(scrollTop);
    const virtualTop = mappedTop(geometry, scrollTop);
    const layer = list().querySelector<HTMLElement>('.vorn-graph-layer')!;
    const shift = (el: HTMLElement) => Number(/translateY\((-?[\d.]+)px\)/.exec(el.style.transform)?.[1] ?? 0);
    // Where each row shows in the list's window: its place in the layer, the layer's in the
    // list's content, less how far the list is scrolled.
    const rows = [...layer.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(rows.length).toBeGreaterThan(VIEWPORT / ROW_HEIGHT);
    for (const el of rows) expect(shift(layer) + shift(el) - scrollTop).toBeCloseTo(Number(el.dataset.index) * ROW_HEIGHT - virtualTop, 3);
    const top = rows.find((el) => Number(el.dataset.index) === Math.floor(virtualTop / ROW_HEIGHT));
    expect(top).toBeDefined();
    if (at === 1) expect(rows.some((el) => el.dataset.index === String(total - 1))).toBe(true);
  });
});

describe('row transitions run inside the list only with motion', () => {
  function reduce(on: boolean) {
    vi.spyOn(globalThis, 'matchMedia').mockImplementation(
      (query: string) => ({ matches: on && query === '(prefers-reduced-motion: reduce)', media: query, addEventListener: () => undefined, removeEventListener: () => undefined }) as unknown as MediaQueryList,
    );
  }

  it.each([
    { name: 'motion on', motionOn: true, reduced: false, motion: true },
    { name: 'the system asks for reduced motion', motionOn: true, reduced: true, motion: false },
    { name: 'the view turned motion off', motionOn: false, reduced: false, motion: false },
  ])('$name', ({ motionOn, reduced, motion }) => {
    reduce(reduced);
    draw(storeView('s1'), null, { motionOn });
    expect(list().classList.contains('vorn-motion')).toBe(motion);
    expect(list().classList.contains('vorn-graph-list')).toBe(true);
  });
});
