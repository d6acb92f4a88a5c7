import { describe, expect, it } from 'vitest';
import { HookRunStore, duration, sectionRows, sectionSummary, stepNote, type HookRun } from './hookRuns';

const HOOKS = [
  { name: 'pre-commit', command: 'lint' },
  { name: 'commit-msg', command: null },
];

function store() {
  let now = 1000;
  const s = new HookRunStore(() => (now += 10));
  return s;
}

const notes = (run: HookRun) => run.steps.map((s) => `${s.name}: ${stepNote(s, run, false)}`);

describe('HookRunStore', () => {
  it('cancelling during pre-commit stops it; the hooks that never started read "Not run"', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, false, 'Fix');
    s.applyBatch(id, [
      { kind: 'started', hook: 'pre-commit' },
      { kind: 'output', hook: 'pre-commit', text: 'checking\n' },
    ]);
    expect(sectionSummary(s.current('commit'), 2)).toBe('Running pre-commit\u2026');
    expect(notes(s.current('commit')!)).toEqual(['pre-commit: Running', 'commit-msg: Waiting']);
    s.end(id, 'cancelled');
    const run = s.current('commit')!;
    expect(run.outcome).toBe('cancelled');
    expect(notes(run)).toEqual(['pre-commit: Cancelled', 'commit-msg: Not run']);
    expect(run.steps[0]!.output).toBe('checking\n');
    expect(sectionSummary(run, 2)).toBe('2 run on commit');
    expect(s.get().unseenFailure).toBe(false);
  });

  it('a failing hook opens its step and stops the commit', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, false, 'Fix');
    s.applyBatch(id, [
      { kind: 'started', hook: 'pre-commit' },
      { kind: 'finished', hook: 'pre-commit', code: 1 },
    ]);
    s.end(id, 'failed');
    const run = s.current('commit')!;
    expect(s.isOpen('commit', 'pre-commit')).toBe(true);
    expect(notes(run)).toEqual(['pre-commit: stopped the commit', 'commit-msg: Not run']);
    expect(sectionSummary(run, 2)).toBe('pre-commit stopped the commit');
    expect(s.get().unseenFailure).toBe(true);
    s.markSeen();
    expect(s.get().unseenFailure).toBe(false);
  });

  it('takes an exit 1 that arrives after the run ended: the step fails, opens and raises the flag', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, false, 'Fix');
    s.apply(id, { kind: 'started', hook: 'pre-commit' });
    s.end(id, 'failed');
    s.markSeen();
    expect(s.current('commit')!.steps[0]).toMatchObject({ state: 'failed', awaitsFinish: true });
    s.apply(id, { kind: 'finished', hook: 'pre-commit', code: 1 });
    expect(s.current('commit')!.steps[0]).toMatchObject({ state: 'failed', code: 1 });
    expect(s.current('commit')!.steps[0]!.awaitsFinish).toBeUndefined();
    expect(s.isOpen('commit', 'pre-commit')).toBe(true);
    expect(s.get().unseenFailure).toBe(true);
    // A late event for an unknown hook joins a failed run only as a step awaiting its finish.
    s.apply(id, { kind: 'started', hook: 'post-commit' });
    expect(s.current('commit')!.steps[2]).toMatchObject({ name: 'post-commit', state: 'running' });
  });

  it('ignores late events of a passed run for hooks it does not have, and finishes of steps not waiting', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, false, 'x');
    s.applyBatch(id, [
      { kind: 'started', hook: 'pre-commit' },
      { kind: 'finished', hook: 'pre-commit', code: 0 },
    ]);
    s.end(id, 'passed');
    const before = s.current('commit');
    s.applyBatch(id, [
      { kind: 'finished', hook: 'other', code: 1 },
      { kind: 'finished', hook: 'pre-commit', code: 1 },
    ]);
    expect(s.current('commit')!.steps).toEqual(before!.steps);
    expect(s.current('commit')!.steps[1]).toMatchObject({ state: 'idle', awaitsFinish: true });
  });

  it('keeps the last 50 runs, newest first in the log', () => {
    const s = store();
    for (let i = 1; i <= 51; i++) s.begin(i % 2 ? 'commit' : 'push', [], false, `run ${i}`);
    expect(s.get().runs).toHaveLength(50);
    expect(s.get().runs[0]!.label).toBe('run 2');
    expect(s.get().log[0]!.label).toBe('run 51');
    expect(s.current('commit')!.label).toBe('run 51');
    expect(s.current('push')!.label).toBe('run 50');
    s.discard(s.current('commit')!.id);
    expect(s.get().runs).toHaveLength(49);
  });

  it('shows a skipped run as skipped everywhere', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, true, 'x');
    const run = s.current('commit')!;
    expect(run.outcome).toBe('skipped');
    expect(sectionSummary(run, 2)).toBe('Skipped');
    expect(stepNote(run.steps[0]!, run, false)).toBe('Skipped');
    s.end(id, 'passed');
    expect(s.current('commit')!.outcome).toBe('skipped');
  });

  it('lists installed hooks first, then steps of other hooks', () => {
    const s = store();
    const id = s.begin('commit', HOOKS, false, 'x');
    s.apply(id, { kind: 'started', hook: 'extra' });
    expect(sectionRows(HOOKS, s.current('commit')).map((r) => [r.name, r.step?.state ?? null])).toEqual([
      ['pre-commit', 'idle'],
      ['commit-msg', 'idle'],
      ['extra', 'running'],
    ]);
  });
});

describe('durations', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1249, '1.2 s'],
    [59_940, '59.9 s'],
    [59_960, '1 min 0 s'],
    [125_400, '2 min 5 s'],
  ])('%d ms reads %s', (ms, text) => {
    expect(duration(ms)).toBe(text);
  });
});
