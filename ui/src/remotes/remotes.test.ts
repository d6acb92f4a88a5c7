import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../model/repo/testing';
import { UrlTester, canSave, cannotTest, failureField, githubRemote, initialForm, parentOffer, pickerList, runRemoteSave, saveFailure, saveRequest, transportSwitch, upstreamRef, type RemoteRecord, type SaveRequest, type TestState } from '../model/remotes/model';
import { RemoteDialog, UpstreamPicker } from './RemoteDialog';
import { OperationRunner, type Notice, type OpApi } from '../model/repo/operations';
import { WriteQueue } from '../model/repo/status';
import { repoStatus } from '../model/repo/testing';
import type { OpResult } from '../api/types';
import { REMOTE_TEXTS } from '../model/remotes/texts';

const remote = (name: string, more: Partial<RemoteRecord> = {}): RemoteRecord => ({
  name,
  url: `https://example.com/${name}.git`,
  pushUrls: [],
  urlHasCredentials: false,
  ...more,
});

describe('the remote form', () => {
  it.each<[string[], string]>([
    [[], 'origin'],
    [['origin'], 'upstream'],
    [['origin', 'upstream'], ''],
  ])('beside %j suggests %j', (names, suggested) => {
    expect(initialForm(names.map((n) => remote(n)), null)).toEqual({ name: suggested, url: '', pushUrl: '' });
  });

  it('starts an edit from the stored URL, name and first push URL', () => {
    expect(initialForm([], remote('origin', { pushUrls: ['git@h:p.git', 'x'] }))).toEqual({ name: 'origin', url: 'https://example.com/origin.git', pushUrl: 'git@h:p.git' });
  });

  const one = remote('origin', { pushUrls: ['https://push.example.com/a.git'] });
  const two = remote('origin', { pushUrls: ['https://a.example.com/a.git', 'https://b.example.com/b.git'] });
  const edit = (r: RemoteRecord, more: Partial<{ name: string; url: string; pushUrl: string }>) => ({ ...initialForm([r], r), ...more });

  it.each<[string, Parameters<typeof canSave>, boolean]>([
    ['adding with a URL and a name', [{ name: 'origin', url: 'x', pushUrl: '' }, [], null, false], true],
    ['adding without a URL', [{ name: 'origin', url: ' ', pushUrl: '' }, [], null, false], false],
    ['adding without a name', [{ name: '', url: 'x', pushUrl: '' }, [], null, false], false],
    ['adding a taken name', [{ name: 'origin', url: 'x', pushUrl: '' }, [remote('origin')], null, false], false],
    ['a bad name', [{ name: 'a b', url: 'x', pushUrl: '' }, [], null, false], false],
    ['while saving', [{ name: 'origin', url: 'x', pushUrl: '' }, [], null, true], false],
    ['an edit that changes nothing', [edit(one, {}), [one], one, false], false],
    ['an edit keeping its own name, new push URL', [edit(one, { pushUrl: '' }), [one], one, false], true],
    ['an edit of the push field of a remote with two', [edit(two, { pushUrl: 'y' }), [two], two, false], false],
    ['an edit emptying the URL', [edit(one, { url: '' }), [one], one, false], false],
    ['a rename', [edit(two, { name: 'main' }), [two], two, false], true],
  ])('%s: save %s', (_name, args, want) => {
    expect(canSave(...args)).toBe(want);
  });

  it.each<[string, RemoteRecord | null, Partial<{ name: string; url: string; pushUrl: string }>, SaveRequest | { field: string; kind: string }]>([
    ['adds without a push URL', null, { name: 'fork', url: ' https://h/x.git ', pushUrl: '' }, { kind: 'add', req: { name: 'fork', url: 'https://h/x.git', pushUrl: null } }],
    ['refuses a URL git cannot use', null, { name: 'fork', url: 'ext::sh -c x', pushUrl: '' }, { field: 'url', kind: 'invalidUrl' }],
    ['refuses a bad push URL', null, { name: 'fork', url: 'https://h/x.git', pushUrl: '-oProxy' }, { field: 'pushUrl', kind: 'invalidUrl' }],
    ['keeps several push URLs on a rename', two, { name: 'main' }, { kind: 'edit', req: { name: 'origin', newName: 'main', url: null, pushUrl: { kind: 'keep' } } }],
    ['clears the one push URL', one, { pushUrl: '' }, { kind: 'edit', req: { name: 'origin', newName: null, url: null, pushUrl: { kind: 'clear' } } }],
    ['sets a new push URL', one, { pushUrl: 'git@h:p.git' }, { kind: 'edit', req: { name: 'origin', newName: null, url: null, pushUrl: { kind: 'set', url: 'git@h:p.git' } } }],
    ['sends a changed URL only', one, { url: 'https://h/new.git' }, { kind: 'edit', req: { name: 'origin', newName: null, url: 'https://h/new.git', pushUrl: { kind: 'keep' } } }],
  ])('%s', (_name, editing, change, want) => {
    const form = editing ? edit(editing, change) : { name: '', url: '', pushUrl: '', ...change };
    expect(saveRequest(form, editing)).toEqual(want);
  });

  it.each<[string, SaveRequest, string]>([
    ['remoteExists', { kind: 'add', req: { name: 'a', url: 'u', pushUrl: null } }, 'name'],
    ['invalidRemoteName', { kind: 'add', req: { name: 'a', url: 'u', pushUrl: null } }, 'name'],
    ['severalUrls', { kind: 'edit', req: { name: 'a', newName: null, url: 'u', pushUrl: { kind: 'keep' } } }, 'url'],
    ['invalidUrl', { kind: 'add', req: { name: 'a', url: 'u', pushUrl: null } }, 'url'],
    ['invalidUrl', { kind: 'add', req: { name: 'a', url: 'u', pushUrl: 'p' } }, 'form'],
    ['invalidUrl', { kind: 'edit', req: { name: 'a', newName: null, url: null, pushUrl: { kind: 'set', url: 'p' } } }, 'pushUrl'],
    ['repoBusy', { kind: 'add', req: { name: 'a', url: 'u', pushUrl: null } }, 'form'],
  ])('%s goes to the right field', (kind, req, field) => {
    expect(failureField(kind, req)).toBe(field);
  });

  it('shows a save refused while another change runs as repoBusy on the form, and success as nothing', () => {
    const req: SaveRequest = { kind: 'add', req: { name: 'a', url: 'u', pushUrl: null } };
    expect(saveFailure(undefined, req)).toEqual({ field: 'form', kind: 'repoBusy' });
    expect(saveFailure(null, req)).toBeNull();
    expect(saveFailure('remoteExists', req)).toEqual({ field: 'name', kind: 'remoteExists' });
  });

  it('offers the other transport of a known host and refuses to test stored sign-in details', () => {
    expect(transportSwitch('https://github.com/o/r.git')).toEqual({ label: 'Use SSH', url: 'git@github.com:o/r.git' });
    expect(transportSwitch('git@github.com:o/r.git')).toEqual({ label: 'Use HTTPS', url: 'https://github.com/o/r.git' });
    expect(transportSwitch('file:///srv/r.git')).toBeNull();
    const secret = remote('origin', { url: 'https://u:p@h/r.git', urlHasCredentials: true });
    expect(cannotTest(initialForm([secret], secret), secret)).toBe(true);
    expect(cannotTest({ ...initialForm([secret], secret), url: 'https://h/r.git' }, secret)).toBe(false);
  });
});

