// Rules applied to a list of groups before it is saved, the impact and application of a
// group's deletion, and the colour clusters the colour picker offers.

import type { GroupColour, RepoGroup } from '../../api/types';
import type { LibraryEntry } from '../../api/types';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import {
  GROUP_REPO_LIMIT,
  NAMED_COLOURS,
  childGroups,
  effectiveColour,
  findGroup,
  nextTopColour,
  subtreeIds,
  type GroupIndex,
} from './groups';
import { GROUP_TEXTS as T } from './texts';

export const MAX_TOP_GROUPS = 32;
export const MAX_ALL_GROUPS = 256;
export const GROUP_NAME_MAX = 64;
/** Hues closer than this join one swatch. */
export const HUE_CLUSTER = 8;

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** Why a (trimmed) name cannot be used, or null; an empty name is only refused when asked. */
export function nameProblem(text: string, emptyRefused = false): string | null {
  const t = text.trim();
  if (t === '') return emptyRefused ? T.giveName : null;
  if ([...t].length > GROUP_NAME_MAX) return T.tooLong;
  if (CONTROL.test(t)) return T.control;
  return null;
}

export const topCount = (groups: readonly RepoGroup[]) => groups.filter((g) => g.parent === null).length;

/** The refusal of one more top-level group, or null. */
export function newTopRefusal(groups: readonly RepoGroup[]): string | null {
  if (topCount(groups) >= MAX_TOP_GROUPS) return T.tooManyTop;
  if (groups.length >= MAX_ALL_GROUPS) return T.tooManyAll;
  return null;
}

/** The refusal of one more subgroup, or null. */
export const newSubRefusal = (groups: readonly RepoGroup[]): string | null => (groups.length >= MAX_ALL_GROUPS ? T.tooManyAll : null);

export interface GroupProblem {
  text: string;
  /** The group it belongs to, or null for the whole list. */
  group: string | null;
}

/** The first problem of the list: the selected group's name first, then every name, then the counts. */
export function groupProblem(groups: readonly RepoGroup[], selected: string | null): GroupProblem | null {
  const sel = selected === null ? undefined : groups.find((g) => g.id === selected);
  for (const g of sel ? [sel, ...groups.filter((x) => x !== sel)] : groups) {
    const text = nameProblem(g.name, true);
    if (text) return { text, group: g.id };
  }
  if (topCount(groups) > MAX_TOP_GROUPS) return { text: T.tooManyTop, group: null };
  if (groups.length > MAX_ALL_GROUPS) return { text: T.tooManyAll, group: null };
  return null;
}

export const trimNames = (groups: readonly RepoGroup[]): RepoGroup[] => groups.map((g) => (g.name.trim() === g.name ? g : { ...g, name: g.name.trim() }));

