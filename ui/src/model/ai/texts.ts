// The texts of every AI control, built for one AI name ("Claude", "Copilot", or "AI" while
// AI is off), the texts of the consent question, and those that explain a repository's AI
// choice in the status bar.

import type { RepoAi } from '../../api/ai';
import { PROVIDER_LABEL, PROVIDER_NEEDS_GITHUB, PROVIDER_TEXT, type AiProvider } from '../../lib/errorTexts';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const files = (n: number) => plural(n, 'file', 'files');
const commits = (n: number) => `${n} ${plural(n, 'commit', 'commits')}`;

/** The AI name used while AI is off for the repository. */
export const AI_OFF_NAME = 'AI';

export const AI_OFF_REASON = 'AI is off for this repository';
export const AI_CHECKING = 'Checking which AI this repository uses';

export function aiTexts(ai: string) {
  return {
    name: ai,
    generateMessage: 'Generate message',
    generating: 'Generating…',
    cancel: 'Cancel',
    regenerate: 'Regenerate',
    regenerateTitle: 'Generate it again. Your words in the summary steer it',
    shorter: 'Shorter',
    addWhy: 'Add why',
    conventional: 'Conventional',
    bringBack: 'Bring back your message',
    writtenBy: `Written by ${ai}. Goes away when you edit`,
    noteTitle: (text: string, line: number | null, more: number) =>
      `${ai} noticed: ${text}. Open the diff` +
      (line !== null ? ` at line ${line}` : '') +
      (more > 0 ? `. ${more} more ${plural(more, 'note', 'notes')} in this file` : ''),
    noteDescription: (text: string, line: number | null) => `${ai}: ${text}` + (line !== null ? `, opens at line ${line}` : ''),
    nothingToRefine: 'Write a message first',
    allowTitle: (repository: string) => `Allow ${ai} in ${repository}?`,
    allow: 'Allow',
    menuAllow: `Allow ${ai} in this repository`,
    menuStopAllowing: `Stop allowing ${ai} in this repository`,
    menuOff: AI_OFF_REASON,
    menuLoading: AI_CHECKING,
    squashWithAi: `Squash with ${ai}`,
    squashRunTitle: `✦ Squash with ${ai}`,
    squashEditorTitle: `✦ ${ai}'s squash`,
    squashWriting: `${ai} is writing the message`,
    squashBusy: `${ai} is already working in this repository. Try again when it is done.`,
    squashByAi: `by ${ai}`,
    squashWriteMessage: '✦ Write message',
    squashApartReason: `Squash moves the newer ones down onto the oldest. If that conflicts, ${ai} can merge it.`,
    squashConflictNote: `Nothing changed. ${ai} can merge it and show you the result first.`,
    squashPreviewNote: (branch: string) => `${branch} after ${ai}'s squash. Nothing changes until you apply.`,
    stageFirst: 'Stage changes first',
    answering: `${ai} is answering`,
    waitForWrite: 'Wait for the last change to finish',
    noChanges: 'No changes to compose',
    finishOp: (operation: string) => `Finish the ${operation} first`,
    conflictsFirst: 'Resolve conflicts first',
    planName: `${ai}'s plan`,
    commitCount: (n: number) => commits(n),
    dropCommit: (n: number) => `Drop this commit ${n}`,
    dropTitle: 'Drop this commit',
    compose: 'Compose',
    composeHint: (n: number) => `${ai} sorts ${n} ${files(n)} into commits, by hunk`,
    takeover: (staged: number, message: boolean) =>
      `${ai} sorts every change into commits, staged ones too. ` +
      (staged > 0 && message
        ? `It unstages ${staged} staged ${files(staged)} and clears the commit message.`
        : staged > 0
          ? `It unstages ${staged} staged ${files(staged)}.`
          : 'It clears the commit message.'),
    discardPlan: 'Discard plan',
    discardPlanTitle: 'Drop the plan and show the plain lists',
    discardPlanConfirm: `Discard ${ai}'s plan? Your changes stay; only the plan and its messages go.`,
    notInACommit: 'Not in a commit',
    reviewCommit: 'Review',
    reviewTitle: 'Move this commit into Next commit to check its diff and message before committing',
    unstageToPlanTitle: 'Put this commit back in the plan',
    recompose: 'Recompose',
    summaryOf: (n: number) => `Summary of commit ${n}`,
    changedSince: (path: string) => `${path} changed since ${ai} looked`,
    changesMoved: `Its changes moved since ${ai} looked.`,
    yourChangesMoved: `Your changes moved since ${ai} looked.`,
    commitAllN: (n: number) => `Commit all ${n}`,
    staleFirst: 'Recompose or drop the stale commits first',
    committing: 'Committing…',
    emptySummary: 'Every commit needs a summary',
    nothingLeft: 'No commits left to make',
    madeOf: (k: number, n: number) => `Made ${k} of ${n} ${plural(n, 'commit', 'commits')}.`,
    readingStaged: (n: number) => `Reading ${n} staged ${files(n)}`,
    sorting: (n: number) => `Sorting ${n} ${files(n)} into commits`,
    readingLastCommit: 'Reading the last commit',
    whatChanged: 'What this changed',
    review: 'Review',
    askFollowUp: 'Ask a follow-up',
    followUpTitle: `Opens the terminal's ${ai} with this commit`,
    readingCommit: (n: number) => `Reading ${n} ${files(n)}`,
    readingCommitMore: (n: number) => `Reading ${n}+ files`,
    reviewHeading: 'Review',
    reviewWith: `Review with ${ai}`,
    explainWith: `Explain with ${ai}`,
    reviewChanges: `Ask ${ai} to review my changes`,
    reviewing: `${ai} is reviewing`,
    reviewingFiles: (n: number) => `${ai} is reviewing ${n} ${files(n)}`,
    noFindings: 'No problems found.',
    reviewAgain: 'Review again',
    branchCardTitle: (branch: string, base: string) => `${branch} vs ${base}`,
    reviewChangesTitle: 'Review of your changes',
    reviewedAt: (relative: string) => `Reviewed ${relative}`,
    readingBranch: 'Reading the branch',
    closeCard: 'Close',
    findingKind: { bug: 'Bug', risk: 'Risk', missingTest: 'Missing test' } as const,
  };
}

