// The refs sidebar's sections: local branches as a folder tree, remotes with their branches,
// tags (also those only on a remote), worktrees and stashes, narrowed by the filter text and,
// when a scope is chosen, by the branches the branch report allows.

import type { BranchReportRow, RefList, StashEntry } from '../../api/types';
import { inScope, type Scope } from '../branches/model';
import { BRANCHES_TEXTS } from '../branches/texts';

export type SectionId = 'local' | 'remote' | 'tags' | 'worktrees' | 'stashes';

export const SECTION_TITLES: Record<SectionId, string> = { local: 'Local', remote: 'Remote', tags: 'Tags', worktrees: 'Worktrees', stashes: 'Stashes' };

export type Worktree = RefList['worktrees'][number];

export type SidebarRef =
  | { kind: 'local'; name: string }
  | { kind: 'remote'; remote: string; name: string }
  | { kind: 'tag'; name: string }
  | { kind: 'stash'; entry: StashEntry }
  | { kind: 'worktree'; worktree: Worktree };

export interface SidebarItem {
  name: string;
  /** The commit it points at; null for a tag that is only on remotes. */
  target: string | null;
  current: boolean;
  /** The branch is checked out in another worktree. */
  held: boolean;
  /** The remotes that have this tag. */
  remotes: readonly string[];
  ref: SidebarRef;
}

export type TreeNode =
  | { kind: 'leaf'; key: string; label: string; index: number }
  | { kind: 'folder'; key: string; label: string; children: TreeNode[]; remote?: { name: string; url: string | null } };

export interface Section {
  id: SectionId;
  title: string;
  items: SidebarItem[];
  tree: TreeNode[];
  /** The detached HEAD's commit, shown first in Local. */
  detached: string | null;
  /** With a scope: how many branches there are in all. */
  total?: number;
}

export type { Scope };

export interface SidebarInput {
  refs: RefList;
  filter: string;
  stashes: readonly StashEntry[];
  /** Tag → the remotes that have it. */
  remoteTags: ReadonlyMap<string, readonly string[]>;
  /** Full ref names a scope allows; null without a scope. */
  allowed: ReadonlySet<string> | null;
}

const byLabel = (a: { label: string }, b: { label: string }) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0);

/** Names split at "/" into folders; in each folder sub-folders first, then leaves, each sorted by label. */
export function folderTree(keyRoot: string, leafKey: string, names: readonly { name: string; index: number }[]): TreeNode[] {
  interface Draft {
    folders: Map<string, Draft>;
    leaves: { label: string; index: number; name: string }[];
  }
  const root: Draft = { folders: new Map(), leaves: [] };
  for (const { name, index } of names) {
    const parts = name.split('/');
    let at = root;
    for (const part of parts.slice(0, -1)) {
      let next = at.folders.get(part);
      if (!next) {
        next = { folders: new Map(), leaves: [] };
        at.folders.set(part, next);
      }
      at = next;
    }
    at.leaves.push({ label: parts[parts.length - 1]!, index, name });
  }
  const build = (d: Draft, path: string): TreeNode[] => {
    const folders = [...d.folders.entries()]
      .map(([label, sub]): TreeNode => ({ kind: 'folder', key: `${keyRoot}/${path}${label}`, label, children: build(sub, `${path}${label}/`) }))
      .sort(byLabel);
    const leaves = d.leaves.map((l): TreeNode => ({ kind: 'leaf', key: `${leafKey}:${l.name}`, label: l.label, index: l.index })).sort(byLabel);
    return [...folders, ...leaves];
  };
  return build(root, '');
}

const flatLeaves = (section: SectionId, items: readonly SidebarItem[], label: (i: SidebarItem) => string): TreeNode[] =>
  items.map((item, index) => ({ kind: 'leaf', key: `${section}:${item.name}`, label: label(item), index }));

export const stashLabel = (s: StashEntry) => (s.summary.trim() !== '' ? s.summary : `Changes on ${s.parent.slice(0, 7)}`);

