// The window's pages and repository tabs: a value with pure transitions, and a store that
// opens the active tab's repository when first shown and saves the open tabs after every
// change. Tabs of linked worktrees of one repository share one slot in the bar.

import type { Api } from '../../api/client';
import type { RepoSummary } from '../../api/library';
import { reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import { Store, useStore } from '../../lib/store';
import { folderName } from '../../lib/names';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';

export const MAX_TABS = 50;

export interface Tab {
  path: string;
  repo: RepoSummary | null;
  failed: VornErrorKind | null;
  /** Activation stamp; 0 means never shown. */
  seen: number;
  /** The main repository's path, for a worktree tab whose summary is not read yet. */
  home: string | null;
}

export interface TabsState {
  tabs: readonly Tab[];
  active: string | null;
  start: boolean;
  settings: boolean;
  page: 'start' | 'settings';
  settingsBack: string | null;
}

export interface StoredTabs {
  tabs: string[];
  active: string | null;
}

export interface Slot {
  home: string;
  members: Tab[];
  shown: Tab;
}

export const EMPTY_TABS: TabsState = { tabs: [], active: null, start: false, settings: false, page: 'start', settingsBack: null };

// ---- Derived notions ------------------------------------------------------------------

export const homeOf = (t: Tab): string => t.repo?.mainPath ?? t.home ?? t.path;

/** One worktree as a repository's view reports it. */
export interface ReportedWorktree {
  path: string;
  name: string;
  branch: string | null;
  target: string | null;
  missing: boolean;
}

/** A new report replaces the old one only when one of these fields differs. */
export function sameWorktrees(a: readonly ReportedWorktree[], b: readonly ReportedWorktree[]): boolean {
  return a.length === b.length && a.every((w, i) => {
    const o = b[i]!;
    return w.path === o.path && w.name === o.name && w.branch === o.branch && w.target === o.target && w.missing === o.missing;
  });
}

/**
 * What a home's tab shows of its worktrees: the shown worktree's name (none on the home
 * itself; the reported name, else the folder name) and how many linked worktrees it has.
 */
export function worktreeBadge(home: string, shown: string, reported: readonly ReportedWorktree[] | null, platform: Platform): { worktree: string | null; linked: number } {
  const key = pathKey(home, platform);
  const linked = reported ? reported.filter((w) => pathKey(w.path, platform) !== key).length : 0;
  if (pathKey(shown, platform) === key) return { worktree: null, linked };
  const named = reported?.find((w) => pathKey(w.path, platform) === pathKey(shown, platform))?.name;
  return { worktree: named ?? folderName(shown), linked };
}
export const isFull = (s: TabsState): boolean => s.tabs.length >= MAX_TABS;
export const startTabExists = (s: TabsState): boolean => s.start || s.tabs.length === 0;
export const startShowing = (s: TabsState): boolean => s.active === null && s.page === 'start' && startTabExists(s);
export const settingsShowing = (s: TabsState): boolean => s.active === null && s.page === 'settings' && s.settings;

export type Showing = { kind: 'settings' } | { kind: 'start' } | { kind: 'tab'; tab: Tab };

export function showing(s: TabsState): Showing {
  if (settingsShowing(s)) return { kind: 'settings' };
  const tab = s.active === null ? null : findTab(s, s.active);
  return tab ? { kind: 'tab', tab } : { kind: 'start' };
}

export function findTab(s: TabsState, path: string): Tab | null {
  return s.tabs.find((t) => t.path === path) ?? null;
}

function seenLast(tabs: readonly Tab[]): Tab | null {
  let best: Tab | null = null;
  for (const t of tabs) if (t.seen > 0 && (best === null || t.seen > best.seen)) best = t;
  return best;
}

export function slots(s: TabsState): Slot[] {
  const byHome = new Map<string, Tab[]>();
  for (const t of s.tabs) {
    const h = homeOf(t);
    const list = byHome.get(h);
    if (list) list.push(t);
    else byHome.set(h, [t]);
  }
  return [...byHome].map(([home, members]) => {
    const active = members.find((m) => m.path === s.active);
    let shown = active ?? members[0]!;
    if (!active) for (const m of members) if (m.seen > shown.seen) shown = m;
    return { home, members, shown };
  });
}

export function slotOf(s: TabsState, path: string): Slot | null {
  const tab = findTab(s, path);
  return tab ? (slots(s).find((sl) => sl.home === homeOf(tab)) ?? null) : null;
}

/** The tab that shows a repository path: the same path, else the shown tab of its home's slot. */
export function tabPathFor(s: TabsState, repoPath: string, platform: Platform): string | null {
  const key = pathKey(repoPath, platform);
  const same = s.tabs.find((t) => pathKey(t.path, platform) === key);
  if (same) return same.path;
  return slots(s).find((sl) => pathKey(sl.home, platform) === key)?.shown.path ?? null;
}

export function isOpen(s: TabsState, repoPath: string, platform: Platform): boolean {
  return tabPathFor(s, repoPath, platform) !== null;
}

export function persisted(s: TabsState): StoredTabs {
  return { tabs: slots(s).map((sl) => sl.shown.path), active: s.active ?? seenLast(s.tabs)?.path ?? null };
}

// ---- Transitions ------------------------------------------------------------------------

const newTab = (path: string, repo: RepoSummary | null = null, home: string | null = null): Tab => ({
  path,
  repo,
  failed: null,
  seen: 0,
  home: home !== null && home !== path ? home : null,
});

/** Shows a tab that exists in `tabs`; opening over the start page takes its place. */
function activated(s: TabsState, tabs: readonly Tab[], path: string, replacesStart: boolean): TabsState {
  const stamp = tabs.reduce((m, t) => Math.max(m, t.seen), 0) + 1;
  return {
    ...s,
    tabs: tabs.map((t) => (t.path === path ? { ...t, seen: stamp } : t)),
    active: path,
    start: replacesStart && startShowing(s) ? false : s.start,
  };
}

export function initial(stored: readonly string[], opened: RepoSummary | null): TabsState {
  const paths = [...new Set(stored)];
  const tabs = paths.map((p) => (opened && p === opened.path ? { ...newTab(p, opened), seen: 1 } : newTab(p)));
  if (opened && !paths.includes(opened.path)) tabs.push({ ...newTab(opened.path, opened), seen: 1 });
  return { ...EMPTY_TABS, tabs, active: opened?.path ?? null };
}

export function open(s: TabsState, repo: RepoSummary): TabsState {
  if (findTab(s, repo.path)) {
    const tabs = s.tabs.map((t) => (t.path === repo.path ? { ...t, repo, failed: null } : t));
    return activated(s, tabs, repo.path, true);
  }
  if (isFull(s)) return s;
  return activated(s, [...s.tabs, newTab(repo.path, repo)], repo.path, true);
}

export function add(s: TabsState, path: string, home: string | null = null): TabsState {
  if (findTab(s, path)) return activate(s, path, true);
  if (isFull(s)) return s;
  return activated(s, [...s.tabs, newTab(path, null, home)], path, true);
}

export function activate(s: TabsState, path: string, replacesStart = false): TabsState {
  if (!findTab(s, path) || (s.active === path && !(replacesStart && startShowing(s)))) return s;
  return activated(s, s.tabs, path, replacesStart);
}

export function showStart(s: TabsState): TabsState {
  if (s.active === null && s.page === 'start' && s.start) return s;
  return { ...s, active: null, page: 'start', start: true };
}

export function openSettings(s: TabsState): TabsState {
  if (settingsShowing(s)) return s;
  return { ...s, active: null, page: 'settings', settings: true, start: startTabExists(s), settingsBack: s.active };
}

export function closeSettings(s: TabsState): TabsState {
  if (!s.settings) return s;
  const closed = { ...s, settings: false };
  if (!settingsShowing(s)) return closed;
  if (s.settingsBack !== null && findTab(s, s.settingsBack)) return activated(closed, closed.tabs, s.settingsBack, false);
  if (startTabExists(closed)) return { ...closed, page: 'start' };
  const last = seenLast(s.tabs);
  return last ? activated(closed, closed.tabs, last.path, false) : { ...closed, page: 'start' };
}

export function closeStart(s: TabsState): TabsState {
  if (!s.start) return s;
  const closed = { ...s, start: false };
  if (!startShowing(s)) return closed;
  const last = seenLast(s.tabs) ?? s.tabs[0] ?? null;
  return last ? activated(closed, closed.tabs, last.path, false) : closed;
}

/** Closes the whole slot of a path; the next slot the caller accepts is shown when it was active. */
export function close(s: TabsState, path: string, accept: (home: string) => boolean = () => true): TabsState {
  const before = slots(s);
  const at = before.findIndex((sl) => sl.members.some((m) => m.path === path));
  if (at < 0) return s;
  const gone = new Set(before[at]!.members.map((m) => m.path));
  const tabs = s.tabs.filter((t) => !gone.has(t.path));
  const next: TabsState = { ...s, tabs };
  if (s.active === null || !gone.has(s.active)) return next;
  const later = before.slice(at + 1);
  const earlier = before.slice(0, at).reverse();
  const pick =
    later.find((sl) => accept(sl.home)) ?? earlier.find((sl) => accept(sl.home)) ?? before[at + 1] ?? before[at - 1] ?? null;
  if (!pick) return { ...next, active: null, page: 'start' };
  return activated(next, tabs, pick.shown.path, false);
}

export function closeWorktree(s: TabsState, path: string): TabsState {
  const tab = findTab(s, path);
  if (!tab) return s;
  const home = homeOf(tab);
  const members = s.tabs.filter((t) => homeOf(t) === home);
  if (members.length === 1) {
    if (path === home) return close(s, path);
    const tabs = s.tabs.map((t) => (t.path === path ? newTab(home) : t));
    return activated({ ...s, tabs }, tabs, home, false);
  }
  const tabs = s.tabs.filter((t) => t.path !== path);
  const next = { ...s, tabs };
  if (s.active !== path) return next;
  const rest = members.filter((m) => m.path !== path);
  const target = rest.find((m) => m.path === home) ?? seenLast(rest) ?? rest[0]!;
  return activated(next, tabs, target.path, false);
}

export function place(s: TabsState, path: string, before: string | null): TabsState {
  let state = s;
  if (!findTab(state, path)) {
    if (isFull(state)) return s;
    state = { ...state, tabs: [...state.tabs, newTab(path)] };
  }
  const home = homeOf(findTab(state, path)!);
  const moving = state.tabs.filter((t) => homeOf(t) === home);
  const rest = state.tabs.filter((t) => homeOf(t) !== home);
  const target = before === null ? null : findTab(state, before);
  const at = target === null || homeOf(target) === home ? -1 : rest.findIndex((t) => homeOf(t) === homeOf(target));
  const tabs = at < 0 ? [...rest, ...moving] : [...rest.slice(0, at), ...moving, ...rest.slice(at)];
  if (state === s && tabs.every((t, i) => t === s.tabs[i])) return s;
  return { ...state, tabs };
}

export function homes(s: TabsState, found: ReadonlyMap<string, string>): TabsState {
  let changed = false;
  const tabs = s.tabs.map((t) => {
    const h = found.get(t.path);
    if (t.repo !== null || h === undefined || homeOf(t) === h) return t;
    changed = true;
    return { ...t, home: h === t.path ? null : h };
  });
  return changed ? { ...s, tabs } : s;
}

export function loaded(s: TabsState, oldPath: string, repo: RepoSummary): TabsState {
  if (!findTab(s, oldPath)) return s;
  const follow = (p: string | null) => (p === oldPath ? repo.path : p);
  if (repo.path === oldPath) return { ...s, tabs: s.tabs.map((t) => (t.path === oldPath ? { ...t, repo, failed: null } : t)) };
  const existing = findTab(s, repo.path);
  const old = findTab(s, oldPath)!;
  const tabs = existing
    ? s.tabs.filter((t) => t.path !== oldPath).map((t) => (t.path === repo.path ? { ...t, repo, failed: null, seen: Math.max(t.seen, old.seen) } : t))
    : s.tabs.map((t) => (t.path === oldPath ? { ...t, path: repo.path, repo, failed: null, home: null } : t));
  return { ...s, tabs, active: follow(s.active), settingsBack: follow(s.settingsBack) };
}

export function failed(s: TabsState, path: string, kind: VornErrorKind): TabsState {
  if (!findTab(s, path)) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.path === path ? { ...t, failed: kind } : t)) };
}

