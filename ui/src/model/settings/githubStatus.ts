// Whether git's credentials sign the edited profile's GitHub account in, and signing it in
// from the profile editor. Only the latest check counts; a sign-in this status started is
// cancelled when the editor stops showing it.

import type { Api } from '../../api/client';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';

export type GithubStatusApi = Pick<Api, 'githubAccount' | 'githubRepos' | 'githubSignIn' | 'cancelGithubSignIn'>;

export type GithubStatus =
  | { kind: 'none' }
  | { kind: 'checking' }
  | { kind: 'signedIn' }
  | { kind: 'signedOut'; canSignIn: boolean }
  /** `error`: why the last cancel failed. */
  | { kind: 'signingIn'; error: string | null }
  | { kind: 'signInFailed'; error: string }
  | { kind: 'checkFailed' };

const NONE: GithubStatus = { kind: 'none' };
const ignorePage = () => undefined;

export class GithubStatusCheck extends Store<GithubStatus> {
  /** Counts checks and stops: an answer that is not the latest's is dropped. */
  private token = 0;
  private login: string | null = null;
  private signing = false;

  constructor(private readonly api: GithubStatusApi) {
    super(NONE);
  }

  /** Shows the status of this login (null: none), checking it afresh. */
  async check(login: string | null): Promise<void> {
    if (this.signing) {
      // The running sign-in checks again when it ends; another login cancels it.
      if (login === this.login) return;
      this.stop();
    }
    this.login = login;
    const token = ++this.token;
    if (login === null) return this.set(NONE);
    this.set({ kind: 'checking' });
    let next: GithubStatus;
    try {
      const known = await this.api.githubAccount(login);
      if (token !== this.token) return;
      if (known) next = { kind: 'signedIn' };
      else {
        const listing = await this.api.githubRepos(login, ignorePage);
        next = listing.kind === 'signedOut' ? { kind: 'signedOut', canSignIn: listing.canSignIn } : { kind: 'signedIn' };
      }
    } catch (e) {
      reportFailure('githubAccount', toApiError(e).kind);
      next = { kind: 'checkFailed' };
    }
    if (token === this.token) this.set(next);
  }

  async signIn(): Promise<void> {
    const login = this.login;
    if (login === null || this.signing) return;
    const token = ++this.token;
    this.signing = true;
    this.set({ kind: 'signingIn', error: null });
    try {
      await this.api.githubSignIn(login, ignorePage);
    } catch (e) {
      const kind = toApiError(e).kind;
      if (token !== this.token) return;
      this.signing = false;
      if (kind !== 'cancelled') return this.set({ kind: 'signInFailed', error: kind });
    }
    if (token !== this.token) return;
    this.signing = false;
    await this.check(login);
  }

  /** The "Cancel" button: the sign-in stops, or the status says why it could not. */
  async cancel(): Promise<void> {
    if (!this.signing) return;
    try {
      await this.api.cancelGithubSignIn();
    } catch (e) {
      const kind = toApiError(e).kind;
      const s = this.get();
      if (this.signing && s.kind === 'signingIn') this.set({ ...s, error: kind });
    }
  }

  /** The editor no longer shows this status: answers still coming are dropped and a sign-in it started is cancelled. */
  stop(): void {
    this.token++;
    this.login = null;
    if (this.signing) {
      this.signing = false;
      this.api.cancelGithubSignIn().catch((e) => reportFailure('cancelGithubSignIn', toApiError(e).kind));
    }
    this.set(NONE);
  }
}
