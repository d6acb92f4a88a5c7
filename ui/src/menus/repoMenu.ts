// The menu of a repository's tab: its worktrees, its alias and closing it.

import { folderName } from '../lib/names';
import type { MenuEntry } from '../kit/ContextMenu';
import { worktreeEntries, type WorktreeAction, type WorktreeModel } from '../kit/worktreeMenu';

export type RepoAction = { kind: 'alias' } | { kind: 'removeAlias' } | { kind: 'close' } | { kind: 'worktree'; action: WorktreeAction };

export interface RepoMenuInput {
  alias: string | null;
  /** The worktree menu's model when the repository has linked worktrees. */
  worktrees: WorktreeModel | null;
  /** "Close tab", or none for no close item. */
  closeLabel: string | null;
  closeRefusal: string | null;
}

export const REPO_MENU_TEXTS = {
  worktree: 'Worktree',
  setAlias: 'Set alias…',
  removeAlias: 'Remove alias',
  closeTab: 'Close tab',
  aliasTitle: (path: string) => `Alias for ${folderName(path)}`,
  aliasField: 'Alias',
  save: 'Save',
};

export function repoMenuEntries(m: RepoMenuInput): MenuEntry<RepoAction>[] {
  const T = REPO_MENU_TEXTS;
  const out: MenuEntry<RepoAction>[] = [];
  if (m.worktrees && m.worktrees.worktrees.length > 1) {
    const entries = worktreeEntries(m.worktrees).map((e): MenuEntry<RepoAction> =>
      e.kind === 'item' ? { ...e, action: { kind: 'worktree', action: e.action } } : (e as MenuEntry<RepoAction>),
    );
    out.push({ kind: 'submenu', key: 'worktree', label: T.worktree, entries }, { kind: 'separator', key: 'sep-worktree' });
  }
  out.push({ kind: 'item', key: 'alias', label: T.setAlias, action: { kind: 'alias' }, icon: 'rename' });
  if (m.alias) out.push({ kind: 'item', key: 'removeAlias', label: T.removeAlias, action: { kind: 'removeAlias' }, icon: 'close' });
  if (m.closeLabel !== null) {
    out.push({ kind: 'separator', key: 'sep-close' }, { kind: 'item', key: 'close', label: m.closeLabel, action: { kind: 'close' }, disabled: m.closeRefusal, icon: 'close' });
  }
  return out;
}

/** The alias to write for a name typed in the alias dialog: none when it is the folder name. */
export function aliasFor(path: string, typed: string): string | null {
  const t = typed.trim();
  return t === '' || t === folderName(path) ? null : t;
}

/** Why a typed name cannot be used, or null. */
export function nameProblem(text: string): string | null {
  const t = text.trim();
  if ([...t].length > 64) return 'Keep it to 64 characters';
  if (/[\u0000-\u001f\u007f-\u009f]/.test(t)) return 'Leave out tabs and other control characters';
  return null;
}
