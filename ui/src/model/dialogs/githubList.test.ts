import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GithubListing, GithubRepo, HiddenOrg, RepoPage, SavedGithubList } from '../../api/github';
import { VornApiError, type VornErrorKind } from '../../lib/error';
import type { CloneJob, CloneState } from './cloneJobs';
import {
  GithubLoader,
  INITIAL_LIST,
  RevealSchedule,
  filterPlaceholder,
  filterRepos,
  forgetSavedLists,
  fullFailure,
  listMotion,
  otherOwnerMatches,
  ownersOf,
  rowSide,
  shortFailure,
  sizeText,
  statusLine,
  type ListState,
} from './githubList';
import { ssoHelp, ssoPanel } from './texts';

const repo = (fullName: string, more: Partial<GithubRepo> = {}): GithubRepo => {
  const [owner, name] = fullName.split('/') as [string, string];
  return {
    fullName,
    cloneUrl: `https://github.com/${owner}/${name}.git`,
    private: false,
    fork: false,
    archived: false,
    pushed: null,
    description: null,
    owner,
    ownerId: owner.length,
    sizeKb: 10,
    ...more,
  };
};

const listed = (repos: GithubRepo[], hiddenOrgs: HiddenOrg[] = []): GithubListing => ({ kind: 'listed', repos, truncated: false, hiddenOrgs, credential: 'gh' });

interface Call {
  name: 'cached' | 'repos' | 'signIn';
  login: string | null;
  onPage: (p: RepoPage) => void;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

function fakeApi() {
  const calls: Call[] = [];
  let cancels = 0;
  let cancelFails: VornErrorKind | null = null;
  const pending = (name: Call['name']) => (login: string | null, onPage: (p: RepoPage) => void = () => undefined) =>
    new Promise<never>((resolve, reject) => calls.push({ name, login, onPage, resolve: resolve as (v: unknown) => void, reject }));
  const api = {
    cachedGithubRepos: pending('cached') as (login: string | null) => Promise<SavedGithubList | null>,
    githubRepos: pending('repos') as (login: string | null, onPage: (p: RepoPage) => void) => Promise<GithubListing>,
    githubSignIn: pending('signIn') as (login: string | null, onPage: (p: RepoPage) => void) => Promise<GithubListing>,
    cancelGithubSignIn: () => {
      cancels++;
      return cancelFails ? Promise.reject(new VornApiError(cancelFails, '')) : Promise.resolve(true);
    },
  };
  const last = (name: Call['name']) => [...calls].reverse().find((c) => c.name === name)!;
  return { api, calls, last, cancels: () => cancels, failCancel: (k: VornErrorKind) => (cancelFails = k) };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const NOW = 1_800_000_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  forgetSavedLists();
});
afterEach(() => vi.useRealTimers());

function loader() {
  const fake = fakeApi();
  const l = new GithubLoader(fake.api, () => NOW);
  return { fake, l };
}

/** A loader whose first load ended with `repos`, so the page holds a saved copy. */
async function withCopy(repos: GithubRepo[], hidden: HiddenOrg[] = []) {
  const { fake, l } = loader();
  l.setLogin('octo');
  fake.last('cached').resolve(null);
  await flush();
  fake.last('repos').resolve(listed(repos, hidden));
  await flush();
  return { fake, l };
}

const time = (s: number) => `t${s}`;
const status = (s: Partial<ListState>) => statusLine({ ...INITIAL_LIST, ...s }, [], time)?.text;

