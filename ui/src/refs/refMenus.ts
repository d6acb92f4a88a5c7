// The entries of the menus on branches, remote branches, tags, remotes, commits, worktrees,
// stashes and the working changes, with each entry's reason when it cannot be chosen; and
// the menu shown after a branch label is dropped on another.

import type { NeedsCheckoutReason } from '../api/squash';
import type { DropOptions, DropReason, RepoStatus, StashEntry, TrackingRecord } from '../api/types';
import type { MenuEntry } from '../kit/ContextMenu';
import type { IconName } from '../kit/Icon';

import type { Worktree } from '../model/refs/sidebar';
import { OPERATION_NAMES } from '../model/repo/texts';
import { changeShasFor, entryTexts } from '../model/terminal/entry';
import { DIALOG_TEXTS, MENU_TEXTS } from '../model/refs/texts';

export type ResetMode = 'soft' | 'mixed' | 'hard';

export type RefAction =
  | { kind: 'checkout'; target: { kind: 'local'; name: string } | { kind: 'remote'; remote: string; name: string } | { kind: 'commit'; sha: string } }
  | { kind: 'createBranch'; at: string; short: string }
  | { kind: 'createTag'; at: string; short: string }
  | { kind: 'rename'; name: string }
  | { kind: 'delete'; name: string; remote: string | null }
  | { kind: 'deleteRemote'; remote: string; name: string }
  | { kind: 'deleteTag'; name: string; remote: string | null }
  | { kind: 'deleteRemoteTag'; remote: string; name: string }
  | { kind: 'deleteWorktree'; path: string; name: string; branch: string | null }
  | { kind: 'openWorktree'; path: string }
  | { kind: 'merge'; source: string }
  | { kind: 'rebase'; onto: string; ontoLabel: string; branch: string | null }
  | { kind: 'stopRebase' }
  | { kind: 'squash' }
  | { kind: 'rebaseCheckout'; branch: string; onto: string; ontoLabel: string }
  | { kind: 'rebaseAi'; branch: string; onto: string; ontoLabel: string }
  | { kind: 'fastForward'; branch: string; to: string }
  | { kind: 'pull' }
  | { kind: 'push'; branch: string; remote: string | null }
  | { kind: 'pushTag'; remote: string; name: string }
  | { kind: 'setUpstream'; branch: string; upstream: string }
  | { kind: 'unsetUpstream'; branch: string }
  | { kind: 'reset'; to: string; mode: ResetMode; label: string }
  | { kind: 'cherryPick'; sha: string }
  | { kind: 'revert'; sha: string }
  | { kind: 'stashSave' }
  | { kind: 'stashApply'; sha: string; pop: boolean }
  | { kind: 'stashDrop'; sha: string; index: number }
  | { kind: 'showConflicts' }
  | { kind: 'openUrl'; url: string }
  | { kind: 'fetchRemote'; remote: string }
  | { kind: 'removeRemote'; remote: string }
  | { kind: 'editRemote'; remote: string }
  | { kind: 'pickUpstream'; branch: string }
  | { kind: 'changeWithClaude'; shas: readonly string[] }
  | { kind: 'deleteWithClaude'; sha: string }
  | { kind: 'askAi'; request: AiAskRequest }
  | { kind: 'copy'; text: string };

/** What a menu asks the AI to explain or review: a commit, a branch against its base, or the working changes. */
export type AiAskRequest =
  | { target: 'commit'; sha: string; job: 'explain' | 'review' }
  | { target: 'branch'; branch: string; base: string; label: string; baseLabel: string; job: 'explain' | 'review' }
  | { target: 'changes' };

export type MenuSubject =
  | { kind: 'local'; name: string }
  | { kind: 'remote'; remote: string; name: string }
  | { kind: 'gone'; branch: string }
  | { kind: 'remoteRoot'; remote: string }
  | { kind: 'commit'; sha: string }
  | { kind: 'head'; sha: string }
  | { kind: 'tag'; name: string; sha: string | null }
  | { kind: 'worktree'; worktree: Worktree }
  | { kind: 'wip' }
  | { kind: 'stash'; entry: StashEntry };

export type DropState = 'loading' | 'failed' | DropOptions | null;