describe('testing a URL', () => {
  const setup = () => {
    const calls: { url: string; answer: ReturnType<typeof deferred<{ heads: number }>> }[] = [];
    const cancel = vi.fn(async () => true);
    const api = {
      testRemoteUrl: (_p: string, url: string) => {
        const answer = deferred<{ heads: number }>();
        calls.push({ url, answer });
        return answer.promise;
      },
      cancelRemoteTest: cancel,
    };
    const shown: TestState[] = [];
    const logged: string[] = [];
    const tester = new UrlTester(api, '/r', (s) => shown.push(s), (k) => logged.push(k));
    return { calls, cancel, shown, logged, tester };
  };

  it('waits for the previous test and shows only the latest answer', async () => {
    const t = setup();
    t.tester.start(' file:///a ');
    await flush();
    t.tester.start('file:///b');
    await flush();
    expect(t.calls.map((c) => c.url)).toEqual(['file:///a']);
    t.calls[0]!.answer.resolve({ heads: 5 });
    await flush();
    expect(t.calls.map((c) => c.url)).toEqual(['file:///a', 'file:///b']);
    t.calls[1]!.answer.resolve({ heads: 2 });
    await flush();
    expect(t.shown.at(-1)).toEqual({ kind: 'reached', heads: 2 });
    expect(t.shown.some((s) => s.kind === 'reached' && s.heads === 5)).toBe(false);
    expect(REMOTE_TEXTS.reached(2)).toBe('Reached it. 2 branches.');
    expect([0, 1].map(REMOTE_TEXTS.reached)).toEqual(['Reached it. No branches yet.', 'Reached it. 1 branch.']);
  });

  it('returns to idle on cancelled, shows and logs other failures, and cancels a running test', async () => {
    const t = setup();
    t.tester.start('file:///a');
    await flush();
    t.calls[0]!.answer.reject({ kind: 'cancelled' });
    await flush();
    expect(t.shown.at(-1)).toEqual({ kind: 'idle' });
    t.tester.start('file:///a');
    await flush();
    t.calls[1]!.answer.reject({ kind: 'networkFailed' });
    await flush();
    expect(t.shown.at(-1)).toEqual({ kind: 'failed', error: 'networkFailed' });
    expect(t.logged).toEqual(['networkFailed']);
    t.tester.start('file:///c');
    await flush();
    t.tester.cancel(true);
    expect(t.cancel).toHaveBeenCalledWith('/r');
    t.calls[2]!.answer.resolve({ heads: 1 });
    await flush();
    expect(t.shown.at(-1)).toEqual({ kind: 'idle' });
  });
});

