import { describe, expect, it, vi } from 'vitest';
import type { Api } from '../../api/client';
import type { RepoSummary, Settings } from '../../api/types';
import type { BootResult, EarlyBoot } from '../launch/boot';
import type { LaunchPhase } from '../launch/phase';
import { REASONS } from '../app/dispatcher';
import { deferred, keyEvent } from '../app/testing';
import { WindowModel, type KeySource } from './window';

/** A client that records each call and never answers unless told what to; its events are held by name, to be sent. */
function windowApi(answers: Record<string, unknown> = {}) {
  const calls: string[] = [];
  const held = new Map<string, Set<(...args: unknown[]) => void>>();
  const api = new Proxy(
    {},
    {
      get: (_, key) => {
        const name = String(key);
        if (name === 'hostPlatform') return () => 'linux';
        if (/^on[A-Z]/.test(name)) {
          return (handler: (...args: unknown[]) => void) => {
            if (!held.has(name)) held.set(name, new Set());
            held.get(name)!.add(handler);
            return () => void held.get(name)!.delete(handler);
          };
        }
        return (...args: unknown[]) => {
          calls.push(args.length > 0 ? `${name} ${args.map(String).join(' ')}` : name);
          return name in answers ? Promise.resolve(answers[name]) : new Promise(() => undefined);
        };
      },
    },
  );
  const listening = () => [...held].filter(([, hs]) => hs.size > 0).map(([n]) => n).sort();
  const send = (name: string, ...args: unknown[]) => [...(held.get(name) ?? [])].forEach((h) => h(...args));
  return { api: api as Api, calls, listening, send };
}

const settings = (more: Partial<Settings> = {}): Settings =>
  ({ openTabs: [], lastOpenRepo: null, cloneParent: '/home/u/code', lastSeenVersion: '1.0.0', groups: [], aliases: {}, aiRepos: {}, preferences: { keybindings: {}, zoom: 100 }, ...more }) as unknown as Settings;
const info = (more: Partial<BootResult['info']> = {}) => ({ version: '1.0.0', gitVersion: '2.47.0', platform: 'linux', homeDir: '/home/u', settingsExisted: true, ...more });
const summary = (path: string): RepoSummary => ({ path, name: path.split('/').pop()!, alias: null, headBranch: 'main', isDetached: false, mainPath: path });

const RESULTS = {
  start: { screen: 'start', info: info(), settings: settings(), reopenError: null },
  main: { screen: 'main', info: info(), settings: settings({ openTabs: ['/r/a', '/r/b'], lastOpenRepo: '/r/b' }), repo: summary('/r/b'), tabs: ['/r/a', '/r/b'], prefetch: {} },
  gitMissing: { screen: 'gitMissing', info: info({ gitVersion: null }) },
  newVersion: { screen: 'start', info: info(), settings: settings({ lastSeenVersion: '0.9.0' }), reopenError: null },
} as unknown as Record<string, BootResult>;

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function harness() {
  const { api, calls, listening, send } = windowApi({ takeLaunchPaths: [], crashTest: null, crashNotice: null, setSeenVersion: null });
  const boots: ReturnType<typeof deferred<BootResult>>[] = [];
  let tied = 0;
  const connectStores = vi.fn(() => {
    tied++;
    return () => void tied--;
  });
  const model = new WindowModel(api, {
    boot: () => {
      const d = deferred<BootResult>();
      boots.push(d);
      return d.promise;
    },
    connectStores,
  });
  const keyListeners = new Set<(e: KeyboardEvent) => void>();
  const keys: KeySource = { addEventListener: (_, l) => keyListeners.add(l), removeEventListener: (_, l) => keyListeners.delete(l) };
  let undo: (() => void) | null = null;
  const madeStores = new Set<unknown>();
  model.subscribe(() => madeStores.add(model.get().stores));
  const steps: Record<string, () => unknown> = {
    connect: () => (undo = model.connect({ keys, onCrashMode: () => undefined })),
    unmount: () => undo?.(),
    'boot: start': () => boots.at(-1)!.resolve(RESULTS.start!),
    'boot: main': () => boots.at(-1)!.resolve(RESULTS.main!),
    'boot: git missing': () => boots.at(-1)!.resolve(RESULTS.gitMissing!),
    'boot: new version': () => boots.at(-1)!.resolve(RESULTS.newVersion!),
    ...Object.fromEntries((['loop', 'handoff', 'done'] as LaunchPhase[]).map((p) => [`launch: ${p}`, () => model.launched(p)])),
    'palette opens': () => model.setPalette(true),
    'palette closes': () => model.setPalette(false),
    'clone dialog opens': () => model.opening.showClone(null),
    'quit stops work': () => send('onQuitStopping', ['fetch']),
    'a path is handed over': () => send('onLaunchPath'),
    'notes close': () => model.closeWhatsNew(),
  };
  const seen = () => {
    const { result, stores, whatsNew } = model.get();
    return {
      screen: model.screen(),
      result: result ? Object.entries(RESULTS).find(([, r]) => r === result)![0] : null,
      stores: stores !== null,
      tied,
      tabs: model.tabs.get().tabs.map((t) => t.path),
      blocked: model.commands.availability('view.zoomIn') === REASONS.dialog,
      modals: model.commands.openModals().sort(),
      boots: boots.length,
      launchPathReads: calls.filter((c) => c === 'takeLaunchPaths').length,
      seenStored: calls.filter((c) => c.startsWith('setSeenVersion')),
      whatsNew: whatsNew?.version ?? null,
      listening: listening(),
      keys: keyListeners.size,
    };
  };
  return { model, steps, seen, keyListeners, madeStores };
}

