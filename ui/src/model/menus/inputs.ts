// What the repository, group and worktree menus are given and what their choices say: the
// workspace builds and runs them in the model, the menus turn them into entries.

import type { AiChoice, RepoAi } from '../../api/ai';
import type { Profile, ProfileList } from '../../api/profiles';
import type { GroupColour, RepoGroup } from '../../api/settings';

export interface WorktreeRecord {
  path: string;
  name: string;
  branch: string | null;
  target: string | null;
  missing: boolean;
}

export type WorktreeAction =
  | { kind: 'switch'; path: string }
  | { kind: 'close'; path: string }
  | { kind: 'delete'; path: string; branch: string | null }
  | { kind: 'copy'; path: string };

export interface WorktreeModel {
  worktrees: readonly WorktreeRecord[];
  home: string;
  shown: string;
  deleting: ReadonlySet<string>;
  isOpen: (path: string) => boolean;
  openRefusal: string | null;
  closeRefusal: string | null;
}

export type RepoAction =
  | { kind: 'alias' }
  | { kind: 'removeAlias' }
  | { kind: 'close' }
  | { kind: 'worktree'; action: WorktreeAction }
  | { kind: 'moveToGroup'; id: string }
  | { kind: 'newGroup' }
  | { kind: 'leaveGroup' }
  | { kind: 'profile'; path: string; file: string | null }
  | { kind: 'ai'; path: string; choice: AiChoice | null };

/** The repository's place among the groups, for the group entries. */
export interface RepoMenuGroups {
  groups: readonly RepoGroup[];
  /** The group that lists it, or null. */
  current: string | null;
  full: (id: string) => boolean;
}

/** The profile choice, for the "Profile" submenu. */
export interface RepoMenuProfiles {
  /** The repository's path, or the reason it cannot be chosen for yet. */
  target: { path: string } | { refusal: string };
  profiles: readonly Profile[];
  global: Pick<ProfileList['global'], 'default' | 'rules'>;
  /** The profile chosen for the repository itself, or null for automatic. */
  current: string | null;
}

/** The AI choice, for the "AI" submenu. */
export interface RepoMenuAi {
  /** The repository's path, or the reason its AI cannot be chosen yet. */
  target: { path: string } | { refusal: string };
  /** What the back end last said of the repository's AI, when it is known. */
  current: RepoAi | null;
}

export interface RepoMenuInput {
  alias: string | null;
  /** The worktree menu's model when the repository has linked worktrees. */
  worktrees: WorktreeModel | null;
  /** "Close tab", or none for no close item. */
  closeLabel: string | null;
  closeRefusal: string | null;
  groups?: RepoMenuGroups;
  profiles?: RepoMenuProfiles;
  ai?: RepoMenuAi;
}

export type GroupAction =
  | { kind: 'rename' }
  | { kind: 'edit' }
  | { kind: 'colour'; colour: GroupColour | null }
  | { kind: 'groupProfile'; file: string | null }
  | { kind: 'newSubgroup' }
  | { kind: 'moveInto'; parent: string | null }
  | { kind: 'openAll' }
  | { kind: 'delete' };

export interface GroupMenuInput {
  id: string;
  groups: readonly RepoGroup[];
  profiles: readonly Profile[];
  global: Pick<ProfileList['global'], 'default' | 'rules'>;
  /** Repositories of its subtree not open yet. */
  closed: number;
  /** Tabs open now. */
  openTabs: number;
}

export type CombinedAction = { owner: 'repo'; action: RepoAction } | { owner: 'group'; action: GroupAction };