export interface MenuContext {
  status: RepoStatus | null;
  busy: boolean;
  /** The checked-out branch. */
  current: string | null;
  /** The HEAD commit. */
  head: string | null;
  /** Full ref name → commit. */
  tips: ReadonlyMap<string, string>;
  tracking: ReadonlyMap<string, TrackingRecord>;
  remotes: readonly { name: string; url: string | null }[];
  /** Remote branches, as "{remote}/{name}" pairs. */
  remoteBranches: readonly { remote: string; name: string }[];
  worktrees: readonly Worktree[];
  /** The main worktree's path. */
  home: string;
  /** Worktree paths being deleted. */
  deleting: ReadonlySet<string>;
  /** Refs being deleted: refs/heads/…, refs/remotes/…, and remote tags as refs/remote-tags/{remote}/{name}. */
  leaving: ReadonlySet<string>;
  drop: DropState;
  /** Tag → remotes that have it. */
  remoteTags: ReadonlyMap<string, readonly string[]>;
  /** Remotes whose tags are not known yet. */
  unsureRemotes: readonly string[];
  /** The branch being rebased in memory, or null. */
  rebasing?: string | null;
  /** The picked commits: how many, and why they cannot be squashed now. */
  squash?: { count: number; off: string | null } | null;
  /** The tab's AI for the AI rebase: its name, why it is off, and the branch whose rebase review waits. */
  ai?: { name: string; off: string | null; reviewing: string | null } | null;
  /** The picked commits the change entry acts on, and why the AI terminal cannot take a prompt now. */
  change?: { picks: readonly string[]; off: string | null } | null;
}

/** Why a dropped or menu merge, fast-forward or rebase cannot run, from the back end's block. */
export function dropReasonText(reason: DropReason, a: string, b: string, ctx: Pick<MenuContext, 'status'>): string {
  switch (reason) {
    case 'sameCommit':
      return `${a} and ${b} are at the same commit`;
    case 'targetNotCheckedOut':
      return `Check out ${b} first`;
    case 'alreadyContains':
      return MENU_TEXTS.upToDate;
    case 'diverged':
      return `${a} and ${b} have diverged`;
    case 'remoteTarget':
      return `${b} is a remote branch`;
    case 'remoteSource':
      return `${a} is a remote branch`;
    case 'checkedOutElsewhere':
      return `${a} is checked out in another worktree`;
    case 'operationInProgress':
      return workingTreeReason(ctx.status) ?? MENU_TEXTS.conflicts;
  }
}

// ---- Reasons ---------------------------------------------------------------------------------

export function workingTreeReason(status: RepoStatus | null): string | null {
  if (status === null) return null;
  if (status.operation !== null) return MENU_TEXTS.finish(OPERATION_NAMES[status.operation]);
  if (status.conflicted.length > 0) return MENU_TEXTS.conflicts;
  return null;
}

export const standardReason = (ctx: MenuContext, explicit: string | null = null): string | null =>
  explicit ?? workingTreeReason(ctx.status) ?? (ctx.busy ? MENU_TEXTS.busy : null);

function pullReason(ctx: MenuContext): string | null {
  if (ctx.status === null) return MENU_TEXTS.loading;
  if (ctx.status.branch === null) return MENU_TEXTS.noBranchPull;
  if (ctx.status.upstream === null) return MENU_TEXTS.noUpstreamPull;
  return standardReason(ctx);
}

/** The remote an upstream text ("origin/main") belongs to: the longest remote name before a "/". */
export function upstreamRemote(upstream: string, remotes: readonly { name: string }[]): string | null {
  let best: string | null = null;
  for (const r of remotes) if (upstream.startsWith(`${r.name}/`) && (best === null || r.name.length > best.length)) best = r.name;
  return best;
}

function pushReason(ctx: MenuContext, upstream: string | null): string | null {
  if (ctx.remotes.length === 0) return MENU_TEXTS.noRemote;
  if (upstream !== null && upstreamRemote(upstream, ctx.remotes) === null) return MENU_TEXTS.upstreamNotRemote;
  return ctx.busy ? MENU_TEXTS.busy : null;
}

function stashReason(ctx: MenuContext): string | null {
  const s = ctx.status;
  if (s === null) return MENU_TEXTS.loading;
  if (s.unborn) return MENU_TEXTS.firstCommit;
  if (s.staged.length + s.unstaged.length + s.conflicted.length === 0) return MENU_TEXTS.noChanges;
  return standardReason(ctx);
}

