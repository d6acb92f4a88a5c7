import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../api/settings';
import type { Profile } from '../api/profiles';
import type { MenuEntry } from '../kit/ContextMenu';
import { buildGroupIndex } from '../model/groups/groups';
import { combinedMenuEntries, groupMenuEntries, type GroupMenuInput } from './groupMenu';
import { repoMenuEntries, type RepoMenuInput } from './repoMenu';

const g = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({ id, name: id.toUpperCase(), color: over.parent ? null : 'secondary', parent: null, repos: [], profile: null, ...over });
const labels = <A,>(entries: MenuEntry<A>[]): string[] => entries.map((e) => (e.kind === 'separator' ? '-' : e.label));
const sub = <A,>(entries: MenuEntry<A>[], label: string) => {
  const s = entries.find((e) => e.kind === 'submenu' && e.label === label);
  if (!s || s.kind !== 'submenu') throw new Error(`no submenu ${label}`);
  return s;
};
const item = <A,>(entries: MenuEntry<A>[], label: string) => entries.find((e) => e.kind === 'item' && e.label === label) as Extract<MenuEntry<A>, { kind: 'item' }>;
const profile = (file: string, name: string, missing = false): Profile => ({ file, name, userName: null, email: null, signing: null, github: null, ai: null, missing });

const repoInput = (groups: RepoGroup[], path: string, over: Partial<RepoMenuInput> = {}): RepoMenuInput => {
  const index = buildGroupIndex(groups, 'linux');
  return {
    alias: null,
    worktrees: null,
    closeLabel: null,
    closeRefusal: null,
    groups: { groups, current: index.groupOf(path)?.id ?? null, full: index.full },
    profiles: { target: { path }, profiles: [profile('/p/w', 'W'), profile('/p/gone', 'Gone', true)], global: { default: '/p/w', rules: [{ condition: { kind: 'folder', pattern: '~/w/' }, file: '/p/w' }] }, current: null },
    ...over,
  };
};

describe('repository menu groups and profile', () => {
  it('a repository in no group gets "Add to group" with every group and no "Remove from"', () => {
    const groups = [g('a'), g('b', { parent: 'a' }), g('c', { repos: Array.from({ length: 200 }, (_, i) => `/f/${i}`) })];
    const entries = repoMenuEntries(repoInput(groups, '/r'));
    expect(labels(entries)).toEqual(['Set alias…', '-', 'Add to group', '-', 'Profile']);
    const add = sub(entries, 'Add to group');
    expect(labels(add.entries)).toEqual(['A', 'B', 'C', '-', 'New group…']);
    expect(item(add.entries, 'C').disabled).toBe('Holds 200 repositories, the most a group can');
    expect(item(add.entries, 'A').action).toEqual({ kind: 'moveToGroup', id: 'a' });
  });

  it('a repository in a group moves to the others and can leave', () => {
    const groups = [g('a', { repos: ['/r'] }), g('b')];
    const entries = repoMenuEntries(repoInput(groups, '/r', { closeLabel: 'Close tab' }));
    expect(labels(entries)).toEqual(['Set alias…', '-', 'Move to group', 'Remove from A', '-', 'Profile', '-', 'Close tab']);
    expect(labels(sub(entries, 'Move to group').entries)).toEqual(['B', '-', 'New group…']);
  });

  it.each([
    ['32 top-level groups', Array.from({ length: 32 }, (_, i) => g(`t${i}`)), 'You have 32 groups, the most there can be'],
    ['256 groups', [g('t'), ...Array.from({ length: 255 }, (_, i) => g(`s${i}`, { parent: 't' }))], 'You have 256 groups and subgroups, the most there can be'],
    ['room left', [g('t')], null],
  ])('"New group…" with %s', (_, groups, reason) => {
    expect(item(sub(repoMenuEntries(repoInput(groups, '/r')), 'Add to group').entries, 'New group…').disabled).toBe(reason);
  });

  it('offers present profiles with their tags, the current one disabled, and is disabled until the repository is read', () => {
    const entries = repoMenuEntries(repoInput([], '/r', {}));
    const p = sub(entries, 'Profile');
    expect(labels(p.entries)).toEqual(['Automatic', '-', 'W']);
    expect(item(p.entries, 'W')).toMatchObject({ detail: 'Default · Rule: folder', action: { kind: 'profile', path: '/r', file: '/p/w' }, disabled: null });
    expect(item(p.entries, 'Automatic').disabled).toBe('Current profile');
    const unread = repoInput([], '/r');
    unread.profiles = { ...unread.profiles!, target: { refusal: 'Open the repository first' } };
    expect(sub(repoMenuEntries(unread), 'Profile').disabled).toBe('Open the repository first');
  });
});

