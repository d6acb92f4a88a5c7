// The screen behind the tab strip: the tab bar, the page it shows, the menus and dialogs over
// them, and the "workspace" and "tab" command layers that switch among the tabs. What it
// decides is model code (`model/app/workspace.ts`, `model/app/workspaceView.ts`); this draws
// and wires the stores.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Api } from '../../api/client';
import { reportFailure } from '../../lib/error';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { useStore } from '../../lib/store';
import { useCommands, useLayer } from '../../kit/commands';
import type { WorktreeAction } from '../../kit/worktreeMenu';
import type { AiAllowList } from '../../model/ai/access';
import { REASONS } from '../../model/app/dispatcher';
import { acceptDrop, applyDrop } from '../../model/app/groupDrops';
import { readHeads, useLibrary, type LibraryStore } from '../../model/app/library';
import { useRepoSettings, type RepoSettingsStore } from '../../model/app/repoSettings';
import { cancelNetwork, homeOf, startShowing, startTabExists, useTabs, type TabsStore } from '../../model/app/tabs';
import { homeBusy, runWorktreeAction } from '../../model/app/tabWork';
import { WorkspaceStore, overlayOpen, workspaceAvailability, workspaceStep, type At, type CommandFacts, type KeySlot } from '../../model/app/workspace';
import { missingPaths, openKeysOf, workspaceView, type WorkspaceSteps } from '../../model/app/workspaceView';
import type { GraphAvatars } from '../../model/graph/graphStore';
import { buildGroupIndex } from '../../model/groups/groups';
import type { Prefetch } from '../../model/launch/boot';
import { useReducedMotion } from '../../model/launch/hooks';
import { NO_AI_WINDOW, RepoSessions } from '../../model/session/session';
import type { SettingsPageProps } from '../settings/SettingsPage';
import type { OpenError, StartPageHandle, StartPageProps } from '../start/StartPage';
import { TabBar } from './TabBar';
import { WorkspaceContent } from './WorkspaceContent';
import { WorkspaceDialogs } from './WorkspaceDialogs';
import { WorkspaceMenus } from './WorkspaceMenus';
import { useOverlayFocusReturn, usePickedFocus, useSlide, useTabFocus } from './workspaceFocus';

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

