// The change breakdown (added, changed, deleted) and the form that fits a width.

import type { FileChange } from '../api/types';

export type ChangeCategory = 'added' | 'changed' | 'deleted';
export type StatsForm = 'full' | 'two' | 'one' | 'fold';

export interface ChangeCounts {
  added: number;
  changed: number;
  deleted: number;
}

export function categoryOf(status: FileChange['status']): ChangeCategory {
  if (status === 'added' || status === 'copied') return 'added';
  if (status === 'deleted') return 'deleted';
  return 'changed';
}

export function countChanges(files: readonly Pick<FileChange, 'status'>[]): ChangeCounts {
  const counts: ChangeCounts = { added: 0, changed: 0, deleted: 0 };
  for (const f of files) counts[categoryOf(f.status)]++;
  return counts;
}

const CATEGORIES: readonly ChangeCategory[] = ['added', 'changed', 'deleted'];

/** The non-zero categories, shown only when at least two are. */
export function shownCategories(c: ChangeCounts): ChangeCategory[] {
  const shown = CATEGORIES.filter((k) => c[k] > 0);
  return shown.length >= 2 ? shown : [];
}

export function statsText(c: ChangeCounts): string {
  return shownCategories(c)
    .map((k) => `${c[k]} ${k}`)
    .join(', ');
}

/** The estimated width of a number's text: 7 px per digit and 9 px per "+". */
const textWidth = (text: string) => 7 * text.replace('+', '').length + (text.includes('+') ? 9 : 0);

/** A number as a form shows it; a capped number only when it is narrower. */
export function shownNumber(n: number, form: StatsForm): string {
  const exact = String(n);
  const capped = form === 'two' && n > 99 ? '99+' : form === 'one' && n > 9 ? '9+' : exact;
  return textWidth(capped) < textWidth(exact) ? capped : exact;
}

export function estimatedWidth(c: ChangeCounts, form: StatsForm): number {
  const shown = shownCategories(c);
  let width = 20 * shown.length + 10 * Math.max(0, shown.length - 1);
  for (const k of shown) width += textWidth(shownNumber(c[k], form));
  return width;
}

/** The first form whose estimate fits, else fold. */
export function fittingForm(c: ChangeCounts, available: number): StatsForm {
  for (const form of ['full', 'two', 'one'] as const) if (estimatedWidth(c, form) <= available) return form;
  return 'fold';
}

export const STEP_AFTER: Record<StatsForm, StatsForm> = { full: 'two', two: 'one', one: 'fold', fold: 'fold' };
