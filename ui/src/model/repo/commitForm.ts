// What the commit form decides without drawing: the error it shows (the commit's, a push's
// that still applies, or the AI writer's), what its hooks section shows while a commit
// runs, and the order of the remotes it offers to push to.

import type { RefList } from '../../api/types';
import { errorSentence, type VornApiError } from '../../lib/error';
import { pushFailureRelevant, type FlowView } from './commitFlow';
import type { HookRun } from './hookRuns';

/** The hooks become visible once a commit has been running this long. */
export const HOOKS_VISIBLE_AFTER_MS = 400;

export interface FormErrorFacts {
  flow: Pick<FlowView, 'error' | 'pushFailed'>;
  refs: RefList | null;
  writer: VornApiError | null;
  /** The hooks section shows the step that failed, with its output. */
  failedStepShown: boolean;
}

/** The form's error line: the commit's, else a failed push still about the present, else the AI's; null when none shows. */
export function formError(f: FormErrorFacts): { kind: string; detail: string | null; text: string } | null {
  const pushFailed = f.flow.pushFailed && !f.flow.pushFailed.clean && pushFailureRelevant(f.flow.pushFailed, f.refs) ? f.flow.pushFailed : null;
  const shown = f.flow.error ?? (pushFailed ? { kind: pushFailed.kind, detail: null } : null) ?? (f.writer ? { kind: f.writer.kind, detail: null } : null);
  // A failed hook is told by its own step, not twice.
  if (shown === null || (shown.kind === 'hookFailed' && f.failedStepShown)) return null;
  // The AI's own failure knows its tool and login, which its sentence names.
  const fromWriter = f.writer !== null && shown.kind === f.writer.kind && f.flow.error === null;
  return { ...shown, text: fromWriter ? errorSentence(f.writer!) : errorSentence(shown.kind) };
}

/** What the hooks section shows of the commit hooks. */
export interface HookSection {
  /** The commit run the section follows: one running, or one that stopped; null otherwise. */
  run: HookRun | null;
  /** The list is held open (a run that runs or failed, with hooks not skipped): the toggle is off. */
  forced: boolean;
  listOpen: boolean;
  /** A failed step is there to see, in the open list. */
  failedStepShown: boolean;
}

export function hookSection(current: HookRun | null, skipHooks: boolean, toggledOpen: boolean): HookSection {
  const run = current && (current.outcome === 'running' || current.outcome === 'failed' || current.outcome === 'cancelled') ? current : null;
  const forced = run !== null && !skipHooks && (run.outcome === 'running' || run.outcome === 'failed');
  const failedStep = run?.outcome === 'failed' && run.steps.some((s) => s.state === 'failed');
  return { run, forced, listOpen: forced || toggledOpen, failedStepShown: !skipHooks && failedStep };
}

/** The remotes to push to, origin first and the others as the status lists them. */
export const pushTargets = (remotes: readonly string[]): string[] => [...remotes].sort((a, b) => (a === 'origin' ? -1 : b === 'origin' ? 1 : 0));
