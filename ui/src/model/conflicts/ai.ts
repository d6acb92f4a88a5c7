// The AI half of the conflicts: suggestions kept per file with the fingerprint they were made
// on, the resolve status the banner and the notice show, the counts of the AI strip, and the
// sentences of them all.

import type { ConflictKind, OperationName, RepoStatus } from '../../api/types';
import { OPERATION_NAMES } from '../repo/texts';
import { REGION_KINDS } from './model';
import { AI_CONFLICT_TEXTS } from './texts';

export interface Suggestion {
  index: number;
  text: string;
  explanation: string;
}

/** A file's suggestions: the version they were made on, by region, and its region count once known. */
export interface Suggestions {
  fingerprint: string;
  byIndex: ReadonlyMap<number, Suggestion>;
  conflicts: number | null;
}

/** An AI request that waits for the user to allow the AI tool in this repository. */
export type PendingAsk = { kind: 'all' } | { kind: 'one'; file: string; index: number };

/** What the banner and the notice show of the AI resolution. */
export type AiResolveStatus =
  | { state: 'asking'; file: string; at: number; of: number }
  | { state: 'failed'; error: string }
  | { state: 'ready'; suggested: number; perFile: ReadonlyMap<string, number>; complete: boolean; cantMerge: readonly string[] };

export interface StatusInputs {
  conflicted: readonly { path: string; kind: ConflictKind }[];
  suggested: (file: string) => Suggestions | null;
  chosen: (file: string, index: number) => boolean;
  unsupported: ReadonlySet<string>;
  asking: { file: string } | null;
  progress: { at: number; of: number } | null;
  ran: boolean;
  askError: string | null;
}

/** Whether a file's suggestions cover each of its regions. */
export function covers(s: Suggestions | null): boolean {
  if (s === null || s.conflicts === null) return false;
  for (let i = 0; i < s.conflicts; i++) if (!s.byIndex.has(i)) return false;
  return true;
}

/** The resolve status: failed, asking, nothing before a pass finished, else what is ready to accept. */
export function resolveStatus(p: StatusInputs): AiResolveStatus | null {
  if (p.askError !== null) return { state: 'failed', error: p.askError };
  if (p.asking !== null) return { state: 'asking', file: p.asking.file, at: p.progress?.at ?? 1, of: p.progress?.of ?? 1 };
  if (!p.ran) return null;
  const perFile = new Map<string, number>();
  const cantMerge: string[] = [];
  let suggested = 0;
  let complete = true;
  for (const c of p.conflicted) {
    if (p.unsupported.has(c.path) || !REGION_KINDS.has(c.kind)) {
      cantMerge.push(c.path);
      complete = false;
      continue;
    }
    const s = p.suggested(c.path);
    if (!covers(s)) complete = false;
    const n = s === null ? 0 : [...s.byIndex.keys()].filter((i) => !p.chosen(c.path, i)).length;
    if (n > 0) perFile.set(c.path, n);
    suggested += n;
  }
  if (suggested === 0 && cantMerge.length === 0) return null;
  return { state: 'ready', suggested, perFile, complete, cantMerge };
}

/** The label of the accept button: continue the operation when every conflict has a suggestion and that is possible. */
export function acceptLabel(status: Extract<AiResolveStatus, { state: 'ready' }>, operation: OperationName | null, canContinue: boolean): string {
  if (status.complete) return canContinue && operation !== null ? `Accept all and continue ${OPERATION_NAMES[operation]}` : 'Accept all';
  return `Accept ${status.suggested}`;
}

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** The counts of the AI strip: suggestions over the files whose region count is read, of the larger of both counts. */
export function stripCounts(files: readonly string[], suggested: (file: string) => Suggestions | null, loaded: { file: string; regions: number } | null): { m: number; n: number } {
  let m = 0;
  let n = 0;
  for (const f of files) {
    const s = suggested(f);
    const isLoaded = loaded !== null && loaded.file === f;
    if (!isLoaded && s === null) continue;
    const count = isLoaded ? loaded.regions : (s?.conflicts ?? null);
    if (count === null) continue;
    const k = s?.byIndex.size ?? 0;
    m += k;
    n += Math.max(count, k);
  }
  return { m, n };
}

/** The AI strip's sentence: what was suggested (or that the AI looks), the file asked, and that nothing is written yet. */
export function stripText(ai: string, counts: { m: number; n: number }, asking: string | null): string {
  const lead = counts.n > 0 ? AI_CONFLICT_TEXTS.suggested(ai, counts.m, counts.n) : AI_CONFLICT_TEXTS.looking(ai);
  return lead + (asking !== null ? AI_CONFLICT_TEXTS.workingOn(lastSegment(asking)) : '') + AI_CONFLICT_TEXTS.nothingWritten;
}

/** The notice's sentence for an AI resolution in the background. */
export function resolveNoticeText(ai: string, status: AiResolveStatus, counts: { m: number; n: number }, errorText: (kind: string) => string): string {
  switch (status.state) {
    case 'asking':
      return AI_CONFLICT_TEXTS.resolving(ai, status.at, status.of) + AI_CONFLICT_TEXTS.workingOn(lastSegment(status.file));
    case 'failed':
      return errorText(status.error);
    case 'ready':
      if (status.suggested === 0) return AI_CONFLICT_TEXTS.cantMergeFiles(ai, status.cantMerge);
      return counts.n > 0 ? AI_CONFLICT_TEXTS.suggested(ai, counts.m, counts.n) : AI_CONFLICT_TEXTS.suggested(ai, status.suggested, status.suggested);
  }
}

/** Whether this status's conflicts are what the AI pass is over. */
export const regionFiles = (status: RepoStatus, unsupported: ReadonlySet<string>) =>
  status.conflicted.filter((c) => REGION_KINDS.has(c.kind) && !unsupported.has(c.path)).map((c) => c.path);
