// @vitest-environment happy-dom
// A group chip mounted in a document: opening its panel by hover, click and keys, closing
// it after the pointer leaves, the filter dimming rows, and the heads asked in batches.

import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import type { RepoGroup, RepoHead } from '../../api/types';
import { buildGroupIndex } from '../../model/groups/groups';
import { GroupChip, type ChipServices } from './GroupChip';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const dom = mountedRoot();

const repos = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `/r/${prefix}${i}`);
const group = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({ id, name: id.toUpperCase(), color: 'secondary', parent: null, repos: [], profile: null, ...over });

function services(groups: RepoGroup[], over: Partial<ChipServices> = {}): ChipServices {
  return {
    groups,
    index: buildGroupIndex(groups, 'linux'),
    entries: [],
    missing: new Set(),
    label: (p) => p.split('/').pop()!,
    isOpen: () => false,
    openRefusal: null,
    activePath: null,
    reducedMotion: true,
    loadHeads: vi.fn(async (paths: string[]): Promise<RepoHead[]> => paths.map((path) => ({ path, branch: 'main', detached: false, missing: false, mainPath: path }))),
    onOpen: vi.fn(),
    onClose: vi.fn(),
    onGroupMenu: vi.fn(),
    onRepoMenu: vi.fn(),
    onWorktreeMenu: vi.fn(),
    onEditGroup: vi.fn(),
    onPressChip: vi.fn(),
    onPressRow: vi.fn(),
    dragHint: null,
    chipDragging: false,
    ...over,
  };
}

function mount(groups: RepoGroup[], over: Partial<ChipServices> = {}) {
  const s = services(groups, over);
  act(() => dom.root.render(createElement(GroupChip, { group: groups[0]!, active: null, openRequest: 0, services: s })));
  return s;
}

const chip = () => dom.host.querySelector<HTMLElement>('[data-bar-item]')!;
const panel = () => document.querySelector<HTMLElement>('[data-group-panel]');
// React builds enter and leave from "over" and "out" with the element on the other side.
const pointer = (el: Element, type: 'pointerenter' | 'pointerleave') =>
  act(() => void el.dispatchEvent(new PointerEvent(type === 'pointerenter' ? 'pointerover' : 'pointerout', { bubbles: true, relatedTarget: document.body })));
const key = (el: Element, k: string) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));

describe('opening and closing the panel', () => {
  it('opens after 150 ms of hover without the focus, and not after 149', () => {
    mount([group('team', { repos: ['/r/a'] })]);
    pointer(chip(), 'pointerenter');
    act(() => void vi.advanceTimersByTime(149));
    expect(panel()).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(panel()).not.toBeNull();
    expect(panel()!.contains(document.activeElement)).toBe(false);
  });

  it('closes an unfocused panel 300 ms after the pointer leaves, unless a menu is open', () => {
    const s = mount([group('team', { repos: ['/r/a'] })]);
    pointer(chip(), 'pointerenter');
    act(() => void vi.advanceTimersByTime(150));
    pointer(chip(), 'pointerleave');
    act(() => void vi.advanceTimersByTime(299));
    expect(panel()).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(panel()).toBeNull();

    // A repository menu opened from a row keeps it open.
    pointer(chip(), 'pointerenter');
    act(() => void vi.advanceTimersByTime(150));
    const row = panel()!.querySelector('[data-list-item]')!;
    act(() => void row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 })));
    expect(s.onRepoMenu).toHaveBeenCalled();
    pointer(panel()!, 'pointerleave');
    act(() => void vi.advanceTimersByTime(1000));
    expect(panel()).not.toBeNull();
  });

  it('opens with the focus on a click; Escape clears the filter, then closes back to the chip', () => {
    mount([group('team', { repos: ['/r/api', '/r/docs'] })]);
    act(() => chip().querySelector('button')!.focus());
    act(() => chip().querySelector('button')!.click());
    const filter = panel()!.querySelector('input')!;
    expect(document.activeElement).toBe(filter);
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(filter, 'doc');
      filter.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const opacity = (p: string) => panel()!.querySelector<HTMLElement>(`[data-list-item="${p}"]`)!.style.opacity;
    expect([opacity('/r/api'), opacity('/r/docs')]).toEqual(['0.35', '']);
    key(filter, 'ArrowDown');
    // The keyboard position stays where it was while the filter dims.
    expect(panel()!.querySelector('.vorn-cursor')!.getAttribute('data-list-item')).toBe('/r/docs');
    key(filter, 'Escape');
    expect(filter.value).toBe('');
    key(filter, 'Escape');
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(chip().querySelector('button'));
  });

  it('takes the focus into the filter when a click comes after the hover opened it', () => {
    mount([group('team', { repos: ['/r/api'] })]);
    pointer(chip(), 'pointerenter');
    act(() => void vi.advanceTimersByTime(150));
    expect(panel()!.contains(document.activeElement)).toBe(false);
    act(() => chip().querySelector('button')!.click());
    expect(document.activeElement).toBe(panel()!.querySelector('input'));
    // Now held by the focus: the pointer leaving no longer closes it.
    pointer(chip(), 'pointerleave');
    act(() => void vi.advanceTimersByTime(1000));
    expect(panel()).not.toBeNull();
  });

  it('asks heads for every listed repository in batches of 200', async () => {
    const s = mount([group('team', { repos: repos('a', 200) }), group('sub', { parent: 'team', repos: repos('b', 150) })]);
    act(() => chip().querySelector('button')!.click());
    await act(async () => undefined);
    const batches = (s.loadHeads as ReturnType<typeof vi.fn>).mock.calls.map((c) => (c[0] as string[]).length);
    expect(batches).toEqual([200, 150]);
  });
});

