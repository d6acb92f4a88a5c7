// The workspace's own state and what it decides without drawing: the slots the tab keys
// step among and what acting on one does, the commands of its "workspace" layer, the
// reports the repositories' views send up (change counts, worktree lists, running work,
// worktrees being deleted) and which of its menus and dialogs are open.

import type { DeleteImpact } from '../groups/editing';
import type { Platform } from '../../lib/platform';
import { pathKey } from '../../lib/paths';
import { Store } from '../../lib/store';
import { REASONS, type Availability } from './dispatcher';
import { deletingKeys, withKey } from './tabWork';
import { sameWorktrees, showing, startTabExists, type ReportedWorktree, type Slot, type TabsState } from './tabs';

// ---- The slots of the tab keys -----------------------------------------------------------

export type KeySlot =
  | { kind: 'group'; id: string; shown: string | null }
  | { kind: 'tab'; path: string }
  | { kind: 'start' }
  | { kind: 'settings' };

/** The slots the tab keys move among: groups, ungrouped repositories, then the pages. */
export function keySlots(state: TabsState, homes: readonly Slot[], groupOf: (path: string) => string | null, groupIds: readonly string[]): KeySlot[] {
  const out: KeySlot[] = [];
  for (const id of groupIds) {
    let best: Slot | null = null;
    for (const h of homes) if (groupOf(h.home) === id && (best === null || h.shown.seen > best.shown.seen)) best = h;
    out.push({ kind: 'group', id, shown: best?.shown.path ?? null });
  }
  for (const h of homes) if (groupOf(h.home) === null) out.push({ kind: 'tab', path: h.shown.path });
  if (startTabExists(state) && (state.tabs.length > 0 || state.settings)) out.push({ kind: 'start' });
  if (state.settings) out.push({ kind: 'settings' });
  return out;
}

export function matchingSlot(state: TabsState, slots: readonly KeySlot[]): number {
  const shown = showing(state);
  return slots.findIndex((s) => {
    if (s.kind === 'start') return shown.kind === 'start';
    if (s.kind === 'settings') return shown.kind === 'settings';
    if (s.kind === 'tab') return s.path === state.active;
    return s.shown !== null && s.shown === state.active;
  });
}

/** The slot the next or previous key reaches, or -1. */
export function stepSlot(slots: readonly KeySlot[], from: number, direction: 1 | -1): number {
  const n = slots.length;
  let at = from < 0 ? (direction === 1 ? -1 : n) : from;
  for (let step = 1; step <= n; step++) {
    at = (((at + direction) % n) + n) % n;
    if (at === from) return -1;
    const s = slots[at]!;
    if (s.kind === 'group' && s.shown === null) continue;
    return at;
  }
  return -1;
}

export type SlotAction = { kind: 'start' } | { kind: 'settings' } | { kind: 'activate'; path: string } | { kind: 'openList'; id: string };

/** What acting on a slot does: a group with nothing open asks its top-level chip to open its list. */
export function slotAction(slot: KeySlot, topOf: (id: string) => string): SlotAction {
  if (slot.kind === 'start' || slot.kind === 'settings') return { kind: slot.kind };
  if (slot.kind === 'tab') return { kind: 'activate', path: slot.path };
  return slot.shown !== null ? { kind: 'activate', path: slot.shown } : { kind: 'openList', id: topOf(slot.id) };
}

// ---- The "workspace" layer's commands --------------------------------------------------------

/** What the workspace layer's commands read: the tabs, the key slots and which slot shows. */
export interface CommandFacts {
  state: TabsState;
  slots: readonly KeySlot[];
  matching: number;
  /** Why the tab of a path may not close now, or null. */
  closeRefusal: (path: string) => string | null;
}

export type WorkspaceStep =
  | { kind: 'switcher' }
  | { kind: 'newStart' }
  | { kind: 'closeSettings' }
  | { kind: 'closeStart' }
  | { kind: 'closeTab'; path: string }
  | { kind: 'slot'; slot: KeySlot }
  | { kind: 'none' };

const GOTO = /^tab\.goto(\d)$/;

/** The slot a "go to" command names (1 to 9, or the last), counted from 1. */
const gotoNumber = (id: string, slots: readonly KeySlot[]) => (id === 'tab.gotoLast' ? slots.length : Number(GOTO.exec(id)?.[1] ?? 0));

