import { describe, expect, it } from 'vitest';
import { linkParts, safeLink } from './links';

describe('link safety', () => {
  it.each<[string, string | null]>([
    ['https://example.com/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['http://example.com', 'http://example.com'],
    // Other schemes.
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com', null],
    ['data:text/html,hi', null],
    // Credentials, or an "@" anywhere before the host ends.
    ['https://user@example.com/', null],
    ['https://example.com@evil.test/', null],
    ['https://example.com/@ann', 'https://example.com/@ann'],
    // Control characters, blanks and characters a plain address never holds.
    ['https://exa\u0007mple.com', null],
    ['https://example.com/\u0085', null],
    ['https://example.com/a b', null],
    ['https://example.com/<x>', null],
    ['https://example.com/é', null],
    ['https:///path', null],
    ['https://', null],
    // mailto keeps known keys only, and rebuilds its addresses.
    ['mailto:ann@x.org?subject=Hi%20there&foo=bar', 'mailto:ann@x.org?subject=Hi%20there'],
    ['mailto:ann@x.org,%20bob@y.org?cc=carl@z.org&body=a%26b#frag', 'mailto:ann@x.org,bob@y.org?cc=carl@z.org&body=a%26b'],
    ['MAILTO:ann@x.org?Subject=ok&novalue', 'mailto:ann@x.org?subject=ok'],
    ['mailto:?subject=only', 'mailto:?subject=only'],
    ['mailto:', null],
    ['mailto:ann@x.org%3Fcc=evil@y', null],
    ['mailto:ann%0a@x.org', null],
    ['mailto:ann\u200b@x.org', null],
    ['mailto:ann@x.org?to=a;b', null],
    ['mailto:%E0%A4%A', null],
  ])('%j', (target, opened) => {
    expect(safeLink(target)).toBe(opened);
  });

  it('finds links in text, leaves unsafe ones and closing punctuation as text', () => {
    expect(linkParts('See https://example.com/x. Or javascript:alert(1), or https://a@b.test/ (mailto:ann@x.org?subject=Hi&x=1).')).toEqual([
      { kind: 'text', text: 'See ' },
      { kind: 'link', text: 'https://example.com/x', href: 'https://example.com/x' },
      { kind: 'text', text: '. Or javascript:alert(1), or https://a@b.test/ (' },
      { kind: 'link', text: 'mailto:ann@x.org?subject=Hi&x=1', href: 'mailto:ann@x.org?subject=Hi' },
      { kind: 'text', text: ').' },
    ]);
    expect(linkParts('no links here')).toEqual([{ kind: 'text', text: 'no links here' }]);
  });
});
