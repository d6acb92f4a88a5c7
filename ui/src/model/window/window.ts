// The main window's model: it boots, makes the window-wide stores once the settings are
// known, seeds the tabs with each boot result, ties the window's stores to the back end and
// to each other (the command dispatcher's modals and block and its "app" layer, the launch
// paths, the release notes offered at the start and resolved again as updates offer a
// release), and holds what the window shows over its screen. The window's root makes one, connects it while it is
// mounted and draws from it.

import type { CrashTestMode } from '../../api/app';
import type { Api } from '../../api/client';
import type { Platform } from '../../lib/platform';
import { Store } from '../../lib/store';
import { bootApp, runBoot, windowPlatform, type BootResult, type BootState, type EarlyBoot } from '../launch/boot';
import type { LaunchPhase } from '../launch/phase';
import { SplashLink } from '../launch/splash';
import { CredentialWaitStore } from '../prompts/queue';
import type { SectionId } from '../settings/sections';
import { decideAtStart, notesOf, resolveNotes, type ReleaseNotes } from '../whatsnew/notes';
import { connectAppStores, makeAppStores, type AppStores } from '../app/appStores';
import { AppWindow } from '../app/appWindow';
import { CommandDispatcher, handleGlobalKey, type GlobalKeyEvent } from '../app/dispatcher';
import { buildKeymap, type Keymap } from '../app/keys';
import { RepoOpening } from '../app/opening';
import { TabsStore, initial as initialTabs } from '../app/tabs';
import { CrashNotices, UpdateStatus, isChecking } from '../app/updates';
import { reportFailure, toApiError } from '../../lib/error';
import type { Preferences } from '../../api/settings';
import { appAvailability, runAppCommand, type AppCommandActions, type AppCommandFacts } from './appCommands';

export type WindowScreen = 'gitMissing' | 'workspace';

/** The screen a boot result shows; null before there is one. */
export const screenOf = (result: BootResult | null): WindowScreen | null => (!result ? null : result.screen === 'gitMissing' ? 'gitMissing' : 'workspace');

export interface WhatsNewView {
  version: string;
  updatedFrom: string | null;
  notes: ReleaseNotes | null;
}

/** The settings page asked to show, at a section; the counter tells each ask from the last. */
export interface SettingsRequest {
  section: SectionId | null;
  counter: number;
}

export interface WindowView {
  boot: BootState;
  /** The boot result shown: the boot's own, or the one a retry after git was missing found. */
  result: BootResult | null;
  /** Made once the settings are known. */
  stores: AppStores | null;
  keymap: Keymap;
  palette: boolean;
  whatsNew: WhatsNewView | null;
  settingsRequest: SettingsRequest;
}

/** Where the window's keys come from (the page's document, in the capture phase). */
export interface KeySource {
  addEventListener(type: 'keydown', listener: (e: KeyboardEvent) => void, capture: boolean): void;
  removeEventListener(type: 'keydown', listener: (e: KeyboardEvent) => void, capture: boolean): void;
}

/** What the page lends the model while the window's root is mounted. */
export interface WindowPage {
  keys: KeySource;
  /** Told the back end's crash test mode once it is known. */
  onCrashMode(mode: CrashTestMode | null): void;
}

/** How the model boots and ties the window-wide stores to the page; tests hand their own. */
export interface WindowParts {
  boot(signal: AbortSignal): Promise<BootResult>;
  connectStores(stores: AppStores): () => void;
}

export class WindowModel extends Store<WindowView> {
  readonly commands = new CommandDispatcher();
  readonly tabs: TabsStore;
  readonly opening: RepoOpening;
  readonly window: AppWindow;
  readonly splash: SplashLink;
  readonly updates: UpdateStatus;
  readonly crash: CrashNotices;
  readonly credentialWaits = new CredentialWaitStore();

  private readonly parts: WindowParts;
  /** A retry after git was missing found a result: the boot's own no longer shows. */
  private retried = false;
  private phase: LaunchPhase | null = null;
  private seenDecided = false;
  /** What the notes were last resolved with. */
  private notesWith: { running: string; offered: unknown } = { running: '', offered: null };
  private connected: { undo: (() => void)[]; page: WindowPage } | null = null;
  private stopBoot: (() => void) | null = null;
  private storesUndo: (() => void) | null = null;
  private launchPathsUndo: (() => void) | null = null;
  /** The key bindings the keymap was built from. */
  private keybindings: unknown = null;