describe('the upstream picker', () => {
  const branches = Array.from({ length: 250 }, (_, i) => ({ remote: 'origin', name: `feature/${String(i).padStart(3, '0')}` }));

  it('lists 200 of 250 matches and asks to keep typing', () => {
    const list = pickerList(branches, ' FEATURE ');
    expect(list.shown).toHaveLength(200);
    expect(list.more).toBe(true);
    const out = renderToStaticMarkup(createElement(UpstreamPicker, { branch: 'work', branches, at: { x: 0, y: 0 }, opener: null, onPick: () => undefined, onCancel: () => undefined, onDismiss: () => undefined }));
    expect(out.match(/role="option"/g)).toHaveLength(200);
    expect(out).toContain('Keep typing to narrow the list');
    expect(out).toContain('Set upstream of work');
  });

  it('narrows by a case-insensitive part and says when nothing matches', () => {
    expect(pickerList(branches, '/24')).toEqual({ shown: Array.from({ length: 10 }, (_, i) => `origin/feature/24${i}`), more: false });
    expect(pickerList(branches, 'nope')).toEqual({ shown: [], more: false });
    expect(upstreamRef([{ remote: 'up', name: 'a/b' }], 'up/a/b')).toBe('refs/remotes/up/a/b');
  });
});

describe("a fork's parent", () => {
  const parent = { fullName: 'octo/proj', httpsUrl: 'https://github.com/octo/proj.git', sshUrl: 'git@github.com:octo/proj.git' };
  it('is looked up for origin among the GitHub remotes, else the first of them', () => {
    const gh = (name: string, url: string) => remote(name, { url });
    expect(githubRemote([gh('a', 'https://gitlab.com/x/y.git'), gh('b', 'git@github.com:me/b.git'), gh('origin', 'https://github.com/me/o.git')])?.name).toBe('origin');
    expect(githubRemote([gh('origin', 'https://gitlab.com/x/y.git'), gh('b', 'git@github.com:me/b.git')])?.name).toBe('b');
    expect(githubRemote([gh('origin', 'https://example.com/me/o.git'), remote('x', { url: null })])).toBeNull();
  });
  it.each<[string, string, RemoteRecord[], string | null]>([
    ['ssh origin offers the ssh URL', 'git@github.com:me/proj.git', [], parent.sshUrl],
    ['https origin offers the https URL', 'https://github.com/me/proj.git', [], parent.httpsUrl],
    ['a remote at the parent, in another case and transport', 'git@github.com:me/proj.git', [remote('up', { url: 'https://GitHub.com/Octo/proj' })], null],
  ])('%s', (_, origin, others, url) => {
    const offer = parentOffer(parent, [remote('origin', { url: origin }), ...others], origin);
    expect(offer?.url ?? null).toBe(url);
    if (offer) expect(offer.label).toBe('Add upstream: octo/proj');
  });
  it('is not offered without a parent', () => expect(parentOffer(null, [], 'git@github.com:a/b.git')).toBeNull());
});

