import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../../api/settings';
import { buildGroupIndex } from '../groups/groups';
import { libraryEntry } from '../app/testing';
import { matchSwitcher, switcherItems, type SwitcherInput } from './switcher';

const group = (id: string, repos: string[]): RepoGroup => ({ id, name: id === 'g' ? 'Work' : id, color: null, parent: null, repos, profile: null });

function input(more: Partial<SwitcherInput> = {}): SwitcherInput {
  const groups = more.groups ?? [];
  return {
    entries: [],
    missing: new Set(),
    aliases: {},
    groups,
    index: buildGroupIndex(groups, more.platform ?? 'linux'),
    open: new Set(),
    active: null,
    home: '/home/me',
    platform: 'linux',
    ...more,
  };
}

describe('switcher items', () => {
  it('lists the library and group-only paths once, without the active one, most recent first', () => {
    const groups = [group('g', ['/home/me/src/only-in-group', '/home/me/src/b'])];
    const items = switcherItems(
      input({
        entries: [
          libraryEntry('/home/me/src/a', { lastOpened: '2026-03-01T00:00:00Z' }),
          libraryEntry('/home/me/src/b', { lastOpened: '2026-05-01T00:00:00Z' }),
          libraryEntry('/home/me/src/active', { lastOpened: '2026-06-01T00:00:00Z' }),
        ],
        groups,
        active: '/home/me/src/active',
        aliases: { '/home/me/src/a': 'Alpha' },
      }),
    );
    expect(items.map((i) => [i.label, i.parentLine])).toEqual([
      ['b', 'Work · ~/src'],
      ['Alpha', '~/src'],
      ['only-in-group', 'Work · ~/src'],
    ]);
  });

  it('compares paths by the platform key', () => {
    const items = switcherItems(input({ platform: 'windows', home: null, entries: [libraryEntry('C:\\Src\\A')], groups: [group('g', ['c:/src/a'])] }));
    expect(items).toHaveLength(1);
  });
});

describe('switcher matching', () => {
  const entries = ['git_manager', 'manage-tools', 'other', 'my-manager'].map((n, i) => libraryEntry(`/w/${n}`, { lastOpened: `2026-0${i + 1}-01T00:00:00Z` }));
  const items = switcherItems(input({ entries, home: null }));

  it('ranks by tier, then by recency, and counts "{matched} of {total}"', () => {
    const m = matchSwitcher(items, ' MANAG ');
    expect(m.rows.map((r) => r.label)).toEqual(['manage-tools', 'my-manager', 'git_manager']);
    expect(m.count).toBe('3 of 4');
    expect(m.rows[0]!.highlight).toEqual({ in: 'label', start: 0, end: 5 });
  });

  it('shows the first 50 of an empty query and counts them all', () => {
    const many = switcherItems(input({ entries: Array.from({ length: 70 }, (_, i) => libraryEntry(`/w/r${i}`)) }));
    const m = matchSwitcher(many, '');
    expect(m.rows).toHaveLength(50);
    expect(m.count).toBe('70');
    expect(matchSwitcher(many, 'r').rows).toHaveLength(50);
    expect(matchSwitcher(many, 'r').count).toBe('70 of 70');
    expect(matchSwitcher(many, 'zzz')).toEqual({ rows: [], count: '0 of 70' });
  });
});
