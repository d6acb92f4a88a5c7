// The screen behind the tab strip: the tab bar, the start page, one layer per open
// repository, and the "workspace" and "tab" command layers that switch among them.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Api } from '../../api/client';
import { errorSentence, reportFailure, toApiError } from '../../lib/error';
import { buildGroupIndex, findGroup, rootGroup, addGroup, addSubgroup, renameGroup, reparentGroup, setGroupColour, removeRepo, placeRepo } from '../../model/groups/groups';
import { applyDelete, deleteImpact, groupProblem, problemKind, trimNames, type DeleteImpact } from '../../model/groups/editing';
import { GROUP_TEXTS as GT } from '../../model/groups/texts';
import { combinedMenuEntries, groupMenuEntries, type CombinedAction, type GroupAction, type GroupMenuInput } from '../../menus/groupMenu';
import type { RepoAction, RepoMenuInput } from '../../menus/repoMenu';
import { acceptDrop, applyDrop } from '../../model/app/groupDrops';
import { chipCrumbs, type ActiveInGroup } from './GroupChip';
import { DeleteGroupDialog, GroupEditor, type EditorRequest } from './GroupDialogs';
import type { RepoGroup } from '../../api/types';
import { useReducedMotion } from '../../model/launch/hooks';
import { pathKey, repoLabel } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { REASONS } from '../../model/app/dispatcher';
import type { LibraryStore } from '../../model/app/library';
import { readHeads, useLibrary } from '../../model/app/library';
import { useRepoSettings, type RepoSettingsStore } from '../../model/app/repoSettings';
import { Switcher } from '../../switcher/Switcher';
import { NameDialog } from '../../menus/NameDialog';
import { aiMenuEntries, aliasFor as aliasOf, repoMenuEntries } from '../../menus/repoMenu';
import type { AiChoice } from '../../api/ai';
import { ContextMenu, type MenuEntry } from '../../kit/ContextMenu';
import { switcherItems } from '../../model/switcher/switcher';
import {
  MAX_TABS,
  cancelNetwork,
  homeOf,
  sameWorktrees,
  showing,
  slots as tabSlots,
  startShowing,
  startTabExists,
  useTabs,
  worktreeBadge,
  type ReportedWorktree,
  type Slot,
  type TabsState,
  type TabsStore,
} from '../../model/app/tabs';
import { RepoView } from '../repo/RepoView';
import { NO_AI_WINDOW, RepoSessions } from '../../model/session/session';
import type { AiAllowList } from '../../model/ai/access';
import type { Prefetch } from '../../model/launch/boot';
import type { GraphAvatars } from '../../model/graph/graphStore';
import { useCommands, useLayer } from '../../kit/commands';
import { SettingsPage, type SettingsPageProps } from '../settings/SettingsPage';
import { LibraryCloneChip, StartPage, type OpenError, type StartPageHandle, type StartPageProps } from '../start/StartPage';
import { TabBar, type TabEntry } from './TabBar';
import { CLOSE_TAB, FINISH_OPERATION, FULL_TABS, REMOVING_FOLDER, TRY_AGAIN, cantOpen, deletingWorktree } from '../../kit/texts';
import { Spinner } from '../../kit/Spinner';
import { worktreeEntries, type WorktreeAction } from '../../kit/worktreeMenu';
import { folderName } from '../../lib/names';
import { closeBlocked, deletingKeys, homeBusy, repoMenuTarget, runWorktreeAction, submenuTargets, withKey, worktreeModel, type MenuTarget, type TabWork } from '../../model/app/tabWork';
import { AI_MENU_TEXTS, TAB_MENU_TEXTS } from '../../model/menus/texts';

export interface WorkspaceProps {
  api: Api;
  tabs: TabsStore;
  repoSettings: RepoSettingsStore;
  /** Which AI tools each repository allows. */
  aiPermissions?: AiAllowList;
  library: LibraryStore;
  platform: Platform;
  home: string | null;
  gitVersion: string | null;
  busy: boolean;
  error: OpenError | null;
  clearError: () => void;
  focused: boolean;
  insets: { left: number; right: number };
  onOpenPath: (path: string) => void;
  onOpenFolder: () => void;
  onLocate: (path: string) => void;
  onHideHint: () => void;
  onSettings: () => void;
  /** Opens the settings at the editor section. */
  onEditorSettings?: () => void;
  /** The crash and update notices of the status bars. */
  notices?: ReactNode;
  /** Whether the settings button carries the dot of a waiting update. */
  badge?: boolean;
  /** The settings page's inputs. */
  settingsPage: Omit<SettingsPageProps, 'api' | 'platform' | 'keymap' | 'keyPlatform' | 'shown' | 'repoSettings'>;
  /** What the start page does with clones and the repository dialog. */
  startDialogs: Pick<StartPageProps, 'clones' | 'onClone' | 'onSearchGithub' | 'onNewRepository' | 'onCloneAgain' | 'onShowClone' | 'onOpenClone' | 'imports'>;
  avatars?: GraphAvatars;
  /** The answers boot asked for about the repository it opened. */
  prefetch?: Prefetch | null;
}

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