describe('the remote dialog', () => {
  const render = (editing: RemoteRecord | null, remotes: RemoteRecord[]) =>
    renderToStaticMarkup(
      createElement(RemoteDialog, {
        api: { testRemoteUrl: async () => ({ heads: 0 }), cancelRemoteTest: async () => true, githubForkParent: async () => null },
        path: '/r',
        remotes,
        editing,
        at: { x: 0, y: 0 },
        opener: null,
        saving: false,
        failure: null,
        onSubmit: () => undefined,
        onCancel: () => undefined,
        onDismiss: () => undefined,
      }),
    );

  it('adds with an empty test button and Add, or edits with the credentials note and a locked push field', () => {
    const add = render(null, []);
    expect(add).toContain('aria-label="Add remote"');
    expect(add).toContain('value="origin"');
    expect(add).toMatch(/<button type="button" class="[^"]*" disabled="">Test connection/);
    expect(add).toMatch(/<button type="submit" class="[^"]*" disabled="">Add</);
    const secret = remote('origin', { urlHasCredentials: true, pushUrls: ['a', 'b'] });
    const out = render(secret, [secret]);
    expect(out).toContain('Edit origin');
    expect(out).toContain('This URL has sign-in details. Vorn keeps them unless you change the URL.');
    expect(out).toContain(`title="Change the URL to test it. Vorn can&#x27;t test the stored one without its sign-in details."`);
    expect(out).toContain('This remote has several push URLs. Edit them in git config.');
    expect(out).toMatch(/<input class="vorn-input" disabled="" spellCheck="false" value=""/);
    expect(out).toContain('>Save<');
  });
});

describe('saving a remote', () => {
  const ok = (): OpResult => ({ status: repoStatus(), head: 'h', keptStash: null });
  function setup(answer: () => Promise<OpResult>, slotTaken = false) {
    const reported: (Notice | null)[] = [];
    const queue = new WriteQueue({} as never, '/r', vi.fn());
    const api = { addRemote: vi.fn(answer), editRemote: vi.fn(answer), revert: vi.fn(() => new Promise<OpResult>(() => undefined)) };
    const runner = new OperationRunner(api as unknown as OpApi, '/r', {
      submit: queue.submit,
      report: (n: Notice | null) => reported.push(n),
      refetchStashes: vi.fn(),
      refetchHistory: vi.fn(),
      status: () => repoStatus(),
      hasNotice: () => false,
    });
    let slotRuns = 0;
    const slot = {
      whileIdle<T>(task: () => Promise<T>): Promise<T | null> {
        slotRuns += 1;
        return slotTaken ? Promise.resolve(null) : task();
      },
    };
    return { api, runner, slot, slotRuns: () => slotRuns, failures: () => reported.filter((n) => n !== null) };
  }
  const ADD: SaveRequest = { kind: 'add', req: { name: 'fork', url: 'file:///f.git', pushUrl: null } };
  const EDIT: SaveRequest = { kind: 'edit', req: { name: 'origin', newName: 'fork', url: null, pushUrl: { kind: 'keep' } } };
  const failing = (error: string) => async (): Promise<OpResult> => {
    throw { kind: error };
  };

  it('runs the add or the edit through the runner inside the network slot', async () => {
    for (const [request, call] of [[ADD, 'addRemote'], [EDIT, 'editRemote']] as const) {
      const t = setup(async () => ok());
      expect(await runRemoteSave(request, t.slot, t.runner, () => true)).toBeNull();
      expect(t.slotRuns()).toBe(1);
      expect(t.api[call]).toHaveBeenCalledWith('/r', request.req);
      expect(t.failures()).toEqual([]);
    }
  });

  it('leaves a failure to the open dialog, and to the notice once the dialog closed during the run', async () => {
    const open = setup(failing('remoteExists'));
    expect(await runRemoteSave(ADD, open.slot, open.runner, () => true)).toBe('remoteExists');
    expect(open.failures()).toEqual([]);
    const gate = deferred<OpResult>();
    const closed = setup(() => gate.promise);
    let showing = true;
    const saving = runRemoteSave(EDIT, closed.slot, closed.runner, () => showing);
    showing = false;
    gate.reject({ kind: 'invalidUrl' });
    expect(await saving).toBe('invalidUrl');
    expect(closed.failures()).toEqual([{ kind: 'failed', error: 'invalidUrl', retry: false }]);
  });

  it('is refused while a network operation holds the slot or a local operation runs', async () => {
    const taken = setup(async () => ok(), true);
    expect(await runRemoteSave(ADD, taken.slot, taken.runner, () => true)).toBeUndefined();
    expect(taken.api.addRemote).not.toHaveBeenCalled();
    const busy = setup(async () => ok());
    void busy.runner.run({ kind: 'revert', sha: 'a'.repeat(40) });
    expect(await runRemoteSave(ADD, busy.slot, busy.runner, () => true)).toBeUndefined();
    expect(busy.api.addRemote).not.toHaveBeenCalled();
    expect(saveFailure(undefined, ADD)).toEqual({ field: 'form', kind: 'repoBusy' });
  });
});
