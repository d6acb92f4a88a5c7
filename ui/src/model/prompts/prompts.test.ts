import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CredentialAnswer, CredentialPrompt, CredentialWait } from '../../api/credentials';
import { setLogSink } from '../../lib/error';
import { CredentialWaitStore, PromptQueue, currentPrompt, hasOpen, noticePrompts } from './queue';
import {
  canSubmit,
  firstFocus,
  keyAction,
  primaryLabel,
  promptSubtitle,
  promptTitle,
  rememberLine,
  secretLabel,
  submitAnswer,
  type Fields,
} from './texts';

const prompt = (id: number, more: Partial<CredentialPrompt> = {}): CredentialPrompt => ({
  id,
  target: { repo: { path: '/home/me/vorn', op: 'fetch' } },
  kind: 'username',
  host: 'example.com',
  username: null,
  keyFile: null,
  keyType: null,
  fingerprint: null,
  text: null,
  attempt: 1,
  remember: { kind: 'unavailable' },
  ...more,
});

/** The bridge's events, fired by hand, and the answers the interface sent. */
function fakeBridge(answerWith: (id: number) => Promise<null> = () => Promise.resolve(null)) {
  const handlers = { prompt: [] as ((p: CredentialPrompt) => void)[], closed: [] as ((id: number) => void)[], wait: [] as ((w: CredentialWait) => void)[] };
  const sent: [number, CredentialAnswer][] = [];
  const on = <T,>(list: ((v: T) => void)[]) => (h: (v: T) => void) => {
    list.push(h);
    return () => list.splice(list.indexOf(h), 1);
  };
  const api = {
    answerCredentialPrompt: (id: number, a: CredentialAnswer) => {
      sent.push([id, a]);
      return answerWith(id);
    },
    onCredentialPrompt: on(handlers.prompt),
    onCredentialPromptClosed: on(handlers.closed),
    onCredentialWait: on(handlers.wait),
  };
  return {
    api,
    sent,
    handlers,
    prompt: (p: CredentialPrompt) => handlers.prompt.forEach((h) => h(p)),
    closed: (id: number) => handlers.closed.forEach((h) => h(id)),
    wait: (w: CredentialWait) => handlers.wait.forEach((h) => h(w)),
  };
}

afterEach(() => setLogSink(null));

describe('the prompt queue', () => {
  it('asks the oldest open prompt, lists notices apart and forgets only on the close event', async () => {
    const bridge = fakeBridge();
    const queue = new PromptQueue(bridge.api);
    const stop = queue.connect();
    bridge.prompt(prompt(1, { kind: 'notice' }));
    bridge.prompt(prompt(2));
    bridge.prompt(prompt(3, { kind: 'passphrase' }));
    bridge.prompt(prompt(2, { host: 'again' }));
    expect(queue.get().prompts.map((p) => p.id)).toEqual([1, 2, 3]);
    expect(currentPrompt(queue.get())?.id).toBe(2);
    expect(noticePrompts(queue.get()).map((p) => p.id)).toEqual([1]);
    expect([...queue.get().open]).toEqual([2, 3]);

    expect(await queue.answer({ kind: 'credentials', username: 'u', secret: 's', remember: false })).toBe(true);
    expect(bridge.sent).toEqual([[2, { kind: 'credentials', username: 'u', secret: 's', remember: false }]]);
    expect(currentPrompt(queue.get())?.id).toBe(2); // still asked until the back end closes it

    bridge.closed(2);
    expect(currentPrompt(queue.get())?.id).toBe(3);
    bridge.closed(3);
    bridge.closed(1);
    expect(currentPrompt(queue.get())).toBeNull();
    expect(hasOpen(queue.get())).toBe(false);
    stop();
    bridge.prompt(prompt(9));
    expect(queue.get().prompts).toEqual([]);
  });

  it('answers true without sending when nothing is asked', async () => {
    const bridge = fakeBridge();
    const queue = new PromptQueue(bridge.api);
    queue.arrive(prompt(1, { kind: 'notice' }));
    expect(await queue.answer({ kind: 'cancel' })).toBe(true);
    expect(bridge.sent).toEqual([]);
  });

  it.each([
    ['promptGone', true, [], []],
    ['wrongPromptAnswer', false, [4], [{ what: 'answer credential prompt', kind: 'wrongPromptAnswer' }]],
    ['io', false, [4], [{ what: 'answer credential prompt', kind: 'io' }]],
  ])('a %s failure answers %s', async (kind, delivered, left, logged) => {
    const bridge = fakeBridge(() => Promise.reject({ kind, message: 'm' }));
    const logs: unknown[] = [];
    setLogSink((e) => void logs.push(e));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const queue = new PromptQueue(bridge.api);
    queue.arrive(prompt(4));
    expect(await queue.answer({ kind: 'cancel' })).toBe(delivered);
    expect(queue.get().prompts.map((p) => p.id)).toEqual(left);
    expect([...queue.get().open]).toEqual(left);
    expect(logs.map((l) => ({ what: (l as { what: string }).what, kind: (l as { kind: string }).kind }))).toEqual(logged);
  });
});

