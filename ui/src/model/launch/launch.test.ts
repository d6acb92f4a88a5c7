import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppInfo, RepoStatus, RepoSummary, Settings } from '../../api/types';
import { VornApiError } from '../../lib/error';
import { BOOT_GIVE_UP_MS, BOOT_RETRY_PAUSE_MS, EarlyBoot, TakeOnce, bootApp, launchStatus, prefetchRepo, runBoot, type BootResult, type BootState } from './boot';
import { LaunchPhaseMachine, type PhaseInputs } from './phase';

const info = (gitVersion: string | null = '2.47.0'): AppInfo => ({ version: '1.0.0', gitVersion, platform: 'linux', homeDir: '/home/u', settingsExisted: true });
const settings = (openTabs: string[], lastOpenRepo: string | null): Settings =>
  ({ openTabs, lastOpenRepo, groups: [], aliases: {} }) as unknown as Settings;
const summary = (path: string): RepoSummary => ({ path, name: path.split('/').pop()!, alias: null, headBranch: 'main', isDetached: false, mainPath: path });
const emptyStatus = { staged: [], unstaged: [], conflicted: [], operation: null } as unknown as RepoStatus;

function bootApi(opts: { git?: string | null; tabs?: string[]; last?: string | null; opens?: Record<string, boolean>; status?: RepoStatus | Error }) {
  const opened: string[] = [];
  const api = {
    appInfo: vi.fn(async () => info(opts.git === undefined ? '2.47.0' : opts.git)),
    loadSettings: vi.fn(async () => settings(opts.tabs ?? [], opts.last ?? null)),
    openRepo: vi.fn(async (path: string) => {
      opened.push(path);
      if (opts.opens?.[path] === false) throw new VornApiError('notARepo', `not a git repository: ${path}`);
      return summary(path);
    }),
    getStatus: vi.fn(async () => {
      if (opts.status instanceof Error) throw opts.status;
      return opts.status ?? emptyStatus;
    }),
    getGraph: vi.fn(async (_path: string, _offset: number, _limit: number, options: { wip: boolean; stashes: boolean }) => ({ rows: [], wip: options.wip }) as never),
    listRefs: vi.fn(async () => ({ local: [] }) as never),
  };
  return { api, opened };
}

describe('bootApp', () => {
  it('answers the Git-missing screen without opening anything', async () => {
    const { api } = bootApi({ git: null, tabs: ['/a'] });
    const result = await bootApp(api);
    expect(result).toEqual({ screen: 'gitMissing', info: info(null) });
    expect(api.openRepo).not.toHaveBeenCalled();
    expect(launchStatus(result)).toBe('Starting…');
  });

  it('tries the last open repository first and drops failed tabs', async () => {
    const { api, opened } = bootApi({ tabs: ['/A', '/B'], last: '/B', opens: { '/B': false } });
    const result = (await bootApp(api, undefined, true)) as Extract<BootResult, { screen: 'main' }>;
    expect(opened).toEqual(['/B', '/A']);
    expect(result.screen).toBe('main');
    expect(result.repo.path).toBe('/A');
    expect(result.tabs).toEqual(['/A']);
    expect(launchStatus(result)).toBe('Opening A…');
    expect(launchStatus({ ...result, repo: { ...result.repo, alias: 'Alpha' } })).toBe('Opening Alpha…');
  });

  it('falls back to the last repository alone, and to the start screen with the first failure\'s kind', async () => {
    const one = bootApi({ tabs: [], last: '/L' });
    expect((await bootApp(one.api)).screen).toBe('main');
    expect(one.opened).toEqual(['/L']);
    const none = bootApi({ tabs: ['/x', '/y'], opens: { '/x': false, '/y': false } });
    const result = await bootApp(none.api);
    expect(result).toMatchObject({ screen: 'start', reopenError: 'notARepo' });
    const nothing = bootApi({});
    expect(await bootApp(nothing.api)).toMatchObject({ screen: 'start', reopenError: null });
  });

  it('stops when aborted', async () => {
    const { api } = bootApi({ tabs: ['/a'] });
    const controller = new AbortController();
    controller.abort();
    await expect(bootApp(api, controller.signal)).rejects.toThrow();
    expect(api.openRepo).not.toHaveBeenCalled();
  });
});

