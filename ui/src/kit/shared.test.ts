import { describe, expect, it } from 'vitest';
import { initials } from './initials';
import { relativeTime } from './time';

describe('small shared helpers', () => {
  it.each([
    ['build bot', 'BB'],
    ['octo', 'O'],
    ['42', '?'],
    ['  émile  zola ', 'ÉZ'],
  ])('the name %s gives the initials %s', (name, shown) => {
    expect(initials(name)).toBe(shown);
  });

  it('tells times relative to the clock', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const at = (s: number) => relativeTime(now / 1000 - s, now);
    expect([at(30), at(300), at(3600), at(86_400 + 60), at(40 * 86_400)]).toEqual(['now', '5 minutes ago', '1 hour ago', 'yesterday', 'Jan 29, 2026']);
  });
});
