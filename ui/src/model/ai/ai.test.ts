import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RepoAi } from '../../api/ai';
import { setLogSink, type ClientLog } from '../../lib/error';
import { deferred } from '../app/testing';
import type { AiProvider } from '../../lib/errorTexts';
import { AiAccess, type AiAllowList } from './access';
import { consentPosition, DEFAULT_CONSENT_POINT } from './consent';
import { AiIdentityStore, aiUnavailable, type AiChoiceSource } from './identity';
import { AiRunner } from './runner';
import { aiChipLabel, aiChipTooltip, consentText } from './texts';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const repoAi = (more: Partial<RepoAi> = {}): RepoAi => ({ choice: 'claude', source: { kind: 'default' }, login: null, profile: null, unknown: null, ...more });

function logged(): { what: string; kind: string }[] {
  const logs: ClientLog[] = [];
  setLogSink((e) => void logs.push(e));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  return logs as unknown as { what: string; kind: string }[];
}

afterEach(() => setLogSink(null));

describe('the AI runner', () => {
  function runner() {
    const api = { cancelAi: vi.fn(async (_path: string) => true) };
    const r = new AiRunner(api, '/r');
    r.setEnabled(true);
    return { api, r };
  }

  it('runs one job at a time: a second job while one runs only calls its onFinally', async () => {
    const { r } = runner();
    const first = deferred<string>();
    const calls: string[] = [];
    r.run('message', () => first.promise, { onResult: (v) => calls.push(`result ${v}`), onFinally: () => calls.push('finally 1') });
    expect(r.get()).toEqual({ running: 'message', cancelling: false });
    const second = vi.fn(async () => 'never');
    r.run('compose', second, { onResult: () => calls.push('result 2'), onError: () => calls.push('error 2'), onFinally: () => calls.push('finally 2') });
    expect(second).not.toHaveBeenCalled();
    expect(calls).toEqual(['finally 2']);
    first.resolve('a');
    await flush();
    expect(calls).toEqual(['finally 2', 'result a', 'finally 1']);
    expect(r.get().running).toBeNull();
  });

  it('starts nothing while disabled', () => {
    const r = new AiRunner({ cancelAi: async () => true }, '/r');
    const work = vi.fn(async () => 1);
    const done = vi.fn();
    r.run('message', work, { onFinally: done });
    expect([work.mock.calls.length, done.mock.calls.length, r.get().running]).toEqual([0, 1, null]);
  });

  it.each([
    ['a path change', 'answer', (r: AiRunner) => r.setPath('/other')],
    ['a path change', 'failure', (r: AiRunner) => r.setPath('/other')],
    ['a cancel', 'answer', (r: AiRunner) => r.cancel()],
    ['a cancel', 'failure', (r: AiRunner) => r.cancel()],
    ['unmounting', 'answer', (r: AiRunner) => r.dispose()],
    ['unmounting', 'failure', (r: AiRunner) => r.dispose()],
  ] as const)('drops a late %s after %s and tells the back end to stop', async (_name, outcome, change) => {
    const { api, r } = runner();
    const d = deferred<string>();
    const seen: string[] = [];
    let cancelled: () => boolean = () => false;
    r.run('explain', (c) => ((cancelled = c), d.promise), { onResult: () => seen.push('result'), onError: () => seen.push('error'), onFinally: () => seen.push('finally') });
    expect(cancelled()).toBe(false);
    change(r);
    expect(cancelled()).toBe(true);
    expect(api.cancelAi.mock.calls).toEqual([['/r']]);
    if (outcome === 'answer') d.resolve('late');
    else d.reject({ kind: 'aiFailed', message: 'm' });
    await flush();
    expect(seen).toEqual(['finally']);
  });

  it('drops a failure of kind cancelled, and delivers the others converted', async () => {
    const { r } = runner();
    const seen: string[] = [];
    for (const kind of ['cancelled', 'aiTimedOut']) {
      r.run('message', () => Promise.reject({ kind, message: 'm', provider: 'claude' }), { onError: (e) => seen.push(e.kind) });
      await flush();
    }
    expect(seen).toEqual(['aiTimedOut']);
  });

  it('tells of each delivered answer, and of no failure, dropped answer or answer after unmounting', async () => {
    const { r } = runner();
    const heard: string[] = [];
    const stop = r.onAnswered((job) => heard.push(job));
    r.run('compose', async () => 'plan');
    await flush();
    r.run('message', () => Promise.reject({ kind: 'aiAuth', message: 'm', provider: 'claude' }));
    await flush();
    const late = deferred<string>();
    r.run('explain', () => late.promise);
    r.cancel();
    late.resolve('late');
    await flush();
    expect(heard).toEqual(['compose']);
    stop();
    r.run('review', async () => 'done');
    await flush();
    expect(heard).toEqual(['compose']);
    r.onAnswered((job) => heard.push(job));
    r.dispose();
    r.run('review', async () => 'done');
    await flush();
    expect(heard).toEqual(['compose']);
  });

  it('after a path change a new job may start at once, and the old one ending leaves it running', async () => {
    const { r } = runner();
    const old = deferred<number>();
    r.run('message', () => old.promise);
    r.setPath('/other');
    expect(r.get().running).toBeNull();
    const now = deferred<number>();
    const got = vi.fn();
    r.run('review', () => now.promise, { onResult: got });
    expect(r.get().running).toBe('review');
    old.resolve(1);
    await flush();
    expect(r.get().running).toBe('review');
    now.resolve(2);
    await flush();
    expect(got).toHaveBeenCalledWith(2);
  });

  it('shows cancelling until the job ends, and logs a failing cancel_ai as "cancelAi"', async () => {
    const logs = logged();
    const api = { cancelAi: vi.fn(() => Promise.reject({ kind: 'io', message: 'm' })) };
    const r = new AiRunner(api, '/r');
    r.setEnabled(true);
    const d = deferred<number>();
    r.run('squash', () => d.promise);
    r.cancel();
    expect(r.get()).toEqual({ running: 'squash', cancelling: true });
    await flush();
    expect(logs.map(({ what, kind }) => ({ what, kind }))).toEqual([{ what: 'cancelAi', kind: 'io' }]);
    d.reject({ kind: 'cancelled', message: 'm' });
    await flush();
    expect(r.get()).toEqual({ running: null, cancelling: false });
  });
});

