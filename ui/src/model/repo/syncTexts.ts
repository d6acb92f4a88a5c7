// What the synchronisation notices and the status bar say: a network failure's facts, the
// single sign-on sentences and help links, the sign-in fix, and the sync notices' texts.

import { VornApiError, errorSentence, fixFor, fixText, toApiError, type AuthFacts, type SsoFacts, type VornErrorKind } from '../../lib/error';
import type { Platform } from '../../lib/platform';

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
