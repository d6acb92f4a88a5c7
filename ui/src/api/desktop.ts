// Desktop integration: editors and file actions, previews, updates with their
// "update-state" event, and the command-line launcher.

import { command, type Caller } from './command';
import { isNum, isObj, isText, textOrNull, type Sha } from './common';
import type { EditorKind } from './settings';
import type { DiffRequest } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export interface VersionRequest {
  sha: Sha;
  file: string;
}

export interface PreviewRequest {
  diff: DiffRequest;
  which: 'old' | 'new';
  kind: 'image' | 'svg' | 'markdown';
}

/** A block of the Markdown tree; its exact variants are drawn by the preview view. */
export type MarkdownBlock = { kind: string; [key: string]: unknown };

export type Preview =
  | { kind: 'image'; id: string; dataUrl: string; bytes: number }
  | { kind: 'markdown'; id: string; blocks: MarkdownBlock[] }
  | { kind: 'tooLarge'; bytes: number }
  | { kind: 'missing' }
  | { kind: 'unsupported' };

export interface Release {
  version: string;
  notes: string | null;
  date: string | null;
}

export type UpdateState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'upToDate'; checkedAt: number }
  | { phase: 'checkFailed'; checkedAt: number }
  | { phase: 'downloading'; release: Release; received: number; total: number | null }
  | { phase: 'available'; release: Release }
  | { phase: 'downloadFailed'; release: Release }
  | { phase: 'ready'; release: Release };

export interface CliStatus {
  state: 'unsupported' | 'notInstalled' | 'installed' | 'stale' | 'blocked';
  location: string | null;
}

// ---- Validators ------------------------------------------------------------------------

function readRelease(v: unknown): Release | null {
  if (!isObj(v) || !isText(v.version) || v.version === '' || !textOrNull(v.notes) || !textOrNull(v.date)) return null;
  return { version: v.version, notes: v.notes, date: v.date };
}

export function readUpdateState(v: unknown): UpdateState | null {
  if (!isObj(v)) return null;
  switch (v.phase) {
    case 'idle':
    case 'checking':
      return { phase: v.phase };
    case 'upToDate':
    case 'checkFailed':
      return isNum(v.checkedAt) ? { phase: v.phase, checkedAt: v.checkedAt } : null;
    case 'downloading': {
      const release = readRelease(v.release);
      if (!release || !isNum(v.received) || !(v.total === null || isNum(v.total))) return null;
      return { phase: 'downloading', release, received: v.received, total: v.total };
    }
    case 'available':
    case 'downloadFailed':
    case 'ready': {
      const release = readRelease(v.release);
      return release ? { phase: v.phase, release } : null;
    }
    default:
      return null;
  }
}

// ---- Commands and events -----------------------------------------------------------------

export const DESKTOP_COMMANDS = {
  getPreview: command('get_preview', 'path', 'req'),
  openInEditor: command('open_in_editor', 'path', 'file'),
  revealFile: command('reveal_file', 'path', 'file'),
  openFileDefault: command('open_file_default', 'path', 'file'),
  openFileVersion: command('open_file_version', 'path', 'req'),
  openRepoInEditor: command('open_repo_in_editor', 'path'),
  detectEditors: command('detect_editors'),
  updateState: command('update_state'),
  checkForUpdates: command('check_for_updates'),
  downloadUpdate: command('download_update'),
  cancelUpdateDownload: command('cancel_update_download'),
  installUpdate: command('install_update'),
  cliStatus: command('cli_status'),
  installCli: command('install_cli'),
  uninstallCli: command('uninstall_cli'),
  offerCli: command('offer_cli'),
};

export function desktopApi(c: Caller) {
  const C = DESKTOP_COMMANDS;
  return {
    getPreview: (path: string, req: PreviewRequest): Promise<Preview> => c.call(C.getPreview, path, req),
    openInEditor: (path: string, file: string): Promise<null> => c.call(C.openInEditor, path, file),
    revealFile: (path: string, file: string): Promise<null> => c.call(C.revealFile, path, file),
    openFileDefault: (path: string, file: string): Promise<null> => c.call(C.openFileDefault, path, file),
    openFileVersion: (path: string, req: VersionRequest): Promise<null> => c.call(C.openFileVersion, path, req),
    openRepoInEditor: (path: string): Promise<null> => c.call(C.openRepoInEditor, path),
    detectEditors: (): Promise<EditorKind[]> => c.call(C.detectEditors),
    updateState: () => c.validated(C.updateState, readUpdateState),
    checkForUpdates: (): Promise<null> => c.call(C.checkForUpdates),
    downloadUpdate: (): Promise<null> => c.call(C.downloadUpdate),
    cancelUpdateDownload: (): Promise<null> => c.call(C.cancelUpdateDownload),
    installUpdate: (): Promise<null> => c.call(C.installUpdate),
    cliStatus: (): Promise<CliStatus> => c.call(C.cliStatus),
    installCli: (): Promise<CliStatus> => c.call(C.installCli),
    uninstallCli: (): Promise<CliStatus> => c.call(C.uninstallCli),
    offerCli: (): Promise<unknown> => c.call(C.offerCli),

    onUpdateState: (handler: (state: UpdateState) => void) => c.subscribe('update-state', readUpdateState, handler),
  };
}
