// What the workspace shows and offers, read from the tabs, the repository settings and the
// views' reports: the tabs of the bar and the chip of the active repository's group, the
// key slots, whether a tab may close, what each menu is given, and what its choices do.

import type { AiChoice } from '../../api/ai';
import type { RepoGroup } from '../../api/settings';
import { reportFailure, toApiError } from '../../lib/error';
import { pathKey, repoLabel } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { applyDelete, deleteImpact, groupProblem, problemKind, trimNames } from '../groups/editing';
import { addGroup, addSubgroup, ancestorGroups, findGroup, placeRepo, removeRepo, renameGroup, reparentGroup, rootGroup, setGroupColour, type GroupIndex } from '../groups/groups';
import { GROUP_TEXTS as GT } from '../groups/texts';
import type { GroupAction, GroupMenuInput, RepoAction, RepoMenuInput, WorktreeAction, WorktreeModel } from '../menus/inputs';
import { AI_MENU_TEXTS, TAB_MENU_TEXTS } from '../menus/texts';
import type { RepoSettingsState, RepoSettingsStore } from './repoSettings';
import { closeBlocked, repoMenuTarget, submenuTargets, worktreeModel, type MenuTarget, type TabWork } from './tabWork';
import { FINISH_OPERATION, FULL_TABS } from './texts';
import { MAX_TABS, homeOf, showing, slots as tabSlots, worktreeBadge, type ReportedWorktree, type Showing, type Slot, type Tab, type TabsState, type TabsStore } from './tabs';
import { keySlots, matchingSlot, slotAction, worktreesOf, type At, type GroupDialog, type KeySlot, type WorkspaceReports, type WorkspaceStore } from './workspace';

/** An ungrouped repository's tab in the bar. */
export interface TabEntry {
  path: string;
  label: string;
  worktree: string | null;
  linked: number;
  deleting: boolean;
  closeRefusal: string | null;
}

/** The active repository as the chip of its group shows it. */
export interface ActiveInGroup extends TabEntry {
  home: string;
  /** The groups between the chip's and the repository's own, shortened to the first and the last. */
  crumbs: string[];
}

/** The crumbs of a repository's group below the top level: more than two collapse to first, "…", last. */
export function chipCrumbs(groups: readonly RepoGroup[], groupId: string): string[] {
  const names = [...ancestorGroups(groups, groupId).slice(1).map((g) => g.name), ...(findGroup(groups, groupId)?.parent ? [findGroup(groups, groupId)!.name] : [])];
  return names.length > 2 ? [names[0]!, '…', names[names.length - 1]!] : names;
}

/** The path keys of every open tab and of its home. */
export function openKeysOf(tabs: readonly Tab[], platform: Platform): ReadonlySet<string> {
  const keys = new Set<string>();
  for (const t of tabs) {
    keys.add(pathKey(t.path, platform));
    keys.add(pathKey(homeOf(t), platform));
  }
  return keys;
}

/** The library's entries whose folders are missing, as their paths (`missing` holds path keys). */
export function missingPaths(entries: readonly { path: string }[], missing: ReadonlySet<string>, platform: Platform): ReadonlySet<string> {
  return new Set(entries.filter((e) => missing.has(pathKey(e.path, platform))).map((e) => e.path));
}

export interface WorkspaceFacts {
  state: TabsState;
  settings: RepoSettingsState;
  index: GroupIndex;
  reports: WorkspaceReports;
  /** From `openKeysOf`, kept by the view while the tabs stay. */
  openKeys: ReadonlySet<string>;
  platform: Platform;
}

/** The menu a group's chip shows: the active repository's menu first when it is in the group. */
export interface GroupMenuPlan {
  repo: { home: string; path: string; input: RepoMenuInput } | null;
  group: GroupMenuInput;
}