export function retry(s: TabsState, path: string): TabsState {
  const tab = findTab(s, path);
  if (!tab || tab.failed === null) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.path === path ? { ...t, failed: null } : t)) };
}

// ---- The store ---------------------------------------------------------------------------

const sameStored = (a: StoredTabs | null, b: StoredTabs) =>
  a !== null && a.active === b.active && a.tabs.length === b.tabs.length && a.tabs.every((p, i) => p === b.tabs[i]);

type TabsApi = Pick<Api, 'openRepo' | 'setTabs'>;

export class TabsStore {
  private readonly current = new Store<TabsState>(EMPTY_TABS);
  private readonly loading = new Set<string>();
  private readonly moves = new Map<string, string>();
  private saved: StoredTabs | null = null;
  private saving = false;

  constructor(private readonly api: TabsApi) {}

  get get() {
    return this.current.get;
  }

  get subscribe() {
    return this.current.subscribe;
  }

  private get state(): TabsState {
    return this.current.get();
  }

  seed(state: TabsState, stored: StoredTabs | null): void {
    this.saved = stored;
    this.apply(() => state);
  }

  open = (repo: RepoSummary) => this.apply((s) => open(s, repo));
  add = (path: string, home: string | null = null) => {
    this.moves.delete(path);
    this.apply((s) => add(s, path, home));
  };
  activate = (path: string) => this.apply((s) => activate(s, path));
  close = (path: string, accept?: (home: string) => boolean) => this.apply((s) => close(s, path, accept));
  closeWorktree = (path: string) => this.apply((s) => closeWorktree(s, path));
  newTab = () => this.apply(showStart);
  openSettings = () => this.apply(openSettings);
  closeSettings = () => this.apply(closeSettings);
  closeStart = () => this.apply(closeStart);
  homes = (found: ReadonlyMap<string, string>) => this.apply((s) => homes(s, found));
  retry = (path: string) => this.apply((s) => retry(s, path));
  place = (path: string, before: string | null) => {
    this.moves.delete(path);
    this.apply((s) => place(s, path, before));
  };

