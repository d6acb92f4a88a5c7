// The main window's side of the launch hand-off with the splash window: whether a splash is
// up, the ready message with where the logo lands, showing the window and closing the splash.

import type { LaunchMessage, LaunchRect } from '../../api/app';
import type { Api } from '../../api/client';

export type SplashState = 'asking' | 'splash' | 'none' | 'abandoned';

export class SplashLink {
  constructor(private readonly api: Api) {}

  /** Whether the splash is up. */
  ask(): Promise<boolean> {
    return this.api.launchSplash();
  }

  showWindow(fade: boolean): void {
    this.api.showWindow(fade).catch(() => undefined);
  }

  closeSplash(): void {
    this.api.sendLaunch({ kind: 'closeSplash' }).catch(() => undefined);
  }

  ready(status: string, target: LaunchRect | null): Promise<unknown> {
    return this.api.sendLaunch({ kind: 'ready', status, target });
  }

  onMessage(handler: (message: LaunchMessage) => void): () => void {
    return this.api.onLaunch(handler);
  }
}

/** The splash window's side: it listens for the main window's messages, says it listens, and answers the hand-off. */
export class SplashSide {
  constructor(private readonly api: Pick<Api, 'onLaunch' | 'sendLaunch'>) {}

  /** Calls `onReady` with each "ready" message; returns the undo. */
  listen(onReady: (status: string, target: LaunchRect | null) => void): () => void {
    return this.api.onLaunch(
      (message) => {
        if (message.kind === 'ready') onReady(message.status, message.target);
      },
      () => {
        this.api.sendLaunch({ kind: 'listening' }).catch(() => undefined);
      },
    );
  }

  handoff(): void {
    this.api.sendLaunch({ kind: 'handoff' }).catch(() => undefined);
  }
}
