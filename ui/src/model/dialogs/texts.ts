// The texts of the repository dialogs: the GitHub view (the list's panes and status line, its
// rows, the single sign-on panel with its steps, the help block under a clone that SSO
// refused), the clone and create views, a typed folder path, the import sheet and the clone
// chip.

import type { GithubCredential, HiddenOrg } from '../../api/github';
import type { SsoFacts } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import type { ImportState } from './importRun';

/** "a", "a and b", "a, b and c". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export const GITHUB_PAGES = {
  organizations: 'https://github.com/settings/organizations',
  keys: 'https://github.com/settings/keys',
  tokens: 'https://github.com/settings/tokens',
  sso: (org: string) => `https://github.com/orgs/${encodeURIComponent(org)}/sso`,
};

export const GITHUB_TEXTS = {
  github: 'GitHub',
  all: 'All',
  account: 'Account',
  accountName: (name: string, login: string) => `Account: ${name} (${login})`,
  hiddenBySso: 'Hidden by SSO',
  orgId: (id: number) => `Org ${id}`,
  notesSignIn: 'Sign in to see your owners.',
  notesNone: 'No owners yet.',
  notesLoading: 'Owners appear as the list loads.',
  signInTitle: 'Sign in to GitHub to list your repositories.',
  signInNote: (login: string | null) =>
    `Vorn uses the sign-in git already has. Signing in here runs git's credential manager${login ? ` for ${login}` : ''}.`,
  signInWithGit: 'Sign in with git',
  noSignIn: 'Vorn lists your repositories with the GitHub sign-in git already has. Run `gh auth login`, or clone by URL.',
  signingIn: 'Finish signing in in your browser…',
  signingInNote: "Vorn waits for git's credential manager. The list loads as soon as it answers. Esc is off until then.",
  cancel: 'Cancel',
  failedTitle: "Couldn't load your repositories.",
  failedRefused: 'GitHub refused the saved sign-in. Sign in again with `gh auth login` or your credential manager.',
  failedUnreached: "GitHub didn't answer. Check your connection, then try again.",
  retry: 'Retry',
  filterEmpty: 'Filter repositories',
  filterStreaming: (n: number) => `Filter the ${n} loaded so far`,
  filterAll: (n: number) => `Filter ${n} repositories`,
  filterOwner: (n: number, owner: string) => `Filter ${n} in ${owner}`,
  otherOwners: (n: number, owners: string) => `${n} ${n === 1 ? 'match' : 'matches'} under other owners: ${owners}.`,
  cloning: (running: number, queued: number, failed: number) =>
    `Cloning ${running}${queued ? ` · ${queued} queued` : ''}${failed ? ` · ${failed} need you` : ''}`,
  adding: (owner: string, loaded: number, total: number | null) => `Adding ${owner} · ${loaded}${total === null ? '' : ` of ${total}`}`,
  refreshing: 'Saved list · refreshing',
  loading: 'Loading your repositories',
  streamed: (loaded: number, total: number | null) => (total === null ? `Loaded ${loaded}` : `Loaded ${loaded} of ${total}`),
  staleRefused: (time: string) => `GitHub refused the sign-in · list from ${time}`,
  staleOtherAccount: (time: string) => `Signed in to another account · list from ${time}`,
  staleUnreached: (time: string) => `Couldn’t refresh · list from ${time}`,
  updated: (time: string, added: number, hidden: number) =>
    `Updated ${time}${added ? ` · ${added} new` : ''}${hidden ? ` · ${hidden} ${hidden === 1 ? 'org' : 'orgs'} hidden` : ''}`,
  truncated: (n: number) => `Showing your ${n} most recently pushed repositories.`,
  noRepos: 'No repositories to show.',
  nothingMatches: (query: string) => `Nothing matches “${query}”.`,
  nothingInOwner: (owner: string, query: string) => `Nothing in ${owner} matches “${query}”.`,
  showAll: 'Show them in All',
  newPill: (n: number) => `${n} new`,
  private: 'Private',
  fork: 'Fork',
  archived: 'Archived',
  queued: 'Queued',
  startsWhenOneEnds: 'Starts when one ends',
  waitingForRemote: 'Waiting for the remote or a sign-in window…',
  connecting: 'Connecting…',
  clonedJustNow: 'Cloned just now',
  cloned: 'Cloned',
  foundWhenStarted: 'Found when it started',
  nothingLeft: 'Nothing left on disk',
  cancelClone: 'Cancel this clone',
  dismiss: 'Dismiss',
  open: 'Open',
  inYourList: (owner: string, name: string) => `${owner} / ${name} is in your GitHub list.`,
  showIt: 'Show it',
  howToFix: 'How to fix',
  hideSteps: 'Hide steps',
  checkAgain: 'Check again',
  checkingShort: 'Checking…',
  step: (n: number) => `Step ${n}`,
  copy: 'Copy',
  copied: 'Copied',
  then: 'Then',
  afterBoth: 'After both steps',
};

const CREDENTIAL: Record<GithubCredential, string> = {
  gh: 'the gh token Vorn lists with',
  credentialManager: 'your Git Credential Manager sign-in',
  classicPat: 'the classic personal access token git uses',
};

const orgName = (o: HiddenOrg) => o.login ?? 'An org';

export type SsoAction = 'signInKeeping';

export interface SsoButton {
  label: string;
  url?: string;
  action?: SsoAction;
}

export interface SsoStep {
  title: string;
  buttons: SsoButton[];
  command: string | null;
  hint: string;
}

export interface SsoPanel {
  title: string;
  line: string;
  steps: SsoStep[];
  footer: string;
}

export interface SsoPanelInput {
  orgs: readonly HiddenOrg[];
  credential: GithubCredential;
  checking: boolean;
  /** The last check left them hidden. */
  failedCheck: boolean;
}