  /** `early` is the first boot attempt when the page started one; the first try takes it. */
  constructor(
    private readonly api: Api,
    parts: Partial<WindowParts> & { early?: EarlyBoot } = {},
  ) {
    super({ boot: { kind: 'loading' }, result: null, stores: null, keymap: buildKeymap({}), palette: false, whatsNew: null, settingsRequest: { section: null, counter: 0 } });
    this.parts = {
      boot: parts.boot ?? ((signal) => parts.early?.take(signal) ?? bootApp(api, signal)),
      connectStores: parts.connectStores ?? ((stores) => connectAppStores(api, stores, matchMedia('(prefers-color-scheme: dark)'))),
    };
    this.tabs = new TabsStore(api);
    this.opening = new RepoOpening(api, this.tabs);
    this.window = new AppWindow(api);
    this.splash = new SplashLink(api);
    this.updates = new UpdateStatus(api);
    this.crash = new CrashNotices(api);
  }

  private change(part: Partial<WindowView>): void {
    this.set({ ...this.get(), ...part });
  }

  /** The platform the window runs on, as the result shown tells it. */
  platform(): Platform {
    return windowPlatform(this.get().result, this.api);
  }

  screen(): WindowScreen | null {
    return screenOf(this.get().result);
  }

  /**
   * Ties the window to the back end and the page and boots, unless a boot already answered;
   * the answer undoes the ties (the root unmounts). Connecting again ties them anew.
   */
  connect(page: WindowPage): () => void {
    this.disconnect();
    const onKey = (e: KeyboardEvent) => this.key(e);
    page.keys.addEventListener('keydown', onKey, true);
    const undo = [
      this.updates.start(),
      this.credentialWaits.connect(this.api),
      this.window.connect(this.platform(), page.onCrashMode),
      this.window.subscribe(() => this.follow()),
      this.opening.subscribe(() => this.follow()),
      this.updates.subscribe(() => this.resolveNotesAgain()),
      this.commands.bind('app', { run: (id) => runAppCommand(id, this.appFacts(), this.appActions), enabled: (id) => appAvailability(id, this.appFacts()) }),
      // The palette and the menus ask again whenever what the layer reads changes.
      ...[this, this.opening, this.tabs, this.updates].map((store) => store.subscribe(() => this.commands.changed())),
      () => page.keys.removeEventListener('keydown', onKey, true),
    ];
    this.connected = { undo, page };
    if (this.get().boot.kind !== 'ready') this.startBoot();
    const { stores } = this.get();
    if (stores) this.tieStores(stores);
    this.launchCheck();
    this.follow();
    return () => this.disconnect();
  }

  private disconnect(): void {
    const c = this.connected;
    if (!c) return;
    this.connected = null;
    this.stopBoot?.();
    this.stopBoot = null;
    this.storesUndo?.();
    this.storesUndo = null;
    this.launchPathsUndo?.();
    this.launchPathsUndo = null;
    for (const u of c.undo) u();
  }

  private startBoot(): void {
    this.stopBoot?.();
    this.stopBoot = runBoot(this.parts.boot, (boot) => this.booted(boot));
  }

  /** Boots again after the boot gave up. */
  retryBoot = (): void => {
    if (this.connected) this.startBoot();
  };

  private booted(boot: BootState): void {
    this.change({ boot });
    if (boot.kind !== 'ready') return;
    this.crash.load();
    if (!this.retried) this.show(boot.result);
  }

  /** Git was missing: boots once more, and a result that comes shows in the boot's place. */
  retryGit = (): void => {
    this.opening.busyWhile(
      bootApp(this.api).then(
        (result) => {
          this.retried = true;
          this.show(result);
        },
        () => undefined,
      ),
    );
  };

  /** A new result: the stores are made the first time the settings are known, and the tabs and the clone folder follow it. */
  private show(result: BootResult): void {
    this.opening.result = result;
    this.change({ result });
    if (result.screen !== 'gitMissing') {
      let { stores } = this.get();
      if (!stores) {
        stores = makeAppStores(this.api, result.settings, this.platform());
        this.opening.stores = stores;
        this.change({ stores });
        if (this.connected) this.tieStores(stores);
      }
      const stored = { tabs: result.settings.openTabs, active: result.settings.lastOpenRepo };
      this.tabs.seed(result.screen === 'main' ? initialTabs(result.tabs, result.repo) : initialTabs([], null), stored);
      this.opening.setCloneParent(result.settings.cloneParent);
    }
    this.resolveNotesAgain();
    this.launchCheck();
    this.follow();
  }

