// The start page: the library rail on the left, the chosen view of the library with its
// filter and list in the middle, the first-run panel for an empty library, and a footer.

import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { Api } from '../../api/client';
import type { LibraryEntry } from '../../api/library';
import { errorSentence } from '../../lib/error';
import { useStore } from '../../lib/store';
import { childGroups, useGroupIndex } from '../../model/groups/groups';
import { START_PAGE_NOTICE_MS } from '../../lib/constants';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { useLibrary, type LibraryStore } from '../../model/app/library';
import { libraryFolders, libraryList, libraryOwners, type LibraryRow, type LibraryViewChoice } from '../../model/app/libraryViews';
import {
  activeAt,
  activeIndexIn,
  filterMove,
  HeadsReader,
  jobOfRow,
  NO_ACTIVE,
  rowFailure,
  rowKind,
  rowMenu,
  shownView,
  type ActiveRow,
  type RowAction,
} from '../../model/app/startPage';
import { REASONS } from '../../model/app/dispatcher';
import { useRepoSettings, type RepoSettingsStore } from '../../model/app/repoSettings';
import { isComposing } from '../../model/app/dispatcher';
import { useCommands } from '../../kit/commands';
import { CloneChip } from '../../dialogs/CloneChip';
import { useImportRun, type ImportRun } from '../../model/dialogs/importRun';
import { settleRetried, useCloneJobs, type CloneJob, type CloneJobs } from '../../model/dialogs/cloneJobs';
import { LibraryList } from './LibraryList';
import { LibraryRail } from './LibraryRail';
import { FirstRun, NoMatch, StartHead, StartStatusBar, viewHeading } from './StartParts';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import { ContextMenu, type MenuEntry } from '../../kit/ContextMenu';
import { useMinuteClock } from '../../kit/time';
import * as T from '../../kit/texts';

import type { OpenError } from '../../model/app/opening';

export type { OpenError };

export interface StartPageProps {
  api: Pick<Api, 'repoHeads'>;
  library: LibraryStore;
  repoSettings: RepoSettingsStore;
  platform: Platform;
  home: string | null;
  gitVersion: string | null;
  openKeys: ReadonlySet<string>;
  changes: ReadonlyMap<string, number>;
  busy: boolean;
  error: OpenError | null;
  onOpenPath: (path: string) => void;
  onOpenFolder: () => void;
  onLocate: (path: string) => void;
  onHideHint: () => void;
  /** The clone jobs and the repository dialog's actions. */
  clones: CloneJobs;
  /** Opens the repository dialog with the viewed group (or none) as the target group. */
  onClone: (group: string | null) => void;
  onSearchGithub: (query: string) => void;
  onNewRepository: (group: string | null) => void;
  /** Opens the group editor on a group. */
  onEditGroup?: (id: string) => void;
  onCloneAgain: (path: string, url: string | null) => void;
  onShowClone: (job: CloneJob | null) => void;
  onOpenClone: (job: CloneJob) => void;
  /** The folder import. */
  imports: ImportRun;
  /** The crash and update notices of the status bar. */
  notices?: ReactNode;
}

export interface StartPageHandle {
  focusFilter(select?: boolean): void;
}

/** Long enough for the last of the first rows to have faded in. */
const INTRO_MS = 500;

/** The library's clone chip, for the status bars of the start page and of repository tabs. */
export function LibraryCloneChip(p: Pick<StartPageProps, 'clones' | 'onShowClone' | 'onOpenClone'>) {
  const jobs = useCloneJobs(p.clones);
  return <CloneChip jobs={jobs} onShow={p.onShowClone} onOpen={p.onOpenClone} />;
}

