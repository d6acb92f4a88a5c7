// The commit form's identity: who the repository commits as and where that comes from,
// the profiles to pick from, the choice of a profile for one commit, a branch or the
// repository, and the warnings about values that override the chosen profile.

import type { Api } from '../../api/client';
import type { ProfileList, RepoIdentity, RepoScope } from '../../api/profiles';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import { profileTags, sourceLabel } from '../settings/profiles';
import { IDENTITY_TEXTS as T } from './texts';

export interface IdentityView {
  identity: RepoIdentity | null;
  listing: ProfileList | null;
  applying: boolean;
  error: string | null;
}

export type IdentityApi = Pick<Api, 'repoIdentity' | 'listProfiles' | 'setRepoProfile' | 'removeHandSetIdentity'>;

export interface IdentityHooks {
  /** A read identity, for the repository settings store's record of choices. */
  onRead?: (identity: RepoIdentity) => void;
  /** A written choice of a scope. */
  onChosen?: (scope: RepoScope, file: string | null) => void;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The repository's identity and the profile listing. Loads never overlap: a request
 * during one waits (keeping the strongest wish for the listing) and runs after it while
 * mounted. Writes run only while mounted and not already applying, and end with a full load.
 */
export class IdentityStore extends Store<IdentityView> {
  private loading = false;
  /** A load waiting for the one running: whether it wants the listing. */
  private queued: boolean | null = null;
  private mounted = 0;
  private readFailing = false;

  constructor(
    private readonly api: IdentityApi,
    private readonly path: string,
    private readonly hooks: IdentityHooks = {},
  ) {
    super({ identity: null, listing: null, applying: false, error: null });
  }

  /** The chip is shown: the first mount reads everything; the answer releases it. */
  mount(): () => void {
    this.mounted++;
    if (this.mounted === 1) void this.refetchAll();
    return () => void this.mounted--;
  }

  refetch = (): Promise<void> => this.load(false);
  refetchAll = (): Promise<void> => this.load(true);

  private async load(listing: boolean): Promise<void> {
    if (this.loading) {
      this.queued = (this.queued ?? false) || listing;
      return;
    }
    this.loading = true;
    try {
      const [identity, list] = await Promise.allSettled([this.api.repoIdentity(this.path), listing ? this.api.listProfiles() : Promise.resolve(null)]);
      if (identity.status === 'fulfilled') {
        this.readFailing = false;
        this.hooks.onRead?.(identity.value);
        if (!same(identity.value, this.get().identity)) this.set({ ...this.get(), identity: identity.value });
      } else if (!this.readFailing) {
        this.readFailing = true;
        reportFailure('repoIdentity', toApiError(identity.reason).kind);
      }
      if (list.status === 'fulfilled' && list.value !== null && !same(list.value, this.get().listing)) this.set({ ...this.get(), listing: list.value });
    } finally {
      this.loading = false;
    }
    const next = this.queued;
    this.queued = null;
    if (next !== null && this.mounted > 0) await this.load(next);
  }

  choose(scope: RepoScope, file: string | null): Promise<void> {
    return this.write(async () => {
      await this.api.setRepoProfile(this.path, scope, file);
      this.hooks.onChosen?.(scope, file);
    });
  }

  removeHandSet(): Promise<void> {
    return this.write(() => this.api.removeHandSetIdentity(this.path));
  }