describe('loading the list', () => {
  it('streams pages without a copy, then settles idle and saves it for the page', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    expect(l.get().status).toBe('loading');
    expect(status(l.get())).toBe('Loading your repositories');
    fake.last('cached').resolve(null);
    await flush();
    const rows = Array.from({ length: 100 }, (_, i) => repo(`octo/r${i}`));
    fake.last('repos').onPage({ repos: rows, loaded: 100, total: 250 });
    expect(l.get()).toMatchObject({ status: 'streaming', loaded: 100, total: 250 });
    expect(status(l.get())).toBe('Loaded 100 of 250');
    fake.last('repos').resolve(listed(rows));
    await flush();
    expect(l.get()).toMatchObject({ status: 'idle', savedAt: NOW / 1000, loaded: 100, total: 100, added: [] });

    const second = new GithubLoader(fake.api, () => NOW);
    second.setLogin('OCTO');
    expect(second.get()).toMatchObject({ status: 'refreshing', loaded: 100 });
    expect(status(second.get())).toBe('Saved list · refreshing');
    fake.last('repos').onPage({ repos: [repo('octo/zz')], loaded: 1, total: 2 });
    expect(second.get().repos).toHaveLength(100);
  });

  it('shows the copy on disk while refreshing', async () => {
    const { fake, l } = loader();
    l.setLogin(null);
    fake.last('cached').resolve({ repos: [repo('a/b')], truncated: false, hiddenOrgs: [], credential: null, savedAt: 5 });
    await flush();
    expect(l.get()).toMatchObject({ status: 'refreshing', savedAt: 5 });
    fake.last('repos').resolve(listed([repo('a/b'), repo('a/c')]));
    await flush();
    expect(l.get().added).toEqual(['https://github.com/a/c.git']);
  });

  it('checking mode appends new rows, records them and names the owner being added', async () => {
    const { fake, l } = await withCopy([repo('octo/a')], [{ id: 4, login: 'acme' }]);
    l.reload();
    expect(l.get()).toMatchObject({ status: 'refreshing', checking: true });
    fake.last('repos').onPage({ repos: [repo('octo/a'), repo('acme/x')], loaded: 130, total: 250 });
    expect(l.get().added).toEqual(['https://github.com/acme/x.git']);
    expect(status(l.get())).toBe('Adding acme · 130 of 250');
    fake.last('repos').resolve(listed([repo('octo/a'), repo('acme/x')], [{ id: 4, login: 'acme' }]));
    await flush();
    expect(l.get()).toMatchObject({ status: 'idle', still: true });
  });

  it('signed out drops the page copy', async () => {
    const { fake, l } = await withCopy([repo('octo/a')]);
    l.reload();
    fake.last('repos').resolve({ kind: 'signedOut', canSignIn: true });
    await flush();
    expect(l.get()).toMatchObject({ status: 'signedOut', canSignIn: true, repos: [] });
    l.reload();
    expect(l.get().status).toBe('loading');
  });

  it.each([
    ['networkFailed', 'Couldn’t refresh · list from t1800000000'],
    ['githubAccountMismatch', 'Signed in to another account · list from t1800000000'],
    ['authFailed', 'GitHub refused the sign-in · list from t1800000000'],
  ] as const)('a %s failure with rows shown keeps them', async (kind, text) => {
    const { fake, l } = await withCopy([repo('octo/a')]);
    l.reload();
    fake.last('repos').reject(new VornApiError(kind, ''));
    await flush();
    expect(l.get()).toMatchObject({ status: 'staleFailed', error: kind });
    expect(statusLine(l.get(), [], time)).toMatchObject({ text, retry: true });
  });

  it('a failure without rows fails the pane', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    fake.last('cached').reject(new VornApiError('io', ''));
    await flush();
    fake.last('repos').reject(new VornApiError('timedOut', ''));
    await flush();
    expect(l.get()).toMatchObject({ status: 'failed', error: 'timedOut' });
  });

  it("drops an older load's answer", async () => {
    const { fake, l } = await withCopy([repo('octo/a')]);
    l.reload();
    const older = fake.last('repos');
    l.reload();
    older.resolve(listed([]));
    await flush();
    expect(l.get().repos).toHaveLength(1);
    expect(l.get().status).toBe('refreshing');
  });

  it('a login change cancels a running sign-in', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    l.signIn();
    l.setLogin('other');
    expect(fake.cancels()).toBe(1);
    expect(l.get().status).toBe('loading');
  });
});

