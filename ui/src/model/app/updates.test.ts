// The update controller on a fake back end, and what the card, the status bar's notice,
// the check row and the settings badge derive from its state.

import { describe, expect, it, vi } from 'vitest';
import type { Release, UpdateState } from '../../api/desktop';
import { VornApiError, errorSentence } from '../../lib/error';
import {
  CrashNotices,
  UpdateStatus,
  aboutCard,
  checkRow,
  crashText,
  downloadAmount,
  settingsBadge,
  updateBanner,
  updateNotice,
  waitingVersion,
  type InstallState,
  type UpdateView,
} from './updates';

const release = (version = '2.3.0'): Release => ({ version, notes: null, date: null });
const view = (state: UpdateState, part: Partial<UpdateView> = {}): UpdateView => ({
  state,
  install: { kind: 'idle' },
  installing: null,
  seen: null,
  laterFor: null,
  checkError: null,
  off: false,
  asking: false,
  ...part,
});
const failed = (error: string): InstallState => ({ kind: 'failed', error: error as never });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeApi() {
  let listener: ((s: UpdateState) => void) | null = null;
  const first = deferred<UpdateState>();
  const api = {
    updateState: vi.fn(() => first.promise),
    onUpdateState: vi.fn((l: (s: UpdateState) => void) => {
      listener = l;
      return () => (listener = null);
    }),
    checkForUpdates: vi.fn(async (): Promise<null> => null),
    downloadUpdate: vi.fn(async (): Promise<null> => null),
    cancelUpdateDownload: vi.fn(async (): Promise<null> => null),
    installUpdate: vi.fn(async (): Promise<null> => null),
  };
  return { api, first, send: (s: UpdateState) => listener?.(s) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the about card, the banner and the waiting version per phase', () => {
  const cases: [string, UpdateView, object, object, string | null][] = [
    ['idle', view({ phase: 'idle' }), { kind: 'none' }, { kind: 'none' }, null],
    ['checking', view({ phase: 'checking' }), { kind: 'checking' }, { kind: 'none' }, null],
    ['up to date', view({ phase: 'upToDate', checkedAt: 5 }), { kind: 'upToDate', checkedAt: 5 }, { kind: 'none' }, null],
    ['check failed', view({ phase: 'checkFailed', checkedAt: 5 }), { kind: 'checkFailed', checkedAt: 5 }, { kind: 'none' }, null],
    ['downloading', view({ phase: 'downloading', release: release(), received: 12345678, total: 40000000 }), { kind: 'downloading', version: '2.3.0', percent: 30 }, { kind: 'downloading', version: '2.3.0' }, '2.3.0'],
    ['no total', view({ phase: 'downloading', release: release(), received: 12345678, total: null }), { kind: 'downloading', percent: null }, { kind: 'downloading' }, '2.3.0'],
    ['total 0', view({ phase: 'downloading', release: release(), received: 5, total: 0 }), { kind: 'downloading', percent: null }, { kind: 'downloading' }, '2.3.0'],
    ['more than the total', view({ phase: 'downloading', release: release(), received: 41000000, total: 40000000 }), { kind: 'downloading', percent: 100 }, { kind: 'downloading' }, '2.3.0'],
    ['available', view({ phase: 'available', release: release() }), { kind: 'available', version: '2.3.0' }, { kind: 'available', version: '2.3.0' }, '2.3.0'],
    ['install failed', view({ phase: 'available', release: release() }, { install: failed('updateFailed') }), { kind: 'installFailed', version: '2.3.0' }, { kind: 'available' }, null],
    ['available after a refusal', view({ phase: 'available', release: release() }, { install: failed('repoBusy') }), { kind: 'available' }, { kind: 'available' }, '2.3.0'],
    ['download failed', view({ phase: 'downloadFailed', release: release() }), { kind: 'downloadFailed', version: '2.3.0' }, { kind: 'available', version: '2.3.0' }, null],
    ['ready', view({ phase: 'ready', release: release() }), { kind: 'ready', refused: false, collapsed: false }, { kind: 'ready', refused: false }, '2.3.0'],
    ['ready, refused', view({ phase: 'ready', release: release() }, { install: failed('repoBusy') }), { kind: 'ready', refused: true }, { kind: 'ready', refused: true }, '2.3.0'],
    ['ready, install failed another way', view({ phase: 'ready', release: release() }, { install: failed('io') }), { kind: 'ready', refused: false }, { kind: 'ready', refused: false }, '2.3.0'],
    ['ready after Later', view({ phase: 'ready', release: release() }, { laterFor: '2.3.0' }), { kind: 'ready', collapsed: true }, { kind: 'ready' }, null],
    ['ready while installing', view({ phase: 'ready', release: release() }, { install: { kind: 'installing' } }), { kind: 'restarting', version: '2.3.0' }, { kind: 'restarting', version: '2.3.0' }, '2.3.0'],
    ['off', view({ phase: 'available', release: release() }, { off: true }), { kind: 'none' }, { kind: 'none' }, null],
  ];
  it.each(cases)('%s', (_name, v, card, banner, waiting) => {
    expect(aboutCard(v)).toMatchObject(card);
    expect(updateBanner(v)).toMatchObject(banner);
    expect(waitingVersion(aboutCard(v))).toBe(waiting);
  });

  it('throws on a phase it does not know', () => {
    expect(() => aboutCard(view({ phase: 'sleeping' } as never))).toThrow('unhandled update phase sleeping');
  });

  it.each([
    [12345678, 40000000, '12.3 of 40.0 MB'],
    [12345678, null, '12.3 MB'],
    [12345678, 0, '12.3 MB'],
  ])('shows %d of %s bytes as %s', (received, total, text) => expect(downloadAmount(received, total)).toBe(text));
});

