// The GitHub view's list: loading it (the page's saved copy first, then GitHub's pages),
// signing in, the owners of the rail, the filter and what the list says around its rows.

import type { Api } from '../../api/client';
import type { GithubCredential, GithubListing, GithubRepo, HiddenOrg, RepoPage, SavedGithubList } from '../../api/github';
import { fixFor, fixText, toApiError, VornApiError, errorSentence, type VornErrorKind } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { remoteKeyLower } from '../../lib/remotes';
import { Store } from '../../lib/store';
import type { CloneJob } from './cloneJobs';
import { GITHUB_TEXTS as T, joinNames } from './texts';

export type ListStatus = 'loading' | 'streaming' | 'refreshing' | 'idle' | 'staleFailed' | 'failed' | 'signedOut' | 'signingIn';

export interface ListState {
  status: ListStatus;
  repos: readonly GithubRepo[];
  truncated: boolean;
  savedAt: number | null;
  loaded: number;
  total: number | null;
  added: readonly string[];
  gone: readonly string[];
  error: VornErrorKind | null;
  canSignIn: boolean;
  nonce: number;
  hiddenOrgs: readonly HiddenOrg[];
  credential: GithubCredential | null;
  checking: boolean;
  still: boolean;
  adding: string | null;
}

export const INITIAL_LIST: ListState = {
  status: 'loading',
  repos: [],
  truncated: false,
  savedAt: null,
  loaded: 0,
  total: null,
  added: [],
  gone: [],
  error: null,
  canSignIn: false,
  nonce: 0,
  hiddenOrgs: [],
  credential: null,
  checking: false,
  still: false,
  adding: null,
};

/** A repository's key in the list: its clone URL, lower-cased. */
export const repoKey = (r: Pick<GithubRepo, 'cloneUrl'>) => r.cloneUrl.toLowerCase();

interface SavedCopy {
  repos: readonly GithubRepo[];
  truncated: boolean;
  savedAt: number;
  hiddenOrgs: readonly HiddenOrg[];
  credential: GithubCredential | null;
}

/** The page-wide saved lists, by lower-cased login ("_default" with no account). */
const pageCopies = new Map<string, SavedCopy>();
const copyKey = (login: string | null) => (login === null ? '_default' : login.toLowerCase());

/** Forgets every saved list of the page (for tests). */
export function forgetSavedLists(): void {
  pageCopies.clear();
}

type GithubApi = Pick<Api, 'cachedGithubRepos' | 'githubRepos' | 'githubSignIn' | 'cancelGithubSignIn'>;

let nonces = 0;

/** One dialog's list for the login of the account in use. */
export class GithubLoader extends Store<ListState> {
  private seq = 0;
  private login: string | null = null;
  private signingIn = false;
  private disposed = false;

  constructor(
    private readonly api: GithubApi,
    private readonly now: () => number = Date.now,
  ) {
    super(INITIAL_LIST);
  }

  private change(part: Partial<ListState>): void {
    this.set({ ...this.get(), ...part });
  }

  /** Whether a sign-in of this loader waits for git's credential manager. */
  signInRunning(): boolean {
    return this.signingIn;
  }

  /** Loads the list of another login; a running sign-in is cancelled first. */
  setLogin(login: string | null): void {
    if (this.signingIn) this.cancelSignIn();
    this.login = login;
    this.load(false);
  }

  /** Loads again; merges when organisations are hidden. */
  reload = (): void => {
    const s = this.get();
    this.load(s.hiddenOrgs.length > 0 && s.repos.length > 0);
  };

  dispose(): void {
    this.disposed = true;
    if (this.signingIn) this.cancelSignIn();
    this.seq++;
  }

  private load(checking: boolean): void {
    const seq = ++this.seq;
    const login = this.login;
    const copy = pageCopies.get(copyKey(login)) ?? null;
    if (copy) {
      this.showCopy(copy, checking);
      this.list(seq, login, copy, checking);
      return;
    }
    this.set({ ...INITIAL_LIST, status: 'loading' });
    this.api.cachedGithubRepos(login).then(
      (saved) => {
        if (seq !== this.seq) return;
        const disk = saved ? fromSaved(saved) : null;
        if (disk) this.showCopy(disk, false);
        this.list(seq, login, disk, false);
      },
      () => seq === this.seq && this.list(seq, login, null, false),
    );
  }