export interface WorkspaceView {
  shown: Showing;
  homes: readonly Slot[];
  slots: readonly KeySlot[];
  matching: number;
  work: TabWork;
  ungrouped: readonly TabEntry[];
  activeGroup: { group: string; entry: ActiveInGroup } | null;
  /** Why opening one more tab is refused, or null. */
  openRefusal: string | null;
  /** What the page shows (a repository by its home) and where it stands in the bar, for the slide between two. */
  motion: { key: string; place: number };
  label(path: string): string;
  groupOf(path: string): string | null;
  isOpen(path: string): boolean;
  isDeleting(path: string): boolean;
  closeRefusal(path: string): string | null;
  /** The home of a tab's path (the path itself when no tab shows it). */
  tabHome(path: string): string;
  worktreeMenu(home: string, shown: string): WorktreeModel | null;
  tabMenu(path: string): { home: string; input: RepoMenuInput };
  panelMenu(path: string, mainPath: string | null): { home: string; tabPath: string | null; input: RepoMenuInput };
  groupMenu(id: string): GroupMenuPlan;
  /** What acting on a key slot does. */
  act(slot: KeySlot): ReturnType<typeof slotAction>;
  /** What opening a repository from a group's panel does: the tab showing it comes to the front, or a new one opens. */
  openPath(path: string): { kind: 'activate'; path: string } | { kind: 'add'; path: string };
}

export function workspaceView(f: WorkspaceFacts): WorkspaceView {
  const { state, settings, index, reports, platform } = f;
  const key = (path: string) => pathKey(path, platform);
  const homes = tabSlots(state);
  const groupOf = (path: string) => index.groupOf(path)?.id ?? null;
  const slots = keySlots(state, homes, groupOf, settings.groups.map((g) => g.id));
  const shown = showing(state);
  const label = (path: string) => repoLabel(path, settings.aliases[path] ?? null);
  const listOf = (home: string): readonly ReportedWorktree[] | null => worktreesOf(reports.worktrees, home, platform);
  const work: TabWork = { tabs: state.tabs, busy: reports.busy, deleting: reports.deleting, worktreesOf: listOf, platform };
  const isDeleting = (path: string) => reports.deleting.has(key(path));
  const closeRefusal = (path: string): string | null => (closeBlocked(path, work) ? FINISH_OPERATION : null);
  const isOpen = (path: string) => f.openKeys.has(key(path));
  const openRefusal = state.tabs.length >= MAX_TABS ? FULL_TABS : null;
  const tabOfHome = (home: string) => state.tabs.find((t) => key(homeOf(t)) === key(home));
  const shownOf = (home: string) => homes.find((h) => key(h.home) === key(home))?.shown.path ?? home;
  const tabHome = (path: string) => {
    const t = state.tabs.find((x) => x.path === path);
    return t ? homeOf(t) : path;
  };
  const entry = (home: string, path: string): TabEntry => ({
    path,
    label: label(home),
    ...worktreeBadge(home, path, listOf(home), platform),
    deleting: isDeleting(path),
    closeRefusal: closeRefusal(path),
  });

  const ungrouped = homes.filter((h) => groupOf(h.home) === null).map((h) => entry(h.home, h.shown.path));

  const activeGroup = (() => {
    if (shown.kind !== 'tab') return null;
    const home = homeOf(shown.tab);
    const gid = groupOf(home);
    const top = gid === null ? null : rootGroup(settings.groups, gid);
    if (gid === null || !top) return null;
    const { label: name, ...rest } = entry(home, shown.tab.path);
    return { group: top.id, entry: { ...rest, home, label: name, crumbs: chipCrumbs(settings.groups, gid) } };
  })();

  const worktreeMenu = (home: string, shownPath: string) => worktreeModel(home, shownPath, work, isOpen, openRefusal, closeRefusal(shownPath));

  // A repository's AI is chosen once its tab has read it.
  const aiTarget = (home: string): MenuTarget => {
    const tab = tabOfHome(home);
    if (!tab) return { refusal: AI_MENU_TEXTS.openFirst };
    if (tab.repo === null) return { refusal: AI_MENU_TEXTS.reading };
    return { path: home };
  };

  const repoInput = (home: string, target: MenuTarget, close: string | null, refusal: string | null): RepoMenuInput => {
    const targets = submenuTargets(target, () => aiTarget(home));
    return {
      alias: settings.aliases[home] ?? null,
      worktrees: worktreeMenu(home, shownOf(home)),
      closeLabel: close,
      closeRefusal: refusal,
      groups: { groups: settings.groups, current: groupOf(home), full: index.full },
      profiles: {
        target: targets.profiles,
        profiles: settings.profiles,
        global: settings.global,
        current: 'path' in target ? (settings.choices[target.path] ?? null) : null,
      },
      ai: { target: targets.ai, current: settings.ai[home] ?? null },
    };
  };

  const groupInput = (id: string): GroupMenuInput => ({
    id,
    groups: settings.groups,
    profiles: settings.profiles,
    global: settings.global,
    closed: index.subtree(id).filter((x) => !isOpen(x)).length,
    openTabs: state.tabs.length,
  });

  const place = shown.kind === 'tab' ? ungrouped.findIndex((u) => u.path === state.active) : shown.kind === 'start' ? ungrouped.length : ungrouped.length + 1;

  return {
    shown,
    homes,
    slots,
    matching: matchingSlot(state, slots),
    work,
    ungrouped,
    activeGroup,
    openRefusal,
    motion: { key: shown.kind === 'tab' ? `tab:${homeOf(shown.tab)}` : shown.kind, place },
    label,
    groupOf,
    isOpen,
    isDeleting,
    closeRefusal,
    tabHome,
    worktreeMenu,
    tabMenu: (path) => {
      const home = tabHome(path);
      return { home, input: repoInput(home, repoMenuTarget(state.tabs, path), TAB_MENU_TEXTS.closeTab, closeRefusal(path)) };
    },
    panelMenu: (path, mainPath) => {
      const home = mainPath ?? path;
      const tab = tabOfHome(home);
      const close = isOpen(path) ? GT.closeRepo(label(home)) : null;
      return { home, tabPath: tab?.path ?? null, input: repoInput(home, tab ? repoMenuTarget(state.tabs, tab.path) : { path: home }, close, tab ? closeRefusal(tab.path) : null) };
    },
    groupMenu: (id) => {
      const a = activeGroup && activeGroup.group === id ? activeGroup.entry : null;
      const repo = a && { home: a.home, path: a.path, input: repoInput(a.home, repoMenuTarget(state.tabs, a.path), GT.closeRepo(a.label), a.closeRefusal) };
      return { repo, group: groupInput(id) };
    },
    act: (slot) => slotAction(slot, (id) => rootGroup(settings.groups, id)?.id ?? id),
    openPath: (path) => {
      const tab = state.tabs.find((t) => key(t.path) === key(path)) ?? tabOfHome(path);
      if (!tab) return { kind: 'add', path };
      return { kind: 'activate', path: homes.find((h) => h.home === homeOf(tab))?.shown.path ?? tab.path };
    },
  };
}

