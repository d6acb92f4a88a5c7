// Where other views hand the AI terminal a prompt: the change prompt's texts and rules,
// and the texts of the entries that open it or ask to delete a commit.

import { aiUnavailable, type AiIdentity } from '../ai/identity';
import { cleanText } from './prompts';

/** The largest instruction the change prompt's field takes. */
export const CHANGE_MAX_LENGTH = 8000;

export function entryTexts(ai: string) {
  return {
    changeWithAi: `Change with ${ai}\u2026`,
    deleteWithAi: `Delete with ${ai}\u2026`,
    deleteQuestion: (sha: string) => `Ask ${ai} to delete commit ${sha.slice(0, 7)}? It rewrites history: every later commit gets a new SHA.`,
    deleteButton: 'Delete',
    changeTitle: (n: number) => (n === 1 ? 'Change this commit' : `Change ${n} commits`),
    changeLabel: (n: number) => (n === 1 ? `What should ${ai} do with this commit?` : `What should ${ai} do with these commits?`),
    changePlaceholder: (n: number) => (n === 1 ? 'e.g. Move this commit off main into its own branch' : 'e.g. Move these commits into their own branch'),
    cancel: 'Cancel',
    send: 'Send',
  };
}

/** What the change prompt was opened for: the commits, and whether they are the picked ones. */
export interface ChangeRequest {
  shas: readonly string[];
  picked: boolean;
}

/** Why the AI terminal cannot take a prompt now (AI off or not known yet), or null. */
export const aiTerminalReason = (ai: Pick<AiIdentity, 'off' | 'ready' | 'notReady'>): string | null => aiUnavailable(ai);

/** The commits a commit menu's change entry is for: the picks when this commit is one of them, else this one. */
export function changeShasFor(sha: string, picks: readonly string[]): readonly string[] {
  return picks.length >= 2 && picks.includes(sha) ? picks : [sha];
}

/** "Send" may run: something is left of the instruction once cleaned. */
export const changeSendable = (text: string): boolean => cleanText(text) !== '';

/** The change prompt goes away: the AI terminal became unavailable, or the picks it was opened for changed. */
export function changePromptGone(request: ChangeRequest, reason: string | null, picks: readonly string[]): boolean {
  if (reason !== null) return true;
  if (!request.picked) return false;
  return picks.length !== request.shas.length || picks.some((s, i) => s !== request.shas[i]);
}

/** The key sends the prompt: Mod+Enter, not while composing text. */
export function isSendKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; isComposing: boolean }): boolean {
  return e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && !e.isComposing;
}
