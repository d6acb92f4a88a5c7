// The tab's files: the diff opened beside the lists, stepping through a list's files, the
// list's view, and the file menu with its questions.

import { useEffect, useRef, useState } from 'react';
import type { FileChange } from '../../api/types';
import { commitRows, shownOrder } from '../../model/details/commitPanel';
import { readViewChoice, writeViewChoice } from '../../repo/ChangesPanel';
import { isWorkingSide, openDiff, stepFile as stepFrom, type OpenedDiff, type OpenSide } from '../../model/repo/openDiff';
import type { RangeView } from '../../model/repo/rangeDiff';
import { discardQuestion, untrackQuestion, versionQuestion, type MenuAction, type MenuSubject } from '../../repo/fileMenu';
import { pathRows, treeRows, type ViewChoice } from '../../model/repo/lists';
import type { RepoGraph } from './useRepoGraph';
import { inTab, type At, type RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';

export interface MenuState {
  subject: MenuSubject;
  at: At;
  element: HTMLElement;
  confirm: { text: string; label: string; run: () => void } | null;
}

export function useRepoFiles(props: RepoViewProps, t: RepoTab, g: RepoGraph) {
  const { path, session } = props;
  const { current } = t;
  const { commitFiles } = g;
  const { queue, conflicts, stashes, actions } = session;
  const [view, setViewChoice] = useState<ViewChoice>(readViewChoice);
  // The open diff and its maximised room are the tab view's: they follow the selection and the picks.
  const { opened, maximised } = t.tabState;
  const setOpened = (o: OpenedDiff | null) => t.tabView.setOpened(o);
  const setMaximised = (m: boolean | ((m: boolean) => boolean)) => t.tabView.setMaximised(m);
  const [rangeView, setRangeView] = useState<RangeView>('combined');
  const [layout, setLayout] = useState<'inline' | 'split'>('inline');
  const [ignoreWhitespace, setIgnoreWhitespace] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());

  /** Opens a file of a list (`files`, in the order the list shows them) on its side. */
  const openFile = (file: FileChange, side: OpenSide, opener: HTMLElement | null, files: readonly FileChange[], line?: number) =>
    t.tabView.setOpened((o) => openDiff(o, { side, file, opener, ...(line !== undefined ? { line } : {}) }, files));

  const setView = (v: ViewChoice) => {
    setViewChoice(v);
    writeViewChoice(v);
  };

  const listOrder = (side: 'unstaged' | 'staged'): FileChange[] => {
    if (!current) return [];
    const files = side === 'unstaged' ? current.unstaged : current.staged;
    const rows = view === 'tree' ? treeRows(files, new Set()) : pathRows(files);
    return rows.flatMap((r) => (r.kind === 'file' ? [r.file] : []));
  };

  // A commit's files in the order its list shows them now (its view and folded folders may have changed).
  const commitOrder = (sha: string) => shownOrder(commitRows(commitFiles(sha), view, folded));

  const stepping = useRef(false);
  const stepFile = (direction: 1 | -1, dry: boolean): true | string => {
    const side = opened?.side ?? null;
    const files = side === null ? [] : isWorkingSide(side) ? listOrder(side) : side.kind === 'commit' ? commitOrder(side.sha) : (opened?.files ?? []);
    const next = stepFrom(opened, files, direction);
    if (typeof next === 'string') return next;
    if (!dry && opened) {
      // The focus goes to the next file's diff, not back to the opener.
      stepping.current = true;
      setOpened({ ...opened, file: next.file, index: next.index });
      requestAnimationFrame(() => {
        stepping.current = false;
        inTab(path, '.vorn-viewport')?.focus();
      });
    }
    return true;
  };

  // ---- File menu -----------------------------------------------------------------------------

  const reportWrite = actions.reportWrite;

  const runAction = async (a: MenuAction, subject: MenuSubject, at: At, element: HTMLElement) => {
    switch (a.kind) {
      case 'discard': {
        const q = subject.kind === 'unstaged' ? discardQuestion({ ...subject, kind: 'unstaged' }, current) : null;
        if (q === null) return setMenu(null);
        return setMenu({ subject, at, element, confirm: { text: q.text, label: 'Discard', run: () => void queue.discard(q.paths) } });
      }
      case 'useVersion':
      case 'revert': {
        const q = versionQuestion(a.kind, a.sha, a.paths);
        const source = a.kind === 'useVersion' ? 'commit' : 'parent';
        return setMenu({
          subject,
          at,
          element,
          confirm: { text: q.text, label: q.confirm, run: () => void actions.restoreFiles(a.sha, a.paths, source).then(reportWrite) },
        });
      }
    }
    setMenu(null);
    element.focus();
    switch (a.kind) {
      case 'stage':
        return void queue.stage(a.paths);
      case 'unstage':
        return void queue.unstage(a.paths);
      case 'markResolved':
        return void queue.markResolved([a.path]);
      case 'showConflicts':
        return conflicts.show(a.path);
      case 'stash': {
        const kind = await queue.stashFiles(a.paths);
        if (kind === null) stashes.refetch();
        return reportWrite(kind);
      }
      case 'ignore': {
        const kind = await actions.ignoreFiles(a.rules, false);
        if (kind === 'ignoreTracked') {
          setMenu({
            subject,
            at,
            element,
            confirm: { text: untrackQuestion(a.rules), label: 'Stop tracking', run: () => void actions.ignoreFiles(a.rules, true).then(reportWrite) },
          });
        } else reportWrite(kind);
        return;
      }
      case 'openEditor':
        return void actions.openInEditor(a.file);
      case 'openDefault':
        return void actions.openFileDefault(a.file);
      case 'reveal':
        return void actions.revealFile(a.file);
      case 'openVersion':
        return void actions.openFileVersion(a.sha, a.file);
      case 'copy':
        return void navigator.clipboard?.writeText(a.text).catch(() => undefined);
    }
  };

  const openMenu = (subject: MenuSubject, at: At, element: HTMLElement) => setMenu({ subject, at, element, confirm: null });
  // The menu's element is marked while its menu shows (a mark of the page, drawn by CSS).
  const menuElement = menu?.element ?? null;
  useEffect(() => {
    if (!menuElement) return;
    menuElement.setAttribute('data-menu-target', '');
    return () => menuElement.removeAttribute('data-menu-target');
  }, [menuElement]);

  return {
    view, setView, opened, setOpened, maximised, setMaximised, rangeView, setRangeView, layout, setLayout, ignoreWhitespace, setIgnoreWhitespace,
    menu, setMenu, folded, setFolded, openFile, listOrder, commitOrder, stepping, stepFile, runAction, openMenu, reportWrite,
  };
}

export type RepoFiles = ReturnType<typeof useRepoFiles>;