// ---- What the menus' choices and the dialogs do ------------------------------------------------

type GroupEdit = (groups: readonly RepoGroup[]) => readonly RepoGroup[];

/** What the choices change beyond the workspace's own state. */
export interface WorkspaceSteps {
  workspace: WorkspaceStore;
  settings: Pick<RepoSettingsStore, 'setAlias' | 'editGroups' | 'setRepoProfile' | 'setAiOverride'>;
  tabs: Pick<TabsStore, 'place'>;
  platform: Platform;
  closeTab(path: string): void;
  runWorktree(action: WorktreeAction, home: string, at: At): void;
}

const failed = (label: string) => (e: unknown) => reportFailure(label, toApiError(e).kind);

/** Edits the groups; a refused write is reported (the store has taken the edit back). */
export function editGroups(settings: Pick<RepoSettingsStore, 'editGroups'>, edit: GroupEdit): void {
  settings.editGroups(edit).catch(failed('setGroups'));
}

export function chooseAi(settings: Pick<RepoSettingsStore, 'setAiOverride'>, path: string, choice: AiChoice | null): void {
  settings.setAiOverride(path, choice).catch(failed('setAiOverride'));
}

/** Sets the alias typed for a repository (an empty or plain folder name clears it). */
export function saveAlias(settings: Pick<RepoSettingsStore, 'setAlias'>, path: string, alias: string | null): void {
  settings.setAlias(path, alias).catch(failed('setAlias'));
}

