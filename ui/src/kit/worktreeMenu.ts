// The worktree entries shared by the tab menus and the status bar.

import { folderName } from '../lib/names';
import type { MenuEntry } from './ContextMenu';
import type { WorktreeAction, WorktreeModel } from '../model/menus/inputs';
import { WORKTREE_TEXTS } from './texts';

export type { WorktreeAction, WorktreeModel, WorktreeRecord } from '../model/menus/inputs';

export function worktreeEntries(m: WorktreeModel): MenuEntry<WorktreeAction>[] {
  const T = WORKTREE_TEXTS;
  const entries: MenuEntry<WorktreeAction>[] = m.worktrees.map((w) => {
    let disabled: string | null = null;
    if (m.deleting.has(w.path)) disabled = T.deleting;
    else if (w.path === m.shown) disabled = T.current;
    else if (w.missing) disabled = T.missing;
    else if (!m.isOpen(w.path) && m.openRefusal !== null) disabled = m.openRefusal;
    return {
      kind: 'item',
      key: `switch:${w.path}`,
      label: w.name,
      title: w.path,
      detail: w.missing ? undefined : (w.branch ?? w.target?.slice(0, 7)),
      trailing: w.path === m.home ? T.main : undefined,
      action: { kind: 'switch', path: w.path },
      disabled,
      icon: 'worktree',
    };
  });
  entries.push({ kind: 'separator', key: 'sep' });
  if (m.shown !== m.home) {
    const shown = m.worktrees.find((w) => w.path === m.shown);
    const name = shown?.name ?? folderName(m.shown);
    const off = m.deleting.has(m.shown) ? T.deleting : m.closeRefusal;
    entries.push({ kind: 'item', key: 'close', label: T.close(name), action: { kind: 'close', path: m.shown }, disabled: off, icon: 'close' });
    entries.push({ kind: 'item', key: 'delete', label: T.delete(name), action: { kind: 'delete', path: m.shown, branch: null }, disabled: off, danger: true, icon: 'trash' });
    if (shown?.branch) {
      entries.push({
        kind: 'item',
        key: 'deleteBranch',
        label: T.deleteWithBranch(name, shown.branch),
        action: { kind: 'delete', path: m.shown, branch: shown.branch },
        disabled: off,
        danger: true,
        icon: 'trash',
      });
    }
  }
  entries.push({ kind: 'item', key: 'copy', label: T.copy, action: { kind: 'copy', path: m.shown }, icon: 'copy' });
  return entries;
}
