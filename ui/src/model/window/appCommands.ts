// The window's "app" command layer: the palette, the settings, the update check, opening,
// cloning and creating repositories, the text size and the theme; whether each can run now
// and what it does.

import type { Preferences } from '../../api/settings';
import { textSizeStep } from '../../lib/misc';
import { REASONS, type Availability } from '../app/dispatcher';
import { FULL_TABS, UPDATE_TEXTS } from '../app/texts';
import { dialogRequest, type DialogRequest } from '../dialogs/repoDialog';
import type { SectionId } from '../settings/sections';

/** What the layer's commands read of the window. */
export interface AppCommandFacts {
  screen: 'gitMissing' | 'workspace' | null;
  /** Null until the window-wide stores are made. */
  preferences: Preferences | null;
  /** An open runs. */
  busy: boolean;
  tabCount: number;
  /** An update check runs. */
  checking: boolean;
}

/** What the layer's commands do. */
export interface AppCommandActions {
  openPalette(): void;
  openSettings(section: SectionId | null): void;
  checkUpdates(): void;
  openFolder(): void;
  showDialog(request: DialogRequest): void;
  setPreference(change: Partial<Preferences>): void;
}

const isZoom = (id: string) => id === 'view.zoomIn' || id === 'view.zoomOut' || id === 'view.zoomReset';

export function appAvailability(id: string, f: AppCommandFacts): Availability {
  if (id === 'app.palette') return true;
  if (id === 'app.checkUpdates') return f.checking ? UPDATE_TEXTS.checking : true;
  if (f.screen === 'gitMissing') return REASONS.gitMissing;
  const zoom = f.preferences?.zoom ?? 100;
  if (isZoom(id)) {
    if (!f.preferences) return REASONS.notReady;
    if (id === 'view.zoomIn') return zoom < 150 ? true : REASONS.zoomLargest;
    if (id === 'view.zoomOut') return zoom > 70 ? true : REASONS.zoomSmallest;
    return zoom !== 100 ? true : REASONS.zoomActual;
  }
  if (id.startsWith('view.theme')) return f.preferences ? true : REASONS.notReady;
  if (!f.preferences || !f.screen) return REASONS.notReady;
  if (id === 'app.settings') return true;
  if (f.busy) return REASONS.notReady;
  if (f.tabCount >= 50) return FULL_TABS;
  return true;
}

export function runAppCommand(id: string, f: AppCommandFacts, a: AppCommandActions): void {
  const zoom = f.preferences?.zoom ?? 100;
  switch (id) {
    case 'app.palette':
      return a.openPalette();
    case 'app.settings':
      if (f.screen !== 'gitMissing') a.openSettings(null);
      return;
    case 'app.checkUpdates':
      if (f.screen !== 'gitMissing') a.openSettings('about');
      return a.checkUpdates();
    case 'app.open':
      return a.openFolder();
    case 'app.clone':
      return a.showDialog(dialogRequest('github'));
    case 'app.init':
      return a.showDialog(dialogRequest('init'));
    case 'view.zoomIn':
    case 'view.zoomOut': {
      const next = textSizeStep(zoom, id === 'view.zoomIn' ? 1 : -1);
      if (next !== zoom) a.setPreference({ zoom: next });
      return;
    }
    case 'view.zoomReset':
      if (zoom !== 100) a.setPreference({ zoom: 100 });
      return;
    case 'view.themeLight':
    case 'view.themeDark':
    case 'view.themeSystem': {
      const theme = id === 'view.themeLight' ? 'light' : id === 'view.themeDark' ? 'dark' : 'system';
      if (f.preferences?.theme !== theme) a.setPreference({ theme });
      return;
    }
  }
}
