// The menu of a group (on its chip, a panel column or section header), and the combined
// menu of the chip that holds the active repository: that repository's menu, then its group's.

import type { GroupColour } from '../api/settings';
import type { MenuEntry } from '../kit/ContextMenu';
import { MAX_TABS } from '../model/app/tabs';
import { MAX_TOP_GROUPS, newSubRefusal, topCount } from '../model/groups/editing';
import { NAMED_COLOURS, findGroup, moveTargets } from '../model/groups/groups';
import { GROUP_TEXTS as G, NAMED_COLOUR_LABELS } from '../model/groups/texts';
import type { CombinedAction, GroupAction, GroupMenuInput, RepoMenuInput } from '../model/menus/inputs';
import { profileChoices, repoMenuEntries } from './repoMenu';

export type { CombinedAction, GroupAction, GroupMenuInput } from '../model/menus/inputs';

export function groupMenuEntries(m: GroupMenuInput): MenuEntry<GroupAction>[] {
  const group = findGroup(m.groups, m.id);
  if (!group) return [];
  const top = group.parent === null;
  const parent = top ? null : findGroup(m.groups, group.parent!);
  const out: MenuEntry<GroupAction>[] = [
    { kind: 'item', key: 'rename', label: G.renameGroup, action: { kind: 'rename' }, icon: 'rename' },
    { kind: 'item', key: 'edit', label: G.editGroup, action: { kind: 'edit' }, icon: 'settings' },
  ];
  const colourItem = (key: string, label: string, colour: GroupColour | null): MenuEntry<GroupAction> => ({
    kind: 'item',
    key,
    label,
    action: { kind: 'colour', colour },
    disabled: group.color === colour ? G.currentColour : null,
    icon: 'palette',
  });
  const colours: MenuEntry<GroupAction>[] = [];
  if (!top && parent) colours.push(colourItem('same', G.sameAs(parent.name), null));
  for (const c of NAMED_COLOURS) colours.push(colourItem(c, NAMED_COLOUR_LABELS[c], c));
  out.push({ kind: 'submenu', key: 'colour', label: G.colour, entries: colours });
  if (top) {
    out.push({
      kind: 'submenu',
      key: 'profile',
      label: G.profile,
      entries: profileChoices<GroupAction>(m.profiles, m.global, (key, label, file, detail) => ({
        kind: 'item',
        key,
        label,
        detail,
        action: { kind: 'groupProfile', file },
        disabled: group.profile === file ? G.currentProfile : null,
        icon: 'user',
      })),
    });
  }
  const targets = moveTargets(m.groups, m.id);
  const into: MenuEntry<GroupAction>[] = targets.map((t) => ({
    kind: 'item',
    key: `into:${t.id}`,
    label: t.label,
    action: { kind: 'moveInto', parent: t.id },
    disabled: t.current ? G.currentPlace : null,
    icon: 'group',
  }));
  if (into.length > 0) into.push({ kind: 'separator', key: 'sep-top' });
  into.push({
    kind: 'item',
    key: 'into-top',
    label: G.topLevel,
    action: { kind: 'moveInto', parent: null },
    disabled: top ? G.currentPlace : topCount(m.groups) >= MAX_TOP_GROUPS ? G.tooManyTop : null,
    icon: 'group',
  });
  out.push(
    { kind: 'separator', key: 'sep-structure' },
    { kind: 'item', key: 'newSubgroup', label: G.newSubgroupItem, action: { kind: 'newSubgroup' }, disabled: newSubRefusal(m.groups), icon: 'plus' },
    { kind: 'submenu', key: 'moveInto', label: G.moveInto, entries: into },
    {
      kind: 'item',
      key: 'openAll',
      label: G.openAll(m.closed),
      action: { kind: 'openAll' },
      disabled: m.closed === 0 ? G.allOpen : m.openTabs + m.closed > MAX_TABS ? G.opensTooMany(m.closed) : null,
      icon: 'folder',
    },
    { kind: 'separator', key: 'sep-delete' },
    { kind: 'item', key: 'delete', label: G.deleteGroup, action: { kind: 'delete' }, danger: true, icon: 'trash' },
  );
  return out;
}

function tagged<A, B>(entries: MenuEntry<A>[], wrap: (a: A) => B, prefix: string): MenuEntry<B>[] {
  return entries.map((e): MenuEntry<B> => {
    if (e.kind === 'separator') return { ...e, key: prefix + e.key };
    if (e.kind === 'submenu') return { ...e, key: prefix + e.key, entries: tagged(e.entries, wrap, prefix) };
    return { ...e, key: prefix + e.key, action: wrap(e.action) };
  });
}

/** The active repository's menu with "Close {label}", a separator, then its group's menu. */
export function combinedMenuEntries(repo: RepoMenuInput, group: GroupMenuInput): MenuEntry<CombinedAction>[] {
  return [
    ...tagged(repoMenuEntries(repo), (action): CombinedAction => ({ owner: 'repo', action }), 'repo:'),
    { kind: 'separator', key: 'sep-owners' },
    ...tagged(groupMenuEntries(group), (action): CombinedAction => ({ owner: 'group', action }), 'group:'),
  ];
}
