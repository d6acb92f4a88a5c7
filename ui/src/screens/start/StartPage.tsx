// The start page: the library rail on the left, the chosen view of the library with its
// filter and list in the middle, the first-run panel for an empty library, and a footer.

import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import type { Api } from '../../api/client';
import type { LibraryEntry } from '../../api/library';
import { errorSentence } from '../../lib/error';
import { colourDot, effectiveColour, findGroup, groupDepth, shortPath, treeOrder, useGroupIndex, childGroups, ancestorGroups } from '../../model/groups/groups';
import { PATH_SEPARATOR } from '../../model/groups/texts';
import { START_PAGE_NOTICE_MS } from '../../lib/constants';
import { classNames } from '../../lib/misc';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { readHeads, useLibrary, type LibraryStore } from '../../model/app/library';
import {
  libraryFolders,
  libraryList,
  libraryOwners,
  ownerColour,
  ownerColourClass,
  sameView,
  type LibraryRow,
  type LibraryViewChoice,
  type RailEntry,
} from '../../model/app/libraryViews';
import { REASONS } from '../../model/app/dispatcher';
import { useRepoSettings, type RepoSettingsStore } from '../../model/app/repoSettings';
import { isComposing } from '../../model/app/dispatcher';
import { useCommands } from '../../kit/commands';
import { CloneChip } from '../../dialogs/CloneChip';
import { useImportRun, type ImportRun } from '../../model/dialogs/importRun';
import { displayPath } from '../../lib/paths';
import { jobFor, settleRetried, useCloneJobs, type CloneJob, type CloneJobs } from '../../model/dialogs/cloneJobs';
import { shortFailure } from '../../model/dialogs/githubList';
import { LibraryList, type LibraryItemKind, type RowFailure } from './LibraryList';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import { ContextMenu, type MenuEntry } from '../../kit/ContextMenu';
import { Icon } from '../../kit/Icon';
import { useMinuteClock } from '../../kit/time';
import * as T from '../../kit/texts';

import type { OpenError } from '../../model/app/opening';
import { IMPORT_TEXTS } from '../../model/dialogs/texts';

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

type RowAction = 'remove' | 'locate' | 'cloneAgain' | 'cancelClone' | 'retry' | 'dismiss';

const RAIL_FOLD = 3;
/** Long enough for the last of the first rows to have faded in. */
const INTRO_MS = 500;