  private showCopy(copy: SavedCopy, checking: boolean): void {
    const s = this.get();
    this.set({
      ...INITIAL_LIST,
      status: 'refreshing',
      repos: copy.repos,
      truncated: copy.truncated,
      savedAt: copy.savedAt,
      loaded: copy.repos.length,
      total: copy.truncated ? null : copy.repos.length,
      hiddenOrgs: copy.hiddenOrgs,
      credential: copy.credential,
      nonce: s.nonce,
      checking,
    });
  }

  private list(seq: number, login: string | null, copy: SavedCopy | null, checking: boolean): void {
    const onPage = this.pageHandler(seq, copy, checking);
    this.api.githubRepos(login, onPage).then(
      (listing) => this.finish(seq, login, listing, copy, checking),
      (e) => this.fail(seq, toApiError(e).kind),
    );
  }

  /** Pages: appended without a copy; with one, only merged in checking mode. */
  private pageHandler(seq: number, copy: SavedCopy | null, checking: boolean): (page: RepoPage) => void {
    return (page) => {
      if (seq !== this.seq) return;
      const s = this.get();
      if (!copy) {
        this.change({ status: 'streaming', repos: [...s.repos, ...page.repos], loaded: page.loaded, total: page.total });
        return;
      }
      if (!checking) return;
      const have = new Set(s.repos.map(repoKey));
      const fresh = page.repos.filter((r) => !have.has(repoKey(r)));
      this.change({
        status: 'refreshing',
        repos: [...s.repos, ...fresh],
        added: [...s.added, ...fresh.map(repoKey)],
        adding: fresh.length > 0 ? fresh[fresh.length - 1]!.owner : s.adding,
        loaded: page.loaded,
        total: page.total,
      });
    };
  }

  private finish(seq: number, login: string | null, listing: GithubListing, copy: SavedCopy | null, checking: boolean): void {
    if (seq !== this.seq) return;
    if (listing.kind === 'signedOut') {
      pageCopies.delete(copyKey(login));
      this.set({ ...INITIAL_LIST, status: 'signedOut', canSignIn: listing.canSignIn, nonce: this.get().nonce });
      return;
    }
    const keys = new Set(listing.repos.map(repoKey));
    const before = new Set((copy?.repos ?? []).map(repoKey));
    const saved: SavedCopy = {
      repos: listing.repos,
      truncated: listing.truncated,
      savedAt: Math.floor(this.now() / 1000),
      hiddenOrgs: listing.hiddenOrgs,
      credential: listing.credential,
    };
    pageCopies.set(copyKey(login), saved);
    this.set({
      ...INITIAL_LIST,
      status: 'idle',
      repos: saved.repos,
      truncated: saved.truncated,
      savedAt: saved.savedAt,
      loaded: saved.repos.length,
      total: saved.truncated ? null : saved.repos.length,
      added: copy ? [...keys].filter((k) => !before.has(k)) : [],
      gone: copy ? [...before].filter((k) => !keys.has(k)) : [],
      nonce: ++nonces,
      hiddenOrgs: saved.hiddenOrgs,
      credential: saved.credential,
      still: checking && saved.hiddenOrgs.length > 0,
    });
  }

  private fail(seq: number, kind: VornErrorKind): void {
    if (seq !== this.seq) return;
    const s = this.get();
    this.change({ status: s.repos.length > 0 ? 'staleFailed' : 'failed', error: kind, checking: false, adding: null });
  }

  /** Signs in through git's credential manager and loads the list it opens. */
  signIn = (): void => {
    if (this.signingIn) return;
    const seq = ++this.seq;
    const login = this.login;
    this.signingIn = true;
    this.set({ ...INITIAL_LIST, status: 'signingIn', nonce: this.get().nonce });
    this.api
      .githubSignIn(login, this.pageHandler(seq, null, false))
      .then(
        (listing) => this.finish(seq, login, listing, null, false),
        (e) => {
          const kind = toApiError(e).kind;
          if (seq !== this.seq) return;
          if (kind === 'cancelled') this.set({ ...INITIAL_LIST, status: 'signedOut', canSignIn: true, nonce: this.get().nonce });
          else this.fail(seq, kind);
        },
      )
      .finally(() => {
        this.signingIn = false;
      });
  };

