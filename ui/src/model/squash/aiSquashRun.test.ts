import { describe, expect, it, vi } from 'vitest';
import type { SquashPreview, SquashProgress } from '../../api/squash';
import { AiRunner } from '../ai/runner';
import { flush } from '../repo/testing';
import { squashCheck } from './testing';
import { SquashController, type SquashApi, type SquashHooks } from './controller';
import { aiRunLine, aiSteps, SQUASH_TEXTS } from './texts';

const check = squashCheck;

const preview = (more: Partial<Extract<SquashPreview, { kind: 'preview' }>> = {}): SquashPreview => ({
  kind: 'preview', head: 'new', old: 'h1', squashed: 'sq', landing: 'a', rewritten: [], dropped: [], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: 'Land\n\nbody', ...more,
});

/** A controller with the tab's AI runner over a fake back end; consent and the runner are the test's. */
function setup(api: Partial<SquashApi> = {}, allowed = true) {
  const consent = { allowed };
  const cancelAi = vi.fn(async () => true);
  const runner = new AiRunner({ cancelAi }, '/r');
  runner.setEnabled(true);
  const hints: unknown[] = [];
  const full: SquashApi = {
    squashPreview: vi.fn(async () => preview()),
    aiSquashMessage: vi.fn(async () => ({ summary: 'AI summary', body: 'AI body', notes: [] })),
    finishSquash: vi.fn(async () => ({ head: 'new', squashed: 'sq', rewritten: [], pushed: null })),
    squashCheck: vi.fn(async () => check()),
    cancelRebase: vi.fn(async () => true),
    ...api,
  };
  const hooks: SquashHooks = {
    check: () => check(),
    picks: () => ({ shas: ['a', 'b'], target: null }),
    recheck: () => undefined,
    copyBranches: () => [],
    report: () => undefined,
    select: () => undefined,
    refetchHistory: () => undefined,
    hint: (h) => void hints.push(h),
    ai: {
      runner,
      allowed: () => consent.allowed,
      allow: async () => void (consent.allowed = true),
      unavailable: () => null,
    },
  };
  return { s: new SquashController(full, '/r', hooks), api: full, runner, cancelAi, hints };
}

describe('squashing with the AI tool', () => {
  it('asks for consent first, then previews with the AI merging and has it write the message', async () => {
    const t = setup({}, false);
    t.s.squashWithAi();
    expect(t.s.get().asking).toBe('squash');
    expect(t.api.squashPreview).not.toHaveBeenCalled();
    await t.s.allow();
    expect(t.s.get().asking).toBeNull();
    await flush();
    expect(t.api.squashPreview).toHaveBeenCalledWith('/r', { branch: 'main', head: 'h1', shas: ['a', 'b'], ai: true }, expect.any(Function));
    expect(t.api.aiSquashMessage).toHaveBeenCalledWith('/r', { shas: ['b', 'a'], squashed: 'sq' });
    expect(t.s.get().state).toMatchObject({ kind: 'preview', ai: true, summary: 'AI summary', body: 'AI body', error: null });
    expect(t.runner.running).toBeNull();
    expect(t.s.marks(check())?.ai).toBe(true);
    await t.s.apply();
    expect(t.hints).toEqual([expect.objectContaining({ ai: true })]);
  });

  it('shows the busy sentence and starts nothing while the runner is busy', () => {
    const t = setup();
    t.runner.run('message', () => new Promise(() => undefined));
    t.s.squashWithAi();
    expect(t.s.get().state).toEqual({ kind: 'failed', error: 'aiBusy' });
    expect(t.api.squashPreview).not.toHaveBeenCalled();
  });

  it.each([
    ['aiFailed', { kind: 'preview', error: 'aiFailed', summary: 'Land', body: 'body', ai: true }],
    ['cancelled', { kind: 'idle' }],
  ])('a message failure %s becomes %j', async (kind, state) => {
    const t = setup({ aiSquashMessage: vi.fn(async () => Promise.reject({ kind, message: '' })) });
    t.s.squashWithAi();
    await flush();
    expect(t.s.get().state).toMatchObject(state);
  });

  it('follows the preview’s progress and the message’s reading', async () => {
    let progress: (p: SquashProgress) => void = () => undefined;
    let finish: (p: SquashPreview) => void = () => undefined;
    const t = setup({
      squashPreview: vi.fn((_p, _r, onProgress) => {
        progress = onProgress!;
        return new Promise<SquashPreview>((r) => (finish = r));
      }),
      aiSquashMessage: vi.fn(() => new Promise<never>(() => undefined)),
    });
    t.s.squashWithAi();
    progress({ done: 1, total: 2, commit: 'b', aiFile: 'a.txt' });
    expect(t.s.get().state).toEqual({ kind: 'aiRunning', phase: 'moving', progress: { done: 1, total: 2, commit: 'b', aiFile: 'a.txt' } });
    finish(preview());
    await flush();
    expect(t.s.get().state).toMatchObject({ kind: 'aiRunning', phase: 'reading' });
  });

  it('cancels a running preview with cancel_rebase and the AI job, and goes back to idle', async () => {
    const t = setup({ squashPreview: vi.fn(() => new Promise<SquashPreview>(() => undefined)) });
    t.s.squashWithAi();
    t.s.cancel();
    expect(t.api.cancelRebase).toHaveBeenCalledWith('/r');
    expect(t.cancelAi).toHaveBeenCalledWith('/r');
    expect(t.s.get().state).toEqual({ kind: 'idle' });
  });

  it('maps a conflict the AI cannot merge like the plain squash', async () => {
    const t = setup({ squashPreview: vi.fn(async () => ({ kind: 'aiUnsupported' as const, commit: 'b', file: 'big.bin' })) });
    t.s.squashWithAi();
    await flush();
    expect(t.s.get().state).toEqual({ kind: 'failed', error: 'aiUnsupported' });
    expect(t.api.aiSquashMessage).not.toHaveBeenCalled();
  });
});

describe('the AI squash texts', () => {
  it.each([
    ['moving', 1, 1, 'Moving 1 commit onto \u201cAdd x\u201d, copying 1 from topic'],
    ['moving', 2, 0, 'Moving 2 commits onto \u201cAdd x\u201d'],
    ['reading', 1, 0, 'Reading 2 commits'],
  ] as const)('the progress line while %s %i and copying %i', (phase, moved, copied, line) => {
    expect(aiRunLine(phase, moved, copied, 'Add x', ['topic'], 2)).toBe(line);
  });

  it('lists what was done', () => {
    expect(aiSteps({ copies: ['c'], merged: ['a.txt'], rewritten: 2, dropped: 1 }, () => 'Fix y', ['topic'])).toEqual([
      'Copied \u201cFix y\u201d from topic. The branch keeps it.',
      '\u2726 Merged a conflict in a.txt',
      'The 2 commits above it get new SHAs',
      '1 commit above it became empty and is dropped',
    ]);
    expect(SQUASH_TEXTS.runNote('main')).toBe('Runs in memory. main, the index and your files stay as they are.');
    expect(SQUASH_TEXTS.previewLabel).toBe('\u2726 Preview');
  });
});
