// The repository group tree: colours, pure queries that tolerate broken lists, edits that
// answer a new list, and the index of which group holds a repository.

import { useRef } from 'react';
import type { GroupColour, NamedColour, RepoGroup } from '../../api/types';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { HUE_NAMES, HUE_NAME_ABOVE, NAMED_COLOUR_LABELS, PATH_ELLIPSIS, PATH_SEPARATOR, hueLabel } from './texts';

export const NAMED_COLOURS: readonly NamedColour[] = ['secondary', 'emphasised', 'plaven-stack', 'plaven-vacation', 'plaven-billable'];

const NAMED_HUES: Record<NamedColour, number> = {
  secondary: 163,
  emphasised: 248,
  'plaven-stack': 29,
  'plaven-vacation': 43,
  'plaven-billable': 140,
};

/** Most repositories one group may hold directly. */
export const GROUP_REPO_LIMIT = 200;

export interface ColourPaint {
  className: string;
  style?: { '--group-hue': string };
}

const hueStyle = (hue: number) => ({ '--group-hue': String(hue) });

export function colourDot(colour: GroupColour): ColourPaint {
  return typeof colour === 'number' ? { className: 'bg-group-hue', style: hueStyle(colour) } : { className: `bg-${colour}` };
}

export function colourFill(colour: GroupColour): ColourPaint {
  return typeof colour === 'number'
    ? { className: 'bg-token-group-hue', style: hueStyle(colour) }
    : { className: `bg-token-${colour}` };
}

export function colourFlash(colour: GroupColour): ColourPaint {
  return typeof colour === 'number'
    ? { className: 'after:bg-group-hue', style: hueStyle(colour) }
    : { className: `after:bg-${colour}` };
}

export function hueName(hue: number): string {
  for (const [bound, name] of HUE_NAMES) if (hue <= bound) return name;
  return HUE_NAME_ABOVE;
}

export function colourLabel(colour: GroupColour): string {
  return typeof colour === 'number' ? hueLabel(hueName(colour), colour) : NAMED_COLOUR_LABELS[colour];
}

export function colourHue(colour: GroupColour): number {
  return typeof colour === 'number' ? colour : NAMED_HUES[colour];
}

export function nextTopColour(groups: readonly RepoGroup[]): NamedColour {
  const used = new Set(groups.filter((g) => g.parent === null).map((g) => g.color));
  return NAMED_COLOURS.find((c) => !used.has(c)) ?? NAMED_COLOURS[groups.length % NAMED_COLOURS.length]!;
}

// ---- Queries ----------------------------------------------------------------------

const idMaps = new WeakMap<readonly RepoGroup[], Map<string, RepoGroup>>();

function idMap(groups: readonly RepoGroup[]): Map<string, RepoGroup> {
  let map = idMaps.get(groups);
  if (!map) {
    map = new Map();
    for (const g of groups) if (!map.has(g.id)) map.set(g.id, g);
    idMaps.set(groups, map);
  }
  return map;
}

export function findGroup(groups: readonly RepoGroup[], id: string): RepoGroup | null {
  return idMap(groups).get(id) ?? null;
}

/** The chain from the group up to its top-level group; stops at a missing parent or a cycle. */
function upward(groups: readonly RepoGroup[], id: string): RepoGroup[] {
  const chain: RepoGroup[] = [];
  let g = findGroup(groups, id);
  for (let steps = 0; g && steps <= groups.length; steps++) {
    chain.push(g);
    if (g.parent === null) break;
    g = findGroup(groups, g.parent);
  }
  return chain;
}

export function rootGroup(groups: readonly RepoGroup[], id: string): RepoGroup | null {
  const chain = upward(groups, id);
  const top = chain[chain.length - 1];
  return top && top.parent === null ? top : null;
}

export function childGroups(groups: readonly RepoGroup[], parent: string): RepoGroup[] {
  return groups.filter((g) => g.parent === parent);
}

export function ancestorGroups(groups: readonly RepoGroup[], id: string): RepoGroup[] {
  return upward(groups, id).slice(1).reverse();
}

