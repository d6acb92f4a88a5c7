import { describe, expect, it, vi } from 'vitest';
import type { GithubListing } from '../../api/github';
import { GithubStatusCheck, type GithubStatusApi } from './githubStatus';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const listed: GithubListing = { kind: 'listed', repos: [], truncated: false, hiddenOrgs: [], credential: 'gh' };
const api = (more: Partial<Record<keyof GithubStatusApi, (...a: never[]) => Promise<unknown>>> = {}) => {
  const a = {
    githubAccount: vi.fn(async () => false),
    githubRepos: vi.fn(async (): Promise<GithubListing> => ({ kind: 'signedOut', canSignIn: true })),
    githubSignIn: vi.fn(async (): Promise<GithubListing> => listed),
    cancelGithubSignIn: vi.fn(async () => true),
    ...Object.fromEntries(Object.entries(more).map(([k, f]) => [k, vi.isMockFunction(f) ? f : vi.fn(f)])),
  };
  return a as unknown as GithubStatusApi & typeof a;
};

describe('the GitHub status of a profile', () => {
  it.each<[string, Partial<Record<keyof GithubStatusApi, (...a: never[]) => Promise<unknown>>>, object]>([
    ['a credential for the login', { githubAccount: async () => true }, { kind: 'signedIn' }],
    ['a list without one', { githubRepos: async () => listed }, { kind: 'signedIn' }],
    ['signed out, able to sign in', {}, { kind: 'signedOut', canSignIn: true }],
    ['signed out, unable to', { githubRepos: async () => ({ kind: 'signedOut', canSignIn: false }) }, { kind: 'signedOut', canSignIn: false }],
    ['a failed check', { githubAccount: async () => Promise.reject({ kind: 'io', message: '' }) }, { kind: 'checkFailed' }],
  ])('%s', async (_, more, status) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const a = api(more);
    const s = new GithubStatusCheck(a);
    const done = s.check('octo');
    expect(s.get()).toEqual({ kind: 'checking' });
    await done;
    expect(s.get()).toEqual(status);
    expect(a.githubAccount).toHaveBeenCalledWith('octo');
  });

  it('counts only the latest check', async () => {
    const first = deferred<boolean>();
    const a = api({ githubAccount: vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(true) });
    const s = new GithubStatusCheck(a);
    const older = s.check('octo');
    await s.check('octo-cat');
    expect(s.get()).toEqual({ kind: 'signedIn' });
    first.resolve(false);
    await older;
    expect(s.get()).toEqual({ kind: 'signedIn' });
    expect(a.githubRepos).not.toHaveBeenCalled();
    await s.check(null);
    expect(s.get()).toEqual({ kind: 'none' });
  });

  it('signs in, then checks again; a refusal shows, a cancel only checks again', async () => {
    const a = api({
      githubSignIn: vi
        .fn()
        .mockResolvedValueOnce(listed)
        .mockRejectedValueOnce({ kind: 'authFailed', message: '' })
        .mockRejectedValueOnce({ kind: 'cancelled', message: '' }),
    });
    const s = new GithubStatusCheck(a);
    await s.check('octo');
    const signing = s.signIn();
    expect(s.get()).toEqual({ kind: 'signingIn', error: null });
    a.githubAccount.mockResolvedValueOnce(true);
    await signing;
    expect(a.githubSignIn).toHaveBeenCalledWith('octo', expect.any(Function));
    expect(s.get()).toEqual({ kind: 'signedIn' });
    await s.signIn();
    expect(s.get()).toEqual({ kind: 'signInFailed', error: 'authFailed' });
    await s.signIn();
    expect(s.get()).toEqual({ kind: 'signedOut', canSignIn: true });
    expect(a.githubAccount).toHaveBeenCalledTimes(3);
  });

  it('says why a cancel failed, and cancels its own sign-in when it stops showing', async () => {
    const signIn = deferred<GithubListing>();
    const a = api({ githubSignIn: () => signIn.promise, cancelGithubSignIn: vi.fn().mockRejectedValueOnce({ kind: 'io', message: '' }).mockResolvedValue(true) });
    const s = new GithubStatusCheck(a);
    await s.check('octo');
    void s.signIn();
    await s.cancel();
    expect(s.get()).toEqual({ kind: 'signingIn', error: 'io' });
    // The same login checked again while signing in leaves the sign-in alone.
    await s.check('octo');
    expect(s.get()).toMatchObject({ kind: 'signingIn' });
    await s.check('other');
    expect(a.cancelGithubSignIn).toHaveBeenCalledTimes(2);
    expect(s.get()).toEqual({ kind: 'signedOut', canSignIn: true });
    signIn.reject({ kind: 'cancelled', message: '' });
    await Promise.resolve();
    expect(s.get()).toEqual({ kind: 'signedOut', canSignIn: true });
    s.stop();
    expect(a.cancelGithubSignIn).toHaveBeenCalledTimes(2);
    expect(s.get()).toEqual({ kind: 'none' });
  });
});
