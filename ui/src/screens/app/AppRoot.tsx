// The top of the main window: boots, leads the launch hand-off with the splash, creates
// the window-wide stores, chooses the screen, owns the "app" command layer and hosts the
// window-wide overlays. Opening repositories, the window's events and the splash link are
// stores of the model; this view wires them and draws.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import type { Api } from '../../api/client';
import { useStore } from '../../lib/store';
import { bootApp, windowPlatform, type BootResult, type EarlyBoot } from '../../model/launch/boot';
import { useBoot, useReducedMotion } from '../../model/launch/hooks';
import { SplashLink } from '../../model/launch/splash';
import type { Platform } from '../../lib/platform';
import { CommandDispatcher, handleGlobalKey } from '../../model/app/dispatcher';
import { buildKeymap, keyHint, type KeyPlatform } from '../../model/app/keys';
import { connectAppStores, makeAppStores, type AppStores } from '../../model/app/appStores';
import { AppWindow } from '../../model/app/appWindow';
import { RepoOpening } from '../../model/app/opening';
import { TabsStore, initial as initialTabs, useTabs } from '../../model/app/tabs';
import type { SectionId } from '../../model/settings/sections';
import { canRetryNotes, decideAtStart, notesOf, resolveNotes, type ReleaseNotes } from '../../model/whatsnew/notes';
import { CrashNotices, UpdateStatus, isChecking } from '../../model/app/updates';
import { CommandContext, type CommandContextValue } from '../../kit/commands';
import { CredentialWaitContext } from '../../prompts/CredentialPrompts';
import { CredentialWaitStore } from '../../model/prompts/queue';
import { setCrashTestMode } from '../../kit/CrashMarker';
import { AppOverlays } from './AppOverlays';
import { AppScreen } from './AppScreen';
import { useAppCommands } from './useAppCommands';
import { useLaunchHandoff } from './useLaunchHandoff';

export { FONT_WAIT_MS } from './useLaunchHandoff';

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

/** Made once for the window's life. */
function useOnce<T>(make: () => T): T {
  const held = useRef<T | null>(null);
  held.current ??= make();
  return held.current;
}

