// What the squash panel, its editor and the graph's squash marks say.

import type { SquashBlockReason } from '../../api/squash';

export const nCommits = (n: number) => `${n} ${n === 1 ? 'commit' : 'commits'}`;

/** Branch names joined by ", ", or "another branch" when none are known. */
export const branchList = (branches: readonly string[]) => (branches.length === 0 ? 'another branch' : branches.join(', '));

export const SQUASH_TEXTS = {
  whereOn: 'On ',
  whereInARow: 'In a row on ',
  whereApart: 'Apart on ',
  andOthers: (others: readonly string[]) => ` and ${others.length === 0 ? 'another branch' : others.join(', ')}`,
  between: (n: number) => ` \u00b7 ${nCommits(n)} between them`,
  title: (n: number) => `${n} commits selected`,
  full: (n: number) => `Up to ${n} commits can be picked at once`,
  clear: 'Clear',
  clearTitle: 'Esc',
  remove: (what: string) => `Remove ${what} from the selection`,
  removeTitle: 'Remove from the selection',
  inARow: (branch: string) => `In a row on ${branch}`,
  apart: (branch: string, n: number) => `Apart on ${branch} \u00b7 ${nCommits(n)} between them`,
  withCopies: (branch: string, others: readonly string[]) => `On ${branch} and ${branchList(others)}`,
  onBranch: (branch: string) => `On ${branch}`,
  notCheckedOut: '\u00b7 not checked out',
  targetPicker: 'Squash on',
  squash: (n: number) => `Squash ${n}`,
  checkingButton: 'Checking\u2026',
  copiesReason: (branch: string, others: readonly string[]) => `Commits from ${branchList(others)} are copied onto ${branch}; ${branchList(others)} keeps them.`,
  conflictIn: (file: string) => `Moving these together conflicts in ${file}.`,
  conflictTitle: 'Moving these together conflicts',
  pushed: (upstream: string) => `Some of these are on ${upstream}. Squashing rewrites them and needs a force push.`,
  filesTitle: 'Files',
  fileCount: (n: number, cut: boolean) => (cut ? `${n}+ files` : `${n} ${n === 1 ? 'file' : 'files'}`),
  clickAFile: 'Click a file for its diff',
  partial: "Some commits' files couldn't be read, so the file list or its numbers may be incomplete.",
  noFiles: 'No changed files',
  moreFiles: '+ more files not shown',
  filesUnknown: 'These changes need the commits between them',
  touchedBy: (numbers: readonly number[]) => `Changed in ${numbers.join(', ')}`,
  list: 'Selected commits',
  filesList: 'Changed files',
  selection: 'Selection',
  block: (reason: SquashBlockReason): string => {
    switch (reason.kind) {
      case 'noneOnBranch':
        return "These commits aren't on a local branch.";
      case 'mergeSelected':
        return "A merge commit can't be squashed";
      case 'insideMerge':
        return 'A merged branch sits between these commits';
      case 'tooMany':
        return `The oldest pick is too far back: a squash rewrites at most ${reason.count - 1} commits, from it to the tip.`;
      case 'oneCommit':
        return 'Select at least two commits on the branch';
      case 'inWorktree':
        return `${reason.branch} is checked out in another worktree. Open that worktree to squash there.`;
    }
  },
  editorTitle: (n: number) => `Squash ${n} commits`,
  where: (branch: string, summary: string) => `Into one commit on ${branch}, where \u201c${summary}\u201d is.`,
  whereMoves: (n: number) => ` Moves ${nCommits(n)} down onto it, with no conflicts.`,
  whereCopies: (n: number, others: readonly string[]) => ` Copies ${n} from ${branchList(others)}, with no conflicts.`,
  stepDropped: (n: number) => `${nCommits(n)} above it became empty and ${n === 1 ? 'is' : 'are'} dropped`,
  message: 'Message',
  restore: '↶ Restore',
  restoreTitle: "Back to the commits' own messages",
  summaryLabel: 'Summary',
  descriptionLabel: 'Description',
  descriptionPlaceholder: 'Add a description',
  ownMessages: "The landing commit's summary, then the others",
  squashButton: 'Squash',
  cancel: 'Cancel',
  discard: 'Discard',
  apply: 'Apply',
  applying: 'Applying\u2026',
  writeSummary: 'Write a summary',
  rewriteConfirm: (branch: string, upstream: string) => `Rewrite ${branch}? These commits are already on ${upstream}, so you'll need to force push.`,
  rewrite: 'Rewrite',
  oldGit: 'Squash needs git 2.40 or newer',
  mergeInTheWay: 'A merge above these commits would change. Squash commits that sit above it, or none of them.',
  apartNote: 'Squash moves the newer ones down onto the oldest.',
  into: (sha: string) => `into ${sha}`,
  intoTitle: 'Folded into the squash commit',
  rewritten: 'rewritten',
  rewrittenTitle: 'Gets a new SHA',
  dropped: 'dropped',
  droppedTitle: 'Became empty: the squash leaves it out',
  copiedTo: (branch: string) => `copied to ${branch}`,
  copiedTitle: (branch: string, others: readonly string[]) => `Copied onto ${branch}; ${others.length === 0 ? 'its branch' : others.join(', ')} keeps it`,
  squashedFrom: (n: number) => `Squashed from ${n}`,
  squashedFromTitle: (n: number) => `Made from ${n} commits in this session`,
  draftSummary: 'Squashed commit',
  finishFirst: 'Finish or cancel the squash first',
  stepsList: 'What was done',
  stepCopied: (summary: string, others: readonly string[]) => `Copied \u201c${summary}\u201d from ${branchList(others)}. The branch keeps it.`,
  stepMerged: (file: string) => `\u2726 Merged a conflict in ${file}`,
  stepAbove: (n: number) => `The ${nCommits(n)} above it get new SHAs`,
  reading: (n: number) => `Reading ${n} commits`,
  runMoving: (n: number, summary: string) => `moving ${nCommits(n)} onto \u201c${summary}\u201d`,
  runCopying: (n: number, others: readonly string[]) => `copying ${n} from ${branchList(others)}`,
  runNote: (branch: string) => `Runs in memory. ${branch}, the index and your files stay as they are.`,
  previewLabel: '\u2726 Preview',
};

/** The progress line of an AI squash: the commits it moves and copies, or the commits the AI reads. */
export function aiRunLine(phase: 'moving' | 'reading', moved: number, copied: number, landing: string, others: readonly string[], picked: number): string {
  if (phase === 'reading') return SQUASH_TEXTS.reading(picked);
  const parts: string[] = [];
  if (moved > 0) parts.push(SQUASH_TEXTS.runMoving(moved, landing));
  if (copied > 0) parts.push(SQUASH_TEXTS.runCopying(copied, others));
  if (parts.length === 0) return SQUASH_TEXTS.reading(picked);
  const line = parts.join(', ');
  return line.charAt(0).toUpperCase() + line.slice(1);
}

/** What an AI squash did, in order: the copies, the conflicts it merged, the commits rewritten and dropped above it. */
export function aiSteps(p: { copies: readonly string[]; merged: readonly string[]; rewritten: number; dropped: number }, summary: (sha: string) => string, others: readonly string[]): string[] {
  const steps = p.copies.map((sha) => SQUASH_TEXTS.stepCopied(summary(sha), others));
  for (const file of p.merged) steps.push(SQUASH_TEXTS.stepMerged(file));
  if (p.rewritten > 0) steps.push(SQUASH_TEXTS.stepAbove(p.rewritten));
  if (p.dropped > 0) steps.push(SQUASH_TEXTS.stepDropped(p.dropped));
  return steps;
}
