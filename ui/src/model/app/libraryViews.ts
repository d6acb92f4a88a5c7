// The start page's views into the library: GitHub owners and folders with their counts and
// colours, and the library list: rows of a view, filtered, ranked, sorted and split into
// recency sections.

import type { LibraryEntry } from '../../api/library';
import type { GroupColour, NamedColour, RepoGroup } from '../../api/settings';
import { NAMED_COLOURS, effectiveColour, findGroup, groupPathNames, shortPath, subtreeIds, type GroupIndex } from '../groups/groups';
import { displayPath, isInside, naturalCompare, pathKey, repoLabel } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { remoteKey } from '../../lib/remotes';
import { folderName, parentFolder } from '../../lib/names';

export type LibraryViewChoice =
  | { kind: 'all' }
  | { kind: 'missing' }
  | { kind: 'group'; id: string }
  | { kind: 'owner'; owner: string }
  | { kind: 'folder'; path: string };

export function sameView(a: LibraryViewChoice, b: LibraryViewChoice): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'group') return a.id === (b as typeof a).id;
  if (a.kind === 'owner') return a.owner.toLowerCase() === (b as typeof a).owner.toLowerCase();
  if (a.kind === 'folder') return a.path === (b as typeof a).path;
  return true;
}

export interface RailEntry {
  key: string;
  label: string;
  count: number;
  inNoGroup: number;
}

export type OwnerColour = { kind: 'named'; colour: NamedColour } | { kind: 'lane'; lane: number };

const GITHUB_HOST = 'github.com';

/** The GitHub owner a clone address names, as written, or null. */
export function githubOwner(url: string | null): string | null {
  if (!url) return null;
  const parts = remoteKey(url).split('/');
  return parts[0]?.toLowerCase() === GITHUB_HOST && parts[1] ? parts[1] : null;
}

function railOrder(a: RailEntry, b: RailEntry): number {
  return b.count - a.count || naturalCompare(a.label, b.label);
}

export function libraryOwners(entries: readonly LibraryEntry[], index: GroupIndex): RailEntry[] {
  const byKey = new Map<string, RailEntry>();
  for (const e of entries) {
    const owner = githubOwner(e.cloneUrl);
    if (owner === null) continue;
    const key = owner.toLowerCase();
    const entry = byKey.get(key) ?? { key, label: owner, count: 0, inNoGroup: 0 };
    entry.count++;
    if (index.groupOf(e.path) === null) entry.inNoGroup++;
    byKey.set(key, entry);
  }
  return [...byKey.values()].sort(railOrder);
}

const isRoot = (p: string) => p === '/' || /^[A-Za-z]:[\\/]?$/.test(p);

export function libraryFolders(entries: readonly LibraryEntry[], index: GroupIndex, home: string | null, platform: Platform): RailEntry[] {
  const homeKey = home === null ? null : pathKey(home, platform);
  const candidates = new Map<string, RailEntry & { path: string }>();
  for (const e of entries) {
    const parent = parentFolder(e.path);
    const k = pathKey(parent, platform);
    if (isRoot(parent) || k === homeKey || candidates.has(k) || parent === e.path) continue;
    candidates.set(k, { key: parent, path: parent, label: displayPath(parent, home, platform), count: 0, inNoGroup: 0 });
  }
  for (const e of entries) {
    const free = index.groupOf(e.path) === null;
    for (const c of candidates.values()) {
      if (!isInside(e.path, c.path, platform)) continue;
      c.count++;
      if (free) c.inNoGroup++;
    }
  }
  return [...candidates.values()].map(({ key, label, count, inNoGroup }) => ({ key, label, count, inNoGroup })).sort(railOrder);
}

export function ownerHash(name: string): number {
  let h = 0;
  const lower = name.toLowerCase();
  for (let i = 0; i < lower.length; i++) h = (Math.imul(h, 31) + lower.charCodeAt(i)) >>> 0;
  return h;
}

