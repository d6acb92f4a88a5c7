// @vitest-environment happy-dom
// The main window's side of the hand-off: the splash's "handoff" shows the window at once,
// before the page has drawn the hand-off, and drawing it shows the window no second time.

import { act, createElement, useLayoutEffect } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { LaunchMessage } from '../../api/app';
import { mountedRoot } from '../../lib/mounted';
import type { BootResult, BootState } from '../../model/launch/boot';
import type { SplashLink } from '../../model/launch/splash';
import { useLaunchHandoff } from './useLaunchHandoff';

function fakeLink() {
  let listener: ((message: LaunchMessage) => void) | null = null;
  const calls = {
    ask: vi.fn(async () => true),
    showWindow: vi.fn(),
    closeSplash: vi.fn(),
    ready: vi.fn(async () => null),
    onMessage: vi.fn((handler: (message: LaunchMessage) => void) => {
      listener = handler;
      return () => {
        listener = null;
      };
    }),
  };
  return { link: calls as unknown as SplashLink, calls, send: (message: LaunchMessage) => listener?.(message) };
}

const result = { screen: 'start', info: {}, settings: {}, reopenError: null } as unknown as BootResult;
const boot: BootState = { kind: 'ready', result };
const phases: string[] = [];

function Probe({ link, reducedMotion }: { link: SplashLink; reducedMotion: boolean }) {
  const handoff = useLaunchHandoff(link, boot, result, null, reducedMotion);
  const { screenDrawn, setScreenDrawn } = handoff;
  useLayoutEffect(() => {
    if (!screenDrawn) setScreenDrawn(true);
  }, [screenDrawn, setScreenDrawn]);
  phases.push(handoff.phase);
  return null;
}

// The page's fonts, which the "ready" message waits for.
Object.defineProperty(document, 'fonts', { value: { load: async () => [] }, configurable: true });

const dom = mountedRoot();

describe('the hand-off from the splash', () => {
  it.each([true, false])('shows the window as the message comes, before the hand-off is drawn (reduced motion %s)', async (reducedMotion) => {
    const { link, calls, send } = fakeLink();
    phases.length = 0;
    await act(async () => dom.root.render(createElement(Probe, { link, reducedMotion })));
    expect(calls.onMessage).toHaveBeenCalled();
    expect(calls.showWindow).not.toHaveBeenCalled();

    // Outside act: React draws the new phase later, as a busy page does.
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    send({ kind: 'handoff' });
    scope.IS_REACT_ACT_ENVIRONMENT = true;
    expect(calls.showWindow).toHaveBeenCalledTimes(1);
    expect(calls.showWindow).toHaveBeenCalledWith(false);
    expect(phases).not.toContain('handoff');

    await act(async () => undefined);
    expect(phases).toContain('handoff');
    expect(calls.showWindow).toHaveBeenCalledTimes(1);
  });
});
