import { describe, expect, it, vi } from 'vitest';
import type { RebaseOutcome, SquashProgress } from '../../api/squash';
import type { Notice } from '../repo/operations';
import { RebaseState, type RebaseApi } from './rebase';
import { REBASE_TEXTS } from './texts';

const onto = { ref: 'refs/heads/main', label: 'main' };
const reviewOutcome: RebaseOutcome = {
  kind: 'review',
  head: 'new',
  old: 'old',
  picked: 1,
  dropped: 0,
  aiMerged: [{ commit: 'c1', summary: 'Change a', file: 'a.txt', rebased: 'r1', dropped: false, explanation: 'kept both' }],
};

/** A rebase state whose AI consent the test holds, over a rebase answered by the test. */
function setup(allowed: boolean) {
  const consent = { allowed };
  const reports: Notice[] = [];
  let progress: (p: SquashProgress) => void = () => undefined;
  let answer: (o: RebaseOutcome) => void = () => undefined;
  const api: RebaseApi = {
    rebaseBranch: vi.fn((_path, _req, onProgress) => {
      progress = onProgress!;
      return new Promise<RebaseOutcome>((r) => (answer = r));
    }),
    finishRebase: vi.fn(async () => null),
    cancelRebase: vi.fn(async () => true),
  };
  const allow = vi.fn(async () => void (consent.allowed = true));
  const state = new RebaseState(api, '/r', {
    run: async () => undefined,
    report: (n) => void reports.push(n),
    clear: () => undefined,
    refetchHistory: () => undefined,
    openChoice: () => false,
    ai: () => ({ allowed: () => consent.allowed, allow }),
  });
  return { state, api, allow, reports, progress: (p: SquashProgress) => progress(p), answer: (o: RebaseOutcome) => answer(o) };
}

describe('rebasing a branch with the AI tool', () => {
  it('asks for consent before it starts, then rebases with the AI merging and shows its progress', async () => {
    const t = setup(false);
    await t.state.aiRebase('topic', onto);
    expect(t.api.rebaseBranch).not.toHaveBeenCalled();
    expect(t.state.get().aiAsk).toEqual({ branch: 'topic', onto });
    const started = t.state.allowAi();
    await vi.waitFor(() => expect(t.api.rebaseBranch).toHaveBeenCalledWith('/r', { branch: 'refs/heads/topic', onto: 'refs/heads/main', ai: true }, expect.any(Function)));
    t.progress({ done: 0, total: 1, commit: 'c1', aiFile: 'dir/a.txt' });
    const r = t.state.get().running!;
    expect(`${REBASE_TEXTS.rebasing(r.branch)} ${REBASE_TEXTS.merging(r.aiFile!)}`).toBe('Rebasing topic… ✦ merging a.txt');
    t.answer(reviewOutcome);
    await started;
    expect(t.state.get()).toMatchObject({ running: null, review: { branch: 'topic' }, reviewOpen: false });
  });

  it('does nothing while a review waits, and nothing when the consent is dismissed', async () => {
    const t = setup(true);
    t.state.hold({ branch: 'topic', onto, outcome: { head: 'h', old: 'o', picked: 1, aiMerged: [] } });
    await t.state.aiRebase('other', onto);
    expect(t.api.rebaseBranch).not.toHaveBeenCalled();
    const u = setup(false);
    await u.state.aiRebase('topic', onto);
    u.state.dismissAi();
    await u.state.allowAi();
    expect(u.allow).not.toHaveBeenCalled();
    expect(u.api.rebaseBranch).not.toHaveBeenCalled();
  });
});
