// @vitest-environment happy-dom
// The review of a branch rebased in memory, mounted on a fake command client: the rail by
// commit, a file's change as rebased and as before, the keys, and the way from the banner
// through the view to the finished rebase.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import type { AiMergedFile } from '../api/squash';
import type { DiffRequest, FileDiff } from '../api/types';
import { DiffLoader } from '../model/repo/diff';
import { RebaseState, reviewBanner, type Review } from '../model/rebase/rebase';
import { noticeText, type Notice } from '../model/repo/operations';
import { SyncNoticeParts } from '../repo/SyncChrome';
import { RebaseReviewView, type RebaseReviewProps } from './RebaseReviewView';
import { RebasingStrip, STRIP_WAIT_MS } from './RebasingStrip';

const merged = (commit: string, file: string, more: Partial<AiMergedFile> = {}): AiMergedFile => ({
  commit,
  summary: `summary of ${commit}`,
  file,
  rebased: `new-${commit}`,
  dropped: false,
  explanation: '',
  ...more,
});

const REVIEW: Review = {
  branch: 'topic',
  onto: { ref: 'refs/heads/main', label: 'main' },
  outcome: {
    head: 'tip',
    old: 'old',
    picked: 5,
    aiMerged: [
      merged('aaaaaaa111', 'src/app/one.ts', { explanation: 'Kept both imports' }),
      merged('bbbbbbb222', 'lib/two.ts', { dropped: true }),
      merged('aaaaaaa111', 'three.md'),
      merged('ccccccc333', 'c.txt'),
    ],
  },
};

const diffOf = (lines: string[]): FileDiff =>
  ({
    path: 'x',
    oldPath: null,
    binary: false,
    truncated: false,
    fingerprint: lines.join('|'),
    hunks: lines.length === 0 ? [] : [{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, header: '', lines: lines.map((text) => ({ kind: 'add', text, marks: [] })) }],
  }) as unknown as FileDiff;

/** A diff reader that answers when the test says, remembering what was asked. */
function fakeDiffs() {
  const asked: DiffRequest[] = [];
  const waiting: ((d: FileDiff | Error) => void)[] = [];
  const api = {
    getDiff: (_path: string, req: DiffRequest) => {
      asked.push(req);
      return new Promise<FileDiff>((resolve, reject) => waiting.push((d) => (d instanceof Error ? reject(Object.assign(d, { kind: 'io' })) : resolve(d))));
    },
  };
  return {
    asked,
    calls: { loader: (req: DiffRequest) => new DiffLoader(api, '/r', req) },
    async answer(d: FileDiff | Error) {
      await act(async () => waiting.shift()!(d));
    },
  };
}

function mount(more: Partial<RebaseReviewProps> = {}) {
  const diffs = fakeDiffs();
  const calls = { accept: 0, resolve: 0, cancel: 0, back: 0 };
  const props: RebaseReviewProps = {
    diffs: diffs.calls,
    review: REVIEW,
    finishing: false,
    ai: 'Claude',
    active: true,
    takeFocus: false,
    onAccept: () => void calls.accept++,
    onResolveMyself: () => void calls.resolve++,
    onCancel: () => void calls.cancel++,
    onBack: () => void calls.back++,
    ...more,
  };
  act(() => dom.root.render(createElement(RebaseReviewView, props)));
  return { diffs, calls, rerender: (p: Partial<RebaseReviewProps>) => act(() => dom.root.render(createElement(RebaseReviewView, { ...props, ...p }))) };
}

const button = (name: string) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent?.startsWith(name))!;
const click = (name: string) => act(() => button(name).click());
const escape = (init: KeyboardEventInit = {}) => act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init })));

const dom = mountedRoot();

