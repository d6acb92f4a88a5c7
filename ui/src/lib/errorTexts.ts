// Every sentence the interface shows for a failure: one per error kind and detail code,
// one per provider for the AI kinds, and the sign-in and host-key fixes.

/** Sentences of the error kinds other than the AI kinds. */
export const KIND_SENTENCES = {
  gitMissing: "Git wasn't found on PATH.",
  notARepo: "That folder isn't a git repository.",
  git: "Git reported an error.",
  io: "Something went wrong reading from disk.",
  settings: "Vorn couldn't read or save its settings.",
  repoRead: "Vorn couldn't read the repository.",
  unknownCommit: "That commit isn't in the repository anymore.",
  staleDiff: "The file changed. The diff has been reloaded.",
  repoBusy: "Another git process is using this repository. Try again in a moment.",
  hookFailed: "A commit hook stopped the commit.",
  nothingToCommit: "Nothing is staged to commit.",
  noRemote: "This repository has no remote.",
  pushRejected: "The remote has commits you don't have yet, so it rejected the push.",
  authFailed: "Git couldn't sign in to the remote.",
  ssoBlocked: "GitHub single sign-on blocked this. Approve it for the org, then try again.",
  hostKeyUnknown: "SSH doesn't trust this host yet. Connect to it once from a terminal to accept its key.",
  hostKeyChanged: "The remote host's SSH key changed. Don't connect until you know why.",
  networkFailed: "Vorn couldn't reach the remote.",
  timedOut: "The remote stopped responding.",
  cancelled: "Cancelled.",
  staleLease: "The remote branch moved since you last fetched. Fetch, then try again.",
  localChanges: "Your local changes would be overwritten.",
  branchExists: "A branch with that name already exists.",
  invalidRefName: "That isn't a valid branch or tag name.",
  remoteExists: "A remote with that name already exists.",
  invalidRemoteName: "Remote names can't contain spaces, ~ ^ : ? * [ \\ .. @{ or //, start with -, . or /, end with / or .lock, or have a part that starts with . or ends with .lock.",
  invalidUrl: "That isn't a URL git can use. Use https://…, ssh://… or git@host:path.",
  branchNotMerged: "That branch has commits that aren't on any other branch.",
  worktreeDirty: "That worktree has modified or untracked files.",
  upstreamGone: "The upstream branch no longer exists on the remote.",
  tagExists: "A tag with that name already exists.",
  emptyCommit: "The change is already on this branch, so there's nothing to commit.",
  conflictMarkers: "That file still has conflict markers.",
  destinationExists: "That folder already exists and isn't empty.",
  repoNotFound: "That repository doesn't exist, or you don't have access to it.",
  insideRepo: "That folder is inside another repository.",
  githubFailed: "GitHub didn't answer as expected. Try again in a moment.",
  invalidCloneUrl: "That isn't a clone URL. Use https://…, ssh://… or git@host:path.",
  invalidFolderName: "Windows can't use that folder name. Pick another.",
  cloneParentMissing: "The folder to clone into is gone. Choose another with Change…",
  editorMissing: "The editor didn't open. Is it installed? Pick another in Settings.",
  editorArgsUnsafe: "This path can't be passed safely to a .cmd or .bat editor.",
  terminalFailed: "The terminal couldn't start.",
  updateFailed: "The update couldn't be installed.",
  cliFailed: "The vorn command couldn't be changed.",
  logsFailed: "The log folder couldn't be opened.",
} as const;

export type AiProvider = 'claude' | 'copilot';

