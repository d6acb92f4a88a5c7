// Links in commit messages: address-like runs become links only when the preview's link
// checks pass; everything else stays plain text.

import { safeLink } from '../preview/previewModel';

export type TextPart = { kind: 'text'; text: string } | { kind: 'link'; text: string; href: string };

// Address-like runs in plain text; closing punctuation after them belongs to the sentence.
const CANDIDATE = /\b(?:[a-z][a-z0-9+.-]*:\/\/|mailto:)[^\s<>"]+/gi;
const TRAILING = /[.,;:!?)\]'}]+$/;

/** Splits plain text into text and links; a candidate that fails the checks stays text. */
export function linkParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  const push = (t: string) => {
    if (t === '') return;
    const last = parts[parts.length - 1];
    if (last?.kind === 'text') last.text += t;
    else parts.push({ kind: 'text', text: t });
  };
  for (const m of text.matchAll(CANDIDATE)) {
    const raw = m[0].replace(TRAILING, '');
    const start = m.index;
    push(text.slice(at, start));
    const href = safeLink(raw);
    if (href === null) push(raw);
    else parts.push({ kind: 'link', text: raw, href });
    at = start + raw.length;
  }
  push(text.slice(at));
  return parts;
}
