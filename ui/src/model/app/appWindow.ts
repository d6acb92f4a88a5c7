// The window's own state from the back end: the quit question and the stopping overlay, the
// crash test mode, the frame's state (maximised, full screen, focused), and the desktop
// hand-offs the window's screens ask for.

import type { CrashTestMode, OperationKind } from '../../api/app';
import type { Api } from '../../api/client';
import type { WindowState } from '../../api/facilities';
import { reportFailure, toApiError } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { Store } from '../../lib/store';

export interface AppWindowView {
  askQuit: boolean;
  stopping: OperationKind[] | null;
  crashMode: CrashTestMode | null;
  frame: WindowState;
}

export class AppWindow extends Store<AppWindowView> {
  constructor(private readonly api: Api) {
    super({ askQuit: false, stopping: null, crashMode: null, frame: { maximized: false, fullscreen: false, focused: true } });
  }

  private change(part: Partial<AppWindowView>): void {
    this.set({ ...this.get(), ...part });
  }

  /** Listens to the back end's quit and frame events and asks for the crash test mode; returns the undo. */
  connect(platform: Platform, onCrashMode: (mode: CrashTestMode | null) => void): () => void {
    const { api } = this;
    api.crashTest().then(
      (crashMode) => {
        onCrashMode(crashMode);
        this.change({ crashMode });
      },
      () => undefined,
    );
    const undo = [
      api.onQuitConfirm((running) => {
        if (running === 0) api.confirmQuit().catch(() => undefined);
        else this.change({ askQuit: true });
      }),
      api.onQuitStopping((stopping) => this.change({ stopping })),
    ];
    if (platform === 'windows' || platform === 'macos') undo.push(api.onWindowState((frame) => this.change({ frame })));
    return () => undo.forEach((u) => u());
  }

  /** The quit question's answer. */
  answerQuit(quit: boolean): void {
    this.change({ askQuit: false });
    (quit ? this.api.confirmQuit() : this.api.cancelQuit()).catch(() => undefined);
  }

  openLink(url: string): void {
    this.api.openExternal(url).catch(() => undefined);
  }

  hideLibraryHint(): void {
    this.api.hideLibraryHint().catch(() => undefined);
  }

  /** Remembers the version whose notes were offered. */
  setSeenVersion(version: string): void {
    this.api.setSeenVersion(version).catch((e) => reportFailure('setSeenVersion', toApiError(e).kind));
  }
}