function reviewChangesReason(ctx: MenuContext, off: string | null): string | null {
  const s = ctx.status;
  if (s === null) return MENU_TEXTS.loading;
  return off ?? workingTreeReason(s) ?? (s.staged.length + s.unstaged.length === 0 ? MENU_TEXTS.noChangesToReview : null);
}

function commitReason(ctx: MenuContext, target: string, atHead: string): string | null {
  if (ctx.status?.unborn) return MENU_TEXTS.firstCommit;
  if (ctx.head === null) return MENU_TEXTS.loading;
  if (ctx.head === target) return atHead;
  return standardReason(ctx);
}

// ---- Building ----------------------------------------------------------------------------------

type Entry = MenuEntry<RefAction>;

const ICONS: Partial<Record<RefAction['kind'], IconName>> = {
  checkout: 'checkout',
  createBranch: 'branch',
  rename: 'rename',
  delete: 'trash',
  deleteRemote: 'trash',
  deleteTag: 'trash',
  deleteRemoteTag: 'trash',
  deleteWorktree: 'trash',
  stashDrop: 'trash',
  removeRemote: 'trash',
  merge: 'merge',
  rebase: 'rebase',
  rebaseCheckout: 'rebase',
  rebaseAi: 'sparkle',
  stopRebase: 'close',
  squash: 'merge',
  fastForward: 'fastForward',
  pull: 'pull',
  push: 'push',
  pushTag: 'push',
  copy: 'copy',
  showConflicts: 'merge',
  stashSave: 'stash',
  stashApply: 'pop',
  createTag: 'tag',
  cherryPick: 'cherryPick',
  revert: 'undo',
  reset: 'reset',
  openWorktree: 'worktree',
  fetchRemote: 'fetch',
  openUrl: 'external',
  setUpstream: 'cloud',
  pickUpstream: 'cloud',
  unsetUpstream: 'close',
  editRemote: 'rename',
  changeWithClaude: 'sparkle',
  deleteWithClaude: 'trash',
  askAi: 'sparkle',
};

let keys = 0;
function item(label: string, action: RefAction, disabled: string | null = null, danger = false): Entry {
  return { kind: 'item', key: `${action.kind}:${label}:${keys++}`, label, action, disabled, danger: danger || undefined, icon: ICONS[action.kind] };
}
const sub = (label: string, entries: Entry[], disabled: string | null = null): Entry => ({ kind: 'submenu', key: `sub:${label}:${keys++}`, label, entries, disabled });

/** Groups joined by separators; empty groups are dropped. */
export function joinGroups(groups: readonly Entry[][]): Entry[] {
  const out: Entry[] = [];
  for (const g of groups) {
    if (g.length === 0) continue;
    if (out.length > 0) out.push({ kind: 'separator', key: `sep:${keys++}` });
    out.push(...g);
  }
  return out;
}

const sha7 = (sha: string) => sha.slice(0, 7);
const remotesWith = (ctx: MenuContext, name: string) => ctx.remoteBranches.filter((b) => b.name === name).map((b) => b.remote).sort(originFirst);
function originFirst(a: string, b: string): number {
  if (a === b) return 0;
  if (a === 'origin') return -1;
  if (b === 'origin') return 1;
  return a < b ? -1 : 1;
}

function resetMenu(ctx: MenuContext, to: string, label: string): Entry {
  const who = ctx.current ?? 'HEAD';
  const reason = commitReason(ctx, to, MENU_TEXTS.atCommit);
  const r = (mode: ResetMode, text: string, danger = false) => item(text, { kind: 'reset', to, mode, label: who }, null, danger);
  return sub(`Reset ${who} to ${label}`, [r('soft', 'Soft'), r('mixed', 'Mixed'), r('hard', 'Hard…', true)], reason);
}

function mergeEntries(ctx: MenuContext, full: string, label: string): Entry[] {
  if (ctx.current === null) return [];
  let reason: string | null;
  if (ctx.drop === 'loading' || ctx.drop === null) reason = MENU_TEXTS.checking;
  else if (ctx.drop === 'failed') reason = MENU_TEXTS.compareFailed;
  else reason = ctx.drop.merge === null ? standardReason(ctx) : dropReasonText(ctx.drop.merge, label, ctx.current, ctx);
  const rebasing = ctx.rebasing ? MENU_TEXTS.rebasing(ctx.rebasing) : null;
  return [
    item(`Merge ${label} into ${ctx.current}`, { kind: 'merge', source: full }, reason),
    item(`Rebase ${ctx.current} onto ${label}`, { kind: 'rebase', onto: full, ontoLabel: label, branch: null }, rebasing ?? reason),
  ];
}

