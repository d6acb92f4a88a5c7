export function classNames(...names: ReadonlyArray<string | false | null | undefined>): string {
  return names.filter((n): n is string => typeof n === 'string' && n !== '').join(' ');
}

/** The text size brought to the nearest multiple of 5, moved by steps of 5, kept within 70..150. */
export function textSizeStep(current: number, step: number): number {
  const next = Math.round(current / 5) * 5 + step * 5;
  return Math.min(150, Math.max(70, next));
}

/** Count badges stop at "99+". */
export function badgeCount(n: number): string {
  return n > 99 ? '99+' : String(n);
}

/**
 * A text cut at its backtick marks: the marked parts are commands to type, shown as code;
 * the marks themselves are dropped. An unpaired mark stays as it is.
 */
export function codeSpans(text: string): { text: string; code: boolean }[] {
  const parts = text.split('`');
  if (parts.length % 2 === 0) return [{ text, code: false }];
  return parts.map((part, i) => ({ text: part, code: i % 2 === 1 })).filter((p) => p.text !== '');
}