function ssoStep(orgs: readonly HiddenOrg[], failedCheck: boolean): SsoStep {
  const named = orgs.filter((o) => o.login !== null);
  const nameless = orgs.length > named.length;
  const buttons: SsoButton[] = named.map((o) => ({ label: orgs.length === 1 ? 'Open SSO page' : o.login!, url: GITHUB_PAGES.sso(o.login!) }));
  if (nameless) buttons.push({ label: 'Your organizations', url: GITHUB_PAGES.organizations });
  const all = joinNames(orgs.map(orgName));
  const hint = failedCheck
    ? `Signed in with the browser’s default Microsoft account? That ends in AADSTS50020. Use your ${all} account, in a private window.`
    : nameless
      ? 'GitHub sends only the other org’s id. Find it under Your organizations and open it: GitHub asks for its SSO sign-in.'
      : orgs.length > 1
        ? 'Both in the same browser window, each with that org’s identity account. A private window helps.'
        : `Use your ${all} identity account, not the browser’s default Microsoft one. A private window helps.`;
  return { title: orgs.length === 1 ? `Sign in to ${orgName(orgs[0]!)}’s SSO` : 'Sign in to each org’s SSO', buttons, command: null, hint };
}

const CLASSIC_HINT = 'Find the classic token git uses, then Configure SSO › Authorize. GitHub may ask you to sign in to the org’s SSO first.';