describe('signing in', () => {
  it('a cancel answer shows the signed-out pane', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    l.signIn();
    expect(l.get().status).toBe('signingIn');
    fake.last('signIn').reject(new VornApiError('cancelled', ''));
    await flush();
    expect(l.get()).toMatchObject({ status: 'signedOut', canSignIn: true });
  });

  it('a cancelled keep-the-list sign-in restores the list, checking off', async () => {
    const { fake, l } = await withCopy([repo('octo/a')], [{ id: 9, login: 'acme' }]);
    void l.signInKeeping();
    expect(l.get()).toMatchObject({ status: 'refreshing', checking: true });
    expect(l.keepingSignIn()).toBe(true);
    fake.last('signIn').onPage({ repos: [repo('acme/z')], loaded: 1, total: 1 });
    fake.last('signIn').reject(new VornApiError('cancelled', ''));
    await flush();
    expect(l.get()).toMatchObject({ status: 'idle', checking: false });
    expect(l.get().repos.map((r) => r.fullName)).toEqual(['octo/a']);
  });

  it('a failing cancel turns the list failed with its kind', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    l.signIn();
    fake.failCancel('io');
    l.cancelSignIn();
    await flush();
    expect(l.get()).toMatchObject({ status: 'failed', error: 'io' });
  });

  it('runs one sign-in at a time', async () => {
    const { fake, l } = loader();
    l.setLogin('octo');
    l.signIn();
    l.signIn();
    await l.signInKeeping();
    expect(fake.calls.filter((c) => c.name === 'signIn')).toHaveLength(1);
    fake.last('signIn').resolve(listed([repo('octo/a')]));
    await flush();
    expect(l.signInRunning()).toBe(false);
    expect(l.get().status).toBe('idle');
  });
});

describe('owners', () => {
  it('counts, orders and marks owners', () => {
    const repos = [repo('zed/a'), repo('zed/b'), repo('octo/c'), repo('abc/d'), repo('abc/e'), repo('hid/f', { ownerId: 77 }), repo('Zed/g')];
    const { owners, nameless } = ownersOf(repos, 'Octo', [
      { id: 77, login: 'hid' },
      { id: 55, login: 'lock' },
      { id: 66, login: null },
    ]);
    expect(owners.map((o) => [o.name, o.count, o.hidden])).toEqual([
      ['', 6, false],
      ['octo', 1, false],
      ['zed', 3, false],
      ['abc', 2, false],
      ['hid', 1, true],
      ['lock', 0, true],
    ]);
    expect(nameless).toEqual([66]);
  });
});

describe('filter', () => {
  const repos = [
    repo('octo/tools', { description: 'a proj helper' }),
    repo('octo/project'),
    repo('acme/proj-a'),
    repo('acme/proj-b'),
    repo('beta/proj'),
    repo('gamma/proj'),
    repo('delta/proj'),
  ];
  it('lists full-name matches before description matches', () => {
    expect(filterRepos(repos, 'octo', 'PROJ ').map((r) => r.fullName)).toEqual(['octo/project', 'octo/tools']);
    expect(filterRepos(repos, '', '')).toHaveLength(7);
  });
  it.each([
    [[repos[2]!, repos[3]!, repos[4]!], '3 matches under other owners: acme and beta.'],
    [repos.slice(2), '5 matches under other owners: acme, beta and 2 more.'],
    [[repos[4]!], '1 match under other owners: beta.'],
  ])('names the other owners', (list, text) => {
    expect(otherOwnerMatches([repo('octo/x'), ...list], 'octo', 'proj')?.text).toBe(text);
  });
  it.each([
    [{ repos: [] }, '', 'Filter repositories'],
    [{ repos: [repo('a/b'), repo('a/c')], status: 'streaming' }, '', 'Filter the 2 loaded so far'],
    [{ repos: [repo('a/b'), repo('c/d')], status: 'idle' }, '', 'Filter 2 repositories'],
    [{ repos: [repo('a/b'), repo('c/d')], status: 'idle' }, 'C', 'Filter 1 in c'],
  ] as const)('placeholder %#', (s, owner, text) => {
    const state = { ...INITIAL_LIST, ...s } as ListState;
    expect(filterPlaceholder(state, owner, ownersOf(state.repos, null, []).owners)).toBe(text);
  });
});

const job = (state: CloneState, waited = false): CloneJob => ({
  id: 1,
  req: { url: 'u', parent: '/w', name: 'n', profile: null },
  source: 'github',
  group: null,
  startedAt: 0,
  state,
  waited,
  earlier: [],
});
const failed = (kind: VornErrorKind): CloneState => ({ kind: 'failed', error: { kind, provider: null, login: null, profile: null } });

