// Records that travel between the interface and the back end, in their JSON form.
// Each command's subsystem owns its records; the shapes here follow those owners.

import type { AiProvider } from '../errorTexts';
import type { ClientLog } from '../error';
import type { RefKind } from '../util/refs';

export type { AiProvider, ClientLog };
export type Sha = string;
export type Path = string;

// ---- Start-up and application shell ---------------------------------------------------

export interface AppInfo {
  version: string;
  gitVersion: string | null;
  platform: string;
  homeDir: string | null;
  settingsExisted: boolean;
}

export interface CrashNotice {
  kind: 'panic' | 'unclean';
  relaunched: boolean;
}

export type CrashTestMode = 'panicMain' | 'panicThread' | 'renderApp' | 'renderGraph';

export interface LaunchRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type LaunchMessage =
  | { kind: 'ready'; status: string; target: LaunchRect | null }
  | { kind: 'listening' }
  | { kind: 'handoff' }
  | { kind: 'closeSplash' }
  | { kind: 'splashClosed' };

export type OperationKind = 'clone' | 'signIn' | 'githubLookup' | 'remote' | 'ai' | 'commit' | 'rebase';

// ---- Credential bridge ----------------------------------------------------------------

export type PromptOp = 'fetch' | 'push' | 'pushTag' | 'deleteRemoteBranch' | 'deleteRemoteTag' | 'clone';
export type PromptTarget = { repo: { path: string; op: PromptOp } } | { clone: { id: number; name: string } };
export type CredentialHelper = 'osxkeychain' | 'manager' | 'gh' | 'store' | 'other';
export type RememberChoice =
  | { kind: 'unavailable' }
  | { kind: 'byHelper'; helper: CredentialHelper }
  | { kind: 'offer'; helper: CredentialHelper };

export interface CredentialPrompt {
  id: number;
  target: PromptTarget;
  kind: 'username' | 'secret' | 'passphrase' | 'hostKey' | 'notice';
  host: string | null;
  username: string | null;
  keyFile: string | null;
  keyType: string | null;
  fingerprint: string | null;
  text: string | null;
  attempt: number;
  remember: RememberChoice;
}

export interface CredentialWait {
  target: PromptTarget;
  waiting: boolean;
}

export type CredentialAnswer =
  | { kind: 'credentials'; username: string; secret: string; remember: boolean }
  | { kind: 'text'; secret: string; remember: boolean }
  | { kind: 'yes' }
  | { kind: 'cancel' };

// ---- Settings, preferences and groups ---------------------------------------------------

export type NamedColour = 'secondary' | 'emphasised' | 'plaven-stack' | 'plaven-vacation' | 'plaven-billable';
export type GroupColour = NamedColour | number;

export interface RepoGroup {
  id: string;
  name: string;
  color: GroupColour | null;
  parent: string | null;
  repos: string[];
  profile: string | null;
}

export type EditorKind = 'vsCode' | 'vsCodeInsiders' | 'cursor' | 'windsurf' | 'vsCodium' | 'zed';
export type EditorChoice = EditorKind | { custom: string };

export interface CustomEditor {
  id: string;
  name: string;
  program: string;
  fileArgs: string;
  folderArgs: string;
}

export type FontChoice = { kind: 'default' } | { kind: 'system' } | { kind: 'family'; family: string };

export interface Preferences {
  avatars: boolean;
  diffMode: 'inline' | 'split';
  shell: { kind: 'default' } | { kind: 'path'; path: string };
  editor: EditorChoice;
  customEditors: CustomEditor[];
  theme: 'light' | 'dark' | 'system';
  zoom: number;
  uiFont: FontChoice;
  codeFont: FontChoice;
  keybindings: Record<string, string | null>;
}

export interface Settings {
  groups: RepoGroup[];
  aliases: Record<string, string>;
  baseBranches: Record<string, string>;
  lastOpenRepo: string | null;
  cloneParent: string | null;
  aiRepos: Record<string, AiProvider[]>;
  aiOverrides: Record<string, AiChoice>;
  openTabs: string[];
  preferences: Preferences;
  profileFiles: string[];
  globalConfigConsent: boolean;
  cliOffered: boolean;
  lastSeenVersion: string | null;
}

