// The top of the main window: it draws from the window's model (which boots, makes the
// window-wide stores, ties them to each other and to the back end and holds the "app"
// command layer), leads the launch hand-off with the splash, chooses the screen and hosts
// the window-wide overlays.

import { useCallback, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type CSSProperties } from 'react';
import type { Api } from '../../api/client';
import { useStore } from '../../lib/store';
import type { EarlyBoot } from '../../model/launch/boot';
import { useReducedMotion } from '../../model/launch/hooks';
import type { Platform } from '../../lib/platform';
import { keyHint, type KeyPlatform } from '../../model/app/keys';
import { WindowModel, screenOf } from '../../model/window/window';
import { canRetryNotes } from '../../model/whatsnew/notes';
import { isChecking } from '../../model/app/updates';
import { CommandContext, type CommandContextValue } from '../../kit/commands';
import { CredentialWaitContext } from '../../prompts/CredentialPrompts';
import { setCrashTestMode } from '../../kit/CrashMarker';
import { AppOverlays } from './AppOverlays';
import { AppScreen } from './AppScreen';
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

export function AppRoot({ api, early }: { api: Api; early?: EarlyBoot }) {
  // Made once for the window's life; it is tied to the back end and the page while the root is mounted.
  const [model] = useState(() => new WindowModel(api, { early }));
  useEffect(() => model.connect({ keys: document, onCrashMode: setCrashTestMode }), [model]);
  const { boot, result, stores, keymap, palette, whatsNew, settingsRequest } = useStore(model);
  const { commands, tabs, opening, updates, crash } = model;
  const appWindow = model.window;
  const platform = model.platform();
  const keyPlatform: KeyPlatform = platform;
  const reducedMotion = useReducedMotion();
  const updateView = useStore(updates);
  const preferences = useOptional(stores?.preferences ?? null);
  const cloneJobs = useOptional(stores?.clones ?? null);
  const context: CommandContextValue = useMemo(() => ({ dispatcher: commands, keymap, platform: keyPlatform }), [commands, keymap, keyPlatform]);
  const { frame } = useStore(appWindow);

  // ---- Launch hand-off ---------------------------------------------------------------------------

  const handoff = useLaunchHandoff(model.splash, boot, result, preferences, reducedMotion);
  const { phase, handingOff, screenDrawn, setScreenDrawn } = handoff;
  useEffect(() => model.launched(phase), [model, phase]);

  const screen = screenOf(result);
  const running = result?.info.version ?? '';
  const onSettings = useCallback(() => model.openSettings(), [model]);

  // ---- Drawing -------------------------------------------------------------------------------------

  useLayoutEffect(() => {
    if (result && !screenDrawn) setScreenDrawn(true);
  }, [result, screenDrawn, setScreenDrawn]);

  const zoom = preferences?.zoom ?? 100;
  // The screen's props stay the same objects while nothing they carry changes, so that the
  // window's own changes (the launch phase above all, at the hand-off) do not draw the whole
  // workspace again.
  const insets = useMemo(() => captionInsets(platform, frame.fullscreen, zoom), [platform, frame.fullscreen, zoom]);
  const screenStyle: CSSProperties | undefined = handingOff ? undefined : { opacity: 0 };
  const screenClass =
    handingOff && !(platform === 'macos' && handoff.targetSent.current) ? (reducedMotion ? 'vorn-screen vorn-screen-in-fast' : 'vorn-screen vorn-screen-in') : 'vorn-screen';

  return (
    <CommandContext.Provider value={context}>
      <CredentialWaitContext.Provider value={model.credentialWaits}>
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
              onOpenSettings={model.openSettings}
              onWhatsNew={model.openWhatsNew}
              updates={updates}
              crash={crash}
              onRetryGit={model.retryGit}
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
          setPalette={model.setPalette}
          whatsNew={whatsNew}
          closeWhatsNew={model.closeWhatsNew}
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
            onRetry: model.retryBoot,
          }}
        />
      </CredentialWaitContext.Provider>
    </CommandContext.Provider>
  );
}