function railSection(
  title: string,
  entries: readonly RailEntry[],
  picked: (e: RailEntry) => boolean,
  pick: (e: RailEntry) => void,
  swatch: (e: RailEntry) => string,
  open: boolean,
  toggle: () => void,
  mono: boolean,
) {
  if (entries.length === 0) return null;
  const pickedAt = entries.findIndex(picked);
  const shown = open ? entries : [...entries.slice(0, RAIL_FOLD), ...(pickedAt >= RAIL_FOLD ? [entries[pickedAt]!] : [])];
  return (
    <section className="vorn-rail-section">
      <h3 className="vorn-rail-heading">{title}</h3>
      {shown.map((e) => (
        <button
          key={e.key}
          type="button"
          className={classNames('vorn-rail-item', picked(e) && 'vorn-picked')}
          title={mono ? e.key : undefined}
          onClick={() => pick(e)}
        >
          <span className={classNames('vorn-swatch', swatch(e))} />
          <span className={classNames('vorn-rail-label', mono && 'font-mono')}>{e.label}</span>
          <span className="vorn-rail-count">{e.count}</span>
        </button>
      ))}
      {entries.length > RAIL_FOLD && (
        <button type="button" className="vorn-rail-toggle" onClick={toggle}>
          {open ? T.showFewer(entries.length) : T.showAll(entries.length)}
        </button>
      )}
    </section>
  );
}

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
  const [active, setActive] = useState<{ path: string | null; index: number }>({ path: null, index: 0 });
  const [menu, setMenu] = useState<{ row: LibraryRow; at: { x: number; y: number } } | null>(null);
  const [confirm, setConfirm] = useState<{ x: number; y: number } | null>(null);
  const [undo, setUndo] = useState<{ entries: LibraryEntry[]; text: string } | null>(null);
  const [pageSize, setPageSize] = useState(8);
  const [heads, setHeads] = useState<ReadonlyMap<string, { branch: string | null; detached: boolean }>>(new Map());
  const asked = useRef(new Set<string>());
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const [openSections, setOpenSections] = useState({ owners: false, folders: false });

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
  const groups = treeOrder(settings.groups);

  // A view that no longer exists shows as the whole library.
  const view: LibraryViewChoice =
    (picked.kind === 'group' && !findGroup(settings.groups, picked.id)) ||
    (picked.kind === 'owner' && !owners.some((o) => o.key === picked.owner.toLowerCase())) ||
    (picked.kind === 'folder' && !folders.some((f) => f.key === picked.path)) ||
    (picked.kind === 'missing' && missingCount === 0)
      ? { kind: 'all' }
      : picked;
  const viewedGroup = view.kind === 'group' ? view.id : null;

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
    [lib, settings, index, JSON.stringify(view), query, sort, now, props.openKeys, props.changes, home, platform],
  );
  const rows = result.rows;

  // The active row follows its path; when the path left, the row now at its index.
  const activeAt = active.path === null ? -1 : rows.findIndex((r) => r.path === active.path);
  const activeIndex = rows.length === 0 ? -1 : activeAt >= 0 ? activeAt : Math.min(active.index, rows.length - 1);
  const activeRow = activeIndex >= 0 ? rows[activeIndex]! : null;
  const setActiveIndex = (i: number) => {
    const row = rows[Math.max(0, Math.min(rows.length - 1, i))];
    if (row) setActive({ path: row.path, index: Math.max(0, Math.min(rows.length - 1, i)) });
  };

  const jobs = useCloneJobs(props.clones);
  const importing = useImportRun(props.imports);
  // Clones retried from this page: a finished one lands in the library's highlight and leaves
  // the jobs; the ones still running when the page goes drop themselves once done.
  const retried = useRef(new Set<number>());
  useEffect(() => {
    if (retried.current.size > 0) retried.current = settleRetried(props.clones, retried.current, (paths) => library.markLanded(paths));
  }, [jobs]);
  useEffect(() => () => retried.current.forEach((id) => props.clones.dropWhenDone(id)), []);
  const jobOf = (row: LibraryRow) => (row.entry?.cloning ? jobFor(jobs, row.entry.cloning.id) : null);
  const kindOf = (row: LibraryRow): LibraryItemKind => {
    if (row.entry?.cloning) return jobOf(row)?.state.kind === 'failed' ? 'failed' : 'cloning';
    return row.missing ? 'missing' : 'present';
  };
  // The short text the clone's own row shows, with its error's sentence.
  const failureOf = (row: LibraryRow): RowFailure | null => {
    const state = jobOf(row)?.state;
    if (state?.kind !== 'failed') return null;
    const sentence = errorSentence(state.error.kind);
    return { text: shortFailure(state.error.kind)?.text ?? sentence, title: sentence };
  };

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

  const menuEntries = (row: LibraryRow): MenuEntry<RowAction>[] => {
    const kind = kindOf(row);
    const remove: MenuEntry<RowAction> = { kind: 'item', key: 'remove', label: T.REMOVE_FROM_LIBRARY, action: 'remove', icon: 'close' };
    if (kind === 'cloning') return [{ kind: 'item', key: 'cancel', label: T.CANCEL_CLONE, action: 'cancelClone', icon: 'close' }];
    if (kind === 'failed') {
      return [
        { kind: 'item', key: 'retry', label: T.RETRY, action: 'retry', icon: 'refresh' },
        { kind: 'item', key: 'dismiss', label: T.REMOVE_FROM_LIBRARY, action: 'dismiss', icon: 'close' },
      ];
    }
    if (kind === 'missing') {
      const url = row.entry?.cloneUrl ?? null;
      return [
        { kind: 'item', key: 'locate', label: T.LOCATE_ON_DISK, action: 'locate', icon: 'search' },
        url
          ? { kind: 'item', key: 'cloneAgain', label: T.CLONE_AGAIN_MENU, detail: url, action: 'cloneAgain', icon: 'clone' }
          : { kind: 'item', key: 'cloneAgain', label: T.CLONE_AGAIN_MENU, action: 'cloneAgain', icon: 'clone', disabled: T.NO_CLONE_URL },
        ...(row.entry ? [{ kind: 'separator', key: 'sep' } as const, remove] : []),
      ];
    }
    if (kind === 'present' && row.entry) return [remove];
    return [];
  };

  const chooseMenu = (row: LibraryRow, action: RowAction) => {
    const job = jobOf(row);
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
  useEffect(() => dispatcher.changed(), [query, activeRow?.path]);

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
    const moves: Record<string, number> = {
      ArrowDown: activeIndex + 1,
      ArrowUp: activeIndex - 1,
      Home: 0,
      End: rows.length - 1,
      PageDown: activeIndex + pageSize,
      PageUp: activeIndex - pageSize,
    };
    if (e.key in moves) {
      setActiveIndex(moves[e.key]!);
    } else if (e.key === 'Enter') {
      if (activeRow) activateRow(activeRow, activeIndex);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      if (!activeRow) return;
      const el = document.querySelector(`[data-path="${CSS.escape(activeRow.path)}"]`)?.getBoundingClientRect();
      setMenu({ row: activeRow, at: { x: el?.left ?? 0, y: el?.bottom ?? 0 } });
    } else if (e.key === 'Escape') {
      if (query === '') return;
      setQuery('');
      setActive({ path: null, index: 0 });
    } else return;
    e.preventDefault();
  };

  const onVisible = (paths: string[]) => {
    setPageSize(Math.max(1, paths.length));
    const fresh = paths.filter((p) => !asked.current.has(p));
    if (fresh.length === 0) return;
    for (const p of fresh) asked.current.add(p);
    void readHeads(props.api, fresh).then((answers) => {
      if (answers === null) {
        for (const p of fresh) asked.current.delete(p);
        return;
      }
      setHeads((old) => {
        const next = new Map(old);
        for (const a of answers) next.set(a.path, { branch: a.branch, detached: a.detached });
        return next;
      });
      library.reportHeads(answers.map((a) => ({ path: a.path, missing: a.missing })));
    });
  };

  // ---- Title, subtitle and placeholder -------------------------------------------------------

  const total = result.total;
  let title = T.LIBRARY;
  let subtitle = T.subtitleAll(total);
  let placeholder = T.placeholderAll(total);
  if (view.kind === 'missing') {
    title = T.MISSING;
    subtitle = T.MISSING_SUBTITLE;
    placeholder = T.placeholderIn(total, T.MISSING);
  } else if (view.kind === 'group') {
    const g = findGroup(settings.groups, view.id)!;
    title = g.name;
    const path = [...ancestorGroups(settings.groups, g.id).map((a) => a.name), g.name];
    subtitle = [...(path.length > 1 ? [shortPath(path).join(PATH_SEPARATOR)] : []), T.repoCount(total)].join(' · ');
    placeholder = T.placeholderGroup(total, g.name);
  } else if (view.kind === 'owner') {
    const o = owners.find((x) => x.key === view.owner.toLowerCase())!;
    title = o.label;
    subtitle = T.ownerSubtitle(o.count, o.inNoGroup);
    placeholder = T.placeholderIn(total, o.label);
  } else if (view.kind === 'folder') {
    const f = folders.find((x) => x.key === view.path)!;
    title = f.label;
    subtitle = T.folderSubtitle(f.count, f.inNoGroup);
    placeholder = T.placeholderIn(total, f.label);
  }
  if (query.trim() !== '') subtitle = T.matchedOf(result.matched, total);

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
  const fill = !(total < 10 || query !== '' || view.kind === 'missing' || view.kind === 'owner' || view.kind === 'folder');
  const missingRows = rows.filter((r) => r.missing && r.entry);

  const pick = (v: LibraryViewChoice) => {
    setPicked(v);
    setActive({ path: null, index: 0 });
  };

  const errorLine = props.error && (
    <p className="vorn-negative" role="alert">
      {props.error.how === 'reopen' ? T.REOPEN_FAILED : ''}
      {errorSentence(props.error.kind)}
    </p>
  );

  return (
    <div ref={page} className="vorn-start" data-testid="start-page">
      <nav className="vorn-rail" aria-label={empty ? undefined : T.LIBRARY_VIEWS}>
        <div className="vorn-rail-actions">
          <button type="button" className="vorn-rail-action" disabled={props.busy} onClick={props.onOpenFolder}>
            <Icon name="folder" />
            <span>{T.OPEN_FROM_DISK}</span>
            {hint('app.open') && <kbd className="vorn-kbd">{hint('app.open')}</kbd>}
          </button>
          <button type="button" className="vorn-rail-action" disabled={props.busy} onClick={() => props.onClone(viewedGroup)}>
            <Icon name="clone" />
            <span>{T.CLONE}</span>
            {hint('app.clone') && <kbd className="vorn-kbd">{hint('app.clone')}</kbd>}
          </button>
          <button type="button" className="vorn-rail-action" disabled={props.busy} onClick={() => props.onNewRepository(viewedGroup)}>
            <Icon name="plus" />
            <span>{T.NEW_REPOSITORY}</span>
          </button>
        </div>
        {empty ? (
          <p className="vorn-rail-hint">{T.LIBRARY_EMPTY_HINT}</p>
        ) : (
          <>
            <h2 className="vorn-rail-heading">{T.LIBRARY}</h2>
            <button type="button" className={classNames('vorn-rail-item', view.kind === 'all' && 'vorn-picked')} onClick={() => pick({ kind: 'all' })}>
              <Icon name="list" size={14} />
              <span className="vorn-rail-label">{T.ALL_REPOSITORIES}</span>
              <span className="vorn-rail-count">{lib.entries.length}</span>
            </button>
            {missingCount > 0 && (
              <button type="button" className={classNames('vorn-rail-item', view.kind === 'missing' && 'vorn-picked')} onClick={() => pick({ kind: 'missing' })}>
                <Icon name="alert" size={14} />
                <span className="vorn-rail-label">{T.MISSING}</span>
                <span className="vorn-rail-count vorn-caution">{missingCount}</span>
              </button>
            )}
            {groups.length > 0 && (
              <section className="vorn-rail-section">
                <h3 className="vorn-rail-heading">{T.GROUPS}</h3>
                {groups
                  .filter((g) => ancestorGroups(settings.groups, g.id).every((a) => folded[a.id] === false))
                  .map((g) => {
                    const depth = groupDepth(settings.groups, g.id);
                    const dot = colourDot(effectiveColour(settings.groups, g.id));
                    const hasChildren = childGroups(settings.groups, g.id).length > 0;
                    return (
                      <div key={g.id} className="vorn-rail-group" style={{ paddingLeft: 8 + 14 * depth }}>
                        {hasChildren && (
                          <button
                            type="button"
                            className="vorn-fold"
                            aria-label={T.subgroupsOf(g.name)}
                            aria-expanded={folded[g.id] === false}
                            onClick={() => setFolded((f) => ({ ...f, [g.id]: f[g.id] !== false ? false : true }))}
                          >
                            <Icon name={folded[g.id] === false ? 'chevronDown' : 'chevronRight'} size={12} />
                          </button>
                        )}
                        <button
                          type="button"
                          className={classNames('vorn-rail-item', view.kind === 'group' && view.id === g.id && 'vorn-picked')}
                          onClick={() => pick({ kind: 'group', id: g.id })}
                        >
                          <span className={classNames('vorn-group-dot', depth === 0 && 'vorn-group-dot-top', dot.className)} style={dot.style as CSSProperties} />
                          <span className="vorn-rail-label">{g.name}</span>
                          <span className="vorn-rail-count">{index.count(g.id)}</span>
                        </button>
                      </div>
                    );
                  })}
              </section>
            )}
            {railSection(
              T.GITHUB_OWNERS,
              owners,
              (o) => sameView(view, { kind: 'owner', owner: o.key }),
              (o) => pick({ kind: 'owner', owner: o.label }),
              (o) => ownerColourClass(ownerColour(o.label, settings.groups)),
              openSections.owners,
              () => setOpenSections((s) => ({ ...s, owners: !s.owners })),
              false,
            )}
            {railSection(
              T.FOLDERS,
              folders,
              (f) => view.kind === 'folder' && view.path === f.key,
              (f) => pick({ kind: 'folder', path: f.key }),
              () => 'vorn-swatch-framed',
              openSections.folders,
              () => setOpenSections((s) => ({ ...s, folders: !s.folders })),
              true,
            )}
          </>
        )}
        <div className="vorn-rail-bottom">
          <button type="button" className="vorn-rail-action" onClick={() => void props.imports.begin()}>
            <Icon name="folder" />
            <span>{T.ADD_FROM_FOLDER_RAIL}</span>
          </button>
          <p className="vorn-rail-hint">{T.scanHint(T.exampleFolder(platform))}</p>
        </div>
      </nav>

      <main className="vorn-start-main">
        {empty ? (
          <div className="vorn-first-run">
            <h1 className="text-2xl font-semibold">{T.FIRST_RUN_TITLE}</h1>
            <p className="text-muted-foreground">{T.FIRST_RUN_BODY}</p>
            {errorLine}
            <div className="vorn-tiles">
              <button type="button" className="vorn-tile vorn-tile-lead" disabled={props.busy} autoFocus data-autofocus onClick={props.onOpenFolder}>
                <Icon name="folder" />
                <span className="font-semibold">{T.OPEN_FROM_DISK}</span>
                <span className="text-muted-foreground">{T.TILE_OPEN}</span>
              </button>
              <button type="button" className="vorn-tile" disabled={props.busy} onClick={() => props.onClone(viewedGroup)}>
                <Icon name="clone" />
                <span className="font-semibold">{T.CLONE}</span>
                <span className="text-muted-foreground">{T.TILE_CLONE}</span>
              </button>
              <button type="button" className="vorn-tile" disabled={props.busy} onClick={() => props.onNewRepository(viewedGroup)}>
                <Icon name="plus" />
                <span className="font-semibold">{T.NEW_REPOSITORY}</span>
                <span className="text-muted-foreground">{T.TILE_NEW}</span>
              </button>
            </div>
            <p className="vorn-first-run-import">
              {T.ALREADY_HAVE} <code className="font-mono">{T.exampleFolder(platform)}</code>
              {T.ADD_ALL}{' '}
              <button type="button" className="vorn-button" onClick={() => void props.imports.begin()}>
                {T.ADD_FROM_FOLDER}
              </button>
            </p>
          </div>
        ) : (
          <>
            <div className="vorn-start-head">
              <div>
                <h1 className="text-xl font-semibold">{title}</h1>
                <p className="text-muted-foreground text-sm">{subtitle}</p>
              </div>
              <div className="vorn-row-gap">
                {(view.kind === 'all' || view.kind === 'group') && query === '' && (
                  <div role="radiogroup" aria-label={T.SORT} className="vorn-switch">
                    {(['recent', 'name'] as const).map((s) => (
                      <button key={s} type="button" role="radio" aria-checked={sort === s} className={classNames(sort === s && 'vorn-on')} onClick={() => setSort(s)}>
                        {s === 'recent' ? T.RECENT : T.NAME}
                      </button>
                    ))}
                  </div>
                )}
                {view.kind === 'group' && props.onEditGroup && (
                  <button type="button" className="vorn-button" onClick={() => props.onEditGroup!(view.id)}>
                    {T.EDIT_GROUP}
                  </button>
                )}
                {view.kind === 'missing' && missingRows.length > 0 && (
                  <button
                    type="button"
                    className="vorn-button"
                    onClick={(e) => {
                      const r = e.currentTarget.getBoundingClientRect();
                      setConfirm({ x: r.left, y: r.bottom + 4 });
                    }}
                  >
                    {T.removeMissingLabel(missingRows.length)}
                  </button>
                )}
              </div>
            </div>
            <input
              ref={filter}
              className="vorn-input vorn-filter"
              placeholder={placeholder}
              aria-label={placeholder}
              aria-controls="vorn-library-list"
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setActive({ path: null, index: 0 });
              }}
              onKeyDown={onFilterKey}
            />
            {errorLine}
            {rows.length === 0 && query.trim() !== '' ? (
              <div className="vorn-no-match">
                <p className="font-semibold">{T.nothingMatches(query.trim())}</p>
                <p className="text-muted-foreground">{T.NOTHING_MATCHES_BODY}</p>
                <button type="button" className="vorn-button" onClick={props.onOpenFolder}>
                  {T.OPEN_FROM_DISK}
                </button>
                <button type="button" className="vorn-button" onClick={() => props.onSearchGithub(query.trim())}>
                  {T.searchGithubFor(query.trim())}
                </button>
                <button type="button" className="vorn-button" onClick={() => void props.imports.begin()}>
                  {T.ADD_FROM_FOLDER}
                </button>
              </div>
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

      <footer className="vorn-statusbar">
        <span>{T.NO_REPOSITORY_OPEN}</span>
        <span className="vorn-statusbar-right">
          {undo && (
            <span className="vorn-notice" role="status">
              {undo.text}
              <button
                type="button"
                className="vorn-link"
                onClick={() => {
                  void library.restore(undo.entries);
                  setUndo(null);
                }}
              >
                {T.UNDO}
              </button>
            </span>
          )}
          {importing.background && importing.root && (
            <span className="vorn-notice" role="status">
              {IMPORT_TEXTS.background(displayPath(importing.root, home, platform), importing.found.length)}
              <button type="button" className="vorn-link" onClick={() => props.imports.stop()}>
                {IMPORT_TEXTS.stop}
              </button>
            </span>
          )}
          {importing.failed && !importing.sheet && (
            <span className="vorn-notice vorn-negative" role="alert">
              {errorSentence(importing.failed)}
              <button type="button" className="vorn-link" onClick={() => props.imports.dismissFailure()}>
                {IMPORT_TEXTS.dismiss}
              </button>
            </span>
          )}
          <CloneChip jobs={jobs} onShow={props.onShowClone} onOpen={props.onOpenClone} />
          {props.notices}
          <span className="text-muted-foreground">{T.gitVersion(props.gitVersion)}</span>
        </span>
      </footer>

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
