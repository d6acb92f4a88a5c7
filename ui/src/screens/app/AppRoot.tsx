// The top of the main window: boots, leads the launch hand-off with the splash, creates
// the window-wide stores, chooses the screen, owns the "app" command layer and hosts the
// window-wide overlays.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import type { CrashTestMode, OperationKind } from '../../api/app';
import type { Api } from '../../api/client';
import type { WindowState } from '../../api/facilities';
import type { RepoSummary } from '../../api/library';
import type { Settings } from '../../api/settings';
import { reportFailure, toApiError } from '../../lib/error';
import { bootApp, launchStatus, type BootResult } from '../../model/launch/boot';
import { useBoot, useLaunchPhase, useReducedMotion } from '../../model/launch/hooks';
import { LaunchScreen } from '../../launch/LaunchScreen';
import { STARTING } from '../../model/launch/texts';
import { textSizeStep } from '../../lib/misc';
import type { Platform } from '../../lib/platform';
import { bindTheme } from '../../lib/theme';
import { CommandDispatcher, REASONS, handleGlobalKey } from '../../model/app/dispatcher';
import { buildKeymap, keyHint, type KeyPlatform } from '../../model/app/keys';
import { LibraryStore } from '../../model/app/library';
import { AiPermissions, AvatarStore, PreferencesStore, applyFonts, linkAvatars, loadFonts, migrateDiffMode } from '../../model/app/preferences';
import { RepoSettingsStore, initialRepoSettings } from '../../model/app/repoSettings';
import { TabsStore, initial as initialTabs, useTabs } from '../../model/app/tabs';
import { CloneJobs, quitRows, type CloneJob } from '../../model/dialogs/cloneJobs';
import { folderName, parentFolder } from '../../lib/names';
import { RepoDialog, requestKey } from '../../dialogs/RepoDialog';
import { ImportRun } from '../../model/dialogs/importRun';
import { ImportSheet } from '../../dialogs/ImportSheet';
import { dialogRequest, openFailureNotice, type DialogRequest } from '../../model/dialogs/repoDialog';
import type { SectionId } from '../../model/settings/sections';
import { decideAtStart, notesOf } from '../../model/whatsnew/notes';
import { WhatsNewDialog } from '../../whatsnew/WhatsNewDialog';
import { CommandContext, useLayer, type CommandContextValue } from '../../kit/commands';
import { CredentialPromptHost, CredentialWaitContext } from '../../prompts/CredentialPrompts';
import { CredentialWaitStore } from '../../model/prompts/queue';
import { Palette } from './Palette';
import { GitMissingScreen, QuitDialog, StoppingOverlay } from './QuitScreens';
import type { OpenError } from '../start/StartPage';
import { FULL_TABS, installCommand } from '../../kit/texts';
import { CrashMarker, setCrashTestMode } from '../../kit/CrashMarker';
import { WindowControls } from './WindowControls';
import { Workspace } from '../workspace/Workspace';

export const FONT_WAIT_MS = 500;

interface Stores {
  preferences: PreferencesStore;
  repoSettings: RepoSettingsStore;
  library: LibraryStore;
  aiPermissions: AiPermissions;
  avatars: AvatarStore;
  clones: CloneJobs;
  imports: ImportRun;
}

type Splash = 'asking' | 'splash' | 'none' | 'abandoned';

function normalPlatform(text: string | undefined): Platform | null {
  return text === 'windows' || text === 'macos' || text === 'linux' ? text : null;
}

/** The free space the title area keeps at its ends for the window's own controls. */
export function captionInsets(platform: Platform, fullscreen: boolean, zoom: number): { left: number; right: number } {
  if (platform === 'windows') return { left: 12, right: 151 };
  if (platform === 'macos') return { left: fullscreen ? 12 : Math.ceil(Math.max(12, 82 / (zoom / 100))), right: 8 };
  return { left: 12, right: 8 };
}

const NO_STORE = { get: () => null, subscribe: () => () => undefined };