function worktreeDelete(ctx: MenuContext, w: Worktree): Entry {
  const reason = ctx.deleting.has(w.path) ? MENU_TEXTS.deletingWorktree : ctx.busy ? MENU_TEXTS.busy : null;
  const entries: Entry[] = [item('Worktree only…', { kind: 'deleteWorktree', path: w.path, name: w.name, branch: null }, null, true)];
  if (w.branch !== null) {
    entries.push(item(`Worktree and branch ${w.branch}…`, { kind: 'deleteWorktree', path: w.path, name: w.name, branch: w.branch }, null, true));
    for (const remote of remotesWith(ctx, w.branch)) entries.push(item(`${remote}/${w.branch}…`, { kind: 'deleteRemote', remote, name: w.branch }, null, true));
  }
  return { ...sub('Delete', entries, reason), danger: true } as Entry;
}

function switchWorktree(ctx: MenuContext, w: Worktree): Entry {
  const reason = ctx.deleting.has(w.path) ? MENU_TEXTS.deletingWorktree : w.missing ? MENU_TEXTS.worktreeMissing : null;
  return item(`Switch to worktree ${w.name}`, { kind: 'openWorktree', path: w.path }, reason);
}

/** The worktree other than this one where the branch is checked out. */
const holder = (ctx: MenuContext, branch: string) => ctx.worktrees.find((w) => !w.current && w.branch === branch) ?? null;

function localDelete(ctx: MenuContext, name: string): Entry {
  const held = holder(ctx, name);
  const here = ctx.worktrees.find((w) => w.current) ?? null;
  if (held !== null && held.path !== ctx.home) return worktreeDelete(ctx, held);
  if (name === ctx.current && here !== null && here.path !== ctx.home) return worktreeDelete(ctx, here);
  const reason = ctx.leaving.has(`refs/heads/${name}`)
    ? MENU_TEXTS.deleting(name)
    : ctx.rebasing === name
      ? MENU_TEXTS.rebasing(name)
    : name === ctx.current
      ? MENU_TEXTS.cantDeleteCurrent
      : held !== null
        ? MENU_TEXTS.inWorktree(held.name)
        : null;
  const remotes = remotesWith(ctx, name);
  if (remotes.length === 0) return item(`Delete ${name}…`, { kind: 'delete', name, remote: null }, reason, true);
  const entries: Entry[] = [item('Local branch…', { kind: 'delete', name, remote: null }, null, true)];
  for (const r of remotes) entries.push(item(`${r}/${name}…`, { kind: 'deleteRemote', remote: r, name }, null, true));
  for (const r of remotes) entries.push(item(`Local and ${r}/${name}…`, { kind: 'delete', name, remote: r }, null, true));
  return { ...sub('Delete', entries, reason), danger: true } as Entry;
}

function upstreamEntries(ctx: MenuContext, branch: string): Entry[] {
  const upstream = ctx.tracking.get(branch)?.upstream ?? null;
  const remotes = remotesWith(ctx, branch);
  const reason = ctx.remotes.length === 0 ? MENU_TEXTS.noRemotes : standardReason(ctx);
  const entries = remotes.map((r) => {
    const u = `${r}/${branch}`;
    return item(u, { kind: 'setUpstream', branch, upstream: `refs/remotes/${u}` }, u === upstream ? MENU_TEXTS.currentUpstream : null);
  });
  entries.push(item('Other…', { kind: 'pickUpstream', branch }));
  const out: Entry[] = [sub('Set upstream', entries, reason)];
  if (upstream !== null) out.push(item('Unset upstream', { kind: 'unsetUpstream', branch }, standardReason(ctx)));
  return out;
}

/**
 * "Explain with {AI}" and "Review with {AI}" for a branch other than the checked-out one, against the
 * checked-out branch or the detached HEAD. The back end takes full ref names or full SHAs.
 */
function aiBranch(ctx: MenuContext, branch: string, label: string, tip: string | null): Entry[] {
  const base = ctx.current !== null ? `refs/heads/${ctx.current}` : ctx.head;
  if (!ctx.ai || tip === null || base === null || label === ctx.current) return [];
  const baseLabel = ctx.current ?? sha7(base);
  const ask = (job: 'explain' | 'review'): RefAction => ({ kind: 'askAi', request: { target: 'branch', branch, base, label, baseLabel, job } });
  return [item(`Explain with ${ctx.ai.name}`, ask('explain'), ctx.ai.off), item(`Review with ${ctx.ai.name}`, ask('review'), ctx.ai.off)];
}

