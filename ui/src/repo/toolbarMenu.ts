// The toolbar's Repository menu: opening, cloning and creating a repository, and switching
// to another. Entries whose back end is not there yet (AI tools) stay out.

import type { MenuEntry } from '../kit/ContextMenu';
import { REPO_MENU_TEXTS } from '../model/repo/texts';

const ENTRIES: readonly [keyof typeof REPO_MENU_TEXTS, string][] = [
  ['open', 'app.open'],
  ['clone', 'app.clone'],
  ['init', 'app.init'],
];

/** Each entry runs its command; it shows the command's chord and, when unavailable, the reason. */
export function repoMenuEntries(available: (id: string) => true | string, hint: (id: string) => string | null): MenuEntry<string>[] {
  const item = (key: keyof typeof REPO_MENU_TEXTS, id: string): MenuEntry<string> => {
    const reason = available(id);
    return { kind: 'item', key, label: REPO_MENU_TEXTS[key], action: id, trailing: hint(id) ?? undefined, disabled: reason === true ? null : reason };
  };
  return [...ENTRIES.map(([key, id]) => item(key, id)), { kind: 'separator', key: 'sep' }, item('switcher', 'app.switcher')];
}
