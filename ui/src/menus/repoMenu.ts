// The menu of a repository (on its tab, its row in a group panel, or its group's chip):
// its worktrees, its alias, its group, its profile and closing it.

import type { AiChoice, RepoAi } from '../api/ai';
import type { Profile, ProfileList } from '../api/profiles';
import { CHOICE_LABEL } from '../model/ai/identity';
import { folderName } from '../lib/names';
import type { MenuEntry } from '../kit/ContextMenu';
import { worktreeEntries } from '../kit/worktreeMenu';
import type { RepoAction, RepoMenuGroups, RepoMenuInput, RepoMenuProfiles } from '../model/menus/inputs';
import { newTopRefusal } from '../model/groups/editing';
import { findGroup } from '../model/groups/groups';
import { profileTags, tagsText } from '../model/settings/profiles';
import { GROUP_TEXTS as G } from '../model/groups/texts';
import { TAB_MENU_TEXTS, AI_MENU_TEXTS } from '../model/menus/texts';

export { nameProblem } from '../model/groups/editing';
export type { RepoAction, RepoMenuAi, RepoMenuGroups, RepoMenuInput, RepoMenuProfiles } from '../model/menus/inputs';

export function repoMenuEntries(m: RepoMenuInput): MenuEntry<RepoAction>[] {
  const T = TAB_MENU_TEXTS;
  const out: MenuEntry<RepoAction>[] = [];
  if (m.worktrees && m.worktrees.worktrees.length > 1) {
    const entries = worktreeEntries(m.worktrees).map((e): MenuEntry<RepoAction> =>
      e.kind === 'item' ? { ...e, action: { kind: 'worktree', action: e.action } } : (e as MenuEntry<RepoAction>),
    );
    out.push({ kind: 'submenu', key: 'worktree', label: T.worktree, entries }, { kind: 'separator', key: 'sep-worktree' });
  }
  out.push({ kind: 'item', key: 'alias', label: T.setAlias, action: { kind: 'alias' }, icon: 'rename' });
  if (m.alias) out.push({ kind: 'item', key: 'removeAlias', label: T.removeAlias, action: { kind: 'removeAlias' }, icon: 'close' });
  if (m.groups) out.push(...groupEntries(m.groups));
  if (m.profiles) out.push({ kind: 'separator', key: 'sep-profile' }, profileSubmenu(m.profiles));
  if (m.ai) {
    const target = m.ai.target;
    out.push({
      kind: 'submenu',
      key: 'ai',
      label: AI_MENU_TEXTS.ai,
      disabled: 'refusal' in target ? target.refusal : null,
      entries: 'path' in target ? aiMenuEntries(target.path, m.ai.current) : [],
    });
  }
  if (m.closeLabel !== null) {
    out.push({ kind: 'separator', key: 'sep-close' }, { kind: 'item', key: 'close', label: m.closeLabel, action: { kind: 'close' }, disabled: m.closeRefusal, icon: 'close' });
  }
  return out;
}

function groupEntries({ groups, current, full }: RepoMenuGroups): MenuEntry<RepoAction>[] {
  const others = groups.filter((g) => g.id !== current);
  const entries: MenuEntry<RepoAction>[] = others.map((g) => ({
    kind: 'item',
    key: `group:${g.id}`,
    label: g.name,
    action: { kind: 'moveToGroup', id: g.id },
    disabled: full(g.id) ? G.full : null,
    icon: 'group',
  }));
  if (entries.length > 0) entries.push({ kind: 'separator', key: 'sep-new-group' });
  entries.push({ kind: 'item', key: 'newGroup', label: G.newGroupItem, action: { kind: 'newGroup' }, disabled: newTopRefusal(groups), icon: 'group' });
  const out: MenuEntry<RepoAction>[] = [
    { kind: 'separator', key: 'sep-groups' },
    { kind: 'submenu', key: 'groups', label: current === null ? G.addToGroup : G.moveToGroup, entries },
  ];
  const group = current === null ? null : findGroup(groups, current);
  if (group) out.push({ kind: 'item', key: 'leaveGroup', label: G.removeFrom(group.name), action: { kind: 'leaveGroup' }, icon: 'leave' });
  return out;
}

function profileSubmenu(p: RepoMenuProfiles): MenuEntry<RepoAction> {
  const path = 'path' in p.target ? p.target.path : null;
  const item = (key: string, label: string, file: string | null, detail?: string): MenuEntry<RepoAction> => ({
    kind: 'item',
    key,
    label,
    detail,
    action: { kind: 'profile', path: path ?? '', file },
    disabled: p.current === file ? G.currentProfile : null,
    icon: 'user',
  });
  return {
    kind: 'submenu',
    key: 'profile',
    label: G.profile,
    disabled: 'refusal' in p.target ? p.target.refusal : null,
    entries: profileChoices(p.profiles, p.global, item),
  };
}

/** The AI choices of a repository: back to its profile's, or an override; the override in force is disabled. */
export function aiMenuEntries(path: string, current: RepoAi | null): MenuEntry<RepoAction>[] {
  const override = current?.source.kind === 'override' ? current.choice : null;
  const item = (choice: AiChoice): MenuEntry<RepoAction> => ({
    kind: 'item',
    key: choice,
    label: CHOICE_LABEL[choice],
    action: { kind: 'ai', path, choice },
    disabled: override === choice ? AI_MENU_TEXTS.current : null,
    icon: 'sparkle',
  });
  return [
    {
      kind: 'item',
      key: 'profile',
      label: AI_MENU_TEXTS.fromProfile,
      detail: current && current.source.kind !== 'override' ? `${CHOICE_LABEL[current.choice]} ✓` : undefined,
      action: { kind: 'ai', path, choice: null },
      icon: 'sparkle',
    },
    { kind: 'separator', key: 'sep-ai' },
    item('claude'),
    item('copilot'),
    item('none'),
  ];
}

/** "Automatic", then the profiles whose file is present, each with its tags. */
export function profileChoices<A>(
  profiles: readonly Profile[],
  global: Pick<ProfileList['global'], 'default' | 'rules'>,
  item: (key: string, label: string, file: string | null, detail?: string) => MenuEntry<A>,
): MenuEntry<A>[] {
  const present = profiles.filter((x) => !x.missing);
  const entries = [item('auto', G.automatic, null)];
  if (present.length > 0) entries.push({ kind: 'separator', key: 'sep-profiles' });
  for (const x of present) {
    const tags = tagsText(profileTags(x.file, global));
    entries.push(item(`profile:${x.file}`, x.name, x.file, tags === '' ? undefined : tags));
  }
  return entries;
}

/** The alias to write for a name typed in the alias dialog: none when it is the folder name. */
export function aliasFor(path: string, typed: string): string | null {
  const t = typed.trim();
  return t === '' || t === folderName(path) ? null : t;
}

