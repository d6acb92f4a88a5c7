// The credential bridge: git's credential and host-key prompts shown in the window, and
// the interface's answer to them.

import { command, type Caller } from './command';
import { isNonNegativeInt, isNum, isObj, isText, oneOf, textOrNull } from './common';

// ---- Records ---------------------------------------------------------------------------

export type PromptOp = 'fetch' | 'push' | 'pushTag' | 'deleteRemoteBranch' | 'deleteRemoteTag' | 'clone';
export type PromptTarget = { repo: { path: string; op: PromptOp } } | { clone: { id: number; name: string } };
export type CredentialHelper = 'osxkeychain' | 'manager' | 'gh' | 'store' | 'other';
export type RememberChoice =
  | { kind: 'unavailable' }
  | { kind: 'byHelper'; helper: CredentialHelper }
  | { kind: 'offer'; helper: CredentialHelper };

export interface CredentialPrompt {
  id: number;
  target: PromptTarget;
  kind: 'username' | 'secret' | 'passphrase' | 'hostKey' | 'notice';
  host: string | null;
  username: string | null;
  keyFile: string | null;
  keyType: string | null;
  fingerprint: string | null;
  text: string | null;
  attempt: number;
  remember: RememberChoice;
}

export interface CredentialWait {
  target: PromptTarget;
  waiting: boolean;
}

export type CredentialAnswer =
  | { kind: 'credentials'; username: string; secret: string; remember: boolean }
  | { kind: 'text'; secret: string; remember: boolean }
  | { kind: 'yes' }
  | { kind: 'cancel' };

// ---- Validators ------------------------------------------------------------------------

const PROMPT_OPS = ['fetch', 'push', 'pushTag', 'deleteRemoteBranch', 'deleteRemoteTag', 'clone'] as const;
const PROMPT_KINDS = ['username', 'secret', 'passphrase', 'hostKey', 'notice'] as const;
const HELPERS = ['osxkeychain', 'manager', 'gh', 'store', 'other'] as const;

export function readPromptTarget(v: unknown): PromptTarget | null {
  if (!isObj(v)) return null;
  if (isObj(v.repo)) {
    const { path, op } = v.repo;
    return isText(path) && oneOf(op, PROMPT_OPS) ? { repo: { path, op } } : null;
  }
  if (isObj(v.clone)) {
    const { id, name } = v.clone;
    return isNum(id) && isText(name) ? { clone: { id, name } } : null;
  }
  return null;
}

function readRemember(v: unknown): RememberChoice | null {
  if (!isObj(v)) return null;
  if (v.kind === 'unavailable') return { kind: 'unavailable' };
  if ((v.kind === 'byHelper' || v.kind === 'offer') && oneOf(v.helper, HELPERS)) return { kind: v.kind, helper: v.helper };
  return null;
}

const PROMPT_TEXTS = ['host', 'username', 'keyFile', 'keyType', 'fingerprint', 'text'] as const;

export function readCredentialPrompt(v: unknown): CredentialPrompt | null {
  if (!isObj(v) || !isNum(v.id) || !isNum(v.attempt) || !oneOf(v.kind, PROMPT_KINDS)) return null;
  const target = readPromptTarget(v.target);
  const remember = readRemember(v.remember);
  if (!target || !remember) return null;
  for (const key of PROMPT_TEXTS) if (!(key in v) || !textOrNull(v[key])) return null;
  return {
    id: v.id,
    target,
    kind: v.kind,
    host: v.host as string | null,
    username: v.username as string | null,
    keyFile: v.keyFile as string | null,
    keyType: v.keyType as string | null,
    fingerprint: v.fingerprint as string | null,
    text: v.text as string | null,
    attempt: v.attempt,
    remember,
  };
}

export function readCredentialWait(v: unknown): CredentialWait | null {
  if (!isObj(v) || typeof v.waiting !== 'boolean') return null;
  const target = readPromptTarget(v.target);
  return target ? { target, waiting: v.waiting } : null;
}

export function readPromptId(v: unknown): number | null {
  return isNonNegativeInt(v) ? v : null;
}

// ---- Commands and events -----------------------------------------------------------------

export const CREDENTIAL_COMMANDS = {
  answerCredentialPrompt: command('answer_credential_prompt', 'id', 'answer'),
};

export function credentialApi(c: Caller) {
  const C = CREDENTIAL_COMMANDS;
  return {
    answerCredentialPrompt: (id: number, answer: CredentialAnswer): Promise<null> =>
      c.call(C.answerCredentialPrompt, id, answer),

    onCredentialPrompt: (handler: (prompt: CredentialPrompt) => void) =>
      c.subscribe('credential-prompt', readCredentialPrompt, handler),
    onCredentialWait: (handler: (wait: CredentialWait) => void) => c.subscribe('credential-wait', readCredentialWait, handler),
    onCredentialPromptClosed: (handler: (id: number) => void) => c.subscribe('credential-prompt-closed', readPromptId, handler),
  };
}