const WINDOW_EVENTS = ['onQuitConfirm', 'onQuitStopping', 'onUpdateState', 'onCredentialPrompt'];

describe('the window model', () => {
  const idle = { screen: null, result: null, stores: false, tied: 0, tabs: [], blocked: true, modals: [], boots: 1, launchPathReads: 0, seenStored: [], whatsNew: null, keys: 1 };
  it.each([
    ['before the boot answers nothing shows and every command waits', ['connect'], idle],
    ['a start result makes the stores and ties them; the commands wait for the hand-off', ['connect', 'boot: start'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1 }],
    ['the hand-off lets the commands through', ['connect', 'boot: start', 'launch: handoff'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false }],
    ['the launch done on the workspace reads the launch paths once', ['connect', 'boot: start', 'launch: handoff', 'launch: done', 'launch: done'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 1 }],
    ['a path handed over later is read again', ['connect', 'boot: start', 'launch: done', 'a path is handed over'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 2 }],
    ['a result with repositories seeds their tabs', ['connect', 'boot: main'], { ...idle, screen: 'workspace', result: 'main', stores: true, tied: 1, tabs: ['/r/a', '/r/b'] }],
    ['git missing: no stores, and no launch paths once the launch is done', ['connect', 'boot: git missing', 'launch: done'], { ...idle, screen: 'gitMissing', result: 'gitMissing', blocked: false }],
    ['the palette and the repository dialog hold the commands while they show', ['connect', 'boot: start', 'launch: done', 'palette opens', 'clone dialog opens'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 1, modals: ['palette', 'repoDialog'] }],
    ['a closed palette lets go', ['connect', 'boot: start', 'launch: done', 'palette opens', 'palette closes'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 1 }],
    ['work stopping for the quit holds every command again', ['connect', 'boot: start', 'launch: done', 'quit stops work'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: true, launchPathReads: 1 }],
    ['a new version with notes stores it as seen and offers its notes, once', ['connect', 'boot: new version', 'launch: handoff', 'launch: done', 'launch: loop', 'launch: done'], { ...idle, screen: 'workspace', result: 'newVersion', stores: true, tied: 1, blocked: false, launchPathReads: 2, seenStored: ['setSeenVersion 1.0.0'], whatsNew: '1.0.0', modals: ['whatsNew'] }],
    ['closed notes let go', ['connect', 'boot: new version', 'launch: done', 'notes close'], { ...idle, screen: 'workspace', result: 'newVersion', stores: true, tied: 1, blocked: false, launchPathReads: 1, seenStored: ['setSeenVersion 1.0.0'] }],
    ['the version seen before offers nothing', ['connect', 'boot: start', 'launch: done'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 1 }],
    ['unmounting before the boot answers drops it', ['connect', 'unmount', 'boot: start'], { ...idle, keys: 0 }],
    ['unmounting unties the stores and the keys', ['connect', 'boot: start', 'launch: done', 'unmount'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 0, blocked: false, launchPathReads: 1, keys: 0 }],
    ['mounting again boots anew while no boot answered', ['connect', 'unmount', 'connect', 'boot: start'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, boots: 2 }],
    ['mounting again after the boot ties the same stores again and boots no more', ['connect', 'boot: start', 'launch: done', 'unmount', 'connect'], { ...idle, screen: 'workspace', result: 'start', stores: true, tied: 1, blocked: false, launchPathReads: 2 }],
  ] as [string, string[], object][])('%s', async (_, events, expected) => {
    const h = harness();
    for (const e of events) {
      h.steps[e]!();
      await flush();
    }
    const { listening, ...rest } = h.seen();
    expect(rest).toEqual(expected);
    const mounted = events.lastIndexOf('connect') > events.lastIndexOf('unmount');
    for (const name of WINDOW_EVENTS) expect(listening.includes(name)).toBe(mounted);
    expect(listening.includes('onLaunchPath')).toBe(mounted && rest.launchPathReads > 0);
    expect([...h.madeStores].filter((s) => s !== null).length).toBe(rest.stores ? 1 : 0);
  });

  it('takes the window keys from the page while mounted, by the keymap of the preferences', async () => {
    const h = harness();
    h.steps.connect!();
    h.steps['boot: start']!();
    await flush();
    h.model.launched('done');
    const press = () => {
      const e = { ...keyEvent('P', 'KeyP', { ctrlKey: true, shiftKey: true }), target: null, repeat: false, isComposing: false, preventDefault: vi.fn() } as unknown as KeyboardEvent;
      for (const l of [...h.keyListeners]) l(e);
    };
    press();
    expect(h.model.get().palette).toBe(true);
    h.model.setPalette(false);
    void h.model.get().stores!.preferences.set({ keybindings: { 'app.palette': 'Mod+Shift+K' } });
    press();
    expect(h.model.get().palette).toBe(false);
    h.steps.unmount!();
    expect(h.keyListeners.size).toBe(0);
  });

  it('holds the "app" layer while mounted: its commands read the window and act on it', async () => {
    const h = harness();
    h.steps.connect!();
    expect(h.model.commands.availability('app.open')).toBe(REASONS.dialog);
    h.steps['boot: start']!();
    await flush();
    h.model.launched('done');
    expect(h.model.commands.availability('app.open')).toBe(true);
    expect(h.model.commands.run('view.zoomIn')).toBe(true);
    expect(h.model.get().stores!.preferences.get().zoom).toBe(105);
    expect(h.model.commands.run('app.clone')).toBe(true);
    expect(h.model.opening.get().dialog).not.toBeNull();
    expect(h.model.commands.availability('app.open')).toBe(REASONS.dialog);
    h.model.opening.showDialog(null);
    h.model.commands.run('app.settings');
    expect(h.model.get().settingsRequest).toEqual({ section: null, counter: 1 });
    expect(h.model.tabs.get().settings).toBe(true);
    h.steps.unmount!();
    expect(h.model.commands.availability('app.open')).toBe(REASONS.repo);
  });

  it("takes the page's early boot attempt for its first try, and boots afresh on a retry", async () => {
    const { api, calls } = windowApi();
    const attempt = deferred<BootResult>();
    let left: Promise<BootResult> | null = attempt.promise;
    const early = { take: vi.fn(() => [left, (left = null)][0]) } as unknown as EarlyBoot;
    const model = new WindowModel(api, { early, connectStores: () => () => undefined });
    const undo = model.connect({ keys: { addEventListener: () => undefined, removeEventListener: () => undefined }, onCrashMode: () => undefined });
    expect(early.take).toHaveBeenCalledTimes(1);
    expect(calls).not.toContain('appInfo');
    attempt.resolve(RESULTS.start!);
    await flush();
    expect(model.screen()).toBe('workspace');
    model.retryBoot();
    expect(calls).toContain('appInfo');
    undo();
  });

  it('shows the result of a retry after git was missing in the boot result\'s place', async () => {
    const { api } = windowApi({ appInfo: info(), loadSettings: settings(), takeLaunchPaths: [] });
    const boot = deferred<BootResult>();
    const model = new WindowModel(api, { boot: () => boot.promise, connectStores: () => () => undefined });
    const undo = model.connect({ keys: { addEventListener: () => undefined, removeEventListener: () => undefined }, onCrashMode: () => undefined });
    boot.resolve(RESULTS.gitMissing!);
    await flush();
    expect(model.screen()).toBe('gitMissing');
    model.retryGit();
    expect(model.opening.get().busy).toBe(true);
    await flush();
    expect(model.screen()).toBe('workspace');
    expect(model.get().stores).not.toBeNull();
    expect(model.opening.stores).toBe(model.get().stores);
    expect(model.opening.result).toBe(model.get().result);
    expect(model.opening.get()).toMatchObject({ busy: false, cloneParent: '/home/u/code' });
    undo();
  });
});
