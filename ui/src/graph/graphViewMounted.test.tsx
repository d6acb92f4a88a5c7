// @vitest-environment happy-dom
// The graph view mounted in a document: where the list stays when a new layout of the
// history arrives after the user scrolled over rows that were already loaded, and where the
// selection goes when its commit left with a deleted branch.

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultLayout } from '../model/app/layout';
import { CommandDispatcher } from '../model/app/dispatcher';
import { buildKeymap } from '../model/app/keys';
import { CommandContext } from '../kit/commands';
import type { GraphView as StoreView } from '../model/graph/graphStore';
import { GraphView, type GraphViewProps } from './GraphView';
import { ROW_HEIGHT } from '../model/graph/lanes';
import { fakeStoreView, graphRow } from '../model/graph/testing';

const VIEWPORT = 10 * ROW_HEIGHT;
const TOTAL = 5000;

/** A fully loaded history; `dropped` newest commits are gone, so every row sits that much higher. */
function storeView(snapshot: string, dropped = 0): StoreView {
  const commit = (i: number) => TOTAL - 1 - (i + dropped);
  return fakeStoreView(snapshot, TOTAL - dropped, (i) => graphRow(`c${commit(i)}`, { summary: `commit ${commit(i)}`, time: commit(i) }));
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
let frames: FrameRequestCallback[];
const realFrame = globalThis.requestAnimationFrame;
const realHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');

beforeEach(() => {
  // No layout engine here: the list is ten rows high, and frames run when the test says so.
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => VIEWPORT });
  frames = [];
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
  globalThis.requestAnimationFrame = realFrame;
  if (realHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', realHeight);
});

function draw(view: StoreView, selectedSha: string | null, more: Partial<GraphViewProps> = {}) {
  const dispatcher = new CommandDispatcher(() => undefined);
  act(() =>
    root.render(
      createElement(
        CommandContext.Provider,
        { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } },
        createElement(GraphView, { view, columns: defaultLayout().columns, platform: 'linux', selectedSha, motionOn: false, onSelect: () => undefined, ...more }),
      ),
    ),
  );
}

const list = () => host.querySelector<HTMLElement>('[role="listbox"]')!;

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
    const topLine = host.querySelector(`#graph-row-${firstShown()}`)?.getAttribute('data-sha');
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
    expect(host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(true);
    // The deletion's answer ends the mark before the history without the commits arrives.
    draw(before, 't1', { onSelect, released: new Set(['t2', 't1']), restoring: failed ? new Set(['t2', 't1']) : undefined });
    expect(host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(!failed);
    // The flags clear; the commits still look as leaving until the next layout.
    draw(before, 't1', { onSelect });
    expect(host.querySelector('#graph-row-1')?.hasAttribute('data-leaving')).toBe(!failed);
    now += wait;
    draw(failed ? fakeStoreView('s2', 4, before.rowAt) : after, 't1', { onSelect });
    if (to === null) expect(onSelect).not.toHaveBeenCalled();
    else expect(onSelect).toHaveBeenCalledWith(...to);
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
      root.render(
        createElement(
          CommandContext.Provider,
          { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } },
          graph('a', activeFirst),
          graph('b', !activeFirst),
        ),
      ),
    );
    const listOf = (name: string) => host.querySelector(`[data-tab="${name}"] [role="listbox"]`)!;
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
    const images = () => host.querySelectorAll('image[href^="data:"]').length;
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
