// What the repository screen says, in one place: the toolbar, the changes and the commit
// form, the diff, the file menu, the operation exits, the hook log, and the synchronisation
// notices and status bar (a network failure's facts, the single sign-on sentences and help
// links, the sign-in fix), the side panels' buttons, and the screen's empty details.

import { VornApiError, errorSentence, fixFor, fixText, toApiError, type AuthFacts, type SsoFacts, type VornErrorKind } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import type { HookList, OperationName, RepoStatus } from '../../api/types';
import type { HookOp, HookRun, RunOutcome } from './hookRuns';

/** A failed network call as the notices keep it. */
export interface NetFailure {
  kind: string;
  detail: string | null;
  sso: SsoFacts | null;
  auth: AuthFacts | null;
  host: string | null;
}

export function netFailure(e: unknown): NetFailure {
  const a = toApiError(e);
  return { kind: a.kind, detail: a.detail, sso: a.sso, auth: a.auth, host: a.host };
}

export type SsoOp = 'fetch' | 'pull' | 'push' | 'autoFetch';

const APPROVAL: Record<SsoFacts['credential'], string> = {
  sshKey: 'authorized your SSH key',
  credentialManager: 'approved git\u2019s sign-in',
  gh: 'approved gh\u2019s token',
  classicPat: 'authorized your token',
  unknown: 'approved git\u2019s credential',
};

const DONE: Record<Exclude<SsoOp, 'autoFetch'>, string> = { fetch: 'fetched', pull: 'pulled', push: 'pushed' };

const ssoThat = (sso: SsoFacts) => `${sso.org ?? 'An org'}\u2019s SSO hasn\u2019t ${APPROVAL[sso.credential]}`;

/** The sign-on sentence for an operation, or the error's sentence when no sign-on detail came. */
export function ssoSentence(f: NetFailure, op: SsoOp): string {
  if (f.sso === null) return errorSentence(f.kind);
  if (op === 'autoFetch') return `Auto-fetch is paused: ${ssoThat(f.sso)}.`;
  return `${ssoThat(f.sso)}. Nothing was ${DONE[op]}.`;
}

export interface SsoLink {
  label: string;
  url: string;
}

const orgPage = (org: string | null): SsoLink =>
  org === null
    ? { label: 'Your organizations', url: 'https://github.com/settings/organizations' }
    : { label: 'Open SSO page', url: `https://github.com/orgs/${encodeURIComponent(org)}/sso` };

/** The pages that fix a sign-on block; the sign-in itself is not offered here. */
export function ssoLinks(sso: SsoFacts | null): SsoLink[] {
  if (sso === null) return [];
  if (sso.transport === 'ssh') return [{ label: 'Authorize SSH key', url: 'https://github.com/settings/keys' }];
  if (sso.credential === 'classicPat') return [{ label: 'Open token settings', url: 'https://github.com/settings/tokens' }];
  return [orgPage(sso.org)];
}

/** The sign-in or host-key fix as one line, and the command it suggests, if any. */
export function authText(f: NetFailure, platform: Platform): { text: string; command: string | null } {
  const error = new VornApiError(f.kind as VornErrorKind, '', f.detail, { sso: f.sso, auth: f.auth, host: f.host });
  const fix = fixFor(error, platform);
  if (fix === null) return { text: errorSentence(f.kind), command: null };
  return { text: fixText(fix), command: fix.command ?? null };
}

const commits = (n: number) => `${n} ${n === 1 ? 'commit' : 'commits'}`;