export function ssoPanel({ orgs, credential, checking, failedCheck }: SsoPanelInput): SsoPanel {
  const names = joinNames(orgs.map(orgName));
  const named = orgs.filter((o) => o.login !== null);
  const ids = orgs.filter((o) => o.login === null).map((o) => String(o.id));
  const cred = CREDENTIAL[credential];
  const title = checking
    ? `Checking ${names}…`
    : failedCheck
      ? 'Still hidden after checking again'
      : orgs.length === 1
        ? `${names}’s repos are hidden`
        : `Repos from ${orgs.length} orgs are hidden`;
  const line = failedCheck
    ? `GitHub hasn’t seen an SSO approval for ${cred} yet. The two usual causes are below.`
    : ids.length > 0
      ? `${named.length ? `${joinNames(named.map((o) => o.login!))}, and one` : 'One'} GitHub names only by its id, ${joinNames(ids)}. Their SAML SSO hasn’t approved ${cred}.`
      : orgs.length === 1
        ? `Its SAML SSO hasn’t approved ${cred}.`
        : `${names} use SAML SSO, which hasn’t approved ${cred}.`;
  let steps: SsoStep[];
  if (credential === 'classicPat') {
    steps = [{ title: `Authorize the token for ${names}`, buttons: [{ label: 'Open token settings', url: GITHUB_PAGES.tokens }], command: null, hint: CLASSIC_HINT }];
  } else if (credential === 'credentialManager') {
    steps = [
      ssoStep(orgs, failedCheck),
      { title: 'Sign in with git again', buttons: [{ label: 'Sign in with git', action: 'signInKeeping' }], command: null, hint: 'Finish it in the browser where you signed in to SSO.' },
    ];
  } else {
    const hint = failedCheck
      ? 'Pasted the device code in another browser? Run it again and paste the code in the window where you signed in to SSO.'
      : ids.length > 0
        ? 'Adds read:org, so Vorn can name the other org next time.'
        : 'It prints a device code. Paste it in the same browser window where you signed in.';
    steps = [ssoStep(orgs, failedCheck), { title: 'Refresh gh’s token', buttons: [], command: `gh auth refresh -h github.com${ids.length > 0 ? ' -s read:org' : ''}`, hint }];
  }
  return { title, line, steps, footer: credential === 'classicPat' ? GITHUB_TEXTS.then : GITHUB_TEXTS.afterBoth };
}

export interface HelpBlock {
  lines: string[];
  hint: string | null;
  buttons: SsoButton[];
}

/** The help under a clone that SSO refused, by transport and credential. */
export function ssoHelp(sso: SsoFacts): HelpBlock {
  const org = sso.org ?? 'An org';
  const orgButton: SsoButton = sso.org ? { label: 'Open SSO page', url: GITHUB_PAGES.sso(sso.org) } : { label: 'Your organizations', url: GITHUB_PAGES.organizations };
  if (sso.transport === 'ssh') {
    return {
      lines: [
        `${org} enforces SAML SSO, and your SSH key isn’t authorized for it.`,
        ...(sso.rewritten ? ['This clone went over SSH because your global git configuration rewrites GitHub’s HTTPS address to its SSH address.'] : []),
      ],
      hint: 'Next to the key on GitHub: Configure SSO › Authorize. It stays authorized until you revoke it.',
      buttons: [{ label: 'Authorize SSH key', url: GITHUB_PAGES.keys }],
    };
  }
  switch (sso.credential) {
    case 'credentialManager':
      return {
        lines: [
          `${org} enforces SAML SSO, and git’s GitHub sign-in (Git Credential Manager) isn’t approved for it.`,
          'The approval lasts as long as the org’s SSO session in your browser, and that session has ended.',
        ],
        hint: 'Sign in at the SSO page first, then sign in with git, in the same browser.',
        buttons: [orgButton, { label: 'Sign in with git', action: 'signInKeeping' }],
      };
    case 'gh': {
      const step = ssoStep([{ id: 0, login: sso.org }], false);
      return { lines: [`${org} enforces SAML SSO, and gh’s token isn’t approved for it.`], hint: step.hint, buttons: step.buttons };
    }
    case 'classicPat':
      return { lines: [`${org} enforces SAML SSO, and your token isn’t authorized for it.`], hint: CLASSIC_HINT, buttons: [{ label: 'Open token settings', url: GITHUB_PAGES.tokens }] };
    default:
      return { lines: [`${org} enforces SAML SSO, and git’s credential for it isn’t approved.`], hint: null, buttons: [orgButton] };
  }
}