  private async write(run: () => Promise<unknown>): Promise<void> {
    if (this.mounted === 0 || this.get().applying) return;
    this.set({ ...this.get(), applying: true, error: null });
    try {
      await run();
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure('repo identity write', kind);
      this.set({ ...this.get(), error: kind });
    } finally {
      this.set({ ...this.get(), applying: false });
    }
    await this.refetchAll();
  }
}

// ---- The chip ---------------------------------------------------------------------------------

export const AUTOMATIC = '';

export interface ChipShown {
  name: string;
  tag: string | null;
  email: string | null;
  via: string | null;
}

type Listed = ProfileList['profiles'][number];

const listedProfile = (listing: ProfileList | null, file: string | null | undefined): Listed | null =>
  (file && listing?.profiles.find((p) => p.file === file && !p.missing)) || null;

/** The chip's name and tag: the profile for this commit, else the repository's identity, else none. */
export function chipShown(identity: RepoIdentity | null, listing: ProfileList | null, commitProfile: string | null | undefined): ChipShown {
  const own = listedProfile(listing, commitProfile);
  if (own) return { name: own.userName ?? own.name, tag: T.thisCommit, email: own.email, via: own.name };
  if (identity && (identity.name || identity.email)) return { name: (identity.name ?? identity.email)!, tag: sourceLabel(identity.source), email: identity.email, via: identity.profile?.name ?? null };
  return { name: T.none, tag: null, email: null, via: null };
}

export const chipLabel = (shown: ChipShown) => (shown.tag ? T.commitAsTagged(shown.name, shown.tag) : T.commitAs(shown.name));

/** The profile a branch or repository choice puts in force: the branch's, else the own line's, else the repository's. */
export function scopeProfile(identity: RepoIdentity | null): string | null {
  if (!identity) return null;
  return identity.branchProfile ?? (identity.overridden?.ownLine ? identity.overridden.file : null) ?? identity.repoProfile;
}

/** The selected entry: the profile for this commit, else the scope's profile when listed, else "Automatic". */
export function selectedEntry(identity: RepoIdentity | null, listing: ProfileList | null, commitProfile: string | null | undefined): string {
  if (commitProfile) return commitProfile;
  const scope = scopeProfile(identity);
  return listedProfile(listing, scope) ? scope! : AUTOMATIC;
}

export interface ChipOption {
  key: string;
  /** The person the entry commits as, whose initials its bubble shows: a profile's user name, else its name. */
  person: string;
  title: string;
  line2: string;
  tags: string[];
}

export function chipOptions(identity: RepoIdentity | null, listing: ProfileList | null, commitProfile: string | null | undefined, branch: string | null): ChipOption[] {
  const automatic = selectedEntry(identity, listing, commitProfile) === AUTOMATIC;
  const facts = identity && (identity.name || identity.email) ? [identity.name, identity.email].filter(Boolean).join(' · ') : null;
  const person = identity?.name || identity?.email || '';
  const options: ChipOption[] = [{ key: AUTOMATIC, person, title: T.automatic, line2: automatic && facts ? facts : T.automaticLine, tags: [] }];
  for (const p of listing?.profiles ?? []) {
    if (p.missing) continue;
    const tags: string[] = [];
    if (commitProfile === p.file) tags.push(T.thisCommit);
    if (identity?.branchProfile === p.file && branch) tags.push(T.branch(branch));
    else if (identity?.repoProfile === p.file) tags.push(T.thisRepository);
    tags.push(...profileTags(p.file, listing!.global));
    options.push({ key: p.file, person: p.userName ?? p.name, title: p.name, line2: p.email ?? p.userName ?? '', tags });
  }
  return options;
}

export type ChipPick = { kind: 'automatic'; clearScope: boolean } | { kind: 'clearCommit' } | { kind: 'ask'; file: string; name: string };

/** What picking an entry does. */
export function chipPick(key: string, identity: RepoIdentity | null, listing: ProfileList | null, commitProfile: string | null | undefined): ChipPick {
  if (key === AUTOMATIC) return { kind: 'automatic', clearScope: !!(identity?.repoProfile || identity?.branchProfile) };
  if (commitProfile && key === scopeProfile(identity)) return { kind: 'clearCommit' };
  return { kind: 'ask', file: key, name: listing?.profiles.find((p) => p.file === key)?.name ?? key };
}

/** The warnings under the chips. */
export function identityWarnings(identity: RepoIdentity | null, error: string | null, sentence: (kind: string) => string): { text: string; removable: boolean }[] {
  const out: { text: string; removable: boolean }[] = [];
  const o = identity?.overridden;
  if (o) {
    if (o.handSet) out.push({ text: T.handSet(T.what[o.handSet], o.name), removable: true });
    else out.push({ text: T.otherFile(o.name), removable: false });
  }
  for (const file of identity?.missing ?? []) out.push({ text: T.gone(file, sourceLabel(identity!.source)), removable: false });
  if (error) out.push({ text: sentence(error), removable: false });
  return out;
}

/** The profile the commit request carries: the draft's when the listing is not loaded, or holds it and it is not missing. */
export function requestProfile(commitProfile: string | null | undefined, listing: ProfileList | null): string | null {
  if (!commitProfile) return null;
  if (listing === null) return commitProfile;
  return listedProfile(listing, commitProfile) ? commitProfile : null;
}
