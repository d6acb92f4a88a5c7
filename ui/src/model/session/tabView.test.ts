import { describe, expect, it, vi } from 'vitest';
import type { FileChange } from '../../api/types';
import type { AiProvider } from '../../lib/errorTexts';
import { heldListeners } from '../../lib/store';
import { WIP_SHA } from '../details/detailsStore';
import { SHA, change, repoStatus } from '../repo/testing';
import { RepoSessions, type RepoSession } from './session';
import { TabView } from './tabView';
import { eventApi } from './testing';

/** An API that answers the status, the hooks, the report and the watch, and tells the watch's listeners of a change of the index. */
function tabApi(hooks: number) {
  const answers: Record<string, unknown> = {
    branchReport: null,
    watchRepo: null,
    unwatchRepo: null,
    getStatus: repoStatus(),
    listHooks: { hooks: Array.from({ length: hooks }, (_, i) => ({ name: `hook${i}` })) },
  };
  const { api, calls, change } = eventApi(answers, 'pending');
  return { api, calls, changed: () => change('/r', { index: true }) };
}

const settled = () => new Promise((r) => setTimeout(r, 0));
const file: FileChange = change('a.txt');
const dirty = repoStatus({ unstaged: [file] });
const clean = repoStatus();

const NO_DRAWER = { store: { setAi: () => undefined } };

type World = { s: RepoSession; v: TabView; undo: (() => void) | null; changed: () => void };

const events: Record<string, (w: World) => void> = {
  'shown in front': (w) => void (w.undo = w.v.connect(true, true, NO_DRAWER)),
  'shown behind': (w) => void (w.undo = w.v.connect(false, true, NO_DRAWER)),
  'the view goes': (w) => w.undo?.(),
  'brought to front': (w) => w.v.setActive(true),
  'sent behind': (w) => w.v.setActive(false),
  'the window loses the focus': (w) => w.v.setFocused(false),
  'the repository changes': (w) => w.changed(),
  'the branches open': (w) => w.v.setBranchesOpen((o) => !o),
  'the branches close': (w) => w.v.setBranchesOpen(false),
  'a scope narrows': (w) => w.v.setScope('mine'),
  'all branches again': (w) => w.v.setScope('all'),
  'the hook log toggled': (w) => w.v.toggleHookLog({ x: 10, y: 20 }),
  'a hook runs': (w) => w.s.hooks.set({ ...w.s.hooks.get(), log: [{ hook: 'pre-commit' }] } as never),
  'the runs cleared': (w) => w.s.hooks.set({ ...w.s.hooks.get(), log: [] }),
  'changes': (w) => w.s.status.set({ status: dirty, error: null, latest: true }),
  'no changes': (w) => w.s.status.set({ status: clean, error: null, latest: true }),
  'the changes selected': (w) => w.s.selection.set({ sha: WIP_SHA, index: 0 }),
  'a commit selected': (w) => w.s.selection.set({ sha: SHA('c'), index: 1 }),
  'two commits picked': (w) => w.s.picks.set({ shas: [SHA('a'), SHA('b')], rows: new Map() }),
  "a change's diff opened": (w) => w.v.setOpened({ side: 'unstaged', file, opener: null, index: 0 }),
  "the commit's diff opened": (w) => w.v.setOpened({ side: { kind: 'commit', sha: SHA('c') }, file, opener: null, index: 0 }),
  'maximised': (w) => w.v.setMaximised((m) => !m),
  'the diff closed': (w) => w.v.setOpened(null),
};

const idle = { sync: [] as string[], asked: [] as string[], branchesOpen: false, hookLog: false, opened: null as string | null, maximised: false };
const opened = (o: TabView) => {
  const d = o.get().opened;
  return d === null ? null : typeof d.side === 'string' ? d.side : d.side.kind;
};

