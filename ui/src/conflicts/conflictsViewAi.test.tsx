// @vitest-environment happy-dom
// The conflicts view mounted over a conflict state with the AI's suggestions: the strip, the
// rail's statuses, a region's suggestion with its accept, and the collapsed accepted region.

import { act, createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import type { AiResolveRequest, AiResolveResult } from '../api/aiReview';
import type { ConflictFile, ConflictSegment } from '../api/types';
import { AiRunner } from '../model/ai/runner';
import { ConflictState } from '../model/conflicts/state';
import { operationControls } from '../model/repo/operations';
import { flush, repoStatus } from '../model/repo/testing';
import { ConflictsView } from './ConflictsView';

const paused = { ours: { kind: 'branch' as const, name: 'main' }, theirs: { kind: 'branch' as const, name: 'topic' }, step: null, commit: null, canSkip: false };
const status = repoStatus({ operation: 'merge', paused, conflicted: ['a.txt', 'b.txt', 'big.txt'].map((path) => ({ path, kind: 'bothModified' as const })) });
const region = (index: number): ConflictSegment => ({ kind: 'conflict', index, line: 1 + index * 6, ours: `ours ${index}\n`, base: null, theirs: `theirs ${index}\n` });
const fileOf = (file: string, regions: number): ConflictFile => ({ file, fingerprint: `f-${file}`, segments: Array.from({ length: regions }, (_, i) => region(i)), marks: [] });
const answers: Record<string, AiResolveResult | 'unsupported'> = {
  'a.txt': { file: 'a.txt', fingerprint: 'f-a.txt', suggestions: [{ index: 0, text: 'merged a\n', explanation: 'kept both edits' }] },
  'b.txt': { file: 'b.txt', fingerprint: 'f-b.txt', suggestions: [0, 1].map((index) => ({ index, text: `merged b${index}\n`, explanation: '' })) },
  'big.txt': 'unsupported',
};

afterEach(() => {
  document.body.replaceChildren();
});

const dom = mountedRoot();

async function mounted() {
  const files: Record<string, ConflictFile> = { 'a.txt': fileOf('a.txt', 2), 'b.txt': fileOf('b.txt', 2), 'big.txt': fileOf('big.txt', 1) };
  const api = {
    readConflictFile: vi.fn(async (_: string, file: string) => files[file]!),
    resolveRegions: vi.fn(async () => status),
    takeSide: vi.fn(async () => status),
    markResolved: vi.fn(async () => status),
    aiResolve: vi.fn(async (_: string, req: AiResolveRequest) => {
      const a = answers[req.file]!;
      if (a === 'unsupported') throw { kind: 'aiUnsupported', message: '' };
      return a;
    }),
  };
  const runner = new AiRunner({ cancelAi: vi.fn(async () => true) }, '/repo');
  runner.setEnabled(true);
  const state = new ConflictState(api, '/repo', async (_l, step) => {
    await step();
    return null;
  });
  state.connectAi({ runner, allowed: () => true, allow: async () => undefined });
  state.observe(status);
  const exits = { status, controls: operationControls(status, null, null, false), onContinue() {}, onSkip() {}, onAbort() {}, onRestore() {} };
  const render = () => dom.root.render(createElement(ConflictsView, { state, status, busy: false, exits, onOpenEditor: () => undefined, ai: { name: 'Claude', reason: null, onAcceptAll: () => undefined } }));
  act(render);
  return { state, api, render };
}

const text = (selector: string) => dom.host.querySelector(selector)?.textContent ?? null;

describe('the conflicts view with the AI', () => {
  it('offers to resolve with the AI, then shows its suggestions in the strip, the rail and the regions', async () => {
    const t = await mounted();
    const resolve = [...dom.host.querySelectorAll('button')].find((b) => b.textContent === '✦ Resolve with Claude')!;
    expect(resolve).toBeDefined();
    await act(async () => {
      resolve.click();
      for (let i = 0; i < 10; i++) await flush();
    });
    expect(t.api.aiResolve.mock.calls.map((c) => c[1].file)).toEqual(['a.txt', 'b.txt', 'big.txt']);
    expect(text('[data-ai-strip] span')).toBe('Claude suggested a merge for 3 of 4 conflicts. Nothing is written until you accept.');
    const rail = [...dom.host.querySelectorAll('.vorn-conflicts-file')].map((b) => [b.getAttribute('data-path'), b.querySelector('.vorn-conflicts-state')?.textContent]);
    expect(rail).toEqual([
      ['a.txt', '✦ 1 suggestion'],
      ['b.txt', '✦ 2 suggestions'],
      ['big.txt', "Claude can't merge this"],
    ]);
    const first = dom.host.querySelector('[aria-label="Conflict 1"]')!;
    expect(first.querySelector('[data-suggestion] .vorn-conflicts-sidehead')?.textContent).toBe("✦ Claude's suggestion picked, not written yet");
    expect(first.textContent).toContain('kept both edits');
    const second = dom.host.querySelector('[aria-label="Conflict 2"]')!;
    expect([...second.querySelectorAll('button')].map((b) => b.textContent)).toContain('✦ Merge with Claude');

    const accept = [...first.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Accept suggestion'))!;
    act(() => accept.click());
    expect(text('.vorn-conflicts-chosen')).toContain("Conflict 1: Claude's suggestion");
    expect(text('.vorn-conflicts-chosen .vorn-conflicts-first')).toBe('merged a');
  });
});