  /** Where a tab went when its repository was found at another path. */
  movedTo(path: string): string | null {
    return this.moves.get(path) ?? null;
  }

  private apply(change: (s: TabsState) => TabsState): void {
    const next = change(this.state);
    if (next === this.state) return;
    this.current.set(next);
    this.loadActive();
    this.save();
  }

  private loadActive(): void {
    const path = this.state.active;
    const tab = path === null ? null : findTab(this.state, path);
    if (!tab || tab.repo !== null || tab.failed !== null || this.loading.has(tab.path)) return;
    this.loading.add(tab.path);
    this.api.openRepo(tab.path).then(
      (repo) => {
        this.loading.delete(tab.path);
        if (repo.path !== tab.path) this.moves.set(tab.path, repo.path);
        this.apply((s) => loaded(s, tab.path, repo));
      },
      (error) => {
        this.loading.delete(tab.path);
        this.apply((s) => failed(s, tab.path, toApiError(error).kind));
      },
    );
  }

  private save(): void {
    if (this.saving) return;
    const form = persisted(this.state);
    if (sameStored(this.saved, form)) return;
    this.saving = true;
    this.api.setTabs(form.tabs, form.active).then(
      () => {
        this.saved = form;
        this.saving = false;
        this.save();
      },
      (error) => {
        this.saving = false;
        reportFailure('setTabs', toApiError(error).kind);
      },
    );
  }
}

export function useTabs(store: TabsStore): TabsState {
  return useStore(store);
}

/** Stops the network work of a repository whose tab closes; a failure is only logged. */
export function cancelNetwork(api: Pick<Api, 'cancelNetwork'>, path: string): void {
  api.cancelNetwork(path).catch((e) => reportFailure('cancelNetwork', toApiError(e).kind));
}