describe('the repository screen of a tab', () => {
  // What the last event told auto-fetch and asked of the back end, and the view's state after it.
  it.each([
    ['shown in front, it ties the tab, starts auto-fetch in front and watches the repository', 0, ['shown in front'], { ...idle, sync: ['start true true', 'setActive true'], asked: ['getStatus', 'listStashes', 'listRefs', 'getTracking', 'listHooks', 'watchRepo'] }],
    ['shown behind, auto-fetch waits', 0, ['shown behind'], { ...idle, sync: ['start false true', 'setActive false'], asked: ['getStatus', 'listStashes', 'listRefs', 'getTracking', 'listHooks', 'watchRepo'] }],
    ['the focus of the window reaches auto-fetch', 0, ['shown in front', 'the window loses the focus'], { ...idle, sync: ['setFocused false'] }],
    ['a change of a tab behind waits', 0, ['shown behind', 'the repository changes'], idle],
    ['and is read once the tab comes to front', 0, ['shown behind', 'the repository changes', 'brought to front'], { ...idle, sync: ['setActive true'], asked: ['getStatus'] }],
    ['a change of a tab in front is read', 0, ['shown in front', 'the repository changes'], { ...idle, asked: ['getStatus'] }],
    ['the view gone, auto-fetch stops and the watch ends', 0, ['shown in front', 'the view goes'], { ...idle, sync: ['stop'], asked: ['unwatchRepo'] }],
    ['the view gone, a change reads nothing', 0, ['shown in front', 'the view goes', 'the repository changes'], idle],
    ['the branches view reads the report', 0, ['shown in front', 'the branches open'], { ...idle, asked: ['branchReport'], branchesOpen: true }],
    ['a narrowed scope reads it once more only when nothing needed it', 0, ['shown in front', 'the branches open', 'a scope narrows'], { ...idle, branchesOpen: true }],
    ['the scope still needs it once the branches close', 0, ['shown in front', 'a scope narrows', 'the branches open', 'the branches close'], idle],
    ['neither needs it any more', 0, ['shown in front', 'a scope narrows', 'all branches again', 'the branches open'], { ...idle, asked: ['branchReport'], branchesOpen: true }],
    ['the hook log opens where asked while there are hooks', 1, ['shown in front', 'the hook log toggled'], { ...idle, hookLog: true }],
    ['and closes when toggled again', 1, ['shown in front', 'the hook log toggled', 'the hook log toggled'], idle],
    ['the hook log closes with its tab', 1, ['shown in front', 'the hook log toggled', 'sent behind'], { ...idle, sync: ['setActive false'] }],
    ['the hook log closes once a repository without hooks has no runs', 0, ['shown in front', 'a hook runs', 'the hook log toggled', 'the runs cleared'], idle],
    ['a run keeps it open without hooks', 0, ['shown in front', 'a hook runs', 'the hook log toggled'], { ...idle, hookLog: true }],
    ["a change's diff stays open while the changes show", 0, ['shown in front', 'changes', 'the changes selected', "a change's diff opened", 'maximised'], { ...idle, opened: 'unstaged', maximised: true }],
    ["a change's diff closes when a commit is selected, and gives back its room", 0, ['shown in front', 'changes', 'the changes selected', "a change's diff opened", 'maximised', 'a commit selected'], { ...idle, }],
    ["a change's diff closes when the changes go", 0, ['shown in front', 'changes', "a change's diff opened", 'no changes'], { ...idle, asked: ['listHooks'] }],
    ["a change's diff closes when two commits are picked", 0, ['shown in front', 'changes', "a change's diff opened", 'two commits picked'], idle],
    ["a commit's diff stays while its commit is selected", 0, ['shown in front', 'a commit selected', "the commit's diff opened", 'changes'], { ...idle, asked: ['listHooks'], opened: 'commit' }],
    ['a diff closed gives back its room', 0, ['shown in front', 'a commit selected', "the commit's diff opened", 'maximised', 'the diff closed'], idle],
    ['while no view shows the tab its diff stays', 0, ['shown in front', 'a commit selected', "the commit's diff opened", 'the view goes', 'changes', 'the changes selected'], { ...idle, opened: 'commit' }],
  ] as [string, number, string[], typeof idle][])('%s', async (_, hooks, steps, expected) => {
    const { api, calls, changed } = tabApi(hooks);
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const told: string[] = [];
    for (const m of ['start', 'stop', 'setActive', 'setFocused'] as const) {
      const real = s.sync[m].bind(s.sync) as (...a: unknown[]) => void;
      vi.spyOn(s.sync, m).mockImplementation((...a: unknown[]) => (told.push([m, ...a].join(' ')), real(...a)));
    }
    const w: World = { s, v: new TabView(s), undo: null, changed };
    let asked = 0;
    let sync = 0;
    for (const step of steps) {
      asked = calls.length;
      sync = told.length;
      events[step]!(w);
      await settled();
    }
    const state = w.v.get();
    expect({
      sync: told.slice(sync),
      asked: calls.slice(asked).map((c) => c.split(' ')[0]!).filter((c) => c !== 'getCommit'),
      branchesOpen: state.branchesOpen,
      hookLog: state.hookLog !== null,
      opened: opened(w.v),
      maximised: state.maximised,
    }).toEqual(expected);
    w.undo?.();
    sessions.disposeAll();
  });

  it('opens the hook log at the point it was given and marks the runs seen', async () => {
    const { api } = tabApi(1);
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const v = new TabView(s);
    const undo = v.connect(true, true, NO_DRAWER);
    await settled();
    const seen = vi.spyOn(s.hooks, 'markSeen');
    v.toggleHookLog({ x: 10, y: 20 });
    expect(v.get().hookLog).toEqual({ x: 10, y: 20 });
    expect(seen).toHaveBeenCalledTimes(1);
    v.toggleHookLog(null);
    expect(v.get().hookLog).toBeNull();
    expect(seen).toHaveBeenCalledTimes(1);
    undo();
    sessions.disposeAll();
  });

  it("has the terminal drawer run the repository's AI tool while connected", () => {
    const { api } = tabApi(0);
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const told: string[] = [];
    const drawer = { store: { setAi: (name: string, provider: string) => void told.push(`${name} ${provider}`) } };
    const choose = (name: string, provider: AiProvider) => s.ai.set({ ...s.ai.get(), name, provider });
    choose('Copilot', 'copilot');
    const undo = new TabView(s).connect(true, true, drawer);
    choose('Claude', 'claude');
    undo();
    choose('Copilot', 'copilot');
    expect(told).toEqual(['Copilot copilot', 'Claude claude']);
    sessions.disposeAll();
  });

  it('lets go of every listener it took when the view goes', () => {
    const { api } = tabApi(0);
    const sessions = new RepoSessions(api);
    const s = sessions.sessionFor('/r', null);
    const before = heldListeners();
    const undo = new TabView(s).connect(true, true, NO_DRAWER);
    expect(heldListeners()).toBeGreaterThan(before);
    undo();
    expect(heldListeners()).toBe(before);
    sessions.disposeAll();
  });
});
