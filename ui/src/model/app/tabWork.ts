// What the workspace knows of the work running behind its tabs: which views report themselves
// busy and which worktrees are being deleted (both by the platform's path key), whether a tab
// may close, the worktree menu of a home and what its choices do.

import type { Platform } from '../../lib/platform';
import { pathKey } from '../../lib/paths';
import { homeOf, type ReportedWorktree, type Tab } from './tabs';
import type { WorktreeAction, WorktreeModel } from '../menus/inputs';
import { AI_MENU_TEXTS } from '../menus/texts';

/** The set with one key in or out; the same set when nothing changes. */
export function withKey(set: ReadonlySet<string>, key: string, on: boolean): ReadonlySet<string> {
  if (set.has(key) === on) return set;
  const next = new Set(set);
  if (on) next.add(key);
  else next.delete(key);
  return next;
}

/** Every view's report of the worktrees it is deleting, as one set of keys. */
export function deletingKeys(reports: ReadonlyMap<string, readonly string[]>, platform: Platform): ReadonlySet<string> {
  const out = new Set<string>();
  for (const paths of reports.values()) for (const p of paths) out.add(pathKey(p, platform));
  return out;
}

export interface TabWork {
  tabs: readonly Tab[];
  /** Keys of the paths whose view reports running work. */
  busy: ReadonlySet<string>;
  /** Keys of the worktrees being deleted. */
  deleting: ReadonlySet<string>;
  /** The worktree list reported for a home, main first. */
  worktreesOf: (home: string) => readonly ReportedWorktree[] | null;
  platform: Platform;
}

/** The home of a tab's path (the path itself when no tab shows it). */
function homeKey(path: string, w: TabWork): string {
  const key = pathKey(path, w.platform);
  const tab = w.tabs.find((t) => pathKey(t.path, w.platform) === key);
  return pathKey(tab ? homeOf(tab) : path, w.platform);
}

const members = (path: string, w: TabWork) => {
  const home = homeKey(path, w);
  return w.tabs.filter((t) => pathKey(homeOf(t), w.platform) === home);
};

/** Whether any tab of the path's home runs work its close must wait for. */
export function homeBusy(path: string, w: TabWork): boolean {
  return members(path, w).some((t) => w.busy.has(pathKey(t.path, w.platform))) || w.busy.has(pathKey(path, w.platform));
}

/** Whether the tab of a path may not close: its home has a busy tab or a worktree being deleted. */
export function closeBlocked(path: string, w: TabWork): boolean {
  if (homeBusy(path, w)) return true;
  const tabs = members(path, w);
  const home = tabs[0] ? homeOf(tabs[0]) : path;
  const paths = [path, ...tabs.map((t) => t.path), ...(w.worktreesOf(home) ?? []).map((x) => x.path)];
  return paths.some((p) => w.deleting.has(pathKey(p, w.platform)));
}

/** What a repository menu acts on: a path, or why it can't yet. */
export type MenuTarget = { path: string } | { refusal: string };

/** The repository a tab's menus act on: a tab not read yet refuses; a worktree's tab acts on its main worktree. */
export function repoMenuTarget(tabs: readonly Tab[], path: string): MenuTarget {
  const tab = tabs.find((t) => t.path === path);
  if (tab && tab.repo === null) return { refusal: AI_MENU_TEXTS.openFirst };
  return { path: tab ? homeOf(tab) : path };
}

/** The targets of the "Profile" and "AI" submenus: a target that refuses refuses both with its own reason. */
export function submenuTargets(target: MenuTarget, ai: () => MenuTarget): { profiles: MenuTarget; ai: MenuTarget } {
  return { profiles: target, ai: 'refusal' in target ? target : ai() };
}

/** The worktree menu of a home, as its badge and its tab's menu show it. */
export function worktreeModel(
  home: string,
  shown: string,
  w: TabWork,
  isOpen: (path: string) => boolean,
  openRefusal: string | null,
  closeRefusal: string | null,
): WorktreeModel | null {
  const worktrees = w.worktreesOf(home);
  if (worktrees === null) return null;
  return {
    worktrees,
    home,
    shown,
    deleting: new Set(worktrees.filter((x) => w.deleting.has(pathKey(x.path, w.platform))).map((x) => x.path)),
    isOpen,
    openRefusal,
    closeRefusal,
  };
}

/** What the workspace does for the worktree menu's choices. */
export interface WorktreeSteps {
  /** Remembers the path as the repository to focus and adds its tab under the home. */
  open(path: string, home: string): void;
  /** Whether the worktree's own tab runs work, or the worktree is being deleted. */
  held(path: string): boolean;
  /** Stops its network work and closes its tab; the home's tab takes its place when needed. */
  close(path: string): void;
  /** The delete handler the worktree's open view registered, or null. */
  deleter(path: string): ((branch: string | null) => void) | null;
  activate(path: string): void;
  copy(text: string): void;
}

export function runWorktreeAction(action: WorktreeAction, home: string, s: WorktreeSteps): void {
  switch (action.kind) {
    case 'switch':
      return s.open(action.path, home);
    case 'close':
      if (!s.held(action.path)) s.close(action.path);
      return;
    case 'delete': {
      const run = s.deleter(action.path);
      if (run === null) return;
      s.activate(action.path);
      return run(action.branch);
    }
    case 'copy':
      return s.copy(action.path);
  }
}
