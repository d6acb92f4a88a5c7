// The texts of a repository's menu on its tab: the worktrees, the alias, the AI choice.

import { folderName } from '../../lib/names';

export const TAB_MENU_TEXTS = {
  worktree: 'Worktree',
  setAlias: 'Set alias…',
  removeAlias: 'Remove alias',
  closeTab: 'Close tab',
  aliasTitle: (path: string) => `Alias for ${folderName(path)}`,
  aliasField: 'Alias',
  save: 'Save',
};

export const AI_MENU_TEXTS = {
  ai: 'AI',
  fromProfile: 'From profile',
  current: 'Current AI',
  openFirst: 'Open the repository first',
  reading: 'Reading the repository…',
} as const;
