// The texts of the window's views before any repository view, and of the kit's shared parts
// (the discard question, the worktree menu).

import type { OperationKind } from '../api/app';
import type { Platform } from '../lib/platform';

// ---- Shared ----------------------------------------------------------------------------

export const CANCEL = 'Cancel';
export const TRY_AGAIN = 'Try again';
export const SHOW_LOGS = 'Show logs';
export const PANEL_FAILED = 'This panel hit an error.';
export const WINDOW_FAILED_TITLE = 'Something went wrong';
export const WINDOW_FAILED_BODY = 'Vorn hit an error in this window. Reload to carry on; your open tabs come back.';
export const RELOAD_WINDOW = 'Reload window';
/** A browser page whose window a newer page took over. */
export const OPEN_IN_ANOTHER_TAB = 'Vorn is open in another tab.';
export const REPORT_PROBLEM = 'Report a problem…';
export { FINISH_OPERATION, FULL_TABS } from '../model/app/texts';
export const withHint = (label: string, hint: string | null) => (hint ? `${label} (${hint})` : label);
export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// ---- Quit and Git missing -----------------------------------------------------------------

export const quitTitle = (n: number) => (n === 1 ? 'A clone is still running' : `${n} clones are still running`);
export const QUIT_BODY = 'Quitting stops them and removes what they cloned so far. You can clone them again later.';
export const QUIT_AND_STOP = 'Quit and stop clones';
export const KEEP_OPEN = 'Keep Vorn open';
export const QUEUED = 'Queued';

const STOPPING_PHRASES: Record<OperationKind, string> = {
  clone: 'the clone',
  signIn: 'the GitHub sign-in',
  githubLookup: 'the GitHub account check',
  remote: 'the fetch, pull or push',
  ai: 'the AI',
  commit: 'the commit',
  rebase: 'the rebase',
};

export function stoppingText(kinds: readonly OperationKind[]): string {
  const phrases = kinds.map((k) => STOPPING_PHRASES[k]);
  let list = 'git';
  if (phrases.length === 1) list = phrases[0]!;
  else if (phrases.length > 1) list = `${phrases.slice(0, -1).join(', ')} and ${phrases[phrases.length - 1]}`;
  return `Stopping ${list}…`;
}
export const STOPPING_SECOND = 'Vorn closes once it has stopped.';

export function installCommand(platform: Platform | ''): string | null {
  if (platform === 'windows') return 'winget install --id Git.Git -e';
  if (platform === 'macos') return 'xcode-select --install';
  return null;
}
export const GIT_MISSING_TITLE = "Git wasn't found";
export const GIT_MISSING_BODY = "Vorn runs the git command-line tool, and it isn't on your PATH.";
export const INSTALL_FROM_TERMINAL = 'Install it from a terminal:';
export const COPY = 'Copy';
export const COPIED = 'Copied';
export const SELECT_AND_COPY = 'Select and copy';
export const OR_DOWNLOAD = 'Or download it from ';
export const DOWNLOAD = 'Download it from ';
export const THEN_TRY_AGAIN = ', then try again.';
export const GIT_DOWNLOAD_URL = 'https://git-scm.com/downloads';
export const GIT_DOWNLOAD_HOST = 'git-scm.com';
export const RETRY = 'Retry';
export const CHECKING = 'Checking…';

// ---- Palette -------------------------------------------------------------------------------

export const PALETTE_LABEL = 'Command palette';
export const PALETTE_INPUT = 'Type a command';
export const PALETTE_EMPTY = 'No matching commands';

// ---- Window controls -------------------------------------------------------------------------

export const MINIMIZE = 'Minimize';
export const MAXIMIZE = 'Maximize';
export const RESTORE = 'Restore';
export const CLOSE_WINDOW = 'Close';

// ---- Tab bar -----------------------------------------------------------------------------------

export const OPEN_REPOSITORIES = 'Open repositories';
export const START = 'Start';
export const SETTINGS = 'Settings';
export const SETTINGS_UPDATE = 'Settings, update available';
export const NEW_TAB = 'New tab';
export const closeLabel = (label: string) => `Close ${label}`;
export const onWorktree = (name: string) => `On worktree ${name}`;
export const deletingWorktree = (name: string) => `Deleting worktree ${name}…`;
export const linkedWorktrees = (n: number) => (n === 1 ? '1 linked worktree' : `${n} linked worktrees`);

// ---- Workspace ------------------------------------------------------------------------------------

export const cantOpen = (label: string) => `${label} can't be opened. The folder was moved or deleted, or isn't a git repository.`;
export const CLOSE_TAB = 'Close tab';
export const REMOVING_FOLDER = 'Removing its folder from disk.';

// ---- Start page ------------------------------------------------------------------------------------

export const OPEN_FROM_DISK = 'Open from disk…';
export const CLONE = 'Clone…';
export const NEW_REPOSITORY = 'New repository…';
export const LIBRARY_EMPTY_HINT = 'Repos you open, clone or create collect here.';
export const LIBRARY_VIEWS = 'Library views';
export const LIBRARY = 'Library';
export const ALL_REPOSITORIES = 'All repositories';
export const MISSING = 'Missing';
export const GROUPS = 'Groups';
export const NEW_GROUP = 'New group…';
export const GROUP_HINT = 'A group is a list of repos you make. It shows as a chip in the title bar.';
export const subgroupsOf = (name: string) => `Subgroups of ${name}`;
export const GITHUB_OWNERS = 'GitHub owners';
export const FOLDERS = 'Folders';
export const showAll = (n: number) => `${n} · show all`;
export const showFewer = (n: number) => `${n} · show fewer`;
export const ADD_FROM_FOLDER_RAIL = 'Add repos from a folder…';
export const scanHint = (example: string) => `Scan a folder like ${example} once`;
export const exampleFolder = (platform: Platform) => (platform === 'windows' ? '~\\dev' : '~/dev');

