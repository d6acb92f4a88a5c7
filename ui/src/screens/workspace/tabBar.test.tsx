// @vitest-environment happy-dom
// The tab bar's motion: a draw that leaves the list's shape alone reads no layout; a new
// tab plays its reveal and a closed one leaves as a ghost.

import { act, createElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import type { TabEntry } from '../../model/app/workspaceView';
import { TabBar, TAB_MOTION_MS, type TabBarProps } from './TabBar';

const dom = mountedRoot();

const tab = (path: string, label = path.slice(1)): TabEntry => ({ path, label, worktree: null, linked: 0, deleting: false, closeRefusal: null });

function props(tabs: TabEntry[]): TabBarProps {
  return {
    tabs,
    start: null,
    settings: null,
    active: tabs[0]?.path ?? null,
    hints: { newTab: null, settings: null, close: null },
    badge: false,
    focused: true,
    insets: { left: 12, right: 8 },
    onActivate: vi.fn(),
    onClose: vi.fn(),
    onStart: vi.fn(),
    onCloseStart: vi.fn(),
    onSettingsTab: vi.fn(),
    onCloseSettings: vi.fn(),
    onTabMenu: vi.fn(),
    onWorktreeMenu: vi.fn(),
    onNewTab: vi.fn(),
    onSettings: vi.fn(),
    chips: {
      groups: [],
      active: null,
      openList: null,
      services: {
        groups: [],
        index: { groupOf: () => null } as never,
        entries: [],
        missing: new Set(),
        label: (p) => p,
        isOpen: () => true,
        openRefusal: null,
        activePath: null,
        reducedMotion: false,
        loadHeads: async () => [],
        onOpen: vi.fn(),
        onClose: vi.fn(),
        onGroupMenu: vi.fn(),
        onRepoMenu: vi.fn(),
        onWorktreeMenu: vi.fn(),
        onEditGroup: vi.fn(),
      },
    },
    acceptDrop: () => false,
    onDrop: vi.fn(),
  };
}

const draw = (tabs: TabEntry[]) => act(() => dom.root.render(createElement(TabBar, props(tabs))));
const list = () => dom.host.querySelector<HTMLElement>('[role="tablist"]')!;
const ghostOf = () => [...list().children].find((c) => c.getAttribute('aria-hidden') === 'true') ?? null;

let animated: { el: Element; frames: Keyframe[] }[];

beforeEach(() => {
  animated = [];
  vi.spyOn(HTMLElement.prototype, 'animate').mockImplementation(function (this: HTMLElement, frames) {
    animated.push({ el: this, frames: frames as Keyframe[] });
    return { cancel() {}, finished: Promise.resolve() } as unknown as Animation;
  });
});

describe('the tab bar', () => {
  it('reads no layout when a draw leaves the number and kinds of tabs alone', () => {
    draw([tab('/a'), tab('/b')]);
    const measured = vi.spyOn(Element.prototype, 'getBoundingClientRect');
    draw([tab('/a', 'a renamed'), tab('/b')]);
    draw([tab('/a', 'a renamed'), tab('/b')]);
    expect(measured).not.toHaveBeenCalled();
    expect(animated).toEqual([]);
  });

  it('reveals a new tab and lets a closed one leave as a ghost', () => {
    vi.useFakeTimers();
    try {
      draw([tab('/a'), tab('/b')]);
      draw([tab('/a'), tab('/b'), tab('/c')]);
      const added = list().querySelector('[data-tab-path="/c"]');
      expect(animated.map((a) => [a.el, a.frames[0]])).toEqual([[added, { clipPath: 'inset(0 100% 0 0)', transform: 'translateY(12px)', opacity: 0.4 }]]);

      animated = [];
      draw([tab('/a'), tab('/b')]);
      const ghost = ghostOf();
      expect(ghost?.querySelector('.vorn-tab-label')?.textContent).toBe('c');
      expect(ghost?.hasAttribute('data-tab-path')).toBe(false);
      expect(animated.map((a) => [a.el, a.frames[1]])).toEqual([[ghost, { clipPath: 'inset(0 0 0 100%)', transform: 'translateY(12px)', opacity: 0 }]]);
      act(() => void vi.advanceTimersByTime(TAB_MOTION_MS));
      expect(ghostOf()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
