import { describe, expect, it } from 'vitest';
import { linkParts } from './messageLinks';

describe('links in commit messages', () => {
  it('finds links in text, leaves unsafe ones and closing punctuation as text', () => {
    expect(linkParts('See https://example.com/x. Or javascript:alert(1), or https://a@b.test/ (mailto:ann@x.org?subject=Hi&x=1).')).toEqual([
      { kind: 'text', text: 'See ' },
      { kind: 'link', text: 'https://example.com/x', href: 'https://example.com/x' },
      { kind: 'text', text: '. Or javascript:alert(1), or https://a@b.test/ (' },
      { kind: 'link', text: 'mailto:ann@x.org?subject=Hi&x=1', href: 'mailto:ann@x.org?subject=Hi' },
      { kind: 'text', text: ').' },
    ]);
    expect(linkParts('no links here')).toEqual([{ kind: 'text', text: 'no links here' }]);
    // A control character inside a candidate keeps it text; other schemes are never candidates.
    expect(linkParts('see https://a.test/\u0085x ftp://a.test file:///etc')).toEqual([{ kind: 'text', text: 'see https://a.test/\u0085x ftp://a.test file:///etc' }]);
  });
});
