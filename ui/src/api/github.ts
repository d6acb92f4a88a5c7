// GitHub integration and author avatars: sign-in, the account, the account's repository
// lists (paged over a channel, and cached), and avatars.

import { command, type Caller } from './command';
import { isNum, isObj, type Sha } from './common';

// ---- Records ---------------------------------------------------------------------------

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

// ---- Validators ------------------------------------------------------------------------

export function isRepoPage(v: unknown): v is RepoPage {
  return isObj(v) && Array.isArray(v.repos) && isNum(v.loaded) && (v.total === null || isNum(v.total));
}

// ---- Commands ----------------------------------------------------------------------------

export const GITHUB_COMMANDS = {
  getAvatars: command('get_avatars', 'path', 'reqs'),
  cachedGithubRepos: command('cached_github_repos', 'login'),
  githubRepos: command('github_repos', 'login', 'onPage'),
  githubSignIn: command('github_sign_in', 'login', 'onPage'),
  githubAccount: command('github_account', 'login'),
  cancelGithubSignIn: command('cancel_github_sign_in'),
};

export function githubApi(c: Caller) {
  const C = GITHUB_COMMANDS;
  const pageChannel = (onPage: (p: RepoPage) => void) => c.channel((m) => (isRepoPage(m) ? m : null), onPage);
  return {
    getAvatars: (path: string, reqs: AvatarRequest[]): Promise<AvatarAnswer[]> => c.call(C.getAvatars, path, reqs),
    cachedGithubRepos: (login: string | null): Promise<SavedGithubList | null> => c.call(C.cachedGithubRepos, login),
    githubRepos: (login: string | null, onPage: (page: RepoPage) => void): Promise<GithubListing> =>
      c.call(C.githubRepos, login, pageChannel(onPage)),
    githubSignIn: (login: string | null, onPage: (page: RepoPage) => void): Promise<GithubListing> =>
      c.call(C.githubSignIn, login, pageChannel(onPage)),
    githubAccount: (login: string): Promise<boolean> => c.call(C.githubAccount, login),
    cancelGithubSignIn: (): Promise<boolean> => c.call(C.cancelGithubSignIn),
  };
}