export function subtreeIds(groups: readonly RepoGroup[], id: string): string[] {
  if (!findGroup(groups, id)) return [];
  const out: string[] = [];
  const seen = new Set<string>();
  const visit = (gid: string) => {
    if (seen.has(gid)) return;
    seen.add(gid);
    out.push(gid);
    for (const c of childGroups(groups, gid)) visit(c.id);
  };
  visit(id);
  return out;
}

export function treeOrder(groups: readonly RepoGroup[]): RepoGroup[] {
  const out: RepoGroup[] = [];
  const seen = new Set<string>();
  for (const top of groups.filter((g) => g.parent === null)) {
    for (const id of subtreeIds(groups, top.id)) {
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(findGroup(groups, id)!);
    }
  }
  return out;
}

export function groupDepth(groups: readonly RepoGroup[], id: string): number {
  return Math.max(0, upward(groups, id).length - 1);
}

export function groupPathNames(groups: readonly RepoGroup[], id: string, from?: string): string[] {
  const chain = upward(groups, id).reverse();
  if (from !== undefined) {
    const at = chain.findIndex((g) => g.id === from);
    if (at >= 0) return chain.slice(at + 1).map((g) => g.name);
  }
  return chain.map((g) => g.name);
}

export function shortPath(names: readonly string[]): string[] {
  return names.length <= 2 ? [...names] : [names[0]!, PATH_ELLIPSIS, names[names.length - 1]!];
}

export function effectiveColour(groups: readonly RepoGroup[], id: string): GroupColour {
  for (const g of upward(groups, id)) if (g.color !== null) return g.color;
  return 'secondary';
}

export interface MoveTarget {
  id: string;
  label: string;
  current: boolean;
}

export function moveTargets(groups: readonly RepoGroup[], id: string): MoveTarget[] {
  const group = findGroup(groups, id);
  if (!group) return [];
  const excluded = new Set(subtreeIds(groups, id));
  return treeOrder(groups)
    .filter((g) => !excluded.has(g.id))
    .map((g) => ({ id: g.id, label: shortPath(groupPathNames(groups, g.id)).join(PATH_SEPARATOR), current: group.parent === g.id }));
}

// ---- Edits ------------------------------------------------------------------------

function withoutRepo(group: RepoGroup, key: string, platform: Platform): RepoGroup {
  const repos = group.repos.filter((r) => pathKey(r, platform) !== key);
  return repos.length === group.repos.length ? group : { ...group, repos };
}

export function addGroup(
  groups: readonly RepoGroup[],
  { id, name, path }: { id: string; name: string; path: string | null },
  platform: Platform,
): RepoGroup[] {
  const colour = nextTopColour(groups);
  const rest = path === null ? [...groups] : groups.map((g) => withoutRepo(g, pathKey(path, platform), platform));
  return [...rest, { id, name, color: colour, parent: null, repos: path === null ? [] : [path], profile: null }];
}

export function renameGroup(groups: readonly RepoGroup[], id: string, name: string): RepoGroup[] {
  return groups.map((g) => (g.id === id ? { ...g, name } : g));
}

export function setGroupColour(groups: readonly RepoGroup[], id: string, colour: GroupColour | null): RepoGroup[] {
  return groups.map((g) => (g.id === id && !(colour === null && g.parent === null) ? { ...g, color: colour } : g));
}

export function moveGroupBefore(groups: readonly RepoGroup[], id: string, before: string | null): readonly RepoGroup[] {
  const from = groups.findIndex((g) => g.id === id);
  if (from < 0 || before === id) return groups;
  const moving = groups[from]!;
  const rest = groups.filter((_, i) => i !== from);
  const at = before === null ? -1 : rest.findIndex((g) => g.id === before);
  const next = at < 0 ? [...rest, moving] : [...rest.slice(0, at), moving, ...rest.slice(at)];
  return next.every((g, i) => g === groups[i]) ? groups : next;
}

