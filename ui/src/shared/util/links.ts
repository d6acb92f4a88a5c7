// Which link targets may be opened from text the repository supplies (commit messages,
// Markdown files): http and https addresses without credentials before the host, and
// mailto addresses rebuilt from their parts. Anything else stays plain text.

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const FORMAT = /\p{Cf}/u;
const MAIL_SPECIAL = /[?&=#;]/;
const URL_FORBIDDEN = /["<>\\`{}|^]/;

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** The addresses of a mailto part, percent-encoded again; null when one is unsafe. */
function mailAddresses(part: string): string | null {
  const decoded = decode(part);
  if (decoded === null || CONTROL.test(decoded) || FORMAT.test(decoded) || MAIL_SPECIAL.test(decoded)) return null;
  return decoded
    .split(',')
    .map((a) => a.trim())
    .filter((a) => a !== '')
    .map((a) => encodeURIComponent(a).replace(/%40/g, '@'))
    .join(',');
}

const MAIL_KEYS = new Set(['to', 'cc', 'bcc', 'subject', 'body']);

function safeMailto(rest: string): string | null {
  const noFragment = rest.split('#')[0]!;
  const q = noFragment.indexOf('?');
  const addresses = mailAddresses(q < 0 ? noFragment : noFragment.slice(0, q));
  if (addresses === null) return null;
  const pairs: string[] = [];
  for (const pair of q < 0 ? [] : noFragment.slice(q + 1).split('&')) {
    const eq = pair.indexOf('=');
    if (eq < 0) continue;
    const key = decode(pair.slice(0, eq))?.toLowerCase();
    if (key === undefined || !MAIL_KEYS.has(key)) continue;
    if (key === 'subject' || key === 'body') {
      const value = decode(pair.slice(eq + 1));
      if (value === null) return null;
      pairs.push(`${key}=${encodeURIComponent(value)}`);
    } else {
      const value = mailAddresses(pair.slice(eq + 1));
      if (value === null) return null;
      if (value !== '') pairs.push(`${key}=${value}`);
    }
  }
  if (addresses === '' && pairs.length === 0) return null;
  return `mailto:${addresses}${pairs.length > 0 ? `?${pairs.join('&')}` : ''}`;
}

/** The target to open, or null when the link must render as its plain text. */
export function safeLink(target: string): string | null {
  if (CONTROL.test(target) || /\s/.test(target)) return null;
  if (/^mailto:/i.test(target)) return safeMailto(target.slice('mailto:'.length));
  if (!/^[\x21-\x7e]+$/.test(target) || URL_FORBIDDEN.test(target)) return null;
  if (!/^https?:\/\/[^/]/i.test(target)) return null;
  const authority = target.slice(target.indexOf('//') + 2).split(/[/?#]/)[0]!;
  if (authority.includes('@')) return null;
  try {
    const url = new URL(target);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
  } catch {
    return null;
  }
  return target;
}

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
