// The window's "app" command layer: the palette, settings, opening, cloning and creating
// repositories, text size and theme.

import { reportFailure, toApiError } from '../../lib/error';
import { textSizeStep } from '../../lib/misc';
import { REASONS, type CommandDispatcher } from '../../model/app/dispatcher';
import type { PreferencesStore } from '../../model/app/preferences';
import type { Preferences } from '../../api/settings';
import type { RepoOpening } from '../../model/app/opening';
import { dialogRequest } from '../../model/dialogs/repoDialog';
import type { SectionId } from '../../model/settings/sections';
import { useLayer } from '../../kit/commands';
import { FULL_TABS } from '../../kit/texts';
import { UPDATE_TEXTS } from '../../model/app/texts';

const CHECKING = UPDATE_TEXTS.checking;

export interface AppCommandInputs {
  commands: CommandDispatcher;
  screen: 'gitMissing' | 'workspace' | null;
  preferencesStore: PreferencesStore | null;
  preferences: Preferences | null;
  opening: RepoOpening;
  busy: boolean;
  tabCount: number;
  openPalette: () => void;
  openSettings: (section: SectionId | null) => void;
  /** Starts an update check. */
  checkUpdates: () => void;
  /** Whether an update check runs. */
  checking: boolean;
  updatePhase: string;
}

export function useAppCommands(p: AppCommandInputs) {
  const { screen, preferences, opening, busy } = p;
  const full = p.tabCount >= 50;
  const zoom = preferences?.zoom ?? 100;
  const storesReady = p.preferencesStore !== null;
  const setPreference = (change: Parameters<PreferencesStore['set']>[0]) =>
    p.preferencesStore?.set(change).catch((e) => reportFailure('setPreferences', toApiError(e).kind));
  useLayer(
    p.commands,
    'app',
    {
      run(id) {
        switch (id) {
          case 'app.palette':
            p.openPalette();
            break;
          case 'app.settings':
            if (screen !== 'gitMissing') p.openSettings(null);
            break;
          case 'app.checkUpdates':
            if (screen !== 'gitMissing') p.openSettings('about');
            p.checkUpdates();
            break;
          case 'app.open':
            opening.openFolder();
            break;
          case 'app.clone':
            opening.showDialog(dialogRequest('github'));
            break;
          case 'app.init':
            opening.showDialog(dialogRequest('init'));
            break;
          case 'view.zoomIn':
          case 'view.zoomOut': {
            const next = textSizeStep(zoom, id === 'view.zoomIn' ? 1 : -1);
            if (next !== zoom) void setPreference({ zoom: next });
            break;
          }
          case 'view.zoomReset':
            if (zoom !== 100) void setPreference({ zoom: 100 });
            break;
          case 'view.themeLight':
          case 'view.themeDark':
          case 'view.themeSystem': {
            const theme = id === 'view.themeLight' ? 'light' : id === 'view.themeDark' ? 'dark' : 'system';
            if (preferences?.theme !== theme) void setPreference({ theme });
            break;
          }
        }
      },
      enabled(id) {
        if (id === 'app.palette') return true;
        if (id === 'app.checkUpdates') return p.checking ? CHECKING : true;
        if (screen === 'gitMissing') return REASONS.gitMissing;
        if (id === 'view.zoomIn' || id === 'view.zoomOut' || id === 'view.zoomReset') {
          if (!preferences) return REASONS.notReady;
          if (id === 'view.zoomIn') return zoom < 150 ? true : REASONS.zoomLargest;
          if (id === 'view.zoomOut') return zoom > 70 ? true : REASONS.zoomSmallest;
          return zoom !== 100 ? true : REASONS.zoomActual;
        }
        if (id.startsWith('view.theme')) return preferences ? true : REASONS.notReady;
        if (!storesReady || !screen) return REASONS.notReady;
        if (id === 'app.settings') return true;
        if (busy) return REASONS.notReady;
        if (full) return FULL_TABS;
        return true;
      },
    },
    [screen, storesReady, busy, zoom, full, preferences?.theme, p.checking, p.updatePhase],
  );
}
