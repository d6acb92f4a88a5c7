// What the compose plan and the AI notes say, built for the AI's name ("Claude",
// "Copilot", or "AI" when it is off).

import type { CommitPlanResult } from '../../api/ai';
import { errorSentence } from '../../lib/error';

const files = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function composeTexts(name: string) {
  return {
    planName: `${name}'s plan`,
    commitCount: (n: number) => `${n} ${n === 1 ? 'commit' : 'commits'}`,
    commitAllN: (n: number) => `Commit all ${n}`,
    committing: 'Committing\u2026',
    nothingLeft: 'No commits left to make',
    staleFirst: 'Recompose or drop the stale commits first',
    emptySummary: 'Every commit needs a summary',
    waitForWrite: 'Wait for the last change to finish',
    discardPlan: 'Discard plan',
    discardPlanTitle: 'Drop the plan and show the plain lists',
    discardPlanConfirm: `Discard ${name}'s plan? Your changes stay; only the plan and its messages go.`,
    sorting: (n: number) => `Sorting ${files(n)} into commits`,
    madeOf: (k: number, n: number) => `Made ${k} of ${n} ${n === 1 ? 'commit' : 'commits'}.`,
    yourChangesMoved: `Your changes moved since ${name} looked.`,
    notInACommit: 'Not in a commit',
    proposedCommit: (n: number) => `Proposed commit ${n}`,
    summaryOf: (n: number) => `Summary of commit ${n}`,
    reviewCommit: 'Review',
    reviewTitle: 'Move this commit into Next commit to check its diff and message before committing',
    dropCommit: (n: number) => `Drop this commit ${n}`,
    dropTitle: 'Drop this commit',
    changedSince: (path: string) => `${path} changed since ${name} looked`,
    changesMoved: `Its changes moved since ${name} looked.`,
    recompose: 'Recompose',
    nextCommit: 'Next commit',
    unstageToPlanTitle: 'Put this commit back in the plan',
    takeover: (staged: number, message: boolean) =>
      `${name} sorts every change into commits, staged ones too. ` +
      (staged > 0 && message
        ? `It unstages ${staged} staged ${staged === 1 ? 'file' : 'files'} and clears the commit message.`
        : staged > 0
          ? `It unstages ${staged} staged ${staged === 1 ? 'file' : 'files'}.`
          : 'It clears the commit message.'),
    compose: 'Compose',
    cancel: 'Cancel',
    noteTitle: (text: string, line: number | null, more: number) =>
      `${name} noticed: ${text}. Open the diff` +
      (line !== null ? ` at line ${line}` : '') +
      (more > 0 ? `. ${more} more ${more === 1 ? 'note' : 'notes'} in this file` : ''),
    noteDescription: (text: string, line: number | null) => `${name}: ${text}` + (line !== null ? `, opens at line ${line}` : ''),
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
