// The launch hand-off as the main window leads it: asks whether a splash is up, tells it
// where the logo lands once the first screen is drawn and its fonts are in, shows the
// window at the hand-off and closes the splash after it; without a splash the window shows
// at once and the launch screen plays in the window itself.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Preferences } from '../../api/settings';
import { loadFonts } from '../../model/app/preferences';
import { launchStatus, type BootResult, type BootState } from '../../model/launch/boot';
import { useLaunchPhase } from '../../model/launch/hooks';
import type { SplashLink, SplashState } from '../../model/launch/splash';

export const FONT_WAIT_MS = 500;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function useLaunchHandoff(link: SplashLink, boot: BootState, result: BootResult | null, preferences: Preferences | null, reducedMotion: boolean) {
  const [splash, setSplash] = useState<SplashState>('asking');
  const [screenDrawn, setScreenDrawn] = useState(false);
  const launch = useLaunchPhase({
    target: screenDrawn ? true : null,
    failed: boot.kind === 'failed',
    reducedMotion,
    splash: splash === 'asking' || splash === 'splash',
  });
  const phase = launch.phase;
  const handingOff = phase === 'handoff' || phase === 'done';

  useEffect(() => {
    link.ask().then(
      (up) => setSplash((s) => (s === 'asking' ? (up ? 'splash' : 'none') : s)),
      () => setSplash((s) => (s === 'asking' ? 'none' : s)),
    );
  }, [link]);

  const { onSplashHandoff } = launch;
  const targetSent = useRef(false);
  // The window is shown as soon as the splash hands off, before the page draws the hand-off:
  // the splash still covers it, and a page busy with its first answers would show it late.
  const shown = useRef(false);
  const show = useCallback(() => {
    if (shown.current) return;
    shown.current = true;
    link.showWindow(targetSent.current);
  }, [link]);
  useEffect(() => {
    if (splash === 'none' || splash === 'abandoned') link.showWindow(false);
    if (splash === 'abandoned') link.closeSplash();
    if (splash !== 'splash') return;
    return link.onMessage((message) => {
      if (message.kind === 'handoff') {
        show();
        onSplashHandoff();
      } else if (message.kind === 'splashClosed') setSplash('abandoned');
    });
  }, [link, onSplashHandoff, show, splash]);

  useEffect(() => {
    if (boot.kind === 'failed' && splash === 'splash') setSplash('abandoned');
  }, [boot.kind, splash]);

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
      link.ready(launchStatus(result), target).catch(() => setSplash('abandoned'));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- tells the splash once the screen is drawn; the zoom and the motion setting are read then
  }, [splash, result, screenDrawn]);

  useEffect(() => {
    if (splash !== 'splash') return;
    if (phase === 'handoff') show();
    if (phase === 'done') {
      void nextFrame()
        .then(nextFrame)
        .then(() => link.closeSplash());
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- acts on each step of the launch phase, with the splash's state then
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

  return { launch, phase, handingOff, splash, targetSent, screenDrawn, setScreenDrawn };
}
