import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { Notice } from '../model/repo/operations';
import type { SyncView } from '../model/repo/sync';
import { NoticeStrip } from './RepoChrome';
import { SyncNoticeParts, SyncState, TrackingCounts, type SyncNoticeActions } from './SyncChrome';
import type { NetFailure } from '../model/repo/texts';
import { noSyncActions } from '../model/repo/testing';

const NOW = 1_800_000_000_000;
const idle: SyncView = { running: null, lastFetched: null, backgroundError: null, news: null, autoFetchOn: true };
const fail = (kind: string, more: Partial<NetFailure> = {}): NetFailure => ({ kind, detail: null, sso: null, auth: null, host: null, ...more });
const noop = () => undefined;
const actions = noSyncActions;

const state = (view: Partial<SyncView>, waiting = false) =>
  renderToStaticMarkup(
    createElement(SyncState, { view: { ...idle, ...view }, waiting, now: NOW, onCancel: noop, onShowNews: noop, onFetch: noop, onSsoHelp: noop }),
  );

const text = (html: string) => html.replace(/<[^>]+>/g, '').replace(/&#x27;/g, "'");

describe('the status bar sync state', () => {
  it.each([
    [{ running: 'autoFetch' }, false, 'Fetching\u2026Cancel'],
    [{ running: 'pull' }, false, 'Pulling\u2026Cancel'],
    [{ running: 'deleteRemoteTag' }, false, 'Pushing\u2026Cancel'],
    [{ running: 'remoteWrite' }, false, 'Saving\u2026'],
    [{ running: 'push' }, true, 'Waiting for the remote or a sign-in window\u2026Cancel'],
    [{ news: { count: 1, newest: 'a', nonce: 1 }, lastFetched: NOW }, false, '1 new commit'],
    [{ news: { count: 100, newest: 'a', nonce: 3 } }, false, '99+ new commits'],
    [{ backgroundError: fail('ssoBlocked'), lastFetched: NOW }, false, 'Fetch needs SSO'],
    [{ backgroundError: fail('authFailed'), lastFetched: NOW }, false, "Git couldn't sign in to the remote."],
    [{ lastFetched: NOW - 10_000 }, false, 'Fetched just now'],
    [{ lastFetched: NOW - 3 * 60_000 }, false, 'Fetched 3 minutes ago'],
    [{}, false, ''],
  ] as [Partial<SyncView>, boolean, string][])('%o (waiting %s) reads %j', (view, waiting, expected) => {
    expect(text(state(view, waiting))).toBe(expected);
  });

  it('tells how to resume a paused auto-fetch and how often it fetches', () => {
    const sso = { org: 'acme', transport: 'https' as const, credential: 'classicPat' as const, rewritten: false };
    expect(state({ backgroundError: fail('ssoBlocked', { sso }) })).toContain('title="acme\u2019s SSO hasn\u2019t authorized your token. Auto-fetch is paused. Click for the fix."');
    expect(state({ backgroundError: fail('authFailed') })).toContain('title="Auto-fetch is paused. Click to try again."');
    expect(state({ lastFetched: NOW })).toContain('title="Auto-fetch every 5 min while Vorn has focus. Click to fetch now."');
    expect(state({ lastFetched: NOW, autoFetchOn: false })).toContain('title="Click to fetch now."');
  });
});

describe('tracking counts', () => {
  it.each([
    [null, ''],
    [{ ahead: 0, behind: 0, gone: false }, ''],
    [{ ahead: 2, behind: 5, gone: false }, '252 ahead, 5 behind'],
    [{ ahead: 1, behind: 0, gone: true }, 'upstream gone'],
  ])('%o reads %j', (tracking, expected) => {
    expect(text(renderToStaticMarkup(createElement(TrackingCounts, { tracking })))).toBe(expected);
  });
});

describe('sync notice buttons', () => {
  const parts = (notice: Notice, more: Partial<SyncNoticeActions> = {}) =>
    [...renderToStaticMarkup(createElement(SyncNoticeParts, { notice, actions: { ...actions, ...more } })).matchAll(/<button[^>]*>([^<]*)</g)].map((m) => m[1]);
  const sso = { org: 'acme', transport: 'https' as const, credential: 'gh' as const, rewritten: false };

  it.each([
    [{ kind: 'pushRejected', branch: 'main', upstream: 'origin/main', expect: 'b' }, {}, ['Pull', 'Force push\u2026']],
    [{ kind: 'pushRejected', branch: 'main', upstream: 'origin/main', expect: null }, { pullPossible: false }, []],
    [{ kind: 'pullChoice', branch: 'main', upstream: 'origin/main', rewritten: true, local: 2, remote: 1 }, {}, ['Rebase my 2 commits onto it', 'Merge anyway']],
    [{ kind: 'pullChoice', branch: 'main', upstream: 'origin/main', rewritten: false, local: 2, remote: 1 }, {}, ['Merge', 'Rebase']],
    [{ kind: 'hooks', state: 'failed', hook: 'pre-push', code: 1, output: 'no', branch: 'main', remote: 'origin' }, {}, ['Show output', 'Retry', 'Push without hooks']],
    [{ kind: 'hooks', state: 'running', hook: 'pre-push', code: null, output: '', branch: 'main', remote: 'origin' }, {}, ['Cancel']],
    [{ kind: 'sso', failure: fail('ssoBlocked', { sso }), background: true, op: 'fetch' }, {}, ['Open SSO page', 'Fetch now']],
    [{ kind: 'sso', failure: fail('ssoBlocked', { sso: { ...sso, transport: 'ssh' } }), background: false, op: 'push' }, {}, ['Authorize SSH key', 'Retry']],
    [{ kind: 'sso', failure: fail('ssoBlocked', { sso: { ...sso, org: null } }), background: false, op: 'pull' }, {}, ['Your organizations', 'Retry']],
    [{ kind: 'auth', failure: fail('authFailed', { auth: { transport: 'ssh', helper: false, agent: false, passwordRefused: false, github: false } }) }, {}, ['Copy']],
    [{ kind: 'auth', failure: fail('authFailed', { auth: { transport: 'https', helper: true, agent: null, passwordRefused: false, github: false } }) }, {}, []],
  ] as [Notice, Partial<SyncNoticeActions>, string[]][])('%o offers %j', (notice, more, buttons) => {
    expect(parts(notice, more)).toEqual(buttons);
  });
});

describe('the notice strip with sync notices', () => {
  const strip = (notice: Notice) =>
    renderToStaticMarkup(createElement(NoticeStrip, { notice, exits: null, onShowConflicts: null, onDismiss: noop, onRetry: noop, sync: actions }));
  const hooks = { kind: 'hooks', hook: 'pre-push', code: null, output: '', branch: 'main', remote: 'origin' } as const;

  it.each([
    [{ ...hooks, state: 'running' }, false, undefined],
    [{ ...hooks, state: 'failed', code: 1 }, true, 'negative'],
    [{ kind: 'sso', failure: fail('ssoBlocked'), background: true, op: 'fetch' }, true, 'caution'],
    [{ kind: 'sso', failure: fail('ssoBlocked'), background: false, op: 'push' }, true, 'negative'],
    [{ kind: 'pushRejected', branch: 'main', upstream: 'origin/main', expect: null }, true, undefined],
  ] as [Notice, boolean, string | undefined][])('%o: dismissible %s, tone %s', (notice, dismiss, tone) => {
    const html = strip(notice);
    expect(html.includes('aria-label="Dismiss"')).toBe(dismiss);
    expect(/data-tone="(\w+)"/.exec(html)?.[1]).toBe(tone);
  });
});
