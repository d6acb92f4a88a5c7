// @vitest-environment happy-dom
// The plan view and the note chips mounted in a document: a stale card's texts and
// "Recompose", the reasons of "Commit all", dropping a card, and a note chip that opens
// the staged diff at its line.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import type { CommitPlan } from '../api/ai';
import type { ComposeView } from '../model/compose/flow';
import type { PlanEntry } from '../model/compose/plan';
import { composeTexts } from '../model/compose/texts';
import { change, repoStatus } from '../model/repo/testing';
import { ChangesPanel, type ChangesPanelProps } from '../repo/ChangesPanel';
import { PlanView, type PlanViewProps } from './PlanView';

const T = composeTexts('Claude');

const plan: CommitPlan = {
  fingerprint: 'f',
  units: [
    { id: 'u1', key: 'k1', path: 'a.txt', oldPath: null, hunk: 0, hunks: 3 },
    { id: 'u2', key: 'k2', path: 'a.txt', oldPath: null, hunk: 2, hunks: 3 },
    { id: 'u3', key: 'k3', path: 'gone.txt', oldPath: null, hunk: null, hunks: 1 },
    { id: 'u4', key: 'k4', path: 'c.txt', oldPath: null, hunk: 1, hunks: 3 },
  ],
  commits: [
    { summary: 'First', body: '', units: ['u1', 'u2'] },
    { summary: 'Second', body: '', units: ['u3'] },
  ],
  leftOut: ['u4'],
};

const idle: ComposeView = { busy: false, result: null, error: null, composing: false, composeError: null, asking: false, takingOver: null, landed: 0, leaving: null, opening: 0 };

function mountPlan(entry: Partial<PlanEntry> = {}, more: Partial<PlanViewProps> = {}) {
  const props: PlanViewProps = {
    t: T,
    entry: { plan, stale: new Set(), moved: new Map(), inWell: null, ids: [0, 1], ...entry },
    view: idle,
    status: repoStatus({ unstaged: [change('a.txt'), change('gone.txt', 'deleted')] }),
    draftSummary: '',
    writing: false,
    aiBusy: false,
    composeReason: null,
    fresh: false,
    onShown: vi.fn(),
    composing: null,
    onChange: vi.fn(),
    onStage: vi.fn(),
    onDrop: vi.fn(),
    onCommit: vi.fn(),
    onDiscard: vi.fn(),
    onRecompose: vi.fn(),
    ...more,
  };
  act(() => dom.root.render(createElement(PlanView, props)));
  return props;
}

const button = (text: string) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === text)!;
const card = (n: number) => dom.host.querySelector<HTMLElement>(`[data-commit="${n - 1}"]`)!;

const dom = mountedRoot();

describe('plan view', () => {
  it('lists the cards newest first with their hunks, and what is in no commit', () => {
    mountPlan();
    expect(dom.host.querySelector('[data-plan-title]')!.textContent).toBe('✦Claude\'s plan');
    expect([...dom.host.querySelectorAll('.vorn-plan-summary')].map((i) => (i as HTMLInputElement).value)).toEqual(['Second', 'First']);
    expect(card(1).querySelector('.vorn-plan-hunks')!.textContent).toBe('hunks 1, 3 of 3');
    expect(card(2).querySelector('.vorn-file-deleted')!.textContent).toBe('gone.txt');
    expect(dom.host.querySelector('.vorn-plan-left')!.textContent).toBe('Not in a commit~c.txthunk 2 of 3');
    expect(button('Commit all 2').disabled).toBe(false);
  });

  it.each([
    [{ moved: new Map([[1, 'gone.txt']]) }, 'gone.txt changed since Claude looked'],
    [{}, 'Its changes moved since Claude looked.'],
  ])('a stale card says why (%#), offers Recompose and blocks Commit all', (more, text) => {
    const p = mountPlan({ stale: new Set([1]), ...more });
    expect(card(2).querySelector('.vorn-plan-stale span')!.textContent).toBe(text);
    const review = [...card(2).querySelectorAll('button')].find((b) => b.textContent === 'Review')!;
    expect(review.disabled).toBe(true);
    expect(button('Commit all 2').title).toBe('Recompose or drop the stale commits first');
    act(() => button('Recompose').click());
    expect(p.onRecompose).toHaveBeenCalledTimes(1);
  });

  it('keeps Recompose disabled while AI is unavailable', () => {
    mountPlan({ stale: new Set([0]) }, { composeReason: 'AI is off for this repository' });
    expect(button('Recompose').disabled).toBe(true);
  });

  it('hides the well commit and drops a card by its number', () => {
    const p = mountPlan({ inWell: 0 }, { draftSummary: '' });
    expect(card(1)).toBeNull();
    expect(button('Commit all 2').title).toBe('Every commit needs a summary');
    act(() => dom.host.querySelector<HTMLButtonElement>('[aria-label="Drop this commit 2"]')!.click());
    expect(p.onDrop).toHaveBeenCalledWith(1);
  });

  it('shows the hook output after a part-way failure', () => {
    mountPlan({}, { view: { ...idle, result: { shas: ['a'.repeat(40)], failure: { at: 1, kind: 'hookFailed', detail: 'lint: bad' } }, error: { kind: 'hookFailed', detail: 'lint: bad' } } });
    expect([...dom.host.querySelectorAll('[role="alert"]')].map((a) => a.textContent)).toEqual(['Made 1 of 3 commits.', 'A commit hook stopped the commit.', 'lint: bad']);
  });
});

describe('note chips', () => {
  function mountPanel(onOpen: ChangesPanelProps['onOpen']) {
    const props: ChangesPanelProps = {
      status: repoStatus({ staged: [change('src/a.ts'), change('b.ts')] }),
      queue: { busy: false, committing: false, error: null, sent: null, sentRunning: false },
      view: 'path',
      onView: () => undefined,
      platform: 'linux',
      openFile: null,
      onOpen,
      onStage: () => undefined,
      onUnstage: () => undefined,
      onDiscard: () => undefined,
      onStageAll: () => undefined,
      onUnstageAll: () => undefined,
      onMenu: () => undefined,
      chords: { stageAll: 'Ctrl+S', unstageAll: 'Ctrl+U' },
      banner: null,
      commitForm: null,
      compose: {
        plan: null,
        position: null,
        button: null,
        overlay: null,
        status: null,
        error: null,
        scanning: false,
        notes: [
          { path: 'src/a.ts', line: null, text: 'no test' },
          { path: 'src/a.ts', line: 4, text: 'a leftover print' },
        ],
        texts: T,
      },
    };
    act(() => dom.root.render(createElement(ChangesPanel, props)));
  }

  it('shows the note with the lowest line, its tooltip, and opens the staged diff at that line', () => {
    const onOpen = vi.fn();
    mountPanel(onOpen);
    const chips = dom.host.querySelectorAll<HTMLButtonElement>('[data-note]');
    expect(chips).toHaveLength(1);
    expect(chips[0]!.textContent).toBe('✦a leftover print');
    expect(chips[0]!.title).toBe('Claude noticed: a leftover print. Open the diff at line 4. 1 more note in this file');
    expect(chips[0]!.closest('[data-path]')!.getAttribute('aria-description')).toBe('Claude: a leftover print, opens at line 4');
    act(() => chips[0]!.click());
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ path: 'src/a.ts' }), 'staged', expect.anything(), 4);
  });
});