/** What a command of the layer does now. */
export function workspaceStep(id: string, f: CommandFacts): WorkspaceStep {
  if (id === 'app.switcher') return { kind: 'switcher' };
  if (id === 'tab.new') return { kind: 'newStart' };
  if (id === 'tab.close') {
    if (f.state.active !== null) return { kind: 'closeTab', path: f.state.active };
    const shown = showing(f.state).kind;
    if (shown === 'settings') return { kind: 'closeSettings' };
    return f.state.tabs.length > 0 ? { kind: 'closeStart' } : { kind: 'none' };
  }
  if (id === 'tab.next' || id === 'tab.previous') {
    const to = stepSlot(f.slots, f.matching, id === 'tab.next' ? 1 : -1);
    return to >= 0 ? { kind: 'slot', slot: f.slots[to]! } : { kind: 'none' };
  }
  const slot = f.slots[gotoNumber(id, f.slots) - 1];
  return slot ? { kind: 'slot', slot } : { kind: 'none' };
}

/** Whether a command of the layer can run now, or why not. */
export function workspaceAvailability(id: string, f: CommandFacts): Availability {
  const shown = showing(f.state).kind;
  switch (id) {
    case 'app.switcher':
    case 'tab.new':
      return true;
    case 'tab.close':
      if (shown === 'settings') return true;
      if (shown === 'start') return f.state.tabs.length > 0 ? true : REASONS.repo;
      return f.closeRefusal(f.state.active!) ?? true;
    case 'tab.next':
    case 'tab.previous':
      return stepSlot(f.slots, f.matching, id === 'tab.next' ? 1 : -1) >= 0 ? true : REASONS.noOtherTab;
    default: {
      if (id === 'tab.gotoLast') return f.slots.length > 0 ? true : REASONS.noTab(9);
      const n = gotoNumber(id, f.slots);
      return f.slots[n - 1] ? true : REASONS.noTab(n);
    }
  }
}

// ---- The views' reports ------------------------------------------------------------------

/** What the repositories' views report, each by the reporting view's path key. */
export interface WorkspaceReports {
  /** The change counts of the main worktrees' views, for the start page's rows. */
  changes: ReadonlyMap<string, number>;
  /** The worktree lists, main worktree first. */
  worktrees: ReadonlyMap<string, readonly ReportedWorktree[]>;
  /** The views running work. */
  busy: ReadonlySet<string>;
  /** The worktrees each view is deleting. */
  deletingBy: ReadonlyMap<string, readonly string[]>;
  /** Every worktree being deleted, by path key. */
  deleting: ReadonlySet<string>;
}

export const NO_REPORTS: WorkspaceReports = { changes: new Map(), worktrees: new Map(), busy: new Set(), deletingBy: new Map(), deleting: new Set() };

/** The map with one key set or (for null) left out; the same map when nothing changes. */
export function withCount(map: ReadonlyMap<string, number>, key: string, count: number | null): ReadonlyMap<string, number> {
  if ((map.get(key) ?? null) === count) return map;
  const next = new Map(map);
  if (count === null) next.delete(key);
  else next.set(key, count);
  return next;
}

/** The lists with one view's list replaced (only its fields kept) or dropped; the same map when nothing changes. */
export function withWorktrees(
  map: ReadonlyMap<string, readonly ReportedWorktree[]>,
  key: string,
  list: readonly ReportedWorktree[] | null,
): ReadonlyMap<string, readonly ReportedWorktree[]> {
  const was = map.get(key);
  if (list === null && !was) return map;
  const next = new Map(map);
  if (list === null) next.delete(key);
  else {
    const fields = list.map((w) => ({ path: w.path, name: w.name, branch: w.branch, target: w.target, missing: w.missing }));
    if (was && sameWorktrees(was, fields)) return map;
    next.set(key, fields);
  }
  return next;
}

/** The deletions with one view's list replaced (an empty one drops it); the same map when nothing changes. */
export function withDeleting(map: ReadonlyMap<string, readonly string[]>, key: string, paths: readonly string[]): ReadonlyMap<string, readonly string[]> {
  const was = map.get(key) ?? [];
  if (was.length === paths.length && was.every((p, i) => p === paths[i])) return map;
  const next = new Map(map);
  if (paths.length === 0) next.delete(key);
  else next.set(key, paths);
  return next;
}

/** The worktree list of a home: git lists the main worktree first, so a report belongs to the home it starts with. */
export function worktreesOf(reports: ReadonlyMap<string, readonly ReportedWorktree[]>, home: string, platform: Platform): readonly ReportedWorktree[] | null {
  const key = pathKey(home, platform);
  for (const list of reports.values()) if (list[0] && pathKey(list[0].path, platform) === key) return list;
  return null;
}

// ---- Menus and dialogs -------------------------------------------------------------------

export type At = { x: number; y: number };

export type GroupDialog =
  | { kind: 'newGroup'; path: string; at: At }
  | { kind: 'rename'; id: string; at: At }
  | { kind: 'newSubgroup'; id: string; at: At }
  | { kind: 'delete'; id: string; at: At; impact: DeleteImpact };