export const subtitleAll = (n: number) => (n === 1 ? '1 repository' : `${n} repositories`);
export const placeholderAll = (n: number) => (n < 10 ? `Filter ${n} repositories` : `Filter ${n} by name, path, branch or group`);
export const MISSING_SUBTITLE = 'Folders Vorn can’t find anymore';
export const placeholderIn = (n: number, name: string) => `Filter ${n} in ${name}`;
export const placeholderGroup = (n: number, name: string) => `Filter ${n} in ${name} and its subgroups`;
export const repoCount = (n: number) => (n === 1 ? '1 repo' : `${n} repos`);
export const ownerSubtitle = (n: number, free: number) => `${n} repos, by their clone URL · ${free} in no group`;
export const folderSubtitle = (n: number, free: number) => `${n} repos in this folder and below · ${free} in no group`;
export const matchedOf = (matched: number, total: number) => `${matched} of ${total}`;
export const SORT = 'Sort';
export const RECENT = 'Recent';
export const NAME = 'Name';
export const removeMissingLabel = (n: number) => (n === 1 ? 'Remove from library…' : n === 2 ? 'Remove both from library…' : `Remove all ${n} from library…`);
export const EDIT_GROUP = 'Edit group…';
export const REMOVE_FROM_LIBRARY = 'Remove from library';
export const LOCATE_ON_DISK = 'Locate on disk…';
export const CLONE_AGAIN_MENU = 'Clone again…';
export const NO_CLONE_URL = 'No clone URL on record';
export const CANCEL_CLONE = 'Cancel this clone';
export const removedOne = (label: string) => `Removed ${label} from the library`;
export const removedMany = (n: number) => `Removed ${n} repositories from the library`;
export const confirmRemoveMissing = (n: number) =>
  n === 1
    ? 'Remove 1 missing repository from your library? Its group and alias stay.'
    : `Remove ${n} missing repositories from your library? Their groups and aliases stay.`;
export const REMOVE = 'Remove';
export const UNDO = 'Undo';
export const FIRST_RUN_TITLE = 'Open your first repository';
export const FIRST_RUN_BODY = 'Vorn keeps every repo you open, clone or create in your library. After this one, none of them needs the folder picker again.';
export const TILE_OPEN = 'Pick a folder that holds a repo. The system picker, this once.';
export const TILE_CLONE = 'From your GitHub repositories or any URL.';
export const TILE_NEW = 'Run git init in a folder you pick.';
export const ALREADY_HAVE = 'Already have a folder full of repos, like';
export const ADD_ALL = '? Add them all in one go.';
export const ADD_FROM_FOLDER = 'Add from a folder…';
export const REOPEN_FAILED = "Couldn't reopen your last repository. ";
export const nothingMatches = (q: string) => `Nothing in your library matches “${q}”.`;
export const NOTHING_MATCHES_BODY = 'It may be on disk but never opened in Vorn, or not cloned yet.';
export const searchGithubFor = (q: string) => `Search GitHub for “${q}”`;
export const EMPTY_GROUP = 'This group has no repositories.';
export const NOT_IN_LIBRARY = 'Not in your library?';
export const MORE_REPOS_HINT = 'More repos in one folder? Add them all at once, so';
export const FINDS_THEM_TOO = 'finds them too.';
export const HIDE_HINT = 'Hide this hint';
export const NO_REPOSITORY_OPEN = 'No repository open';
export const gitVersion = (v: string | null) => (v ? `git ${v}` : 'git unknown');

// ---- Library list ---------------------------------------------------------------------------------

export const TODAY = 'Today';
export const NEW_BADGE = 'New';
export const OPEN_BADGE = 'Open';
export const CLONING = 'Cloning…';
export const FOLDER_NOT_FOUND = 'Folder not found';
export const DETACHED = 'HEAD';
export const seenAt = (when: string) => `Seen at the last open or fetch, ${when}`;
export const changesText = (n: number) => (n === 1 ? '1 change' : `${n} changes`);
export const NOW = 'Now';
export const clonedWhen = (when: string) => `Cloned ${when}`;
export const addedWhen = (when: string) => `Added ${when}`;
export const NOT_OPENED_YET = 'Not opened yet';
export const LOCATE = 'Locate…';
export const CLONE_AGAIN = 'Clone again';
export const LIBRARY_LIST_LABEL = 'Library';
export const COLUMN_NAME = 'Name';
export const COLUMN_BRANCH = 'Branch';
export const COLUMN_GROUP = 'Group';
export const COLUMN_OPENED = 'Opened';

// ---- Discard question --------------------------------------------------------------------------

export const DISCARD_TEXTS = {
  title: 'Discard changes?',
  body: "What you changed here isn't saved.",
  discard: 'Discard',
  keep: 'Keep editing',
};

export const WORKTREE_TEXTS = {
  main: 'Main worktree',
  deleting: 'Deleting the worktree…',
  current: 'Current worktree',
  missing: 'The worktree folder is missing',
  close: (name: string) => `Close worktree ${name}`,
  delete: (name: string) => `Delete worktree ${name}…`,
  deleteWithBranch: (name: string, branch: string) => `Delete worktree ${name} and branch ${branch}…`,
  copy: 'Copy worktree path',
};