/** Runs a choice of a repository's menu, for the repository at `home` shown in the tab at `tabPath`. */
export function runRepoAction(s: WorkspaceSteps, home: string, tabPath: string | null, action: RepoAction, at: At): void {
  switch (action.kind) {
    case 'alias':
      return s.workspace.show('aliasFor', { path: home, at });
    case 'removeAlias':
      return saveAlias(s.settings, home, null);
    case 'moveToGroup':
      return editGroups(s.settings, (gs) => placeRepo(gs, home, action.id, s.platform));
    case 'newGroup':
      return s.workspace.show('dialog', { kind: 'newGroup', path: home, at });
    case 'leaveGroup':
      return editGroups(s.settings, (gs) => removeRepo(gs, home, s.platform));
    case 'profile':
      s.settings.setRepoProfile(action.path, action.file).catch(failed('setRepoProfile'));
      return;
    case 'ai':
      return chooseAi(s.settings, action.path, action.choice);
    case 'close':
      if (tabPath) s.closeTab(tabPath);
      return;
    case 'worktree':
      return s.runWorktree(action.action, home, at);
  }
}

/** Whether a choice of a panel row's menu completes there; the alias and new-group choices go on in a dialog. */
export const completesInMenu = (action: RepoAction): boolean => action.kind !== 'alias' && action.kind !== 'newGroup';

/** Runs a choice of a group's menu. */
export function runGroupAction(s: WorkspaceSteps, view: Pick<WorkspaceFacts, 'settings' | 'index'> & Pick<WorkspaceView, 'isOpen'>, id: string, action: GroupAction, at: At): void {
  switch (action.kind) {
    case 'rename':
      return s.workspace.show('dialog', { kind: 'rename', id, at });
    case 'edit':
      return s.workspace.show('editor', { mode: 'edit', id });
    case 'newSubgroup':
      return s.workspace.show('dialog', { kind: 'newSubgroup', id, at });
    case 'colour':
      return editGroups(s.settings, (gs) => setGroupColour(gs, id, action.colour));
    case 'groupProfile':
      return editGroups(s.settings, (gs) => gs.map((x) => (x.id === id ? { ...x, profile: action.file } : x)));
    case 'moveInto':
      return editGroups(s.settings, (gs) => reparentGroup(gs, id, action.parent));
    case 'openAll':
      for (const p of view.index.subtree(id)) if (!view.isOpen(p)) s.tabs.place(p, null);
      return;
    case 'delete': {
      const impact = findGroup(view.settings.groups, id) ? deleteImpact(view.settings.groups, id, view.index) : null;
      if (impact) s.workspace.show('dialog', { kind: 'delete', id, at, impact });
      return;
    }
  }
}

/** The edit a group dialog's answer makes: the name typed, or for a deletion whether its repositories move up. */
export function dialogEdit(dialog: GroupDialog, answer: { name: string } | { lift: boolean }, platform: Platform, newId: () => string): GroupEdit {
  const name = 'name' in answer ? answer.name : '';
  switch (dialog.kind) {
    case 'newGroup': {
      const id = newId();
      return (gs) => addGroup(gs, { id, name, path: dialog.path }, platform);
    }
    case 'rename':
      return (gs) => renameGroup(gs, dialog.id, name);
    case 'newSubgroup': {
      const id = newId();
      return (gs) => addSubgroup(gs, { id, name, parent: dialog.id });
    }
    case 'delete':
      return (gs) => applyDelete(gs, dialog.id, 'lift' in answer && answer.lift, platform);
  }
}

/** Saves the group editor's edits in one write, unless the result has a problem, which is reported instead. */
export function saveEdits(settings: Pick<RepoSettingsStore, 'editGroups'>, groups: readonly RepoGroup[], edits: readonly GroupEdit[], selected: string | null): void {
  const replay = (gs: readonly RepoGroup[]) => trimNames(edits.reduce((acc, e) => e(acc), gs));
  const problem = groupProblem(replay(groups), selected);
  if (problem) {
    reportFailure('setGroups', problemKind(problem));
    return;
  }
  editGroups(settings, replay);
}

/** What picking a repository in the switcher does: in the background it only opens a tab not open yet. */
export function switcherPick(tabs: readonly Tab[], path: string, background: boolean, platform: Platform): 'place' | 'add' | 'none' {
  if (!background) return 'add';
  return tabs.some((t) => pathKey(t.path, platform) === pathKey(path, platform)) ? 'none' : 'place';
}