export function ownerColour(owner: string, groups: readonly RepoGroup[]): OwnerColour {
  const h = ownerHash(owner);
  const taken = new Set(groups.filter((g) => g.parent === null).map((g) => g.color));
  const free = NAMED_COLOURS.filter((c) => !taken.has(c));
  return free.length > 0 ? { kind: 'named', colour: free[h % free.length]! } : { kind: 'lane', lane: h % 4 };
}

export function ownerColourClass(c: OwnerColour): string {
  return c.kind === 'named' ? `bg-${c.colour}` : `vorn-lane-${c.lane}`;
}

// ---- The list ---------------------------------------------------------------------------

export interface Highlight {
  in: 'label' | 'path';
  start: number;
  end: number;
}

export interface LibraryRow {
  path: string;
  label: string;
  entry: LibraryEntry | null;
  group: string[];
  groupColour: GroupColour | null;
  sortKey: number | null;
  open: boolean;
  missing: boolean;
  changes: number | null;
  shownPath: string;
  tier: number | null;
  highlight: Highlight | null;
}

export type ListItem = { kind: 'section'; title: 'Today' | 'This week' | 'Earlier'; count: number } | { kind: 'row'; row: LibraryRow };

export interface ListInput {
  entries: readonly LibraryEntry[];
  missing: ReadonlySet<string>;
  aliases: Readonly<Record<string, string>>;
  groups: readonly RepoGroup[];
  index: GroupIndex;
  view: LibraryViewChoice;
  query: string;
  sort: 'recent' | 'name';
  now: number;
  open: ReadonlySet<string>;
  changes: ReadonlyMap<string, number>;
  home: string | null;
  platform: Platform;
}

export interface ListResult {
  items: ListItem[];
  rows: LibraryRow[];
  total: number;
  matched: number;
}

function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

export function sortKey(entry: LibraryEntry | null): number | null {
  if (!entry) return null;
  const opened = parseTime(entry.lastOpened);
  if (opened !== null) return opened;
  return entry.addedBy === 'cloned' || entry.addedBy === 'created' ? parseTime(entry.addedAt) : null;
}

/** The first place the query starts a word of the label. */
function wordStart(label: string, q: string): number {
  const lower = label.toLowerCase();
  for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + 1)) {
    if (i === 0) return i;
    const before = label[i - 1]!;
    if ('-_. '.includes(before)) return i;
    if (/[a-z]/.test(before) && /[A-Z]/.test(label[i]!)) return i;
  }
  return -1;
}

export function matchTier(row: Pick<LibraryRow, 'label' | 'path' | 'shownPath' | 'entry' | 'group'>, q: string): { tier: number; highlight: Highlight | null } | null {
  const label = row.label.toLowerCase();
  if (label.startsWith(q)) return { tier: 0, highlight: { in: 'label', start: 0, end: q.length } };
  const word = wordStart(row.label, q);
  if (word >= 0) return { tier: 1, highlight: { in: 'label', start: word, end: word + q.length } };
  const inside = label.indexOf(q);
  if (inside >= 0) return { tier: 2, highlight: { in: 'label', start: inside, end: inside + q.length } };
  if (folderName(row.path).toLowerCase().includes(q)) return { tier: 2, highlight: null };
  const inPath = row.shownPath.toLowerCase().indexOf(q);
  if (inPath >= 0) return { tier: 3, highlight: { in: 'path', start: inPath, end: inPath + q.length } };
  const branch = row.entry?.lastBranch?.toLowerCase() ?? '';
  if (branch.includes(q) || row.group.join(' ').toLowerCase().includes(q)) return { tier: 4, highlight: null };
  return null;
}

export function recency(a: Pick<LibraryRow, 'sortKey' | 'label'>, b: Pick<LibraryRow, 'sortKey' | 'label'>): number {
  if (a.sortKey !== b.sortKey) {
    if (a.sortKey === null) return 1;
    if (b.sortKey === null) return -1;
    return b.sortKey - a.sortKey;
  }
  return naturalCompare(a.label, b.label);
}

function localMidnight(now: number, daysBack: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - daysBack);
  return d.getTime();
}