describe('the rebase review', () => {
  it('groups the merged files by commit and counts the commits that moved cleanly', () => {
    mount();
    const view = dom.host.querySelector('[aria-label="Rebase review"]')!;
    expect(view.querySelector('h2')?.textContent).toBe("Review Claude's merges");
    expect(view.textContent).toContain("Rebasing topic onto main. The branch hasn't moved yet.");
    const rail = dom.host.querySelector('nav[aria-label="Merged files"]')!;
    const groups = [...rail.querySelectorAll('section')].map((s) => [s.querySelector('h3')?.textContent, [...s.querySelectorAll('button')].map((b) => [b.textContent, b.title])]);
    expect(groups).toEqual([
      ['aaaaaaa summary of aaaaaaa111', [['one.ts', 'src/app/one.ts'], ['three.md', 'three.md']]],
      ['bbbbbbb summary of bbbbbbb222', [['two.ts', 'lib/two.ts']]],
      ['ccccccc summary of ccccccc333', [['c.txt', 'c.txt']]],
    ]);
    expect(rail.querySelector('[aria-current="true"]')?.textContent).toBe('one.ts');
    // 5 moved, of which 2 commits kept merged files (the third's merge was dropped): 3 moved with no conflicts.
    expect(rail.textContent).toContain('3 commits moved with no conflicts');
    expect(button('Back to graph').textContent).toBe('Back to graphEsc');
  });

  it('shows the file as rebased, or as it was before, with the AI note', async () => {
    const { diffs } = mount();
    expect(dom.host.textContent).toContain('src/app/one.ts');
    expect(dom.host.textContent).toContain('in aaaaaaa');
    expect(dom.host.textContent).toContain('\u2726 Kept both imports');
    expect(dom.host.textContent).toContain('Reading the file\u2026');
    expect(diffs.asked.at(-1)).toEqual({ path: 'src/app/one.ts', oldPath: null, side: { kind: 'commit', sha: 'new-aaaaaaa111' }, ignoreWhitespace: false });
    await diffs.answer(diffOf(['merged line']));
    expect(dom.host.textContent).toContain('merged line');
    expect(button('Result').getAttribute('aria-pressed')).toBe('true');

    click('Before the rebase');
    expect(diffs.asked.at(-1)?.side).toEqual({ kind: 'commit', sha: 'aaaaaaa111' });
    await diffs.answer(diffOf([]));
    expect(dom.host.textContent).toContain("This commit doesn't change the file.");

    // A dropped file: the sentence under Result, its old change under Before.
    click('two.ts');
    expect(dom.host.querySelector('[aria-current="true"]')?.textContent).toBe('two.ts');
    expect(diffs.asked.at(-1)).toMatchObject({ path: 'lib/two.ts', side: { kind: 'commit', sha: 'bbbbbbb222' } });
    await diffs.answer(diffOf(['old change']));
    expect(dom.host.textContent).toContain('old change');
    const asked = diffs.asked.length;
    click('Result');
    expect(diffs.asked.length).toBe(asked);
    expect(dom.host.textContent).toContain("Claude's merge kept the version from the base, so the rebased commit holds no change to this file.");

    click('three.md');
    await diffs.answer(new Error('unreadable'));
    expect(dom.host.querySelector('[role="alert"]')).not.toBeNull();
    expect(dom.host.textContent).not.toContain('Reading the file');
  });

  it('goes back on Escape unless finishing or already handled, and its buttons wait while finishing', () => {
    const { calls, rerender } = mount();
    escape({ ctrlKey: true });
    document.addEventListener('keydown', (e) => e.preventDefault(), { once: true, capture: true });
    escape();
    expect(calls.back).toBe(0);
    escape();
    expect(calls.back).toBe(1);
    rerender({ finishing: true });
    escape();
    for (const name of ['Cancel rebase', 'Resolve myself instead', 'Finishing the rebase', 'Back to graph']) click(name);
    expect(calls).toEqual({ accept: 0, resolve: 0, cancel: 0, back: 1 });
    expect(button('Cancel rebase').title).toBe('Finishing the rebase\u2026');
    rerender({ finishing: false, active: false });
    escape();
    expect(calls.back).toBe(1);
  });

  it('takes the focus when opened from the keyboard', () => {
    mount({ takeFocus: true });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Rebase review');
  });
});

