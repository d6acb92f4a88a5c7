// The texts of the references: the sidebar, the reference menus, and the confirmations and
// dialogs of reference actions.

/** "a", "a and b", "a, b and c", or "a, b, c and {n} more". */
export function nameList(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  if (names.length <= 3) return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
}

// ---- The sidebar ----------------------------------------------------------------------------

export const SCOPE_TEXTS = { label: 'Show branches', all: 'All', mine: 'Mine', contributed: '+ Contributed' };

export const SIDEBAR_TEXTS = {
  filter: 'Filter',
  filterLabel: 'Filter branches',
  tree: 'Branches and tags',
  detached: 'HEAD (detached)',
  none: 'None',
  addRemote: 'Add remote…',
  noMatch: 'No matching branches or tags',
  noBase: 'No base branch found. Pick one in Branches.',
  gone: 'gone',
  removingRemote: (name: string) => `Removing remote ${name}…`,
  footer: (base: string) => `Mine: branches with your commits that ${base} doesn't have.`,
};

// ---- The reference menus --------------------------------------------------------------------

export const MENU_TEXTS = {
  label: 'Reference actions',
  loading: 'Loading…',
  busy: 'Wait for the last change to finish',
  conflicts: 'Resolve conflicts first',
  finish: (op: string) => `Finish the ${op} first`,
  finishReview: (branch: string) => `Finish the review of ${branch} first`,
  oldGit: 'Needs git 2.40 or later',
  tooManyToMove: 'More than 300 commits to move',
  aiCantMerge: (ai: string, file: string) => `${ai} can't merge ${file}`,
  checking: 'Checking…',
  compareFailed: "Couldn't compare the branches",
  alreadyOut: 'Already checked out',
  firstCommit: 'Make a first commit first',
  noBranchPull: 'Check out a branch to pull',
  noUpstreamPull: 'No upstream to pull from',
  noRemote: 'No remote to push to',
  upstreamNotRemote: "The upstream isn't a remote branch",
  noChanges: 'No changes to stash',
  checkedOutCommit: "It's the checked-out commit",
  atCommit: 'Already at this commit',
  upToDate: 'Already up to date',
  deleting: (name: string) => `Deleting ${name}…`,
  deletingWorktree: 'Deleting the worktree…',
  worktreeMissing: 'The worktree folder is missing',
  cantDeleteCurrent: "Can't delete the checked-out branch",
  inWorktree: (name: string) => `Checked out in worktree ${name}`,
  sameNameOut: (name: string) => `A branch named ${name} is checked out`,
  currentUpstream: 'Current upstream',
  noRemotes: 'No remotes',
  rebasing: (name: string) => `Rebasing ${name}\u2026`,
  noChangesToReview: 'No changes to review',
};

// ---- Confirmations and dialogs -------------------------------------------------------------

export const CONFIRM_TEXTS = {
  delete: (name: string) => `Delete branch ${name}?`,
  deleteWithRemote: (name: string, remote: string) => `Delete branch ${name} and ${remote}/${name}? This deletes ${remote}/${name} for everyone.`,
  squashed: "git doesn't see squashed branches as merged; they'll be force-deleted.",
  forced: (name: string) => `${name} has commits that aren't on any other branch. Delete anyway?`,
  deleteRemote: (remote: string, name: string) => `Delete ${name} from ${remote}? This deletes it for everyone.`,
  stashDrop: (index: number) => `Drop stash@{${index}}? Its changes are lost.`,
  removeRemote: (remote: string, branches: readonly string[]) =>
    `Remove remote ${remote}? Its remote branches leave this repository. Nothing changes on the remote.` + (branches.length > 0 ? ` ${nameList(branches)} will have no upstream.` : ''),
  deleteTag: (name: string) => `Delete tag ${name}?`,
  deleteRemoteTag: (name: string, remote: string) => `Delete tag ${name} from ${remote}? This deletes it for everyone.`,
  deleteTagAndRemote: (name: string, remote: string) => `Delete tag ${name} here and on ${remote}? This deletes it from ${remote} for everyone.`,
  resetHard: (label: string, sha: string) => `Reset ${label} to ${sha.slice(0, 7)} and discard uncommitted changes to tracked files? Untracked files stay.`,
  resetToRemote: (name: string, remote: string, n: number) =>
    `Reset ${name} to ${remote}/${name}? ${n === 1 ? 'Your commit' : `Your ${n} commits`} on ${name} will be dropped. Uncommitted changes stay.`,
  deleteWorktree: (name: string, branch: string | null) =>
    branch === null ? `Delete worktree ${name}? Its folder is removed from disk.` : `Delete worktree ${name} and branch ${branch}? Its folder is removed from disk.`,
  worktreeDirty: (name: string) => `${name} has modified or untracked files. Delete them with the worktree?`,
  worktreeUnmerged: (name: string) => `${name} has commits that aren't on any other branch. Delete it with the worktree?`,
  buttons: { delete: 'Delete', anyway: 'Delete anyway', drop: 'Drop', remove: 'Remove', resetHard: 'Reset hard', reset: 'Reset' },
};

export const DIALOG_TEXTS = {
  newBranch: (short: string) => `New branch at ${short}`,
  rename: (name: string) => `Rename ${name}`,
  branchName: 'Branch name',
  checkout: 'Check out',
  create: 'Create',
  renameButton: 'Rename',
  newTag: (short: string) => `New tag at ${short}`,
  tagName: 'Tag name',
  message: 'Message (makes an annotated tag)',
  remoteChoice: (remote: string, name: string) => ({ rebase: `Rebase ${name} onto ${remote}/${name}`, reset: `Reset ${name} to ${remote}/${name}…` }),
  /** What each choice does with the local branch's own commits; a force-pushed remote branch is said first. */
  remoteChoiceNotes: (remote: string, name: string, commits: number, forcePushed: boolean) => {
    const onTop = commits === 1 ? 'Puts your commit on top' : `Puts your ${commits} commits on top`;
    return {
      rebase: forcePushed ? `${remote}/${name} was force-pushed. ${onTop}` : onTop,
      reset: commits === 1 ? 'Drops your commit' : `Drops your ${commits} commits`,
    };
  },
};

export const NAME_PROBLEMS = {
  branch: { badChar: 'Branch names can\'t contain spaces or ~ ^ : ? * [ \\', badShape: "Branch names can't start with - or end with / . or .lock", exists: 'A branch with that name already exists' },
  tag: { badChar: 'Tag names can\'t contain spaces or ~ ^ : ? * [ \\', badShape: "Tag names can't start with - or end with / . or .lock", exists: 'A tag with that name already exists' },
};