describe('the repository AI identity', () => {
  function setup(answer: () => Promise<RepoAi>, stored: Record<string, RepoAi> = {}) {
    const api = { repoAi: vi.fn((_p: string) => answer()) };
    const reported: [string, RepoAi][] = [];
    const source: AiChoiceSource = { stored: (p) => stored[p], report: (p, a) => void reported.push([p, a]) };
    return { api, reported, source };
  }

  it('is not ready before the answer, then takes it and reports it for the main path', async () => {
    const d = deferred<RepoAi>();
    const { api, reported, source } = setup(() => d.promise);
    const s = new AiIdentityStore(api, '/r', '/r', source);
    s.refresh();
    expect(s.get()).toMatchObject({ ready: false, notReady: 'Checking which AI this repository uses', provider: 'claude', name: 'Claude' });
    expect(aiUnavailable(s.get())).toBe('Checking which AI this repository uses');
    const answer = repoAi({ choice: 'copilot', login: 'octo' });
    d.resolve(answer);
    await flush();
    expect(s.get()).toMatchObject({ ready: true, notReady: null, provider: 'copilot', name: 'Copilot', fullName: 'GitHub Copilot', login: 'octo', off: false });
    expect(s.get().text.answering).toBe('Copilot is answering');
    expect(aiUnavailable(s.get())).toBeNull();
    expect(reported).toEqual([['/r', answer]]);
  });

  it('shows a failure of repo_ai as its sentence and logs it as "repoAi"', async () => {
    const logs = logged();
    const { api, source } = setup(() => Promise.reject({ kind: 'notARepo', message: 'm' }));
    const s = new AiIdentityStore(api, '/r', '/r', source);
    s.refresh();
    await flush();
    expect(s.get().ready).toBe(false);
    expect(s.get().notReady).toBe("That folder isn't a git repository.");
    expect(logs.map(({ what, kind }) => ({ what, kind }))).toEqual([{ what: 'repoAi', kind: 'notARepo' }]);
  });

  it('with the choice none is named "AI", off, and every AI action gives the off reason', async () => {
    const { api, source } = setup(async () => repoAi({ choice: 'none', source: { kind: 'override' } }));
    const s = new AiIdentityStore(api, '/r', '/r', source);
    s.refresh();
    await flush();
    expect(s.get()).toMatchObject({ name: 'AI', fullName: 'AI', off: true, ready: true });
    expect(s.get().text.menuAllow).toBe('Allow AI in this repository');
    expect(aiUnavailable(s.get())).toBe('AI is off for this repository');
  });

  it('takes a stored choice of the main path without asking, and asks for a linked worktree without reporting', async () => {
    const stored = repoAi({ choice: 'copilot', login: 'octo' });
    const { api, reported, source } = setup(async () => repoAi(), { '/r': stored });
    const s = new AiIdentityStore(api, '/r', '/r', source);
    s.refresh();
    expect(api.repoAi).not.toHaveBeenCalled();
    expect(s.get()).toMatchObject({ ready: true, provider: 'copilot' });
    s.setPath('/r-wt', '/r');
    await flush();
    expect(api.repoAi.mock.calls).toEqual([['/r-wt']]);
    expect(s.get().provider).toBe('claude');
    expect(reported).toEqual([]);
  });

  it('drops an answer that an overtaking request or a path change made late', async () => {
    const answers = [deferred<RepoAi>(), deferred<RepoAi>()];
    let n = 0;
    const { api, source } = setup(() => answers[n++]!.promise);
    const s = new AiIdentityStore(api, '/r', '/r', source);
    s.refresh();
    s.setPath('/q');
    answers[1]!.resolve(repoAi({ choice: 'none' }));
    await flush();
    answers[0]!.resolve(repoAi({ choice: 'copilot' }));
    await flush();
    expect(s.get().off).toBe(true);
  });
});

