import { describe, expect, it } from 'vitest';
import type { AvatarAnswer, AvatarRequest } from '../../api/github';
import type { Preferences } from '../../api/settings';
import { VornApiError } from '../../lib/error';
import { AiPermissions, AvatarStore, PreferencesStore, familyValue, linkAvatars } from './preferences';

const prefs: Preferences = {
  avatars: true,
  diffMode: 'inline',
  shell: { kind: 'default' },
  editor: 'vsCode',
  customEditors: [],
  theme: 'system',
  zoom: 100,
  uiFont: { kind: 'default' },
  codeFont: { kind: 'default' },
  keybindings: {},
};

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the preferences store', () => {
  it.each([
    [false, [[110, 'system'], [110, 'dark']], { zoom: 110, theme: 'dark' }],
    [true, [[110, 'system'], [100, 'dark']], { zoom: 100, theme: 'dark' }],
  ])('sends whole preferences one after another (first write fails: %s)', async (failFirst, writes, shown) => {
    const sent: Preferences[] = [];
    let fail = failFirst;
    const store = new PreferencesStore(prefs, {
      setPreferences: async (p: Preferences) => {
        sent.push(p);
        if (fail) {
          fail = false;
          throw new VornApiError('io', 'no');
        }
        return null;
      },
    });
    const zoom = store.set({ zoom: 110 });
    const theme = store.set({ theme: 'dark' });
    expect(store.get()).toMatchObject({ zoom: 110, theme: 'dark' });
    if (failFirst) await expect(zoom).rejects.toMatchObject({ kind: 'io' });
    else await zoom;
    await theme;
    expect(sent.map((p) => [p.zoom, p.theme])).toEqual(writes);
    expect(store.get()).toMatchObject(shown);
    expect(store.saved()).toMatchObject(shown);
  });

  it('shows pictures only once turning avatars on was saved, and hides them at once when turned off', async () => {
    let release!: () => void;
    const store = new PreferencesStore({ ...prefs, avatars: false }, { setPreferences: () => new Promise<null>((r) => (release = () => r(null))) });
    const avatars = new AvatarStore({ getAvatars: async () => [{ email: 'a@x', result: { kind: 'image', url: 'data:a' } }] });
    linkAvatars(store, avatars);
    const on = store.set({ avatars: true });
    avatars.want('/r', [{ email: 'A@x ', sha: null }]);
    await tick();
    expect(avatars.get('a@x')).toEqual({ kind: 'none' });
    release();
    await on;
    await tick();
    expect(avatars.get('a@x')).toEqual({ kind: 'image', url: 'data:a' });
    void store.set({ avatars: false });
    expect(avatars.get('a@x')).toEqual({ kind: 'none' });
  });

  it('escapes a quote in a family name', () => {
    expect(familyValue({ kind: 'family', family: 'My "Mono"' }, 'code')).toMatch(/^"My \\"Mono\\"", "Vorn JetBrains Mono", ui-monospace/);
  });
});

describe('the avatar store', () => {
  // A store whose every answer is a miss without GitHub, with the calls it made.
  const storeOfMisses = () => {
    const calls: AvatarRequest[][] = [];
    const avatars = new AvatarStore({
      getAvatars: async (_: string, reqs: AvatarRequest[]) => {
        calls.push(reqs);
        return reqs.map((r): AvatarAnswer => ({ email: r.email, result: { kind: 'miss', githubTried: false } }));
      },
    });
    return { calls, avatars };
  };

  it('asks 250 authors in calls of 100, 100 and 50, and never asks a miss without a commit again', async () => {
    const { calls, avatars } = storeOfMisses();
    avatars.setEnabled(true);
    avatars.want('/r', Array.from({ length: 250 }, (_, i) => ({ email: `a${i}@x`, sha: null })));
    expect(calls.map((c) => c.length)).toEqual([100, 100, 50]);
    await tick();
    avatars.want('/r', [{ email: 'a1@x', sha: null }]);
    avatars.want('/r', [{ email: 'a2@x', sha: 'c1' }]);
    expect(calls.slice(3).map((c) => c.map((r) => r.email))).toEqual([['a2@x']]);
  });

  it('asks, once pictures are on again, the authors offered while off, whatever answered authors were offered after them', async () => {
    const { calls, avatars } = storeOfMisses();
    const page = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => ({ email: `${prefix}${i}@x`, sha: `c-${prefix}${i}` }));
    avatars.setEnabled(true);
    avatars.want('/r', page('top', 150));
    await tick();
    calls.length = 0;
    avatars.setEnabled(false);
    // Scrolled to while off, then the top page comes again (a refresh) before pictures are back on.
    avatars.want('/r', page('old', 40));
    avatars.want('/r', page('top', 150));
    expect(calls).toEqual([]);
    avatars.setEnabled(true);
    expect(calls.flat().map((r) => r.email)).toEqual(page('old', 40).map((r) => r.email));
  });
});

describe('the avatar retries', () => {
  it('asks a failed author again only after 60 s, with the asks remembered meanwhile', async () => {
    let now = 0;
    const timers: Array<{ at: number; cb: () => void }> = [];
    const clock = {
      now: () => now,
      setTimeout: (cb: () => void, ms: number) => timers.push({ at: now + ms, cb }),
      clearTimeout: () => undefined,
    };
    const calls: Array<[string, AvatarRequest[]]> = [];
    let fail = true;
    const avatars = new AvatarStore(
      {
        getAvatars: async (path: string, reqs: AvatarRequest[]) => {
          calls.push([path, reqs]);
          if (fail) throw new VornApiError('io', 'offline');
          return reqs.map((r): AvatarAnswer => ({ email: r.email, result: { kind: 'image', url: `data:${r.email}` } }));
        },
      },
      clock,
    );
    avatars.setEnabled(true);
    avatars.want('/a', [{ email: 'x@y', sha: null }]);
    await tick();
    now = 30_000;
    avatars.want('/b', [{ email: 'x@y', sha: 'c2' }]);
    expect(calls).toHaveLength(1);
    expect(timers.map((t) => t.at)).toEqual([60_000]);
    fail = false;
    now = 60_000;
    timers.shift()!.cb();
    await tick();
    // Both remembered asks come due; the second waits for the first, whose picture then answers it.
    expect(calls.slice(1).map(([path, reqs]) => [path, reqs.map((r) => r.sha)])).toEqual([['/a', [null]]]);
    expect(avatars.get('X@y')).toEqual({ kind: 'image', url: 'data:x@y' });
  });
});

describe('AI permissions', () => {
  it('takes a change back when its write fails', async () => {
    const ai = new AiPermissions({ '/r': ['copilot'] }, { setAiAllowed: async () => Promise.reject(new VornApiError('io', 'no')) });
    await expect(ai.set('/r', 'claude', true)).rejects.toMatchObject({ kind: 'io' });
    expect(ai.allowedFor('/r')).toEqual(['copilot']);
  });
});