function useOptional<T>(store: { get(): T; subscribe(l: () => void): () => void } | null): T | null {
  const s = store ?? (NO_STORE as unknown as { get(): T; subscribe(l: () => void): () => void });
  return useSyncExternalStore(s.subscribe, s.get, s.get);
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function AppRoot({ api }: { api: Api }) {
  const boot = useBoot(api);
  const [retried, setRetried] = useState<BootResult | null>(null);
  const result = retried ?? (boot.state.kind === 'ready' ? boot.state.result : null);
  const platform: Platform = normalPlatform(result?.info.platform) ?? api.hostPlatform();
  const keyPlatform: KeyPlatform = platform;
  const reducedMotion = useReducedMotion();
  const dispatcher = useRef<CommandDispatcher | null>(null);
  dispatcher.current ??= new CommandDispatcher();
  const commands = dispatcher.current;
  const tabs = useRef<TabsStore | null>(null);
  tabs.current ??= new TabsStore(api);

  // ---- Stores, made once the settings are known ------------------------------------------

  const [stores, setStores] = useState<Stores | null>(null);
  const settingsKnown: Settings | null = result && result.screen !== 'gitMissing' ? result.settings : null;
  useEffect(() => {
    if (stores || !settingsKnown) return;
    const repoSettings = new RepoSettingsStore(initialRepoSettings(settingsKnown), api, platform);
    const library = new LibraryStore(api, platform);
    setStores({
      imports: new ImportRun(api, library, { groups: () => repoSettings.snapshot().groups, editGroups: (edit) => repoSettings.editGroups(edit) }, platform),
      preferences: new PreferencesStore(settingsKnown.preferences, api),
      repoSettings,
      clones: new CloneJobs(api, repoSettings, platform),
      library,
      aiPermissions: new AiPermissions(settingsKnown.aiRepos, api),
      avatars: new AvatarStore(api),
    });
  }, [settingsKnown, stores]);

  useEffect(() => {
    if (!stores) return;
    const undo = [
      api.onLibraryChanged((view) => stores.library.accept(view)),
      stores.clones.connect(),
      stores.library.subscribe(() => stores.imports.libraryChanged(stores.library.view().entries.map((e) => e.path))),
      applyFonts(stores.preferences),
      bindTheme(stores.preferences, matchMedia('(prefers-color-scheme: dark)')),
      linkAvatars(stores.preferences, stores.avatars),
    ];
    void stores.library.load();
    stores.repoSettings.refreshProfiles().catch(() => undefined);
    void migrateDiffMode(stores.preferences);
    return () => undo.forEach((u) => u());
  }, [stores]);

  const preferences = useOptional(stores?.preferences ?? null);
  const cloneJobs = useOptional(stores?.clones ?? null);
  const keymap = useMemo(() => buildKeymap(preferences?.keybindings ?? {}), [preferences?.keybindings]);
  const context: CommandContextValue = useMemo(() => ({ dispatcher: commands, keymap, platform: keyPlatform }), [commands, keymap, keyPlatform]);

  // ---- Tabs follow each new boot result -------------------------------------------------------

  const tabState = useTabs(tabs.current);
  const [openError, setOpenError] = useState<(OpenError & { under: BootResult | null }) | null>(null);
  useEffect(() => {
    if (!result || result.screen === 'gitMissing') return;
    const stored = { tabs: result.settings.openTabs, active: result.settings.lastOpenRepo };
    tabs.current!.seed(result.screen === 'main' ? initialTabs(result.tabs, result.repo) : initialTabs([], null), stored);
  }, [result]);

  // ---- Misc state -----------------------------------------------------------------------------

  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState<OperationKind[] | null>(null);
  const credentialWaits = useMemo(() => new CredentialWaitStore(), []);
  useEffect(() => credentialWaits.connect(api), [credentialWaits, api]);
  const [askQuit, setAskQuit] = useState(false);
  const [palette, setPalette] = useState(false);
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const [cloneParent, setCloneParent] = useState<string | null>(null);
  const dialogSeq = useRef(0);
  useEffect(() => {
    if (result && result.screen !== 'gitMissing') setCloneParent(result.settings.cloneParent);
  }, [result]);
  const [windowState, setWindowState] = useState<WindowState>({ maximized: false, fullscreen: false, focused: true });

  const [crashMode, setCrashMode] = useState<CrashTestMode | null>(null);
  useEffect(() => {
    api.crashTest().then(
      (m) => {
        setCrashTestMode(m);
        setCrashMode(m);
      },
      () => undefined,
    );
    const undo = [
      api.onQuitConfirm((running) => {
        if (running === 0) api.confirmQuit().catch(() => undefined);
        else setAskQuit(true);
      }),
      api.onQuitStopping((kinds) => setStopping(kinds)),
    ];
    if (platform === 'windows' || platform === 'macos') undo.push(api.onWindowState(setWindowState));
    return () => undo.forEach((u) => u());
  }, [api]);

  // ---- Launch hand-off ---------------------------------------------------------------------------

  const [splash, setSplash] = useState<Splash>('asking');
  const [screenDrawn, setScreenDrawn] = useState(false);
  const launch = useLaunchPhase({
    target: screenDrawn ? true : null,
    failed: boot.state.kind === 'failed',
    reducedMotion,
    splash: splash === 'asking' || splash === 'splash',
  });
  const phase = launch.phase;
  const handingOff = phase === 'handoff' || phase === 'done';

  useEffect(() => {
    api.launchSplash().then(
      (up) => setSplash((s) => (s === 'asking' ? (up ? 'splash' : 'none') : s)),
      () => setSplash((s) => (s === 'asking' ? 'none' : s)),
    );
  }, [api]);

  useEffect(() => {
    if (splash === 'none' || splash === 'abandoned') api.showWindow(false).catch(() => undefined);
    if (splash === 'abandoned') api.sendLaunch({ kind: 'closeSplash' }).catch(() => undefined);
    if (splash !== 'splash') return;
    return api.onLaunch((message) => {
      if (message.kind === 'handoff') launch.onSplashHandoff();
      else if (message.kind === 'splashClosed') setSplash('abandoned');
    });
  }, [splash]);

  useEffect(() => {
    if (boot.state.kind === 'failed' && splash === 'splash') setSplash('abandoned');
  }, [boot.state.kind, splash]);

  const targetSent = useRef(false);
  const readySent = useRef(false);
  useEffect(() => {
    if (splash !== 'splash' || !result || !screenDrawn || readySent.current) return;
    readySent.current = true;
    const missing = result.screen === 'gitMissing';
    const fonts = !missing && preferences ? preferences : { uiFont: { kind: 'default' as const }, codeFont: { kind: 'default' as const } };
    void loadFonts(fonts, document.fonts, FONT_WAIT_MS).then(() => {
      let target = null;
      if (!reducedMotion && !missing) {
        const el = document.querySelector('[data-launch-target]');
        if (el) {
          const r = el.getBoundingClientRect();
          const scale = (preferences?.zoom ?? 100) / 100;
          target = { x: r.left * scale, y: r.top * scale, width: r.width * scale, height: r.height * scale };
        }
      }
      targetSent.current = target !== null;
      api.sendLaunch({ kind: 'ready', status: launchStatus(result), target }).catch(() => setSplash('abandoned'));
    });
  }, [splash, result, screenDrawn]);

  useEffect(() => {
    if (splash !== 'splash') return;
    if (phase === 'handoff') api.showWindow(targetSent.current).catch(() => undefined);
    if (phase === 'done') {
      void nextFrame()
        .then(nextFrame)
        .then(() => api.sendLaunch({ kind: 'closeSplash' }).catch(() => undefined));
    }
  }, [phase]);

  useLayoutEffect(() => {
    document.documentElement.toggleAttribute('data-launching', phase !== 'done');
  }, [phase]);

  // The screen was inert until the hand-off, so what wants the focus on arrival gets it now.
  useEffect(() => {
    if (!handingOff) return;
    const active = document.activeElement;
    if (active === null || active === document.body) document.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [handingOff]);

  useEffect(() => {
    commands.setBlocked(stopping !== null || !handingOff);
  }, [stopping, handingOff]);
  useEffect(() => {
    commands.setModal(palette, 'palette');
  }, [palette]);
  useEffect(() => {
    commands.setModal(dialog !== null, 'repoDialog');
  }, [dialog !== null]);
  const importing = useOptional(stores?.imports ?? null);
  useEffect(() => {
    commands.setModal(importing?.sheet === true, 'importSheet');
  }, [importing?.sheet === true]);


  // ---- The window's keys -----------------------------------------------------------------------

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleGlobalKey(commands, keymap, keyPlatform, e);
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [commands, keymap, keyPlatform]);

  // ---- Actions ------------------------------------------------------------------------------------

  const opened = (repo: RepoSummary) => {
    setOpenError(null);
    tabs.current!.open(repo);
  };

  const openPath = (path: string) => {
    setBusy(true);
    api
      .openRepo(path)
      .then(opened, (error) => setOpenError({ kind: toApiError(error).kind, how: 'open', under: result }))
      .finally(() => setBusy(false));
  };

  // ---- The repository dialog's controller ---------------------------------------------------

  const showDialog = (request: DialogRequest | null) => {
    dialogSeq.current++;
    setDialog(request);
  };

  const reloadSettings = () => {
    api.loadSettings().then(
      (settings) => setCloneParent(settings.cloneParent),
      (e) => reportFailure('loadSettings', toApiError(e).kind),
    );
  };

  /** A repository opened from the dialog: it closes unless clones still run. */
  const openedFromDialog = (repo: RepoSummary, keep: boolean) => {
    if (!keep) showDialog(null);
    opened(repo);
    reloadSettings();
  };

  /** A picked or handed-over folder: a folder that is no repository opens the init view. */
  const openPicked = (folder: string) => {
    const seq = ++dialogSeq.current;
    setBusy(true);
    api
      .openRepo(folder)
      .then(
        (repo) => {
          if (seq !== dialogSeq.current) return;
          const keep = dialog !== null && stores !== null && quitRows(stores.clones.jobs()).length > 0;
          openedFromDialog(repo, keep);
        },
        (error) => {
          if (seq !== dialogSeq.current) return;
          showDialog(dialogRequest('init', { initPath: folder, notice: openFailureNotice(folder, toApiError(error).kind) }));
        },
      )
      .finally(() => setBusy(false));
  };

  /** The dialog on one clone, or on the clones in general. */
  const showClone = (job: CloneJob | null) =>
    showDialog(dialogRequest('url', job ? { clone: { url: job.req.url, parent: job.req.parent, name: job.req.name } } : {}));

  const openFolder = () => {
    const seq = ++dialogSeq.current;
    api.pickFolder().then(
      (folder) => folder && seq === dialogSeq.current && openPicked(folder),
      () => undefined,
    );
  };

  const locate = (oldPath: string) => {
    api.pickFolder().then(
      (folder) => {
        if (!folder) return;
        setBusy(true);
        api
          .openRepo(folder)
          .then(
            (repo) => {
              stores?.repoSettings.relocate(oldPath, repo.path).catch((e) => reportFailure('relocateRepo', toApiError(e).kind));
              opened(repo);
            },
            (error) => setOpenError({ kind: toApiError(error).kind, how: 'open', under: result }),
          )
          .finally(() => setBusy(false));
      },
      () => undefined,
    );
  };

  const [settingsRequest, setSettingsRequest] = useState<{ section: SectionId | null; counter: number }>({ section: null, counter: 0 });
  const openSettings = (section: SectionId | null = null) => {
    setSettingsRequest((r) => ({ section, counter: r.counter + 1 }));
    tabs.current!.openSettings();
  };

  const setPreference = (change: Parameters<PreferencesStore['set']>[0]) =>
    stores?.preferences.set(change).catch((e) => reportFailure('setPreferences', toApiError(e).kind));

  // ---- The "app" command layer ------------------------------------------------------------------

  const screen = !result ? null : result.screen === 'gitMissing' ? 'gitMissing' : 'workspace';
  const full = tabState.tabs.length >= 50;
  const zoom = preferences?.zoom ?? 100;
  useLayer(
    commands,
    'app',
    {
      run(id) {
        switch (id) {
          case 'app.palette':
            setPalette(true);
            break;
          case 'app.settings':
          case 'app.checkUpdates':
            if (screen !== 'gitMissing') openSettings(id === 'app.checkUpdates' ? 'about' : null);
            break;
          case 'app.open':
            openFolder();
            break;
          case 'app.clone':
            showDialog(dialogRequest('url'));
            break;
          case 'app.init':
            showDialog(dialogRequest('init'));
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
        if (id === 'app.palette' || id === 'app.checkUpdates') return true;
        if (screen === 'gitMissing') return REASONS.gitMissing;
        if (id === 'view.zoomIn' || id === 'view.zoomOut' || id === 'view.zoomReset') {
          if (!preferences) return REASONS.notReady;
          if (id === 'view.zoomIn') return zoom < 150 ? true : REASONS.zoomLargest;
          if (id === 'view.zoomOut') return zoom > 70 ? true : REASONS.zoomSmallest;
          return zoom !== 100 ? true : REASONS.zoomActual;
        }
        if (id.startsWith('view.theme')) return preferences ? true : REASONS.notReady;
        if (!stores || !screen) return REASONS.notReady;
        if (id === 'app.settings') return true;
        if (busy) return REASONS.notReady;
        if (full) return FULL_TABS;
        return true;
      },
    },
    [screen, stores !== null, busy, zoom, full, preferences?.theme],
  );

  // ---- Launch paths ----------------------------------------------------------------------------------

  const launchActive = phase === 'done' && screen === 'workspace' && stores !== null;
  const takePaths = useRef<() => void>(() => undefined);
  takePaths.current = () => {
    api.takeLaunchPaths().then(
      (paths) => {
        const last = paths[paths.length - 1];
        if (last !== undefined) openPicked(last);
      },
      (e) => reportFailure('takeLaunchPaths', toApiError(e).kind),
    );
  };
  useEffect(() => {
    if (!launchActive) return;
    takePaths.current();
    return api.onLaunchPath(() => takePaths.current());
  }, [launchActive]);

  // ---- What's new, decided once the launch is done ---------------------------------------

  const [whatsNew, setWhatsNew] = useState<{ version: string; updatedFrom: string | null } | null>(null);
  useEffect(() => {
    commands.setModal(whatsNew !== null, 'whatsNew');
  }, [whatsNew !== null]);
  const seenDecided = useRef(false);
  useEffect(() => {
    if (!launchActive || seenDecided.current || !result || result.screen === 'gitMissing') return;
    seenDecided.current = true;
    const running = result.info.version;
    const decision = decideAtStart(running, result.settings.lastSeenVersion, result.info.settingsExisted, notesOf(running) !== null);
    if (decision.store) api.setSeenVersion(running).catch((e) => reportFailure('setSeenVersion', toApiError(e).kind));
    if (decision.open) setWhatsNew({ version: running, updatedFrom: decision.updatedFrom });
  }, [launchActive]);

  // ---- The git-missing screen's retry ------------------------------------------------------------

  const retryGit = () => {
    setBusy(true);
    bootApp(api)
      .then((r) => setRetried(r), () => undefined)
      .finally(() => setBusy(false));
  };

  // ---- Drawing -------------------------------------------------------------------------------------

  const startError = openError && openError.under === result ? openError : result?.screen === 'start' && result.reopenError ? { kind: result.reopenError, how: 'reopen' as const } : null;
  // Drawn as soon as there is a result, so that the launch can measure it; inert until the hand-off.
  const screenShown = result !== null;

  useLayoutEffect(() => {
    if (result && !screenDrawn) setScreenDrawn(true);
  }, [result, screenDrawn]);

  const screenStyle: CSSProperties | undefined = handingOff ? undefined : { opacity: 0 };
  const insets = captionInsets(platform, windowState.fullscreen, zoom);

  return (
    <CommandContext.Provider value={context}>
      <CredentialWaitContext.Provider value={credentialWaits}>
      {screenShown && (
        <div
          className={handingOff && !(platform === 'macos' && targetSent.current) ? (reducedMotion ? 'vorn-screen vorn-screen-in-fast' : 'vorn-screen vorn-screen-in') : 'vorn-screen'}
          inert={!handingOff || undefined}
          aria-hidden={!handingOff || undefined}
          style={screenStyle}
        >
          {screen === 'gitMissing' && (
            <GitMissingScreen
              checking={busy}
              command={installCommand(platform)}
              onRetry={retryGit}
              copy={(text) => navigator.clipboard.writeText(text)}
              openLink={(url) => {
                api.openExternal(url).catch(() => undefined);
              }}
            />
          )}
          {screen === 'workspace' && stores && (
            <Workspace
              api={api}
              tabs={tabs.current}
              repoSettings={stores.repoSettings}
              library={stores.library}
              platform={platform}
              home={result?.info.homeDir ?? null}
              gitVersion={result?.info.gitVersion ?? null}
              prefetch={result?.screen === 'main' ? result.prefetch : null}
              busy={busy}
              error={startError}
              clearError={() => setOpenError(null)}
              focused={windowState.focused}
              insets={insets}
              onOpenPath={openPath}
              onOpenFolder={openFolder}
              onLocate={locate}
              onHideHint={() => {
                api.hideLibraryHint().catch(() => undefined);
              }}
              onSettings={() => openSettings()}
              settingsPage={{
                preferences: stores.preferences,
                version: result?.info.version ?? '',
                gitVersion: result?.info.gitVersion ?? null,
                hasNotes: result ? notesOf(result.info.version) !== null : false,
                onWhatsNew: () => result && setWhatsNew({ version: result.info.version, updatedFrom: null }),
                request: settingsRequest,
              }}
              startDialogs={{
                clones: stores.clones,
                onClone: () => showDialog(dialogRequest('url')),
                onNewRepository: () => showDialog(dialogRequest('init')),
                onCloneAgain: (path, url) => showDialog(dialogRequest('url', { clone: { url: url ?? '', parent: parentFolder(path), name: folderName(path) } })),
                onShowClone: showClone,
                imports: stores.imports,
                onOpenClone: (job) =>
                  stores.clones.open(job.id).then(
                    (repo) => opened(repo),
                    () => showClone(job),
                  ),
              }}
              avatars={stores.avatars}
            />
          )}
        </div>
      )}
      {dialog && handingOff && stores && (
        <RepoDialog
          key={requestKey(dialog)}
          api={api}
          clones={stores.clones}
          request={dialog}
          group={null}
          platform={platform}
          home={result?.info.homeDir ?? null}
          lastCloneParent={cloneParent}
          openHint={keyHint(keymap, 'app.open', keyPlatform)}
          onOpenFromDisk={openFolder}
          onOpened={openedFromDialog}
          onClose={() => showDialog(null)}
        />
      )}
      {stores && handingOff && <ImportSheet run={stores.imports} home={result?.info.homeDir ?? null} platform={platform} />}
      {palette && handingOff && (
        <Palette
          onClose={() => {
            // Off at once: the chosen command runs on the next frame, before effects may have run.
            commands.setModal(false, 'palette');
            setPalette(false);
          }}
        />
      )}
      {askQuit && stopping === null && (
        <QuitDialog
          clones={cloneJobs ? quitRows(cloneJobs) : []}
          onKeep={() => {
            setAskQuit(false);
            api.cancelQuit().catch(() => undefined);
          }}
          onQuit={() => {
            setAskQuit(false);
            api.confirmQuit().catch(() => undefined);
          }}
        />
      )}
      {whatsNew && handingOff && (
        <WhatsNewDialog version={whatsNew.version} notes={notesOf(whatsNew.version)} updatedFrom={whatsNew.updatedFrom} onClose={() => setWhatsNew(null)} />
      )}
      {stopping !== null && <StoppingOverlay kinds={stopping} />}
      <CredentialPromptHost api={api} covered={palette || askQuit || stopping !== null} />
      {crashMode !== null && <CrashMarker area="app" mode={crashMode} />}
      {platform === 'windows' && <WindowControls api={api} maximized={windowState.maximized} focused={windowState.focused} />}
      {phase !== 'done' && splash !== 'splash' && splash !== 'asking' && (
        <LaunchScreen
          phase={phase}
          floating={false}
          status={result ? launchStatus(result) : STARTING}
          flyTo={
            reducedMotion || screen === 'gitMissing'
              ? null
              : () => {
                  const r = document.querySelector('[data-launch-target]')?.getBoundingClientRect();
                  return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
                }
          }
          onIteration={launch.onIteration}
          onRevealEnd={launch.onRevealEnd}
          onRetry={boot.retry}
        />
      )}
      </CredentialWaitContext.Provider>
    </CommandContext.Provider>
  );
}