describe('prefetch', () => {
  it.each([
    { name: 'clean', status: emptyStatus, asks: [{ wip: false, stashes: false }] },
    {
      name: 'with changes',
      status: { ...emptyStatus, unstaged: [{ path: 'x', oldPath: null, status: 'modified' }] } as RepoStatus,
      asks: [
        { wip: false, stashes: false },
        { wip: true, stashes: false },
      ],
    },
  ])('asks for the status, the graph and the refs at once, and hands out the graph that fits the status: $name', async ({ status, asks }) => {
    const { api } = bootApi({ status });
    const p = prefetchRepo(api, '/r', false);
    // All three before any answer came back.
    expect(api.getStatus).toHaveBeenCalledWith('/r');
    expect(api.getGraph).toHaveBeenCalledTimes(1);
    expect(api.listRefs).toHaveBeenCalledWith('/r');
    const page = await p.graph.take();
    expect(vi.mocked(api.getGraph).mock.calls.map((c) => c[3])).toEqual(asks);
    expect(page).toMatchObject({ wip: asks.at(-1)!.wip });
    expect(p.graph.take()).toBeNull();
  });

  it('asks without wip when the status failed, and leaves no unhandled rejection', async () => {
    const { api } = bootApi({ status: new VornApiError('repoRead', 'x') });
    const p = prefetchRepo(api, '/r', true);
    await new Promise((r) => setTimeout(r, 0));
    expect(api.getGraph).toHaveBeenCalledWith('/r', 0, 300, { wip: false, stashes: true });
    await expect(p.status.take()).rejects.toMatchObject({ kind: 'repoRead' });
  });

  it('hands a take-once answer out once', async () => {
    const once = new TakeOnce(Promise.resolve(5));
    await expect(once.take()).resolves.toBe(5);
    expect(once.take()).toBeNull();
  });
});

