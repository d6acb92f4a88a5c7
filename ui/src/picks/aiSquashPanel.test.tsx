// @vitest-environment happy-dom
import { act, createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import type { SquashCheck, SquashPreview } from '../api/squash';
import { aiTexts } from '../model/ai/texts';
import type { SquashState } from '../model/squash/controller';
import { mountedRoot } from '../lib/mounted';
import { SquashPanel, type SquashPanelProps } from './SquashPanel';

const check: SquashCheck = { branch: 'main', head: 'h', landing: 'a', members: ['a', 'b'], copies: ['c'], shape: { kind: 'inARow' }, upstream: null, checkedOut: true, candidates: ['main'] };
const outcome: Extract<SquashPreview, { kind: 'preview' }> = {
  kind: 'preview', head: 'n', old: 'h', squashed: 'sq', landing: 'a', rewritten: [{ from: 'x', to: 'y' }], dropped: [], copied: 1,
  aiMerged: [{ commit: 'b', summary: 'Change a', file: 'a.txt', rebased: 'r', dropped: false, explanation: '' }], filesChanged: true, defaultMessage: '',
};

/** The panel in a state, with Claude as the tab's AI. */
function panel(state: SquashState, reason: string | null = null): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = renderToStaticMarkup(createElement(SquashPanel, props(state, reason)));
  return div;
}

function props(state: SquashState, reason: string | null = null): SquashPanelProps {
  const noop = () => undefined;
  return {
    shas: ['a', 'b', 'c'],
    result: { check, files: null, byCommit: new Map(), settled: true, partial: false, error: null },
    view: { state, confirmPushed: null, squashedFrom: new Map(), asking: null },
    target: null,
    squashReason: null,
    applyReason: null,
    summary: (sha) => (sha === 'a' ? 'Add x' : `summary ${sha}`),
    others: ['topic'],
    files: [],
    openPath: null,
    onOpenFile: noop, onClear: noop, onRemove: noop, onTarget: noop, onSquash: noop, onMessage: noop, onApply: noop, onCancel: noop, onDiscard: noop, onDismissPushed: noop,
    aiSquash: { texts: aiTexts('Claude'), reason, onSquash: noop },
  };
}

describe('the squash panel with the AI', () => {
  const dom = mountedRoot();

  it('offers "Squash with Claude", off with its reason', () => {
    expect(panel({ kind: 'idle' }).querySelector('[data-squash-ai]')?.textContent).toBe('Squash with Claude');
    expect(panel({ kind: 'idle' }, 'AI is off for this repository').querySelector('[data-squash-ai]')?.getAttribute('title')).toBe('AI is off for this repository');
  });

  it('says the busy sentence when the runner was busy', () => {
    const notes = [...panel({ kind: 'failed', error: 'aiBusy' }).querySelectorAll('.vorn-squash-note')].map((n) => n.textContent);
    expect(notes).toContain('Claude is already working in this repository. Try again when it is done.');
  });

  it.each([
    ['moving', 'Moving 1 commit onto \u201cAdd x\u201d, copying 1 from topic'],
    ['reading', 'Reading 3 commits'],
  ] as const)('while it runs (%s) shows its progress line and that nothing changes yet', (phase, line) => {
    const run = panel({ kind: 'aiRunning', phase, progress: null }).querySelector('.vorn-squash-ai-run')!;
    expect(run.querySelector('h3')?.textContent).toBe('\u2726 Squash with Claude');
    expect(run.querySelector('[role="status"]')?.textContent).toBe(`${line}Cancel`);
    expect(run.textContent).toContain('Runs in memory. main, the index and your files stay as they are.');
  });

  it('titles the AI preview and lists what was done', () => {
    const editor = panel({ kind: 'preview', outcome, summary: 'S', body: '', error: null, ai: true }).querySelector('.vorn-squash-editor')!;
    expect(editor.querySelector('h3')?.textContent).toBe("\u2726 Claude's squash");
    expect([...editor.querySelectorAll('[aria-label="What was done"] li')].map((l) => l.textContent)).toEqual([
      'Copied \u201csummary c\u201d from topic. The branch keeps it.',
      '\u2726 Merged a conflict in a.txt',
      'The 1 commit above it get new SHAs',
    ]);
    // The AI's preview is applied, and its message is not the commits' own.
    expect([...editor.querySelectorAll('.vorn-squash-buttons button')].map((b) => b.textContent)).toEqual(['Discard', 'Apply']);
    expect(editor.textContent).not.toContain("The landing commit's summary, then the others");
    expect(editor.querySelector('.vorn-squash-hint')?.textContent).toBe('71');
  });

  it('lists a merge per conflict the AI merged, also two in one file, and redraws the list when the preview changes', () => {
    const merged = (file: string, commit: string) => ({ commit, summary: 's', file, rebased: 'r', dropped: false, explanation: '' });
    const twice = { ...outcome, copied: 0, rewritten: [], aiMerged: [merged('s.txt', 'b'), merged('s.txt', 'x')] };
    const once = { ...twice, squashed: 'sq2', aiMerged: [merged('t.txt', 'b')] };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const steps = () => [...dom.host.querySelectorAll('[aria-label="What was done"] li')].map((l) => l.textContent);
    const draw = (o: typeof outcome) => act(() => dom.root.render(createElement(SquashPanel, { ...props({ kind: 'preview', outcome: o, summary: 'S', body: '', error: null, ai: true }), result: { check: { ...check, copies: [] }, files: null, byCommit: new Map(), settled: true, partial: false, error: null } })));
    try {
      draw(twice);
      expect(steps()).toEqual(['\u2726 Merged a conflict in s.txt', '\u2726 Merged a conflict in s.txt']);
      draw(once);
      expect(steps()).toEqual(['\u2726 Merged a conflict in t.txt']);
      expect(errors.mock.calls.map((c) => String(c[0]))).toEqual([]);
    } finally {
      errors.mockRestore();
    }
  });
});
