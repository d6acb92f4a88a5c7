import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Profile, ProfileList, RepoIdentity } from '../../api/profiles';
import { AUTOMATIC, IdentityStore, chipLabel, chipOptions, chipPick, chipShown, identityWarnings, requestProfile, selectedEntry, type IdentityApi } from './identity';

const profile = (file: string, name: string, more: Partial<Profile> = {}): Profile => ({ file, name, userName: `${name} U`, email: `${name.toLowerCase()}@x`, signing: null, github: null, ai: null, missing: false, ...more });

const listing = (over: Partial<ProfileList['global']> = {}, ...extra: Profile[]): ProfileList => ({
  profiles: [profile('/w', 'Work'), profile('/o', 'Other'), profile('/gone', 'Gone', { missing: true }), ...extra],
  global: { default: '/o', rules: [{ condition: { kind: 'folder', pattern: '~/w/' }, file: '/w' }], includes: [], setsUser: false, ...over },
  consent: true,
});

const identity = (over: Partial<RepoIdentity> = {}): RepoIdentity => ({
  name: 'Ann',
  email: 'ann@x',
  profile: { file: '/w', name: 'Work' },
  source: { kind: 'repo' },
  overridden: null,
  repoProfile: '/w',
  branchProfile: null,
  branchLines: false,
  missing: [],
  ...over,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function fakeApi() {
  const reads: { identity: ReturnType<typeof deferred<RepoIdentity>>; listing: ReturnType<typeof deferred<ProfileList>> | null }[] = [];
  const api = {
    repoIdentity: vi.fn(() => {
      const d = deferred<RepoIdentity>();
      reads.push({ identity: d, listing: null });
      return d.promise;
    }),
    listProfiles: vi.fn(() => {
      const d = deferred<ProfileList>();
      reads[reads.length - 1]!.listing = d;
      return d.promise;
    }),
    setRepoProfile: vi.fn(async () => null),
    removeHandSetIdentity: vi.fn(async () => null),
  };
  return { api: api as unknown as IdentityApi & typeof api, reads };
}

describe('the identity store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('never overlaps loads and keeps the strongest wish for the listing', async () => {
    const { api, reads } = fakeApi();
    const store = new IdentityStore(api, '/r');
    store.mount();
    expect(reads).toHaveLength(1);
    void store.refetch();
    void store.refetchAll();
    void store.refetch();
    expect(api.repoIdentity).toHaveBeenCalledTimes(1);
    reads[0]!.identity.resolve(identity());
    reads[0]!.listing!.resolve(listing());
    await vi.runAllTimersAsync();
    // One queued load, and it asks for the listing too.
    expect(api.repoIdentity).toHaveBeenCalledTimes(2);
    expect(api.listProfiles).toHaveBeenCalledTimes(2);
    expect(store.get().identity?.name).toBe('Ann');
  });

  it('logs a failing read once until one succeeds', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { api, reads } = fakeApi();
    const store = new IdentityStore(api, '/r');
    const fail = async () => {
      const p = store.refetch();
      reads[reads.length - 1]!.identity.reject({ kind: 'io' });
      await p;
    };
    await fail();
    await fail();
    expect(warn).toHaveBeenCalledTimes(1);
    const ok = store.refetch();
    reads[reads.length - 1]!.identity.resolve(identity());
    await ok;
    await fail();
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it('writes only while mounted and not applying, then reads everything', async () => {
    const { api, reads } = fakeApi();
    const chosen = vi.fn();
    const store = new IdentityStore(api, '/r', { onChosen: chosen });
    await store.choose({ kind: 'repo' }, '/w');
    expect(api.setRepoProfile).not.toHaveBeenCalled();
    const unmount = store.mount();
    reads[0]!.identity.resolve(identity());
    reads[0]!.listing!.resolve(listing());
    await vi.runAllTimersAsync();
    const write = deferred<null>();
    api.setRepoProfile.mockImplementationOnce(() => write.promise);
    const first = store.choose({ kind: 'branch', branch: 'main' }, '/o');
    expect(store.get().applying).toBe(true);
    void store.removeHandSet();
    expect(api.removeHandSetIdentity).not.toHaveBeenCalled();
    write.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(chosen).toHaveBeenCalledWith({ kind: 'branch', branch: 'main' }, '/o');
    expect(api.listProfiles).toHaveBeenCalledTimes(2);
    reads[1]!.identity.resolve(identity());
    reads[1]!.listing!.resolve(listing());
    await first;
    unmount();
    await store.removeHandSet();
    expect(api.removeHandSetIdentity).not.toHaveBeenCalled();
  });

  it('shows a failed write as its kind', async () => {
    const { api, reads } = fakeApi();
    const store = new IdentityStore(api, '/r');
    store.mount();
    reads[0]!.identity.resolve(identity());
    reads[0]!.listing!.resolve(listing());
    await vi.runAllTimersAsync();
    api.removeHandSetIdentity.mockRejectedValueOnce({ kind: 'io' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const done = store.removeHandSet();
    await vi.advanceTimersByTimeAsync(0);
    reads[1]!.identity.resolve(identity());
    reads[1]!.listing!.resolve(listing());
    await done;
    expect(store.get()).toMatchObject({ applying: false, error: 'io' });
    warn.mockRestore();
  });
});

describe('the chip', () => {
  const list = listing();

  it.each<[string, RepoIdentity | null, string | null, string]>([
    ['a profile for this commit', identity(), '/o', 'Commit as Other U, This commit'],
    ['the repository identity', identity(), null, 'Commit as Ann, This repository'],
    ['an identity with only an e-mail', identity({ name: null, source: { kind: 'globalRule', condition: 'gitdir:~/w/' } }), null, 'Commit as ann@x, Rule: folder'],
    ['no identity', identity({ name: null, email: null, source: { kind: 'none' } }), null, 'Commit as No git identity'],
    ['an unread identity', null, null, 'Commit as No git identity'],
    ['a commit profile no longer listed', identity(), '/gone', 'Commit as Ann, This repository'],
  ])('%s: %s', (_n, id, own, label) => {
    expect(chipLabel(chipShown(id, list, own))).toBe(label);
  });

  it.each<[string, Partial<RepoIdentity>, string | null, string]>([
    ['the per-commit profile first', { branchProfile: '/w' }, '/o', '/o'],
    ['then the branch profile', { branchProfile: '/o', repoProfile: '/w' }, null, '/o'],
    ['then the own line', { repoProfile: null, overridden: { file: '/o', name: 'Other', handSet: 'email', ownLine: true } }, null, '/o'],
    ['then the repository profile', {}, null, '/w'],
    ['"Automatic" without a choice', { repoProfile: null }, null, AUTOMATIC],
    ['"Automatic" when the choice is not listed', { repoProfile: '/gone' }, null, AUTOMATIC],
  ])('selects %s', (_n, over, own, key) => {
    expect(selectedEntry(identity(over), list, own)).toBe(key);
  });

  it('lists "Automatic" and the profiles present with their tags', () => {
    const options = chipOptions(identity({ repoProfile: null, profile: null, source: { kind: 'default' } }), list, null, 'main');
    expect(options.map((o) => [o.title, o.line2, o.tags.join(' · ')])).toEqual([
      ['Automatic', 'Ann · ann@x', ''],
      ['Work', 'work@x', 'Rule: folder'],
      ['Other', 'other@x', 'Default'],
    ]);
    const scoped = chipOptions(identity({ branchProfile: '/o' }), list, '/w', 'main');
    expect(scoped.map((o) => o.tags)).toEqual([[], ['This commit', 'This repository', 'Rule: folder'], ['Branch main', 'Default']]);
    expect(scoped[0]!.line2).toBe('Default, rules and git config');
  });

  it.each<[string, string, Partial<RepoIdentity>, string | null, unknown]>([
    ['"Automatic" clears a repository choice', AUTOMATIC, {}, null, { kind: 'automatic', clearScope: true }],
    ['"Automatic" clears a branch choice', AUTOMATIC, { repoProfile: null, branchProfile: '/w' }, null, { kind: 'automatic', clearScope: true }],
    ['"Automatic" without a choice only clears the commit profile', AUTOMATIC, { repoProfile: null }, '/o', { kind: 'automatic', clearScope: false }],
    ['the profile in force clears the commit profile', '/w', {}, '/o', { kind: 'clearCommit' }],
    ['another profile asks where it applies', '/o', {}, null, { kind: 'ask', file: '/o', name: 'Other' }],
  ])('%s', (_n, key, over, own, pick) => {
    expect(chipPick(key, identity(over), list, own)).toEqual(pick);
  });

  it.each<[string, Partial<RepoIdentity>, string | null, string[]]>([
    ['user.name set by hand', { overridden: { file: '/w', name: 'Work', handSet: 'name', ownLine: true } }, null, ["This repository's own config sets user.name, which overrides Work."]],
    ['user.email set by hand', { overridden: { file: '/w', name: 'Work', handSet: 'email', ownLine: true } }, null, ["This repository's own config sets user.email, which overrides Work."]],
    ['both set by hand', { overridden: { file: '/w', name: 'Work', handSet: 'both', ownLine: false } }, null, ["This repository's own config sets user.name and user.email, which overrides Work."]],
    ['another file', { overridden: { file: '/w', name: 'Work', handSet: null, ownLine: false } }, null, ['Another config file of this repository sets user.email or user.name, which overrides Work.']],
    ['a missing file and a write error', { missing: ['~/.gitconfig-old'], source: { kind: 'default' } }, 'io', ['~/.gitconfig-old is gone, so this repository fell back to Default.', 'sentence io']],
  ])('warns about %s', (_n, over, error, texts) => {
    expect(identityWarnings(identity(over), error, (k) => `sentence ${k}`).map((w) => w.text)).toEqual(texts);
  });

  it.each<[string | null, ProfileList | null, string | null]>([
    ['/o', list, '/o'],
    ['/gone', list, null],
    ['/nowhere', list, null],
    ['/o', null, '/o'],
    [null, list, null],
  ])('the request carries %s', (own, l, sent) => {
    expect(requestProfile(own, l)).toBe(sent);
  });
});