function viewPaths(input: ListInput): Array<{ path: string; entry: LibraryEntry | null }> {
  const { entries, view, platform } = input;
  switch (view.kind) {
    case 'group': {
      const byKey = new Map(entries.map((e) => [pathKey(e.path, platform), e]));
      const seen = new Set<string>();
      const out: Array<{ path: string; entry: LibraryEntry | null }> = [];
      for (const gid of subtreeIds(input.groups, view.id)) {
        for (const p of input.index.direct(gid)) {
          const k = pathKey(p, platform);
          if (seen.has(k)) continue;
          seen.add(k);
          const entry = byKey.get(k) ?? null;
          out.push({ path: entry?.path ?? p, entry });
        }
      }
      return out;
    }
    case 'owner':
      return entries.filter((e) => githubOwner(e.cloneUrl)?.toLowerCase() === view.owner.toLowerCase()).map((e) => ({ path: e.path, entry: e }));
    case 'folder':
      return entries.filter((e) => isInside(e.path, view.path, platform)).map((e) => ({ path: e.path, entry: e }));
    case 'missing':
      return entries.filter((e) => input.missing.has(pathKey(e.path, platform))).map((e) => ({ path: e.path, entry: e }));
    default:
      return entries.map((e) => ({ path: e.path, entry: e }));
  }
}

function groupNames(input: ListInput, path: string): { names: string[]; colour: GroupColour | null } {
  const g = input.index.groupOf(path);
  if (!g || !findGroup(input.groups, g.id)) return { names: [], colour: null };
  const colour = effectiveColour(input.groups, g.id);
  if (input.view.kind === 'group') {
    if (g.id === input.view.id) return { names: [findGroup(input.groups, g.id)!.name], colour };
    return { names: groupPathNames(input.groups, g.id, input.view.id), colour };
  }
  return { names: groupPathNames(input.groups, g.id), colour };
}

export function libraryList(input: ListInput): ListResult {
  const { platform } = input;
  const rows: LibraryRow[] = viewPaths(input).map(({ path, entry }) => {
    const key = pathKey(path, platform);
    const { names, colour } = groupNames(input, path);
    return {
      path,
      label: repoLabel(path, input.aliases[path] ?? null),
      entry,
      group: names,
      groupColour: colour,
      sortKey: sortKey(entry),
      open: input.open.has(key),
      missing: input.missing.has(key),
      changes: input.changes.get(key) ?? null,
      shownPath: displayPath(path, input.home, platform),
      tier: null,
      highlight: null,
    };
  });
  const total = rows.length;
  const q = input.query.trim().toLowerCase();
  if (q !== '') {
    const matched: LibraryRow[] = [];
    for (const r of rows) {
      const m = matchTier(r, q);
      if (m) matched.push({ ...r, tier: m.tier, highlight: m.highlight });
    }
    matched.sort((a, b) => a.tier! - b.tier! || recency(a, b));
    return { items: matched.map((row) => ({ kind: 'row', row })), rows: matched, total, matched: matched.length };
  }
  const sectioned = input.sort === 'recent' && (input.view.kind === 'all' || input.view.kind === 'group');
  if (input.sort === 'name' && (input.view.kind === 'all' || input.view.kind === 'group')) rows.sort((a, b) => naturalCompare(a.label, b.label));
  else rows.sort(recency);
  if (!sectioned) return { items: rows.map((row) => ({ kind: 'row', row })), rows, total, matched: total };
  const today = localMidnight(input.now, 0);
  const week = localMidnight(input.now, 6);
  const sectionOf = (r: LibraryRow) => (r.sortKey !== null && r.sortKey >= today ? 'Today' : r.sortKey !== null && r.sortKey >= week ? 'This week' : 'Earlier');
  const items: ListItem[] = [];
  let header: Extract<ListItem, { kind: 'section' }> | null = null;
  for (const row of rows) {
    const title = sectionOf(row);
    if (!header || header.title !== title) {
      header = { kind: 'section', title, count: 0 };
      items.push(header);
    }
    header.count++;
    items.push({ kind: 'row', row });
  }
  return { items, rows, total, matched: total };
}

export function groupCrumbs(names: readonly string[]): string[] {
  return shortPath(names);
}