describe('the consent question', () => {
  it.each([
    ['copilot', 'octo', 'Vorn sends diffs and file contents from this repository to GitHub Copilot, as octo. You can turn this off in the Repository menu.'],
    ['copilot', null, 'Vorn sends diffs and file contents from this repository to GitHub Copilot. You can turn this off in the Repository menu.'],
    ['claude', 'octo', 'Vorn sends diffs and file contents from this repository to Claude, using your claude login. You can turn this off in the Repository menu.'],
  ] as const)('for %s with the login %s reads right', (provider, login, text) => {
    expect(consentText(provider, login)).toBe(text);
  });

  const box = { width: 300, height: 120 };
  const win = { width: 1000, height: 700 };
  const anchor = { left: 500, right: 600, top: 200, bottom: 230 };
  it.each([
    ['under the opener, right edges lined up', { anchor }, { left: 300, top: 236 }],
    ['left edges lined up', { anchor, align: 'left' as const }, { left: 500, top: 236 }],
    ['above the opener', { anchor, above: true }, { left: 300, top: 74 }],
    ['above the opener when there is no room under it', { anchor: { ...anchor, top: 600, bottom: 630 } }, { left: 300, top: 474 }],
    ['under the opener when there is no room over it', { anchor: { ...anchor, top: 20, bottom: 50 }, above: true }, { left: 300, top: 56 }],
    ['at the default point without opener or point', { anchor: null }, { left: DEFAULT_CONSENT_POINT.x, top: DEFAULT_CONSENT_POINT.y }],
    ['at a fixed point, clamped to the window', { anchor, at: { x: 900, y: 650 } }, { left: 692, top: 572 }],
    ['at a fixed point left of the window, clamped', { anchor: null, at: { x: -40, y: 2 } }, { left: 8, top: 8 }],
  ])('stands %s', (_name, place, where) => {
    expect(consentPosition(place, box, win)).toEqual(where);
  });
});

