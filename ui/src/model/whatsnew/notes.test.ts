import { describe, expect, it } from 'vitest';
import { canRetryNotes, decideAtStart, noteDate, notesOf, readNotes, resolveNotes } from './notes';

describe('release notes reader', () => {
  it('reads the date, the groups in order and the details, over CRLF and blank lines', () => {
    const text = '# 2.1.0 · 2027-01-05\r\n\r\n## New\r\n- Graph\r\n  Faster lanes\r\n- Search\r\n## Fixed\r\n- A crash\r\n';
    expect(readNotes(text)).toEqual({
      date: '2027-01-05',
      groups: [
        { kind: 'new', items: [{ text: 'Graph', detail: 'Faster lanes' }, { text: 'Search', detail: null }] },
        { kind: 'fixed', items: [{ text: 'A crash', detail: null }] },
      ],
    });
    expect(readNotes('# 2.1.0\n## Improved\n-  Spaced  \n')).toEqual({ date: null, groups: [{ kind: 'improved', items: [{ text: 'Spaced', detail: null }] }] });
  });

  it.each([
    ['a Fixed heading before New', '# 1.0.0\n## Fixed\n- a\n## New\n- b'],
    ['a group twice', '# 1.0.0\n## New\n- a\n## New\n- b'],
    ['another heading', '# 1.0.0\n## Changed\n- a'],
    ['an item outside a group', '# 1.0.0\n- a\n## New\n- b'],
    ['an empty item', '# 1.0.0\n## New\n-  '],
    ['a second detail', '# 1.0.0\n## New\n- a\n  one\n  two'],
    ['a detail with three spaces', '# 1.0.0\n## New\n- a\n   deep'],
    ['a group without items', '# 1.0.0\n## New\n- a\n## Fixed'],
    ['no groups', '# 1.0.0\n'],
    ['a bad first line', '# v1.0.0\n## New\n- a'],
    ['a date of another form', '# 1.0.0 · 10.12.2026\n## New\n- a'],
    ['a stray line', '# 1.0.0\n## New\n- a\nmore'],
  ])('%s makes the document unreadable', (_, text) => {
    expect(readNotes(text)).toBeNull();
  });

  // Which items they hold, and their order, is the claims test's.
  it('ships the notes of 1.0.0: dated, one "New" group whose items all have details', () => {
    const notes = notesOf('1.0.0');
    expect(notes?.date).toBe('2026-12-10');
    expect(notes?.groups.map((g) => g.kind)).toEqual(['new']);
    expect(notes?.groups[0]!.items[0]!.text).toBe('Commit graph');
    expect(notes?.groups[0]!.items.filter((i) => i.detail === null)).toEqual([]);
    expect(notesOf('0.0.1')).toBeNull();
  });

  it.each([
    ['2026-12-10', 'Dec 10, 2026'],
    ['2027-01-01', 'Jan 1, 2027'],
    ['2026-02-30', null],
    ['2026-13-01', null],
  ])('the date %s shows as %s', (date, shown) => {
    expect(noteDate(date)).toBe(shown);
  });
});

describe('the decision at start', () => {
  it.each([
    ['the version was seen', '1.0.0', true, true, { open: false, store: false, updatedFrom: null }],
    ['a first install', null, false, true, { open: false, store: true, updatedFrom: null }],
    ['no readable notes', '0.9.0', true, false, { open: false, store: true, updatedFrom: null }],
    ['an update from 0.9.0', '0.9.0', true, true, { open: true, store: true, updatedFrom: '0.9.0' }],
    ['settings kept from before versions were stored', null, true, true, { open: true, store: true, updatedFrom: null }],
  ])('%s', (_, lastSeen, existed, hasNotes, decision) => {
    expect(decideAtStart('1.0.0', lastSeen, existed, hasNotes)).toEqual(decision);
  });
});

describe('the notes shown for a version', () => {
  const doc = '# 2.0.0\n## New\n- Faster graph\n  Pages load sooner.\n';
  const offered = (notes: string | null, version = '2.0.0') => ({ version, notes, date: '2027-02-03T09:05:07+05:30' });
  it.each([
    ['the running version: its shipped notes', '1.0.0', null, '2026-12-10', notesOf('1.0.0')!.groups[0]!.items.length],
    ['an offered release: its notes with its day', '2.0.0', offered(doc), '2027-02-03', 1],
    ['an offered release with unreadable notes', '2.0.0', offered('## Fixed\n- x'), null, null],
    ['an offered release without notes', '2.0.0', offered(null), null, null],
    ['a release of another version', '2.0.0', offered(doc, '2.1.0'), null, null],
    ['no release offered', '2.0.0', null, null, null],
  ])('%s', (_name, version, release, date, items) => {
    const notes = resolveNotes(version, '1.0.0', release);
    expect(notes?.date ?? null).toBe(date);
    expect(notes?.groups[0]?.items.length ?? null).toBe(items);
  });

  it.each([
    ['another version while nothing waits', '2.0.0', 'available', true],
    ['another version after a failed check', '2.0.0', 'checkFailed', true],
    ['the running version', '1.0.0', 'idle', false],
    ['while an update is ready', '2.0.0', 'ready', false],
    ['while one downloads', '2.0.0', 'downloading', false],
  ])('a retry for %s: %s', (_name, version, phase, can) => {
    expect(canRetryNotes(version, '1.0.0', phase)).toBe(can);
  });
});