const groupInput = (groups: RepoGroup[], id: string, over: Partial<GroupMenuInput> = {}): GroupMenuInput => ({
  id,
  groups,
  profiles: [profile('/p/w', 'W')],
  global: { default: null, rules: [] },
  closed: 0,
  openTabs: 0,
  ...over,
});

describe('group menu', () => {
  const groups = [g('a', { color: 'emphasised', profile: '/p/w' }), g('b', { parent: 'a' }), g('c', { parent: 'b' }), g('d', { parent: 'a' }), g('e')];

  it('a top group has no "Same as" but a "Profile"; a subgroup the reverse', () => {
    const top = groupMenuEntries(groupInput(groups, 'a'));
    expect(labels(top)).toEqual(['Rename group…', 'Edit group…', 'Colour', 'Profile', '-', 'New subgroup…', 'Move into', 'Open all 0', '-', 'Delete group…']);
    expect(labels(sub(top, 'Colour').entries)).toEqual(['Teal', 'Violet', 'Orange', 'Yellow', 'Sage']);
    expect(item(sub(top, 'Colour').entries, 'Violet').disabled).toBe('Current colour');
    expect(item(sub(top, 'Profile').entries, 'W').disabled).toBe('Current profile');
    const s = groupMenuEntries(groupInput(groups, 'b'));
    expect(labels(s)).not.toContain('Profile');
    expect(labels(sub(s, 'Colour').entries)).toEqual(['Same as A', 'Teal', 'Violet', 'Orange', 'Yellow', 'Sage']);
    expect(item(sub(s, 'Colour').entries, 'Same as A')).toMatchObject({ disabled: 'Current colour', action: { kind: 'colour', colour: null } });
    expect(item(s, 'Delete group…').danger).toBe(true);
  });

  it('"Move into" leaves out its own subtree and marks the current place', () => {
    const into = sub(groupMenuEntries(groupInput(groups, 'b')), 'Move into').entries;
    expect(labels(into)).toEqual(['A', 'A › D', 'E', '-', 'Top level (its own chip)']);
    expect(item(into, 'A').disabled).toBe('Current place');
    expect(item(into, 'Top level (its own chip)').disabled).toBeNull();
    expect(item(sub(groupMenuEntries(groupInput(groups, 'a')), 'Move into').entries, 'Top level (its own chip)').disabled).toBe('Current place');
    const full = [...Array.from({ length: 32 }, (_, i) => g(`t${i}`)), g('s', { parent: 't0' })];
    expect(item(sub(groupMenuEntries(groupInput(full, 's')), 'Move into').entries, 'Top level (its own chip)').disabled).toBe('You have 32 groups, the most there can be');
  });

  it.each([
    [6, 45, 'Opens 6; 50 tabs is the most'],
    [5, 45, null],
    [0, 3, 'Every repo here is already open'],
  ])('"Open all" with %i closed and %i tabs', (closed, openTabs, reason) => {
    const entry = item(groupMenuEntries(groupInput(groups, 'a', { closed, openTabs })), `Open all ${closed}`);
    expect(entry.disabled).toBe(reason);
  });

  it('"New subgroup…" is refused at 256 groups', () => {
    const many = [g('t'), ...Array.from({ length: 255 }, (_, i) => g(`s${i}`, { parent: 't' }))];
    expect(item(groupMenuEntries(groupInput(many, 't')), 'New subgroup…').disabled).toBe('You have 256 groups and subgroups, the most there can be');
  });

  it('the combined menu is the repository menu with "Close {label}", then the group menu, each action sent to its owner', () => {
    const gs = [g('a', { repos: ['/r'] })];
    const entries = combinedMenuEntries(repoInput(gs, '/r', { closeLabel: 'Close api' }), groupInput(gs, 'a'));
    expect(labels(entries)).toEqual([
      'Set alias…', '-', 'Move to group', 'Remove from A', '-', 'Profile', '-', 'Close api', '-',
      'Rename group…', 'Edit group…', 'Colour', 'Profile', '-', 'New subgroup…', 'Move into', 'Open all 0', '-', 'Delete group…',
    ]);
    expect(item(entries, 'Close api').action).toEqual({ owner: 'repo', action: { kind: 'close' } });
    expect(item(entries, 'Rename group…').action).toEqual({ owner: 'group', action: { kind: 'rename' } });
    expect(new Set(entries.map((e) => e.key)).size).toBe(entries.length);
  });
});
