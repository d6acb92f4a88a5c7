// What the compose plan says, built for the AI's name ("Claude", "Copilot", or "AI" when
// it is off): the AI texts, the plan's own, and its alerts.

import type { CommitPlanResult } from '../../api/ai';
import { errorSentence } from '../../lib/error';
import { aiTexts } from '../ai/texts';

/** The AI texts with the plan's own few. */
export function composeTexts(name: string) {
  return {
    ...aiTexts(name),
    nextCommit: 'Next commit',
    proposedCommit: (n: number) => `Proposed commit ${n}`,
  };
}

export type ComposeTexts = ReturnType<typeof composeTexts>;

/** The plan's alerts, in order: how many commits a part-way failure made, the error, the hook's output, the compose error. */
export function planAlerts(
  view: { result: CommitPlanResult | null; error: { kind: string; detail: string | null } | null; composeError: string | null },
  left: number,
  t: ComposeTexts,
): string[] {
  const lines: string[] = [];
  if (view.result !== null) {
    const made = view.result.shas.length;
    lines.push(t.madeOf(made, made + left));
  }
  if (view.error !== null) {
    lines.push(view.error.kind === 'staleDiff' && view.result === null ? t.yourChangesMoved : errorSentence(view.error.kind));
    if (view.error.kind === 'hookFailed' && view.error.detail) lines.push(view.error.detail);
  }
  if (view.composeError !== null) lines.push(errorSentence(view.composeError));
  return lines;
}
