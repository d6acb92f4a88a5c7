import { describe, expect, it } from 'vitest';
import { badge, sameHooks, stageAllReason, toolbarModel, type ToolbarInputs } from './toolbar';
import { change, repoStatus } from './testing';

const inputs = (more: Partial<ToolbarInputs> = {}): ToolbarInputs => ({
  status: repoStatus({ remotes: ['origin'], upstream: 'origin/main', unstaged: [change('a')] }),
  tracking: { ahead: 0, behind: 0, gone: false },
  stashes: [],
  refsLoaded: true,
  localBusy: null,
  syncRunning: null,
  detached: null,
  ...more,
});

const reasons = (i: ToolbarInputs) => Object.fromEntries(Object.entries(toolbarModel(i).controls).map(([k, v]) => [k, v.disabled]));

describe('toolbar model', () => {
  it('reads "Loading…" everywhere before the status', () => {
    expect(new Set(Object.values(reasons(inputs({ status: null }))))).toEqual(new Set(['Loading\u2026']));
  });

  it('disables pull and push on a detached HEAD', () => {
    const r = reasons(inputs({ status: repoStatus({ branch: null, remotes: ['origin'] }), detached: 'abc' }));
    expect(r.pull).toBe('Check out a branch to pull');
    expect(r.push).toBe('Check out a branch to push');
    expect(r.stash).toBe('No changes to stash');
  });

  it('gives each control its first reason', () => {
    expect(reasons(inputs())).toEqual({ pull: null, push: null, fetch: null, branch: null, stash: null, pop: 'No stashes' });
    const merging = reasons(inputs({ status: repoStatus({ operation: 'merge', remotes: ['origin'], upstream: 'origin/main' }) }));
    expect(merging).toMatchObject({ pull: 'Finish the merge first', branch: 'Finish the merge first', stash: 'No changes to stash', push: null });
    const conflicted = reasons(inputs({ status: repoStatus({ conflicted: [{ path: 'a', kind: 'bothAdded' }], remotes: [] }) }));
    expect(conflicted).toMatchObject({ pull: 'No upstream to pull from', push: 'No remote to push to', fetch: 'No remote to fetch from', stash: 'Resolve conflicts first' });
    expect(reasons(inputs({ status: repoStatus({ remotes: ['origin'], upstream: 'main', unborn: true }), refsLoaded: false }))).toMatchObject({
      push: "The upstream isn't a remote branch",
      branch: 'Loading\u2026',
      stash: 'Make a first commit first',
    });
    const busy = reasons(inputs({ localBusy: 'revert' }));
    expect(busy.fetch).toBe('Wait for the last change to finish');
    // An automatic fetch does not make the tab busy.
    expect(reasons(inputs({ syncRunning: 'autoFetch' })).fetch).toBeNull();
  });

  it.each([
    ['push', { push: true, pull: false, fetch: false }],
    ['pull', { push: false, pull: true, fetch: false }],
    ['fetch', { push: false, pull: false, fetch: true }],
    ['remoteWrite', { push: false, pull: false, fetch: false }],
  ] as const)('a running %s marks its control busy and waits the others', (kind, busy) => {
    const m = toolbarModel(inputs({ syncRunning: kind }));
    expect({ push: m.controls.push.busy, pull: m.controls.pull.busy, fetch: m.controls.fetch.busy }).toEqual(busy);
    expect(m.controls.stash.disabled).toBe('Wait for the last change to finish');
  });

  it('hints the pre-push hooks on Push', () => {
    const hooks = { source: 'hooksDir' as const, dir: '.git/hooks', hooks: [{ name: 'pre-commit', command: null }, { name: 'pre-push', command: null }] };
    expect(toolbarModel(inputs({ hooks })).pushHint).toBe(' \u00b7 runs pre-push: pre-push');
    expect(toolbarModel(inputs({ hooks: { ...hooks, hooks: [hooks.hooks[0]!] } })).pushHint).toBe('');
  });

  it('shows "99+" for 150 commits behind, and pops the newest stash', () => {
    const stash = (index: number) => ({ sha: `s${index}`, index, message: '', summary: '', branch: null, parent: 'p', time: 0 });
    const m = toolbarModel(inputs({ tracking: { ahead: 3, behind: 150, gone: false }, stashes: [stash(1), stash(0)] }));
    expect(badge(m.pullBadge)).toBe('99+');
    expect(badge(m.pushBadge)).toBe('3');
    expect(badge(0)).toBeNull();
    expect(badge(99)).toBe('99');
    expect(m.popStash?.sha).toBe('s0');
  });

  it.each([
    [null, false, 'stage', 'Loading\u2026'],
    [repoStatus({ unstaged: [change('a')] }), true, 'stage', 'Wait for the last change to finish'],
    [repoStatus({ unstaged: [change('a')], conflicted: [{ path: 'b', kind: 'bothModified' }] }), false, 'stage', 'Resolve conflicts first'],
    [repoStatus({ unstaged: [change('a')] }), false, 'stage', true],
    [repoStatus({ staged: [change('a')] }), false, 'stage', 'No changes'],
    [repoStatus({ unstaged: [change('a')] }), false, 'unstage', 'Nothing staged'],
  ] as const)('stage all with %o busy %s (%s): %s', (status, busy, side, reason) => {
    expect(stageAllReason(status, busy, side)).toBe(reason);
  });

  it('compares hook listings by source, folder and hooks', () => {
    const a = { source: 'hooksDir' as const, dir: '.git/hooks', hooks: [{ name: 'pre-commit', command: null }] };
    expect(sameHooks(a, { ...a, hooks: [{ name: 'pre-commit', command: null }] })).toBe(true);
    expect(sameHooks(a, { ...a, hooks: [{ name: 'pre-commit', command: 'x' }] })).toBe(false);
    expect(sameHooks(a, { ...a, source: 'husky' })).toBe(false);
    expect(sameHooks(null, null)).toBe(true);
  });
});
