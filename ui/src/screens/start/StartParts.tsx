// Parts of the start page: the heading of each view of the library with its tools, the
// first-run panel of an empty library, what a filter that matches nothing offers, and the
// status bar with its notices (a removal to undo, an import in the background or one that
// failed, the clones).

import type { ReactNode } from 'react';
import type { LibraryEntry } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { errorSentence } from '../../lib/error';
import { classNames } from '../../lib/misc';
import { displayPath } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import type { LibraryViewChoice, RailEntry } from '../../model/app/libraryViews';
import type { CloneJob, CloneJobMap } from '../../model/dialogs/cloneJobs';
import type { ImportRun, ImportState } from '../../model/dialogs/importRun';
import { IMPORT_TEXTS } from '../../model/dialogs/texts';
import { ancestorGroups, findGroup, shortPath } from '../../model/groups/groups';
import { PATH_SEPARATOR } from '../../model/groups/texts';
import { CloneChip } from '../../dialogs/CloneChip';
import { Icon } from '../../kit/Icon';
import * as T from '../../kit/texts';

/** The view's title, the line under it and the filter's placeholder. */
export function viewHeading(
  view: LibraryViewChoice,
  f: { total: number; matched: number; query: string; groups: readonly RepoGroup[]; owners: readonly RailEntry[]; folders: readonly RailEntry[] },
): { title: string; subtitle: string; placeholder: string } {
  const { total } = f;
  let title = T.LIBRARY;
  let subtitle = T.subtitleAll(total);
  let placeholder = T.placeholderAll(total);
  if (view.kind === 'missing') {
    title = T.MISSING;
    subtitle = T.MISSING_SUBTITLE;
    placeholder = T.placeholderIn(total, T.MISSING);
  } else if (view.kind === 'group') {
    const g = findGroup(f.groups, view.id)!;
    title = g.name;
    const path = [...ancestorGroups(f.groups, g.id).map((a) => a.name), g.name];
    subtitle = [...(path.length > 1 ? [shortPath(path).join(PATH_SEPARATOR)] : []), T.repoCount(total)].join(' · ');
    placeholder = T.placeholderGroup(total, g.name);
  } else if (view.kind === 'owner') {
    const o = f.owners.find((x) => x.key === view.owner.toLowerCase())!;
    title = o.label;
    subtitle = T.ownerSubtitle(o.count, o.inNoGroup);
    placeholder = T.placeholderIn(total, o.label);
  } else if (view.kind === 'folder') {
    const x = f.folders.find((e) => e.key === view.path)!;
    title = x.label;
    subtitle = T.folderSubtitle(x.count, x.inNoGroup);
    placeholder = T.placeholderIn(total, x.label);
  }
  if (f.query.trim() !== '') subtitle = T.matchedOf(f.matched, total);
  return { title, subtitle, placeholder };
}

/** The view's heading, with the sort of the whole library or a group, a group's editor, and removing what is missing. */
export function StartHead(p: {
  title: string;
  subtitle: string;
  view: LibraryViewChoice;
  /** The filter is empty: the list may be sorted. */
  sorting: boolean;
  sort: 'recent' | 'name';
  onSort: (sort: 'recent' | 'name') => void;
  onEditGroup?: (id: string) => void;
  missing: number;
  /** Asks before removing the missing repositories, under the button at that point. */
  onAskRemoveMissing: (at: { x: number; y: number }) => void;
}) {
  const { view } = p;
  return (
    <div className="vorn-start-head">
      <div>
        <h1 className="text-xl font-semibold">{p.title}</h1>
        <p className="text-muted-foreground text-sm">{p.subtitle}</p>
      </div>
      <div className="vorn-row-gap">
        {(view.kind === 'all' || view.kind === 'group') && p.sorting && (
          <div role="radiogroup" aria-label={T.SORT} className="vorn-switch">
            {(['recent', 'name'] as const).map((s) => (
              <button key={s} type="button" role="radio" aria-checked={p.sort === s} className={classNames(p.sort === s && 'vorn-on')} onClick={() => p.onSort(s)}>
                {s === 'recent' ? T.RECENT : T.NAME}
              </button>
            ))}
          </div>
        )}
        {view.kind === 'group' && p.onEditGroup && (
          <button type="button" className="vorn-button" onClick={() => p.onEditGroup!(view.id)}>
            {T.EDIT_GROUP}
          </button>
        )}
        {view.kind === 'missing' && p.missing > 0 && (
          <button
            type="button"
            className="vorn-button"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              p.onAskRemoveMissing({ x: r.left, y: r.bottom + 4 });
            }}
          >
            {T.removeMissingLabel(p.missing)}
          </button>
        )}
      </div>
    </div>
  );
}