  private tieStores(stores: AppStores): void {
    const undo = [
      this.parts.connectStores(stores),
      stores.preferences.subscribe(() => this.followKeys(stores)),
      stores.imports.subscribe(() => this.follow()),
      stores.preferences.subscribe(() => this.commands.changed()),
    ];
    this.followKeys(stores);
    this.storesUndo = () => undo.forEach((u) => u());
  }

  private followKeys(stores: AppStores): void {
    const bindings = stores.preferences.get().keybindings;
    if (bindings === this.keybindings) return;
    this.keybindings = bindings;
    this.change({ keymap: buildKeymap(bindings ?? {}) });
  }

  private appFacts(): AppCommandFacts {
    return {
      screen: this.screen(),
      preferences: this.get().stores?.preferences.get() ?? null,
      busy: this.opening.get().busy,
      tabCount: this.tabs.get().tabs.length,
      checking: isChecking(this.updates.get()),
    };
  }

  private readonly appActions: AppCommandActions = {
    openPalette: () => this.setPalette(true),
    openSettings: (section) => this.openSettings(section),
    checkUpdates: () => this.updates.check(),
    openFolder: () => this.opening.openFolder(),
    showDialog: (request) => this.opening.showDialog(request),
    setPreference: (change: Partial<Preferences>) => {
      this.get().stores?.preferences.set(change).catch((e) => reportFailure('setPreferences', toApiError(e).kind));
    },
  };

  /** The window's key-down handler. */
  key(e: GlobalKeyEvent): void {
    handleGlobalKey(this.commands, this.get().keymap, this.platform(), e);
  }

  /** The commands' block and modals follow what the window shows over its screen. */
  private follow(): void {
    const { commands } = this;
    const { palette, whatsNew, stores } = this.get();
    const { dialog, askPath } = this.opening.get();
    const handingOff = this.phase === 'handoff' || this.phase === 'done';
    commands.setBlocked(this.window.get().stopping !== null || !handingOff);
    commands.setModal(palette, 'palette');
    commands.setModal(dialog !== null, 'repoDialog');
    commands.setModal(askPath, 'pathDialog');
    commands.setModal(stores?.imports.get().sheet === true, 'importSheet');
    commands.setModal(whatsNew !== null, 'whatsNew');
  }

  /** The launch's step, as the launch screen plays it. */
  launched(phase: LaunchPhase): void {
    if (phase === this.phase) return;
    this.phase = phase;
    this.launchCheck();
    this.follow();
  }

  /** Once the launch is done on the workspace, the launch paths open and the release notes are decided, once. */
  private launchCheck(): void {
    const { result, stores } = this.get();
    const active = this.phase === 'done' && this.screen() === 'workspace' && stores !== null;
    if (!active || !this.connected) {
      this.launchPathsUndo?.();
      this.launchPathsUndo = null;
    } else if (!this.launchPathsUndo) {
      this.opening.takeLaunchPaths();
      this.launchPathsUndo = this.opening.onLaunchPath();
    }
    if (!active || this.seenDecided || !result || result.screen === 'gitMissing') return;
    this.seenDecided = true;
    const running = result.info.version;
    const decision = decideAtStart(running, result.settings.lastSeenVersion, result.info.settingsExisted, notesOf(running) !== null);
    if (decision.store) this.window.setSeenVersion(running);
    if (decision.open) this.openWhatsNew(running, decision.updatedFrom);
  }

  private running(): string {
    return this.get().result?.info.version ?? '';
  }

  private offered() {
    const { state } = this.updates.get();
    return 'release' in state ? state.release : null;
  }

  openWhatsNew = (version: string, updatedFrom: string | null = null): void => {
    this.change({ whatsNew: { version, updatedFrom, notes: resolveNotes(version, this.running(), this.offered()) } });
    this.follow();
  };

  closeWhatsNew = (): void => {
    this.change({ whatsNew: null });
    this.follow();
  };

  /** The notes are resolved again with each release the updates offer; notes that resolve to none leave the earlier ones. */
  private resolveNotesAgain(): void {
    const running = this.running();
    const offered = this.offered();
    if (running === this.notesWith.running && offered === this.notesWith.offered) return;
    this.notesWith = { running, offered };
    const w = this.get().whatsNew;
    const notes = w && resolveNotes(w.version, running, offered);
    if (w && notes) this.change({ whatsNew: { ...w, notes } });
  }

  setPalette = (palette: boolean): void => {
    this.change({ palette });
    this.follow();
  };

  /** Shows the settings page, at a section when one is named. */
  openSettings = (section: SectionId | null = null): void => {
    this.change({ settingsRequest: { section, counter: this.get().settingsRequest.counter + 1 } });
    this.tabs.openSettings();
  };
}
