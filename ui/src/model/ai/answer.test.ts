import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLogSink, VornApiError, type ClientLog } from '../../lib/error';
import { deferred } from '../app/testing';
import { AiAnswerStore, pendingStep, type AnswerInputs } from './answer';
import { TabAnswers } from './asks';
import { AiRunner, type AiJob } from './runner';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => setLogSink(null));

function world(job: AiJob = 'explain') {
  const api = { cancelAi: vi.fn(async (_path: string) => true) };
  const runner = new AiRunner(api, '/r');
  runner.setEnabled(true);
  let now = 1000;
  const store = new AiAnswerStore<string>(job, runner, () => now);
  const lookup = vi.fn(async (key: string): Promise<string | null> => (key === 'cached' ? 'from cache' : null));
  const fetch = vi.fn(async (key: string, fresh: boolean) => `${key}${fresh ? ' fresh' : ''}`);
  const inputs = (key: string | null, more: Partial<AnswerInputs<string>> = {}): AnswerInputs<string> => ({ path: '/r', key, allowed: true, lookup, fetch, cancelOnKeyChange: false, ...more });
  const view = (key: string | null, allowed = true) => store.view('/r', key, { allowed, lookup: true });
  return { api, runner, store, lookup, fetch, inputs, view, tick: (ms: number) => (now += ms) };
}

describe('AiAnswer: the cached lookup', () => {
  it('looks each (path, key) up once and keeps a found answer with its time', async () => {
    const w = world();
    w.store.sync(w.inputs('cached'));
    w.store.sync(w.inputs('cached'));
    expect(w.view('cached').lookedUp).toBe(false);
    await flush();
    w.store.sync(w.inputs('cached'));
    w.store.sync(w.inputs('none'));
    await flush();
    w.store.sync(w.inputs('none'));
    expect(w.lookup.mock.calls.map((c) => c[0])).toEqual(['cached', 'none']);
    expect(w.view('cached')).toMatchObject({ answer: 'from cache', answeredAt: 1000, phase: 'answered', lookedUp: true });
    expect(w.view('none')).toMatchObject({ answer: null, phase: 'idle', lookedUp: true });
    expect(w.fetch).not.toHaveBeenCalled();
  });

  it('logs a failed lookup as "cached {job}", settles it, and looks up again later', async () => {
    const logs: ClientLog[] = [];
    setLogSink((e) => void logs.push(e));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const w = world();
    w.lookup.mockRejectedValueOnce(new VornApiError('io', 'x'));
    w.store.sync(w.inputs('cached'));
    await flush();
    expect(logs).toEqual([expect.objectContaining({ what: 'cached explain', kind: 'io' })]);
    expect(w.view('cached')).toMatchObject({ phase: 'idle', lookedUp: true });
    w.store.sync(w.inputs('cached'));
    await flush();
    expect(w.lookup).toHaveBeenCalledTimes(2);
    expect(w.view('cached').answer).toBe('from cache');
  });

  it('when not allowed: drops the path’s answers, forgets what was looked up, clears a failure not raised while allowing', async () => {
    const w = world();
    w.store.sync(w.inputs('cached'));
    await flush();
    w.fetch.mockRejectedValueOnce(new VornApiError('aiFailed', 'x'));
    w.store.ask('/r', 'other', w.fetch);
    await flush();
    expect(w.view('other').phase).toBe('failed');
    w.store.sync(w.inputs('cached', { allowed: false }));
    expect(w.view('cached', false)).toMatchObject({ answer: null, phase: 'idle', lookedUp: true });
    expect(w.view('other', false).phase).toBe('idle');
    w.store.sync(w.inputs('cached'));
    await flush();
    expect(w.lookup).toHaveBeenCalledTimes(2);
  });

  it('keeps a failure raised while allowing when permission is still missing', async () => {
    const w = world();
    w.store.ask('/r', 'k', w.fetch, { consent: () => Promise.reject(new VornApiError('io', 'x')) });
    await flush();
    w.store.sync(w.inputs('k', { allowed: false }));
    expect(w.view('k', false)).toMatchObject({ phase: 'failed' });
    expect(w.view('k', false).error?.kind).toBe('io');
    expect(w.fetch).not.toHaveBeenCalled();
  });
});

