// The window's screen under the overlays: the git-missing screen, or the workspace with
// its tabs, the start page and the settings page.

import { memo, useCallback, useMemo } from 'react';
import type { Api } from '../../api/client';
import { folderName, parentFolder } from '../../lib/names';
import type { Platform } from '../../lib/platform';
import { useStore } from '../../lib/store';
import type { AppStores } from '../../model/app/appStores';
import type { AppWindow } from '../../model/app/appWindow';
import type { RepoOpening } from '../../model/app/opening';
import type { TabsStore } from '../../model/app/tabs';
import { dialogRequest } from '../../model/dialogs/repoDialog';
import type { BootResult } from '../../model/launch/boot';
import type { SectionId } from '../../model/settings/sections';
import { notesOf } from '../../model/whatsnew/notes';
import { installCommand } from '../../kit/texts';
import { StatusNotices } from '../../kit/StatusNotices';
import { settingsBadge, updateBanner, type CrashNotices, type UpdateStatus } from '../../model/app/updates';
import { GitMissingScreen } from './QuitScreens';
import { Workspace } from '../workspace/Workspace';

export interface AppScreenProps {
  api: Api;
  screen: 'gitMissing' | 'workspace' | null;
  result: BootResult;
  stores: AppStores | null;
  tabs: TabsStore;
  platform: Platform;
  opening: RepoOpening;
  window: AppWindow;
  insets: { left: number; right: number };
  focused: boolean;
  settingsRequest: { section: SectionId | null; counter: number };
  onSettings: () => void;
  onOpenSettings: (section: SectionId | null) => void;
  onWhatsNew: (version: string) => void;
  updates: UpdateStatus;
  crash: CrashNotices;
  onRetryGit: () => void;
}

/** Drawn again only when its props change: its stores redraw it on their own. */
export const AppScreen = memo(function AppScreen(p: AppScreenProps) {
  const { result, stores, platform, opening } = p;
  const { busy, openError } = useStore(opening);
  const update = useStore(p.updates);
  const crashNotice = useStore(p.crash);
  const startError =
    openError && openError.under === result ? openError : result.screen === 'start' && result.reopenError ? { kind: result.reopenError, how: 'reopen' as const } : null;
  // Made again only when the notices change, as the repository views they go to draw again with them.
  const { crash, updates, onOpenSettings } = p;
  const notices = useMemo(
    () => (
      <StatusNotices
        crash={crashNotice}
        onShowLogs={() => crash.showLogs()}
        onDismissCrash={() => crash.dismiss()}
        banner={updateBanner(update)}
        onViewUpdate={() => onOpenSettings('about')}
        onRestart={() => updates.restart()}
      />
    ),
    [crashNotice, update, crash, updates, onOpenSettings],
  );
  const onEditorSettings = useCallback(() => onOpenSettings('editor'), [onOpenSettings]);
  if (p.screen === 'gitMissing')
    return (
      <GitMissingScreen
        checking={busy}
        command={installCommand(platform)}
        onRetry={p.onRetryGit}
        copy={(text) => navigator.clipboard.writeText(text)}
        openLink={(url) => p.window.openLink(url)}
      />
    );
  if (p.screen !== 'workspace' || !stores) return null;
  return (
    <Workspace
      api={p.api}
      tabs={p.tabs}
      repoSettings={stores.repoSettings}
      aiPermissions={stores.aiPermissions}
      library={stores.library}
      platform={platform}
      home={result.info.homeDir ?? null}
      gitVersion={result.info.gitVersion ?? null}
      prefetch={result.screen === 'main' ? result.prefetch : null}
      busy={busy}
      error={startError}
      clearError={opening.clearError}
      focused={p.focused}
      insets={p.insets}
      onOpenPath={opening.openPath}
      onOpenFolder={opening.openFolder}
      onLocate={opening.locate}
      onHideHint={() => p.window.hideLibraryHint()}
      onSettings={p.onSettings}
      onEditorSettings={onEditorSettings}
      notices={notices}
      badge={settingsBadge(update)}
      settingsPage={{
        updates: p.updates,
        preferences: stores.preferences,
        version: result.info.version ?? '',
        gitVersion: result.info.gitVersion ?? null,
        hasNotes: notesOf(result.info.version) !== null,
        onWhatsNew: p.onWhatsNew,
        request: p.settingsRequest,
      }}
      startDialogs={{
        clones: stores.clones,
        onClone: (group) => opening.showDialog(dialogRequest('github', { group })),
        onSearchGithub: opening.searchGithub,
        onNewRepository: (group) => opening.showDialog(dialogRequest('init', { group })),
        onCloneAgain: (path, url) => opening.showDialog(dialogRequest('url', { clone: { url: url ?? '', parent: parentFolder(path), name: folderName(path) } })),
        onShowClone: opening.showClone,
        imports: stores.imports,
        onOpenClone: opening.openClone,
      }}
      avatars={stores.avatars}
    />
  );
});