// ---- Library, opening and cloning -------------------------------------------------------

export type AddedBy = 'opened' | 'cloned' | 'created' | 'imported';

export interface LibraryEntry {
  path: string;
  lastOpened: string | null;
  cloneUrl: string | null;
  lastBranch: string | null;
  tracking: { ahead: number; behind: number; at: string } | null;
  addedBy: AddedBy;
  addedAt: string;
  cloning: { id: number; fresh: boolean } | null;
}

export interface LibraryView {
  revision: number;
  entries: LibraryEntry[];
  hintHidden: boolean;
}

export interface RepoSummary {
  path: string;
  name: string;
  alias: string | null;
  headBranch: string | null;
  isDetached: boolean;
  mainPath: string;
}

export interface RepoLocation {
  path: string;
  name: string;
}

export interface CloneRequest {
  id: number;
  url: string;
  name: string;
  parent: string;
  profile: string | null;
}

export interface CloneProgress {
  id: number;
  phase: 'preparing' | 'receiving' | 'resolving' | 'checkingOut';
  percent: number;
}

export type ScanEvent =
  | { kind: 'found'; path: string }
  | { kind: 'unreadable'; path: string; reason: 'noPermission' | 'other' }
  | { kind: 'progress'; folders: number; repos: number };

export interface ScanSummary {
  folders: number;
  repos: number;
  cancelled: boolean;
}

// ---- Working tree ------------------------------------------------------------------------

export type ChangeStatus = 'added' | 'modified' | 'deleted' | 'renamed' | 'copied' | 'typeChanged';

export interface FileChange {
  path: string;
  oldPath: string | null;
  status: ChangeStatus;
}

export type ConflictKind = 'bothModified' | 'bothAdded' | 'addedByUs' | 'addedByThem' | 'deletedByUs' | 'deletedByThem' | 'bothDeleted';
export type OperationName = 'merge' | 'rebase' | 'cherryPick' | 'revert';
export type PausedSide = { kind: 'branch'; name: string } | { kind: 'commit'; sha: Sha } | { kind: 'patch' } | { kind: 'revert' };

export interface PausedOperation {
  ours: PausedSide;
  theirs: PausedSide;
  step: { at: number; of: number } | null;
  commit: { sha: Sha; summary: string } | null;
  canSkip: boolean;
}

export interface RepoStatus {
  staged: FileChange[];
  unstaged: FileChange[];
  conflicted: { path: string; kind: ConflictKind }[];
  truncated: boolean;
  branch: string | null;
  upstream: string | null;
  remotes: string[];
  unborn: boolean;
  operation: OperationName | null;
  paused: PausedOperation | null;
}

export type DiffSide = { kind: 'unstaged' } | { kind: 'staged' } | { kind: 'commit'; sha: Sha } | { kind: 'range'; from: string; to: string };

export interface DiffRequest {
  path: string;
  oldPath: string | null;
  side: DiffSide;
  ignoreWhitespace: boolean;
}

export interface DiffLine {
  kind: 'context' | 'add' | 'del' | 'noNewline';
  text: string;
  marks: [number, number][];
  pair?: number;
}

export interface DiffHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  header: string;
  partial: boolean;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  oldPath: string | null;
  binary: boolean;
  truncated: boolean;
  fingerprint: string;
  hunks: DiffHunk[];
}

export interface HunkRequest {
  diff: DiffRequest;
  fingerprint: string;
  hunk: number;
}

export interface RestoreFilesRequest {
  paths: string[];
  source: 'commit' | 'parent';
  sha: Sha;
}

export type IgnoreRule = { kind: 'file'; path: string } | { kind: 'folder'; path: string } | { kind: 'extension'; ext: string };

export interface IgnoreRequest {
  rules: IgnoreRule[];
  untrack: boolean;
}

// ---- Commit graph and search ------------------------------------------------------------