describe('rows', () => {
  const base = { repo: repo('octo/a', { sizeKb: 2048, pushed: 7 }), clonedAt: null, donePath: null, waitingForSignIn: false, progress: null, sentence: 'S', time };
  it.each([
    ['queued', job({ kind: 'queued' }), {}, { text: 'Queued', under: 'Starts when one ends' }],
    ['waiting', job({ kind: 'running', progress: null }), { waitingForSignIn: true }, { text: 'Waiting for the remote or a sign-in window…', under: '2 MB' }],
    ['connecting', job({ kind: 'running', progress: null }), {}, { text: 'Connecting…', percent: null }],
    ['progress', job({ kind: 'running', progress: null }), { progress: { text: 'Receiving objects · 40%', percent: 40 } }, { text: 'Receiving objects · 40%', percent: 40 }],
    ['done', job({ kind: 'done', repo: { path: '/w/n', name: 'n' } as never }), { donePath: '~/n' }, { text: 'Cloned just now', under: '~/n' }],
    ['failed', job(failed('networkFailed')), {}, { text: 'Couldn’t reach remote', under: 'Nothing left on disk', fix: 'retry', sentence: 'S' }],
    ['waited exists', job(failed('destinationExists'), true), {}, { text: 'Folder already exists', under: 'Found when it started', fix: 'rename' }],
    ['cloned', null, { clonedAt: '~/a' }, { text: 'Cloned', under: '~/a' }],
    ['plain', null, {}, { text: 't7', under: '2 MB' }],
  ] as const)('%s', (_, j, more, want) => {
    expect(rowSide({ ...base, job: j, ...more })).toMatchObject(want);
  });
  it.each([
    [0, '<1 MB'],
    [1023, '<1 MB'],
    [12 * 1024, '12 MB'],
    [1536 * 1024, '1.5 GB'],
  ])('size %d KB', (kb, text) => expect(sizeText(kb)).toBe(text));
  it.each([
    ['networkFailed', 'Couldn’t reach remote', 'retry'],
    ['timedOut', 'Remote stopped answering', 'retry'],
    ['authFailed', 'Sign-in refused', 'signIn'],
    ['hostKeyUnknown', 'Host key unknown', 'retry'],
    ['hostKeyChanged', 'Host key changed', 'retry'],
    ['destinationExists', 'Folder already exists', 'rename'],
    ['repoNotFound', 'Not found or no access', 'retry'],
    ['cloneParentMissing', 'Target folder gone', 'change'],
    ['invalidFolderName', 'Name not allowed', 'rename'],
    ['ssoBlocked', 'Blocked by SSO', 'retry'],
    ['io', 'Disk error', 'retry'],
    ['gitMissing', 'Git not found', 'retry'],
    ['repoBusy', 'Couldn’t clone', 'retry'],
  ] as const)('%s reads %s', (kind, text, fix) => expect(shortFailure(kind)).toEqual({ text, fix }));
  it('cancelled shows no error', () => expect(shortFailure('cancelled')).toBeNull());
  it('the full sentence carries the fix', () => {
    expect(fullFailure(job(failed('repoNotFound')), 'linux')).toMatch(/\.$/);
  });
  it('the status line counts clone jobs', () => {
    const jobs = [job({ kind: 'running', progress: null }), job({ kind: 'queued' }), job(failed('io')), job(failed('cancelled'))];
    expect(statusLine({ ...INITIAL_LIST, status: 'idle' }, jobs, time)).toMatchObject({ text: 'Cloning 1 · 1 queued · 1 need you', spinner: true });
    expect(status({ status: 'idle', savedAt: 3, added: ['x'], hiddenOrgs: [{ id: 1, login: 'a' }, { id: 2, login: 'b' }] })).toBe('Updated t3 · 1 new · 2 orgs hidden');
  });
});