export const SYNC_TEXTS = {
  retry: 'Retry',
  fetchNow: 'Fetch now',
  pull: 'Pull',
  merge: 'Merge',
  rebase: 'Rebase',
  mergeAnyway: 'Merge anyway',
  rebaseMine: (n: number) => `Rebase my ${commits(n)} onto it`,
  forcePush: 'Force push\u2026',
  forceConfirm: 'Force push',
  chooseHow: 'Choose how',
  mergedFiles: 'Merged files',
  forceQuestion: (branch: string, upstream: string) => `Force push ${branch} to ${upstream}? Commits on ${upstream} that aren't on ${branch} will be lost.`,
  pushWithoutHooks: 'Push without hooks',
  showOutput: 'Show output',
  hideOutput: 'Hide output',
  cancel: 'Cancel',
  pushRejected: "The remote has commits you don't have yet.",
  hooksRunning: (hook: string, branch: string | null, remote: string | null) =>
    branch !== null && remote !== null ? `Pushing ${branch} to ${remote} \u00b7 ${hook} hook running` : `Pushing \u00b7 ${hook} hook running`,
  hooksStopped: (hook: string, code: number | null) =>
    `The ${hook} hook stopped the push${code === null ? '' : ` (exit ${code})`}. Nothing was sent; your commits are kept.`,
  pullChoice: (n: { branch: string; upstream: string; rewritten: boolean; local: number; remote: number }) =>
    n.rewritten
      ? `${n.upstream} was force-pushed. ${n.local} local ${n.local === 1 ? "commit isn't" : "commits aren't"} on it.`
      : `${n.branch} and ${n.upstream} have diverged: ${n.local} local and ${n.remote} remote commits.`,
  refHookFailed: (op: 'pushTag' | 'deleteRemote' | 'deleteRemoteTag', remote: string, name: string) =>
    op === 'pushTag'
      ? `A git hook stopped pushing tag ${name} to ${remote}.`
      : op === 'deleteRemote'
        ? `A git hook stopped deleting branch ${name} from ${remote}.`
        : `A git hook stopped deleting tag ${name} from ${remote}.`,
  // The status bar's synchronisation state.
  fetching: 'Fetching\u2026',
  pulling: 'Pulling\u2026',
  pushing: 'Pushing\u2026',
  saving: 'Saving\u2026',
  waiting: 'Waiting for the remote or a sign-in window\u2026',
  fetchNeedsSso: 'Fetch needs SSO',
  pausedFix: (f: NetFailure) => (f.sso ? `${ssoThat(f.sso)}. Auto-fetch is paused. Click for the fix.` : 'Auto-fetch is paused. Click to try again.'),
  pausedRetry: 'Auto-fetch is paused. Click to try again.',
  fetched: (relative: string) => (relative === 'now' ? 'Fetched just now' : `Fetched ${relative}`),
  autoFetchTip: (minutes: number) => `Auto-fetch every ${minutes} min while Vorn has focus. Click to fetch now.`,
  clickToFetch: 'Click to fetch now.',
  tracking: (ahead: number, behind: number) => `${ahead} ahead, ${behind} behind`,
  upstreamGone: 'upstream gone',
  pushTo: 'Push to',
};

/** Why a control waits while a change of the working tree runs. */
const BUSY = 'Wait for the last change to finish';

export const OPERATION_NAMES: Record<OperationName, string> = { merge: 'merge', rebase: 'rebase', cherryPick: 'cherry-pick', revert: 'revert' };

export const EXIT_TEXTS = {
  continue: 'Continue',
  skip: 'Skip',
  abort: 'Abort',
  restore: 'Undo the pop',
  abortQuestion: (status: RepoStatus) => `Abort the ${status.operation ? OPERATION_NAMES[status.operation] : 'operation'}? Conflict resolutions you made are lost.`,
  restoreQuestion: 'Undo the stash pop? The stash stays in Stashes.',
  showConflicts: 'Show conflicts',
  conflictedFiles: 'Conflicted files',
  markResolved: 'Mark every file resolved first',
  busy: BUSY,
};

export const NOTICE_TEXTS = { stashRetry: 'Stash and retry', dismiss: 'Dismiss', showConflicts: 'Show conflicts', hookOutput: 'Hook output', setUpEditor: 'Set up editor' };

/** The toolbar's controls, which its texts name. */
export type ControlName = 'pull' | 'push' | 'fetch' | 'branch' | 'stash' | 'pop';

export const TOOLBAR_TEXTS = {
  label: 'Repository',
  backendConnected: 'Backend connected',
  loading: 'Loading\u2026',
  busy: BUSY,
  conflicts: 'Resolve conflicts first',
  finish: (op: string) => `Finish the ${op} first`,
  pullDetached: 'Check out a branch to pull',
  noUpstream: 'No upstream to pull from',
  pushDetached: 'Check out a branch to push',
  noRemote: 'No remote to push to',
  notRemote: "The upstream isn't a remote branch",
  noFetchRemote: 'No remote to fetch from',
  firstCommit: 'Make a first commit first',
  nothingToStash: 'No changes to stash',
  noStashes: 'No stashes',
  labels: { pull: 'Pull', push: 'Push', fetch: 'Fetch all', branch: 'Branch', stash: 'Stash', pop: 'Pop' } as Record<ControlName, string>,
  repository: 'Repository',
  worktree: 'Worktree',
  branchField: 'Branch',
  terminal: 'Terminal',
  branches: 'Branches',
  hooks: 'Hooks',
  pullOptions: 'Pull options',
  pullMenu: { fastForward: 'Pull (fast-forward only)', merge: 'Pull and merge', rebase: 'Pull and rebase', fetchAll: 'Fetch all' },
  prePush: (names: readonly string[]) => ` \u00b7 runs pre-push: ${names.join(', ')}`,
};

