// The shell's own facilities as API members: pickers, clipboard, links, dropped folders,
// the window's buttons, the host platform and the window's state.

import { reportFailure, toApiError } from '../lib/error';
import { FACILITY, WINDOW_EVENT } from './shell/protocol';
import type { Shell } from './shell/shell';
import { detectPlatform, type Platform } from '../lib/platform';
import { COULD_NOT_LISTEN_FOR_DROPS, COULD_NOT_READ_WINDOW_STATE, WINDOW_FOCUS, WINDOW_RESIZE, couldNotListenFor } from './texts';

export interface FacilityEnv {
  userAgent?: string;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export type WindowAction = 'minimize' | 'toggleMaximize' | 'close';

export interface WindowState {
  maximized: boolean;
  fullscreen: boolean;
  focused: boolean;
}

function droppedPaths(payload: unknown): string[] | null {
  const paths = typeof payload === 'object' && payload !== null ? (payload as { paths?: unknown }).paths : undefined;
  return Array.isArray(paths) && paths.every((p) => typeof p === 'string') ? (paths as string[]) : null;
}

export function createFacilities(shell: Shell, env: FacilityEnv = {}) {
  const requestFrame =
    env.requestFrame ?? ((cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number)));
  const cancelFrame =
    env.cancelFrame ?? ((h: number) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(h) : clearTimeout(h)));
  const userAgent = () => env.userAgent ?? (typeof navigator === 'undefined' ? '' : navigator.userAgent);

  async function pick(directory: boolean): Promise<string | null> {
    try {
      const chosen = await shell.invoke(FACILITY.dialogOpen, { options: { directory, multiple: false } });
      return typeof chosen === 'string' ? chosen : null;
    } catch (thrown) {
      throw toApiError(thrown);
    }
  }

  /** Registers listeners for several window events as one; undone together. */
  function listenAll(
    entries: ReadonlyArray<readonly [string, (payload: unknown) => void]>,
    onFailure: () => void,
  ): () => void {
    let ended = false;
    const undo: Array<() => void> = [];
    Promise.all(entries.map(([event, handler]) => shell.listen(event, shell.label, (p) => !ended && handler(p)))).then(
      (registered) => {
        if (ended) registered.forEach((u) => u());
        else undo.push(...registered);
      },
      () => {
        if (!ended) onFailure();
      },
    );
    return () => {
      if (ended) return;
      ended = true;
      undo.splice(0).forEach((u) => u());
    };
  }

  function dropListeners(handlers: {
    enter?: (payload: unknown) => void;
    over?: (payload: unknown) => void;
    drop?: (payload: unknown) => void;
    leave?: (payload: unknown) => void;
  }): () => void {
    const nothing = () => undefined;
    return listenAll(
      [
        [WINDOW_EVENT.dragEnter, handlers.enter ?? nothing],
        [WINDOW_EVENT.dragOver, handlers.over ?? nothing],
        [WINDOW_EVENT.dragDrop, handlers.drop ?? nothing],
        [WINDOW_EVENT.dragLeave, handlers.leave ?? nothing],
      ],
      () => {
        console.warn(COULD_NOT_LISTEN_FOR_DROPS);
        reportFailure('listen', 'local');
      },
    );
  }

  function onWindowState(handler: (state: WindowState) => void): () => void {
    let stopped = false;
    let last: WindowState | null = null;
    let earlyFocus: boolean | null = null;
    let frame: number | null = null;

    const report = (next: WindowState) => {
      if (stopped) return;
      if (last && last.maximized === next.maximized && last.fullscreen === next.fullscreen && last.focused === next.focused) return;
      last = next;
      handler(next);
    };
    const readFailed = () => {
      if (stopped) return;
      console.warn(COULD_NOT_READ_WINDOW_STATE);
      reportFailure('window state', 'local');
    };
    const bool = (v: unknown) => v === true;

    Promise.all([shell.invoke(FACILITY.isMaximized, {}), shell.invoke(FACILITY.isFullscreen, {}), shell.invoke(FACILITY.isFocused, {})]).then(
      ([maximized, fullscreen, focused]) =>
        report({ maximized: bool(maximized), fullscreen: bool(fullscreen), focused: earlyFocus ?? bool(focused) }),
      readFailed,
    );

    const update = () => {
      frame = null;
      if (stopped || !last) return;
      Promise.all([shell.invoke(FACILITY.isMaximized, {}), shell.invoke(FACILITY.isFullscreen, {})]).then(([maximized, fullscreen]) => {
        if (last) report({ maximized: bool(maximized), fullscreen: bool(fullscreen), focused: last.focused });
      }, readFailed);
    };

    const failedListen = (what: string) => () => {
      console.warn(couldNotListenFor(what));
      reportFailure('listen', 'local');
    };
    const unResize = listenAll(
      [
        [
          WINDOW_EVENT.resized,
          () => {
            if (stopped || frame !== null) return;
            frame = requestFrame(update);
          },
        ],
      ],
      failedListen(WINDOW_RESIZE),
    );
    const unFocus = listenAll(
      [
        [
          WINDOW_EVENT.focus,
          (payload) => {
            if (stopped || typeof payload !== 'boolean') return;
            if (last) report({ ...last, focused: payload });
            else earlyFocus = payload;
          },
        ],
      ],
      failedListen(WINDOW_FOCUS),
    );

    return () => {
      if (stopped) return;
      stopped = true;
      if (frame !== null) cancelFrame(frame);
      frame = null;
      unResize();
      unFocus();
    };
  }

  return {
    pickFolder: () => pick(true),
    pickProgram: () => pick(false),
    readClipboardText: async (): Promise<string | null> => {
      try {
        const value = await shell.invoke(FACILITY.clipboardReadText, {});
        return typeof value === 'string' ? value : null;
      } catch {
        return null;
      }
    },
    openExternal: async (url: string): Promise<void> => {
      try {
        await shell.invoke(FACILITY.openUrl, { url });
      } catch (thrown) {
        throw toApiError(thrown);
      }
    },
    onFolderDrop: (handler: (paths: string[]) => void) =>
      dropListeners({
        drop: (payload) => {
          const paths = droppedPaths(payload);
          if (paths) handler(paths);
        },
      }),
    onFolderHover: (handler: (hovering: boolean) => void) =>
      dropListeners({ enter: () => handler(true), over: () => handler(true), drop: () => handler(false), leave: () => handler(false) }),
    windowAction: async (action: WindowAction): Promise<void> => {
      const cmd =
        action === 'minimize' ? FACILITY.minimize : action === 'toggleMaximize' ? FACILITY.toggleMaximize : action === 'close' ? FACILITY.close : null;
      if (cmd) await shell.invoke(cmd, {});
    },
    hostPlatform: (): Platform => detectPlatform(userAgent()),
    onWindowState,
  };
}
