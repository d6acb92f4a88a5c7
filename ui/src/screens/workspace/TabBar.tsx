// The strip at the top of the workspace: the logo, the chips of the top-level groups, the
// tab list (ungrouped repositories, then the start and settings tabs), the new-tab button
// and the settings button.

import { Component, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import type { RepoGroup } from '../../api/types';
import { BarDrag, type DragSource, type DragTarget, targetGroup } from '../../model/drag/tabDrag';
import type { ActiveInGroup, TabEntry } from '../../model/app/workspaceView';
import { GroupChip, type ChipServices } from './GroupChip';
import { Logo } from '../../launch/LogoMark';
import { classNames } from '../../lib/misc';
import { useReducedMotion } from '../../model/launch/hooks';
import { Icon } from '../../kit/Icon';
import { Spinner } from '../../kit/Spinner';
import {
  NEW_TAB,
  OPEN_REPOSITORIES,
  SETTINGS,
  SETTINGS_UPDATE,
  START,
  closeLabel,
  deletingWorktree,
  linkedWorktrees,
  onWorktree,
  withHint,
} from '../../kit/texts';

export interface TabBarProps {
  tabs: readonly TabEntry[];
  start: { selected: boolean; closable: boolean } | null;
  settings: { selected: boolean } | null;
  active: string | null;
  hints: { newTab: string | null; settings: string | null; close: string | null };
  badge: boolean;
  focused: boolean;
  insets: { left: number; right: number };
  onActivate: (path: string) => void;
  onClose: (path: string) => void;
  onStart: () => void;
  onCloseStart: () => void;
  onSettingsTab: () => void;
  onCloseSettings: () => void;
  onTabMenu: (path: string, at: { x: number; y: number }) => void;
  onWorktreeMenu: (path: string, at: { x: number; y: number }) => void;
  onNewTab: () => void;
  onSettings: () => void;
  /** The top-level groups, in stored order, with what their chips need. */
  chips: {
    groups: readonly RepoGroup[];
    active: { group: string; entry: ActiveInGroup } | null;
    openList: { id: string; counter: number } | null;
    services: Omit<ChipServices, 'onPressChip' | 'onPressRow' | 'dragHint' | 'chipDragging'>;
  };
  /** Whether a drop is allowed, and the drop itself. */
  acceptDrop: (source: DragSource, target: DragTarget) => boolean;
  onDrop: (source: DragSource, target: DragTarget) => void;
}

type ListTab = { kind: 'repo'; entry: TabEntry } | { kind: 'start' } | { kind: 'settings' };

const itemKey = (t: ListTab) => (t.kind === 'repo' ? `path:${t.entry.path}` : t.kind);

export const TAB_MOTION_MS = 320;
const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';

interface TabPlaces {
  lefts: Map<string, number>;
  copies: Map<string, HTMLElement>;
}

function tabsOf(el: HTMLElement): Map<string, HTMLElement> {
  const tabs = new Map<string, HTMLElement>();
  el.querySelectorAll<HTMLElement>('[data-motion-key]').forEach((t) => tabs.set(t.dataset.motionKey!, t));
  return tabs;
}

/** Where each tab stands, from the list's left edge. */
function leftsOf(el: HTMLElement, tabs: Map<string, HTMLElement>): Map<string, number> {
  const base = el.getBoundingClientRect().left - el.scrollLeft;
  return new Map([...tabs].map(([k, t]) => [k, t.getBoundingClientRect().left - base]));
}

interface TabMotionProps {
  list: RefObject<HTMLDivElement | null>;
  keys: readonly string[];
  /** The number of repository tabs and whether the start and settings tabs exist. */
  shape: string;
  reducedMotion: boolean;
}

/**
 * When the shape of the list changes, new tabs reveal themselves, moved tabs slide from
 * their old places, and (when nothing was added) removed tabs leave as fading ghosts. The
 * old places are read just before such a change reaches the page, so a draw that leaves the
 * shape alone reads no layout.
 */
class TabMotion extends Component<TabMotionProps> {
  override getSnapshotBeforeUpdate(before: TabMotionProps): TabPlaces | null {
    const el = this.props.list.current;
    if (before.shape === this.props.shape || this.props.reducedMotion || !el || typeof el.animate !== 'function') return null;
    const tabs = tabsOf(el);
    return { lefts: leftsOf(el, tabs), copies: new Map([...tabs].map(([k, t]) => [k, t.cloneNode(true) as HTMLElement])) };
  }

  override componentDidUpdate(_before: TabMotionProps, _state: unknown, last: TabPlaces | null): void {
    const el = this.props.list.current;
    if (!last || !el) return;
    const tabsNow = tabsOf(el);
    const lefts = leftsOf(el, tabsNow);
    const added = this.props.keys.filter((k) => !last.lefts.has(k));
    for (const [k, tab] of tabsNow) {
      const old = last.lefts.get(k);
      if (old === undefined) {
        tab.animate(
          [
            { clipPath: 'inset(0 100% 0 0)', transform: 'translateY(12px)', opacity: 0.4 },
            { clipPath: 'inset(0 0 0 0)', transform: 'none', opacity: 1 },
          ],
          { duration: TAB_MOTION_MS, easing: EASE },
        );
      } else if (Math.abs(old - lefts.get(k)!) >= 0.5) {
        tab.animate([{ transform: `translateX(${old - lefts.get(k)!}px)` }, { transform: 'none' }], { duration: TAB_MOTION_MS, easing: EASE });
      }
    }
    if (added.length > 0) return;
    for (const [k, left] of last.lefts) {
      if (tabsNow.has(k)) continue;
      const ghost = last.copies.get(k)!;
      for (const a of ['role', 'aria-selected', 'tabindex', 'data-tab-path', 'data-bar-item', 'data-start-tab', 'data-settings-tab', 'data-motion-key']) ghost.removeAttribute(a);
      ghost.setAttribute('aria-hidden', 'true');
      ghost.inert = true;
      ghost.style.cssText += `;position:absolute;left:${left}px;bottom:0;pointer-events:none`;
      el.appendChild(ghost);
      ghost.animate(
        [
          { clipPath: 'inset(0 0 0 0)', transform: 'none', opacity: 1 },
          { clipPath: 'inset(0 0 0 100%)', transform: 'translateY(12px)', opacity: 0 },
        ],
        { duration: TAB_MOTION_MS, easing: EASE, fill: 'forwards' },
      );
      setTimeout(() => ghost.remove(), TAB_MOTION_MS);
    }
  }

  override render(): null {
    return null;
  }
}

export function TabBar(props: TabBarProps) {
  const { tabs, start, settings, active, hints } = props;
  const list = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLElement>(null);
  const reducedMotion = useReducedMotion();
  const chipArea = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [hint, setHint] = useState<{ name: string; group: string } | null>(null);
  const [chipDragging, setChipDragging] = useState(false);
  const drag = useRef<BarDrag | null>(null);
  useEffect(() => () => drag.current?.dispose(), []);
  const controller = () => {
    drag.current?.dispose();
    drag.current = new BarDrag({
      bar: () => bar.current,
      tabList: () => list.current,
      chipArea: () => chipArea.current,
      reducedMotion,
      accept: (source, target) => latest.current.acceptDrop(source, target),
      onDrop: (source, target) => latest.current.onDrop(source, target),
      onTarget: (source, target, name) => {
        const group = targetGroup(target);
        setHint((old) => (group === null ? null : old?.group === group && old.name === name ? old : { name, group }));
        setChipDragging(source?.kind === 'chip');
      },
    });
    return drag.current;
  };
  const pressTab = (e: PointerEvent, path: string, el: HTMLElement, label: string) => controller().press(e, { kind: 'tab', key: path }, el, label);
  const chipServices: ChipServices = {
    ...props.chips.services,
    dragHint: hint,
    chipDragging,
    onPressChip: (e, id, el, begin) => controller().press(e, { kind: 'chip', id }, el, null, begin),
    onPressRow: (e, path, group, label, el) => controller().press(e, { kind: 'row', path, group }, el, label),
  };
  const items: ListTab[] = [
    ...tabs.map((entry): ListTab => ({ kind: 'repo', entry })),
    ...(start ? [{ kind: 'start' } as const] : []),
    ...(settings ? [{ kind: 'settings' } as const] : []),
  ];
  const selectedIndex = items.findIndex(
    (t) => (t.kind === 'repo' && t.entry.path === active) || (t.kind === 'start' && start?.selected) || (t.kind === 'settings' && settings?.selected),
  );
  const stop = selectedIndex >= 0 ? selectedIndex : 0;

  // The selected tab stays in view, left edge first.
  useLayoutEffect(() => {
    const el = list.current;
    const tab = el?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    if (!el || !tab) return;
    const reveal = () => {
      const left = tab.offsetLeft - el.offsetLeft;
      const right = left + tab.offsetWidth;
      if (left < el.scrollLeft) el.scrollLeft = left;
      else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = Math.min(left, right - el.clientWidth);
    };
    reveal();
    if (typeof ResizeObserver !== 'function') return;
    const watch = new ResizeObserver(reveal);
    watch.observe(tab);
    watch.observe(el);
    return () => watch.disconnect();
  }, [selectedIndex, items.length]);

  const activateItem = (t: ListTab) => {
    if (t.kind === 'repo') props.onActivate(t.entry.path);
    else if (t.kind === 'start') props.onStart();
    else props.onSettingsTab();
  };

  const onKey = (e: KeyboardEvent, index: number) => {
    const target = e.target as HTMLElement;
    if (target.getAttribute('role') !== 'tab') return;
    const t = items[index]!;
    if ((e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) && t.kind === 'repo') {
      e.preventDefault();
      const r = target.getBoundingClientRect();
      props.onTabMenu(t.entry.path, { x: r.left, y: r.bottom });
      return;
    }
    const n = items.length;
    const to = e.key === 'ArrowRight' ? (index + 1) % n : e.key === 'ArrowLeft' ? (index - 1 + n) % n : e.key === 'Home' ? 0 : e.key === 'End' ? n - 1 : -1;
    if (to < 0) return;
    e.preventDefault();
    activateItem(items[to]!);
    requestAnimationFrame(() => list.current?.querySelectorAll<HTMLElement>('[role="tab"]')[to]?.focus({ preventScroll: true }));
  };

  const closeButton = (label: string, refusal: string | null, onClose: () => void) => (
    <button
      type="button"
      tabIndex={-1}
      data-no-drag
      className="vorn-tab-close"
      aria-label={closeLabel(label)}
      aria-disabled={refusal !== null || undefined}
      title={refusal ?? withHint(closeLabel(label), hints.close)}
      onClick={(e: MouseEvent) => {
        e.stopPropagation();
        if (refusal === null) onClose();
      }}
    >
      <Icon name="close" size={12} />
    </button>
  );

  return (
    <header ref={bar} className="vorn-tabbar" data-tauri-drag-region style={{ paddingLeft: props.insets.left, paddingRight: props.insets.right }}>
      <span className={classNames('vorn-tabbar-logo', !props.focused && 'vorn-unfocused')}>
        <Logo launchTarget />
      </span>
      {props.chips.groups.length > 0 && (
        <div ref={chipArea} className="vorn-chip-area">
          {props.chips.groups.map((g) => (
            <GroupChip
              key={g.id}
              group={g}
              active={props.chips.active?.group === g.id ? props.chips.active.entry : null}
              openRequest={props.chips.openList?.id === g.id ? props.chips.openList.counter : 0}
              services={chipServices}
            />
          ))}
        </div>
      )}
      <TabMotion list={list} keys={items.map(itemKey)} shape={`${tabs.length}:${start !== null}:${settings !== null}`} reducedMotion={reducedMotion} />
      <div ref={list} role="tablist" aria-label={OPEN_REPOSITORIES} className="vorn-tablist">
        {items.map((t, i) => {
          const selected = i === selectedIndex;
          if (t.kind === 'repo') {
            const { entry } = t;
            const name = entry.worktree ? `${entry.label}, ${onWorktree(entry.worktree)}` : entry.label;
            return (
              <div
                key={entry.path}
                data-motion-key={itemKey(t)}
                role="tab"
                aria-selected={selected}
                aria-label={name}
                tabIndex={i === stop ? 0 : -1}
                title={entry.path}
                data-tab-path={entry.path}
                data-bar-item={entry.path}
                className={classNames('vorn-tab', selected && 'vorn-tab-selected')}
                onClick={() => props.onActivate(entry.path)}
                onPointerDown={(e) => pressTab(e.nativeEvent, entry.path, e.currentTarget, entry.label)}
                onKeyDown={(e) => onKey(e, i)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  props.onTabMenu(entry.path, { x: e.clientX, y: e.clientY });
                }}
              >
                <span className="vorn-tab-label">{entry.label}</span>
                {(entry.worktree !== null || entry.linked > 0) && (
                  <button
                    type="button"
                    tabIndex={-1}
                    data-no-drag
                    className={classNames('vorn-worktree-badge', entry.worktree !== null && 'vorn-worktree-pill', !reducedMotion && entry.worktree !== null && 'vorn-worktree-in')}
                    aria-label={entry.worktree === null ? linkedWorktrees(entry.linked) : entry.deleting ? deletingWorktree(entry.worktree) : onWorktree(entry.worktree)}
                    onClick={(e) => {
                      e.stopPropagation();
                      const r = e.currentTarget.getBoundingClientRect();
                      props.onWorktreeMenu(entry.path, { x: r.left, y: r.bottom });
                    }}
                  >
                    {entry.deleting && <Spinner size={10} />}
                    {entry.worktree ?? entry.linked}
                  </button>
                )}
                {closeButton(entry.label, entry.closeRefusal, () => props.onClose(entry.path))}
              </div>
            );
          }
          const isStart = t.kind === 'start';
          return (
            <div
              key={t.kind}
              data-motion-key={t.kind}
              role="tab"
              aria-selected={selected}
              tabIndex={i === stop ? 0 : -1}
              data-start-tab={isStart ? '' : undefined}
              data-settings-tab={isStart ? undefined : ''}
              className={classNames('vorn-tab', selected && 'vorn-tab-selected')}
              onClick={() => activateItem(t)}
              onKeyDown={(e) => onKey(e, i)}
            >
              <Icon name={isStart ? 'home' : 'settings'} size={14} />
              <span className="vorn-tab-label">{isStart ? START : SETTINGS}</span>
              {isStart
                ? start?.closable && closeButton(START, null, props.onCloseStart)
                : closeButton(SETTINGS, null, props.onCloseSettings)}
            </div>
          );
        })}
      </div>
      <button type="button" className="vorn-icon-button" aria-label={NEW_TAB} title={withHint(NEW_TAB, hints.newTab)} onClick={props.onNewTab}>
        <Icon name="plus" />
      </button>
      <div className="vorn-tabbar-filler" data-tauri-drag-region />
      <button
        type="button"
        className="vorn-icon-button"
        aria-label={props.badge ? SETTINGS_UPDATE : SETTINGS}
        title={withHint(SETTINGS, hints.settings)}
        onClick={props.onSettings}
      >
        <Icon name="settings" />
        {props.badge && <span className="vorn-badge-dot" />}
      </button>
    </header>
  );
}