describe('AiAnswer: asking', () => {
  it('goes through the consent step, then stores the answer; asking again fresh replaces it', async () => {
    const w = world();
    const steps: string[] = [];
    w.fetch.mockImplementation(async (key, fresh) => {
      steps.push(`fetch ${fresh}`);
      return `${key}${fresh ? ' fresh' : ''}`;
    });
    w.store.ask('/r', 'k', w.fetch, { consent: async () => steps.push('consent') });
    expect(w.view('k')).toMatchObject({ phase: 'running', startedAt: 1000 });
    await flush();
    expect(steps).toEqual(['consent', 'fetch false']);
    expect(w.view('k')).toMatchObject({ answer: 'k', phase: 'answered', answeredAt: 1000 });
    w.tick(5000);
    w.store.ask('/r', 'k', w.fetch, { fresh: true });
    await flush();
    expect(w.view('k')).toMatchObject({ answer: 'k fresh', answeredAt: 6000 });
  });

  it.each([
    ['no key', null, null],
    ['the runner busy with another job', 'k', 'message' as AiJob],
  ])('does nothing with %s', async (_name, key, busy) => {
    const w = world();
    const hold = deferred<string>();
    if (busy) w.runner.run(busy, () => hold.promise);
    w.store.ask('/r', key, w.fetch);
    await flush();
    expect(w.fetch).not.toHaveBeenCalled();
    hold.resolve('x');
  });

  it('moves through the phases: idle, running, failed, answered with a later failure', async () => {
    const w = world();
    const phases = [w.view('k').phase];
    const first = deferred<string>();
    w.fetch.mockReturnValueOnce(first.promise);
    w.store.ask('/r', 'k', w.fetch);
    phases.push(w.view('k').phase);
    first.reject(new VornApiError('aiFailed', 'x'));
    await flush();
    phases.push(w.view('k').phase);
    w.store.ask('/r', 'k', w.fetch);
    await flush();
    phases.push(w.view('k').phase);
    w.fetch.mockRejectedValueOnce(new VornApiError('aiTimedOut', 'x'));
    w.store.ask('/r', 'k', w.fetch, { fresh: true });
    await flush();
    expect([...phases, w.view('k').phase, w.view('k').error?.kind, w.view('k').answer]).toEqual(['idle', 'running', 'failed', 'answered', 'answered', 'aiTimedOut', 'k']);
  });

  it.each([
    ['a branch key change cancels its run', true, 1, 'idle'],
    ['a commit key change keeps it running', false, 0, 'answered'],
  ])('%s', async (_name, cancelOnKeyChange, cancels, after) => {
    const w = world('explainBranch');
    const hold = deferred<string>();
    w.fetch.mockReturnValueOnce(hold.promise);
    w.store.sync(w.inputs('a', { cancelOnKeyChange }));
    w.store.ask('/r', 'a', w.fetch);
    w.store.sync(w.inputs('b', { cancelOnKeyChange }));
    await flush();
    // "running" shows only for the key asked; the other key sees it superseded.
    expect([w.view('a').phase, w.view('b').phase, w.view('b').superseded]).toEqual(['running', 'idle', true]);
    expect(w.api.cancelAi).toHaveBeenCalledTimes(cancels);
    hold.resolve('done');
    await flush();
    expect(w.view('a').phase).toBe(after);
  });
});

describe('AiAnswer: a request from a menu', () => {
  it.each([
    ['waits for the lookup', { lookedUp: false, phase: 'idle' }, { allowed: true, blocked: null, settling: false }, 'wait'],
    ['waits while a settle is pending', { lookedUp: true, phase: 'idle' }, { allowed: true, blocked: null, settling: true }, 'wait'],
    ['asks when allowed, idle and not blocked', { lookedUp: true, phase: 'idle' }, { allowed: true, blocked: null, settling: false }, 'ask'],
    ['focuses the panel when not allowed', { lookedUp: true, phase: 'idle' }, { allowed: false, blocked: null, settling: false }, 'focus'],
    ['focuses the panel when blocked', { lookedUp: true, phase: 'idle' }, { allowed: true, blocked: 'Claude is answering', settling: false }, 'focus'],
    ['focuses the panel when already answered', { lookedUp: true, phase: 'answered' }, { allowed: true, blocked: null, settling: false }, 'focus'],
  ] as const)('%s', (_name, view, o, step) => {
    expect(pendingStep(view, o)).toBe(step);
  });
});

describe('the tab’s answers', () => {
  it('gives the working changes a new review key each time the tree went clean in between', () => {
    const answers = new TabAnswers(world().runner);
    const keys: number[] = [];
    for (const dirty of [true, true, false, false, true, false, true]) {
      answers.statusChanged(dirty);
      keys.push(answers.generation.get());
    }
    expect(keys).toEqual([0, 0, 1, 1, 1, 2, 2]);
  });

  // A menu's request for the changes' review keeps that review shown: the key of the changes it was made for.
  it.each([
    ['asked while there are changes', [{ dirty: true }, { ask: 'changes' }], 'changes:0'],
    ['asked before the changes come', [{ ask: 'changes' }, { dirty: true }], 'changes:0'],
    ['asked while the tree is clean, and no changes come', [{ dirty: false }, { ask: 'changes' }], null],
    ['a request for a commit', [{ dirty: true }, { ask: 'commit' }], null],
    ['the next changes after the tree went clean', [{ dirty: true }, { dirty: false }, { ask: 'changes' }, { dirty: true }], 'changes:1'],
    ['shown ones stay shown once the request is handled', [{ dirty: true }, { ask: 'changes' }, { handled: true }, { dirty: true }], 'changes:0'],
  ] as [string, ({ dirty: boolean } | { ask: 'changes' | 'commit' } | { handled: true })[], string | null][])('shows the changes\' review %s', (_, events, shown) => {
    const answers = new TabAnswers(world().runner);
    for (const e of events) {
      if ('dirty' in e) answers.statusChanged(e.dirty);
      else if ('ask' in e) answers.hand(e.ask === 'changes' ? { target: 'changes' } : { target: 'commit', sha: 'b', job: 'review' }, 'a', 'wip');
      else answers.handled(answers.pending.get()!.seq);
    }
    expect(answers.changesShown.get()).toBe(shown);
  });

  it('keeps a menu request while the selection is where it was made or where it goes, drops it elsewhere, and once handled', () => {
    const answers = new TabAnswers(world().runner);
    answers.hand({ target: 'commit', sha: 'b', job: 'explain' }, 'a', 'b');
    const seq = answers.pending.get()!.seq;
    answers.selected('a');
    answers.selected('b');
    expect(answers.pending.get()?.seq).toBe(seq);
    answers.handled(seq - 1);
    expect(answers.pending.get()).not.toBeNull();
    answers.handled(seq);
    expect(answers.pending.get()).toBeNull();
    answers.hand({ target: 'changes' }, 'a', 'wip');
    answers.selected('c');
    expect(answers.pending.get()).toBeNull();
  });
});
