// A diff beyond the working tree: how its side is named in the pane's header, and for a
// range of picked commits the choice between the combined diff and one diff per commit,
// the note under the header, and the sections of the per-commit view.

import type { FileDiff } from '../../api/types';

import type { OpenSide, RangeCommit, RangeSide } from './openDiff';
import { DIFF_TEXTS, RANGE_TEXTS } from './texts';

export type RangeView = 'combined' | 'commits';

const short = (sha: string) => sha.slice(0, 7);

export interface SideLabel {
  text: string;
  /** The full name behind a shortened one. */
  title: string | null;
  mono: boolean;
}

export function sideLabel(side: OpenSide): SideLabel {
  if (side === 'unstaged') return { text: DIFF_TEXTS.unstagedSide, title: null, mono: false };
  if (side === 'staged') return { text: DIFF_TEXTS.stagedSide, title: null, mono: false };
  if (side.kind === 'commit') return { text: short(side.sha), title: side.sha, mono: true };
  const c = side.commits;
  if (side.layout.kind === 'row' && side.applies && c.length === 0) return { text: RANGE_TEXTS.rangeBetween(short(side.from), short(side.to)), title: null, mono: true };
  if (side.layout.kind === 'row' && c.length > 0) return { text: RANGE_TEXTS.rangeLabel(short(c[c.length - 1]!.sha), short(c[0]!.sha)), title: null, mono: true };
  return { text: RANGE_TEXTS.rangeCount(c.length), title: null, mono: false };
}

/** The choice is offered when more than one commit of the range changes the file. */
export const offersByCommit = (side: RangeSide) => side.touching > 1;

/** One diff per commit when the combined one cannot be made, or when chosen. */
export const showsByCommit = (side: RangeSide, choice: RangeView) => !side.applies || (offersByCommit(side) && choice === 'commits');

/** The note under the header: what the combined diff leaves out, or why there is none. */
export function rangeNote(side: RangeSide, byCommit: boolean): string | null {
  if (!side.applies) return RANGE_TEXTS.combinedOff;
  if (byCommit) return null;
  if (side.layout.kind === 'apart') return RANGE_TEXTS.apartNote(side.commits.length, side.layout.between);
  if (side.layout.kind === 'copies') return RANGE_TEXTS.copiesNote([side.layout.branch, ...side.layout.others].join(' and '));
  return null;
}

/** The commits that change the file, each with its number in the range (from 1). */
export function sections(side: RangeSide): { number: number; commit: RangeCommit }[] {
  return side.commits.flatMap((commit, i) => (commit.touches ? [{ number: i + 1, commit }] : []));
}

export const SECTION_STEP = 4;
export const SECTION_REACH_PX = 600;

/** How many sections to show: four more once every shown one answered and the end is near. */
export function sectionsShown(shown: number, total: number, allAnswered: boolean, toEndPx: number): number {
  if (shown >= total || !allAnswered || toEndPx > SECTION_REACH_PX) return Math.min(shown, total);
  return Math.min(total, shown + SECTION_STEP);
}

/** A commit whose diff of the file is empty (and not binary) gets no section. */
export const sectionEmpty = (diff: FileDiff) => diff.hunks.length === 0 && !diff.binary;
