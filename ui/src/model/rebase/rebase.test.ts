import { describe, expect, it, vi } from 'vitest';
import type { AiMergedFile, RebaseOutcome } from '../../api/squash';
import type { Notice } from '../repo/operations';
import { noticeText } from '../repo/operations';
import { RebaseState, cleanCommits, reviewGroups, type RebaseApi, type Review } from './rebase';
import { REBASE_TEXTS } from './texts';

const merged = (commit: string, file: string, dropped = false): AiMergedFile => ({ commit, summary: `s ${commit}`, file, rebased: `r${commit}`, dropped, explanation: '' });
const review = (more: Partial<Review['outcome']> = {}): Review => ({ branch: 'topic', onto: { ref: 'refs/heads/main', label: 'main' }, outcome: { head: 'new', old: 'old', picked: 5, aiMerged: [merged('c1', 'a'), merged('c1', 'b'), merged('c2', 'c')], ...more } });

function setup(api: Partial<RebaseApi> = {}, openChoice = false) {
  const calls = { reports: [] as Notice[], refetch: 0, runs: [] as unknown[], choices: [] as unknown[], events: [] as string[] };
  const full: RebaseApi = {
    rebaseBranch: vi.fn(async (): Promise<RebaseOutcome> => ({ kind: 'rebased', head: 'n', picked: 2, dropped: 0 })),
    finishRebase: vi.fn(async () => null),
    cancelRebase: vi.fn(async () => true),
    ...api,
  };
  const state = new RebaseState(full, '/r', {
    run: async (op, options) => void calls.runs.push([op, options]),
    report: (n) => void (calls.reports.push(n), calls.events.push(`report ${n.kind}`)),
    clear: () => void calls.events.push('clear'),
    refetchHistory: () => void calls.refetch++,
    openChoice: (...args) => {
      calls.choices.push(args);
      return openChoice;
    },
  });
  return { state, api: full, calls };
}

describe('the review', () => {
  it('counts the commits that moved with no conflicts', () => {
    expect(cleanCommits(review().outcome)).toBe(3);
    expect(REBASE_TEXTS.footer(3)).toBe('3 commits moved with no conflicts');
    expect(cleanCommits(review({ picked: 1 }).outcome)).toBe(0);
    expect(cleanCommits(review({ aiMerged: [merged('c1', 'a', true)] }).outcome)).toBe(5);
    expect(reviewGroups(review().outcome.aiMerged).map((g) => [g.commit, g.files.map((f) => f.file)])).toEqual([['c1', ['a', 'b']], ['c2', ['c']]]);
  });

  it('accepting moves the branch and reports the merged files', async () => {
    const { state, api, calls } = setup();
    state.hold(review());
    state.setReviewOpen(true);
    await state.accept('Claude');
    expect(api.finishRebase).toHaveBeenCalledWith('/r', { branch: 'refs/heads/topic', head: 'new', old: 'old' });
    expect(state.get()).toMatchObject({ review: null, reviewOpen: false, finishing: false });
    expect(calls.refetch).toBe(1);
    expect(noticeText(calls.reports[0]!)).toBe('Rebased topic onto main. Claude merged 3 files:');
  });

  it.each([
    ['branchMoved', null, 1],
    ['repoBusy', 'held', 0],
  ])('an accept failing with %s', async (kind, kept, refetch) => {
    const { state, calls } = setup({ finishRebase: vi.fn(() => Promise.reject({ kind, message: '' })) });
    state.hold(review());
    state.setReviewOpen(true);
    await state.accept('Claude');
    expect(state.get().review === null ? null : 'held').toBe(kept);
    expect(state.get().reviewOpen).toBe(false);
    expect(calls.refetch).toBe(refetch);
    expect(calls.reports).toEqual([{ kind: 'failed', error: kind, retry: false }]);
  });

  it('Escape while finishing does nothing', async () => {
    let release!: () => void;
    const { state } = setup({ finishRebase: vi.fn(() => new Promise<null>((res) => (release = () => res(null)))) });
    state.hold(review());
    state.setReviewOpen(true);
    const done = state.accept('Claude');
    state.back();
    state.cancelReview();
    expect(state.get()).toMatchObject({ reviewOpen: true, finishing: true });
    release();
    await done;
  });

  it('resolving by hand drops the review and checks out and rebases with a stash', () => {
    const { state, calls } = setup();
    state.hold(review());
    state.resolveMyself();
    expect(state.get().review).toBeNull();
    expect(calls.runs).toEqual([[{ kind: 'rebase', onto: 'refs/heads/main', from: null, branch: 'refs/heads/topic' }, { queued: true, stash: true }]]);
  });
});