describe('single sign-on help', () => {
  const acme = { id: 1, login: 'acme' };
  const beta = { id: 2, login: 'beta' };
  const nameless = { id: 42, login: null };
  it.each([
    [[acme], 'gh', false, false, 'acme’s repos are hidden', 'Its SAML SSO hasn’t approved the gh token Vorn lists with.'],
    [[acme, beta], 'credentialManager', false, false, 'Repos from 2 orgs are hidden', 'acme and beta use SAML SSO, which hasn’t approved your Git Credential Manager sign-in.'],
    [[acme, nameless], 'classicPat', false, false, 'Repos from 2 orgs are hidden', 'acme, and one GitHub names only by its id, 42. Their SAML SSO hasn’t approved the classic personal access token git uses.'],
    [[acme, beta], 'gh', true, false, 'Checking acme and beta…', 'acme and beta use SAML SSO, which hasn’t approved the gh token Vorn lists with.'],
    [[acme], 'gh', false, true, 'Still hidden after checking again', 'GitHub hasn’t seen an SSO approval for the gh token Vorn lists with yet. The two usual causes are below.'],
    [[nameless], 'gh', false, false, 'An org’s repos are hidden', 'One GitHub names only by its id, 42. Their SAML SSO hasn’t approved the gh token Vorn lists with.'],
  ] as const)('panel %#', (orgs, credential, checking, failedCheck, title, line) => {
    expect(ssoPanel({ orgs, credential, checking, failedCheck })).toMatchObject({ title, line });
  });

  it('gives each credential its steps', () => {
    const gh = ssoPanel({ orgs: [acme, nameless], credential: 'gh', checking: false, failedCheck: false });
    expect(gh.steps.map((s) => s.title)).toEqual(['Sign in to each org’s SSO', 'Refresh gh’s token']);
    expect(gh.steps[0]!.buttons.map((b) => b.label)).toEqual(['acme', 'Your organizations']);
    expect(gh.steps[1]).toMatchObject({ command: 'gh auth refresh -h github.com -s read:org', hint: 'Adds read:org, so Vorn can name the other org next time.' });
    expect(gh.footer).toBe('After both steps');
    const again = ssoPanel({ orgs: [acme], credential: 'gh', checking: false, failedCheck: true });
    expect(again.steps[0]!.hint).toBe('Signed in with the browser’s default Microsoft account? That ends in AADSTS50020. Use your acme account, in a private window.');
    expect(again.steps[1]!.hint).toMatch(/^Pasted the device code in another browser\?/);
    const gcm = ssoPanel({ orgs: [acme], credential: 'credentialManager', checking: false, failedCheck: false });
    expect(gcm.steps[0]).toMatchObject({ title: 'Sign in to acme’s SSO', hint: 'Use your acme identity account, not the browser’s default Microsoft one. A private window helps.' });
    expect(gcm.steps[0]!.buttons).toEqual([{ label: 'Open SSO page', url: 'https://github.com/orgs/acme/sso' }]);
    expect(gcm.steps[1]!.buttons).toEqual([{ label: 'Sign in with git', action: 'signInKeeping' }]);
    const pat = ssoPanel({ orgs: [acme, beta], credential: 'classicPat', checking: false, failedCheck: false });
    expect(pat.steps).toHaveLength(1);
    expect(pat.steps[0]!.title).toBe('Authorize the token for acme and beta');
    expect(pat.footer).toBe('Then');
  });

  it.each([
    [{ transport: 'ssh', credential: 'sshKey', rewritten: true }, 2, ['Authorize SSH key']],
    [{ transport: 'https', credential: 'credentialManager', rewritten: false }, 2, ['Open SSO page', 'Sign in with git']],
    [{ transport: 'https', credential: 'gh', rewritten: false }, 1, ['Open SSO page']],
    [{ transport: 'https', credential: 'classicPat', rewritten: false }, 1, ['Open token settings']],
    [{ transport: 'https', credential: 'unknown', rewritten: false }, 1, ['Open SSO page']],
  ] as const)('help block %#', (facts, lines, buttons) => {
    const block = ssoHelp({ org: 'acme', ...facts } as never);
    expect(block.lines).toHaveLength(lines);
    expect(block.lines[0]).toMatch(/^acme enforces SAML SSO, and /);
    expect(block.buttons.map((b) => b.label)).toEqual(buttons);
  });
  it('a nameless organisation is "An org" with the organisations page', () => {
    expect(ssoHelp({ org: null, transport: 'https', credential: 'credentialManager', rewritten: false } as never)).toMatchObject({
      lines: ['An org enforces SAML SSO, and git’s GitHub sign-in (Git Credential Manager) isn’t approved for it.', expect.any(String)],
      buttons: [{ label: 'Your organizations', url: 'https://github.com/settings/organizations' }, { label: 'Sign in with git' }],
    });
  });
});

