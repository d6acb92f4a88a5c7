// The hook runs of one tab: each commit or push becomes a run with one step per hook,
// fed by the command's hook channel. The last 50 runs are kept for the tab's hooks log.

import type { HookEvent, HookList } from '../../api/types';
import { Store } from '../../lib/store';

export type HookOp = 'commit' | 'push';
export type RunOutcome = 'running' | 'passed' | 'failed' | 'cancelled' | 'skipped';
export type StepState = 'idle' | 'running' | 'passed' | 'failed' | 'stopped';

export interface HookStep {
  name: string;
  command: string | null;
  state: StepState;
  code: number | null;
  output: string;
  awaitsFinish?: boolean;
}

export interface HookRun {
  id: number;
  op: HookOp;
  startedAt: number;
  endedAt: number | null;
  label: string;
  steps: HookStep[];
  outcome: RunOutcome;
}

export const COMMIT_HOOKS: readonly string[] = ['pre-commit', 'prepare-commit-msg', 'commit-msg', 'post-commit'];
export const MAX_RUNS = 50;

export interface HookRunsView {
  runs: readonly HookRun[];
  /** Newest first. */
  log: readonly HookRun[];
  unseenFailure: boolean;
  open: ReadonlySet<string>;
}

const openKey = (op: HookOp, hook: string) => `${op}\u0000${hook}`;

export class HookRunStore extends Store<HookRunsView> {
  private nextId = 1;

  constructor(private readonly now: () => number = Date.now) {
    super({ runs: [], log: [], unseenFailure: false, open: new Set() });
  }

  begin(op: HookOp, installed: readonly { name: string; command: string | null }[], skipped: boolean, label: string): number {
    const id = this.nextId++;
    const run: HookRun = {
      id,
      op,
      startedAt: this.now(),
      endedAt: null,
      label,
      steps: installed.map((h) => ({ name: h.name, command: h.command, state: 'idle', code: null, output: '' })),
      outcome: skipped ? 'skipped' : 'running',
    };
    this.publish([...this.get().runs, run].slice(-MAX_RUNS));
    return id;
  }

  apply(id: number, event: HookEvent): void {
    this.applyBatch(id, [event]);
  }

  applyBatch(id: number, events: readonly HookEvent[]): void {
    const run = this.get().runs.find((r) => r.id === id);
    if (!run || events.length === 0) return;
    let steps = run.steps;
    let open = this.get().open;
    let unseen = this.get().unseenFailure;
    const setOpen = (hook: string, flag: boolean) => {
      const key = openKey(run.op, hook);
      if (open.has(key) === flag) return;
      const next = new Set(open);
      if (flag) next.add(key);
      else next.delete(key);
      open = next;
    };
    for (const e of events) {
      let i = steps.findIndex((s) => s.name === e.hook);
      if (run.outcome === 'running') {
        if (i < 0 && e.kind !== 'started') continue;
        if (i < 0) {
          steps = [...steps, { name: e.hook, command: null, state: 'idle', code: null, output: '' }];
          i = steps.length - 1;
        }
        const s = steps[i]!;
        let next: HookStep;
        if (e.kind === 'started') next = { ...s, state: 'running' };
        else if (e.kind === 'output') next = { ...s, output: s.output + e.text };
        else {
          next = { ...s, state: e.code === 0 ? 'passed' : 'failed', code: e.code };
          delete next.awaitsFinish;
          if (e.code !== 0) setOpen(e.hook, true);
          else if (s.state === 'failed' && s.awaitsFinish) setOpen(e.hook, false);
        }
        steps = steps.map((x, j) => (j === i ? next : x));
        continue;
      }
      // The run has ended; the channel may still deliver its last events.
      if (i < 0) {
        if (e.kind === 'output' || run.outcome !== 'failed') continue;
        steps = [...steps, { name: e.hook, command: null, state: 'idle', code: null, output: '', awaitsFinish: true }];
        i = steps.length - 1;
      }
      const s = steps[i]!;
      let next: HookStep | null = null;
      if (e.kind === 'output') next = { ...s, output: s.output + e.text };
      else if (e.kind === 'started' && s.state === 'idle' && s.awaitsFinish) next = { ...s, state: 'running' };
      else if (e.kind === 'finished' && s.awaitsFinish) {
        next = { ...s, state: e.code === 0 ? 'passed' : 'failed', code: e.code };
        delete next.awaitsFinish;
        if (e.code !== 0) {
          setOpen(e.hook, true);
          unseen = true;
        }
      }
      if (next) steps = steps.map((x, j) => (j === i ? next! : x));
    }
    this.replace(id, { ...run, steps }, open, unseen);
  }