export function placeRepo(
  groups: readonly RepoGroup[],
  path: string,
  groupId: string,
  platform: Platform,
  before?: string | null,
): readonly RepoGroup[] {
  const target = findGroup(groups, groupId);
  if (!target) return groups;
  const key = pathKey(path, platform);
  const beforeKey = before == null ? null : pathKey(before, platform);
  if (beforeKey === key && target.repos.some((r) => pathKey(r, platform) === key)) return groups;
  return groups.map((g) => {
    const cleared = withoutRepo(g, key, platform);
    if (g !== target) return cleared;
    const at = beforeKey === null ? -1 : cleared.repos.findIndex((r) => pathKey(r, platform) === beforeKey);
    const repos = at < 0 ? [...cleared.repos, path] : [...cleared.repos.slice(0, at), path, ...cleared.repos.slice(at)];
    return { ...g, repos };
  });
}

export function removeRepo(groups: readonly RepoGroup[], path: string, platform: Platform): RepoGroup[] {
  const key = pathKey(path, platform);
  return groups.map((g) => withoutRepo(g, key, platform));
}

export function addSubgroup(
  groups: readonly RepoGroup[],
  { id, name, parent }: { id: string; name: string; parent: string },
): readonly RepoGroup[] {
  if (!findGroup(groups, parent)) return groups;
  return [...groups, { id, name, color: null, parent, repos: [], profile: null }];
}

export function reparentGroup(
  groups: readonly RepoGroup[],
  id: string,
  parent: string | null,
  before?: string | null,
): readonly RepoGroup[] {
  const group = findGroup(groups, id);
  if (!group) return groups;
  if (parent !== null && (!findGroup(groups, parent) || subtreeIds(groups, id).includes(parent))) return groups;
  const moved: RepoGroup =
    parent === null
      ? { ...group, parent: null, color: effectiveColour(groups, id), profile: group.profile }
      : { ...group, parent, color: null, profile: null };
  if (before === id) return groups.map((g) => (g === group ? moved : g));
  const rest = groups.filter((g) => g !== group);
  const anchor = before == null ? -1 : rest.findIndex((g) => g.id === before && g.parent === parent);
  return anchor < 0 ? [...rest, moved] : [...rest.slice(0, anchor), moved, ...rest.slice(anchor)];
}

// ---- Index ------------------------------------------------------------------------

export interface GroupIndex {
  groupOf(path: string): { id: string } | null;
  direct(id: string): readonly string[];
  subtree(id: string): readonly string[];
  count(id: string): number;
  full(id: string): boolean;
}

export function buildGroupIndex(groups: readonly RepoGroup[], platform: Platform): GroupIndex {
  const owner = new Map<string, { id: string }>();
  const directRepos = new Map<string, string[]>();
  for (const g of groups) {
    if (directRepos.has(g.id)) continue; // a duplicate id: the first one counts
    const record = { id: g.id };
    const own: string[] = [];
    for (const repo of g.repos) {
      const key = pathKey(repo, platform);
      if (owner.has(key)) continue;
      owner.set(key, record);
      own.push(repo);
    }
    directRepos.set(g.id, own);
  }
  const subtreeCache = new Map<string, string[]>();
  const subtree = (id: string): string[] => {
    let list = subtreeCache.get(id);
    if (!list) {
      list = subtreeIds(groups, id).flatMap((gid) => directRepos.get(gid) ?? []);
      subtreeCache.set(id, list);
    }
    return list;
  };
  return {
    groupOf: (path) => owner.get(pathKey(path, platform)) ?? null,
    direct: (id) => directRepos.get(id) ?? [],
    subtree,
    count: (id) => subtree(id).length,
    full: (id) => (findGroup(groups, id)?.repos.length ?? 0) >= GROUP_REPO_LIMIT,
  };
}

function sameShape(a: readonly RepoGroup[], b: readonly RepoGroup[]): boolean {
  return a.length === b.length && a.every((g, i) => g.id === b[i]!.id && g.parent === b[i]!.parent && g.repos === b[i]!.repos);
}

/** The index for a view, rebuilt only when the platform or the groups' ids, parents or repository lists change. */
export function useGroupIndex(groups: readonly RepoGroup[], platform: Platform): GroupIndex {
  const memo = useRef<{ groups: readonly RepoGroup[]; platform: Platform; index: GroupIndex } | null>(null);
  if (!memo.current || memo.current.platform !== platform || !sameShape(memo.current.groups, groups)) {
    memo.current = { groups, platform, index: buildGroupIndex(groups, platform) };
  }
  return memo.current.index;
}