describe('the waiting store', () => {
  const clone = { clone: { id: 7, name: 'site' } };
  it('does not say a clone waits while our own prompt for it is open', () => {
    const bridge = fakeBridge();
    const store = new CredentialWaitStore();
    const stop = store.connect(bridge.api);
    let calls = 0;
    store.subscribe(() => calls++);
    const none = store.waitingClones();
    expect(none.size).toBe(0);

    bridge.prompt(prompt(1, { target: clone }));
    bridge.wait({ target: clone, waiting: true });
    expect(store.waitingClones()).toBe(none);
    bridge.closed(1);
    const waiting = store.waitingClones();
    expect([...waiting]).toEqual([7]);
    bridge.wait({ target: { repo: { path: '/r', op: 'push' } }, waiting: true });
    expect(store.waitingClones()).toBe(waiting); // same members, same set
    expect(store.isRepoWaiting('/r')).toBe(true);
    expect(store.isRepoWaiting('/other')).toBe(false);

    bridge.prompt(prompt(2, { kind: 'notice', target: { repo: { path: '/r', op: 'push' } } }));
    expect(store.isRepoWaiting('/r')).toBe(true); // a notice is not our dialog asking
    bridge.wait({ target: clone, waiting: false });
    expect(store.waitingClones()).toBe(none);
    expect(calls).toBe(6);
    stop();
    bridge.wait({ target: clone, waiting: true });
    expect(store.waitingClones()).toBe(none);
  });
});

describe('the dialog texts', () => {
  it.each([
    [prompt(1), 'Sign in to example.com', 'Fetch · vorn', 'Password or token', 'Sign in'],
    [prompt(1, { host: null }), 'Sign in to this host', 'Fetch · vorn', 'Password or token', 'Sign in'],
    [prompt(1, { kind: 'secret' }), 'Password for example.com', 'Fetch · vorn', 'Password', 'Continue'],
    [prompt(1, { kind: 'secret', text: 'Token for x: ' }), 'Git is asking for:', 'Fetch · vorn', 'Password', 'Continue'],
    [prompt(1, { kind: 'passphrase', target: { repo: { path: '/a/b/', op: 'pushTag' } } }), 'Unlock SSH key', 'Push tag · b', 'Passphrase', 'Unlock'],
    [prompt(1, { kind: 'hostKey', target: { repo: { path: '/a/b', op: 'deleteRemoteBranch' } } }), 'Trust example.com?', 'Delete remote branch · b', 'Password', 'Trust'],
    [prompt(1, { target: { repo: { path: '/a/b', op: 'deleteRemoteTag' } } }), 'Sign in to example.com', 'Delete remote tag · b', 'Password or token', 'Sign in'],
    [prompt(1, { target: { clone: { id: 3, name: 'octo/site' } } }), 'Sign in to example.com', 'Clone · octo/site', 'Password or token', 'Sign in'],
  ])('%#: %s', (p, title, subtitle, secret, button) => {
    expect([promptTitle(p), promptSubtitle(p), secretLabel(p), primaryLabel(p)]).toEqual([title, subtitle, secret, button]);
  });

  it.each([
    ['osxkeychain', 'Remember in the macOS keychain', 'Git saves it with the macOS keychain'],
    ['manager', 'Remember with Git Credential Manager', 'Git saves it with Git Credential Manager'],
    ['gh', 'Remember with the GitHub CLI', 'Git saves it with the GitHub CLI'],
    ['store', 'Remember in a plain-text file', 'Git saves it with a plain-text file'],
    ['other', 'Remember with a credential helper', 'Git saves it with your credential helper'],
  ] as const)('remembering with %s', (helper, offer, saved) => {
    expect(rememberLine(prompt(1, { remember: { kind: 'offer', helper } }))).toEqual({ offer, note: 'Adds a credential helper to ~/.gitconfig' });
    expect(rememberLine(prompt(1, { kind: 'secret', remember: { kind: 'byHelper', helper } }))).toEqual({ saved });
    expect(rememberLine(prompt(1, { kind: 'hostKey', remember: { kind: 'offer', helper } }))).toBeNull();
  });
  it('shows no remember line when none is available', () => {
    expect(rememberLine(prompt(1))).toBeNull();
  });
});

