// The window-wide stores, made once the settings are known, and their ties to the back end
// and to the page (fonts, theme, avatars, the library's changes and the running clones).

import type { Api } from '../../api/client';
import type { Settings } from '../../api/settings';
import type { Platform } from '../../lib/platform';
import { bindTheme, type DarkQuery } from '../../lib/theme';
import { CloneJobs } from '../dialogs/cloneJobs';
import { ImportRun } from '../dialogs/importRun';
import { LibraryStore } from './library';
import { AiPermissions, AvatarStore, PreferencesStore, applyFonts, linkAvatars, migrateDiffMode } from './preferences';
import { RepoSettingsStore, initialRepoSettings } from './repoSettings';

export interface AppStores {
  preferences: PreferencesStore;
  repoSettings: RepoSettingsStore;
  library: LibraryStore;
  aiPermissions: AiPermissions;
  avatars: AvatarStore;
  clones: CloneJobs;
  imports: ImportRun;
}

export function makeAppStores(api: Api, settings: Settings, platform: Platform): AppStores {
  const repoSettings = new RepoSettingsStore(initialRepoSettings(settings), api, platform);
  const library = new LibraryStore(api, platform);
  return {
    imports: new ImportRun(api, library, { groups: () => repoSettings.snapshot().groups, editGroups: (edit) => repoSettings.editGroups(edit) }, platform),
    preferences: new PreferencesStore(settings.preferences, api),
    repoSettings,
    clones: new CloneJobs(api, repoSettings, platform),
    library,
    aiPermissions: new AiPermissions(settings.aiRepos, api),
    avatars: new AvatarStore(api),
  };
}

/** Ties the stores to the back end's events and the page, and starts their first loads; returns the undo. */
export function connectAppStores(api: Api, stores: AppStores, darkQuery: DarkQuery): () => void {
  const undo = [
    api.onLibraryChanged((view) => stores.library.accept(view)),
    stores.clones.connect(),
    stores.library.subscribe(() => stores.imports.libraryChanged(stores.library.view().entries.map((e) => e.path))),
    applyFonts(stores.preferences),
    bindTheme(stores.preferences, darkQuery),
    linkAvatars(stores.preferences, stores.avatars),
  ];
  void stores.library.load();
  stores.repoSettings.refreshProfiles().catch(() => undefined);
  void migrateDiffMode(stores.preferences);
  return () => undo.forEach((u) => u());
}