  end(id: number, outcome: 'passed' | 'failed' | 'cancelled'): void {
    const run = this.get().runs.find((r) => r.id === id);
    if (!run || run.outcome !== 'running') return;
    let steps = run.steps;
    let open = this.get().open;
    if (steps.some((s) => s.state === 'running' || s.state === 'idle')) {
      steps = steps.map((s): HookStep => {
        if (s.state === 'idle') return outcome === 'cancelled' ? s : { ...s, awaitsFinish: true };
        if (s.state !== 'running') return s;
        if (outcome === 'cancelled') return { ...s, state: 'stopped' };
        return { ...s, state: outcome, awaitsFinish: true };
      });
      if (outcome === 'failed') {
        const next = new Set(open);
        for (const s of run.steps) if (s.state === 'running') next.add(openKey(run.op, s.name));
        open = next;
      }
    }
    const unseen = this.get().unseenFailure || outcome === 'failed' || steps.some((s) => s.state === 'failed');
    this.replace(id, { ...run, steps, outcome, endedAt: this.now() }, open, unseen);
  }

  discard(id: number): void {
    const runs = this.get().runs.filter((r) => r.id !== id);
    if (runs.length !== this.get().runs.length) this.publish(runs);
  }

  current(op: HookOp): HookRun | null {
    const runs = this.get().runs;
    for (let i = runs.length - 1; i >= 0; i--) if (runs[i]!.op === op) return runs[i]!;
    return null;
  }

  markSeen(): void {
    if (this.get().unseenFailure) this.set({ ...this.get(), unseenFailure: false });
  }

  isOpen(op: HookOp, hook: string): boolean {
    return this.get().open.has(openKey(op, hook));
  }

  setOpen(op: HookOp, hook: string, flag: boolean): void {
    const key = openKey(op, hook);
    if (this.get().open.has(key) === flag) return;
    const open = new Set(this.get().open);
    if (flag) open.add(key);
    else open.delete(key);
    this.set({ ...this.get(), open });
  }

  private replace(id: number, run: HookRun, open: ReadonlySet<string>, unseenFailure: boolean): void {
    const runs = this.get().runs.map((r) => (r.id === id ? run : r));
    this.set({ runs, log: [...runs].reverse(), open, unseenFailure });
  }

  private publish(runs: readonly HookRun[]): void {
    this.set({ ...this.get(), runs, log: [...runs].reverse() });
  }
}

// ---- Texts ---------------------------------------------------------------------------------

/** The note beside a step in the hooks section and the log. */
export function stepNote(step: HookStep, run: HookRun | null, skipped: boolean): string {
  if (skipped) return 'Skipped';
  if (run && step.state === 'failed' && run.outcome === 'failed') return 'stopped the commit';
  switch (step.state) {
    case 'running':
      return 'Running';
    case 'passed':
      return 'Passed';
    case 'failed':
      return 'Failed';
    case 'stopped':
      return 'Cancelled';
    default:
      if (run?.outcome === 'running') return 'Waiting';
      if (run?.outcome === 'skipped') return 'Skipped';
      return 'Not run';
  }
}

export const canExpand = (s: HookStep) => s.state === 'running' || (s.state !== 'idle' && s.output !== '');

/** The summary after "Hooks" in the commit form. */
export function sectionSummary(run: HookRun | null, installed: number): string {
  const idle = `${installed} run on commit`;
  if (!run) return idle;
  switch (run.outcome) {
    case 'skipped':
      return 'Skipped';
    case 'running': {
      const step = run.steps.find((s) => s.state === 'running') ?? run.steps[0];
      return step ? `Running ${step.name}\u2026` : 'Running hooks\u2026';
    }
    case 'passed':
      return 'Passed';
    case 'failed': {
      const step = run.steps.find((s) => s.state === 'failed');
      return step ? `${step.name} stopped the commit` : 'A hook stopped the commit';
    }
    default:
      return idle;
  }
}

/** The installed hooks in listing order with the run's steps, then steps of hooks not installed. */
export function sectionRows(installed: readonly { name: string; command: string | null }[], run: HookRun | null) {
  const rows = installed.map((h) => ({ name: h.name, command: h.command, step: run?.steps.find((s) => s.name === h.name) ?? null }));
  for (const s of run?.steps ?? []) if (!installed.some((h) => h.name === s.name)) rows.push({ name: s.name, command: s.command, step: s });
  return rows;
}

export function installedCommitHooks(list: HookList | null): { name: string; command: string | null }[] {
  return (list?.hooks ?? []).filter((h) => COMMIT_HOOKS.includes(h.name));
}

export function duration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  const tenths = Math.round(ms / 100);
  if (tenths < 600) return `${(tenths / 10).toFixed(1)} s`;
  const seconds = Math.floor(tenths / 10);
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}
