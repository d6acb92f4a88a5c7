// The toolbar's Repository menu: opening, cloning and creating a repository, allowing the
// repository's AI tool or taking a tool's permission back, and switching to another.

import type { MenuEntry } from '../kit/ContextMenu';
import { PROVIDER_TEXT, type AiProvider } from '../lib/errorTexts';
import { aiUnavailable, type AiIdentity } from '../model/ai/identity';
import { aiTexts } from '../model/ai/texts';
import { REPO_MENU_TEXTS } from '../model/repo/texts';

/** The action of the entry that allows the repository's tool. */
export const ALLOW_AI = 'ai.allow';
const STOP_AI = 'ai.stop:';
/** The tool a "Stop allowing" entry names, or null for another action. */
export const stoppedTool = (action: string): AiProvider | null =>
  action.startsWith(STOP_AI) ? (action.slice(STOP_AI.length) as AiProvider) : null;

/** What the menu knows of the repository's AI. */
export interface ToolbarAi {
  identity: AiIdentity;
  /** The tools this repository allows. */
  allowed: readonly AiProvider[];
}

function aiEntries({ identity, allowed }: ToolbarAi): MenuEntry<string>[] {
  const out: MenuEntry<string>[] = [];
  if (identity.off || !allowed.includes(identity.provider)) {
    out.push({ kind: 'item', key: 'aiAllow', label: identity.text.menuAllow, action: ALLOW_AI, icon: 'sparkle', disabled: aiUnavailable(identity) });
  }
  for (const p of allowed) out.push({ kind: 'item', key: `aiStop:${p}`, label: aiTexts(PROVIDER_TEXT[p]).menuStopAllowing, action: `${STOP_AI}${p}`, icon: 'sparkle' });
  return out;
}

const ENTRIES: readonly [keyof typeof REPO_MENU_TEXTS, string][] = [
  ['open', 'app.open'],
  ['clone', 'app.clone'],
  ['init', 'app.init'],
];

/** Each entry runs its command; it shows the command's chord and, when unavailable, the reason. */
export function repoMenuEntries(available: (id: string) => true | string, hint: (id: string) => string | null, ai: ToolbarAi | null = null): MenuEntry<string>[] {
  const item = (key: keyof typeof REPO_MENU_TEXTS, id: string): MenuEntry<string> => {
    const reason = available(id);
    return { kind: 'item', key, label: REPO_MENU_TEXTS[key], action: id, trailing: hint(id) ?? undefined, disabled: reason === true ? null : reason };
  };
  const aiPart: MenuEntry<string>[] = ai ? [{ kind: 'separator', key: 'sepAi' }, ...aiEntries(ai)] : [];
  return [...ENTRIES.map(([key, id]) => item(key, id)), ...aiPart, { kind: 'separator', key: 'sep' }, item('switcher', 'app.switcher')];
}