export function AppRoot({ api, early }: { api: Api; early?: EarlyBoot }) {
  const boot = useBoot(api, early);
  const [retried, setRetried] = useState<BootResult | null>(null);
  const result = retried ?? (boot.state.kind === 'ready' ? boot.state.result : null);
  const platform = windowPlatform(result, api);
  const keyPlatform: KeyPlatform = platform;
  const reducedMotion = useReducedMotion();
  const commands = useOnce(() => new CommandDispatcher());
  const tabs = useOnce(() => new TabsStore(api));
  const opening = useOnce(() => new RepoOpening(api, tabs));
  const appWindow = useOnce(() => new AppWindow(api));
  const splashLink = useOnce(() => new SplashLink(api));
  const updates = useOnce(() => new UpdateStatus(api));
  const crash = useOnce(() => new CrashNotices(api));
  useEffect(() => updates.start(), [updates]);
  const updateView = useStore(updates);

  // ---- Stores, made once the settings are known ------------------------------------------

  const [stores, setStores] = useState<AppStores | null>(null);
  const settingsKnown = result && result.screen !== 'gitMissing' ? result.settings : null;
  useEffect(() => {
    if (stores || !settingsKnown) return;
    setStores(makeAppStores(api, settingsKnown, platform));
  }, [api, platform, settingsKnown, stores]);
  useEffect(() => (stores ? connectAppStores(api, stores, matchMedia('(prefers-color-scheme: dark)')) : undefined), [api, stores]);
  opening.result = result;
  opening.stores = stores;

  const preferences = useOptional(stores?.preferences ?? null);
  const cloneJobs = useOptional(stores?.clones ?? null);
  const keymap = useMemo(() => buildKeymap(preferences?.keybindings ?? {}), [preferences?.keybindings]);
  const context: CommandContextValue = useMemo(() => ({ dispatcher: commands, keymap, platform: keyPlatform }), [commands, keymap, keyPlatform]);

  // ---- Tabs follow each new boot result -------------------------------------------------------

  const tabState = useTabs(tabs);
  useEffect(() => {
    if (!result || result.screen === 'gitMissing') return;
    const stored = { tabs: result.settings.openTabs, active: result.settings.lastOpenRepo };
    tabs.seed(result.screen === 'main' ? initialTabs(result.tabs, result.repo) : initialTabs([], null), stored);
  }, [tabs, result]);

  // ---- The window's events ----------------------------------------------------------------------

  const { busy, dialog, askPath } = useStore(opening);
  const { stopping, frame } = useStore(appWindow);
  const credentialWaits = useMemo(() => new CredentialWaitStore(), []);
  useEffect(() => credentialWaits.connect(api), [credentialWaits, api]);
  const [palette, setPalette] = useState(false);
  useEffect(() => {
    if (result && result.screen !== 'gitMissing') opening.setCloneParent(result.settings.cloneParent);
  }, [opening, result]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- connected once for the window's life: the platform only picks its listeners, and connecting again would ask the crash mode again
  useEffect(() => appWindow.connect(platform, setCrashTestMode), [api]);

  // ---- Launch hand-off ---------------------------------------------------------------------------

  const handoff = useLaunchHandoff(splashLink, boot.state, result, preferences, reducedMotion);
  const { phase, handingOff, screenDrawn, setScreenDrawn } = handoff;

  useEffect(() => {
    commands.setBlocked(stopping !== null || !handingOff);
  }, [commands, stopping, handingOff]);
  useEffect(() => {
    commands.setModal(palette, 'palette');
  }, [commands, palette]);
  const dialogOpen = dialog !== null;
  useEffect(() => {
    commands.setModal(dialogOpen, 'repoDialog');
  }, [commands, dialogOpen]);
  useEffect(() => {
    commands.setModal(askPath, 'pathDialog');
  }, [commands, askPath]);
  const importing = useOptional(stores?.imports ?? null);
  const importSheet = importing?.sheet === true;
  useEffect(() => {
    commands.setModal(importSheet, 'importSheet');
  }, [commands, importSheet]);

  // ---- The window's keys and commands ------------------------------------------------------------

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleGlobalKey(commands, keymap, keyPlatform, e);
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [commands, keymap, keyPlatform]);

  const [settingsRequest, setSettingsRequest] = useState<{ section: SectionId | null; counter: number }>({ section: null, counter: 0 });
  const openSettings = useCallback((section: SectionId | null = null) => {
    setSettingsRequest((r) => ({ section, counter: r.counter + 1 }));
    tabs.openSettings();
  }, [tabs]);
  const onSettings = useCallback(() => openSettings(), [openSettings]);
  const screen = !result ? null : result.screen === 'gitMissing' ? 'gitMissing' : 'workspace';
  useEffect(() => {
    if (boot.state.kind === 'ready') crash.load();
  }, [crash, boot.state.kind]);
  useAppCommands({
    commands,
    screen,
    preferencesStore: stores?.preferences ?? null,
    preferences,
    opening,
    busy,
    tabCount: tabState.tabs.length,
    openPalette: () => setPalette(true),
    openSettings,
    checkUpdates: () => updates.check(),
    checking: isChecking(updateView),
    updatePhase: updateView.state.phase,
  });

  // ---- Launch paths ----------------------------------------------------------------------------------

  const launchActive = phase === 'done' && screen === 'workspace' && stores !== null;
  useEffect(() => {
    if (!launchActive) return;
    opening.takeLaunchPaths();
    return opening.onLaunchPath();
  }, [opening, launchActive]);

  // ---- What's new, decided once the launch is done ---------------------------------------

  const [whatsNew, setWhatsNew] = useState<{ version: string; updatedFrom: string | null; notes: ReleaseNotes | null } | null>(null);
  const running = result?.info.version ?? '';
  const offered = 'release' in updateView.state ? updateView.state.release : null;
  const openWhatsNew = useCallback(
    (version: string, updatedFrom: string | null = null) => setWhatsNew({ version, updatedFrom, notes: resolveNotes(version, running, offered) }),
    [running, offered],
  );
  const onWhatsNew = useCallback((version: string) => openWhatsNew(version), [openWhatsNew]);
  // The notes are resolved again with each release the updates offer; notes that resolve to none leave the earlier ones.
  useEffect(() => {
    setWhatsNew((w) => {
      const notes = w && resolveNotes(w.version, running, offered);
      return w && notes ? { ...w, notes } : w;
    });
  }, [running, offered]);
  const whatsNewOpen = whatsNew !== null;
  useEffect(() => {
    commands.setModal(whatsNewOpen, 'whatsNew');
  }, [commands, whatsNewOpen]);
  const seenDecided = useRef(false);
  useEffect(() => {
    if (!launchActive || seenDecided.current || !result || result.screen === 'gitMissing') return;
    seenDecided.current = true;
    const decision = decideAtStart(running, result.settings.lastSeenVersion, result.info.settingsExisted, notesOf(running) !== null);
    if (decision.store) appWindow.setSeenVersion(running);
    if (decision.open) openWhatsNew(running, decision.updatedFrom);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- decided once, when the launch is done; the ref holds it to that
  }, [launchActive]);

  // ---- Drawing -------------------------------------------------------------------------------------

  useLayoutEffect(() => {
    if (result && !screenDrawn) setScreenDrawn(true);
  }, [result, screenDrawn, setScreenDrawn]);

  const zoom = preferences?.zoom ?? 100;
  // The screen's props stay the same objects while nothing they carry changes, so that the
  // window's own changes (the launch phase above all, at the hand-off) do not draw the whole
  // workspace again.
  const insets = useMemo(() => captionInsets(platform, frame.fullscreen, zoom), [platform, frame.fullscreen, zoom]);
  const onRetryGit = useCallback(() => opening.busyWhile(bootApp(api).then(setRetried, () => undefined)), [api, opening]);
  const screenStyle: CSSProperties | undefined = handingOff ? undefined : { opacity: 0 };
  const screenClass =
    handingOff && !(platform === 'macos' && handoff.targetSent.current) ? (reducedMotion ? 'vorn-screen vorn-screen-in-fast' : 'vorn-screen vorn-screen-in') : 'vorn-screen';

  return (
    <CommandContext.Provider value={context}>
      <CredentialWaitContext.Provider value={credentialWaits}>
        {/* Drawn as soon as there is a result, so that the launch can measure it; inert until the hand-off. */}
        {result !== null && (
          <div className={screenClass} inert={!handingOff || undefined} aria-hidden={!handingOff || undefined} style={screenStyle}>
            <AppScreen
              api={api}
              screen={screen}
              result={result}
              stores={stores}
              tabs={tabs}
              platform={platform}
              opening={opening}
              window={appWindow}
              insets={insets}
              focused={frame.focused}
              settingsRequest={settingsRequest}
              onSettings={onSettings}
              onOpenSettings={openSettings}
              onWhatsNew={onWhatsNew}
              updates={updates}
              crash={crash}
              onRetryGit={onRetryGit}
            />
          </div>
        )}
        <AppOverlays
          api={api}
          platform={platform}
          stores={stores}
          cloneJobs={cloneJobs}
          result={result}
          handingOff={handingOff}
          opening={opening}
          window={appWindow}
          commands={commands}
          openHint={keyHint(keymap, 'app.open', keyPlatform)}
          palette={palette}
          setPalette={setPalette}
          whatsNew={whatsNew}
          closeWhatsNew={() => setWhatsNew(null)}
          retryNotes={whatsNew && canRetryNotes(whatsNew.version, running, updateView.state.phase) ? { run: () => updates.check(), disabled: isChecking(updateView) } : null}
          launch={{
            phase,
            splash: handoff.splash,
            flyTo:
              reducedMotion || screen === 'gitMissing'
                ? null
                : () => {
                    const r = document.querySelector('[data-launch-target]')?.getBoundingClientRect();
                    return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
                  },
            onIteration: handoff.launch.onIteration,
            onRevealEnd: handoff.launch.onRevealEnd,
            onRetry: boot.retry,
          }}
        />
      </CredentialWaitContext.Provider>
    </CommandContext.Provider>
  );
}
