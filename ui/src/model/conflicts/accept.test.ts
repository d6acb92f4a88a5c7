import { describe, expect, it, vi } from 'vitest';
import type { OpResult, RepoStatus } from '../../api/types';
import { repoStatus } from '../repo/testing';
import type { Notice } from '../repo/operations';
import { AcceptFlow, aiResolveNotice, continuable, shownNotice } from './accept';
import type { AcceptAllResult } from './state';

const merging = repoStatus({
  operation: 'merge',
  paused: { ours: { kind: 'branch', name: 'main' }, theirs: { kind: 'branch', name: 'topic' }, step: null, commit: null, canSkip: false },
  conflicted: [{ path: 'a.txt', kind: 'bothModified' }],
});
const answer = (status: RepoStatus): OpResult => ({ status, head: 'h', keptStash: null });

function setup(result: AcceptAllResult, after: RepoStatus = repoStatus()) {
  const reports: Notice[] = [];
  let stop = 'merge:branch/topic:';
  const run = vi.fn(async () => ({ ok: true, answer: answer(after) }));
  const flow = new AcceptFlow({
    acceptAll: vi.fn(async () => result),
    stopKey: () => stop,
    status: () => merging,
    run,
    report: (n) => reports.push(n),
  });
  return { flow, run, reports, moveStop: () => (stop = 'other') };
}

describe('accepting every suggestion and continuing', () => {
  it('continues once, as the AI’s continuation, and says which files the AI merged', async () => {
    const t = setup({ written: ['a.txt', 'b.txt'], complete: true, failed: null });
    const first = t.flow.run('Claude', true);
    const second = t.flow.run('Claude', true);
    await Promise.all([first, second]);
    expect(t.run).toHaveBeenCalledTimes(1);
    expect(t.run).toHaveBeenCalledWith({ kind: 'continue' }, { queued: true, via: { ai: 'Claude' } });
    expect(t.reports).toEqual([{ kind: 'aiResolved', operation: 'merge', files: ['a.txt', 'b.txt'], ai: 'Claude' }]);
  });

  it.each([
    ['some files were not written', { written: ['a.txt'], complete: false, failed: null }, true],
    ['only accepting was asked', { written: ['a.txt'], complete: true, failed: null }, false],
  ])('does not continue when %s', async (_, result, thenContinue) => {
    const t = setup(result);
    await t.flow.run('Claude', thenContinue);
    expect(t.run).not.toHaveBeenCalled();
    expect(t.reports).toEqual([]);
  });

  it('reports a failure of the accept and leaves a stop that paused again to the runner', async () => {
    const t = setup({ written: [], complete: false, failed: 'io' });
    await t.flow.run('Claude', true);
    expect(t.reports).toEqual([{ kind: 'failed', error: 'io', retry: false }]);
    const u = setup({ written: ['a.txt'], complete: true, failed: null }, merging);
    await u.flow.run('Claude', true);
    expect(u.run).toHaveBeenCalledTimes(1);
    expect(u.reports).toEqual([]);
  });

  it('takes continue as possible only when the conflicts alone hold it back', () => {
    expect(continuable({ disabled: 'Mark every file resolved first', busy: false })).toBe(true);
    expect(continuable({ disabled: null, busy: false })).toBe(true);
    expect(continuable({ disabled: 'Wait for the last change to finish', busy: false })).toBe(false);
    expect(continuable(null)).toBe(false);
  });
});

describe('the AI resolution notice', () => {
  const stopped: Notice = { kind: 'stopped', operation: 'merge', noun: 'merge', found: false, keptStash: false, conflicts: 2, step: null };
  const failed: Notice = { kind: 'failed', error: 'io', retry: false };
  const ai = aiResolveNotice('Claude', { state: 'asking', file: 'a.txt', at: 1, of: 3 }, { m: 0, n: 0 }, 'merge', true);

  it.each([
    ['replaces a stopped notice', stopped, false, ai],
    ['shows with no notice', null, false, ai],
    ['yields to another notice', failed, false, failed],
    ['is not shown while the conflicts view is open', stopped, true, stopped],
  ])('%s', (_, current, open, shown) => {
    expect(shownNotice(current, ai, open, null)).toEqual(shown);
  });

  it('falls back to the rebase review banner', () => {
    const banner: Notice = { kind: 'aiReview', branch: 'topic', files: 1, commits: 1, ai: 'Claude', finishing: false };
    expect(shownNotice(null, null, false, banner)).toBe(banner);
  });

  it.each([
    [{ state: 'ready' as const, suggested: 3, perFile: new Map(), complete: true, cantMerge: [] }, { state: 'ready', accept: 'Accept all and continue merge', text: 'Claude suggested a merge for 3 of 3 conflicts.' }],
    [{ state: 'ready' as const, suggested: 0, perFile: new Map(), complete: false, cantMerge: ['x/big.txt'] }, { state: 'cantMerge', accept: null, text: "Claude can't merge big.txt." }],
    [{ state: 'failed' as const, error: 'aiTimedOut' }, { state: 'failed', accept: null }],
  ])('%# reads its state', (status, expected) => {
    expect(aiResolveNotice('Claude', status, { m: 3, n: 3 }, 'merge', true)).toMatchObject({ kind: 'aiResolve', ...expected });
  });
});
