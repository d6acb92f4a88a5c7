// What the conflicts view computes from a status and a read conflict file: which stop it
// belongs to, the text a choice produces, line numbers, folding and the view's sentences.

import type { ConflictFile, ConflictKind, ConflictSegment, RegionChoice, RepoStatus } from '../../api/types';
import { sideName } from '../repo/operations';
import { OPERATION_NAMES } from '../repo/texts';
import { CONFLICT_TEXTS } from './texts';

export type ConflictRegion = Extract<ConflictSegment, { kind: 'conflict' }>;

/** The lines of a text: CR before LF dropped, no empty last line after a final newline. */
export function textLines(text: string): string[] {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (text === '' || text.endsWith('\n')) lines.pop();
  return lines;
}

export function choiceText(region: Pick<ConflictRegion, 'ours' | 'theirs'>, choice: RegionChoice): string {
  switch (choice.kind) {
    case 'ours':
      return region.ours;
    case 'theirs':
      return region.theirs;
    case 'both':
      return region.ours + region.theirs;
    default:
      return choice.text;
  }
}

export const regionsOf = (file: ConflictFile): ConflictRegion[] =>
  file.segments.filter((s): s is ConflictRegion => s.kind === 'conflict');

/** Kinds whose conflicts can be split into regions; the others are resolved as whole files. */
export const REGION_KINDS: ReadonlySet<ConflictKind> = new Set(['bothModified', 'bothAdded']);

// ---- The stop -----------------------------------------------------------------------------

/** Which stop a status shows: the operation and where it paused, or a pop's conflicted paths. */
export function stopKey(status: RepoStatus): string | null {
  if (status.operation !== null) {
    const p = status.paused;
    let at = '';
    if (p?.commit) at = p.commit.sha;
    else if (p && status.operation === 'merge') {
      const t = p.theirs;
      at = t.kind === 'branch' ? `branch/${t.name}` : t.kind === 'commit' ? `commit/${t.sha}` : t.kind;
    }
    const step = p?.step ? `${p.step.at}/${p.step.of}` : '';
    return `${status.operation}:${at}:${step}`;
  }
  if (status.conflicted.length === 0) return null;
  return `pop:${status.conflicted.map((c) => c.path).join('\n')}`;
}

/** A pop goes on while its conflicts only shrink; any other stop must match exactly. */
export function sameStop(stored: string, startedWith: readonly string[], status: RepoStatus, key: string): boolean {
  if (stored.startsWith('pop:')) {
    return status.operation === null && status.conflicted.every((c) => startedWith.includes(c.path));
  }
  return stored === key;
}

// ---- Line numbers and folding ----------------------------------------------------------------

/** The first line number of each segment, as the lines stand in the file with its markers. */
export function segmentLineNumbers(segments: readonly ConflictSegment[]): number[] {
  const starts: number[] = [];
  let next = 1;
  for (const s of segments) {
    if (s.kind === 'common') {
      starts.push(next);
      next += textLines(s.text).length;
    } else {
      starts.push(s.line);
      const base = s.base === null ? 0 : 1 + textLines(s.base).length;
      next = s.line + 3 + base + textLines(s.ours).length + textLines(s.theirs).length;
    }
  }
  return starts;
}

export const CONTEXT_LINES = 3;

/** How a common segment shows: lines kept at its ends, the middle folded when it is long. */
export function foldCommon(lineCount: number, afterConflict: boolean, beforeConflict: boolean): { head: number; folded: number; tail: number } {
  const head = afterConflict ? CONTEXT_LINES : 0;
  const tail = beforeConflict ? CONTEXT_LINES : 0;
  if (lineCount <= head + tail) return { head: lineCount, folded: 0, tail: 0 };
  return { head, folded: lineCount - head - tail, tail };
}

export const unchangedLines = (n: number) => `${n} unchanged ${n === 1 ? 'line' : 'lines'}`;

// ---- Sides and sentences -------------------------------------------------------------------------

export interface Sides {
  ours: string;
  theirs: string;
}

export function sidesOf(status: RepoStatus): Sides {
  const p = status.paused;
  return p ? { ours: sideName(p.ours), theirs: sideName(p.theirs) } : { ours: status.branch ?? 'HEAD', theirs: 'the stash' };
}

export const keepSide = (name: string) => `Keep ${name}`;
export const editorLabel = (k: number) => `Your text for conflict ${k}`;
export const conflictOf = (k: number, n: number) => `conflict ${k} of ${n}`;
export const leftText = (n: number) => `${n} left`;

export function progressText(resolved: number, total: number): string {
  return `${resolved} of ${total} ${total === 1 ? 'file' : 'files'} resolved`;
}

/** Resolved and total counts: paths of the stop that no longer conflict, of all paths seen. */
export function progressCounts(startedWith: readonly string[], status: RepoStatus): { resolved: number; total: number } {
  const now = new Set(status.conflicted.map((c) => c.path));
  const resolved = startedWith.filter((p) => !now.has(p)).length;
  return { resolved, total: new Set([...startedWith, ...now]).size };
}

export function hookStopText(status: RepoStatus): string {
  return `A git hook stopped the ${status.operation ? OPERATION_NAMES[status.operation] : 'pop'}.`;
}

/** The collapsed line of a region with a choice. */
export function choiceSummary(region: ConflictRegion, choice: RegionChoice, fromAi: boolean, sides: Sides, ai: string): { title: string; first: string } {
  const k = region.index + 1;
  const what =
    choice.kind === 'ours'
      ? `kept ${sides.ours}`
      : choice.kind === 'theirs'
        ? `kept ${sides.theirs}`
        : choice.kind === 'both'
          ? 'kept both'
          : fromAi
            ? `${ai}'s suggestion`
            : 'your text';
  const first = textLines(choiceText(region, choice)).find((l) => l.trim() !== '');
  return { title: `Conflict ${k}: ${what}`, first: first ?? CONFLICT_TEXTS.noLines };
}

export interface WholeChoice {
  side: 'ours' | 'theirs';
  label: string;
  question: string;
  confirm: string;
}

/** The whole-file buttons: take one side, or delete the file as the side that deleted it did. */
export function wholeChoices(kind: ConflictKind, path: string, sides: Sides): WholeChoice[] {
  if (kind === 'bothDeleted') return [];
  const deleter: 'ours' | 'theirs' | null =
    kind === 'addedByUs' || kind === 'deletedByThem' ? 'theirs' : kind === 'addedByThem' || kind === 'deletedByUs' ? 'ours' : null;
  return (['ours', 'theirs'] as const).map((side) => {
    const name = sides[side];
    return deleter === side
      ? { side, label: `Delete it, as ${name} did`, question: `Delete ${path}, as ${name} did? Edits you made to it are lost.`, confirm: 'Delete' }
      : { side, label: `Use ${name}'s version`, question: `Use ${name}'s version of ${path}? Edits you made to it are lost.`, confirm: `Use ${name}` };
  });
}

// ---- Focus -------------------------------------------------------------------------------------

/** The region that takes focus first: the first without a choice, else the first. */
export function firstOpenRegion(count: number, chosen: (i: number) => boolean): number {
  for (let i = 0; i < count; i++) if (!chosen(i)) return i;
  return 0;
}

/** After a choice at `from`: the next region without a choice after it, wrapping; else `from`. */
export function nextOpenRegion(count: number, from: number, chosen: (i: number) => boolean): number {
  for (let step = 1; step < count; step++) {
    const i = (from + step) % count;
    if (!chosen(i)) return i;
  }
  return from;
}