/** Whether two lists differ in any group's id, name, colour, parent, profile or repositories, or in length. */
export function groupsDiffer(a: readonly RepoGroup[], b: readonly RepoGroup[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((g, i) => {
    const h = b[i]!;
    return (
      g.id !== h.id ||
      g.name !== h.name ||
      g.color !== h.color ||
      g.parent !== h.parent ||
      g.profile !== h.profile ||
      g.repos.length !== h.repos.length ||
      g.repos.some((r, j) => r !== h.repos[j])
    );
  });
}

// ---- Colours -------------------------------------------------------------------------------

export interface HueCluster {
  hue: number;
  names: string[];
}

/** Hues sorted and joined while within 8° of the previous one, the last and first clusters across 0° too. */
export function hueClusters(used: readonly { hue: number; name: string }[]): HueCluster[] {
  const sorted = [...used].sort((a, b) => a.hue - b.hue);
  const out: { hues: number[]; names: string[] }[] = [];
  for (const u of sorted) {
    const last = out[out.length - 1];
    if (last && u.hue - last.hues[last.hues.length - 1]! <= HUE_CLUSTER) {
      last.hues.push(u.hue);
      last.names.push(u.name);
    } else out.push({ hues: [u.hue], names: [u.name] });
  }
  if (out.length > 1) {
    const first = out[0]!;
    const last = out[out.length - 1]!;
    if (first.hues[0]! + 360 - last.hues[last.hues.length - 1]! <= HUE_CLUSTER) {
      out.pop();
      out[0] = { hues: [...last.hues, ...first.hues], names: [...last.names, ...first.names] };
    }
  }
  return out.map((c) => ({ hue: c.hues[0]!, names: c.names }));
}

/** The hue the wheel reads at a point: clockwise from the top, rounded, wrapped to 0..359. */
export function wheelHue(dx: number, dy: number): number {
  const deg = (Math.atan2(dx, -dy) * 180) / Math.PI;
  return ((Math.round(deg) % 360) + 360) % 360;
}

/** A key on the wheel's thumb: 5 (30 with Shift) up or down, wrapping; null for other keys. */
export function stepHue(hue: number, key: string, shift: boolean): number | null {
  const step = shift ? 30 : 5;
  const by = key === 'ArrowRight' || key === 'ArrowUp' ? step : key === 'ArrowLeft' || key === 'ArrowDown' ? -step : null;
  return by === null ? null : (((hue + by) % 360) + 360) % 360;
}

// ---- Deleting ------------------------------------------------------------------------------

export interface DeleteImpact {
  own: number;
  subgroups: { id: string; name: string; count: number }[];
  lifted: number;
  overflow: boolean;
}

export function deleteImpact(groups: readonly RepoGroup[], id: string, index: GroupIndex): DeleteImpact | null {
  const g = findGroup(groups, id);
  if (!g) return null;
  const subs = childGroups(groups, id).map((s) => ({ id: s.id, name: s.name, count: index.count(s.id) }));
  const lifted = subs.reduce((n, s) => n + s.count, 0);
  return {
    own: index.direct(id).length,
    subgroups: subs,
    lifted: subs.length > 0 ? lifted : 0,
    overflow: g.parent === null && topCount(groups) - 1 + subs.length > MAX_TOP_GROUPS,
  };
}

/** Appends repositories to a group only as far as it stays at 200; the rest end in no group. */
function moveUp(groups: RepoGroup[], parent: string | null, repos: readonly string[], platform: Platform): RepoGroup[] {
  if (parent === null || repos.length === 0) return groups;
  return groups.map((g) => {
    if (g.id !== parent) return g;
    const have = new Set(g.repos.map((r) => pathKey(r, platform)));
    const add = repos.filter((r) => !have.has(pathKey(r, platform))).slice(0, Math.max(0, GROUP_REPO_LIMIT - g.repos.length));
    return add.length === 0 ? g : { ...g, repos: [...g.repos, ...add] };
  });
}

/** The list after deleting a group, lifting its direct subgroups into its place or deleting them too. */
export function applyDelete(groups: readonly RepoGroup[], id: string, lift: boolean, platform: Platform): RepoGroup[] {
  const g = findGroup(groups, id);
  if (!g) return [...groups];
  if (!lift) {
    const gone = subtreeIds(groups, id);
    const drop = new Set(gone);
    // Its own repositories first, then its descendants' in tree order.
    const repos = gone.flatMap((sid) => findGroup(groups, sid)!.repos);
    return moveUp(groups.filter((x) => !drop.has(x.id)), g.parent, repos, platform);
  }
  const subs = childGroups(groups, id);
  const topColours = new Set(groups.filter((x) => x.parent === null && x.id !== id).map((x) => x.color));
  let placed: RepoGroup[] = [];
  const lifted = subs.map((s) => {
    if (g.parent !== null) return { ...s, parent: g.parent, color: s.color ?? g.color };
    let colour: GroupColour = effectiveColour(groups, s.id);
    if (topColours.has(colour)) colour = nextTopColour([...groups.filter((x) => x.parent === null && x.id !== id), ...placed]);
    const top: RepoGroup = { ...s, parent: null, color: colour };
    placed = [...placed, top];
    topColours.add(colour);
    return top;
  });
  const subIds = new Set(subs.map((s) => s.id));
  const out: RepoGroup[] = [];
  for (const x of groups) {
    if (x.id === id) out.push(...lifted);
    else if (!subIds.has(x.id)) out.push(x);
  }
  return moveUp(out, g.parent, g.repos, platform);
}

// ---- Library picker ------------------------------------------------------------------------

export interface Candidate {
  path: string;
  /** The group it is in now, or null. */
  group: string | null;
}

/** Library entries that may join the group: not cloning, not already in it; those in no group first. */
export function libraryCandidates(entries: readonly LibraryEntry[], groupId: string, index: GroupIndex, filter: string): Candidate[] {
  const f = filter.toLowerCase();
  const all = entries
    .filter((e) => e.cloning === null && index.groupOf(e.path)?.id !== groupId)
    .filter((e) => f === '' || e.path.toLowerCase().includes(f))
    .map((e) => ({ path: e.path, group: index.groupOf(e.path)?.id ?? null }));
  return [...all.filter((c) => c.group === null), ...all.filter((c) => c.group !== null)];
}

/** The named colours in picker order, for views. */
export const PICKER_COLOURS = NAMED_COLOURS;

/** The error kind a problem is reported under when a save is refused before it is sent. */
export function problemKind(p: GroupProblem): 'nameEmpty' | 'nameTooLong' | 'nameControlChar' | 'tooManyGroups' | 'tooManyAllGroups' {
  if (p.text === T.giveName) return 'nameEmpty';
  if (p.text === T.tooLong) return 'nameTooLong';
  if (p.text === T.control) return 'nameControlChar';
  return p.text === T.tooManyTop ? 'tooManyGroups' : 'tooManyAllGroups';
}
