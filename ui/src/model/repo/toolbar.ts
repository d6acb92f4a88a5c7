// The repository toolbar's controls and their reasons and the tab's keyboard commands.

import type { HookList, RepoStatus, StashEntry } from '../../api/types';
import { REASONS } from '../app/dispatcher';

import type { SyncKind } from './sync';
import { OPERATION_NAMES, TOOLBAR_TEXTS, type ControlName } from './texts';

export type { ControlName } from './texts';

export interface ToolbarControl {
  disabled: string | null;
  busy: boolean;
}

export interface TrackingFacts {
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface ToolbarInputs {
  status: RepoStatus | null;
  tracking: TrackingFacts | null;
  stashes: readonly StashEntry[] | null;
  refsLoaded: boolean;
  /** The kind of the running local operation, or null. */
  localBusy: string | null;
  /** The running network operation, or null. */
  syncRunning: SyncKind | null;
  /** The repository's hook listing, for the push hint. */
  hooks?: HookList | null;
  /** The HEAD commit is detached at this SHA. */
  detached: string | null;
}

export interface ToolbarModel {
  controls: Record<ControlName, ToolbarControl>;
  pullBadge: number;
  pushBadge: number;
  popStash: StashEntry | null;
  /** " · runs pre-push: …" when the repository has pre-push hooks. */
  pushHint: string;
}

/** Count badges read "99+" above 99 and show nothing at 0. */
export const badge = (n: number): string | null => (n <= 0 ? null : n > 99 ? '99+' : String(n));

export function toolbarModel(i: ToolbarInputs): ToolbarModel {
  const s = i.status;
  const loading = { disabled: TOOLBAR_TEXTS.loading, busy: false };
  if (s === null) {
    return {
      controls: { pull: loading, push: loading, fetch: loading, branch: loading, stash: loading, pop: loading },
      pullBadge: 0,
      pushBadge: 0,
      popStash: null,
      pushHint: '',
    };
  }
  const tabBusy = i.localBusy !== null || (i.syncRunning !== null && i.syncRunning !== 'autoFetch');
  const busy = tabBusy ? TOOLBAR_TEXTS.busy : null;
  const paused = s.operation !== null ? TOOLBAR_TEXTS.finish(OPERATION_NAMES[s.operation]) : s.conflicted.length > 0 ? TOOLBAR_TEXTS.conflicts : null;
  const detached = s.branch === null;
  const noRemotes = s.remotes.length === 0;
  const notRemote = s.upstream !== null && !s.remotes.some((r) => s.upstream!.startsWith(`${r}/`));
  const first = <T,>(...reasons: (T | null | false)[]) => (reasons.find((r) => r !== null && r !== false) ?? null) as T | null;
  const nothingToStash = s.staged.length === 0 && s.unstaged.length === 0 && s.conflicted.length === 0 && s.paused === null;
  const stashes = i.stashes ?? [];
  const prePush = (i.hooks?.hooks ?? []).filter((h) => h.name === 'pre-push').map((h) => h.name);
  return {
    controls: {
      pull: { disabled: first(detached && TOOLBAR_TEXTS.pullDetached, s.upstream === null && TOOLBAR_TEXTS.noUpstream, paused, busy), busy: i.syncRunning === 'pull' },
      push: { disabled: first(detached && TOOLBAR_TEXTS.pushDetached, noRemotes && TOOLBAR_TEXTS.noRemote, notRemote && TOOLBAR_TEXTS.notRemote, busy), busy: i.syncRunning === 'push' },
      fetch: { disabled: first(noRemotes && TOOLBAR_TEXTS.noFetchRemote, busy), busy: i.syncRunning === 'fetch' },
      branch: { disabled: first(!i.refsLoaded && TOOLBAR_TEXTS.loading, s.unborn && TOOLBAR_TEXTS.firstCommit, paused, busy), busy: i.localBusy === 'createBranch' },
      stash: { disabled: first(s.unborn && TOOLBAR_TEXTS.firstCommit, nothingToStash && TOOLBAR_TEXTS.nothingToStash, paused, busy), busy: i.localBusy === 'stashSave' },
      pop: { disabled: first(stashes.length === 0 && TOOLBAR_TEXTS.noStashes, paused, busy), busy: i.localBusy === 'stashApply' },
    },
    pullBadge: i.tracking?.behind ?? 0,
    pushBadge: i.tracking?.ahead ?? 0,
    popStash: stashes.length > 0 ? [...stashes].sort((a, b) => a.index - b.index)[0]! : null,
    pushHint: prePush.length > 0 ? TOOLBAR_TEXTS.prePush(prePush) : '',
  };
}

/** The tab's availability of staging everything (or unstaging it). */
export function stageAllReason(status: RepoStatus | null, busy: boolean, side: 'stage' | 'unstage'): true | string {
  if (status === null) return TOOLBAR_TEXTS.loading;
  if (busy) return TOOLBAR_TEXTS.busy;
  if (status.conflicted.length > 0) return TOOLBAR_TEXTS.conflicts;
  if (side === 'stage') return status.unstaged.length > 0 ? true : REASONS.noChanges;
  return status.staged.length > 0 ? true : REASONS.nothingStaged;
}

/** A hook listing replaces the shown one only when its source, folder or hooks differ. */
export function sameHooks(a: HookList | null, b: HookList | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.source === b.source &&
    a.dir === b.dir &&
    a.hooks.length === b.hooks.length &&
    a.hooks.every((h, i) => h.name === b.hooks[i]!.name && h.command === b.hooks[i]!.command)
  );
}