export interface GraphOptions {
  wip: boolean;
  stashes: boolean;
}

export interface GraphRef {
  name: string;
  kind: RefKind;
  worktree: string | null;
}

export type LanePair = [number, number];

export interface GraphRow {
  sha: string;
  parents: Sha[];
  summary: string;
  author: number;
  time: number;
  lane: number;
  color: number;
  refs: number[];
  pass: LanePair[];
  up: LanePair[];
  down: LanePair[];
  stash: number | null;
  stashed: number[];
}

export interface GraphPage {
  snapshot: string;
  offset: number;
  total: number;
  complete: boolean;
  wip: boolean;
  stashes: boolean;
  refs: GraphRef[];
  authors: { name: string; email: string }[];
  rows: GraphRow[];
}

export interface CommitDetails {
  sha: Sha;
  parents: Sha[];
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerName: string;
  committerTime: number;
  message: string;
  files: FileChange[];
  filesTruncated: boolean;
}

export type SearchField = 'message' | 'author' | 'sha' | 'branch';

/** A term looks in one field, or in every field when `field` is null; any of `texts` matches. */
export interface SearchTerm {
  field: SearchField | null;
  texts: string[];
}

export interface SearchHit {
  row: number;
  sha: Sha;
  summary: string;
  authorName: string;
  time: number;
  matched: SearchField[];
  refs: GraphRef[];
}

export interface SearchSummary {
  snapshot: string;
  total: number;
  complete: boolean;
}

// ---- Commits and hooks -------------------------------------------------------------------

export type HookEvent =
  | { kind: 'started'; hook: string }
  | { kind: 'output'; hook: string; text: string }
  | { kind: 'finished'; hook: string; code: number };

export interface CommitRequest {
  message: string;
  amend: boolean;
  skipHooks: boolean;
  profile: string | null;
}

export interface AmendInfo {
  message: string;
  pushed: boolean;
}

export interface HookList {
  source: 'hooksDir' | 'hooksPath' | 'husky';
  dir: string;
  hooks: { name: string; command: string | null }[];
}

export interface SigningSettings {
  format: 'openpgp' | 'ssh';
  signCommits: boolean;
  key: string;
}

// ---- Branches, tags and worktrees --------------------------------------------------------

export interface RefList {
  head: { branch: string | null; target: Sha | null };
  local: { name: string; target: Sha; isHead: boolean; worktree: string | null }[];
  remote: { remote: string; name: string; target: Sha }[];
  remotes: { name: string; url: string | null; pushUrls: string[]; urlHasCredentials: boolean }[];
  tags: { name: string; target: Sha }[];
  worktrees: {
    path: string;
    name: string;
    branch: string | null;
    target: Sha | null;
    detached: boolean;
    current: boolean;
    missing: boolean;
  }[];
}

