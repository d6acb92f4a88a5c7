// Embedded terminal, repository watching and system lists: terminal sessions with their
// output and exit channels, the watch on a repository and its "repo-changed" event, and
// the lists of shells and fonts.

import { command, type Caller } from './command';
import { isNum, isObj, isText, readBytes } from './common';

// ---- Records ---------------------------------------------------------------------------

export interface TerminalRequest {
  kind: { kind: 'shell' } | { kind: 'ai'; resume: boolean; prompt: string | null };
  cols: number;
  rows: number;
}

export interface TerminalOpened {
  id: number;
  title: string;
}

export interface TerminalHandlers {
  onData(bytes: Uint8Array): void;
  onExit(code: number | null): void;
}

export interface RepoChange {
  path: string;
  refs: boolean;
  index: boolean;
  worktree: boolean;
}

export interface ShellEntry {
  path: string;
  name: string;
}

export interface FontEntry {
  name: string;
  mono: boolean;
}

// ---- Validators ------------------------------------------------------------------------

/** `{code}` of a terminal's exit: a number or null; anything else is dropped. */
export function readExit(v: unknown): { code: number | null } | null {
  if (!isObj(v) || !('code' in v) || !(v.code === null || isNum(v.code))) return null;
  return { code: v.code };
}

export function readRepoChange(v: unknown): RepoChange | null {
  if (!isObj(v) || !isText(v.path)) return null;
  const { refs, index, worktree } = v;
  if (typeof refs !== 'boolean' || typeof index !== 'boolean' || typeof worktree !== 'boolean') return null;
  return { path: v.path, refs, index, worktree };
}

// ---- Commands and events -----------------------------------------------------------------

export const TERMINAL_COMMANDS = {
  listShells: command('list_shells'),
  listFonts: command('list_fonts'),
  terminalOpen: command('terminal_open', 'path', 'req', 'output', 'exit'),
  terminalWrite: command('terminal_write', 'id', 'data', 'binary'),
  terminalResize: command('terminal_resize', 'id', 'cols', 'rows'),
  terminalAck: command('terminal_ack', 'id', 'bytes'),
  terminalClose: command('terminal_close', 'id'),
  watchRepo: command('watch_repo', 'path'),
  unwatchRepo: command('unwatch_repo', 'path'),
};

export function terminalApi(c: Caller) {
  const C = TERMINAL_COMMANDS;
  return {
    listShells: (): Promise<ShellEntry[]> => c.call(C.listShells),
    listFonts: (): Promise<FontEntry[]> => c.call(C.listFonts),
    terminalOpen: (path: string, req: TerminalRequest, handlers: TerminalHandlers): Promise<TerminalOpened> => {
      const output = c.channel(readBytes, handlers.onData);
      const exit = c.channel(readExit, (e) => handlers.onExit(e.code));
      return c.call(C.terminalOpen, path, req, output, exit);
    },
    terminalWrite: (id: number, data: string | number[], binary: boolean): Promise<boolean> =>
      c.call(C.terminalWrite, id, data, binary),
    terminalResize: (id: number, cols: number, rows: number): Promise<boolean> => c.call(C.terminalResize, id, cols, rows),
    terminalAck: (id: number, bytes: number): Promise<null> => c.call(C.terminalAck, id, bytes),
    terminalClose: (id: number): Promise<boolean> => c.call(C.terminalClose, id),
    watchRepo: (path: string): Promise<null> => c.call(C.watchRepo, path),
    unwatchRepo: (path: string): Promise<null> => c.call(C.unwatchRepo, path),

    onRepoChanged: (handler: (change: RepoChange) => void) => c.subscribe('repo-changed', readRepoChange, handler),
  };
}