describe('from the banner to the finished rebase', () => {
  it('offers the held review, opens it, and accepting moves the branch and closes it', async () => {
    const api = { rebaseBranch: vi.fn(), finishRebase: vi.fn(async () => null), cancelRebase: vi.fn(async () => true) };
    const reports: Notice[] = [];
    let refetched = 0;
    const state = new RebaseState(api, '/r', { run: async () => null, report: (n) => void reports.push(n), clear: () => undefined, refetchHistory: () => void refetched++, openChoice: () => false });
    state.hold(REVIEW);
    const banner = reviewBanner(state.get(), 'Claude')!;
    expect(noticeText(banner)).toBe("Claude merged 4 files in 3 commits of topic. The branch hasn't moved yet.");

    const opened: boolean[] = [];
    const actions = {
      platform: 'linux' as const,
      pullPossible: false,
      onPull: () => undefined,
      onForcePush: () => undefined,
      onRetryPush: () => undefined,
      onPushNoHooks: () => undefined,
      onCancel: () => undefined,
      onOpenLink: () => undefined,
      onFetch: () => undefined,
      review: { onAccept: () => void state.accept('Claude'), onOpen: (k: boolean) => (opened.push(k), state.show()), onCancel: () => state.cancelReview() },
    };
    act(() => dom.root.render(createElement(SyncNoticeParts, { notice: banner, actions })));
    expect([...dom.host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Accept and finish rebase', 'Review', 'Cancel rebase']);
    click('Review');
    expect(opened).toEqual([true]);
    expect(state.get().reviewOpen).toBe(true);
    expect(reviewBanner(state.get(), 'Claude')).toBeNull();

    const diffs = fakeDiffs();
    const view = () =>
      createElement(RebaseReviewView, {
        diffs: diffs.calls,
        review: state.get().review!,
        finishing: state.get().finishing,
        ai: 'Claude',
        active: true,
        takeFocus: false,
        onAccept: () => void state.accept('Claude'),
        onResolveMyself: () => state.resolveMyself(),
        onCancel: () => state.cancelReview(),
        onBack: () => state.back(),
      });
    act(() => dom.root.render(view()));
    escape();
    expect(state.get()).toMatchObject({ reviewOpen: false, review: REVIEW });
    state.show();
    act(() => dom.root.render(view()));
    await act(async () => click('Accept and finish rebase'));
    expect(api.finishRebase).toHaveBeenCalledWith('/r', { branch: 'refs/heads/topic', head: 'tip', old: 'old' });
    expect(state.get()).toMatchObject({ review: null, reviewOpen: false, finishing: false });
    expect(refetched).toBe(1);
    expect(reports.map((n) => noticeText(n))).toEqual(['Rebased topic onto main. Claude merged 4 files:']);
  });

  it('the banner is off while the finish runs', () => {
    const banner = reviewBanner({ running: null, review: REVIEW, reviewOpen: false, finishing: true, aiAsk: null }, 'Claude')!;
    let accepted = 0;
    const review = { onAccept: () => void accepted++, onOpen: () => undefined, onCancel: () => undefined };
    act(() => dom.root.render(createElement(SyncNoticeParts, { notice: banner, actions: { review } as never })));
    click('Accept and finish rebase');
    expect(accepted).toBe(0);
    expect([...dom.host.querySelectorAll('button')].every((b) => b.title === 'Finishing the rebase\u2026' && b.getAttribute('aria-disabled') === 'true')).toBe(true);
  });
});

describe('the rebasing strip', () => {
  it('shows after its wait with the count, and Stop waits for the answer, usable again when it failed', async () => {
    vi.useFakeTimers();
    try {
      let answer!: (ok: boolean) => void;
      const onStop = vi.fn(() => new Promise<boolean>((res) => (answer = res)));
      const running = { branch: 'topic', done: 2, total: 5, commit: 'c', aiFile: null };
      act(() => dom.root.render(createElement(RebasingStrip, { running, onStop })));
      act(() => vi.advanceTimersByTime(STRIP_WAIT_MS - 1));
      expect(dom.host.textContent).toBe('');
      act(() => vi.advanceTimersByTime(1));
      expect(dom.host.textContent).toBe('Rebasing topic\u20262/5Stop');
      click('Stop');
      expect(button('Stopping').disabled).toBe(true);
      await act(async () => answer(false));
      expect(button('Stop').disabled).toBe(false);
      act(() => dom.root.render(createElement(RebasingStrip, { running: { ...running, aiFile: 'src/deep/file.ts' }, onStop })));
      expect(dom.host.textContent).toBe('Rebasing topic\u2026\u2726 merging file.tsStop');
      act(() => dom.root.render(createElement(RebasingStrip, { running: null, onStop })));
      expect(dom.host.textContent).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});