function localBranch(ctx: MenuContext, name: string): Entry[] {
  const full = `refs/heads/${name}`;
  const tip = ctx.tips.get(full) ?? null;
  const isCurrent = name === ctx.current;
  const held = holder(ctx, name);
  const rebasing = ctx.rebasing === name ? MENU_TEXTS.rebasing(name) : null;
  const checkout = held !== null ? switchWorktree(ctx, held) : item(`Check out ${name}`, { kind: 'checkout', target: { kind: 'local', name } }, rebasing ?? (isCurrent ? MENU_TEXTS.alreadyOut : null));

  const sync: Entry[] = [];
  const track = ctx.tracking.get(name) ?? null;
  if (isCurrent) sync.push(item('Pull (fast-forward only)', { kind: 'pull' }, pullReason(ctx)));
  else if (track?.upstream && !track.gone && upstreamRemote(track.upstream, ctx.remotes) !== null) {
    const reason = track.ahead > 0 ? `${name} has commits ${track.upstream} doesn't` : track.behind === 0 ? MENU_TEXTS.upToDate : null;
    sync.push(item(`Fast-forward ${name} to ${track.upstream}`, { kind: 'fastForward', branch: name, to: `refs/remotes/${track.upstream}` }, reason));
  }
  if (track?.upstream) sync.push(item(`Push ${name}`, { kind: 'push', branch: name, remote: null }, rebasing ?? (ctx.status === null ? MENU_TEXTS.loading : pushReason(ctx, track.upstream))));
  else for (const r of ctx.remotes) sync.push(item(`Push ${name} to ${r.name}`, { kind: 'push', branch: name, remote: r.name }, rebasing ?? (ctx.busy ? MENU_TEXTS.busy : null)));

  const copyGroup = [item('Copy branch name', { kind: 'copy', text: name })];
  const advanced = [item(`Rename ${name}…`, { kind: 'rename', name }, standardReason(ctx)), { kind: 'separator', key: `sep:${keys++}` } as Entry];
  advanced.push(item('Set upstream…', { kind: 'pickUpstream', branch: name }, ctx.remotes.length === 0 ? MENU_TEXTS.noRemotes : standardReason(ctx)));
  if (track?.upstream) advanced.push(item('Unset upstream', { kind: 'unsetUpstream', branch: name }, standardReason(ctx)));
  return joinGroups([
    rebasing !== null ? [item(`Stop rebasing ${name}`, { kind: 'stopRebase' })] : [],
    [checkout],
    sync,
    isCurrent ? [] : mergeEntries(ctx, full, name),
    [item('Create branch here…', { kind: 'createBranch', at: tip ?? full, short: name })],
    tip !== null ? [resetMenu(ctx, tip, name)] : [],
    aiBranch(ctx, full, name, tip),
    copyGroup,
    [sub('Advanced', advanced, rebasing), localDelete(ctx, name)],
  ]);
}

function remoteBranch(ctx: MenuContext, remote: string, name: string): Entry[] {
  const full = `refs/remotes/${remote}/${name}`;
  const label = `${remote}/${name}`;
  const tip = ctx.tips.get(full) ?? null;
  const leaving = ctx.leaving.has(full);
  const currentUpstream = ctx.current !== null ? (ctx.tracking.get(ctx.current)?.upstream ?? null) : null;
  const held = holder(ctx, name);
  const checkoutReason = leaving ? MENU_TEXTS.deleting(label) : currentUpstream === label ? MENU_TEXTS.alreadyOut : ctx.current === name ? MENU_TEXTS.sameNameOut(name) : null;
  const checkout = held !== null && checkoutReason === null ? switchWorktree(ctx, held) : item(`Check out ${name}`, { kind: 'checkout', target: { kind: 'remote', remote, name } }, checkoutReason);
  return joinGroups([
    [checkout],
    mergeEntries(ctx, full, label),
    [item('Create branch here…', { kind: 'createBranch', at: tip ?? full, short: label })],
    tip !== null ? [resetMenu(ctx, tip, label)] : [],
    aiBranch(ctx, full, label, tip),
    [item('Copy branch name', { kind: 'copy', text: label })],
    [item(`Delete ${name} from ${remote}…`, { kind: 'deleteRemote', remote, name }, leaving ? MENU_TEXTS.deleting(label) : ctx.busy ? MENU_TEXTS.busy : null, true)],
  ]);
}