  /** Signs in while the list stays shown, merging what the new sign-in lists. */
  signInKeeping = (): Promise<void> => {
    const before = this.get();
    if (this.signingIn || (before.repos.length === 0 && before.hiddenOrgs.length === 0)) {
      if (!this.signingIn) this.signIn();
      return Promise.resolve();
    }
    const seq = ++this.seq;
    const login = this.login;
    const copy: SavedCopy = {
      repos: before.repos,
      truncated: before.truncated,
      savedAt: before.savedAt ?? Math.floor(this.now() / 1000),
      hiddenOrgs: before.hiddenOrgs,
      credential: before.credential,
    };
    this.signingIn = true;
    this.change({ status: 'refreshing', checking: true, added: [], still: false });
    return this.api
      .githubSignIn(login, this.pageHandler(seq, copy, true))
      .then(
        (listing) => this.finish(seq, login, listing, copy, true),
        (e) => {
          const kind = toApiError(e).kind;
          if (seq !== this.seq) return;
          if (kind === 'cancelled') {
            const status = before.status === 'streaming' || before.status === 'refreshing' ? 'idle' : before.status;
            this.set({ ...before, status, checking: false, adding: null });
          } else this.fail(seq, kind);
        },
      )
      .finally(() => {
        this.signingIn = false;
      });
  };

  /** Stops the sign-in; a refusal for the login shown turns the list failed. */
  cancelSignIn = (): void => {
    const login = this.login;
    this.api.cancelGithubSignIn().catch((e) => {
      if (this.disposed || login !== this.login) return;
      this.change({ status: 'failed', error: toApiError(e).kind, checking: false });
    });
  };

  /** Whether the keep-the-list sign-in runs (the list stays, a banner shows). */
  keepingSignIn(): boolean {
    return this.signingIn && this.get().status !== 'signingIn';
  }
}

function fromSaved(s: SavedGithubList): SavedCopy {
  return { repos: s.repos, truncated: s.truncated, savedAt: s.savedAt, hiddenOrgs: s.hiddenOrgs, credential: s.credential };
}

// ---- Owners ----------------------------------------------------------------------------

export interface Owner {
  /** Empty for "All". */
  name: string;
  count: number;
  hidden: boolean;
}

export interface Owners {
  owners: Owner[];
  /** Organisations GitHub names only by number, owning no listed repository. */
  nameless: number[];
}

export function ownersOf(repos: readonly GithubRepo[], login: string | null, hiddenOrgs: readonly HiddenOrg[]): Owners {
  const hiddenIds = new Set(hiddenOrgs.map((o) => o.id));
  const byName = new Map<string, Owner>();
  const ownerIds = new Set<number>();
  let all = 0;
  for (const r of repos) {
    ownerIds.add(r.ownerId);
    const key = r.owner.toLowerCase();
    const hidden = hiddenIds.has(r.ownerId);
    const o = byName.get(key) ?? { name: r.owner, count: 0, hidden };
    byName.set(key, { ...o, count: o.count + 1, hidden: o.hidden || hidden });
    if (!hidden) all++;
  }
  for (const org of hiddenOrgs) {
    if (org.login === null || ownerIds.has(org.id)) continue;
    const key = org.login.toLowerCase();
    if (!byName.has(key)) byName.set(key, { name: org.login, count: 0, hidden: true });
  }
  const own = login?.toLowerCase() ?? null;
  const rest = [...byName.values()].sort((a, b) => {
    const ao = a.name.toLowerCase() === own;
    const bo = b.name.toLowerCase() === own;
    if (ao !== bo) return ao ? -1 : 1;
    if (a.count !== b.count) return b.count - a.count;
    return compareNames(a.name, b.name);
  });
  const nameless = hiddenOrgs.filter((o) => o.login === null && !ownerIds.has(o.id)).map((o) => o.id);
  return { owners: [{ name: '', count: all, hidden: false }, ...rest], nameless };
}

const compareNames = (a: string, b: string) => {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
};

// ---- Filter ----------------------------------------------------------------------------

const inOwner = (owner: string) => (r: GithubRepo) => owner === '' || r.owner.toLowerCase() === owner.toLowerCase();

/** Matches of a query: full names first, then descriptions. */
function matches(repos: readonly GithubRepo[], query: string): GithubRepo[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...repos];
  const byName = repos.filter((r) => r.fullName.toLowerCase().includes(q));
  const named = new Set(byName);
  const byText = repos.filter((r) => !named.has(r) && (r.description ?? '').toLowerCase().includes(q));
  return [...byName, ...byText];
}