export const COMMIT_REASONS = {
  conflicts: 'Resolve conflicts first',
  rebase: 'Continue to finish the rebase.',
  nothingStaged: 'Stage changes to commit',
  noSummary: 'Write a summary',
  busy: BUSY,
  identity: 'Pick a git identity to commit as',
  noBranch: 'Check out a branch to push',
  noRemote: 'No remote to push to',
  notRemoteBranch: "The upstream isn't a remote branch",
  checkingAmend: 'Checking the commit to amend\u2026',
  pushedAmend: 'Amending a pushed commit needs a force push',
};

export const DIFF_TEXTS = {
  modeLabel: 'Diff or preview',
  modes: { diff: 'Diff', preview: 'Preview' },
  stageHunk: 'Stage hunk',
  unstageHunk: 'Unstage hunk',
  discardHunk: 'Discard hunk',
  whitespace: 'Turn off Ignore whitespace to stage hunks',
  busy: BUSY,
  loading: 'Loading the diff',
  discardQuestion: 'Discard this hunk?',
  discard: 'Discard',
  binary: 'Binary file not shown',
  truncated: 'Diff cut at 20,000 lines',
  empty: 'No changes to show',
  partial: 'Hunk cut at 20,000 lines; stage the whole file instead.',
  stageFile: 'Stage file',
  unstageFile: 'Unstage file',
  discardFile: 'Discard file',
  unstagedSide: 'Unstaged',
  stagedSide: 'Staged',
  fileActions: 'File actions',
  inline: 'Inline',
  split: 'Split',
  layout: 'Diff layout',
  ignoreWhitespace: 'Ignore whitespace',
  maximise: 'Maximise diff',
  maximiseTip: 'Maximise',
  restoreTip: 'Restore',
  close: 'Close diff',
  closeTip: 'Close',
  missing: (side: 'unstaged' | 'staged', name: string) => `No ${side} changes in ${name}`,
};

export const RANGE_TEXTS = {
  combined: 'Combined',
  byCommit: 'By commit',
  diffMode: 'Combined or by commit',
  combinedOff: 'These changes need the commits between them',
  rangeLabel: (oldest: string, newest: string) => `${oldest}^..${newest}`,
  rangeBetween: (from: string, to: string) => `${from}..${to}`,
  rangeCount: (n: number) => `${n} commits`,
  apartNote: (n: number, m: number) => `Only the ${n} selected commits' changes. The ${m} commits between them are left out.`,
  copiesNote: (branches: string) => `Only the selected commits' changes, from ${branches}.`,
  sectionTitle: (n: number, sha: string, summary: string) => `${n} ${sha} ${summary}`,
};

export const HOOK_TEXTS = {
  title: 'Hooks',
  subtitle: 'this tab, since Vorn opened',
  empty: 'No hook runs yet',
  none: 'No hooks installed',
  op: { commit: 'Commit', push: 'Push' } as Record<HookOp, string>,
  outcome: { running: 'Running', passed: 'Passed', failed: 'Failed', cancelled: 'Cancelled', skipped: 'Skipped' } as Record<RunOutcome, string>,
  source: { hooksDir: 'hooks folder', hooksPath: 'core.hooksPath', husky: 'Husky' } as Record<HookList['source'], string>,
  show: 'Show hooks',
  hide: 'Hide hooks',
  skip: 'Skip hooks',
  running: 'Hooks are running',
  stopped: 'The commit was stopped by a hook',
  output: 'Hook output',
  noOutput: 'No output',
  alert: ' \u00b7 A hook failed',
  alertName: 'Hooks, last run failed',
  installed: (names: readonly string[], dir: string, source: HookList['source']) =>
    `Installed: ${names.join(', ')} from ${dir} (${HOOK_TEXTS.source[source]})`,
  runTitle: (run: HookRun) => (run.label === '' ? HOOK_TEXTS.op[run.op] : `${HOOK_TEXTS.op[run.op]} \u00b7 ${run.label}`),
  stepLine: (code: number | null, note: string) => (code === null ? note : `exit ${code} \u00b7 ${note}`),
  sectionLabel: (dir: string) => `Hooks \u00b7 ${dir}`,
};