describe('the early boot', () => {
  it('asks before anything takes it, is taken once, and a later try boots afresh', async () => {
    const { api } = bootApi({ tabs: ['/a'] });
    const early = new EarlyBoot(api);
    // Asked at once, before a runner exists.
    expect(api.appInfo).toHaveBeenCalledTimes(1);
    expect(api.loadSettings).toHaveBeenCalledTimes(1);
    const first = early.take(new AbortController().signal);
    await expect(first).resolves.toMatchObject({ screen: 'main', repo: { path: '/a' } });
    expect(early.take(new AbortController().signal)).toBeNull();
    expect(api.appInfo).toHaveBeenCalledTimes(1);

    const states: BootState[] = [];
    const stop = runBoot((signal) => early.take(signal) ?? bootApp(api, signal), (s) => states.push(s));
    await vi.waitFor(() => expect(states.map((s) => s.kind)).toEqual(['loading', 'ready']));
    expect(api.appInfo).toHaveBeenCalledTimes(2);
    stop();
  });

  it.each([
    { name: 'aborts later', before: false },
    { name: 'was aborted already', before: true },
  ])('stops when the signal of the try that took it $name', async ({ before }) => {
    let release!: () => void;
    const { api } = bootApi({ tabs: ['/a'] });
    api.loadSettings.mockImplementation(() => new Promise((ok) => (release = () => ok(settings(['/a'], null)))));
    const early = new EarlyBoot(api);
    const controller = new AbortController();
    if (before) controller.abort();
    const attempt = early.take(controller.signal)!;
    controller.abort();
    release();
    await expect(attempt).rejects.toThrow('boot aborted');
    expect(api.openRepo).not.toHaveBeenCalled();
  });

  it('leaves no unhandled rejection when nobody takes a failed attempt', async () => {
    const { api } = bootApi({});
    api.appInfo.mockRejectedValue(new VornApiError('io', 'down'));
    new EarlyBoot(api);
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe('boot with retries', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('retries a failed attempt after 1 s and becomes ready', async () => {
    const states: BootState['kind'][] = [];
    let attempts = 0;
    const result = { screen: 'gitMissing', info: info(null) } as BootResult;
    runBoot(async () => {
      attempts++;
      if (attempts < 3) throw new Error('backend not up');
      return result;
    }, (s) => states.push(s.kind));
    await vi.advanceTimersByTimeAsync(0);
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(BOOT_RETRY_PAUSE_MS - 1);
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toBe(2);
    await vi.advanceTimersByTimeAsync(BOOT_RETRY_PAUSE_MS);
    expect(states).toEqual(['loading', 'ready']);
    await vi.advanceTimersByTimeAsync(BOOT_GIVE_UP_MS);
    expect(states).toEqual(['loading', 'ready']);
  });

  it('gives up after 10 s, aborts the attempt and discards a late answer', async () => {
    const states: BootState['kind'][] = [];
    let signal: AbortSignal | null = null;
    let finish!: (r: BootResult) => void;
    runBoot(
      (s) => {
        signal = s;
        return new Promise((resolve) => (finish = resolve));
      },
      (s) => states.push(s.kind),
    );
    await vi.advanceTimersByTimeAsync(BOOT_GIVE_UP_MS);
    expect(states).toEqual(['loading', 'failed']);
    expect(signal!.aborted).toBe(true);
    finish({ screen: 'gitMissing', info: info(null) });
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toEqual(['loading', 'failed']);
  });

  it('stops everything when the page leaves', async () => {
    let attempts = 0;
    const stop = runBoot(async () => {
      attempts++;
      throw new Error('no');
    }, () => undefined);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(BOOT_GIVE_UP_MS);
    expect(attempts).toBe(1);
  });
});

describe('launch phases', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const inputs = (p: Partial<PhaseInputs> = {}): PhaseInputs => ({ targetKnown: false, failed: false, splash: false, ...p });

  it('loops, reveals 1.5 s after the target is known, hands off at the reveal\'s end and is done 400 ms later', () => {
    const seen: string[] = [];
    const m = new LaunchPhaseMachine(true, inputs(), (p) => seen.push(p));
    expect(m.phase).toBe('loop');
    vi.advanceTimersByTime(10_000);
    expect(m.phase).toBe('loop');
    m.setInputs(inputs({ targetKnown: true }));
    vi.advanceTimersByTime(1499);
    expect(m.phase).toBe('loop');
    vi.advanceTimersByTime(1);
    expect(m.phase).toBe('reveal');
    m.revealEnd();
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(399);
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(['reveal', 'handoff', 'done']);
  });

  it('reveals at the end of a spin once the target is known, and hands off after 4 s of reveal at the latest', () => {
    const m = new LaunchPhaseMachine(true, inputs());
    m.iteration();
    expect(m.phase).toBe('loop');
    m.setInputs(inputs({ targetKnown: true }));
    m.iteration();
    expect(m.phase).toBe('reveal');
    vi.advanceTimersByTime(4000);
    expect(m.phase).toBe('handoff');
  });

  it('under reduced motion starts still, pauses 300 ms and hands off in 200 ms', () => {
    const m = new LaunchPhaseMachine(false, inputs({ targetKnown: true }));
    expect(m.phase).toBe('still');
    vi.advanceTimersByTime(299);
    expect(m.phase).toBe('still');
    vi.advanceTimersByTime(1);
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(199);
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(1);
    expect(m.phase).toBe('done');
  });

  it('counts the still pause from its start: a target that arrives during it hands off when the pause ends', () => {
    const seen: string[] = [];
    const m = new LaunchPhaseMachine(false, inputs(), (p) => seen.push(p));
    vi.advanceTimersByTime(250);
    m.setInputs(inputs({ targetKnown: true }));
    vi.advanceTimersByTime(49);
    expect(m.phase).toBe('still');
    vi.advanceTimersByTime(1);
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(200);
    expect(seen).toEqual(['handoff', 'done']);
  });

  it('starts the still pause only when splash mode ends, and a splash hand-off during the pause keeps its 200 ms', () => {
    const left = new LaunchPhaseMachine(false, inputs({ targetKnown: true, splash: true }));
    vi.advanceTimersByTime(1000);
    left.setInputs(inputs({ targetKnown: true }));
    vi.advanceTimersByTime(299);
    expect(left.phase).toBe('still');
    vi.advanceTimersByTime(1);
    expect(left.phase).toBe('handoff');

    const handed = new LaunchPhaseMachine(false, inputs());
    vi.advanceTimersByTime(100);
    handed.splashHandoff();
    vi.advanceTimersByTime(199);
    expect(handed.phase).toBe('handoff');
    vi.advanceTimersByTime(1);
    expect(handed.phase).toBe('done');
  });

  it('in splash mode waits for the splash\'s hand-off instead of its own timers', () => {
    const m = new LaunchPhaseMachine(true, inputs({ targetKnown: true, splash: true }));
    m.iteration();
    vi.advanceTimersByTime(20_000);
    expect(m.phase).toBe('loop');
    m.splashHandoff();
    expect(m.phase).toBe('handoff');
    vi.advanceTimersByTime(400);
    expect(m.phase).toBe('done');
    const still = new LaunchPhaseMachine(false, inputs({ targetKnown: true, splash: true }));
    vi.advanceTimersByTime(20_000);
    expect(still.phase).toBe('still');
  });

  it('shows an error when the boot failed while waiting, and leaves it on retry', () => {
    const m = new LaunchPhaseMachine(true, inputs());
    m.setInputs(inputs({ failed: true }));
    expect(m.phase).toBe('error');
    vi.advanceTimersByTime(10_000);
    expect(m.phase).toBe('error');
    m.setInputs(inputs({ targetKnown: true }));
    expect(m.phase).toBe('loop');
    vi.advanceTimersByTime(1500);
    expect(m.phase).toBe('reveal');
  });

  it('stops its timers when disposed', () => {
    const seen: string[] = [];
    const m = new LaunchPhaseMachine(true, inputs({ targetKnown: true }), (p) => seen.push(p));
    m.dispose();
    vi.advanceTimersByTime(10_000);
    expect(seen).toEqual([]);
  });
});
