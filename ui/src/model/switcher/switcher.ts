// The switcher's items: every repository the window knows, ranked as the library ranks them.

import type { LibraryEntry } from '../../api/library';
import type { GroupColour, RepoGroup } from '../../api/settings';
import { effectiveColour, findGroup, type GroupIndex } from '../groups/groups';
import { parentFolder } from '../../lib/names';
import { displayPath, pathKey, repoLabel } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { matchTier, recency, sortKey, type Highlight } from '../app/libraryViews';

export const SWITCHER_ROWS = 50;

export interface SwitcherItem {
  path: string;
  label: string;
  parentLine: string;
  open: boolean;
  missing: boolean;
  colour: GroupColour | null;
  entry: LibraryEntry | null;
  shownPath: string;
  group: string[];
  sortKey: number | null;
  highlight: Highlight | null;
}

export interface SwitcherInput {
  entries: readonly LibraryEntry[];
  missing: ReadonlySet<string>;
  aliases: Readonly<Record<string, string>>;
  groups: readonly RepoGroup[];
  index: GroupIndex;
  open: ReadonlySet<string>;
  active: string | null;
  home: string | null;
  platform: Platform;
}

/** The library and every path a group lists, less the active repository, most recent first. */
export function switcherItems(input: SwitcherInput): SwitcherItem[] {
  const { platform, home } = input;
  const seen = new Set<string>();
  const activeKey = input.active === null ? null : pathKey(input.active, platform);
  const candidates: { path: string; entry: LibraryEntry | null }[] = [];
  const take = (path: string, entry: LibraryEntry | null) => {
    const key = pathKey(path, platform);
    if (seen.has(key)) return;
    seen.add(key);
    if (key !== activeKey) candidates.push({ path, entry });
  };
  for (const e of input.entries) take(e.path, e);
  for (const g of input.groups) for (const p of g.repos) take(p, null);
  const items = candidates.map(({ path, entry }) => {
    const key = pathKey(path, platform);
    const g = input.index.groupOf(path);
    const group = g ? findGroup(input.groups, g.id) : null;
    const parent = displayPath(parentFolder(path), home, platform);
    return {
      path,
      label: repoLabel(path, input.aliases[path] ?? null),
      parentLine: group ? `${group.name} · ${parent}` : parent,
      open: input.open.has(key),
      missing: input.missing.has(key),
      colour: group ? effectiveColour(input.groups, group.id) : null,
      entry,
      shownPath: displayPath(path, home, platform),
      group: group ? [group.name] : [],
      sortKey: sortKey(entry),
      highlight: null,
    };
  });
  return items.sort(recency);
}

export interface SwitcherMatch {
  rows: SwitcherItem[];
  count: string;
}

/** The rows shown for a query (at most 50) and the count beside the field. */
export function matchSwitcher(items: readonly SwitcherItem[], query: string): SwitcherMatch {
  const q = query.trim().toLowerCase();
  if (q === '') return { rows: items.slice(0, SWITCHER_ROWS), count: String(items.length) };
  const ranked: { item: SwitcherItem; tier: number; at: number }[] = [];
  items.forEach((item, at) => {
    const m = matchTier(item, q);
    if (m) ranked.push({ item: { ...item, highlight: m.highlight }, tier: m.tier, at });
  });
  ranked.sort((a, b) => a.tier - b.tier || a.at - b.at);
  return { rows: ranked.slice(0, SWITCHER_ROWS).map((r) => r.item), count: `${ranked.length} of ${items.length}` };
}