/** What the group editor opens on: a group to edit, or a new one under a parent. */
export type EditorRequest = { mode: 'edit'; id: string } | { mode: 'create'; parent: string | null };

/** A repository's menu from a group panel's row; `done` tells the panel whether a choice completed. */
export interface PanelMenu {
  path: string;
  mainPath: string | null;
  at: At;
  done: (completed: boolean) => void;
}

/** The menus and dialogs the workspace shows over its screen; each is null while closed. */
export interface WorkspaceOverlays {
  tabMenu: { path: string; at: At } | null;
  worktreeMenu: { path: string; at: At } | null;
  /** `opener` takes the focus back when the menu closes by key. */
  aiMenu: { path: string; at: At; opener: HTMLElement | null } | null;
  groupMenu: { id: string; at: At } | null;
  panelMenu: PanelMenu | null;
  dialog: GroupDialog | null;
  editor: EditorRequest | null;
  aliasFor: { path: string; at: At } | null;
}

export type Overlay = keyof WorkspaceOverlays;

export interface WorkspaceState extends WorkspaceOverlays {
  switcher: boolean;
  /** The group whose chip is asked to open its list, and how often it was asked. */
  openList: { id: string; counter: number } | null;
  /** Counts the asks to put the focus in the start page's filter. */
  focusStart: number;
  reports: WorkspaceReports;
}

export const CLOSED: WorkspaceState = {
  switcher: false,
  tabMenu: null,
  worktreeMenu: null,
  aiMenu: null,
  groupMenu: null,
  panelMenu: null,
  dialog: null,
  editor: null,
  aliasFor: null,
  openList: null,
  focusStart: 0,
  reports: NO_REPORTS,
};

/** Whether one of the workspace's menus or dialogs shows. */
export function overlayOpen(s: WorkspaceOverlays): boolean {
  return OVERLAYS.some((k) => s[k] !== null);
}

const OVERLAYS: readonly Overlay[] = ['tabMenu', 'worktreeMenu', 'aiMenu', 'groupMenu', 'panelMenu', 'dialog', 'editor', 'aliasFor'];

/** The workspace's state: its menus and dialogs, the switcher, and the views' reports by the platform's path key. */
export class WorkspaceStore extends Store<WorkspaceState> {
  constructor(private readonly platform: Platform) {
    super(CLOSED);
  }

  show<K extends Overlay>(which: K, value: NonNullable<WorkspaceState[K]>): void {
    this.update((s) => ({ ...s, [which]: value }));
  }

  hide(which: Overlay): void {
    this.update((s) => (s[which] === null ? s : { ...s, [which]: null }));
  }

  /** The AI menu replaces the tab's menu it may have been opened from. */
  showAiMenu(path: string, at: At, opener: HTMLElement | null): void {
    this.update((s) => ({ ...s, tabMenu: null, aiMenu: { path, at, opener } }));
  }

  setSwitcher(open: boolean): void {
    this.update((s) => (s.switcher === open ? s : { ...s, switcher: open }));
  }

  /** Asks the chip of a group to open its list; asking again opens it again. */
  openListOf(id: string): void {
    this.update((s) => ({ ...s, openList: { id, counter: (s.openList?.counter ?? 0) + 1 } }));
  }

  focusStartPage(): void {
    this.update((s) => ({ ...s, focusStart: s.focusStart + 1 }));
  }

  reportChanges = (path: string, count: number | null): void => this.report((r) => ({ ...r, changes: withCount(r.changes, this.key(path), count) }));

  reportWorktrees = (path: string, list: readonly ReportedWorktree[] | null): void =>
    this.report((r) => ({ ...r, worktrees: withWorktrees(r.worktrees, this.key(path), list) }));

  reportBusy = (path: string, on: boolean): void => this.report((r) => ({ ...r, busy: withKey(r.busy, this.key(path), on) }));

  reportDeleting = (path: string, paths: readonly string[]): void =>
    this.report((r) => {
      const deletingBy = withDeleting(r.deletingBy, this.key(path), paths);
      return deletingBy === r.deletingBy ? r : { ...r, deletingBy, deleting: deletingKeys(deletingBy, this.platform) };
    });

  private key(path: string): string {
    return pathKey(path, this.platform);
  }

  private report(change: (r: WorkspaceReports) => WorkspaceReports): void {
    this.update((s) => {
      const next = change(s.reports);
      const same = (Object.keys(next) as (keyof WorkspaceReports)[]).every((k) => next[k] === s.reports[k]);
      return same ? s : { ...s, reports: next };
    });
  }
}
