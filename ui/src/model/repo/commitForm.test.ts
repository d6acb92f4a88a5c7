import { describe, expect, it } from 'vitest';
import type { RefList } from '../../api/types';
import { VornApiError, errorSentence } from '../../lib/error';
import type { FlowView, PushFailed } from './commitFlow';
import { formError, hookSection, pushTargets } from './commitForm';
import type { HookRun, HookStep } from './hookRuns';

const refs = { head: { branch: 'main', target: 'abc' }, local: [], remote: [], tags: [] } as unknown as RefList;
const pushFailed = (more: Partial<PushFailed> = {}): PushFailed => ({ sha: 'abc', kind: 'pushRejected', upstream: 'origin/main', tip: null, refs, clean: false, ...more });
const writerError = new VornApiError('aiAuth', 'not signed in', null, { provider: 'copilot' });
const flow = (more: Partial<Pick<FlowView, 'error' | 'pushFailed'>> = {}) => ({ error: null, pushFailed: null, ...more });

describe("the commit form's error line", () => {
  it.each([
    ['nothing failed', flow(), null, false, null],
    ['the commit failed', flow({ error: { kind: 'io', detail: null } }), writerError, false, 'io'],
    ['a push failed after the commit', flow({ pushFailed: pushFailed() }), writerError, false, 'pushRejected'],
    ['a push failed that left everything clean', flow({ pushFailed: pushFailed({ clean: true }) }), null, false, null],
    ['a push failed and HEAD moved on since', flow({ pushFailed: pushFailed({ refs: null, sha: 'def' }) }), null, false, null],
    ['only the AI failed', flow(), writerError, false, 'aiAuth'],
    ['a hook failed and its step shows it', flow({ error: { kind: 'hookFailed', detail: 'lint' } }), null, true, null],
    ['a hook failed with no step to show it', flow({ error: { kind: 'hookFailed', detail: 'lint' } }), null, false, 'hookFailed'],
  ] as const)('when %s', (_, f, writer, failedStepShown, kind) => {
    const shown = formError({ flow: f, refs: { ...refs }, writer, failedStepShown });
    expect(shown?.kind ?? null).toBe(kind);
  });

  it("names the AI's tool in its own failure, and keeps a hook's output", () => {
    expect(formError({ flow: flow(), refs, writer: writerError, failedStepShown: false })?.text).toBe(errorSentence(writerError));
    expect(errorSentence(writerError)).not.toBe(errorSentence('aiAuth'));
    expect(formError({ flow: flow({ error: { kind: 'hookFailed', detail: 'lint says no' } }), refs, writer: null, failedStepShown: false })).toEqual({ kind: 'hookFailed', detail: 'lint says no', text: errorSentence('hookFailed') });
  });
});

describe("the commit form's hooks section", () => {
  const step = (state: HookStep['state']): HookStep => ({ name: 'pre-commit', command: null, state, code: null, output: '' });
  const run = (outcome: HookRun['outcome'], steps: HookStep[] = [step('idle')]): HookRun => ({ id: 1, op: 'commit', startedAt: 0, endedAt: null, label: 'c', steps, outcome });

  it.each([
    ['no run', null, false, false, { run: false, forced: false, listOpen: false, failedStepShown: false }],
    ['a running commit', run('running'), false, false, { run: true, forced: true, listOpen: true, failedStepShown: false }],
    ['a running commit that skips its hooks', run('running'), true, false, { run: true, forced: false, listOpen: false, failedStepShown: false }],
    ['a failed step', run('failed', [step('failed')]), false, false, { run: true, forced: true, listOpen: true, failedStepShown: true }],
    ['a failed step with hooks skipped', run('failed', [step('failed')]), true, true, { run: true, forced: false, listOpen: true, failedStepShown: false }],
    ['a cancelled run, opened by hand', run('cancelled'), false, true, { run: true, forced: false, listOpen: true, failedStepShown: false }],
    ['a passed run', run('passed'), false, false, { run: false, forced: false, listOpen: false, failedStepShown: false }],
  ] as const)('for %s', (_, current, skip, toggled, expected) => {
    const s = hookSection(current, skip, toggled);
    expect({ run: s.run !== null, forced: s.forced, listOpen: s.listOpen, failedStepShown: s.failedStepShown }).toEqual(expected);
  });
});

it('offers origin first, the other remotes as they come', () => {
  expect(pushTargets(['upstream', 'fork', 'origin'])).toEqual(['origin', 'upstream', 'fork']);
});