describe('folding a section', () => {
  const tree = () => [group('team'), group('sub', { parent: 'team' }), group('x', { parent: 'sub', repos: ['/r/x0', '/r/x1'] }), group('y', { parent: 'sub', repos: ['/r/y0'] })];
  const rowsOf = () => [...panel()!.querySelectorAll('[data-list-item]')].map((r) => `${r.getAttribute('data-list-item')}${r.className.match(/vorn-fold-\w+/)?.[0] ? ` ${r.className.match(/vorn-fold-\w+/)![0]}` : ''}`);
  const head = (id: string) => panel()!.querySelector<HTMLElement>(`[data-drop-section="${id}"]`)!;

  it('collapses its rows over 200 ms before folding it, and expands them when it opens again', () => {
    mount(tree(), { reducedMotion: false });
    act(() => chip().querySelector('button')!.click());
    expect(rowsOf()).toEqual(['/r/x0', '/r/x1', '/r/y0']);
    act(() => head('x').click());
    expect(rowsOf()).toEqual(['/r/x0 vorn-fold-shut', '/r/x1 vorn-fold-shut', '/r/y0']);
    act(() => void vi.advanceTimersByTime(199));
    expect(rowsOf()).toEqual(['/r/x0 vorn-fold-shut', '/r/x1 vorn-fold-shut', '/r/y0']);
    act(() => void vi.advanceTimersByTime(1));
    expect(rowsOf()).toEqual(['/r/y0']);
    act(() => head('x').click());
    expect(rowsOf()).toEqual(['/r/x0 vorn-fold-open', '/r/x1 vorn-fold-open', '/r/y0']);
    act(() => void vi.advanceTimersByTime(200));
    expect(rowsOf()).toEqual(['/r/x0', '/r/x1', '/r/y0']);
  });

  it('a click while it shuts opens it again; under reduced motion it folds at once', () => {
    mount(tree(), { reducedMotion: false });
    act(() => chip().querySelector('button')!.click());
    act(() => head('x').click());
    act(() => void vi.advanceTimersByTime(100));
    act(() => head('x').click());
    act(() => void vi.advanceTimersByTime(500));
    expect(rowsOf()).toEqual(['/r/x0', '/r/x1', '/r/y0']);

    act(() => dom.root.render(createElement(GroupChip, { group: tree()[0]!, active: null, openRequest: 0, services: services(tree()) })));
    act(() => head('y').click());
    expect(rowsOf()).toEqual(['/r/x0', '/r/x1']);
  });
});
