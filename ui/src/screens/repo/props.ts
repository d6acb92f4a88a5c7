// What the workspace hands the view of one repository tab.

import type { ReactNode } from 'react';
import type { Api } from '../../api/client';
import type { RepoSummary } from '../../api/library';
import type { Platform } from '../../lib/platform';
import type { RepoSession } from '../../model/session/session';
import type { RepoSettingsStore } from '../../model/app/repoSettings';
import type { ReportedWorktree } from '../../model/app/tabs';

export interface RepoViewProps {
  api: Api;
  path: string;
  label: string;
  active: boolean;
  platform: Platform;
  gitVersion: string | null;
  onChanges?: (path: string, counts: number | null) => void;
  /** The repository's worktrees (main first) whenever the refs are read; null when the view goes. */
  onWorktrees?: (path: string, worktrees: readonly ReportedWorktree[] | null) => void;
  /** What the repository reported when it was opened: the head until the refs arrive. */
  summary?: RepoSummary | null;
  /** The library's clone chip, shown in the status bar. */
  cloneChip?: ReactNode;
  /** Opens a repository folder in its tab (another worktree's, from the refs). */
  onOpenPath?: (path: string) => void;
  /** Opens the settings at the editor section. */
  onEditorSettings?: () => void;
  /** The crash and update notices of the status bar. */
  notices?: ReactNode;
  /** The tab's stores and selection, made by the workspace and disposed when the tab closes. */
  session: RepoSession;
  /** The main worktree's path of the repository the tab shows (the path itself for a main worktree). */
  home?: string;
  /** The window's per-repository settings: profiles and stored AI choices. */
  repoSettings?: RepoSettingsStore;
  /** Opens the AI choice menu of the repository at a point. */
  onAiMenu?: (at: At, opener: HTMLElement | null) => void;
  /** Whether the tab runs work its close must wait for, on every change; false when the view goes. */
  onBusy?: (path: string, busy: boolean) => void;
  /** The worktrees this view is deleting, on every change; none when the view goes. */
  onDeleting?: (path: string, worktrees: readonly string[]) => void;
  /** Registers how to delete this view's own worktree (null when the view goes). */
  onDeleter?: (path: string, run: ((branch: string | null, at: At) => void) | null) => void;
  /** A worktree was deleted: its tab leaves the workspace. */
  onWorktreeGone?: (path: string) => void;
}

/** A point on the screen, where a menu or a question opens. */
export interface At {
  x: number;
  y: number;
}

/** Below an element, where its menu opens. */
export function below(el: HTMLElement): At {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 4 };
}

/** An element of this tab's view, found by a selector inside it. */
export function inTab<T extends HTMLElement = HTMLElement>(path: string, selector: string): T | null {
  return document.querySelector<T>(`[data-repo-view="${CSS.escape(path)}"] ${selector}`);
}