describe('the AI chip', () => {
  it.each([
    [repoAi({ choice: 'copilot', login: 'octo', source: { kind: 'override' } }), '✦ Copilot · octo', false, 'Billed to octo\nSet for this repository\nClick to change'],
    [repoAi({ choice: 'copilot', source: { kind: 'config', file: '/p/work.gitconfig' }, profile: 'Work' }), '✦ Copilot · no account', true, 'From the Work profile\nClick to change'],
    [repoAi(), '✦ Claude', false, 'Uses your claude login\nThe default\nClick to change'],
    [repoAi({ choice: 'none', unknown: '', source: { kind: 'config', file: '/home/u/.gitconfig' } }), 'No AI', false, 'vorn.ai is empty, so AI is off\nFrom vorn.ai in /home/u/.gitconfig\nClick to change'],
    [repoAi({ choice: 'none', unknown: 'Claude', source: { kind: 'config', file: '/g' }, profile: 'Work' }), 'No AI', false, 'vorn.ai is "Claude", which Vorn doesn\'t know, so AI is off\nFrom the Work profile\nClick to change'],
    [repoAi({ choice: 'none', source: { kind: 'override' } }), 'No AI', false, 'AI is off for this repository\nSet for this repository\nClick to change'],
  ])('reads right for %j', (ai, label, caution, tooltip) => {
    expect(aiChipLabel(ai)).toEqual({ label, caution });
    expect(aiChipTooltip(ai)).toBe(tooltip);
  });
});

describe('the AI access of a tab', () => {
  function setup(answer: RepoAi) {
    const order: string[] = [];
    const api = { repoAi: async () => answer, cancelAi: vi.fn(async () => (order.push('cancel_ai'), true)) };
    const allowed = new Set<string>(['claude']);
    const allowList: AiAllowList = {
      isAllowed: (_p, provider) => allowed.has(provider),
      allowedFor: () => [...allowed] as AiProvider[],
      set: vi.fn(async (_p: string, provider: AiProvider, on: boolean) => {
        order.push(`${on ? 'allow' : 'disallow'} ${provider}`);
        if (on) allowed.add(provider);
        else allowed.delete(provider);
      }),
      subscribe: () => () => undefined,
    };
    const identity = new AiIdentityStore(api, '/r', '/r', { stored: () => undefined, report: () => undefined });
    const runner = new AiRunner(api, '/r', () => identity.get().ready);
    return { order, identity, runner, access: new AiAccess('/r', identity, runner, allowList) };
  }

  it('"Stop allowing" cancels a running job of that tool before the permission goes; another tool\'s job runs on', async () => {
    const { order, identity, runner, access } = setup(repoAi());
    identity.refresh();
    await flush();
    runner.run('message', () => new Promise(() => undefined));
    await access.stopAllowing('copilot');
    expect(order).toEqual(['disallow copilot']);
    await access.stopAllowing('claude');
    expect(order).toEqual(['disallow copilot', 'cancel_ai', 'disallow claude']);
    expect(access.allowed()).toBe(false);
    await access.allow();
    expect(access.allowed()).toBe(true);
  });

  it('counts as allowed while AI is off, and jobs wait for the answer', async () => {
    const { identity, runner, access } = setup(repoAi({ choice: 'none' }));
    const work = vi.fn(async () => 1);
    runner.run('message', work);
    expect(work).not.toHaveBeenCalled();
    identity.refresh();
    await flush();
    expect(access.allowed()).toBe(true);
    expect(access.unavailable()).toBe('AI is off for this repository');
  });
});