export const CHANGES_TEXTS = {
  wellPosition: (at: number, of: number) => `${at} of ${of}`,
  title: 'Changes',
  files: (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`,
  view: 'View',
  path: 'Path',
  tree: 'Tree',
  unstaged: 'Unstaged ',
  staged: 'Staged ',
  unstagedList: 'Unstaged files',
  stagedList: 'Staged files',
  none: 'None',
  discardAll: 'Discard all',
  discardAllTip: 'Discard all unstaged changes',
  stageAll: 'Stage all',
  unstageAll: 'Unstage all',
  discard: 'Discard',
  stage: 'Stage',
  unstage: 'Unstage',
  conflicts: 'Resolve conflicts first',
  truncated: '+ more files not shown',
  resize: 'Resize staged list',
};

export const FORM_TEXTS = {
  label: 'Commit',
  hooksSkipped: 'Skipped',
  summary: 'Summary',
  description: 'Description',
  addDescription: 'Add a description, or press Enter in the summary',
  detached: 'detached HEAD',
  amend: 'Amend',
  amendLabel: 'Amend last commit',
  nothingToAmend: 'Nothing to amend yet',
  amendCommit: 'Amend commit',
  commit: (n: number) => `Commit ${n} ${n === 1 ? 'file' : 'files'}`,
  committing: 'Committing\u2026',
  commitPush: 'Commit & push',
  pushing: 'Pushing\u2026',
  pushTo: 'Push to',
  cancel: 'Cancel',
  pushedWarning: (upstream: string) => `This commit is already on ${upstream}. Amending rewrites it, and a normal push will be refused.`,
};

export const FILE_MENU_TEXTS = {
  openEditor: 'Open in editor',
  openDefault: 'Open file',
  reveal: { macos: 'Reveal in Finder', windows: 'Show in Explorer', linux: 'Show in file manager' } as Record<Platform, string>,
  pickOne: 'Pick one file',
  notOnDisk: "The file isn't on disk",
  showConflicts: 'Show conflicts',
  markResolved: 'Mark resolved',
  busy: BUSY,
  conflicts: 'Resolve conflicts first',
  finish: (op: string) => `Finish the ${op} first`,
  ignore: 'Ignore',
  openVersion: 'Open this version',
  deletedHere: 'Deleted in this commit',
  useVersion: 'Use this version\u2026',
  revertFile: 'Revert this file\u2026',
  label: 'File actions',
};

export const REPO_MENU_TEXTS = {
  open: 'Open repository\u2026',
  clone: 'Clone\u2026',
  init: 'Init\u2026',
  switcher: 'Switch repository\u2026',
  label: 'Repository',
};

export const IDENTITY_TEXTS = {
  profiles: 'Profiles',
  automatic: 'Automatic',
  automaticLine: 'Default, rules and git config',
  none: 'No git identity',
  thisCommit: 'This commit',
  thisRepository: 'This repository',
  branch: (name: string) => `Branch ${name}`,
  commitAs: (name: string) => `Commit as ${name}`,
  commitAsTagged: (name: string, tag: string) => `Commit as ${name}, ${tag}`,
  labelUseFor: (name: string) => `Use ${name} for`,
  cancel: 'Cancel',
  what: { name: 'user.name', email: 'user.email', both: 'user.name and user.email' } as const,
  handSet: (what: string, name: string) => `This repository's own config sets ${what}, which overrides ${name}.`,
  otherFile: (name: string) => `Another config file of this repository sets user.email or user.name, which overrides ${name}.`,
  gone: (file: string, tag: string) => `${file} is gone, so this repository fell back to ${tag}.`,
  removeIt: 'Remove it',
};

// The repository screen's own texts; its panels' texts sit with their features.

export const REPO_TEXTS = { noCommit: 'No commit selected' };

/** The names of the side panels, in the texts of their buttons and splitters. */
export const SIDE_PANEL_NAMES = { sidebar: 'sidebar', details: 'commit panel' };

export const sidePanelTexts = (name: string) => ({
  hide: `Hide ${name}`,
  show: `Show ${name}`,
  resize: `Resize ${name}`,
});