export const StartPage = forwardRef<StartPageHandle, StartPageProps>(function StartPage(props, handle) {
  const { library, repoSettings, platform, home } = props;
  const { dispatcher, hint, scoped } = useCommands();
  const lib = useLibrary(library);
  const settings = useRepoSettings(repoSettings);
  const index = useGroupIndex(settings.groups, platform);
  const now = useMinuteClock();
  const filter = useRef<HTMLInputElement>(null);
  const [picked, setPicked] = useState<LibraryViewChoice>({ kind: 'all' });
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<'recent' | 'name'>('recent');
  const [active, setActive] = useState<ActiveRow>(NO_ACTIVE);
  const [menu, setMenu] = useState<{ row: LibraryRow; at: { x: number; y: number } } | null>(null);
  const [confirm, setConfirm] = useState<{ x: number; y: number } | null>(null);
  const [undo, setUndo] = useState<{ entries: LibraryEntry[]; text: string } | null>(null);
  const [pageSize, setPageSize] = useState(8);
  const [headsReader] = useState(() => new HeadsReader(props.api, library));
  const heads = useStore(headsReader);

  useImperativeHandle(handle, () => ({
    focusFilter(select = false) {
      filter.current?.focus();
      if (select) filter.current?.select();
    },
  }));

  useEffect(() => {
    void library.checkMissing();
  }, [library]);

  useEffect(() => {
    if (!undo) return;
    const t = setTimeout(() => setUndo(null), START_PAGE_NOTICE_MS);
    return () => clearTimeout(t);
  }, [undo]);

  const owners = useMemo(() => libraryOwners(lib.entries, index), [lib.entries, index]);
  const folders = useMemo(() => libraryFolders(lib.entries, index, home, platform), [lib.entries, index, home, platform]);
  const missingCount = lib.entries.filter((e) => lib.missing.has(pathKey(e.path, platform))).length;
  const view = shownView(picked, { groups: settings.groups, owners, folders, missing: missingCount });
  const viewedGroup = view.kind === 'group' ? view.id : null;

  const viewKey = JSON.stringify(view);
  const result = useMemo(
    () =>
      libraryList({
        entries: lib.entries,
        missing: lib.missing,
        aliases: settings.aliases,
        groups: settings.groups,
        index,
        view,
        query,
        sort,
        now,
        open: props.openKeys,
        changes: props.changes,
        home,
        platform,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the view's content: the view is made anew on each render
    [lib, settings, index, viewKey, query, sort, now, props.openKeys, props.changes, home, platform],
  );
  const rows = result.rows;

  const activeIndex = activeIndexIn(rows, active);
  const activeRow = activeIndex >= 0 ? rows[activeIndex]! : null;
  const setActiveIndex = (i: number) => {
    const next = activeAt(rows, i);
    if (next) setActive(next);
  };

  const jobs = useCloneJobs(props.clones);
  const importing = useImportRun(props.imports);
  // Clones retried from this page: a finished one lands in the library's highlight and leaves
  // the jobs; the ones still running when the page goes drop themselves once done.
  const retried = useRef(new Set<number>());
  useEffect(() => {
    if (retried.current.size > 0) retried.current = settleRetried(props.clones, retried.current, (paths) => library.markLanded(paths));
  }, [props.clones, library, jobs]);
  useEffect(() => () => retried.current.forEach((id) => props.clones.dropWhenDone(id)), [props.clones]);
  const kindOf = (row: LibraryRow) => rowKind(jobs, row);
  const failureOf = (row: LibraryRow) => rowFailure(jobs, row);

  const remove = async (targets: LibraryRow[]) => {
    const removed = await library.remove(targets.map((r) => r.path));
    if (!removed || removed.length === 0) return;
    const text = removed.length === 1 ? T.removedOne(targets.find((r) => r.path === removed[0]!.path)?.label ?? targets[0]!.label) : T.removedMany(removed.length);
    setUndo({ entries: removed, text });
  };

  const removeRow = (row: LibraryRow) => {
    if (!row.entry || row.entry.cloning) return;
    void remove([row]);
  };

  const activateRow = (row: LibraryRow, i: number, at?: { x: number; y: number }) => {
    setActive({ path: row.path, index: i });
    const kind = kindOf(row);
    if (kind === 'cloning') return;
    if (kind === 'missing' || kind === 'failed') {
      const el = document.querySelector(`[data-path="${CSS.escape(row.path)}"]`)?.getBoundingClientRect();
      setMenu({ row, at: at ?? { x: el?.left ?? 0, y: el?.bottom ?? 0 } });
      return;
    }
    if (!props.busy) props.onOpenPath(row.path);
  };

  const menuEntries = (row: LibraryRow) => rowMenu(kindOf(row), row).map((a) => menuEntry(a, row));

  const chooseMenu = (row: LibraryRow, action: RowAction) => {
    const job = jobOfRow(jobs, row);
    if (action === 'remove') removeRow(row);
    else if (action === 'cloneAgain') props.onCloneAgain(row.path, row.entry?.cloneUrl ?? null);
    else if (action === 'cancelClone') job && props.clones.cancel(job.id);
    else if (action === 'retry' && job) {
      const id = props.clones.retry(job.id);
      if (id !== null) retried.current.add(id);
    }
    else if (action === 'dismiss') job && props.clones.dismiss(job.id);
    else if (!props.busy) props.onLocate(row.path);
  };

  // The "start" scope: the removal chord acts on the active row while the filter is empty.
  const scopeState = useRef({ query, activeRow, removeRow });
  scopeState.current = { query, activeRow, removeRow };
  const page = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      dispatcher.bindScope('start', {
        contains: (el) => !!el && !!page.current?.contains(el),
        enabled: () => (scopeState.current.query === '' && scopeState.current.activeRow ? true : REASONS.start),
        run: () => {
          const { activeRow: row, removeRow: rm } = scopeState.current;
          if (row) rm(row);
        },
      }),
    [dispatcher],
  );
  useEffect(() => dispatcher.changed(), [dispatcher, query, activeRow?.path]);

  const startKey = scoped('start');
  const onFilterKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e.nativeEvent)) return;
    if (startKey(e.nativeEvent) === 'start.remove') {
      if (query === '' && activeRow) {
        e.preventDefault();
        dispatcher.run('start.remove', e.currentTarget);
      }
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const move = filterMove(e.key, activeIndex, rows.length, pageSize);
    if (move !== null) {
      setActiveIndex(move);
    } else if (e.key === 'Enter') {
      if (activeRow) activateRow(activeRow, activeIndex);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      if (!activeRow) return;
      const el = document.querySelector(`[data-path="${CSS.escape(activeRow.path)}"]`)?.getBoundingClientRect();
      setMenu({ row: activeRow, at: { x: el?.left ?? 0, y: el?.bottom ?? 0 } });
    } else if (e.key === 'Escape') {
      if (query === '') return;
      setQuery('');
      setActive(NO_ACTIVE);
    } else return;
    e.preventDefault();
  };

  const onVisible = (paths: string[]) => {
    setPageSize(Math.max(1, paths.length));
    headsReader.visible(paths);
  };

  const { title, subtitle, placeholder } = viewHeading(view, { total: result.total, matched: result.matched, query, groups: settings.groups, owners, folders });
  const empty = lib.entries.length === 0;

  // The first repository arrives: the filter takes the focus when nothing has it, and the
  // first rows fade in one after another.
  const wasEmpty = useRef(empty);
  const [arrived, setArrived] = useState(false);
  useLayoutEffect(() => {
    if (wasEmpty.current && !empty) {
      setArrived(true);
      if (document.activeElement === null || document.activeElement === document.body) filter.current?.focus();
    }
    wasEmpty.current = empty;
  }, [empty]);
  useEffect(() => {
    if (!arrived) return;
    const t = setTimeout(() => setArrived(false), INTRO_MS);
    return () => clearTimeout(t);
  }, [arrived]);
  const showGroups = view.kind !== 'group' || childGroups(settings.groups, view.id).length > 0;
  const fill = !(result.total < 10 || query !== '' || view.kind === 'missing' || view.kind === 'owner' || view.kind === 'folder');
  const missingRows = rows.filter((r) => r.missing && r.entry);

  const pick = (v: LibraryViewChoice) => {
    setPicked(v);
    setActive(NO_ACTIVE);
  };

  const errorLine = props.error && (
    <p className="vorn-negative" role="alert">
      {props.error.how === 'reopen' ? T.REOPEN_FAILED : ''}
      {errorSentence(props.error.kind)}
    </p>
  );

  return (
    <div ref={page} className="vorn-start" data-testid="start-page">
      <LibraryRail
        empty={empty}
        busy={props.busy}
        hint={hint}
        view={view}
        onPick={pick}
        repositories={lib.entries.length}
        missing={missingCount}
        groups={settings.groups}
        index={index}
        owners={owners}
        folders={folders}
        platform={platform}
        onOpenFolder={props.onOpenFolder}
        onClone={() => props.onClone(viewedGroup)}
        onNewRepository={() => props.onNewRepository(viewedGroup)}
        onImport={() => void props.imports.begin()}
      />

      <main className="vorn-start-main">
        {empty ? (
          <FirstRun
            errorLine={errorLine}
            busy={props.busy}
            platform={platform}
            onOpenFolder={props.onOpenFolder}
            onClone={() => props.onClone(viewedGroup)}
            onNewRepository={() => props.onNewRepository(viewedGroup)}
            onImport={() => void props.imports.begin()}
          />
        ) : (
          <>
            <StartHead
              title={title}
              subtitle={subtitle}
              view={view}
              sorting={query === ''}
              sort={sort}
              onSort={setSort}
              onEditGroup={props.onEditGroup}
              missing={missingRows.length}
              onAskRemoveMissing={setConfirm}
            />
            <input
              ref={filter}
              className="vorn-input vorn-filter"
              placeholder={placeholder}
              aria-label={placeholder}
              aria-controls="vorn-library-list"
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setActive(NO_ACTIVE);
              }}
              onKeyDown={onFilterKey}
            />
            {errorLine}
            {rows.length === 0 && query.trim() !== '' ? (
              <NoMatch query={query.trim()} onOpenFolder={props.onOpenFolder} onSearchGithub={props.onSearchGithub} onImport={() => void props.imports.begin()} />
            ) : rows.length === 0 ? (
              <p className="text-muted-foreground">{T.EMPTY_GROUP}</p>
            ) : (
              <LibraryList
                items={result.items}
                viewKey={`${JSON.stringify(view)}:${sort}:${query}`}
                takeLanded={(path) => library.takeLanded(path)}
                intro={arrived}
                showGroups={showGroups}
                activePath={activeRow?.path ?? null}
                kinds={kindOf}
                failure={failureOf}
                heads={heads}
                fill={fill}
                onActivate={(row, i) => {
                  filter.current?.focus();
                  activateRow(row, rows.indexOf(row) >= 0 ? rows.indexOf(row) : i);
                }}
                onMenu={(row, at) => {
                  setActive({ path: row.path, index: rows.indexOf(row) });
                  if (menuEntries(row).length > 0) setMenu({ row, at });
                }}
                onVisible={onVisible}
                onLocate={(row) => !props.busy && props.onLocate(row.path)}
                onRetry={(row) => chooseMenu(row, 'retry')}
              />
            )}
            {query !== '' && (
              <p className="vorn-start-more text-muted-foreground">
                {T.NOT_IN_LIBRARY}{' '}
                <button type="button" className="vorn-link" onClick={props.onOpenFolder}>
                  {T.OPEN_FROM_DISK}
                </button>
                {hint('app.open') && <kbd className="vorn-kbd">{hint('app.open')}</kbd>}
              </p>
            )}
          </>
        )}
      </main>

      <StartStatusBar
        undo={undo}
        onUndo={(entries) => {
          void library.restore(entries);
          setUndo(null);
        }}
        importing={importing}
        imports={props.imports}
        home={home}
        platform={platform}
        jobs={jobs}
        onShowClone={props.onShowClone}
        onOpenClone={props.onOpenClone}
        notices={props.notices}
        gitVersion={props.gitVersion}
      />

      {menu && (
        <ContextMenu
          entries={menuEntries(menu.row)}
          at={menu.at}
          label={menu.row.label}
          onChoose={(a) => chooseMenu(menu.row, a)}
          onClose={() => {
            setMenu(null);
            filter.current?.focus();
          }}
        />
      )}
      {confirm && (
        <ConfirmPopover
          text={T.confirmRemoveMissing(missingRows.length)}
          confirmLabel={T.REMOVE}
          at={confirm}
          onConfirm={() => {
            setConfirm(null);
            void remove(missingRows);
          }}
          onCancel={() => setConfirm(null)}
          onDismiss={() => setConfirm(null)}
        />
      )}
    </div>
  );
});