export type AiTexts = ReturnType<typeof aiTexts>;

// ---- The consent question --------------------------------------------------------------------

/** The consent question's text: what goes where, and under which account. */
export function consentText(provider: AiProvider, login: string | null): string {
  const account = PROVIDER_NEEDS_GITHUB[provider] ? (login ? `, as ${login}` : '') : ', using your claude login';
  return `Vorn sends diffs and file contents from this repository to ${PROVIDER_LABEL[provider]}${account}. You can turn this off in the Repository menu.`;
}

// ---- The AI choice, as the status bar's chip explains it ----------------------------------------

export const AI_CHOICE_TEXTS = {
  noAi: 'No AI',
  noAccount: 'no account',
  off: AI_OFF_REASON,
  emptyValue: 'vorn.ai is empty, so AI is off',
  unknownValue: (value: string) => `vorn.ai is "${value}", which Vorn doesn't know, so AI is off`,
  claudeLogin: 'Uses your claude login',
  billedTo: (login: string) => `Billed to ${login}`,
  override: 'Set for this repository',
  fromFile: (file: string) => `From vorn.ai in ${file}`,
  fromProfile: (name: string) => `From the ${name} profile`,
  byDefault: 'The default',
  clickToChange: 'Click to change',
} as const;

/** The chip's face for a repository's choice: its label and whether it wants an account it lacks. */
export function aiChipLabel(ai: RepoAi): { label: string; caution: boolean } {
  if (ai.choice === 'none') return { label: AI_CHOICE_TEXTS.noAi, caution: false };
  const name = PROVIDER_TEXT[ai.choice];
  if (!PROVIDER_NEEDS_GITHUB[ai.choice]) return { label: `✦ ${name}`, caution: false };
  return { label: `✦ ${name} · ${ai.login ?? AI_CHOICE_TEXTS.noAccount}`, caution: ai.login === null };
}

/** The chip's tooltip: why AI is off or who pays, where the choice comes from, and what a click does. */
export function aiChipTooltip(ai: RepoAi): string {
  const lines: string[] = [];
  if (ai.choice === 'none') {
    if (ai.unknown === '') lines.push(AI_CHOICE_TEXTS.emptyValue);
    else if (ai.unknown !== null) lines.push(AI_CHOICE_TEXTS.unknownValue(ai.unknown));
    else lines.push(AI_CHOICE_TEXTS.off);
  } else if (!PROVIDER_NEEDS_GITHUB[ai.choice]) lines.push(AI_CHOICE_TEXTS.claudeLogin);
  else if (ai.login) lines.push(AI_CHOICE_TEXTS.billedTo(ai.login));
  if (ai.source.kind === 'override') lines.push(AI_CHOICE_TEXTS.override);
  else if (ai.source.kind === 'config') lines.push(ai.profile ? AI_CHOICE_TEXTS.fromProfile(ai.profile) : AI_CHOICE_TEXTS.fromFile(ai.source.file));
  else lines.push(AI_CHOICE_TEXTS.byDefault);
  lines.push(AI_CHOICE_TEXTS.clickToChange);
  return lines.join('\n');
}
