// Commits and hooks: committing with live hook output, amending, the hook list, and
// signing-key checks.

import { command, type Caller } from './command';
import { isNum, isObj, isText } from './common';

// ---- Records ---------------------------------------------------------------------------

export type HookEvent =
  | { kind: 'started'; hook: string }
  | { kind: 'output'; hook: string; text: string }
  | { kind: 'finished'; hook: string; code: number };

export interface CommitRequest {
  message: string;
  amend: boolean;
  skipHooks: boolean;
  profile: string | null;
}

export interface AmendInfo {
  message: string;
  pushed: boolean;
}

export interface HookList {
  source: 'hooksDir' | 'hooksPath' | 'husky';
  dir: string;
  hooks: { name: string; command: string | null }[];
}

export interface SigningSettings {
  format: 'openpgp' | 'ssh';
  signCommits: boolean;
  key: string;
}

// ---- Validators ------------------------------------------------------------------------

export function isHookEvent(v: unknown): v is HookEvent {
  if (!isObj(v) || !isText(v.hook)) return false;
  return v.kind === 'started' || (v.kind === 'output' && isText(v.text)) || (v.kind === 'finished' && isNum(v.code));
}

/** The channel argument of a hook trace; its events reach `onHook` when there is one. */
export function hookChannel(c: Caller, onHook?: (e: HookEvent) => void): string {
  return c.channel((m) => (isHookEvent(m) ? m : null), onHook);
}

// ---- Commands ----------------------------------------------------------------------------

export const COMMIT_COMMANDS = {
  commit: command('commit', 'path', 'req', 'onHook'),
  cancelCommit: command('cancel_commit', 'path'),
  amendInfo: command('amend_info', 'path'),
  listHooks: command('list_hooks', 'path'),
  checkSigningKey: command('check_signing_key', 'signing'),
};

export function commitApi(c: Caller) {
  const C = COMMIT_COMMANDS;
  return {
    commit: (path: string, req: CommitRequest, onHook?: (event: HookEvent) => void): Promise<{ sha: string }> =>
      c.call(C.commit, path, req, hookChannel(c, onHook)),
    cancelCommit: (path: string): Promise<boolean> => c.call(C.cancelCommit, path),
    amendInfo: (path: string): Promise<AmendInfo> => c.call(C.amendInfo, path),
    listHooks: (path: string): Promise<HookList> => c.call(C.listHooks, path),
    checkSigningKey: (signing: SigningSettings): Promise<'found' | 'missing' | 'gpgMissing'> =>
      c.call(C.checkSigningKey, signing),
  };
}