export const REPO_DIALOG_TEXTS = {
  label: 'Repository',
  cloneFromUrl: 'Clone from URL',
  newRepository: 'New repository',
  openFromDisk: 'Open from disk…',
  urlLabel: 'Repository URL',
  urlPlaceholder: 'https://github.com/owner/repo.git',
  onClipboard: 'On the clipboard',
  useIt: 'Use it',
  clonedFromUrls: 'Cloned from URLs this session',
  cloneInto: 'Clone into',
  changeFolder: 'Change folder',
  folderName: 'Folder name',
  clone: 'Clone',
  open: 'Open',
  alreadyClonedIn: 'Already cloned in',
  isCloned: (name: string) => `${name} is cloned.`,
  keepCloning: 'Keep cloning',
  createHint: 'Vorn runs git init here. Nothing opens until you say so.',
  createRepository: 'Create repository',
  isRepository: (name: string) => `${name} is a repository now.`,
  createAnother: 'Create another',
  labelUseName: (name: string) => `Use ${name}`,
  chooseFolderFirst: 'Choose a folder to clone into first.',
  newRepositoryIn: 'New repository in',
  noFolder: 'No folder chosen',
  notRepoYet: 'Not a repository yet',
  folderGone: 'This folder doesn’t exist anymore.',
  choose: 'Choose…',
  branch: 'Branch',
  branchValue: 'Git’s default (main unless init.defaultBranch is set)',
  then: 'Then',
  thenValue: 'You choose: open it, or make another',
  dropHere: 'Or drop a folder here',
  queued: 'Queued',
  startsWhenOneEnds: 'Starts when one ends',
  connecting: 'Connecting…',
  cancelClone: 'Cancel this clone',
  dismiss: 'Dismiss',
  clonedJustNow: 'Cloned just now',
  foundWhenStarted: 'Found when it started',
  nothingLeft: 'Nothing left on disk',
  noGroup: 'No group',
  group: 'Group',
};

export const PATH_TEXTS = {
  folderPath: 'Folder path',
  placeholder: (platform: Platform) => (platform === 'windows' ? 'C:\\Users\\you\\project' : '~/project'),
  use: 'Use',
  cancel: 'Cancel',
  fullPath: 'Type the folder’s full path, or start it with ~.',
  noSuchFolder: 'There is no folder at this path.',
};

export const IMPORT_TEXTS = {
  title: 'Add repositories from a folder',
  phase: { scanning: 'Scanning', stopped: 'Stopped', done: 'Done', idle: 'Done' } satisfies Record<ImportState['phase'], string>,
  rule: 'Looks 4 folders deep. Skips node_modules and folders inside a repo.',
  choose: 'Choose…',
  newCount: (n: number) => `${n} new`,
  inLibrary: (n: number) => `${n} already in your library`,
  list: 'Repositories found',
  already: 'Already in your library',
  footer: 'The scan keeps going after you add.',
  cancel: 'Cancel',
  add: (n: number) => (n === 1 ? 'Add 1 repository' : `Add ${n} repositories`),
  dismiss: 'Dismiss',
  reasons: { noPermission: 'no permission', other: 'not readable' },
  groupThem: 'Group them:',
  noGroup: 'No group',
  full: 'Full',
  subgroups: (n: number) => `Make a subgroup for each subfolder (${n})`,
  background: (root: string, found: number) => `Adding repos from ${root} · ${found} found`,
  stop: 'Stop',
  folders: (n: number) => (n === 1 ? 'folder' : 'folders'),
  repos: (n: number) => (n === 1 ? 'repo' : 'repos'),
  unreadable: (n: number) => (n === 1 ? `1 folder couldn’t be read and was skipped: ` : `${n} folders couldn’t be read and were skipped: `),
  more: (n: number) => ` and ${n} more`,
};

export const CLONE_CHIP_TEXTS = {
  needsSso: (name: string) => `${name} needs SSO.`,
  manyNeedSso: (n: number) => `${n} clones need SSO.`,
  couldntClone: (name: string) => `${name} couldn’t clone.`,
  manyCouldntClone: (n: number) => `${n} clones couldn’t clone.`,
  isCloned: (name: string) => `${name} is cloned.`,
  manyReady: (n: number) => `${n} clones are ready.`,
  cloning: (running: number, queued: number) => (queued > 0 ? `Cloning ${running} · ${queued} queued` : `Cloning ${running}`),
  fix: 'Fix',
  show: 'Show',
  open: 'Open',
};