/** The web page of a remote's address, when it has one. */
export function webUrl(url: string | null): string | null {
  if (url === null) return null;
  const strip = (path: string) => path.replace(/\/+$/, '').replace(/\.git$/, '');
  const scp = /^(?:[^@/]+@)?([^:/]+):(?!\/)(.+)$/.exec(url);
  if (scp && !/^[a-z]+:\/\//i.test(url)) return `https://${scp[1]}/${strip(scp[2]!)}`;
  const m = /^(?:https?|ssh|git):\/\/(?:[^@/]+@)?([^/:]+)(?::\d+)?\/(.+)$/i.exec(url);
  if (!m) return null;
  return `https://${m[1]}/${strip(m[2]!)}`;
}

function tagMenu(ctx: MenuContext, name: string, sha: string | null): Entry[] {
  const holders = ctx.remoteTags.get(name) ?? [];
  if (sha === null) {
    return joinGroups([
      [item('Copy tag name', { kind: 'copy', text: name })],
      holders.map((r) => item(`Delete from ${r}…`, { kind: 'deleteRemoteTag', remote: r, name }, ctx.leaving.has(`refs/remote-tags/${r}/${name}`) ? MENU_TEXTS.deleting(name) : null, true)),
    ]);
  }
  const push =
    ctx.remotes.length > 0
      ? ctx.remotes.map((r) => item(`Push ${name} to ${r.name}`, { kind: 'pushTag', remote: r.name, name }, ctx.busy ? MENU_TEXTS.busy : null))
      : [item(`Push ${name}`, { kind: 'pushTag', remote: '', name }, ctx.status === null ? MENU_TEXTS.loading : MENU_TEXTS.noRemote)];
  const on = [...new Set([...holders, ...ctx.unsureRemotes])].filter((r) => ctx.remotes.some((x) => x.name === r)).sort(originFirst);
  const del =
    on.length === 0
      ? item(`Delete ${name}…`, { kind: 'deleteTag', name, remote: null }, null, true)
      : ({
          ...sub('Delete', [
            item('Local tag…', { kind: 'deleteTag', name, remote: null }, null, true),
            ...on.map((r) => item(`${r}…`, { kind: 'deleteRemoteTag', remote: r, name }, null, true)),
            ...on.map((r) => item(`Local and ${r}…`, { kind: 'deleteTag', name, remote: r }, null, true)),
          ]),
          danger: true,
        } as Entry);
  return joinGroups([
    [item('Check out this commit', { kind: 'checkout', target: { kind: 'commit', sha } }, ctx.current === null && ctx.head === sha ? MENU_TEXTS.alreadyOut : null)],
    push,
    [item('Create branch here…', { kind: 'createBranch', at: sha, short: name })],
    [resetMenu(ctx, sha, name)],
    [item('Copy tag name', { kind: 'copy', text: name })],
    [del],
  ]);
}

export function menuEntries(subject: MenuSubject, ctx: MenuContext): Entry[] {
  switch (subject.kind) {
    case 'local':
      return localBranch(ctx, subject.name);
    case 'remote':
      return remoteBranch(ctx, subject.remote, subject.name);
    case 'gone': {
      const upstream = ctx.tracking.get(subject.branch)?.upstream ?? null;
      const remote = upstream !== null ? upstreamRemote(upstream, ctx.remotes) : null;
      return joinGroups([
        remote !== null ? [item(`Push ${subject.branch} to ${remote}`, { kind: 'push', branch: subject.branch, remote }, ctx.busy ? MENU_TEXTS.busy : null)] : [],
        upstreamEntries(ctx, subject.branch),
      ]);
    }
    case 'remoteRoot': {
      const url = ctx.remotes.find((r) => r.name === subject.remote)?.url ?? null;
      const web = webUrl(url);
      const r = subject.remote;
      return joinGroups([
        web !== null ? [item('Open in browser', { kind: 'openUrl', url: web })] : [],
        [item(`Fetch ${r}`, { kind: 'fetchRemote', remote: r }, ctx.busy ? MENU_TEXTS.busy : null)],
        url !== null ? [item('Copy URL', { kind: 'copy', text: url })] : [],
        [
          item(`Edit ${r}…`, { kind: 'editRemote', remote: r }, standardReason(ctx)),
          item(`Remove ${r}…`, { kind: 'removeRemote', remote: r }, ctx.leaving.has(`refs/remote-roots/${r}`) ? MENU_TEXTS.deleting(r) : standardReason(ctx), true),
        ],
      ]);
    }
    case 'commit': {
      const sha = subject.sha;
      const squash = ctx.squash ?? null;
      const change = ctx.ai && ctx.change ? { ai: ctx.ai.name, picks: ctx.change.picks, off: ctx.change.off } : null;
      return joinGroups([
        squash !== null && squash.count >= 2 ? [item(`Squash ${squash.count} commits`, { kind: 'squash' }, squash.off)] : [],
        [item('Check out this commit', { kind: 'checkout', target: { kind: 'commit', sha } }, ctx.current === null && ctx.head === sha ? MENU_TEXTS.alreadyOut : null)],
        [
          item('Cherry-pick this commit', { kind: 'cherryPick', sha }, commitReason(ctx, sha, MENU_TEXTS.checkedOutCommit)),
          item('Revert this commit', { kind: 'revert', sha }, ctx.status?.unborn ? MENU_TEXTS.firstCommit : standardReason(ctx)),
        ],
        [item('Create branch here…', { kind: 'createBranch', at: sha, short: sha7(sha) }), item('Create tag here…', { kind: 'createTag', at: sha, short: sha7(sha) })],
        [resetMenu(ctx, sha, 'here')],
        [
          ...(ctx.ai
            ? [
                item(`Explain with ${ctx.ai.name}`, { kind: 'askAi', request: { target: 'commit', sha, job: 'explain' } }, ctx.ai.off),
                item(`Review with ${ctx.ai.name}`, { kind: 'askAi', request: { target: 'commit', sha, job: 'review' } }, ctx.ai.off),
              ]
            : []),
          ...(change ? [item(entryTexts(change.ai).changeWithAi, { kind: 'changeWithClaude', shas: changeShasFor(sha, change.picks) }, change.off)] : []),
        ],
        [item('Copy SHA', { kind: 'copy', text: sha })],
        change ? [item(entryTexts(change.ai).deleteWithAi, { kind: 'deleteWithClaude', sha }, change.off, true)] : [],
      ]);
    }
    case 'head':
      return [item('Create branch here…', { kind: 'createBranch', at: subject.sha, short: sha7(subject.sha) })];
    case 'tag':
      return tagMenu(ctx, subject.name, subject.sha);
    case 'worktree': {
      const w = subject.worktree;
      return joinGroups([w.current ? [] : [switchWorktree(ctx, w)], [item('Copy worktree path', { kind: 'copy', text: w.path })], w.path === ctx.home ? [] : [worktreeDelete(ctx, w)]]);
    }
    case 'wip': {
      const conflicts = (ctx.status?.conflicted.length ?? 0) > 0;
      return joinGroups([
        conflicts ? [item('Show conflicts', { kind: 'showConflicts' })] : [],
        [item('Stash changes', { kind: 'stashSave' }, stashReason(ctx))],
        ctx.ai ? [item(`Ask ${ctx.ai.name} to review my changes`, { kind: 'askAi', request: { target: 'changes' } }, reviewChangesReason(ctx, ctx.ai.off))] : [],
      ]);
    }
    case 'stash': {
      const e = subject.entry;
      const reason = standardReason(ctx);
      return joinGroups([
        [item('Apply', { kind: 'stashApply', sha: e.sha, pop: false }, reason), item('Pop', { kind: 'stashApply', sha: e.sha, pop: true }, reason)],
        [item('Drop…', { kind: 'stashDrop', sha: e.sha, index: e.index }, reason, true)],
      ]);
    }
  }
}

// ---- Drop menus ---------------------------------------------------------------------------------

export interface DropLabel {
  /** The full ref name. */
  ref: string;
  /** Without refs/heads/ or refs/remotes/. */
  label: string;
}

/** The menu after dropping branch label a on branch label b. */
export function dropEntries(a: DropLabel, b: DropLabel, options: DropOptions | 'failed', ctx: MenuContext): Entry[] {
  const reason = (block: DropReason | null) =>
    options === 'failed' ? MENU_TEXTS.compareFailed : block === null ? standardReason(ctx) : dropReasonText(block, a.label, b.label, ctx);
  const ff = options === 'failed' ? null : options.fastForward;
  const merge = options === 'failed' ? null : options.merge;
  const entries: Entry[] = [];
  if (a.ref.startsWith('refs/heads/')) entries.push(item(`Fast-forward ${a.label} to ${b.label}`, { kind: 'fastForward', branch: a.label, to: b.ref }, reason(ff)));
  entries.push(item(`Merge ${a.label} into ${b.label}`, { kind: 'merge', source: a.ref }, reason(merge)));
  if (a.ref.startsWith('refs/heads/')) {
    const rebase = options === 'failed' ? null : options.rebase;
    const moving = a.label === ctx.current ? null : a.label;
    const busyRebase = ctx.rebasing ? (ctx.rebasing === a.label || ctx.rebasing === b.label || moving !== null ? MENU_TEXTS.rebasing(ctx.rebasing) : null) : null;
    entries.push(item(`Rebase ${a.label} onto ${b.label}`, { kind: 'rebase', onto: b.ref, ontoLabel: b.label, branch: moving }, busyRebase ?? reason(rebase)));
  }
  return entries;
}

/** Why the AI's in-memory rebase cannot do what the last attempt could not, from the back end's answer. */
export function aiRebaseBlock(why: NeedsCheckoutReason | null, ai: string): string | null {
  switch (why?.kind) {
    case 'oldGit':
      return MENU_TEXTS.oldGit;
    case 'tooMany':
      return MENU_TEXTS.tooManyToMove;
    case 'aiUnsupported':
      return MENU_TEXTS.aiCantMerge(ai, why.file);
    default:
      return null;
  }
}

/**
 * The choice of how to rebase a branch the in-memory rebase cannot move: git's rebase after a
 * checkout, or the AI's; `why` is the back end's answer that led here.
 */
export function rebaseChoiceEntries(branch: string, onto: DropLabel, ctx: Pick<MenuContext, 'status' | 'busy' | 'rebasing' | 'ai'>, why: NeedsCheckoutReason | null = null): Entry[] {
  const s = ctx.status;
  const dirty = s !== null && s.staged.length + s.unstaged.length > 0;
  const description = dirty ? 'Stashes your uncommitted changes first' : `Checks out ${branch} and stops on each conflict`;
  const rebasing = ctx.rebasing ? MENU_TEXTS.rebasing(ctx.rebasing) : null;
  const reason = rebasing ?? workingTreeReason(s) ?? (ctx.busy ? MENU_TEXTS.busy : null);
  const entry = item('Rebase and show conflicts', { kind: 'rebaseCheckout', branch, onto: onto.ref, ontoLabel: onto.label }, reason) as Extract<Entry, { kind: 'item' }>;
  const entries: Entry[] = [{ ...entry, description }];
  if (ctx.ai) {
    // The AI rebase runs in memory: local changes do not hold it back, a review waiting does.
    const reviewing = ctx.ai.reviewing !== null ? MENU_TEXTS.finishReview(ctx.ai.reviewing) : null;
    const aiReason = rebasing ?? ctx.ai.off ?? reviewing ?? aiRebaseBlock(why, ctx.ai.name) ?? workingTreeReason(s) ?? (ctx.busy ? MENU_TEXTS.busy : null);
    const ai = item(`Rebase and resolve with ${ctx.ai.name}`, { kind: 'rebaseAi', branch, onto: onto.ref, ontoLabel: onto.label }, aiReason) as Extract<Entry, { kind: 'item' }>;
    entries.push({ ...ai, description: `${ctx.ai.name} merges the conflicting files. The branch moves when you accept` });
  }
  return entries;
}

/** The choice after checking out a remote branch that the local branch of that name has diverged from. */
export function remoteChoiceEntries(o: { remote: string; name: string; local: number; rewritten: boolean }): MenuEntry<'rebase' | 'reset'>[] {
  const texts = DIALOG_TEXTS.remoteChoice(o.remote, o.name);
  const notes = DIALOG_TEXTS.remoteChoiceNotes(o.remote, o.name, o.local, o.rewritten);
  return [
    { kind: 'item', key: 'rebase', label: texts.rebase, action: 'rebase', icon: 'rebase', description: notes.rebase },
    { kind: 'item', key: 'reset', label: texts.reset, action: 'reset', icon: 'reset', danger: true, description: notes.reset },
  ];
}
