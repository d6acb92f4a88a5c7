// Repository library, opening and cloning: "library.json" as the interface sees it,
// opening, relocating, initialising and scanning for repositories, and cloning with
// progress.

import { command, type Caller } from './command';
import { isNum, isObj, isText, oneOf } from './common';

// ---- Records ---------------------------------------------------------------------------

export type AddedBy = 'opened' | 'cloned' | 'created' | 'imported';

export interface LibraryEntry {
  path: string;
  lastOpened: string | null;
  cloneUrl: string | null;
  lastBranch: string | null;
  tracking: { ahead: number; behind: number; at: string } | null;
  addedBy: AddedBy;
  addedAt: string;
  cloning: { id: number; fresh: boolean } | null;
}

export interface LibraryView {
  revision: number;
  entries: LibraryEntry[];
  hintHidden: boolean;
}

export interface RepoSummary {
  path: string;
  name: string;
  alias: string | null;
  headBranch: string | null;
  isDetached: boolean;
  mainPath: string;
}

export interface RepoLocation {
  path: string;
  name: string;
}

export interface CloneRequest {
  id: number;
  url: string;
  name: string;
  parent: string;
  profile: string | null;
}

export interface CloneProgress {
  id: number;
  phase: 'preparing' | 'receiving' | 'resolving' | 'checkingOut';
  percent: number;
}

export type ScanEvent =
  | { kind: 'found'; path: string }
  | { kind: 'unreadable'; path: string; reason: 'noPermission' | 'other' }
  | { kind: 'progress'; folders: number; repos: number };

export interface ScanSummary {
  folders: number;
  repos: number;
  cancelled: boolean;
}

// ---- Validators ------------------------------------------------------------------------

const ADDED_BY = ['opened', 'cloned', 'created', 'imported'] as const;

/** A library view; the entries pass through as received. */
export function readLibraryView(v: unknown): LibraryView | null {
  if (!isObj(v) || !isNum(v.revision) || typeof v.hintHidden !== 'boolean' || !Array.isArray(v.entries)) return null;
  if (!v.entries.every((e) => isObj(e) && isText(e.path) && oneOf(e.addedBy, ADDED_BY))) return null;
  return { revision: v.revision, entries: v.entries as LibraryView['entries'], hintHidden: v.hintHidden };
}

const CLONE_PHASES = ['preparing', 'receiving', 'resolving', 'checkingOut'] as const;

export function readCloneProgress(v: unknown): CloneProgress | null {
  if (!isObj(v) || !isNum(v.id) || !oneOf(v.phase, CLONE_PHASES) || !isNum(v.percent)) return null;
  return { id: v.id, phase: v.phase, percent: v.percent };
}

export function isScanEvent(v: unknown): v is ScanEvent {
  if (!isObj(v)) return false;
  if (v.kind === 'found') return isText(v.path);
  if (v.kind === 'unreadable') return isText(v.path) && (v.reason === 'noPermission' || v.reason === 'other');
  if (v.kind === 'progress') return isNum(v.folders) && isNum(v.repos);
  return false;
}

// ---- Commands and events -----------------------------------------------------------------

export const LIBRARY_COMMANDS = {
  openRepo: command('open_repo', 'path'),
  relocateRepo: command('relocate_repo', 'from', 'to'),
  folderExists: command('folder_exists', 'path'),
  loadLibrary: command('load_library'),
  removeFromLibrary: command('remove_from_library', 'paths'),
  restoreLibraryEntries: command('restore_library_entries', 'entries'),
  forgetFailedClone: command('forget_failed_clone', 'id'),
  hideLibraryHint: command('hide_library_hint'),
  missingLibraryPaths: command('missing_library_paths'),
  addToLibrary: command('add_to_library', 'paths'),
  scanFolder: command('scan_folder', 'root', 'events'),
  cancelScan: command('cancel_scan'),
  cloneRepo: command('clone_repo', 'req'),
  cancelClone: command('cancel_clone', 'id'),
  initRepo: command('init_repo', 'path'),
};

export function libraryApi(c: Caller) {
  const C = LIBRARY_COMMANDS;
  return {
    openRepo: (path: string): Promise<RepoSummary> => c.call(C.openRepo, path),
    relocateRepo: (from: string, to: string): Promise<null> => c.call(C.relocateRepo, from, to),
    folderExists: (path: string): Promise<boolean> => c.call(C.folderExists, path),
    loadLibrary: () => c.validated(C.loadLibrary, readLibraryView),
    removeFromLibrary: (paths: string[]): Promise<LibraryEntry[]> => c.call(C.removeFromLibrary, paths),
    restoreLibraryEntries: (entries: LibraryEntry[]): Promise<null> => c.call(C.restoreLibraryEntries, entries),
    forgetFailedClone: (id: number): Promise<boolean> => c.call(C.forgetFailedClone, id),
    hideLibraryHint: (): Promise<null> => c.call(C.hideLibraryHint),
    missingLibraryPaths: (): Promise<string[]> => c.call(C.missingLibraryPaths),
    addToLibrary: (paths: string[]): Promise<number> => c.call(C.addToLibrary, paths),
    scanFolder: (root: string, onEvent: (event: ScanEvent) => void): Promise<ScanSummary> =>
      c.call(C.scanFolder, root, c.channel((m) => (isScanEvent(m) ? m : null), onEvent)),
    cancelScan: (): Promise<boolean> => c.call(C.cancelScan),
    cloneRepo: (req: CloneRequest): Promise<RepoLocation> => c.call(C.cloneRepo, req),
    cancelClone: (id: number): Promise<boolean> => c.call(C.cancelClone, id),
    initRepo: (path: string): Promise<RepoLocation> => c.call(C.initRepo, path),

    onCloneProgress: (handler: (progress: CloneProgress) => void) => c.subscribe('clone-progress', readCloneProgress, handler),
    onLibraryChanged: (handler: (view: LibraryView) => void) => c.subscribe('library-changed', readLibraryView, handler),
  };
}
