// What the views hand to the desktop through the back end, with how each failure is met:
// links, the logs folder, the window's buttons and showing it, folders and programs picked,
// the clipboard, and the page's own log. Views call these instead of the protocol.

import type { Api } from '../../api/client';
import type { WindowAction } from '../../api/facilities';
import { reportFailure, setDetailedLogs, toApiError, type ClientLog, type VornErrorKind } from '../../lib/error';

/** Opens a link in the browser; resolves to the failure's kind, or null once it opened. */
export function openLink(api: Pick<Api, 'openExternal'>, url: string): Promise<VornErrorKind | null> {
  return api.openExternal(url).then(
    () => null,
    (e) => toApiError(e).kind,
  );
}

/** Opens a link whose failure is only logged. */
export function openLinkLogged(api: Pick<Api, 'openExternal'>, url: string): void {
  api.openExternal(url).catch((e) => reportFailure('openExternal', toApiError(e).kind));
}

/** Opens the logs folder; resolves to the failure's kind, or null once it opened. */
export function showLogs(api: Pick<Api, 'showLogs'>): Promise<VornErrorKind | null> {
  return api.showLogs().then(
    () => null,
    (e) => toApiError(e).kind,
  );
}

/** Opens the logs folder from a failed panel; a failure is only logged. */
export function showLogsLogged(api: Pick<Api, 'showLogs'>): void {
  api.showLogs().catch((e) => reportFailure('showLogs', toApiError(e).kind));
}

/** A caption button; a failure leaves the window as it is. */
export function windowAction(api: Pick<Api, 'windowAction'>, action: WindowAction): void {
  api.windowAction(action).catch(() => undefined);
}

/** Shows the window at once, without the fade. */
export function showWindowNow(api: Pick<Api, 'showWindow'>): void {
  api.showWindow(false).catch(() => undefined);
}

/** A folder picked by the user; null when none was or the picker failed. */
export function pickFolder(api: Pick<Api, 'pickFolder'>): Promise<string | null> {
  return api.pickFolder().catch(() => null);
}

/** A program picked by the user; null when none was or the picker failed. */
export function pickProgram(api: Pick<Api, 'pickProgram'>): Promise<string | null> {
  return api.pickProgram().catch(() => null);
}

/** The editors found on this machine; null when they could not be looked for. */
export function detectEditors(api: Pick<Api, 'detectEditors'>): Promise<Awaited<ReturnType<Api['detectEditors']>> | null> {
  return api.detectEditors().catch(() => null);
}

/** Whether a folder exists; null when it could not be told. */
export function folderExists(api: Pick<Api, 'folderExists'>, path: string): Promise<boolean | null> {
  return api.folderExists(path).catch(() => null);
}

/** The clipboard's text; null when it holds none or could not be read. */
export function clipboardText(api: Pick<Api, 'readClipboardText'>): Promise<string | null> {
  return api.readClipboardText().catch(() => null);
}

/** Turns the back end's detailed log on or off, and the page's with it once that took; resolves to whether it did. */
export function setDetailedLogging(api: Pick<Api, 'setDebugLogs'>, on: boolean): Promise<boolean> {
  return api.setDebugLogs(on).then(
    () => {
      setDetailedLogs(on);
      return true;
    },
    (e) => {
      reportFailure('setDebugLogs', toApiError(e).kind);
      return false;
    },
  );
}

/** Starts the page's log with debug logging off; returns where its entries go. */
export function pageLog(api: Pick<Api, 'logClient' | 'setDebugLogs'>): (entry: ClientLog) => Promise<unknown> {
  api.setDebugLogs(false).catch((e) => reportFailure('setDebugLogs', toApiError(e).kind));
  return (entry) => api.logClient(entry);
}