describe('the check row', () => {
  const relativeTime = (seconds: number, nowMs: number) => `${Math.floor((nowMs / 1000 - seconds) / 60)} minutes ago`;
  const now = 1_000_000_000_000;
  const at = now / 1000;
  it.each<[string, UpdateView, string | null, boolean, boolean]>([
    ['just checked', view({ phase: 'upToDate', checkedAt: at - 30 }), "You're up to date. Checked just now", false, true],
    ['checked minutes ago', view({ phase: 'upToDate', checkedAt: at - 300 }), "You're up to date. Checked 5 minutes ago", false, true],
    ['a failed check', view({ phase: 'checkFailed', checkedAt: at - 10 }), "Couldn't check for updates. Checked just now", true, true],
    ['a check request that failed', view({ phase: 'idle' }, { checkError: 'networkFailed' }), errorSentence('networkFailed'), false, true],
    ['after Later', view({ phase: 'ready', release: release() }, { laterFor: '2.3.0' }), 'The status bar keeps a Restart button.', false, true],
    ['ready', view({ phase: 'ready', release: release() }), null, false, true],
    ['off', view({ phase: 'idle' }, { off: true }), 'Updates run only in release builds.', false, false],
  ])('%s', (_name, v, text, caution, auto) => {
    const row = checkRow(v, now, relativeTime);
    expect(row.text).toBe(text);
    expect([row.caution, row.auto]).toEqual([caution, auto]);
  });
});

describe('the status bar notices', () => {
  it.each<[object, string | null, string | null, string | null]>([
    [{ kind: 'none' }, null, null, null],
    [{ kind: 'restarting', version: '2.0.0' }, 'Restarting…', null, null],
    [{ kind: 'downloading', version: '2.0.0' }, 'Downloading Vorn 2.0.0…', null, 'View progress'],
    [{ kind: 'available', version: '2.0.0' }, 'Vorn 2.0.0 is available', null, 'View'],
    [{ kind: 'ready', version: '2.0.0', refused: false }, 'Vorn 2.0.0 is ready', null, 'Restart'],
    [{ kind: 'ready', version: '2.0.0', refused: true }, 'Vorn 2.0.0 is ready', 'Finish the running fetch, pull or push first.', 'Restart'],
  ])('%o', (banner, text, caution, action) => {
    const n = updateNotice(banner as never);
    expect(n?.text ?? null).toBe(text);
    expect(n?.caution ?? null).toBe(caution);
    expect(n?.action?.label ?? null).toBe(action);
  });

  it('throws on a notice kind it does not know', () => {
    expect(() => updateNotice({ kind: 'odd' } as never)).toThrow('unhandled update notice');
  });

  it.each([
    [{ kind: 'panic', relaunched: true }, 'Vorn restarted after a problem.'],
    [{ kind: 'panic', relaunched: false }, 'Vorn quit unexpectedly.'],
    [{ kind: 'unclean', relaunched: true }, 'Vorn quit unexpectedly.'],
    [{ kind: 'unclean', relaunched: false }, 'Vorn quit unexpectedly.'],
  ] as const)('crash %o', (notice, text) => expect(crashText(notice)).toBe(text));

  it('dismisses the crash notice before telling the back end, and asks for it once', async () => {
    const api = { crashNotice: vi.fn(async () => ({ kind: 'panic' as const, relaunched: true })), dismissCrash: vi.fn(async () => null), showLogs: vi.fn(async () => null) };
    const crash = new CrashNotices(api);
    crash.load();
    crash.load();
    await settle();
    expect(api.crashNotice).toHaveBeenCalledTimes(1);
    expect(crash.get()).toEqual({ kind: 'panic', relaunched: true });
    api.dismissCrash.mockImplementation(async () => {
      expect(crash.get()).toBeNull();
      return null;
    });
    crash.dismiss();
    expect(api.dismissCrash).toHaveBeenCalledTimes(1);
  });
});