export function Workspace(props: WorkspaceProps) {
  const { tabs: store, platform } = props;
  const { dispatcher, hint, keymap, platform: keyPlatform } = useCommands();
  const state = useTabs(store);
  const settings = useRepoSettings(props.repoSettings);
  const [workspace] = useState(() => new WorkspaceStore(platform));
  const ws = useStore(workspace);
  const lib = useLibrary(props.library);
  const index = useMemo(() => buildGroupIndex(settings.groups, platform), [settings.groups, platform]);
  const openKeys = useMemo(() => openKeysOf(state.tabs, platform), [state.tabs, platform]);
  const view = workspaceView({ state, settings, index, reports: ws.reports, openKeys, platform });
  const { shown } = view;
  const startRef = useRef<StartPageHandle>(null);
  const content = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  const focusTabLater = useTabFocus(state.active);
  useOverlayFocusReturn(overlayOpen(ws), state.active);
  const focusPicked = usePickedFocus(content, state.active !== null && shown.kind === 'tab' ? pathKey(state.active, platform) : null, platform);
  useSlide(content, view.motion, reducedMotion);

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

  const { library } = props;
  useEffect(() => {
    dispatcher.setModal(ws.switcher, 'switcher');
    if (ws.switcher) void library.checkMissing();
  }, [dispatcher, library, ws.switcher]);

  // Answers that come later (a failed group change) read the work as it is then.
  const liveWork = useRef(view.work);
  liveWork.current = view.work;
  // The views that can delete their own worktree, by path key.
  const deleters = useRef(new Map<string, (branch: string | null, at: At) => void>());
  // Made once per platform: the repository views it is handed draw again only on a change.
  const registerDeleter = useCallback((path: string, run: ((branch: string | null, at: At) => void) | null) => {
    if (run) deleters.current.set(pathKey(path, platform), run);
    else deleters.current.delete(pathKey(path, platform));
  }, [platform]);

  const closeTab = (path: string) => {
    const tab = state.tabs.find((t) => t.path === path);
    if (!tab || view.closeRefusal(path) !== null) return;
    const home = homeOf(tab);
    const holder = document.querySelector(`[data-tab-path="${CSS.escape(path)}"]`);
    if (holder?.contains(document.activeElement) || (state.active === path && content.current?.contains(document.activeElement))) focusTabLater();
    for (const m of state.tabs.filter((t) => homeOf(t) === home)) cancelNetwork(props.api, m.path);
    store.close(path, (h) => view.groupOf(h) === null);
  };

  const runWorktree = (action: WorktreeAction, home: string, at: At) =>
    runWorktreeAction(action, home, {
      open: (path, h) => {
        focusPicked(path);
        store.add(path, h);
      },
      held: (path) => ws.reports.busy.has(pathKey(path, platform)) || view.isDeleting(path),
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

  const steps: WorkspaceSteps = { workspace, settings: props.repoSettings, tabs: store, platform, closeTab, runWorktree };

  const actOn = (slot: KeySlot) => {
    const act = view.act(slot);
    if (act.kind === 'start') store.newTab();
    else if (act.kind === 'settings') props.onSettings();
    else if (act.kind === 'activate') store.activate(act.path);
    else workspace.openListOf(act.id);
  };

  const newStart = () => {
    if (!startTabExists(state)) props.clearError();
    workspace.focusStartPage();
    store.newTab();
  };

  // ---- The "workspace" layer -------------------------------------------------------------

  const facts: CommandFacts = { state, slots: view.slots, matching: view.matching, closeRefusal: view.closeRefusal };
  useLayer(
    dispatcher,
    'workspace',
    {
      run(id) {
        const step = workspaceStep(id, facts);
        if (step.kind === 'switcher') workspace.setSwitcher(true);
        else if (step.kind === 'newStart') newStart();
        else if (step.kind === 'closeSettings') store.closeSettings();
        else if (step.kind === 'closeStart') store.closeStart();
        else if (step.kind === 'closeTab') closeTab(step.path);
        else if (step.kind === 'slot') actOn(step.slot);
      },
      enabled: (id) => workspaceAvailability(id, facts),
    },
    [JSON.stringify(view.slots), state.active, shown.kind, state.active === null ? null : view.closeRefusal(state.active)],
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
  const { api } = props;
  useEffect(() => {
    const unread = state.tabs.filter((t) => t.repo === null && t.home === null && !askedHomes.current.has(t.path)).map((t) => t.path);
    if (unread.length === 0) return;
    for (const p of unread) askedHomes.current.add(p);
    void readHeads(api, unread).then((answers) => answers && store.homes(new Map(answers.filter((a) => a.mainPath !== null).map((a) => [a.path, a.mainPath!]))));
  }, [api, store, state.tabs]);

  useEffect(() => {
    if (ws.focusStart > 0 && startShowing(state)) startRef.current?.focusFilter();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- each new request focuses the filter once, with the tabs as they stand then
  }, [ws.focusStart]);

  return (
    <div className="vorn-workspace" data-testid="workspace">
      <TabBar
        tabs={view.ungrouped}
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
          focusTabLater();
          store.closeStart();
        }}
        onSettingsTab={props.onSettings}
        onCloseSettings={() => {
          focusTabLater();
          store.closeSettings();
        }}
        onTabMenu={(path, at) => workspace.show('tabMenu', { path, at })}
        onWorktreeMenu={(path, at) => workspace.show('worktreeMenu', { path, at })}
        onNewTab={newStart}
        chips={{
          groups: settings.groups.filter((g) => g.parent === null),
          active: view.activeGroup,
          openList: ws.openList,
          services: {
            groups: settings.groups,
            index,
            entries: lib.entries,
            missing: missingPaths(lib.entries, lib.missing, platform),
            label: view.label,
            isOpen: view.isOpen,
            openRefusal: view.openRefusal,
            activePath: view.activeGroup?.entry.home ?? null,
            reducedMotion,
            loadHeads: (paths) => readHeads(props.api, paths),
            onOpen: (path) => {
              const open = view.openPath(path);
              if (open.kind === 'activate') store.activate(open.path);
              else store.add(open.path);
            },
            onClose: closeTab,
            onGroupMenu: (id, at) => workspace.show('groupMenu', { id, at }),
            onRepoMenu: (path, mainPath, at, done) => workspace.show('panelMenu', { path, mainPath, at, done }),
            onWorktreeMenu: (path, at) => workspace.show('worktreeMenu', { path, at }),
            onEditGroup: (id) => workspace.show('editor', { mode: 'edit', id }),
          },
        }}
        acceptDrop={(source, target) => acceptDrop(source, target, settings.groups, index, platform)}
        onDrop={(source, target) => {
          // A moved tab is put back into the page (or into a chip), which takes the focus from it.
          const held = document.activeElement?.closest('[data-bar-item]')?.getAttribute('data-bar-item');
          if (source.kind === 'tab' && held === source.key) focusTabLater();
          applyDrop(source, target, {
            platform,
            index,
            groupOf: (p) => buildGroupIndex(props.repoSettings.snapshot().groups, platform).groupOf(p)?.id ?? null,
            editGroups: (edit) => props.repoSettings.editGroups(edit),
            homeOf: view.tabHome,
            isOpen: view.isOpen,
            busy: (p) => homeBusy(p, liveWork.current),
            place: (p, before) => store.place(p, before),
            close: (p) => store.close(p, (h) => view.groupOf(h) === null),
          });
        }}
        onSettings={props.onSettings}
      />
      <WorkspaceContent
        contentRef={content}
        startRef={startRef}
        api={props.api}
        state={state}
        view={view}
        tabs={store}
        workspace={workspace}
        sessions={sessions}
        library={props.library}
        repoSettings={props.repoSettings}
        platform={platform}
        home={props.home}
        gitVersion={props.gitVersion}
        busy={props.busy}
        error={props.error}
        openKeys={openKeys}
        changes={ws.reports.changes}
        keymap={keymap}
        keyPlatform={keyPlatform}
        settingsPage={props.settingsPage}
        startDialogs={props.startDialogs}
        notices={props.notices}
        prefetch={props.prefetch ?? null}
        onOpenPath={props.onOpenPath}
        onOpenFolder={props.onOpenFolder}
        onLocate={props.onLocate}
        onHideHint={props.onHideHint}
        onEditorSettings={props.onEditorSettings}
        onDeleter={registerDeleter}
        onCloseTab={closeTab}
      />
      <WorkspaceMenus overlays={ws} view={view} settings={settings} index={index} steps={steps} />
      <WorkspaceDialogs
        ws={ws}
        state={state}
        view={view}
        settings={settings}
        index={index}
        steps={steps}
        entries={lib.entries}
        missing={lib.missing}
        library={props.library}
        openKeys={openKeys}
        home={props.home}
        platform={platform}
        startDialogs={props.startDialogs}
        onPick={(path) => {
          focusPicked(path);
          store.add(path);
        }}
      />
    </div>
  );
}