export function buildSections(input: SidebarInput): Section[] {
  const { refs, allowed } = input;
  const filter = input.filter.trim().toLowerCase();
  const matches = (text: string | null | undefined) => filter === '' || (text ?? '').toLowerCase().includes(filter);
  const ok = (full: string) => allowed === null || allowed.has(full);
  const scoped = allowed !== null;

  // Local branches.
  const localItems: SidebarItem[] = refs.local
    .filter((b) => matches(b.name) && ok(`refs/heads/${b.name}`))
    .map((b) => ({ name: b.name, target: b.target, current: b.isHead, held: b.worktree !== null, remotes: [], ref: { kind: 'local', name: b.name } }));
  const detached = !scoped && refs.head.branch === null && refs.head.target !== null && matches('head') ? refs.head.target : null;
  const local: Section = {
    id: 'local',
    title: SECTION_TITLES.local,
    items: localItems,
    tree: folderTree('local', 'local', localItems.map((i, index) => ({ name: i.name, index }))),
    detached,
  };

  // Remotes: the configured ones, and those only known from their branches.
  const urls = new Map<string, string | null>(refs.remotes.map((r) => [r.name, r.url]));
  for (const b of refs.remote) if (!urls.has(b.remote)) urls.set(b.remote, null);
  const remoteItems: SidebarItem[] = [];
  const remoteTree: TreeNode[] = [];
  for (const name of [...urls.keys()].sort()) {
    const url = urls.get(name) ?? null;
    const whole = matches(name) || (url !== null && matches(url));
    const branches = refs.remote.filter((b) => b.remote === name && (whole || matches(`${name}/${b.name}`)) && ok(`refs/remotes/${name}/${b.name}`));
    if (!whole && branches.length === 0) continue;
    const first = remoteItems.length;
    for (const b of branches) remoteItems.push({ name: `${name}/${b.name}`, target: b.target, current: false, held: false, remotes: [], ref: { kind: 'remote', remote: name, name: b.name } });
    const children = folderTree(`remote/${name}`, 'remote', branches.map((b, i) => ({ name: b.name, index: first + i }))).map((n) => rekey(n, name));
    remoteTree.push({ kind: 'folder', key: `remote/${name}`, label: name, children, remote: { name, url } });
  }
  const remote: Section = { id: 'remote', title: SECTION_TITLES.remote, items: remoteItems, tree: remoteTree, detached: null };

  if (scoped) {
    const sections = [
      { ...local, total: refs.local.length },
      { ...remote, total: refs.remote.length },
    ];
    return filter === '' ? sections : sections.filter((s) => s.tree.length > 0 || s.detached !== null);
  }

  // Tags: local ones with the remotes that also have them, then those only on remotes.
  const localTags = new Set(refs.tags.map((t) => t.name));
  const tagItems: SidebarItem[] = refs.tags
    .filter((t) => matches(t.name))
    .map((t) => ({ name: t.name, target: t.target, current: false, held: false, remotes: input.remoteTags.get(t.name) ?? [], ref: { kind: 'tag', name: t.name } }));
  for (const [name, remotes] of [...input.remoteTags.entries()].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))) {
    if (!localTags.has(name) && remotes.length > 0 && matches(name)) tagItems.push({ name, target: null, current: false, held: false, remotes, ref: { kind: 'tag', name } });
  }
  const tags: Section = { id: 'tags', title: SECTION_TITLES.tags, items: tagItems, tree: flatLeaves('tags', tagItems, (i) => i.name), detached: null };

  const sections: Section[] = [local, remote, tags];
  if (refs.worktrees.length > 1) {
    const items: SidebarItem[] = refs.worktrees
      .filter((w) => matches(w.name) || (w.branch !== null && matches(w.branch)))
      .map((w) => ({ name: w.path, target: w.target, current: w.current, held: false, remotes: [], ref: { kind: 'worktree', worktree: w } }));
    sections.push({ id: 'worktrees', title: SECTION_TITLES.worktrees, items, tree: flatLeaves('worktrees', items, (i) => (i.ref as { worktree: Worktree }).worktree.name), detached: null });
  }
  const stashItems: SidebarItem[] = input.stashes
    .filter((s) => matches(s.message))
    .map((s) => ({ name: `stash@{${s.index}}`, target: s.sha, current: false, held: false, remotes: [], ref: { kind: 'stash', entry: s } }));
  sections.push({ id: 'stashes', title: SECTION_TITLES.stashes, items: stashItems, tree: flatLeaves('stashes', stashItems, (i) => stashLabel((i.ref as { entry: StashEntry }).entry)), detached: null });

  return filter === '' ? sections : sections.filter((s) => s.tree.length > 0 || s.detached !== null);
}