export function filterRepos(repos: readonly GithubRepo[], owner: string, query: string): GithubRepo[] {
  return matches(repos.filter(inOwner(owner)), query);
}

/** With nothing matching in one owner: how many match under the others, and the owners' line. */
export function otherOwnerMatches(repos: readonly GithubRepo[], owner: string, query: string): { count: number; text: string } | null {
  if (owner === '' || query.trim() === '') return null;
  const others = matches(repos.filter((r) => !inOwner(owner)(r)), query);
  if (others.length === 0) return null;
  const counts = new Map<string, { name: string; n: number }>();
  for (const r of others) {
    const k = r.owner.toLowerCase();
    const c = counts.get(k) ?? { name: r.owner, n: 0 };
    counts.set(k, { ...c, n: c.n + 1 });
  }
  const names = [...counts.values()].sort((a, b) => b.n - a.n || compareNames(a.name, b.name)).map((c) => c.name);
  const list = names.length <= 2 ? names.join(' and ') : `${names.slice(0, 2).join(', ')} and ${names.length - 2} more`;
  return { count: others.length, text: T.otherOwners(others.length, list) };
}

export function filterPlaceholder(state: ListState, owner: string, owners: readonly Owner[]): string {
  if (state.repos.length === 0) return T.filterEmpty;
  if (state.status === 'streaming') return T.filterStreaming(state.repos.length);
  if (owner === '') return T.filterAll(owners[0]?.count ?? state.repos.length);
  const o = owners.find((x) => x.name.toLowerCase() === owner.toLowerCase());
  return T.filterOwner(o?.count ?? 0, o?.name ?? owner);
}

// ---- Status line -----------------------------------------------------------------------

export interface StatusLine {
  /** Which line shows; a change of kind fades the old text out. */
  kind: string;
  text: string;
  retry: boolean;
  spinner: boolean;
}

const STALE_AS_UNREACHED = new Set<VornErrorKind | null>([null, 'networkFailed', 'timedOut', 'githubFailed']);

export function statusLine(s: ListState, jobs: Iterable<CloneJob>, time: (seconds: number) => string): StatusLine | null {
  const list = [...jobs];
  const running = list.filter((j) => j.state.kind === 'running').length;
  const queued = list.filter((j) => j.state.kind === 'queued').length;
  const failing = list.filter((j) => j.state.kind === 'failed' && j.state.error.kind !== 'cancelled').length;
  const busy = s.status === 'loading' || s.status === 'streaming' || s.status === 'refreshing' || running + queued > 0;
  const line = (kind: string, text: string, retry = false): StatusLine => ({ kind, text, retry, spinner: busy });
  const stale = s.status === 'staleFailed';
  if (!stale && running + queued + failing > 0) return line('cloning', T.cloning(running, queued, failing));
  const at = s.savedAt === null ? '' : time(s.savedAt);
  switch (s.status) {
    case 'refreshing':
      return s.adding !== null ? line('adding', T.adding(s.adding, s.loaded, s.total)) : line('refreshing', T.refreshing);
    case 'loading':
      return line('loading', T.loading);
    case 'streaming':
      return line('streaming', T.streamed(s.loaded, s.total));
    case 'staleFailed':
      if (s.error === 'authFailed') return line('stale', T.staleRefused(at), true);
      if (s.error === 'githubAccountMismatch') return line('stale', T.staleOtherAccount(at), true);
      if (STALE_AS_UNREACHED.has(s.error)) return line('stale', T.staleUnreached(at), true);
      return line('stale', errorSentence(s.error!), true);
    case 'idle':
      return line('idle', T.updated(at, s.added.length, s.hiddenOrgs.length));
    default:
      return null;
  }
}

/** The failed pane's alert. */
export function failedText(kind: VornErrorKind | null): string {
  if (kind === 'authFailed') return T.failedRefused;
  if (STALE_AS_UNREACHED.has(kind)) return T.failedUnreached;
  return errorSentence(kind!);
}

// ---- Rows ------------------------------------------------------------------------------

/** "<1 MB", "12 MB", "1.5 GB". */
export function sizeText(kb: number): string {
  if (kb < 1024) return '<1 MB';
  const mb = Math.round(kb / 1024);
  return mb < 1024 ? `${mb} MB` : `${(mb / 1024).toFixed(1)} GB`;
}