/** The AI kinds that have one sentence per provider. */
export const AI_SENTENCES = {
  aiMissing: {
    claude: 'Claude Code wasn\'t found. Install it, then try again.',
    copilot: 'GitHub Copilot CLI wasn\'t found. Install it, then try again.',
  },
  aiOutdated: {
    claude: 'Claude Code is too old for Vorn. Update it with claude update.',
    copilot: 'GitHub Copilot CLI is too old for Vorn. Update it, then try again.',
  },
  aiNotAllowed: {
    claude: 'Claude isn\'t allowed in this repository.',
    copilot: 'Copilot isn\'t allowed in this repository.',
  },
  aiAuth: {
    claude: 'Claude Code isn\'t signed in. Run claude in a terminal and sign in.',
    copilot: 'GitHub didn\'t accept this account for Copilot. Run gh auth login in a terminal and sign in again.',
  },
  aiLimit: {
    claude: 'Claude\'s usage limit is reached. Try again later.',
    copilot: 'Copilot\'s usage limit is reached. Try again later.',
  },
  aiTimedOut: {
    claude: 'Claude took too long to answer.',
    copilot: 'Copilot took too long to answer.',
  },
  aiFailed: {
    claude: 'Claude\'s answer couldn\'t be used. Try again.',
    copilot: 'Copilot\'s answer couldn\'t be used. Try again.',
  },
  aiModel: {
    claude: 'Claude\'s model isn\'t available. Check your Claude plan.',
    copilot: 'Copilot\'s model isn\'t available on this plan. Check your Copilot plan or ask your admin.',
  },
  aiUnsupported: {
    claude: 'Claude can\'t merge this file: it\'s binary, a submodule or too large.',
    copilot: 'Copilot can\'t merge this file: it\'s binary, a submodule or too large.',
  },
} as const;

export const AI_OFF_SENTENCE = 'AI is off for this repository.';

/** `aiAccount`: the login to sign in with, else the profile (or the repository's own configuration). */
export function aiAccountSentence(login: string | null, profile: string | null): string {
  if (login) return `Sign in to gh as ${login}`;
  return `Add a GitHub account to ${profile ?? 'this repository\'s git config'} to use Copilot`;
}

/** Provider names in running text and in labels. */
export const PROVIDER_TEXT: Record<AiProvider, string> = { claude: 'Claude', copilot: 'Copilot' };
export const PROVIDER_LABEL: Record<AiProvider, string> = { claude: 'Claude', copilot: 'GitHub Copilot' };
/** Whether a provider bills to a GitHub account. */
export const PROVIDER_NEEDS_GITHUB: Record<AiProvider | 'none', boolean> = { claude: false, copilot: true, none: false };

/**
 * Every error kind that has its sentence here: those of KIND_SENTENCES and AI_SENTENCES,
 * `aiOff` (one sentence for both providers) and `aiAccount` (built from the account).
 */
export const ERROR_KINDS: readonly string[] = [
  ...Object.keys(KIND_SENTENCES),
  ...Object.keys(AI_SENTENCES),
  'aiOff',
  'aiAccount',
];

export function promptWithResumeSentence(provider: AiProvider): string {
  return `A resumed ${PROVIDER_TEXT[provider]} session takes no prompt.`;
}

