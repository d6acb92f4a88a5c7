import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../../api/settings';
import { VornApiError } from '../../lib/error';
import { RepoSettingsStore, initialRepoSettings } from './repoSettings';

const group = (id: string, repos: string[], profile: string | null = null): RepoGroup => ({ id, name: id, color: null, parent: null, repos, profile });

function harness(groups: RepoGroup[] = [], aliases: Record<string, string> = {}) {
  const writes: Array<{ name: string; arg: unknown }> = [];
  const gates: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
  const gate = (name: string, arg: unknown) =>
    new Promise<null>((resolve, reject) => {
      writes.push({ name, arg: structuredClone(arg) });
      gates.push({ resolve: () => resolve(null), reject });
    });
  const api = {
    setAlias: (path: string, alias: string | null) => gate('setAlias', { path, alias }),
    setGroups: (g: RepoGroup[]) => gate('setGroups', g),
    removeProfile: (file: string) => gate('removeProfile', file),
    relocateRepo: (from: string, to: string) => gate('relocateRepo', { from, to }),
    listProfiles: async () => ({ profiles: [], global: { default: null, rules: [], includes: [], setsUser: false }, consent: true }),
    setAiOverride: async () => null,
    setRepoProfile: (path: string, _scope: unknown, file: string | null) => gate('setRepoProfile', { path, file }),
    repoAi: async () => ({ choice: 'none' as const, source: { kind: 'default' as const }, login: null, profile: null, unknown: null }),
  };
  const store = new RepoSettingsStore(initialRepoSettings({ groups, aliases }), api, 'linux');
  const settle = async (i: number, ok: boolean) => {
    while (gates.length <= i) await Promise.resolve();
    if (ok) gates[i]!.resolve();
    else gates[i]!.reject(new VornApiError('io', 'no'));
  };
  return { store, writes, settle };
}

describe('the repository settings store', () => {
  it('after a failed first group write shows only the second edit, which was sent on the confirmed groups', async () => {
    const { store, writes, settle } = harness([group('g', ['/a'])]);
    const first = store.editGroups((gs) => gs.map((g) => ({ ...g, name: 'renamed' })));
    const second = store.editGroups((gs) => [...gs, group('h', ['/b'])]);
    expect(store.snapshot().groups.map((g) => g.name)).toEqual(['renamed', 'h']);
    await settle(0, false);
    await expect(first).rejects.toMatchObject({ kind: 'io' });
    expect(store.snapshot().groups.map((g) => g.name)).toEqual(['g', 'h']);
    await settle(1, true);
    await second;
    expect((writes[1]!.arg as RepoGroup[]).map((g) => g.name)).toEqual(['g', 'h']);
    expect(store.snapshot().groups.map((g) => g.name)).toEqual(['g', 'h']);
  });

  it('sends the same alias twice but shows no change the second time', async () => {
    const { store, writes, settle } = harness();
    const seen: unknown[] = [];
    store.subscribe(() => seen.push(store.snapshot()));
    const a = store.setAlias('/a', 'App');
    const b = store.setAlias('/a', 'App');
    await settle(0, true);
    await settle(1, true);
    await Promise.all([a, b]);
    expect(writes.map((w) => w.name)).toEqual(['setAlias', 'setAlias']);
    expect(seen).toHaveLength(1);
  });

  it('relocating into a path another group holds removes the old path instead of duplicating', async () => {
    const { store, settle } = harness([group('g', ['/old']), group('h', ['/new'])], { '/old': 'Old' });
    const moving = store.relocate('/old', '/new');
    expect(store.snapshot().groups.map((g) => g.repos)).toEqual([[], ['/new']]);
    expect(store.snapshot().aliases).toEqual({ '/new': 'Old' });
    await settle(0, true);
    await moving;
  });

  it('removing a profile two groups follow clears both at once', () => {
    const { store } = harness([group('g', [], 'p'), group('h', [], 'p')]);
    void store.removeProfile('p').catch(() => undefined);
    expect(store.snapshot().groups.map((g) => g.profile)).toEqual([null, null]);
  });

  it("shows a repository's chosen profile once its write succeeded, and not after a failed one", async () => {
    const { store, settle, writes } = harness();
    const chosen = store.setRepoProfile('/r', 'work.gitconfig');
    expect(store.snapshot().choices['/r']).toBeUndefined();
    await settle(0, true);
    await chosen;
    expect(writes.at(-1)).toEqual({ name: 'setRepoProfile', arg: { path: '/r', file: 'work.gitconfig' } });
    expect(store.snapshot().choices['/r']).toBe('work.gitconfig');
    const failing = store.setRepoProfile('/r', null);
    await settle(1, false);
    await expect(failing).rejects.toMatchObject({ kind: 'io' });
    expect(store.snapshot().choices['/r']).toBe('work.gitconfig');
  });
});