const GOTO = /^tab\.goto(\d)$/;
const GT_OPEN_FULL = FULL_TABS;

const wrapGroup = (e: MenuEntry<GroupAction>): MenuEntry<CombinedAction> =>
  e.kind === 'separator' ? e : e.kind === 'submenu' ? { ...e, entries: e.entries.map(wrapGroup) } : { ...e, action: { owner: 'group', action: e.action } };

export function Workspace(props: WorkspaceProps) {
  const { tabs: store, platform } = props;
  const { dispatcher, hint, keymap, platform: keyPlatform } = useCommands();
  const state = useTabs(store);
  const settings = useRepoSettings(props.repoSettings);
  const index = useMemo(() => buildGroupIndex(settings.groups, platform), [settings.groups, platform]);
  const homes = tabSlots(state);
  const groupOf = (path: string) => index.groupOf(path)?.id ?? null;
  const slots = keySlots(state, homes, groupOf, settings.groups.map((g) => g.id));
  const matching = matchingSlot(state, slots);
  const shown = showing(state);
  const startRef = useRef<StartPageHandle>(null);
  const [focusStart, setFocusStart] = useState(0);
  const focusTabs = useRef(false);
  const content = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  // One session per open repository tab; a tab that closes (or goes back to opening) lets go of its own.
  const sessions = useMemo(
    () =>
      new RepoSessions(
        props.api,
        (path) => ({
          onRead: (identity) => props.repoSettings.reportChoice(path, identity.repoProfile),
          onChosen: (scope, file) => props.repoSettings.repoChoiceWritten(path, scope, file),
        }),
        {
          choices: { stored: (path) => props.repoSettings.snapshot().ai[path], report: (path, answer) => props.repoSettings.reportAi(path, answer) },
          allowList: props.aiPermissions ?? NO_AI_WINDOW.allowList,
        },
        props.avatars,
      ),
    [props.api, props.repoSettings, props.aiPermissions, props.avatars],
  );
  const openPaths = state.tabs.filter((t) => t.repo !== null).map((t) => t.path).join('\n');
  useEffect(() => sessions.keep(openPaths === '' ? [] : openPaths.split('\n')), [sessions, openPaths]);
  useEffect(() => () => sessions.disposeAll(), [sessions]);

  const label = (path: string) => repoLabel(path, settings.aliases[path] ?? null);
  const [switcher, setSwitcher] = useState(false);
  const [tabMenu, setTabMenu] = useState<{ path: string; at: { x: number; y: number } } | null>(null);
  const [worktreeMenu, setWorktreeMenu] = useState<{ path: string; at: { x: number; y: number } } | null>(null);
  const [aiMenu, setAiMenu] = useState<{ path: string; at: { x: number; y: number }; opener: HTMLElement | null } | null>(null);
  const [aliasFor, setAliasFor] = useState<{ path: string; at: { x: number; y: number } } | null>(null);
  type At = { x: number; y: number };
  const [groupMenu, setGroupMenu] = useState<{ id: string; at: At } | null>(null);
  const [panelMenu, setPanelMenu] = useState<{ path: string; mainPath: string | null; at: At; done: (completed: boolean) => void } | null>(null);
  const [dialog, setDialog] = useState<
    | { kind: 'newGroup'; path: string; at: At }
    | { kind: 'rename'; id: string; at: At }
    | { kind: 'newSubgroup'; id: string; at: At }
    | { kind: 'delete'; id: string; at: At; impact: DeleteImpact }
    | null
  >(null);
  const [editor, setEditor] = useState<EditorRequest | null>(null);
  const [openList, setOpenList] = useState<{ id: string; counter: number } | null>(null);
  const lib = useLibrary(props.library);
  useEffect(() => {
    dispatcher.setModal(switcher, 'switcher');
    if (switcher) void props.library.checkMissing();
  }, [switcher]);

  // The change counts the main worktrees' views report, for the start page's rows.
  const [changes, setChanges] = useState<ReadonlyMap<string, number>>(() => new Map());
  const reportChanges = (path: string, count: number | null) =>
    setChanges((old) => {
      const key = pathKey(path, platform);
      if ((old.get(key) ?? null) === count) return old;
      const next = new Map(old);
      if (count === null) next.delete(key);
      else next.set(key, count);
      return next;
    });

  // The worktree lists the repositories' views report, by the reporting view's path.
  const [worktreeReports, setWorktreeReports] = useState<ReadonlyMap<string, readonly ReportedWorktree[]>>(() => new Map());
  const reportWorktrees = (path: string, list: readonly ReportedWorktree[] | null) =>
    setWorktreeReports((old) => {
      const key = pathKey(path, platform);
      const was = old.get(key);
      if (list === null && !was) return old;
      const next = new Map(old);
      if (list === null) next.delete(key);
      else {
        const fields = list.map((w) => ({ path: w.path, name: w.name, branch: w.branch, target: w.target, missing: w.missing }));
        if (was && sameWorktrees(was, fields)) return old;
        next.set(key, fields);
      }
      return next;
    });
  // git lists the main worktree first: a report belongs to the home it starts with.
  const worktreesOf = (home: string): readonly ReportedWorktree[] | null => {
    const key = pathKey(home, platform);
    for (const list of worktreeReports.values()) if (list[0] && pathKey(list[0].path, platform) === key) return list;
    return null;
  };

  // The views' reports of running work and of the worktrees they delete, by path key.
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const reportBusy = (path: string, on: boolean) => setBusy((old) => withKey(old, pathKey(path, platform), on));
  const [deletingReports, setDeletingReports] = useState<ReadonlyMap<string, readonly string[]>>(() => new Map());
  const reportDeleting = (path: string, paths: readonly string[]) =>
    setDeletingReports((old) => {
      const key = pathKey(path, platform);
      const was = old.get(key) ?? [];
      if (was.length === paths.length && was.every((p, i) => p === paths[i])) return old;
      const next = new Map(old);
      if (paths.length === 0) next.delete(key);
      else next.set(key, paths);
      return next;
    });
  const deleting = useMemo(() => deletingKeys(deletingReports, platform), [deletingReports, platform]);
  const isDeleting = (path: string) => deleting.has(pathKey(path, platform));
  const work: TabWork = { tabs: state.tabs, busy, deleting, worktreesOf, platform };
  // Answers that come later (a failed group change) read the work as it is then.
  const liveWork = useRef(work);
  liveWork.current = work;
  const closeRefusal = (path: string): string | null => (closeBlocked(path, work) ? FINISH_OPERATION : null);
  // The views that can delete their own worktree, by path key.
  const deleters = useRef(new Map<string, (branch: string | null, at: { x: number; y: number }) => void>());
  const registerDeleter = (path: string, run: ((branch: string | null, at: { x: number; y: number }) => void) | null) => {
    if (run) deleters.current.set(pathKey(path, platform), run);
    else deleters.current.delete(pathKey(path, platform));
  };
  const tabHome = (path: string) => {
    const t = state.tabs.find((x) => x.path === path);
    return t ? homeOf(t) : path;
  };

  const ungrouped: TabEntry[] = homes
    .filter((h) => groupOf(h.home) === null)
    .map((h) => ({
      path: h.shown.path,
      label: label(h.home),
      ...worktreeBadge(h.home, h.shown.path, worktreesOf(h.home), platform),
      deleting: isDeleting(h.shown.path),
      closeRefusal: closeRefusal(h.shown.path),
    }));

  const openKeys = useMemo(() => {
    const keys = new Set<string>();
    for (const t of state.tabs) {
      keys.add(pathKey(t.path, platform));
      keys.add(pathKey(homeOf(t), platform));
    }
    return keys;
  }, [state.tabs, platform]);

  const actOn = (slot: KeySlot) => {
    const act = slotAction(slot, (id) => rootGroup(settings.groups, id)?.id ?? id);
    if (act.kind === 'start') store.newTab();
    else if (act.kind === 'settings') props.onSettings();
    else if (act.kind === 'activate') store.activate(act.path);
    else setOpenList((o) => ({ id: act.id, counter: (o?.counter ?? 0) + 1 }));
  };

  // ---- Groups ------------------------------------------------------------------------------

  const isOpen = (path: string) => openKeys.has(pathKey(path, platform));
  const openRefusal = state.tabs.length >= MAX_TABS ? GT_OPEN_FULL : null;
  const failedGroups = (e: unknown) => reportFailure('setGroups', toApiError(e).kind);
  const editGroups = (edit: (groups: readonly RepoGroup[]) => readonly RepoGroup[]) => {
    props.repoSettings.editGroups(edit).catch(failedGroups);
  };
  const openPath = (path: string) => {
    const tab = state.tabs.find((t) => pathKey(t.path, platform) === pathKey(path, platform)) ?? state.tabs.find((t) => pathKey(homeOf(t), platform) === pathKey(path, platform));
    if (tab) store.activate(homes.find((h) => h.home === homeOf(tab))?.shown.path ?? tab.path);
    else store.add(path);
  };

  const activeGroup = (() => {
    if (shown.kind !== 'tab') return null;
    const home = homeOf(shown.tab);
    const gid = groupOf(home);
    const top = gid === null ? null : rootGroup(settings.groups, gid);
    if (gid === null || !top) return null;
    const entry: ActiveInGroup = {
      path: shown.tab.path,
      home,
      label: label(home),
      crumbs: chipCrumbs(settings.groups, gid),
      ...worktreeBadge(home, shown.tab.path, worktreesOf(home), platform),
      deleting: isDeleting(shown.tab.path),
      closeRefusal: closeRefusal(shown.tab.path),
    };
    return { group: top.id, entry };
  })();

  const repoTarget = (path: string): MenuTarget => repoMenuTarget(state.tabs, path);

  const repoInput = (home: string, target: MenuTarget, close: string | null, refusal: string | null): RepoMenuInput => {
    const targets = submenuTargets(target, () => aiTarget(home));
    return {
      alias: settings.aliases[home] ?? null,
      worktrees: worktreeMenuOf(home, shownOf(home)),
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

  // A repository's AI is chosen once its tab has read it.
  const aiTarget = (home: string): { path: string } | { refusal: string } => {
    const tab = state.tabs.find((t) => pathKey(homeOf(t), platform) === pathKey(home, platform));
    if (!tab) return { refusal: AI_MENU_TEXTS.openFirst };
    if (tab.repo === null) return { refusal: AI_MENU_TEXTS.reading };
    return { path: home };
  };

  const chooseAi = (path: string, choice: AiChoice | null) => {
    props.repoSettings.setAiOverride(path, choice).catch((e) => reportFailure('setAiOverride', toApiError(e).kind));
  };

  const groupInput = (id: string): GroupMenuInput => ({
    id,
    groups: settings.groups,
    profiles: settings.profiles,
    global: settings.global,
    closed: index.subtree(id).filter((x) => !isOpen(x)).length,
    openTabs: state.tabs.length,
  });

  const runRepoAction = (home: string, tabPath: string | null, action: RepoAction, at: At) => {
    const fail = (labelText: string) => (e: unknown) => reportFailure(labelText, toApiError(e).kind);
    switch (action.kind) {
      case 'alias':
        setAliasFor({ path: home, at });
        break;
      case 'removeAlias':
        props.repoSettings.setAlias(home, null).catch(fail('setAlias'));
        break;
      case 'moveToGroup':
        editGroups((gs) => placeRepo(gs, home, action.id, platform));
        break;
      case 'newGroup':
        setDialog({ kind: 'newGroup', path: home, at });
        break;
      case 'leaveGroup':
        editGroups((gs) => removeRepo(gs, home, platform));
        break;
      case 'profile':
        props.repoSettings.setRepoProfile(action.path, action.file).catch(fail('setRepoProfile'));
        break;
      case 'ai':
        chooseAi(action.path, action.choice);
        break;
      case 'close':
        if (tabPath) closeTab(tabPath);
        break;
      case 'worktree':
        runWorktree(action.action, home, at);
        break;
    }
  };

  const runGroupAction = (id: string, action: GroupAction, at: At) => {
    const g = findGroup(settings.groups, id);
    switch (action.kind) {
      case 'rename':
        setDialog({ kind: 'rename', id, at });
        break;
      case 'edit':
        setEditor({ mode: 'edit', id });
        break;
      case 'newSubgroup':
        setDialog({ kind: 'newSubgroup', id, at });
        break;
      case 'colour':
        editGroups((gs) => setGroupColour(gs, id, action.colour));
        break;
      case 'groupProfile':
        editGroups((gs) => gs.map((x) => (x.id === id ? { ...x, profile: action.file } : x)));
        break;
      case 'moveInto':
        editGroups((gs) => reparentGroup(gs, id, action.parent));
        break;
      case 'openAll':
        for (const p of index.subtree(id)) if (!isOpen(p)) store.place(p, null);
        break;
      case 'delete': {
        const impact = g ? deleteImpact(settings.groups, id, index) : null;
        if (impact) setDialog({ kind: 'delete', id, at, impact });
        break;
      }
    }
  };

  const saveEdits = (edits: readonly ((gs: readonly RepoGroup[]) => readonly RepoGroup[])[], selected: string | null) => {
    const replay = (gs: readonly RepoGroup[]) => trimNames(edits.reduce((acc, e) => e(acc), gs));
    const problem = groupProblem(replay(settings.groups), selected);
    if (problem) {
      reportFailure('setGroups', problemKind(problem));
      return;
    }
    editGroups(replay);
  };

  // ---- Worktrees ---------------------------------------------------------------------------

  const shownOf = (home: string) => homes.find((h) => pathKey(h.home, platform) === pathKey(home, platform))?.shown.path ?? home;
  const worktreeMenuOf = (home: string, shownPath: string) => worktreeModel(home, shownPath, work, isOpen, openRefusal, closeRefusal(shownPath));
  const runWorktree = (action: WorktreeAction, home: string, at: At) =>
    runWorktreeAction(action, home, {
      open: (path, h) => {
        focusRepo.current = { key: pathKey(path, platform), seen: false };
        store.add(path, h);
      },
      held: (path) => busy.has(pathKey(path, platform)) || isDeleting(path),
      close: (path) => {
        cancelNetwork(props.api, path);
        store.closeWorktree(path);
      },
      deleter: (path) => {
        const run = deleters.current.get(pathKey(path, platform));
        return run ? (branch) => run(branch, at) : null;
      },
      activate: (path) => store.activate(path),
      copy: (text) => {
        Promise.resolve()
          .then(() => navigator.clipboard.writeText(text))
          .catch(() => reportFailure('clipboard write', 'local'));
      },
    });

  const closeTab = (path: string) => {
    const tab = state.tabs.find((t) => t.path === path);
    if (!tab || closeRefusal(path) !== null) return;
    const home = homeOf(tab);
    const members = state.tabs.filter((t) => homeOf(t) === home);
    const holder = document.querySelector(`[data-tab-path="${CSS.escape(path)}"]`);
    if (holder?.contains(document.activeElement) || (state.active === path && content.current?.contains(document.activeElement))) focusTabs.current = true;
    for (const m of members) cancelNetwork(props.api, m.path);
    store.close(path, (h) => groupOf(h) === null);
  };

  const newStart = () => {
    if (!startTabExists(state)) props.clearError();
    setFocusStart((n) => n + 1);
    store.newTab();
  };

  // ---- The "workspace" layer -------------------------------------------------------------

  useLayer(
    dispatcher,
    'workspace',
    {
      run(id) {
        if (id === 'app.switcher') setSwitcher(true);
        else if (id === 'tab.new') newStart();
        else if (id === 'tab.close') {
          if (state.active === null) {
            if (shown.kind === 'settings') store.closeSettings();
            else if (state.tabs.length > 0) store.closeStart();
          } else closeTab(state.active);
        } else if (id === 'tab.next' || id === 'tab.previous') {
          const to = stepSlot(slots, matching, id === 'tab.next' ? 1 : -1);
          if (to >= 0) actOn(slots[to]!);
        } else {
          const n = id === 'tab.gotoLast' ? slots.length : Number(GOTO.exec(id)?.[1] ?? 0);
          const slot = slots[n - 1];
          if (slot) actOn(slot);
        }
      },
      enabled(id) {
        switch (id) {
          case 'app.switcher':
            return true;
          case 'tab.new':
            return true;
          case 'tab.close':
            if (shown.kind === 'settings') return true;
            if (shown.kind === 'start') return state.tabs.length > 0 ? true : REASONS.repo;
            return closeRefusal(state.active!) ?? true;
          case 'tab.next':
          case 'tab.previous':
            return stepSlot(slots, matching, id === 'tab.next' ? 1 : -1) >= 0 ? true : REASONS.noOtherTab;
          default: {
            if (id === 'tab.gotoLast') return slots.length > 0 ? true : REASONS.noTab(9);
            const n = Number(GOTO.exec(id)?.[1] ?? 0);
            return slots[n - 1] ? true : REASONS.noTab(n);
          }
        }
      },
    },
    [JSON.stringify(slots), state.active, shown.kind, state.active === null ? null : closeRefusal(state.active)],
  );

  // ---- The "tab" layer while a page is shown ----------------------------------------------

  useLayer(
    dispatcher,
    'tab',
    {
      run(id) {
        if (id === 'search.focus') startRef.current?.focusFilter(true);
      },
      enabled: (id) => (id === 'search.focus' && shown.kind === 'start' ? true : REASONS.repo),
    },
    [shown.kind],
    shown.kind !== 'tab',
  );

  // ---- The homes of tabs not read yet -------------------------------------------------------

  const askedHomes = useRef(new Set<string>());
  useEffect(() => {
    const unread = state.tabs.filter((t) => t.repo === null && t.home === null && !askedHomes.current.has(t.path)).map((t) => t.path);
    if (unread.length === 0) return;
    for (const p of unread) askedHomes.current.add(p);
    void readHeads(props.api, unread).then((answers) => answers && store.homes(new Map(answers.filter((a) => a.mainPath !== null).map((a) => [a.path, a.mainPath!]))));
  }, [state.tabs]);

  // ---- Focus and motion ------------------------------------------------------------------------

  useEffect(() => {
    if (focusStart > 0 && startShowing(state)) startRef.current?.focusFilter();
  }, [focusStart]);

  useLayoutEffect(() => {
    if (!focusTabs.current) return;
    focusTabs.current = false;
    const active = state.active ? document.querySelector<HTMLElement>(`[data-tab-path="${CSS.escape(state.active)}"]`) : null;
    // A chip holding the active repository takes the focus on its button.
    const slot = active && !active.matches('button, [tabindex]') ? active.querySelector<HTMLElement>('button') : active;
    (slot ?? document.querySelector<HTMLElement>('[data-start-tab]'))?.focus();
  });

  // The repository picked in the switcher gets the focus in its graph once it was read (or
  // its "Try again" when it failed), while it is the active tab; another view forgets it.
  const focusRepo = useRef<{ key: string; seen: boolean } | null>(null);
  const activeKey = state.active !== null && shown.kind === 'tab' ? pathKey(state.active, platform) : null;
  const focusPicked = useRef<() => void>(() => undefined);
  focusPicked.current = () => {
    const want = focusRepo.current;
    const el = content.current;
    if (want === null || el === null) return;
    if (activeKey !== want.key) {
      if (want.seen) focusRepo.current = null;
      return;
    }
    want.seen = true;
    const layer = [...el.querySelectorAll<HTMLElement>('.vorn-repo-layer')].find((l) => pathKey(l.dataset.path ?? '', platform) === want.key);
    const target = layer?.querySelector<HTMLElement>('[role="listbox"][aria-label="Commits"]') ?? el.querySelector<HTMLElement>('.vorn-tab-failed .vorn-button-primary');
    if (!target) return;
    focusRepo.current = null;
    target.focus({ preventScroll: true });
  };
  useLayoutEffect(() => focusPicked.current());
  useEffect(() => {
    const el = content.current;
    if (el === null || typeof MutationObserver === 'undefined') return;
    // The graph appears inside the tab without this view drawing again.
    const watch = new MutationObserver(() => {
      if (focusRepo.current !== null) focusPicked.current();
    });
    watch.observe(el, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, []);

  const place = shown.kind === 'tab' ? ungrouped.findIndex((u) => u.path === state.active) : shown.kind === 'start' ? ungrouped.length : ungrouped.length + 1;
  const viewKey = shown.kind === 'tab' ? `tab:${homeOf(shown.tab)}` : shown.kind;
  const last = useRef({ key: viewKey, place });
  useLayoutEffect(() => {
    const before = last.current;
    last.current = { key: viewKey, place };
    const el = content.current;
    if (before.key === viewKey || reducedMotion || !el || typeof el.animate !== 'function') return;
    const from = place >= before.place ? 32 : -32;
    el.animate([{ transform: `translateX(${from}px)`, opacity: 0.5 }, { transform: 'none', opacity: 1 }], {
      duration: 320,
      easing: 'cubic-bezier(0.22, 1, 0.36, 1)',
    });
  }, [viewKey]);

  const activeTab = shown.kind === 'tab' ? shown.tab : null;

  return (
    <div className="vorn-workspace" data-testid="workspace">
      <TabBar
        tabs={ungrouped}
        start={startTabExists(state) ? { selected: shown.kind === 'start', closable: state.tabs.length > 0 } : null}
        settings={state.settings ? { selected: shown.kind === 'settings' } : null}
        active={state.active}
        hints={{ newTab: hint('tab.new'), settings: hint('app.settings'), close: hint('tab.close') }}
        badge={props.badge ?? false}
        focused={props.focused}
        insets={props.insets}
        onActivate={(p) => store.activate(p)}
        onClose={closeTab}
        onStart={() => store.newTab()}
        onCloseStart={() => {
          focusTabs.current = true;
          store.closeStart();
        }}
        onSettingsTab={props.onSettings}
        onCloseSettings={() => {
          focusTabs.current = true;
          store.closeSettings();
        }}
        onTabMenu={(path, at) => setTabMenu({ path, at })}
        onWorktreeMenu={(path, at) => setWorktreeMenu({ path, at })}
        onNewTab={newStart}
        chips={{
          groups: settings.groups.filter((g) => g.parent === null),
          active: activeGroup,
          openList,
          services: {
            groups: settings.groups,
            index,
            entries: lib.entries,
            missing: new Set(lib.entries.filter((e) => lib.missing.has(pathKey(e.path, platform))).map((e) => e.path)),
            label,
            isOpen,
            openRefusal,
            activePath: activeGroup?.entry.home ?? null,
            reducedMotion,
            loadHeads: (paths) => readHeads(props.api, paths),
            onOpen: openPath,
            onClose: closeTab,
            onGroupMenu: (id, at) => setGroupMenu({ id, at }),
            onRepoMenu: (path, mainPath, at, done) => setPanelMenu({ path, mainPath, at, done }),
            onWorktreeMenu: (path, at) => setWorktreeMenu({ path, at }),
            onEditGroup: (id) => setEditor({ mode: 'edit', id }),
          },
        }}
        acceptDrop={(source, target) => acceptDrop(source, target, settings.groups, index, platform)}
        onDrop={(source, target) => {
          // A moved tab is put back into the page (or into a chip), which takes the focus from it.
          const held = document.activeElement?.closest('[data-bar-item]')?.getAttribute('data-bar-item');
          if (source.kind === 'tab' && held === source.key) focusTabs.current = true;
          applyDrop(source, target, {
            platform,
            index,
            groupOf: (p) => buildGroupIndex(props.repoSettings.snapshot().groups, platform).groupOf(p)?.id ?? null,
            editGroups: (edit) => props.repoSettings.editGroups(edit),
            homeOf: tabHome,
            isOpen,
            busy: (p) => homeBusy(p, liveWork.current),
            place: (p, before) => store.place(p, before),
            close: (p) => store.close(p, (h) => groupOf(h) === null),
          });
        }}
        onSettings={props.onSettings}
      />
      <div ref={content} className="vorn-content">
        {shown.kind === 'start' && (
          <StartPage
            ref={startRef}
            api={props.api}
            library={props.library}
            repoSettings={props.repoSettings}
            platform={platform}
            home={props.home}
            gitVersion={props.gitVersion}
            openKeys={openKeys}
            changes={changes}
            busy={props.busy}
            error={props.error}
            onOpenPath={props.onOpenPath}
            onOpenFolder={props.onOpenFolder}
            onLocate={props.onLocate}
            onHideHint={props.onHideHint}
            onEditGroup={(id) => setEditor({ mode: 'edit', id })}
            {...props.startDialogs}
            notices={props.notices}
          />
        )}
        {state.settings && (
          <div className="vorn-page-layer" hidden={shown.kind !== 'settings'} inert={shown.kind !== 'settings' || undefined}>
            <SettingsPage {...props.settingsPage} api={props.api} repoSettings={props.repoSettings} platform={platform} keymap={keymap} keyPlatform={keyPlatform} shown={shown.kind === 'settings'} />
          </div>
        )}
        {state.tabs
          .filter((t) => t.repo !== null)
          .map((t) => (
            <div
              key={t.path}
              data-path={t.path}
              className="vorn-repo-layer"
              hidden={t.path !== state.active || shown.kind !== 'tab'}
              inert={t.path !== state.active || shown.kind !== 'tab' || isDeleting(t.path) || undefined}
            >
              <RepoView
                api={props.api}
                path={t.path}
                label={label(homeOf(t))}
                active={t.path === state.active && shown.kind === 'tab'}
                platform={platform}
                gitVersion={props.gitVersion}
                onChanges={t.path === homeOf(t) ? reportChanges : undefined}
                onWorktrees={reportWorktrees}
                summary={t.repo}
                session={sessions.sessionFor(t.path, props.prefetch ?? null)}
                home={homeOf(t)}
                repoSettings={props.repoSettings}
                onAiMenu={(at, opener) => {
                  setTabMenu(null);
                  setAiMenu({ path: homeOf(t), at, opener });
                }}
                cloneChip={<LibraryCloneChip clones={props.startDialogs.clones} onShowClone={props.startDialogs.onShowClone} onOpenClone={props.startDialogs.onOpenClone} />}
                onOpenPath={props.onOpenPath}
                onEditorSettings={props.onEditorSettings}
                notices={props.notices}
                onBusy={reportBusy}
                onDeleting={reportDeleting}
                onDeleter={registerDeleter}
                onWorktreeGone={(p) => store.closeWorktree(p)}
              />
            </div>
          ))}
        {activeTab && activeTab.repo !== null && isDeleting(activeTab.path) && (
          <div className="vorn-deleting-over vorn-deleting-in" role="status">
            <div className="vorn-deleting-card">
              <Spinner size={16} />
              <p>{deletingWorktree(folderName(activeTab.path))}</p>
              <p className="vorn-deleting-note">{REMOVING_FOLDER}</p>
            </div>
          </div>
        )}
        {activeTab && activeTab.repo === null && (
          <div className="vorn-tab-pending bg-background">
            {activeTab.failed !== null && (
              <div className="vorn-tab-failed" role="alert">
                <p>{activeTab.failed === 'notARepo' ? cantOpen(label(activeTab.path)) : errorSentence(activeTab.failed)}</p>
                <div className="vorn-row-gap">
                  <button type="button" className="vorn-button vorn-button-primary" onClick={() => store.retry(activeTab.path)}>
                    {TRY_AGAIN}
                  </button>
                  <button type="button" className="vorn-button" onClick={() => closeTab(activeTab.path)}>
                    {CLOSE_TAB}
                  </button>
                </div>
              </div>
            )}
          </div>
        )}
      </div>
      {aiMenu && (
        <ContextMenu
          entries={aiMenuEntries(aiMenu.path, settings.ai[aiMenu.path] ?? null)}
          at={aiMenu.at}
          label={AI_MENU_TEXTS.ai}
          opener={aiMenu.opener}
          onChoose={(action) => action.kind === 'ai' && chooseAi(action.path, action.choice)}
          onClose={(how) => {
            if (how === 'key') aiMenu.opener?.focus();
            setAiMenu(null);
          }}
        />
      )}
      {worktreeMenu && (() => {
        const home = tabHome(worktreeMenu.path);
        const model = worktreeMenuOf(home, worktreeMenu.path);
        return (
          model && (
            <ContextMenu
              entries={worktreeEntries(model)}
              at={worktreeMenu.at}
              label={TAB_MENU_TEXTS.worktree}
              onChoose={(action) => runWorktree(action, home, worktreeMenu.at)}
              onClose={() => setWorktreeMenu(null)}
            />
          )
        );
      })()}
      {tabMenu && (
        <ContextMenu
          entries={repoMenuEntries(repoInput(tabHome(tabMenu.path), repoTarget(tabMenu.path), TAB_MENU_TEXTS.closeTab, closeRefusal(tabMenu.path)))}
          at={tabMenu.at}
          label={label(tabHome(tabMenu.path))}
          onChoose={(action) => runRepoAction(tabHome(tabMenu.path), tabMenu.path, action, tabMenu.at)}
          onClose={() => setTabMenu(null)}
        />
      )}
      {panelMenu && (() => {
        const home = panelMenu.mainPath ?? panelMenu.path;
        const open = isOpen(panelMenu.path);
        const tab = state.tabs.find((t) => pathKey(homeOf(t), platform) === pathKey(home, platform));
        let completed = false;
        return (
          <ContextMenu
            entries={repoMenuEntries(repoInput(home, tab ? repoTarget(tab.path) : { path: home }, open ? GT.closeRepo(label(home)) : null, tab ? closeRefusal(tab.path) : null))}
            at={panelMenu.at}
            label={label(home)}
            onChoose={(action) => {
              completed = action.kind !== 'alias' && action.kind !== 'newGroup';
              runRepoAction(home, tab?.path ?? null, action, panelMenu.at);
            }}
            onClose={() => {
              panelMenu.done(completed);
              setPanelMenu(null);
            }}
          />
        );
      })()}
      {groupMenu && findGroup(settings.groups, groupMenu.id) && (
        <ContextMenu
          entries={
            activeGroup && activeGroup.group === groupMenu.id
              ? combinedMenuEntries(
                  repoInput(activeGroup.entry.home, repoTarget(activeGroup.entry.path), GT.closeRepo(activeGroup.entry.label), activeGroup.entry.closeRefusal),
                  groupInput(groupMenu.id),
                )
              : groupMenuEntries(groupInput(groupMenu.id)).map((e) => wrapGroup(e))
          }
          at={groupMenu.at}
          label={findGroup(settings.groups, groupMenu.id)!.name}
          onChoose={(choice) => {
            if (choice.owner === 'repo') runRepoAction(activeGroup!.entry.home, activeGroup!.entry.path, choice.action, groupMenu.at);
            else runGroupAction(groupMenu.id, choice.action, groupMenu.at);
          }}
          onClose={() => setGroupMenu(null)}
        />
      )}
      {dialog?.kind === 'newGroup' && (
        <NameDialog
          title={GT.newGroupTitle}
          field={GT.groupName}
          submit={GT.create}
          initial=""
          at={dialog.at}
          onClose={() => setDialog(null)}
          onSubmit={(text) => {
            setDialog(null);
            const id = crypto.randomUUID();
            editGroups((gs) => addGroup(gs, { id, name: text, path: dialog.path }, platform));
          }}
        />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={GT.renameTitle(findGroup(settings.groups, dialog.id)?.name ?? '')}
          field={GT.groupName}
          submit={GT.rename}
          initial={findGroup(settings.groups, dialog.id)?.name ?? ''}
          at={dialog.at}
          onClose={() => setDialog(null)}
          onSubmit={(text) => {
            setDialog(null);
            editGroups((gs) => renameGroup(gs, dialog.id, text));
          }}
        />
      )}
      {dialog?.kind === 'newSubgroup' && (
        <NameDialog
          title={GT.newSubgroupTitle(findGroup(settings.groups, dialog.id)?.name ?? '')}
          field={GT.groupName}
          submit={GT.create}
          initial=""
          at={dialog.at}
          onClose={() => setDialog(null)}
          onSubmit={(text) => {
            setDialog(null);
            const id = crypto.randomUUID();
            editGroups((gs) => addSubgroup(gs, { id, name: text, parent: dialog.id }));
          }}
        />
      )}
      {dialog?.kind === 'delete' && findGroup(settings.groups, dialog.id) && (
        <DeleteGroupDialog
          group={findGroup(settings.groups, dialog.id)!}
          parent={findGroup(settings.groups, findGroup(settings.groups, dialog.id)!.parent ?? '')}
          impact={dialog.impact}
          at={dialog.at}
          onCancel={() => setDialog(null)}
          onDelete={(lift) => {
            setDialog(null);
            editGroups((gs) => applyDelete(gs, dialog.id, lift, platform));
          }}
        />
      )}
      {editor && (
        <GroupEditor
          request={editor}
          groups={settings.groups}
          profiles={settings.profiles}
          entries={lib.entries}
          platform={platform}
          label={label}
          home={props.home}
          onClose={() => setEditor(null)}
          onSave={(edits, selected) => {
            setEditor(null);
            saveEdits(edits, selected);
          }}
          onImport={(id) => {
            setEditor(null);
            void props.startDialogs.imports?.open(id);
          }}
        />
      )}
      {aliasFor && (
        <NameDialog
          title={TAB_MENU_TEXTS.aliasTitle(aliasFor.path)}
          field={TAB_MENU_TEXTS.aliasField}
          submit={TAB_MENU_TEXTS.save}
          initial={label(aliasFor.path)}
          at={aliasFor.at}
          onClose={() => setAliasFor(null)}
          onSubmit={(text) => {
            setAliasFor(null);
            props.repoSettings.setAlias(aliasFor.path, aliasOf(aliasFor.path, text)).catch((e) => reportFailure('setAlias', toApiError(e).kind));
          }}
        />
      )}
      {switcher && (
        <Switcher
          items={switcherItems({
            entries: lib.entries,
            missing: lib.missing,
            aliases: settings.aliases,
            groups: settings.groups,
            index,
            open: openKeys,
            active: state.active,
            home: props.home,
            platform,
          })}
          full={state.tabs.length >= MAX_TABS}
          onPick={(path, background) => {
            setSwitcher(false);
            if (background) {
              if (!state.tabs.some((t) => pathKey(t.path, platform) === pathKey(path, platform))) store.place(path, null);
              return;
            }
            focusRepo.current = { key: pathKey(path, platform), seen: false };
            store.add(path);
          }}
          onCloneAgain={props.startDialogs.onCloneAgain}
          onRemove={(path) => void props.library.remove([path])}
          onClose={() => setSwitcher(false)}
        />
      )}
    </div>
  );
}