/** An empty library's welcome: open, clone or make a repository, or add a folder's. */
export function FirstRun(p: { errorLine: ReactNode; busy: boolean; platform: Platform; onOpenFolder: () => void; onClone: () => void; onNewRepository: () => void; onImport: () => void }) {
  return (
    <div className="vorn-first-run">
      <h1 className="text-2xl font-semibold">{T.FIRST_RUN_TITLE}</h1>
      <p className="text-muted-foreground">{T.FIRST_RUN_BODY}</p>
      {p.errorLine}
      <div className="vorn-tiles">
        <button type="button" className="vorn-tile vorn-tile-lead" disabled={p.busy} autoFocus data-autofocus onClick={p.onOpenFolder}>
          <Icon name="folder" />
          <span className="font-semibold">{T.OPEN_FROM_DISK}</span>
          <span className="text-muted-foreground">{T.TILE_OPEN}</span>
        </button>
        <button type="button" className="vorn-tile" disabled={p.busy} onClick={p.onClone}>
          <Icon name="clone" />
          <span className="font-semibold">{T.CLONE}</span>
          <span className="text-muted-foreground">{T.TILE_CLONE}</span>
        </button>
        <button type="button" className="vorn-tile" disabled={p.busy} onClick={p.onNewRepository}>
          <Icon name="plus" />
          <span className="font-semibold">{T.NEW_REPOSITORY}</span>
          <span className="text-muted-foreground">{T.TILE_NEW}</span>
        </button>
      </div>
      <p className="vorn-first-run-import">
        {T.ALREADY_HAVE} <code className="font-mono">{T.exampleFolder(p.platform)}</code>
        {T.ADD_ALL}{' '}
        <button type="button" className="vorn-button" onClick={p.onImport}>
          {T.ADD_FROM_FOLDER}
        </button>
      </p>
    </div>
  );
}

/** A filter that matches nothing in the library: open from disk, search GitHub, or add a folder's repositories. */
export function NoMatch(p: { query: string; onOpenFolder: () => void; onSearchGithub: (query: string) => void; onImport: () => void }) {
  return (
    <div className="vorn-no-match">
      <p className="font-semibold">{T.nothingMatches(p.query)}</p>
      <p className="text-muted-foreground">{T.NOTHING_MATCHES_BODY}</p>
      <button type="button" className="vorn-button" onClick={p.onOpenFolder}>
        {T.OPEN_FROM_DISK}
      </button>
      <button type="button" className="vorn-button" onClick={() => p.onSearchGithub(p.query)}>
        {T.searchGithubFor(p.query)}
      </button>
      <button type="button" className="vorn-button" onClick={p.onImport}>
        {T.ADD_FROM_FOLDER}
      </button>
    </div>
  );
}

export interface StartStatusBarProps {
  undo: { entries: LibraryEntry[]; text: string } | null;
  onUndo: (entries: LibraryEntry[]) => void;
  importing: ImportState;
  imports: ImportRun;
  home: string | null;
  platform: Platform;
  jobs: CloneJobMap;
  onShowClone: (job: CloneJob | null) => void;
  onOpenClone: (job: CloneJob) => void;
  notices?: ReactNode;
  gitVersion: string | null;
}

export function StartStatusBar(p: StartStatusBarProps) {
  const { undo, importing } = p;
  return (
    <footer className="vorn-statusbar">
      <span>{T.NO_REPOSITORY_OPEN}</span>
      <span className="vorn-statusbar-right">
        {undo && (
          <span className="vorn-notice" role="status">
            {undo.text}
            <button type="button" className="vorn-link" onClick={() => p.onUndo(undo.entries)}>
              {T.UNDO}
            </button>
          </span>
        )}
        {importing.background && importing.root && (
          <span className="vorn-notice" role="status">
            {IMPORT_TEXTS.background(displayPath(importing.root, p.home, p.platform), importing.found.length)}
            <button type="button" className="vorn-link" onClick={() => p.imports.stop()}>
              {IMPORT_TEXTS.stop}
            </button>
          </span>
        )}
        {importing.failed && !importing.sheet && (
          <span className="vorn-notice vorn-negative" role="alert">
            {errorSentence(importing.failed)}
            <button type="button" className="vorn-link" onClick={() => p.imports.dismissFailure()}>
              {IMPORT_TEXTS.dismiss}
            </button>
          </span>
        )}
        <CloneChip jobs={p.jobs} onShow={p.onShowClone} onOpen={p.onOpenClone} />
        {p.notices}
        <span className="text-muted-foreground">{T.gitVersion(p.gitVersion)}</span>
      </span>
    </footer>
  );
}
