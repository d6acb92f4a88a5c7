// The page behind the tab bar: the start page, the settings page, one layer per repository
// that was read, the card over a worktree being deleted, and a tab that could not be read.

import { useCallback, useMemo, useRef, type ReactNode, type RefObject } from 'react';
import type { Api } from '../../api/client';
import { errorSentence } from '../../lib/error';
import { folderName } from '../../lib/names';
import type { Platform } from '../../lib/platform';
import type { LibraryStore } from '../../model/app/library';
import type { RepoSettingsStore } from '../../model/app/repoSettings';
import { homeOf, type TabsState, type TabsStore } from '../../model/app/tabs';
import type { WorkspaceStore } from '../../model/app/workspace';
import type { WorkspaceView } from '../../model/app/workspaceView';
import type { Prefetch } from '../../model/launch/boot';
import type { RepoSessions } from '../../model/session/session';
import { Spinner } from '../../kit/Spinner';
import { CLOSE_TAB, REMOVING_FOLDER, TRY_AGAIN, cantOpen, deletingWorktree } from '../../kit/texts';
import { RepoView } from '../repo/RepoView';
import { SettingsPage, type SettingsPageProps } from '../settings/SettingsPage';
import { LibraryCloneChip, StartPage, type OpenError, type StartPageHandle, type StartPageProps } from '../start/StartPage';

export interface WorkspaceContentProps {
  contentRef: RefObject<HTMLDivElement | null>;
  startRef: RefObject<StartPageHandle | null>;
  api: Api;
  state: TabsState;
  view: WorkspaceView;
  tabs: TabsStore;
  workspace: WorkspaceStore;
  sessions: RepoSessions;
  library: LibraryStore;
  repoSettings: RepoSettingsStore;
  platform: Platform;
  home: string | null;
  gitVersion: string | null;
  busy: boolean;
  error: OpenError | null;
  openKeys: ReadonlySet<string>;
  changes: ReadonlyMap<string, number>;
  keymap: SettingsPageProps['keymap'];
  settingsPage: Omit<SettingsPageProps, 'api' | 'platform' | 'keymap' | 'keyPlatform' | 'shown' | 'repoSettings'>;
  keyPlatform: SettingsPageProps['keyPlatform'];
  startDialogs: Pick<StartPageProps, 'clones' | 'onClone' | 'onSearchGithub' | 'onNewRepository' | 'onCloneAgain' | 'onShowClone' | 'onOpenClone' | 'imports'>;
  notices?: ReactNode;
  prefetch: Prefetch | null;
  onOpenPath: (path: string) => void;
  onOpenFolder: () => void;
  onLocate: (path: string) => void;
  onHideHint: () => void;
  onEditorSettings?: () => void;
  onDeleter: (path: string, run: ((branch: string | null, at: { x: number; y: number }) => void) | null) => void;
  onCloseTab: (path: string) => void;
}

export function WorkspaceContent(p: WorkspaceContentProps) {
  const { state, view, workspace } = p;
  const shownKind = view.shown.kind;
  const activeTab = view.shown.kind === 'tab' ? view.shown.tab : null;
  // What the repository views are handed keeps its identity while nothing in it changes, so
  // that a view draws again only when its own properties do: this page draws on every change
  // of the workspace.
  const aiMenuOpeners = useRef(new Map<string, (at: { x: number; y: number }, opener: HTMLElement | null) => void>());
  const aiMenuOf = (home: string) => {
    let open = aiMenuOpeners.current.get(home);
    if (!open) {
      open = (at, opener) => workspace.showAiMenu(home, at, opener);
      aiMenuOpeners.current.set(home, open);
    }
    return open;
  };
  const { clones, onShowClone, onOpenClone } = p.startDialogs;
  const cloneChip = useMemo(() => <LibraryCloneChip clones={clones} onShowClone={onShowClone} onOpenClone={onOpenClone} />, [clones, onShowClone, onOpenClone]);
  const { tabs } = p;
  const worktreeGone = useCallback((path: string) => tabs.closeWorktree(path), [tabs]);
  return (
    <div ref={p.contentRef} className="vorn-content">
      {shownKind === 'start' && (
        <StartPage
          ref={p.startRef}
          api={p.api}
          library={p.library}
          repoSettings={p.repoSettings}
          platform={p.platform}
          home={p.home}
          gitVersion={p.gitVersion}
          openKeys={p.openKeys}
          changes={p.changes}
          busy={p.busy}
          error={p.error}
          onOpenPath={p.onOpenPath}
          onOpenFolder={p.onOpenFolder}
          onLocate={p.onLocate}
          onHideHint={p.onHideHint}
          onEditGroup={(id) => workspace.show('editor', { mode: 'edit', id })}
          {...p.startDialogs}
          notices={p.notices}
        />
      )}
      {state.settings && (
        <div className="vorn-page-layer" hidden={shownKind !== 'settings'} inert={shownKind !== 'settings' || undefined}>
          <SettingsPage {...p.settingsPage} api={p.api} repoSettings={p.repoSettings} platform={p.platform} keymap={p.keymap} keyPlatform={p.keyPlatform} shown={shownKind === 'settings'} />
        </div>
      )}
      {state.tabs
        .filter((t) => t.repo !== null)
        .map((t) => (
          <div
            key={t.path}
            data-path={t.path}
            className="vorn-repo-layer"
            hidden={t.path !== state.active || shownKind !== 'tab'}
            inert={t.path !== state.active || shownKind !== 'tab' || view.isDeleting(t.path) || undefined}
          >
            <RepoView
              api={p.api}
              path={t.path}
              label={view.label(homeOf(t))}
              active={t.path === state.active && shownKind === 'tab'}
              platform={p.platform}
              gitVersion={p.gitVersion}
              onChanges={t.path === homeOf(t) ? workspace.reportChanges : undefined}
              onWorktrees={workspace.reportWorktrees}
              summary={t.repo}
              session={p.sessions.sessionFor(t.path, p.prefetch)}
              home={homeOf(t)}
              repoSettings={p.repoSettings}
              onAiMenu={aiMenuOf(homeOf(t))}
              cloneChip={cloneChip}
              onOpenPath={p.onOpenPath}
              onEditorSettings={p.onEditorSettings}
              notices={p.notices}
              onBusy={workspace.reportBusy}
              onDeleting={workspace.reportDeleting}
              onDeleter={p.onDeleter}
              onWorktreeGone={worktreeGone}
            />
          </div>
        ))}
      {activeTab && activeTab.repo !== null && view.isDeleting(activeTab.path) && (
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
              <p>{activeTab.failed === 'notARepo' ? cantOpen(view.label(activeTab.path)) : errorSentence(activeTab.failed)}</p>
              <div className="vorn-row-gap">
                <button type="button" className="vorn-button vorn-button-primary" onClick={() => p.tabs.retry(activeTab.path)}>
                  {TRY_AGAIN}
                </button>
                <button type="button" className="vorn-button" onClick={() => p.onCloseTab(activeTab.path)}>
                  {CLOSE_TAB}
                </button>
              </div>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