/** A row menu's entry as the menu draws it. */
function menuEntry(action: RowAction | 'separator', row: LibraryRow): MenuEntry<RowAction> {
  switch (action) {
    case 'separator':
      return { kind: 'separator', key: 'sep' };
    case 'remove':
      return { kind: 'item', key: 'remove', label: T.REMOVE_FROM_LIBRARY, action: 'remove', icon: 'close' };
    case 'cancelClone':
      return { kind: 'item', key: 'cancel', label: T.CANCEL_CLONE, action: 'cancelClone', icon: 'close' };
    case 'retry':
      return { kind: 'item', key: 'retry', label: T.RETRY, action: 'retry', icon: 'refresh' };
    case 'dismiss':
      return { kind: 'item', key: 'dismiss', label: T.REMOVE_FROM_LIBRARY, action: 'dismiss', icon: 'close' };
    case 'locate':
      return { kind: 'item', key: 'locate', label: T.LOCATE_ON_DISK, action: 'locate', icon: 'search' };
    case 'cloneAgain': {
      const url = row.entry?.cloneUrl ?? null;
      return url
        ? { kind: 'item', key: 'cloneAgain', label: T.CLONE_AGAIN_MENU, detail: url, action: 'cloneAgain', icon: 'clone' }
        : { kind: 'item', key: 'cloneAgain', label: T.CLONE_AGAIN_MENU, action: 'cloneAgain', icon: 'clone', disabled: T.NO_CLONE_URL };
    }
  }
}