export type RowFix = 'retry' | 'signIn' | 'rename' | 'change';

export const ROW_FIX_LABELS: Record<RowFix, string> = { retry: 'Retry', signIn: 'Sign in', rename: 'Rename…', change: 'Change…' };

const SHORT_FAILURES: Partial<Record<VornErrorKind, [string, RowFix]>> = {
  networkFailed: ['Couldn’t reach remote', 'retry'],
  timedOut: ['Remote stopped answering', 'retry'],
  authFailed: ['Sign-in refused', 'signIn'],
  hostKeyUnknown: ['Host key unknown', 'retry'],
  hostKeyChanged: ['Host key changed', 'retry'],
  destinationExists: ['Folder already exists', 'rename'],
  repoNotFound: ['Not found or no access', 'retry'],
  cloneParentMissing: ['Target folder gone', 'change'],
  invalidFolderName: ['Name not allowed', 'rename'],
  ssoBlocked: ['Blocked by SSO', 'retry'],
  io: ['Disk error', 'retry'],
  gitMissing: ['Git not found', 'retry'],
};

/** The short text and fix of a failed clone's row; none for a cancelled one. */
export function shortFailure(kind: VornErrorKind): { text: string; fix: RowFix } | null {
  if (kind === 'cancelled') return null;
  const [text, fix] = SHORT_FAILURES[kind] ?? ['Couldn’t clone', 'retry'];
  return { text, fix };
}

/** The full sentence of a failed clone: the error's sentence with its fix and command. */
export function fullFailure(job: CloneJob, platform: Platform): string {
  if (job.state.kind !== 'failed') return '';
  const e = job.state.error;
  const error = new VornApiError(e.kind, '', null, { auth: (e.auth ?? null) as never, host: e.host ?? null });
  const fix = fixFor(error, platform);
  if (!fix) return errorSentence(e.kind);
  const text = fixText(fix);
  return fix.command ? `${text} Run ${fix.command} in a terminal.` : text;
}

export type RowSide =
  | { kind: 'queued'; text: string; under: string }
  | { kind: 'running'; text: string; under: string; percent: number | null }
  | { kind: 'done'; text: string; under: string }
  | { kind: 'failed'; text: string; sentence: string; under: string; fix: RowFix }
  | { kind: 'cloned'; text: string; under: string }
  | { kind: 'plain'; text: string; under: string };

export interface RowSideInput {
  repo: GithubRepo;
  job: CloneJob | null;
  /** Where the library holds it, shown relative to home. */
  clonedAt: string | null;
  /** The done job's path, shown relative to home. */
  donePath: string | null;
  waitingForSignIn: boolean;
  progress: { text: string; percent: number } | null;
  sentence: string;
  time: (seconds: number) => string;
}

export function rowSide(p: RowSideInput): RowSide {
  const size = sizeText(p.repo.sizeKb);
  const s = p.job?.state;
  if (s?.kind === 'queued') return { kind: 'queued', text: T.queued, under: T.startsWhenOneEnds };
  if (s?.kind === 'running') {
    const text = p.waitingForSignIn ? T.waitingForRemote : (p.progress?.text ?? T.connecting);
    return { kind: 'running', text, under: size, percent: p.progress?.percent ?? null };
  }
  if (s?.kind === 'done') return { kind: 'done', text: T.clonedJustNow, under: p.donePath ?? '' };
  if (s?.kind === 'failed') {
    const short = shortFailure(s.error.kind);
    if (short) {
      const under = p.job!.waited && s.error.kind === 'destinationExists' ? T.foundWhenStarted : T.nothingLeft;
      return { kind: 'failed', text: short.text, sentence: p.sentence, under, fix: short.fix };
    }
  }
  if (p.clonedAt !== null) return { kind: 'cloned', text: T.cloned, under: p.clonedAt };
  return { kind: 'plain', text: p.repo.pushed === null ? '' : p.time(p.repo.pushed), under: size };
}

/** The rows that are new to the view and when each shows; every row shows once. */
export class RevealSchedule {
  private readonly seen = new Set<string>();

  /** Delays (ms) of the keys not shown before, in the order given. */
  reveal(keys: readonly string[], reduced: boolean): Map<string, number> {
    const fresh = keys.filter((k) => !this.seen.has(k));
    for (const k of fresh) this.seen.add(k);
    const step = Math.min(20, 200 / Math.max(1, fresh.length - 1));
    return new Map(fresh.map((k, i) => [k, reduced ? 0 : i * step]));
  }

