// What a drop in the tab bar or a group panel does to the tabs and the groups, and which
// drops are allowed.

import type { RepoGroup } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import type { DragSource, DragTarget } from '../drag/tabDrag';
import { findGroup, moveGroupBefore, placeRepo, removeRepo, type GroupIndex } from '../groups/groups';
import { pathKey } from '../../lib/paths';

export interface DropDeps {
  platform: Platform;
  index: GroupIndex;
  /** The group that lists a path, as the groups are now. */
  groupOf: (path: string) => string | null;
  editGroups: (edit: (groups: readonly RepoGroup[]) => readonly RepoGroup[]) => Promise<void>;
  /** The home (main worktree) of a tab's path. */
  homeOf: (path: string) => string;
  isOpen: (path: string) => boolean;
  busy: (path: string) => boolean;
  place: (path: string, before: string | null) => void;
  close: (path: string) => void;
}

export function acceptDrop(source: DragSource, target: DragTarget, groups: readonly RepoGroup[], index: GroupIndex, platform: Platform): boolean {
  if (target.kind === 'chips') return source.kind === 'chip';
  if (target.kind === 'tabs') return source.kind !== 'chip';
  if (source.kind === 'chip' || !findGroup(groups, target.id)) return false;
  const path = source.kind === 'tab' ? source.key : source.path;
  const inIt = index.direct(target.id).some((p) => pathKey(p, platform) === pathKey(path, platform));
  if (target.kind === 'group') return !inIt && !index.full(target.id);
  return inIt || !index.full(target.id);
}

const failed = (e: unknown) => reportFailure('setGroups', toApiError(e).kind);

export function applyDrop(source: DragSource, target: DragTarget, d: DropDeps): void {
  if (source.kind === 'chip') {
    if (target.kind === 'chips') d.editGroups((gs) => moveGroupBefore(gs, source.id, target.before)).catch(failed);
    return;
  }
  if (source.kind === 'tab') {
    if (target.kind === 'tabs') d.place(source.key, target.before);
    else if (target.kind !== 'chips') {
      const home = d.homeOf(source.key);
      const before = target.kind === 'group' ? null : target.before;
      d.editGroups((gs) => placeRepo(gs, home, target.id, d.platform, before)).catch(failed);
    }
    return;
  }
  const path = source.path;
  if (target.kind === 'tabs') {
    const wasOpen = d.isOpen(path);
    d.place(path, target.before);
    d.editGroups((gs) => removeRepo(gs, path, d.platform)).catch((e) => {
      failed(e);
      // The tab the drop opened goes again while the repository stays in a group.
      if (!wasOpen && d.groupOf(path) !== null && !d.busy(path)) d.close(path);
    });
  } else if (target.kind !== 'chips') {
    const before = target.kind === 'group' ? null : target.before;
    d.editGroups((gs) => placeRepo(gs, path, target.id, d.platform, before)).catch(failed);
  }
}