/** Sentences of the refusal detail codes. */
export const CODE_SENTENCES = {
  branchInWorktree: "That branch is checked out in another worktree. Open that worktree to work on it there.",
  branchCheckedOut: "That branch is checked out. Switch to another branch first.",
  noSuchBranch: "That branch doesn't exist anymore.",
  noSuchRemoteBranch: "That remote branch doesn't exist anymore. Fetch to refresh the list.",
  noSuchRef: "That branch or tag doesn't exist anymore.",
  noSuchTag: "That tag doesn't exist anymore.",
  noSuchCommit: "That commit isn't in the repository anymore.",
  unknownRemote: "That remote doesn't exist anymore.",
  unusableBranchName: "Vorn can't work with a branch named like that.",
  unusableTagName: "Vorn can't work with a tag named like that.",
  malformedSha: "Vorn sent a malformed commit id.",
  malformedRevision: "Vorn sent a malformed branch, tag or commit.",
  notABranchRef: "Only branches can be dragged and dropped.",
  headDetached: "HEAD is detached. Check out a branch first.",
  headUnborn: "This branch has no commits yet.",
  notFastForward: "That branch has commits of its own, so it can't be fast-forwarded.",
  noUpstream: "This branch has no upstream branch.",
  upstreamNotRemote: "The upstream isn't a remote branch.",
  severalPushUrls: "This remote has several push URLs. Edit them in git config.",
  severalUrls: "This remote has several URLs. Edit them in git config.",
  noSuchWorktree: "That worktree is no longer registered. The list is refreshed.",
  mainWorktree: "The main worktree can't be deleted.",
  worktreeLocked: "That worktree is locked. Unlock it with git worktree unlock first.",
  onlyWorktree: "That's the repository's only worktree, so it can't be deleted here.",
  operationInProgress: "A merge, rebase, cherry-pick or revert is in progress. Finish or abort it first.",
  unresolvedConflicts: "Some files still have conflicts. Resolve them first.",
  nothingToAbort: "There's nothing to abort.",
  nothingToContinue: "There's nothing to continue.",
  nothingToSkip: "There's no step to skip. Abort instead.",
  noConflictsToUndo: "There are no conflicts to undo.",
  notConflicted: "That file has no conflicts anymore.",
  noConflictRegions: "This file can't be split into conflicts. Pick a side for the whole file.",
  regionChoicesMismatch: "The file changed. Pick again.",
  nothingToAmend: "There's no commit to amend.",
  nothingStaged: "Nothing is staged.",
  nothingToReview: "There are no changes to review.",
  noMergeBase: "These branches share no history.",
  emptySummary: "The summary is empty.",
  nulInMessage: "The message holds a character git can't store.",
  multilineSummary: "A commit summary must be a single line.",
  nothingToStash: "There are no changes to stash.",
  emptyPlan: "The plan has no commits.",
  emptyPlannedCommit: "A planned commit has no changes.",
  tooManyPlannedCommits: "The plan has too many commits.",
  changePlannedTwice: "A change is planned in two commits.",
  noSuchChange: "A planned change isn't in the working tree anymore.",
  noSuchPlannedCommit: "The commit you picked a profile for isn't in the plan.",
  refineWithoutDraft: "There's no message to refine. Write one first.",
  notOnCurrentBranch: "Only commits on the checked-out branch can be edited.",
  branchMoved: "The branch moved. Check your edits and apply again.",
  nothingToEdit: "There are no changes to apply.",
  editedTwice: "A commit is edited twice.",
  tooManyToRewrite: "That commit is too far back to edit.",
  shallowHistory: "That commit's parent isn't in this shallow clone. Fetch more history first.",
  unconvertibleEncoding: "Vorn can't convert that commit's text encoding to UTF-8.",
  rewritesPushed: "Some of these commits were pushed. Confirm to rewrite them.",
  squashBlocked: "These commits can't be squashed together.",
  pathOutsideRepo: "That path isn't inside the repository.",
  notARepoFile: "That isn't a file in the repository.",
  noPaths: "No files were picked.",
  notUntracked: "Only untracked files can be deleted.",
  notAFile: "Only files can be deleted.",
  noSuchHunk: "That change isn't in the diff anymore.",
  hunkTooLarge: "That hunk is too large to stage on its own.",
  whitespaceBlindDiff: "Show whitespace changes to stage or discard part of this file.",
  wrongDiffSide: "That action doesn't fit this diff.",
  invalidIgnoreRule: "That can't be written as an ignore rule.",
  ignoreTracked: "Some of these files are tracked.",
  gitignoreNotAFile: "The .gitignore here isn't a regular file, so Vorn can't edit it.",
  gitignoreTempExists: "A file named .gitignore.vorn-tmp is in the way. Remove it to ignore files from Vorn.",
  fileNotInCommit: "That file isn't in this commit.",
  fileTooLarge: "That file is too large to open.",
  restoreBlocked: "Something in the way would be overwritten or deleted: a folder, or a file where a folder should be.",
  tooManyTerminals: "Too many terminals are open. Close one and try again.",
  tooManyRepoTerminals: "Too many terminals are open in this repository. Close one and try again.",
  terminalSize: "The terminal is too small or too large.",
  notAByte: "The terminal got input it can't send.",
  promptEmpty: "The prompt is empty.",
  promptTooLong: "The prompt is too long.",
  promptControlChar: "The prompt holds a control character.",
  promptLeadingDash: "The prompt can't start with '-'.",
  promptWithResume: "A resumed AI session takes no prompt.",
  editorTemplateInvalid: "Arguments need {path}. {line} works only when opening a file.",
  editorNotFound: "That path isn't a program or app Vorn can start.",
  editorInvalid: "Give the editor a name, and keep to 16 editors.",
  pathNotAbsolute: "Vorn needs the full path of the folder.",
  nameEmpty: "The name is empty.",
  nameTooLong: "The name is too long.",
  nameControlChar: "The name holds a control character.",
  tooManyTabs: "Too many tabs are open. Close one and try again.",
  duplicateTab: "That repository is already open in a tab.",
  activeTabNotOpen: "That tab isn't open anymore.",
  tooManyGroups: "There are too many groups.",
  invalidGroupId: "Vorn sent a malformed group.",
  duplicateGroupId: "Two groups have the same id.",
  tooManyGroupRepos: "That group holds too many repositories.",
  repoInTwoGroups: "A repository can be in one group only.",
  tooManyAllGroups: "You have 256 groups and subgroups, the most there can be.",
  groupParentInvalid: "That group can't go there.",
  subgroupSetsProfile: "A subgroup takes its profile from its top group.",
  groupHueInvalid: "A group colour must be a hue from 0 to 359.",
  topGroupNeedsColor: "A group needs a colour.",
  tooManyProfiles: "You have 16 profiles, the most there can be.",
  unknownProfile: "That profile isn't in your list any more. Pick another.",
  identityInvalid: "Use a name and email without < or > or line breaks.",
  githubLoginInvalid: "That isn't a GitHub username.",
  githubAccountMismatch: "You signed in to a different GitHub account than this one. Sign in again with the right account.",
  signingKeyInvalid: "Put the key on one line.",
  profileFileExists: "A profile file with that name already exists. Pick another name.",
  profileFileMissing: "That profile's file is gone. Pick another profile.",
  profileHasNoIdentity: "That profile has no name or email. Add them in Settings, or pick another.",
  globalConsentNeeded: "Allow Vorn to change your global git config first.",
  includeValueInvalid: "A path or pattern is empty or has a line break in it.",
  globalConfigLocked: "Another program is changing your global git config (its .lock file exists). Try again in a moment.",
  globalDefaultUneditable: "The first include in your global git config is written in a form Vorn can't change. Edit it by hand.",
  globalRuleOrderBlocked: "Your global git config has an include below one of Vorn's rules. Move it above them, then try again.",
  globalConfigOff: "Git's global config is switched off here (GIT_CONFIG_GLOBAL is empty), so Vorn can't change it.",
  shellNotFound: "That path isn't a program Vorn can start.",
  avatarsOff: "Author pictures are turned off in Settings.",
  noUpdateReady: "No update is ready to install.",
  updatesOff: "Updates run only in release builds.",
  noUpdateToDownload: "There is no update to download.",
  badQuery: "That search can't be run.",
  tooManyLibraryPaths: "Too many repositories at once.",
  tooManyRefs: "Too many branches to check at once.",
  scanRootMissing: "That folder doesn't exist anymore.",
  promptGone: "That question has already closed.",
  wrongPromptAnswer: "That answer doesn't fit the question.",
  credentialNotSaved: "The sign-in couldn't be remembered.",
} as const;