// Folders under a remote are keyed by the remote's path; leaves by the remote and the branch.
function rekey(node: TreeNode, remote: string): TreeNode {
  if (node.kind === 'leaf') return { ...node, key: `remote:${remote}/${node.key.slice('remote:'.length)}` };
  return { ...node, children: node.children.map((c) => rekey(c, remote)) };
}

/** The full ref names a scope allows, from the branch report's rows. */
export function allowedByScope(scope: Scope, rows: readonly BranchReportRow[] | null): ReadonlySet<string> | null {
  if (scope === 'all' || rows === null) return null;
  return new Set(rows.filter((r) => inScope(r, scope)).map((r) => r.refName));
}

/** The chip of a contributed branch of another author: "with {first word of their name}". */
export function ownerChip(row: BranchReportRow | undefined, scope: Scope): string | null {
  if (scope === 'all' || !row || row.ownership !== 'contributed' || !row.otherAuthor) return null;
  return BRANCHES_TEXTS.owner(row.otherAuthor);
}

/** A section's count: "{n}", or "{n} of {total}" when scoped; leaving items are not counted. */
export function sectionCount(section: Section, leaving: (item: SidebarItem) => boolean): string {
  const n = section.items.filter((i) => !leaving(i)).length;
  return section.total === undefined ? `${n}` : `${n} of ${section.total}`;
}

/**
 * The sections whose shown count dropped because something in them started leaving: their
 * number pops. `counts` holds the last shown counts and is brought up to date.
 */
export function poppedSections(counts: Map<SectionId, number>, sections: readonly Section[], leaving: (item: SidebarItem) => boolean): SectionId[] {
  const popped: SectionId[] = [];
  for (const s of sections) {
    const shown = s.items.filter((i) => !leaving(i)).length;
    const last = counts.get(s.id);
    if (last !== undefined && shown < last && s.items.some(leaving)) popped.push(s.id);
    counts.set(s.id, shown);
  }
  return popped;
}

/** The full ref name of a branch item (for drag and leaving marks), or null. */
export function itemRef(item: SidebarItem): string | null {
  if (item.ref.kind === 'local') return `refs/heads/${item.ref.name}`;
  if (item.ref.kind === 'remote') return `refs/remotes/${item.ref.remote}/${item.ref.name}`;
  return null;
}

// ---- Visible rows, for the keys -------------------------------------------------------------

export type VisibleRow =
  | { kind: 'section'; key: string; level: 1; section: SectionId; expandable: boolean; expanded: boolean; parent: null }
  | { kind: 'folder'; key: string; level: number; section: SectionId; node: TreeNode & { kind: 'folder' }; expandable: boolean; expanded: boolean; parent: string }
  | { kind: 'leaf'; key: string; level: number; section: SectionId; item: SidebarItem; label: string; expandable: false; expanded: false; parent: string }
  | { kind: 'detached'; key: string; level: 2; section: 'local'; sha: string; expandable: false; expanded: false; parent: string };

