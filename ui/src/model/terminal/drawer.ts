// The terminal drawer of one repository view: whether it shows, its height, and AI actions
// that wait for the user to allow the AI tool in this repository.

import type { TerminalApi } from './sessions';
import { TerminalSessions } from './sessions';
import { reportFailure, toApiError } from '../../lib/error';
import { STORAGE_KEYS, readFraction, writeText, type StorageLike } from '../../lib/storage';
import { TERMINAL_DEFAULT_FRACTION } from '../../lib/constants';
import { Store } from '../../lib/store';

export const MIN_DRAWER_HEIGHT = 120;
export const DRAWER_KEY_STEP = 24;
export const DRAG_THRESHOLD = 3;

/** What the drawer needs to know of the repository's AI tool. */
export interface AiGate {
  /** The tool can run (found, signed in). */
  ready: boolean;
  /** AI is turned off for the repository: actions run without asking. */
  off: boolean;
  /** The tool is allowed in this repository. */
  allowed: boolean;
  /** Allows the tool in this repository. */
  allow(): Promise<unknown>;
}

export interface DrawerState {
  open: boolean;
  consentPending: boolean;
}

export class TerminalDrawer extends Store<DrawerState> {
  readonly store: TerminalSessions;
  private kept: { action: () => void; gate: AiGate } | null = null;

  constructor(api: TerminalApi, path: string, aiName: string, provider: string) {
    super({ open: false, consentPending: false });
    this.store = new TerminalSessions(api, path, aiName, provider);
  }

  get open(): boolean {
    return this.get().open;
  }

  show = (): void => {
    this.update((s) => ({ ...s, open: true }));
    if (this.store.sessions().length === 0) void this.store.open({ kind: 'shell' });
  };

  hide = (): void => {
    this.update((s) => (s.open ? { ...s, open: false } : s));
  };

  toggle = (): void => {
    if (this.open) this.hide();
    else this.show();
  };

  /** Opens the drawer and runs the action once the AI tool may run here. */
  withAi(action: () => void, gate: AiGate): void {
    this.update((s) => ({ ...s, open: true }));
    if (!gate.ready) return;
    if (gate.off || gate.allowed) {
      action();
      return;
    }
    this.kept = { action, gate };
    this.update((s) => ({ ...s, consentPending: true }));
  }

  async allow(): Promise<void> {
    const kept = this.kept;
    this.kept = null;
    this.update((s) => ({ ...s, consentPending: false }));
    if (!kept) return;
    try {
      await kept.gate.allow();
    } catch (e) {
      const error = toApiError(e);
      reportFailure('setAiAllowed', error.kind);
      this.store.showError(error);
      return;
    }
    kept.action();
  }

  cancel = (): void => {
    this.kept = null;
    this.update((s) => ({ ...s, consentPending: false }));
  };

  /** Hands a prompt to the live AI session through the consent. */
  prompt(text: string, gate: AiGate): void {
    this.withAi(() => this.store.sendPrompt(text), gate);
  }

  dispose(): void {
    this.kept = null;
    this.store.dispose();
    this.release();
  }
}

/** The stored height fraction, or the default. */
export const storedFraction = (storage: StorageLike | null): number => readFraction(storage, STORAGE_KEYS.terminalFraction, TERMINAL_DEFAULT_FRACTION);

export const storeFraction = (storage: StorageLike | null, fraction: number): void => {
  writeText(storage, STORAGE_KEYS.terminalFraction, String(fraction));
};

/** The drawer's height in units for a fraction of its parent's height. */
export const drawerHeight = (fraction: number, parent: number): number => Math.max(MIN_DRAWER_HEIGHT, fraction * parent);

/** The height after an arrow key on the handle, or null when the key does not resize. */
export function keyResize(e: { key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }, height: number): number | null {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return null;
  if (e.key === 'ArrowUp') return height + DRAWER_KEY_STEP;
  if (e.key === 'ArrowDown') return Math.max(MIN_DRAWER_HEIGHT, height - DRAWER_KEY_STEP);
  return null;
}

/** Whether a press has moved far enough to start a drag. */
export const dragStarted = (dx: number, dy: number): boolean => Math.hypot(dx, dy) > DRAG_THRESHOLD;

// Drawers whose view went, disposed one timer tick later unless the view came back at once.
const leaving = new Map<string, { drawer: TerminalDrawer; timer: ReturnType<typeof setTimeout> }>();

/** The repository's drawer: the one its view just left, else a new one. */
export function claimDrawer(path: string, make: () => TerminalDrawer): TerminalDrawer {
  const left = leaving.get(path);
  if (!left) return make();
  clearTimeout(left.timer);
  leaving.delete(path);
  return left.drawer;
}

/** The view went: its drawer is disposed unless the view mounts again at once. */
export function releaseDrawer(path: string, drawer: TerminalDrawer): void {
  const earlier = leaving.get(path);
  if (earlier && earlier.drawer !== drawer) {
    clearTimeout(earlier.timer);
    earlier.drawer.dispose();
  }
  const timer = setTimeout(() => {
    if (leaving.get(path)?.drawer === drawer) leaving.delete(path);
    drawer.dispose();
  }, 0);
  leaving.set(path, { drawer, timer });
}
