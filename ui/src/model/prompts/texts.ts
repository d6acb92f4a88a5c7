// What the credential dialog says, and which answer its buttons send.

import type { CredentialAnswer, CredentialHelper, CredentialPrompt, PromptOp } from '../../api/credentials';
import { folderName } from '../../lib/names';

const OPERATIONS: Record<PromptOp, string> = {
  fetch: 'Fetch',
  push: 'Push',
  pushTag: 'Push tag',
  deleteRemoteBranch: 'Delete remote branch',
  deleteRemoteTag: 'Delete remote tag',
  clone: 'Clone',
};

const OFFERS: Record<CredentialHelper, string> = {
  osxkeychain: 'Remember in the macOS keychain',
  manager: 'Remember with Git Credential Manager',
  gh: 'Remember with the GitHub CLI',
  store: 'Remember in a plain-text file',
  other: 'Remember with a credential helper',
};

const HELPER_NAMES: Record<CredentialHelper, string> = {
  osxkeychain: 'the macOS keychain',
  manager: 'Git Credential Manager',
  gh: 'the GitHub CLI',
  store: 'a plain-text file',
  other: 'your credential helper',
};

export const PROMPT_TEXTS = {
  sendFailed: "Couldn't send that. Try again.",
  wrongPassphrase: 'Wrong passphrase. Try again.',
  firstConnection: "First connection to this host. Check the fingerprint with the host's published one.",
  keyType: 'Key type',
  fingerprint: 'Fingerprint',
  username: 'Username',
  offerNote: 'Adds a credential helper to ~/.gitconfig',
  cancel: 'Cancel',
  trust: 'Trust',
  notice: 'Confirm on your security key',
} as const;

export function promptTitle(p: CredentialPrompt): string {
  const host = p.host ?? 'this host';
  switch (p.kind) {
    case 'username':
      return `Sign in to ${host}`;
    case 'secret':
      return p.text === null ? `Password for ${host}` : 'Git is asking for:';
    case 'passphrase':
      return 'Unlock SSH key';
    case 'hostKey':
      return `Trust ${host}?`;
    case 'notice':
      return PROMPT_TEXTS.notice;
  }
}

export function promptSubtitle(p: CredentialPrompt): string {
  const t = p.target;
  return 'repo' in t ? `${OPERATIONS[t.repo.op]} · ${folderName(t.repo.path)}` : `Clone · ${t.clone.name}`;
}

export function secretLabel(p: CredentialPrompt): string {
  return p.kind === 'username' ? 'Password or token' : p.kind === 'passphrase' ? 'Passphrase' : 'Password';
}

export function primaryLabel(p: CredentialPrompt): string {
  return p.kind === 'hostKey' ? PROMPT_TEXTS.trust : p.kind === 'username' ? 'Sign in' : p.kind === 'passphrase' ? 'Unlock' : 'Continue';
}

/** The remember line: a tick box with its note, a sentence, or nothing. */
export function rememberLine(p: CredentialPrompt): { offer: string; note: string } | { saved: string } | null {
  if (p.kind === 'hostKey' || p.remember.kind === 'unavailable') return null;
  if (p.remember.kind === 'offer') return { offer: OFFERS[p.remember.helper], note: PROMPT_TEXTS.offerNote };
  return { saved: `Git saves it with ${HELPER_NAMES[p.remember.helper]}` };
}

export interface Fields {
  username: string;
  secret: string;
  remember: boolean;
}

export function canSubmit(p: CredentialPrompt, f: Fields): boolean {
  if (p.kind === 'hostKey') return true;
  return f.secret !== '' && (p.kind !== 'username' || f.username !== '');
}

/** The answer the primary button sends; a host key is only ever trusted by its own button. */
export function submitAnswer(p: CredentialPrompt, f: Fields): CredentialAnswer | null {
  if (p.kind === 'hostKey' || p.kind === 'notice' || !canSubmit(p, f)) return null;
  const remember = p.remember.kind === 'offer' && f.remember;
  return p.kind === 'username'
    ? { kind: 'credentials', username: f.username, secret: f.secret, remember }
    : { kind: 'text', secret: f.secret, remember };
}

/** Where the dialog puts the focus first. */
export function firstFocus(p: CredentialPrompt): 'cancel' | 'username' | 'secret' {
  if (p.kind === 'hostKey') return 'cancel';
  return p.kind === 'username' && (p.username ?? '') === '' ? 'username' : 'secret';
}

/** The dialog's key handling: every key but Tab stays in the dialog. */
export function keyAction(key: string, onButton: boolean): 'pass' | 'cancel' | 'submit' | 'swallow' {
  if (key === 'Tab') return 'pass';
  if (key === 'Escape') return 'cancel';
  if (key === 'Enter' && !onButton) return 'submit';
  return 'swallow';
}
