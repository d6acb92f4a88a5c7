// The texts of the conflicts view and of the AI's conflict suggestions.

import { lastSegment } from '../repo/lists';

const nFiles = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export const CONFLICT_TEXTS = {
  region: (label: string | number) => `Conflict ${label}`,
  back: 'Back to graph',
  rail: 'Conflicted files',
  toResolve: 'To resolve',
  resolved: 'Resolved',
  fileChanged: 'The file changed, so its choices and suggestions were dropped.',
  reading: 'Reading the file…',
  openEditor: 'Open in editor',
  deletedBoth: 'The file is deleted on both sides',
  unsplittable: "This file can't be split into conflicts. Use one side as it is.",
  markResolved: 'Mark resolved',
  waitWrite: 'Wait for the last change to finish',
  keepBoth: 'Keep both',
  edit: 'Edit',
  change: 'Change',
  useText: 'Use this text',
  cancel: 'Cancel',
  noLines: 'no lines',
  nextConflict: 'Next conflict',
  previousConflict: 'Previous conflict',
} as const;

export const AI_CONFLICT_TEXTS = {
  resolveWith: (ai: string) => `\u2726 Resolve with ${ai}`,
  /** The same button where the notice strip is narrow. */
  resolveShort: (ai: string) => `\u2726 ${ai}`,
  resolving: (ai: string, at: number, of: number) => `${ai} is resolving ${at} of ${of} files.`,
  showProgress: 'Show progress',
  stop: 'Stop',
  review: 'Review in the conflicts view',
  reviewShort: 'Review',
  discard: 'Discard',
  rowSuggestions: (n: number) => `\u2726 ${n} ${n === 1 ? 'suggestion' : 'suggestions'}`,
  suggested: (ai: string, m: number, n: number) => `${ai} suggested a merge for ${m} of ${n} ${n === 1 ? 'conflict' : 'conflicts'}.`,
  looking: (ai: string) => `${ai} is looking at the conflicts.`,
  workingOn: (file: string) => ` Working on ${file}.`,
  nothingWritten: ' Nothing is written until you accept.',
  acceptAllN: (n: number) => `Accept all ${n} suggestions`,
  stopAsking: 'Stop asking',
  clear: 'Clear suggestions',
  answering: (ai: string) => `${ai} is answering`,
  cantMerge: (ai: string) => `${ai} can't merge this`,
  cantMergeFiles: (ai: string, files: readonly string[]) => `${ai} can't merge ${files.map(lastSegment).join(', ')}.`,
  suggestion: (ai: string) => `\u2726 ${ai}'s suggestion`,
  picked: 'picked, not written yet',
  accept: 'Accept suggestion',
  mergeWith: (ai: string) => `\u2726 Merge with ${ai}`,
  resolved: (operation: string, ai: string, n: number) => `Finished the ${operation}. ${ai} merged ${nFiles(n)}:`,
  mergesIn: (ai: string) => `${ai}'s merges are in. `,
};