describe('the dialog answers', () => {
  const fields = (more: Partial<Fields> = {}): Fields => ({ username: '', secret: '', remember: false, ...more });
  const offer = { kind: 'offer', helper: 'store' } as const;

  it.each([
    [prompt(1), fields({ secret: 's' }), null],
    [prompt(1), fields({ username: 'u' }), null],
    [prompt(1), fields({ username: 'u', secret: 's', remember: true }), { kind: 'credentials', username: 'u', secret: 's', remember: false }],
    [prompt(1, { remember: offer }), fields({ username: 'u', secret: 's', remember: true }), { kind: 'credentials', username: 'u', secret: 's', remember: true }],
    [prompt(1, { remember: { kind: 'byHelper', helper: 'gh' } }), fields({ username: 'u', secret: 's', remember: true }), { kind: 'credentials', username: 'u', secret: 's', remember: false }],
    [prompt(1, { kind: 'secret', remember: offer }), fields({ secret: 's', remember: true }), { kind: 'text', secret: 's', remember: true }],
    [prompt(1, { kind: 'passphrase' }), fields({ secret: 'p' }), { kind: 'text', secret: 'p', remember: false }],
    [prompt(1, { kind: 'passphrase' }), fields(), null],
    [prompt(1, { kind: 'hostKey' }), fields(), null],
  ])('%#: submitting sends %j', (p, f, answer) => {
    expect(submitAnswer(p, f)).toEqual(answer);
    if (p.kind !== 'hostKey') expect(canSubmit(p, f)).toBe(answer !== null);
  });

  it('lets a host key be trusted only by its own button', () => {
    expect(canSubmit(prompt(1, { kind: 'hostKey' }), fields())).toBe(true);
    expect(submitAnswer(prompt(1, { kind: 'hostKey' }), fields({ secret: 'x' }))).toBeNull();
  });

  it.each([
    [prompt(1, { username: 'octo' }), 'secret'],
    [prompt(1), 'username'],
    [prompt(1, { username: '' }), 'username'],
    [prompt(1, { kind: 'secret' }), 'secret'],
    [prompt(1, { kind: 'passphrase' }), 'secret'],
    [prompt(1, { kind: 'hostKey' }), 'cancel'],
  ])('%#: the first focus goes to %s', (p, where) => {
    expect(firstFocus(p)).toBe(where);
  });

  it.each([
    ['Tab', false, 'pass'],
    ['Escape', true, 'cancel'],
    ['Enter', false, 'submit'],
    ['Enter', true, 'swallow'],
    ['a', false, 'swallow'],
  ])('%s (on a button: %s) is %s', (key, onButton, act) => {
    expect(keyAction(key, onButton)).toBe(act);
  });
});