describe('reveal', () => {
  it.each([
    [10, 20],
    [30, 200 / 29],
  ])('%d rows wait i × %f ms', (n, step) => {
    const keys = Array.from({ length: n }, (_, i) => `k${i}`);
    const delays = new RevealSchedule().reveal(keys, false);
    keys.forEach((k, i) => expect(delays.get(k)).toBeCloseTo(i * step));
  });
  it('reveals a row once, and at once under reduced motion', () => {
    const r = new RevealSchedule();
    r.reveal(['a', 'b'], false);
    expect([...r.reveal(['a', 'b', 'c', 'd'], true)]).toEqual([
      ['c', 0],
      ['d', 0],
    ]);
  });
});

describe('a complete list replacing the shown one', () => {
  const rows = (n: number, prefix = 'r') => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
  const at = (firstVisible: number) => ({ added: [] as string[], firstVisible, atTop: firstVisible === 0, reduced: false });

  it.each([
    ['the same list: nothing moves', rows(5), rows(5), at(0), { glideMs: 0, jumps: [], leaving: [], scrollRows: 0 }],
    ['a swap of two rows glides 200 ms', rows(5), ['r1', 'r0', 'r2', 'r3', 'r4'], at(0), { glideMs: 200, jumps: [], leaving: [], scrollRows: 0 }],
    ['rows added at the top: 320 ms', rows(3), ['n0', 'r0', 'r1', 'r2'], { ...at(0), added: ['n0'] }, { glideMs: 320, jumps: [], leaving: [], scrollRows: 0 }],
    ['a row added below the first kept one: 200 ms', rows(3), ['r0', 'n0', 'r1', 'r2'], { ...at(0), added: ['n0'] }, { glideMs: 200, jumps: [], leaving: [], scrollRows: 0 }],
    ['a row that left, at the top: the rest glide up, it fades', rows(4), ['r0', 'r2', 'r3'], at(0), { glideMs: 200, jumps: [], leaving: [{ key: 'r1', index: 1 }], scrollRows: 0 }],
    ['scrolled down, a row that left does not fade; the anchor keeps its place', rows(40), rows(40).filter((k) => k !== 'r1'), at(10), { glideMs: 200, jumps: [], leaving: [], scrollRows: -1 }],
    ['rows added at the top while scrolled down push the anchor down', rows(30), ['n0', 'n1', ...rows(30)], { ...at(12), added: ['n0', 'n1'] }, { glideMs: 320, jumps: [], leaving: [], scrollRows: 2 }],
  ])('%s', (_, before, after, o, want) => {
    const m = listMotion(before, after, o);
    expect({ ...m, jumps: [...m.jumps] }).toEqual(want);
  });

  it('moves of more than 20 rows jump; 20 rows still glide', () => {
    const before = rows(30);
    const far = ['r21', ...before.filter((k) => k !== 'r21')];
    expect([...listMotion(before, far, at(0)).jumps]).toEqual(['r21']);
    const near = ['r20', ...before.filter((k) => k !== 'r20')];
    const m = listMotion(before, near, at(0));
    expect([[...m.jumps], m.glideMs]).toEqual([[], 200]);
  });

  it('only rows within the first 20 fade out in place', () => {
    const before = rows(30);
    const after = before.filter((k) => k !== 'r19' && k !== 'r20');
    expect(listMotion(before, after, at(0)).leaving).toEqual([{ key: 'r19', index: 19 }]);
  });

  it('under reduced motion every move jumps and nothing fades, but the anchor still holds', () => {
    const m = listMotion(rows(30), ['n0', ...rows(30).filter((k) => k !== 'r3')], { added: ['n0'], firstVisible: 2, atTop: false, reduced: true });
    expect([m.glideMs, m.leaving, m.scrollRows, [...m.jumps]]).toEqual([0, [], 1, ['r0', 'r1', 'r2']]);
    const top = listMotion(rows(5), ['r1', 'r0', 'r2', 'r4'], { ...at(0), reduced: true });
    expect([top.glideMs, top.leaving]).toEqual([0, []]);
  });
});