/** The rows in the order shown; folders and sections in `collapsed` hide their children (never while filtering). */
export function visibleRows(sections: readonly Section[], collapsed: ReadonlySet<string>, filtering: boolean): VisibleRow[] {
  const out: VisibleRow[] = [];
  const open = (key: string) => filtering || !collapsed.has(key);
  const walk = (section: Section, nodes: readonly TreeNode[], level: number, parent: string) => {
    for (const n of nodes) {
      if (n.kind === 'leaf') out.push({ kind: 'leaf', key: n.key, level, section: section.id, item: section.items[n.index]!, label: n.label, expandable: false, expanded: false, parent });
      else {
        const expanded = open(n.key);
        out.push({ kind: 'folder', key: n.key, level, section: section.id, node: n, expandable: n.children.length > 0, expanded: expanded && n.children.length > 0, parent });
        if (expanded) walk(section, n.children, level + 1, n.key);
      }
    }
  };
  for (const s of sections) {
    const empty = s.tree.length === 0 && s.detached === null;
    const expanded = open(s.id);
    out.push({ kind: 'section', key: s.id, level: 1, section: s.id, expandable: !empty, expanded: expanded && !empty, parent: null });
    if (!expanded) continue;
    if (s.detached !== null) out.push({ kind: 'detached', key: 'local:HEAD', level: 2, section: 'local', sha: s.detached, expandable: false, expanded: false, parent: s.id });
    walk(s, s.tree, 2, s.id);
  }
  return out;
}

export type TreeMove = { focus: string } | { toggle: string; open: boolean } | null;

/** What a key does on the focused row: move the focus, or open or close a node. */
export function treeKey(key: string, rows: readonly VisibleRow[], focused: string, filtering: boolean): TreeMove {
  const at = rows.findIndex((r) => r.key === focused);
  if (at < 0) return rows.length > 0 ? { focus: rows[0]!.key } : null;
  const row = rows[at]!;
  switch (key) {
    case 'ArrowDown':
      return at + 1 < rows.length ? { focus: rows[at + 1]!.key } : null;
    case 'ArrowUp':
      return at > 0 ? { focus: rows[at - 1]!.key } : null;
    case 'Home':
      return { focus: rows[0]!.key };
    case 'End':
      return { focus: rows[rows.length - 1]!.key };
    case 'ArrowRight':
      if (!row.expandable) return null;
      if (!row.expanded) return { toggle: row.key, open: true };
      return at + 1 < rows.length ? { focus: rows[at + 1]!.key } : null;
    case 'ArrowLeft':
      if (row.expandable && row.expanded && !filtering) return { toggle: row.key, open: false };
      return row.parent !== null ? { focus: row.parent } : null;
    default:
      return null;
  }
}

/** Screen-reader text after a tag's name: which remotes have it. */
export function tagRemotesText(item: SidebarItem): string {
  if (item.remotes.length === 0) return '';
  return item.target === null ? `, only on ${item.remotes.join(', ')}` : `, on ${item.remotes.join(', ')}`;
}

// ---- Rows that went ------------------------------------------------------------------------

export interface DepartedRow {
  row: VisibleRow;
  /** Where its copy stands among the new rows. */
  at: number;
}

/**
 * The rows that were being deleted and are now gone, each with the place its copy takes among
 * the new rows: branches, remote branches, worktrees and remote roots. A remote root's own
 * branches go with it, so they leave no copies of their own.
 */
export function departedRows(prev: readonly VisibleRow[], next: readonly VisibleRow[], wasLeaving: (row: VisibleRow) => boolean): DepartedRow[] {
  const present = new Set(next.map((r) => r.key));
  const roots = new Set(prev.filter((r) => r.kind === 'folder' && r.node.remote && !present.has(r.key) && wasLeaving(r)).map((r) => r.key));
  const out: DepartedRow[] = [];
  let kept = 0;
  for (const r of prev) {
    if (present.has(r.key)) {
      kept++;
      continue;
    }
    const copied = r.kind === 'leaf' ? r.item.ref.kind === 'local' || r.item.ref.kind === 'remote' || r.item.ref.kind === 'worktree' : r.kind === 'folder' && r.node.remote !== undefined;
    if (!copied || !wasLeaving(r)) continue;
    if (r.kind === 'leaf' && [...roots].some((root) => r.parent === root || r.parent.startsWith(`${root}/`))) continue;
    out.push({ row: r, at: kept + out.length });
  }
  return out;
}