export interface FixText {
  title: string;
  fix: string;
  command?: string;
}

export const SIGN_IN_FIXES = {
  sshNoKey: {
    title: 'Add your key to ssh-agent',
    fix: 'No key is loaded in ssh-agent. Load yours with ssh-add, and make sure that key is added to your account on the host.',
    command: 'ssh-add',
  },
  sshRefused: {
    title: 'The remote refused your SSH key',
    fix: 'Make sure this key is added to your account on the host, then try again.',
  },
  githubToken: {
    title: 'GitHub needs a token, not your password',
    fix: 'Sign in with GitHub CLI or a personal access token, then try again.',
    command: 'gh auth login',
  },
  httpsRefused: {
    title: 'The remote refused your saved sign-in',
    fix: 'It may have expired or been revoked. Sign in again with a current token.',
  },
  helperMac: {
    title: 'Git has nowhere to keep a sign-in',
    fix: 'Set up the macOS keychain helper (osxkeychain), then try again and sign in once.',
    command: 'git config --global credential.helper osxkeychain',
  },
  helperWindows: {
    title: 'Git has nowhere to keep a sign-in',
    fix: 'Use Git Credential Manager, which Git for Windows installs, then try again and sign in once.',
    command: 'git config --global credential.helper manager',
  },
  helperOther: {
    title: 'Git has nowhere to keep a sign-in',
    fix: 'Set up a credential helper, then try again and sign in once.',
    command: 'git config --global credential.helper cache',
  },
} as const satisfies Record<string, FixText>;

export const HOST_KEY_FIX_TEXT =
  'Someone may be intercepting the connection, or the host\'s key was replaced. If you trust the change, forget the old key and connect again.';

export function hostKeyTitle(host: string): string {
  return `The SSH key of ${host} changed`;
}

export function hostKeyCommand(host: string): string {
  return `ssh-keygen -R ${host}`;
}

/** Console warning of a failed operation. */
export function failedText(what: string): string {
  return `${what} failed`;
}