describe('running a branch rebase', () => {
  it('a second begin while one runs does nothing', () => {
    const { state } = setup();
    const end = state.begin('topic');
    const other = state.begin('next');
    other();
    expect(state.get().running?.branch).toBe('topic');
    state.onProgress({ done: 1, total: 3, commit: 'c', aiFile: null });
    expect(state.get().running).toMatchObject({ done: 1, total: 3 });
    end();
    expect(state.get().running).toBeNull();
  });

  it('runs git rebase for the checked-out branch and the in-memory one for another', async () => {
    const { state, api, calls } = setup();
    await state.rebaseOnto(null, { ref: 'refs/heads/topic', label: 'topic' });
    expect(calls.runs).toEqual([[{ kind: 'rebase', onto: 'refs/heads/topic', from: null, branch: null }, undefined]]);
    await state.rebaseOnto('topic', { ref: 'refs/heads/main', label: 'main' });
    expect(api.rebaseBranch).toHaveBeenCalledWith('/r', { branch: 'refs/heads/topic', onto: 'refs/heads/main', ai: false }, expect.any(Function));
    expect(calls.refetch).toBe(1);
    expect(state.get().running).toBeNull();
  });

  it.each([
    [false, 'rebaseNeedsCheckout'],
    [true, null],
  ])('a rebase that needs a checkout opens the choice (menu still open: %s) or reports it', async (open, notice) => {
    const reason = { kind: 'conflict', commit: 'c', summary: 's', files: ['f.txt'] } as const;
    const { state, calls } = setup({ rebaseBranch: vi.fn(async (): Promise<RebaseOutcome> => ({ kind: 'needsCheckout', reason: { ...reason, files: [...reason.files] } })) }, open);
    await state.rebaseOnto('topic', { ref: 'refs/heads/main', label: 'main' }, 4);
    // Like every operation, the rebase clears the last notice as it starts: a review or a choice after it is not hidden behind an old one.
    expect(calls.events).toEqual(notice === null ? ['clear'] : ['clear', `report ${notice}`]);
    // The back end's reason travels to the choice, whose AI entry reads it.
    expect(calls.choices).toEqual([['topic', { ref: 'refs/heads/main', label: 'main' }, reason, 4]]);
    expect(calls.reports.map((n) => n.kind)).toEqual(notice === null ? [] : [notice]);
    if (notice) expect(noticeText(calls.reports[0]!)).toBe('Rebase of topic needs a checkout');
  });

  it.each([
    ['branchCheckedOut', [{ kind: 'rebaseCheckedOut', branch: 'topic' }]],
    ['cancelled', []],
    // What the pre-rebase hook printed shows under the notice.
    ['hookFailed', [{ kind: 'hookFailed', noun: 'rebase', output: 'keep history\n' }]],
    ['repoBusy', [{ kind: 'failed', error: 'repoBusy', retry: false }]],
  ])('a rebase failing with %s', async (kind, reports) => {
    const { state, calls } = setup({ rebaseBranch: vi.fn(() => Promise.reject({ kind, message: '', detail: 'keep history\n' })) });
    await state.rebaseOnto('topic', { ref: 'refs/heads/main', label: 'main' });
    expect(calls.reports).toEqual(reports);
    expect(state.get().running).toBeNull();
  });

  it('an AI rebase while a review waits does nothing; one without a review asks for the AI merge', async () => {
    const { state, api } = setup();
    state.hold(review());
    await state.branchRebase('next', { ref: 'refs/heads/main', label: 'main' }, null, true);
    expect(api.rebaseBranch).not.toHaveBeenCalled();
    state.dropReview();
    await state.branchRebase('next', { ref: 'refs/heads/main', label: 'main' }, null, true);
    expect(api.rebaseBranch).toHaveBeenCalledWith('/r', { branch: 'refs/heads/next', onto: 'refs/heads/main', ai: true }, expect.any(Function));
  });

  it('stop asks the back end and says whether it could', async () => {
    const ok = setup();
    expect(await ok.state.stop()).toBe(true);
    const failing = setup({ cancelRebase: vi.fn(() => Promise.reject({ kind: 'io', message: '' })) });
    expect(await failing.state.stop()).toBe(false);
  });
});
