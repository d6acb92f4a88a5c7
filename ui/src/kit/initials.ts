// The letters an avatar bubble shows when there is no picture.

const segmenter = new Intl.Segmenter('en', { granularity: 'grapheme' });

function firstLetter(word: string): string | null {
  for (const { segment } of segmenter.segment(word)) if (/^\p{L}/u.test(segment)) return segment.toUpperCase();
  return null;
}

/** The first letter of the first and of the last word; "?" without any. */
export function initials(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((w) => firstLetter(w) !== null);
  if (words.length === 0) return '?';
  const first = firstLetter(words[0]!)!;
  return words.length === 1 ? first : first + firstLetter(words[words.length - 1]!)!;
}