describe('the update controller', () => {
  it('lets an event that comes before the first answer win', async () => {
    const { api, first, send } = fakeApi();
    const status = new UpdateStatus(api);
    status.start();
    send({ phase: 'available', release: release() });
    first.resolve({ phase: 'idle' });
    await settle();
    expect(status.get().state.phase).toBe('available');
  });

  it('takes the first answer when no event came, and turns off without a failure on updatesOff', async () => {
    const a = fakeApi();
    const on = new UpdateStatus(a.api);
    on.start();
    a.first.resolve({ phase: 'upToDate', checkedAt: 1 });
    await settle();
    expect(on.get().state.phase).toBe('upToDate');

    const b = fakeApi();
    const off = new UpdateStatus(b.api);
    const logged = vi.spyOn(console, 'error');
    off.start();
    b.first.reject({ kind: 'updatesOff', message: '' });
    await settle();
    expect(off.get().off).toBe(true);
    expect(logged).not.toHaveBeenCalled();
  });

  it('sends one check while one is asked for or runs, and keeps a failed check as its error until a new state', async () => {
    const { api, send } = fakeApi();
    const status = new UpdateStatus(api);
    status.start();
    const answer = deferred<null>();
    api.checkForUpdates.mockImplementationOnce(() => answer.promise);
    status.check();
    status.check();
    send({ phase: 'checking' });
    status.check();
    expect(api.checkForUpdates).toHaveBeenCalledTimes(1);
    answer.reject(new VornApiError('networkFailed', ''));
    await settle();
    expect(status.get().checkError).toBe('networkFailed');
    send({ phase: 'checkFailed', checkedAt: 1 });
    expect(status.get().checkError).toBeNull();
    status.check();
    expect(api.checkForUpdates).toHaveBeenCalledTimes(2);
  });

  it('a check answered updatesOff turns the controller off', async () => {
    const { api } = fakeApi();
    api.checkForUpdates.mockRejectedValueOnce(new VornApiError('updatesOff', ''));
    const status = new UpdateStatus(api);
    status.check();
    await settle();
    expect(status.get()).toMatchObject({ off: true, checkError: 'updatesOff' });
  });

  it('restarts only when ready, and a refusal keeps the card ready with its caution', async () => {
    const { api, send } = fakeApi();
    const status = new UpdateStatus(api);
    status.start();
    send({ phase: 'available', release: release('2.0.0') });
    status.restart();
    expect(api.installUpdate).not.toHaveBeenCalled();
    send({ phase: 'ready', release: release('2.0.0') });
    api.installUpdate.mockRejectedValueOnce(new VornApiError('repoBusy', ''));
    status.restart();
    expect(aboutCard(status.get()).kind).toBe('restarting');
    await settle();
    expect(status.get().install).toEqual({ kind: 'failed', error: 'repoBusy' });
    expect(aboutCard(status.get())).toMatchObject({ kind: 'ready', refused: true });
  });

  it('returns the install state to idle for a download or another release, not while installing', async () => {
    const { api, send } = fakeApi();
    const status = new UpdateStatus(api);
    status.start();
    send({ phase: 'ready', release: release('2.0.0') });
    api.installUpdate.mockRejectedValueOnce(new VornApiError('updateFailed', ''));
    status.restart();
    await settle();
    send({ phase: 'available', release: release('2.0.0') });
    expect(aboutCard(status.get()).kind).toBe('installFailed');
    send({ phase: 'available', release: release('2.1.0') });
    expect(status.get().install.kind).toBe('idle');

    send({ phase: 'ready', release: release('2.1.0') });
    const never = deferred<null>();
    api.installUpdate.mockImplementationOnce(() => never.promise);
    status.restart();
    send({ phase: 'downloading', release: release('2.2.0'), received: 0, total: null });
    expect(status.get().install.kind).toBe('installing');
  });

  it('forgets Later when settings open, and marks each version seen; the badge follows what was seen', () => {
    const { api, send } = fakeApi();
    const status = new UpdateStatus(api);
    status.start();
    send({ phase: 'ready', release: release('2.0.0') });
    expect(settingsBadge(status.get())).toBe(true);
    status.later();
    expect(aboutCard(status.get())).toMatchObject({ collapsed: true });
    status.settingsOpened();
    expect(aboutCard(status.get())).toMatchObject({ collapsed: false });
    const heard = vi.fn();
    status.subscribe(heard);
    status.markSeen('2.0.0');
    status.markSeen('2.0.0');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(settingsBadge(status.get())).toBe(false);
  });
});