  /** Marks keys as shown without revealing them (a saved list shown at once). */
  settle(keys: readonly string[]): void {
    for (const k of keys) this.seen.add(k);
  }
}

// ---- A complete list replacing the one shown ----------------------------------------------

export const GLIDE_MS = 200;
/** The glide when rows came in at the top: longer, as everything below moves further. */
export const GLIDE_ADDED_MS = 320;
/** Moves longer than this many rows jump instead of gliding. */
export const JUMP_ROWS = 20;
/** Rows that left fade out in place only this near the top. */
export const LEAVE_ROWS = 20;
export const LEAVE_MS = 200;

export interface ListMotion {
  /** How long kept rows glide to their new place; 0 when nothing glides. */
  glideMs: number;
  /** Kept rows that move too far to glide: they jump. */
  jumps: ReadonlySet<string>;
  /** Rows that left, with the index they had, to fade out in place. */
  leaving: readonly { key: string; index: number }[];
  /** Rows the scroll position moves by, so the first visible repository stays first. */
  scrollRows: number;
}

/**
 * What moves when a complete list (`after`) replaces the shown one (`before`), both as row
 * keys in display order. At the top the view stays at the top (added rows slide in there);
 * scrolled down, the first visible repository keeps its place on screen.
 */
export function listMotion(
  before: readonly string[],
  after: readonly string[],
  o: { added: readonly string[]; firstVisible: number; atTop: boolean; reduced: boolean },
): ListMotion {
  const oldAt = new Map(before.map((k, i) => [k, i]));
  const newAt = new Map(after.map((k, i) => [k, i]));
  const jumps = new Set<string>();
  let moved = false;
  for (const [k, to] of newAt) {
    const from = oldAt.get(k);
    if (from === undefined || from === to) continue;
    if (Math.abs(to - from) > JUMP_ROWS || o.reduced) jumps.add(k);
    else moved = true;
  }
  const firstKept = after.findIndex((k) => oldAt.has(k));
  const added = new Set(o.added);
  const addedOnTop = after.some((k, i) => added.has(k) && (firstKept < 0 || i < firstKept));
  const leaving =
    o.atTop && !o.reduced ? before.flatMap((key, index) => (index < LEAVE_ROWS && !newAt.has(key) ? [{ key, index }] : [])) : [];
  let scrollRows = 0;
  const anchor = before[o.firstVisible];
  if (!o.atTop && anchor !== undefined && newAt.has(anchor)) scrollRows = newAt.get(anchor)! - o.firstVisible;
  return { glideMs: moved ? (addedOnTop ? GLIDE_ADDED_MS : GLIDE_MS) : 0, jumps, leaving, scrollRows };
}

/** The clone names of the view's repositories as keys for the library's clone paths. */
export const urlKey = (url: string) => remoteKeyLower(url);

export { joinNames };

// ---- Accounts and the library ----------------------------------------------------------

export interface GithubAccount {
  profile: string;
  login: string;
  name: string;
}

/** The identity profiles with a GitHub login. */
export function githubAccounts(profiles: readonly { file: string; name: string; github: string | null }[]): GithubAccount[] {
  return profiles.filter((p) => p.github !== null && p.github !== '').map((p) => ({ profile: p.file, login: p.github!, name: p.name }));
}

/** The account in use: the picked one, else the default profile's, else the first. */
export function accountInUse(accounts: readonly GithubAccount[], picked: string | null, defaultProfile: string | null): GithubAccount | null {
  return accounts.find((a) => a.profile === picked) ?? accounts.find((a) => a.profile === defaultProfile) ?? accounts[0] ?? null;
}

/** Where the library holds each clone URL: entries not being cloned whose folder is there; the first wins. */
export function libraryClonePaths(
  entries: readonly { path: string; cloneUrl: string | null; cloning: unknown }[],
  missing: (path: string) => boolean,
): Map<string, string> {
  const out = new Map<string, string>();
  for (const e of entries) {
    if (e.cloneUrl === null || e.cloning !== null || missing(e.path)) continue;
    const key = urlKey(e.cloneUrl);
    if (!out.has(key)) out.set(key, e.path);
  }
  return out;
}
