// Start-up and application shell: application information, crash records and the crash
// test, the interface's log reports, the first showing of the window, the launch hand-off
// between splash and main window, launch paths, and quitting.

import type { ClientLog } from '../lib/error';
import { command, type Caller } from './command';
import { isNonNegativeInt, isNum, isObj, isText, oneOf } from './common';

// ---- Records ---------------------------------------------------------------------------

export interface AppInfo {
  version: string;
  gitVersion: string | null;
  platform: string;
  homeDir: string | null;
  settingsExisted: boolean;
}

export interface CrashNotice {
  kind: 'panic' | 'unclean';
  relaunched: boolean;
}

export type CrashTestMode = 'panicMain' | 'panicThread' | 'renderApp' | 'renderGraph';

export interface LaunchRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type LaunchMessage =
  | { kind: 'ready'; status: string; target: LaunchRect | null }
  | { kind: 'listening' }
  | { kind: 'handoff' }
  | { kind: 'closeSplash' }
  | { kind: 'splashClosed' };

export type OperationKind = 'clone' | 'signIn' | 'githubLookup' | 'remote' | 'ai' | 'commit' | 'rebase';

// ---- Validators ------------------------------------------------------------------------

const OPERATION_KINDS = ['clone', 'signIn', 'githubLookup', 'remote', 'ai', 'commit', 'rebase'] as const;

export function readQuitStopping(v: unknown): OperationKind[] | null {
  if (!Array.isArray(v) || v.length === 0 || !v.every((k) => oneOf(k, OPERATION_KINDS))) return null;
  return [...(v as OperationKind[])];
}

export function readQuitConfirm(v: unknown): number | null {
  return isNonNegativeInt(v) ? v : null;
}

/** "launch-path" carries the boolean true and nothing else. */
export function readLaunchPath(v: unknown): true | null {
  return v === true ? true : null;
}

export function readLaunchMessage(v: unknown): LaunchMessage | null {
  if (!isObj(v)) return null;
  switch (v.kind) {
    case 'listening':
    case 'handoff':
    case 'closeSplash':
    case 'splashClosed':
      return { kind: v.kind };
    case 'ready': {
      if (!isText(v.status)) return null;
      const t = v.target;
      if (t === null) return { kind: 'ready', status: v.status, target: null };
      if (isObj(t) && isNum(t.x) && isNum(t.y) && isNum(t.width) && isNum(t.height)) {
        return { kind: 'ready', status: v.status, target: { x: t.x, y: t.y, width: t.width, height: t.height } };
      }
      return null;
    }
    default:
      return null;
  }
}

// ---- Commands and events -----------------------------------------------------------------

export const APP_COMMANDS = {
  appInfo: command('app_info'),
  confirmQuit: command('confirm_quit'),
  cancelQuit: command('cancel_quit'),
  takeLaunchPaths: command('take_launch_paths'),
  logClient: command('log_client', 'entry'),
  showLogs: command('show_logs'),
  setDebugLogs: command('set_debug_logs', 'on'),
  crashNotice: command('crash_notice'),
  dismissCrash: command('dismiss_crash'),
  crashTest: command('crash_test'),
  showWindow: command('show_window', 'fade'),
  launchSplash: command('launch_splash'),
  sendLaunch: command('launch_message', 'message'),
};

export function appApi(c: Caller) {
  const C = APP_COMMANDS;
  return {
    appInfo: (): Promise<AppInfo> => c.call(C.appInfo),
    confirmQuit: (): Promise<null> => c.call(C.confirmQuit),
    cancelQuit: (): Promise<null> => c.call(C.cancelQuit),
    takeLaunchPaths: (): Promise<string[]> => c.call(C.takeLaunchPaths),
    logClient: (entry: ClientLog): Promise<null> => c.call(C.logClient, entry),
    showLogs: (): Promise<null> => c.call(C.showLogs),
    setDebugLogs: (on: boolean): Promise<null> => c.call(C.setDebugLogs, on),
    crashNotice: (): Promise<CrashNotice | null> => c.call(C.crashNotice),
    dismissCrash: (): Promise<null> => c.call(C.dismissCrash),
    crashTest: (): Promise<CrashTestMode | null> => c.call(C.crashTest),
    showWindow: (fade: boolean): Promise<null> => c.call(C.showWindow, fade),
    launchSplash: (): Promise<boolean> => c.call(C.launchSplash),
    sendLaunch: (message: LaunchMessage): Promise<null> => c.call(C.sendLaunch, message),

    onQuitStopping: (handler: (kinds: OperationKind[]) => void) => c.subscribe('quit-stopping', readQuitStopping, handler),
    onQuitConfirm: (handler: (running: number) => void) => c.subscribe('quit-confirm', readQuitConfirm, handler),
    onLaunchPath: (handler: () => void, ready?: () => void) =>
      c.subscribe('launch-path', readLaunchPath, () => handler(), null, ready),
    onLaunch: (handler: (message: LaunchMessage) => void, ready?: () => void) =>
      c.subscribe('launch', readLaunchMessage, handler, c.shell.label, ready),
  };
}