export interface TrackingRecord {
  name: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface RepoHead {
  path: string;
  branch: string | null;
  detached: boolean;
  missing: boolean;
  mainPath: string | null;
}

/** Request side only: the interface builds it from an answer's `keptStash` id for `continue_op`. */
export interface KeptStash {
  sha: Sha;
  finish: 'pop' | 'drop';
}

export interface OpResult {
  status: RepoStatus;
  head: Sha | null;
  /** The id of an automatic stash that stayed in the stash list. */
  keptStash: Sha | null;
}

export interface CheckoutRequest {
  target: { kind: 'local'; name: string } | { kind: 'commit'; sha: Sha };
  stash: boolean;
}

export interface CreateBranchRequest {
  name: string;
  at: Sha;
  checkout: boolean;
  stash: boolean;
}

export interface RenameBranchRequest {
  from: string;
  to: string;
}

export interface DeleteBranchRequest {
  name: string;
  force: boolean;
}

export interface SetUpstreamRequest {
  branch: string;
  upstream: string;
}

export interface RemoveWorktreeRequest {
  worktree: string;
  force: boolean;
  deleteBranch: boolean;
  forceBranch: boolean;
}

export interface CreateTagRequest {
  name: string;
  message: string | null;
  at: Sha;
}

export interface BaseRef {
  refName: string;
  short: string;
  branch: string;
  tip: Sha;
  auto: boolean;
}

export interface BranchReportRow {
  refName: string;
  short: string;
  remote: string | null;
  tip: Sha;
  ahead: number;
  behind: number;
  aheadCapped: boolean;
  behindCapped: boolean;
  commitsTotal: number;
  commitsMine: number;
  tipMine: boolean;
  ownership: 'mine' | 'contributed' | 'other';
  otherAuthor: string | null;
  lastTime: number;
  myCommits: { sha: Sha; time: number }[];
}

export interface BranchReport {
  base: BaseRef | null;
  detected: BaseRef | null;
  rows: BranchReportRow[];
  truncated: boolean;
}

export interface BranchCheck {
  refName: string;
  outcome: { kind: 'inBase'; squashed: boolean } | { kind: 'clean' } | { kind: 'conflicts'; files: number } | { kind: 'unknown' };
}

// ---- Remotes and synchronisation ---------------------------------------------------------

export interface FetchResult {
  newCommits: number;
  newest: Sha | null;
}

export interface PullRequest {
  mode: 'fastForward' | 'merge' | 'rebase';
  allowRewritten: boolean;
  stash: boolean;
}

export interface CheckoutRemoteRequest {
  remote: string;
  name: string;
  mode: 'auto' | 'rebase' | 'reset';
  stash: boolean;
}

export type PullOutcome =
  | { kind: 'upToDate' }
  | { kind: 'fastForwarded' }
  | { kind: 'merged' }
  | { kind: 'rebased' }
  | { kind: 'reset' }
  | { kind: 'stopped' }
  | { kind: 'needsChoice'; rewritten: boolean; local: number; remote: number };

export type PullResult = OpResult & { outcome: PullOutcome };

export interface FastForwardRequest {
  branch: string;
  to: string;
  stash: boolean;
}

export type DropReason =
  | 'sameCommit'
  | 'targetNotCheckedOut'
  | 'alreadyContains'
  | 'diverged'
  | 'remoteTarget'
  | 'remoteSource'
  | 'checkedOutElsewhere'
  | 'operationInProgress';

export interface DropOptions {
  fastForward: DropReason | null;
  merge: DropReason | null;
  rebase: DropReason | null;
}

export interface PushRequest {
  remote: string | null;
  branch: string | null;
  forceExpect: Sha | null;
  skipHooks: boolean;
}

export interface PushResult {
  upstream: string;
}

export interface RemoteTags {
  remote: string;
  tags: string[];
  truncated: boolean;
}

export interface UrlTestResult {
  heads: number;
}

export interface AddRemoteRequest {
  name: string;
  url: string;
  pushUrl: string | null;
}

export interface EditRemoteRequest {
  name: string;
  newName: string | null;
  url: string | null;
  pushUrl: { kind: 'keep' } | { kind: 'clear' } | { kind: 'set'; url: string };
}

export interface ForkParent {
  fullName: string;
  httpsUrl: string;
  sshUrl: string;
}

// ---- Operations, conflicts and stashes ---------------------------------------------------

export interface StashEntry {
  sha: Sha;
  index: number;
  message: string;
  summary: string;
  branch: string | null;
  parent: Sha;
  time: number;
}

export interface MergeRequest {
  source: string;
  stash: boolean;
}

export interface PickRequest {
  sha: Sha;
  stash: boolean;
}

export interface ResetRequest {
  to: string;
  mode: 'soft' | 'mixed' | 'hard';
}

/** `popStash`: the automatic stash kept while the operation was paused, by its id, or null. */
export interface AbortRequest {
  popStash: Sha | null;
}

export interface SkipRequest {
  popStash: Sha | null;
}

export interface ContinueRequest {
  kept: KeptStash | null;
}

export interface RestorePopRequest {
  stash: Sha;
}

export interface TakeSideRequest {
  paths: string[];
  side: 'ours' | 'theirs';
}

export type ConflictSegment =
  | { kind: 'common'; text: string }
  | { kind: 'conflict'; index: number; line: number; ours: string; base: string | null; theirs: string };

/** Intraline marks of one conflict region, one entry per line of each side. */
export interface RegionMarks {
  ours: unknown[];
  theirs: unknown[];
}

export interface ConflictFile {
  file: string;
  fingerprint: string;
  segments: ConflictSegment[];
  marks: RegionMarks[];
}

export type RegionChoice = { kind: 'ours' } | { kind: 'theirs' } | { kind: 'both' } | { kind: 'text'; text: string };

export interface ResolveRegionsRequest {
  file: string;
  fingerprint: string;
  choices: RegionChoice[];
}

export interface StashSaveRequest {
  message: string | null;
}

export interface StashFilesRequest {
  paths: string[];
}

export interface StashApplyRequest {
  sha: Sha;
  pop: boolean;
}

// ---- Squash, rewrite and rebase ------------------------------------------------------------

export interface SquashProgress {
  done: number;
  total: number;
  commit: string;
  aiFile: string | null;
}

export type SquashBlockReason =
  | { kind: 'noneOnBranch' }
  | { kind: 'oneCommit' }
  | { kind: 'insideMerge'; sha: Sha }
  | { kind: 'tooMany'; count: number }
  | { kind: 'mergeSelected'; sha: Sha }
  | { kind: 'inWorktree'; branch: string };

export interface SquashCheck {
  branch: string;
  head: Sha;
  landing: Sha | null;
  members: Sha[];
  copies: Sha[];
  shape: { kind: 'inARow' } | { kind: 'apart'; between: number } | { kind: 'blocked'; reason: SquashBlockReason };
  upstream: string | null;
  checkedOut: boolean;
  candidates: string[];
}

export interface SquashSelection {
  check: SquashCheck;
  files: {
    base: Sha;
    tree: Sha | null;
    files: FileChange[];
    conflict: string | null;
    filesTruncated: boolean;
  };
}

export interface SquashRequest {
  branch: string;
  head: Sha;
  shas: Sha[];
  ai: boolean;
}

export interface RewrittenCommit {
  from: Sha;
  to: Sha;
}

export interface PushedBranch {
  branch: string;
  upstream: string;
  expect: Sha;
}

export interface AiMergedFile {
  commit: Sha;
  summary: string;
  file: string;
  rebased: Sha;
  dropped: boolean;
  explanation: string;
}

export type SquashPreview =
  | {
      kind: 'preview';
      head: Sha;
      old: Sha;
      squashed: Sha;
      landing: Sha;
      rewritten: RewrittenCommit[];
      dropped: Sha[];
      copied: number;
      aiMerged: AiMergedFile[];
      filesChanged: boolean;
      defaultMessage: string;
    }
  | { kind: 'conflict'; commit: Sha; summary: string; files: string[] }
  | { kind: 'aiUnsupported'; commit: Sha; file: string }
  | { kind: 'mergeInTheWay'; commit: Sha }
  | { kind: 'oldGit' };

export interface FinishSquashResult {
  head: Sha;
  squashed: Sha;
  rewritten: RewrittenCommit[];
  pushed: PushedBranch | null;
}

export interface FinishSquashRequest {
  branch: string;
  old: Sha;
  head: Sha;
  squashed: Sha;
  landing: Sha;
  message: string;
  allowPushed: boolean;
  checkedOut: boolean;
}

export interface RewriteCheck {
  branch: string | null;
  upstream: string | null;
}

export interface RewriteRequest {
  branch: string;
  head: Sha;
  edits: { sha: Sha; message: string | null; profile: string | null }[];
  allowPushed: boolean;
}

export interface RewriteResult {
  rewritten: RewrittenCommit[];
  pushed: PushedBranch | null;
}

export interface RebaseRequest {
  onto: string;
  from: string | null;
  branch: string | null;
  stash: boolean;
}

export interface RebaseBranchRequest {
  branch: string;
  onto: string;
  ai: boolean;
}

export type NeedsCheckoutReason =
  | { kind: 'conflict'; commit: Sha; summary: string; files: string[] }
  | { kind: 'oldGit' }
  | { kind: 'tooMany'; count: number }
  | { kind: 'aiUnsupported'; commit: Sha; file: string };

export type RebaseOutcome =
  | { kind: 'rebased'; head: Sha; picked: number; dropped: number }
  | { kind: 'review'; head: Sha; old: Sha; picked: number; dropped: number; aiMerged: AiMergedFile[] }
  | { kind: 'needsCheckout'; reason: NeedsCheckoutReason };

export interface FinishRebaseRequest {
  branch: string;
  head: Sha;
  old: Sha;
}

// ---- Profiles, identities and global rules -----------------------------------------------

export interface Profile {
  file: string;
  name: string;
  userName: string | null;
  email: string | null;
  signing: SigningSettings | null;
  github: string | null;
  ai: AiChoice | null;
  missing: boolean;
}

export interface ProfileFields {
  name: string;
  userName?: string | null;
  email?: string | null;
  signing?: SigningSettings | null;
  github?: string | null;
  ai?: AiChoice | null;
}

export type RuleCondition =
  | { kind: 'default' }
  | { kind: 'folder'; pattern: string }
  | { kind: 'branch'; pattern: string }
  | { kind: 'remote'; pattern: string }
  | { kind: 'other'; raw: string };

export interface GlobalRule {
  condition: RuleCondition;
  file: string;
}

export interface ProfileList {
  profiles: Profile[];
  global: {
    default: string | null;
    rules: GlobalRule[];
    includes: string[];
    setsUser: boolean;
  };
  consent: boolean;
}

export type RepoScope = { kind: 'repo' } | { kind: 'group' } | { kind: 'branch'; branch: string };

export type IdentitySource =
  | { kind: 'branch'; branch: string }
  | { kind: 'repo' }
  | { kind: 'group'; name: string | null }
  | { kind: 'repoConfig' }
  | { kind: 'globalRule'; condition: string | null }
  | { kind: 'default' }
  | { kind: 'global' }
  | { kind: 'none' };

export interface RepoIdentity {
  name: string | null;
  email: string | null;
  profile: { file: string; name: string } | null;
  source: IdentitySource;
  overridden: { file: string; name: string; handSet: 'both' | 'name' | 'email' | null; ownLine: boolean } | null;
  repoProfile: string | null;
  branchProfile: string | null;
  branchLines: boolean;
  missing: string[];
}

// ---- AI ------------------------------------------------------------------------------------

export type AiChoice = 'none' | 'claude' | 'copilot';

export interface RepoAi {
  choice: AiChoice;
  source: { kind: 'override' } | { kind: 'config'; file: string } | { kind: 'default' };
  login: string | null;
  profile: string | null;
  unknown: string | null;
}

export interface AiMessageRequest {
  amend: boolean;
  refine: 'shorter' | 'addWhy' | 'conventional' | null;
  draft: { summary: string; body: string } | null;
}

export interface MessageDraft {
  summary: string;
  body: string;
  notes: { path: string; line: number | null; text: string }[];
}

export interface AiSquashMessageRequest {
  shas: Sha[];
  squashed: Sha;
}

export interface PlanUnit {
  id: string;
  path: string;
  oldPath: string | null;
  hunk: number | null;
  hunks: number;
  key: string;
}

export interface PlannedCommit {
  summary: string;
  body: string;
  units: string[];
}

export interface CommitPlan {
  fingerprint: string;
  units: PlanUnit[];
  commits: PlannedCommit[];
  leftOut: string[];
}

export interface RekeyRequest {
  commits: { summary: string; body: string; keys: string[] }[];
}

export interface RekeyResult {
  plan: CommitPlan;
  stale: number[];
}

export interface StagePlanCommitRequest {
  fingerprint: string;
  units: string[];
}

export interface CommitPlanRequest {
  fingerprint: string;
  commits: PlannedCommit[];
  profile?: { file: string; commit: number } | null;
}

export interface CommitPlanResult {
  shas: Sha[];
  failure: { at: number; kind: string; detail: string | null } | null;
}

export interface CommitExplanation {
  summary: string;
  files: { path: string; note: string }[];
}

export interface BranchExplanation {
  range: { mergeBase: Sha; tip: Sha };
  explanation: CommitExplanation;
}

export type ReviewTarget = { kind: 'changes' } | { kind: 'branch'; branch: string; base: string } | { kind: 'commit'; sha: Sha };

export interface CodeReview {
  summary: string;
  findings: { kind: 'bug' | 'risk' | 'test'; path: string; line: number | null; text: string }[];
  range: { mergeBase: Sha; tip: Sha } | null;
}

export interface AiResolveRequest {
  file: string;
  regions: number[] | null;
}

export interface AiResolveResult {
  file: string;
  fingerprint: string;
  suggestions: { index: number; text: string; explanation: string }[];
}

// ---- GitHub and avatars --------------------------------------------------------------------

export interface GithubRepo {
  fullName: string;
  cloneUrl: string;
  private: boolean;
  fork: boolean;
  archived: boolean;
  pushed: number | null;
  description: string | null;
  owner: string;
  ownerId: number;
  sizeKb: number;
}

export interface RepoPage {
  repos: GithubRepo[];
  loaded: number;
  total: number | null;
}

export type GithubCredential = 'gh' | 'credentialManager' | 'classicPat';

export interface HiddenOrg {
  id: number;
  login: string | null;
}

export type GithubListing =
  | { kind: 'listed'; repos: GithubRepo[]; truncated: boolean; hiddenOrgs: HiddenOrg[]; credential: GithubCredential }
  | { kind: 'signedOut'; canSignIn: boolean };

export interface SavedGithubList {
  repos: GithubRepo[];
  truncated: boolean;
  hiddenOrgs: HiddenOrg[];
  credential: GithubCredential | null;
  savedAt: number;
}

export interface AvatarRequest {
  email: string;
  sha: Sha | null;
}

export interface AvatarAnswer {
  email: string;
  result: { kind: 'image'; url: string } | { kind: 'miss'; githubTried: boolean } | { kind: 'retry' };
}

// ---- Terminals, watching and system lists --------------------------------------------------

export interface TerminalRequest {
  kind: { kind: 'shell' } | { kind: 'ai'; resume: boolean; prompt: string | null };
  cols: number;
  rows: number;
}

export interface TerminalOpened {
  id: number;
  title: string;
}

export interface RepoChange {
  path: string;
  refs: boolean;
  index: boolean;
  worktree: boolean;
}

// ---- Desktop integration -----------------------------------------------------------------

export interface VersionRequest {
  sha: Sha;
  file: string;
}

export interface PreviewRequest {
  diff: DiffRequest;
  which: 'old' | 'new';
  kind: 'image' | 'svg' | 'markdown';
}

/** A block of the Markdown tree; its exact variants are drawn by the preview view. */
export type MarkdownBlock = { kind: string; [key: string]: unknown };

export type Preview =
  | { kind: 'image'; id: string; dataUrl: string; bytes: number }
  | { kind: 'markdown'; id: string; blocks: MarkdownBlock[] }
  | { kind: 'tooLarge'; bytes: number }
  | { kind: 'missing' }
  | { kind: 'unsupported' };

export interface Release {
  version: string;
  notes: string | null;
  date: string | null;
}

export type UpdateState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'upToDate'; checkedAt: number }
  | { phase: 'checkFailed'; checkedAt: number }
  | { phase: 'downloading'; release: Release; received: number; total: number | null }
  | { phase: 'available'; release: Release }
  | { phase: 'downloadFailed'; release: Release }
  | { phase: 'ready'; release: Release };

export interface CliStatus {
  state: 'unsupported' | 'notInstalled' | 'installed' | 'stale' | 'blocked';
  location: string | null;
}

export interface ShellEntry {
  path: string;
  name: string;
}

export interface FontEntry {
  name: string;
  mono: boolean;
}
