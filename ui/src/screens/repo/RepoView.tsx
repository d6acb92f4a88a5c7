// The view of one open repository: it reads the tab's session (status, write queue, commit
// draft and flow, hook runs, operation runner, notice, selection), watches the repository
// while it is open, and lays out the toolbar, the notice strip, the diff, the Changes aside and the
// status bar. Kept alive while its tab is hidden.

import { useEffect, useId, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Api } from '../../api/client';
import { reportFailure, toApiError } from '../../lib/error';
import type { FileChange, HookList, StashEntry } from '../../api/types';
import type { RepoSummary } from '../../api/library';
import type { Prefetch } from '../../model/launch/boot';
import type { Platform } from '../../lib/platform';
import { changeCounts, changedPathCount, hasChanges } from '../../model/repo/statusCounts';
import { useStore } from '../../lib/store';
import type { RepoSession, Selection } from '../../model/session/session';
import { layoutStore, useColumns } from '../../model/app/layout';
import { CentreSplit } from '../../graph/CentreSplit';
import { ColumnHeader } from '../../graph/ColumnHeader';
import { GraphMessage, GraphSkeleton, graphAreaState } from '../../graph/GraphStates';
import { useGraphStore, type GraphAvatars } from '../../model/graph/graphStore';
import { GraphView, type ScrollRequest } from '../../graph/GraphView';
import { stashText } from '../../graph/GraphRow';
import { SearchBack, SearchField, SearchResults } from '../../details/SearchViews';
import { CommitPanel } from '../../details/CommitPanel';
import { commitRows, PANEL_TEXTS, shownOrder } from '../../model/details/commitPanel';
import { useLeavingRows } from '../../model/graph/useLeavingRows';
import { useCommitDetails, useLocateAfterReload, useSelectionRepair, WIP_SHA } from '../../model/details/detailsStore';
import { useRepoSearch } from '../../model/details/useRepoSearch';
import { REASONS } from '../../model/app/dispatcher';
import { useCommands, useLayer } from '../../kit/commands';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import { ContextMenu } from '../../kit/ContextMenu';
import { ConflictsView } from '../../conflicts/ConflictsView';
import { ChangesPanel, readViewChoice, writeViewChoice } from '../../repo/ChangesPanel';
import { CommitForm } from '../../repo/CommitForm';
import { DiffPane } from '../../repo/DiffPane';
import { isWorkingSide, keepOpen, openDiff, stepFile as stepFrom, targetKey, type OpenedDiff, type OpenSide } from '../../model/repo/openDiff';
import type { RangeView } from '../../model/repo/rangeDiff';
import { discardQuestion, menuEntries, MENU_TEXTS, untrackQuestion, versionQuestion, type MenuAction, type MenuSubject } from '../../repo/fileMenu';
import { HookLog } from '../../repo/HookLog';
import { pathRows, treeRows, type ViewChoice } from '../../model/repo/lists';
import { bannerShown } from '../../repo/OperationBanner';
import { operationControls, type Op } from '../../model/repo/operations';
import { NoticeStrip, RepoStatusBar, RepoToolbar } from '../../repo/RepoChrome';
import { SidePanel } from '../../repo/SidePanel';
import { PickedCommits } from '../../picks/PickedCommits';
import { NO_PICKS, pickedFrom, pickedLocating, updatePickedRows, type Picked } from '../../model/picks/picks';
import { repoWatchFor, sameHooks, stageAllReason, toolbarModel, type ControlName } from '../../model/repo/toolbar';
import { headOf } from '../../model/repo/loaders';
import type { NetOp } from '../../model/repo/sync';
import { SyncState } from '../../repo/SyncChrome';
import { SYNC_TEXTS } from '../../model/repo/syncTexts';
import { TOOLBAR_TEXTS } from '../../model/repo/toolbar';
import { useRepoWaiting } from '../../prompts/CredentialPrompts';
import { useMinuteClock } from '../../kit/time';
import { BranchesView } from '../../branches/BranchesView';
import { lensOf, nextMine, type BranchRow, type RowAction, type Scope } from '../../model/branches/model';
import { LensStrip } from '../../branches/LensStrip';
import { RemoteDialog } from '../../remotes/RemoteDialog';
import { repoMenuEntries, REPO_MENU_TEXTS } from '../../repo/toolbarMenu';
import { runRemoteSave, saveFailure, type FieldError, type SaveRequest } from '../../model/remotes/model';
import { useRefs } from '../../refs/useRefs';
import '../../repo/repo.css';

export const REPO_TEXTS = { noCommit: 'No commit selected' };

// Branch actions whose flows (rebasing, pulling through the network slot) this tab has not yet.
const WAITING_ACTIONS: ReadonlySet<RowAction> = new Set(['rebase', 'pull']);

export interface RepoViewProps {
  api: Api;
  path: string;
  label: string;
  active: boolean;
  platform: Platform;
  gitVersion: string | null;
  onChanges?: (path: string, counts: number | null) => void;
  avatars?: GraphAvatars;
  /** What the repository reported when it was opened: the head until the refs arrive. */
  summary?: RepoSummary | null;
  /** The answers boot already asked for, when this is the repository boot opened. */
  prefetch?: Prefetch | null;
  /** The library's clone chip, shown in the status bar. */
  cloneChip?: ReactNode;
  /** Opens a repository folder in its tab (another worktree's, from the refs). */
  onOpenPath?: (path: string) => void;
  /** The tab's stores and selection, made by the workspace and disposed when the tab closes. */
  session: RepoSession;
}

const NO_AVATARS: GraphAvatars = { want: () => undefined, get: () => ({ kind: 'none' }), subscribe: () => () => undefined };

interface MenuState {
  subject: MenuSubject;
  at: { x: number; y: number };
  element: HTMLElement;
  confirm: { text: string; label: string; run: () => void } | null;
}

export function RepoView(props: RepoViewProps) {
  const { api, path, platform } = props;
  const { dispatcher, hint } = useCommands();
  // Where the focus goes when a panel holding it goes away.
  const graphFocusId = `vorn-graph-${useId()}`;

  const prefetch = props.prefetch?.path === path ? props.prefetch : null;
  const { session } = props;
  const { status, queue, drafts, hooks, notice, stashes, refs, remoteTags, tracking, report, flow, runner, conflicts, sync } = session;
  const [branchesOpen, setBranchesOpen] = useState(false);
  const [scope, setScope] = useState<Scope>('all');
  // The report is needed while the view shows or a scope narrows the branches.
  const reportNeeded = branchesOpen || scope !== 'all';
  session.reportNeeded = reportNeeded;
  const [hookList, setHookList] = useState<HookList | null>(null);
  session.hookList = hookList;
  const syncView = useSyncExternalStore(sync.subscribe, sync.get);
  const waiting = useRepoWaiting(path);
  const minute = useMinuteClock();

  const statusView = useSyncExternalStore(status.subscribe, status.get);
  const conflictView = useSyncExternalStore(conflicts.subscribe, conflicts.get);
  const queueView = useSyncExternalStore(queue.subscribe, queue.get);
  const runnerView = useSyncExternalStore(runner.subscribe, runner.get);
  const noticeView = useSyncExternalStore(notice.subscribe, notice.get);
  const hookRuns = useSyncExternalStore(hooks.subscribe, hooks.get);
  const stashList = useSyncExternalStore(stashes.subscribe, stashes.get).value;
  const refList = useSyncExternalStore(refs.subscribe, refs.get).value;
  const trackingMap = useSyncExternalStore(tracking.subscribe, tracking.get).value;
  const reportView = useSyncExternalStore(report.subscribe, report.get);
  const head = headOf(refList, props.summary ?? null);
  const stashTitles = useMemo(() => new Map((stashList ?? []).map((s) => [s.sha, stashText({ summary: s.summary, parents: [s.parent] })])), [stashList]);
  const current = statusView.status;

  const [view, setViewChoice] = useState<ViewChoice>(readViewChoice);
  const [opened, setOpened] = useState<OpenedDiff | null>(null);
  const [maximised, setMaximised] = useState(false);
  const [rangeView, setRangeView] = useState<RangeView>('combined');
  const [layout, setLayout] = useState<'inline' | 'split'>('inline');
  const [ignoreWhitespace, setIgnoreWhitespace] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [focusSummary, setFocusSummary] = useState(0);
  const [dropStash, setDropStash] = useState<{ entry: StashEntry; at: { x: number; y: number } } | null>(null);
  const mainArea = useRef<HTMLElement>(null);
  const [hookLog, setHookLog] = useState<{ x: number; y: number } | null>(null);
  const [repoMenu, setRepoMenu] = useState<{ x: number; y: number; opener: HTMLElement } | null>(null);
  const hasHooks = hookList !== null && hookList.hooks.length > 0;

  const toggleHookLog = (anchor: HTMLElement | null) => {
    if (hookLog !== null || anchor === null) return setHookLog(null);
    const r = anchor.getBoundingClientRect();
    hooks.markSeen();
    setHookLog({ x: r.right, y: r.bottom + 4 });
  };
  // The log closes with its tab, and when the repository has neither hooks nor runs.
  useEffect(() => {
    if (!props.active || (!hasHooks && hookRuns.log.length === 0)) setHookLog(null);
  }, [props.active, hasHooks, hookRuns.log.length]);

  useEffect(() => {
    status.start();
    return () => status.stop();
  }, [status]);
  // Auto-fetch runs while the window has focus and this tab shows.
  useEffect(() => {
    sync.start(props.active, document.hasFocus());
    const focus = () => sync.setFocused(true);
    const blur = () => sync.setFocused(false);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('focus', focus);
      window.removeEventListener('blur', blur);
      sync.stop();
    };
  }, [sync]);
  useEffect(() => sync.setActive(props.active), [sync, props.active]);
  // What a network operation changed on the remote side shows once it ends.
  const wasRunning = useRef(false);
  useEffect(() => {
    const running = syncView.running !== null;
    if (wasRunning.current && !running) {
      refs.refetch();
      tracking.refetch();
      session.refetchGraph();
    }
    wasRunning.current = running;
  }, [syncView.running]);
  useEffect(() => {
    for (const l of [stashes, refs, tracking]) l.start();
  }, [stashes, refs, tracking]);
  // The remotes' tags load when the tab opens and again whenever its list of remotes changes.
  useEffect(() => {
    if (refList) remoteTags.setRemotes(refList.remotes.map((r) => r.name));
  }, [remoteTags, refList]);
  useEffect(() => {
    if (reportNeeded) report.refetch();
  }, [reportNeeded, report]);

  // The back end watches the repository while this view exists; changes of a hidden tab wait.
  const watch = useRef<{ setVisible(v: boolean): void; release(): void } | null>(null);
  useEffect(() => {
    const w = repoWatchFor(api).register(path, {
        onRefs: () => {
          flow.onRefsChanged();
          stashes.refetch();
          refs.refetch();
          tracking.refetch();
          if (session.reportNeeded) report.refetch();
          session.refetchGraph();
        },
        onStatus: status.refetch,
      }, props.active);
    watch.current = w;
    return () => {
      w.release();
      watch.current = null;
    };
  }, [api, path, status, flow, stashes, refs, tracking, report]);
  useEffect(() => watch.current?.setVisible(props.active), [props.active]);

  // The hook listing is read on opening and after every change of the status.
  useEffect(() => {
    let live = true;
    api.listHooks(path).then(
      (list) => live && setHookList((old) => (sameHooks(old, list) ? old : list)),
      () => live && setHookList(null),
    );
    return () => {
      live = false;
    };
  }, [api, path, current]);

  useEffect(() => {
    sync.statusChanged();
    if (current) runner.observe(current);
    if (current) conflicts.observe(current);
    props.onChanges?.(path, current ? changedPathCount(current) : null);
  }, [current]);
  useEffect(() => () => props.onChanges?.(path, null), [path]);

  const wip = current !== null && hasChanges(current);
  useEffect(() => queue.setErrorsVisible(wip), [queue, wip]);

  // ---- Commit graph ----------------------------------------------------------------------------
  const columns = useColumns();
  const graphOptions = useMemo(() => ({ wip, stashes: columns.stashes }), [wip, columns.stashes]);
  const graph = useGraphStore(api, path, props.avatars ?? NO_AVATARS, prefetch?.graph ?? null, graphOptions);
  session.refetchGraph = graph.refetch;
  const selection = useStore(session.selection);
  const setSelection = (next: Selection | null) => session.selection.set(next);
  const [picked, setPicked] = useState<Picked>(NO_PICKS);
  const [scrollTo, setScrollTo] = useState<ScrollRequest | null>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const repoSearch = useRepoSearch(api, path, graph, graphOptions, selection, {
    onLocated: (sha, index, quiet) => {
      setSelection({ sha, index });
      setPicked(NO_PICKS);
      setScrollTo((s) => ({ index, nonce: (s?.nonce ?? 0) + 1, quiet }));
    },
  });
  const searchView = repoSearch.state;
  const headSha = refList?.head.target ?? null;
  // The working-changes row: selected at row 0, the picks cleared, a locate on its way dropped.
  const selectWip = () => {
    repoSearch.locator.supersede();
    setSelection({ sha: WIP_SHA, index: 0 });
    setPicked(NO_PICKS);
    setScrollTo((s) => ({ index: 0, nonce: (s?.nonce ?? 0) + 1, quiet: true }));
  };
  const clearSelection = () => {
    setSelection(null);
    setPicked(NO_PICKS);
  };
  // A new commit that leaves the tree clean is selected when nothing or the working changes were.
  session.onClean = (sha) => {
    const sel = session.selection.get();
    if (sel === null || sel.sha === WIP_SHA) void repoSearch.locator.locate(sha, true, { wip: false, stashes: graphOptions.stashes });
  };
  useEffect(() => {
    if (!wip && selection?.sha === WIP_SHA) clearSelection();
  }, [wip, selection?.sha]);
  // After a reload the selection is located again; a vanished commit falls back to the commit
  // its deleted branch grew from when one was seen, else to HEAD.
  const leavingBases = useMemo(() => new Map<string, { base: string }>(), [path]);
  const repair = useSelectionRepair(api, path, selection, graphOptions, headSha, (next) => (next === null ? clearSelection() : setSelection(next)), leavingBases, () => session.selection.get());
  // After a reload the picks follow their commits; those that left the history are dropped.
  const afterReload = (sha: string, row: number | null) => {
    setPicked((p) => updatePickedRows(p, new Map([[sha, row]])));
    repair(sha, row);
  };
  useLocateAfterReload(api, path, graph.snapshot, graphOptions, selection, afterReload, pickedLocating(picked, (row) => graph.rowAt(row)?.sha, setPicked));
  const commitDetails = useCommitDetails(api, path, selection?.sha ?? null, refList, clearSelection);
  const stashEntry = selection === null ? null : (stashList?.find((s) => s.sha === selection.sha) ?? null);
  const untrackedSha = stashEntry ? (commitDetails.details?.parents[2] ?? null) : null;
  const untracked = useCommitDetails(api, path, untrackedSha, refList, () => undefined);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const commitFiles = (sha: string) => (sha === untrackedSha ? untracked.details?.files : commitDetails.details?.sha === sha ? commitDetails.details.files : undefined) ?? [];
  const locate = (sha: string) => void repoSearch.locator.locate(sha);
  const showNews = () => {
    const news = sync.get().news;
    if (news === null) return;
    locate(news.newest);
    sync.dismissNews();
    document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] .vorn-graph-area [tabindex="0"]`)?.focus();
  };
  const graphState = graphAreaState(graph.error, graph.snapshot, graph.total);
  const refPanel = useRefs({
    api,
    path,
    runner,
    refs,
    remoteTags,
    sync,
    status: current,
    tracking: trackingMap,
    stashes: stashList,
    busy: runnerView.busy !== null || queueView.busy,
    report: (n) => notice.set(n),
    showConflicts: () => conflicts.show(),
    onSelectSha: locate,
    openPath: (p) => props.onOpenPath?.(p),
    scope,
    onScope: setScope,
    branchReport: reportView,
  });
  const leavingInputs = useLeavingRows(graph, refPanel.writes, leavingBases);
  const wipCounts = useMemo(() => (current ? changeCounts(current) : undefined), [current]);
  // "Your commits": while a scope is on, the graph fades every commit but the user's own.
  const reportValue = reportView.value;
  const lens = useMemo(
    () => (scope !== 'all' && reportValue?.base ? lensOf(reportValue, trackingMap, scope) : null),
    [scope, reportValue, trackingMap],
  );
  const lensSet = useMemo(() => (lens ? new Set(lens.shas) : null), [lens]);
  const isMine = useMemo(() => (lensSet ? (i: number) => lensSet.has(graph.rowAt(i)?.sha ?? '') : null), [lensSet, graph]);
  // A row stays bright when it is in the lens (if any) and matches the search (if it fades).
  const searchMatch = repoSearch.isMatch;
  const rowMatches = useMemo(
    () => (isMine && searchMatch ? (i: number) => isMine(i) && searchMatch(i) : (isMine ?? searchMatch)),
    [isMine, searchMatch],
  );
  const graphArea = (
    <div
      className="vorn-graph-area"
      onPointerDown={refPanel.onDragPointerDown}
      style={{
        ['--col-refs' as string]: `${columns.widths.refs}px`,
        ['--col-author' as string]: `${columns.widths.author}px`,
        ['--col-date' as string]: `${columns.widths.date}px`,
        ['--col-sha' as string]: `${columns.widths.sha}px`,
      }}
    >
      {lens && reportValue?.base && (
        <LensStrip
          lens={lens}
          base={reportValue.base.short}
          onNext={() => {
            const next = nextMine(lens, selection?.sha ?? null);
            if (next !== null) void showInGraph(next);
          }}
          onShowAll={() => setScope('all')}
        />
      )}
      {graphState === 'failed' || graphState === 'empty' ? (
        <GraphMessage error={graphState === 'failed' ? graph.error : null} />
      ) : graphState === 'loading' ? (
        <GraphSkeleton columns={columns} />
      ) : (
        <GraphView
          view={graph}
          focusId={graphFocusId}
          columns={columns}
          platform={platform}
          header={<ColumnHeader />}
          selectedSha={selection?.sha ?? null}
          scrollTo={scrollTo}
          isMatch={rowMatches}
          writes={refPanel.writes}
          leaving={leavingInputs.leaving}
          leavingBases={leavingInputs.leavingBases}
          restoring={leavingInputs.restoring}
          released={leavingInputs.released}
          picked={picked.shas}
          wip={wipCounts}
          conflicts={current?.conflicted.length ?? 0}
          news={syncView.news ? { count: syncView.news.count, nonce: syncView.news.nonce, onShow: showNews } : null}
          onSelect={(sha, index) => setSelection({ sha, index })}
          onSelectionRewritten={(sha, index) => setSelection({ sha, index })}
          onPick={(picks, _sha, _index, rows) => setPicked(pickedFrom(picks, rows))}
          onCopySha={(sha) => void navigator.clipboard?.writeText(sha).catch(() => undefined)}
          onRowMenu={(sha, _index, ref, point, pill) => refPanel.onRowMenu(sha, ref, point, pill ?? document.activeElement as HTMLElement | null)}
          onRowActivate={(sha, _index, ref, point) => refPanel.onRowActivate(sha, ref, point)}
        />
      )}
    </div>
  );

  // The diff stays open only while what it shows is shown beside it.
  const selectedSha = selection?.sha ?? null;
  useEffect(
    () => setOpened((o) => keepOpen(o, { working: wip, commits: [selectedSha, untrackedSha].filter((s) => s !== null), picked: picked.shas })),
    [wip, selectedSha, untrackedSha, picked],
  );
  // A closed diff leaves the graph its room.
  useEffect(() => {
    if (opened === null) setMaximised(false);
  }, [opened === null]);

  /** Opens a file of a list (`files`, in the order the list shows them) on its side. */
  const openFile = (file: FileChange, side: OpenSide, opener: HTMLElement | null, files: readonly FileChange[]) =>
    setOpened((o) => openDiff(o, { side, file, opener }, files));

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
        document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] .vorn-viewport`)?.focus();
      });
    }
    return true;
  };

  // ---- File menu -----------------------------------------------------------------------------

  const reportWrite = (kind: string | null | undefined) => {
    if (kind) notice.set({ kind: 'failed', error: kind, retry: false });
  };

  const runAction = async (a: MenuAction, subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement) => {
    const direct = (what: string, call: () => Promise<unknown>) =>
      call().catch((e) => {
        const kind = toApiError(e).kind;
        reportFailure(what, kind);
        notice.set({ kind: 'failed', error: kind, retry: false });
      });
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
          confirm: { text: q.text, label: q.confirm, run: () => void queue.submit('restoreFiles', () => api.restoreFiles(path, { sha: a.sha, paths: a.paths, source })).then(reportWrite) },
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
        const kind = await queue.submit('ignoreFiles', () => api.ignoreFiles(path, { rules: a.rules, untrack: false }));
        if (kind === 'ignoreTracked') {
          setMenu({
            subject,
            at,
            element,
            confirm: {
              text: untrackQuestion(a.rules),
              label: 'Stop tracking',
              run: () => void queue.submit('ignoreFiles', () => api.ignoreFiles(path, { rules: a.rules, untrack: true })).then(reportWrite),
            },
          });
        } else reportWrite(kind);
        return;
      }
      case 'openEditor':
        return void direct('openInEditor', () => api.openInEditor(path, a.file));
      case 'openDefault':
        return void direct('openFileDefault', () => api.openFileDefault(path, a.file));
      case 'reveal':
        return void direct('revealFile', () => api.revealFile(path, a.file));
      case 'openVersion':
        return void direct('openFileVersion', () => api.openFileVersion(path, { sha: a.sha, file: a.file }));
      case 'copy':
        return void navigator.clipboard?.writeText(a.text).catch(() => undefined);
    }
  };

  const openMenu = (subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement) => setMenu({ subject, at, element, confirm: null });
  useEffect(() => {
    if (!menu) return;
    menu.element.setAttribute('data-menu-target', '');
    return () => menu.element.removeAttribute('data-menu-target');
  }, [menu?.element]);

  // ---- Operations ----------------------------------------------------------------------------

  const runOp = (op: Op) => void runner.run(op, { queued: true });
  const controls = operationControls(current, runnerView.held, stashList, runnerView.busy !== null);
  const exits = current
    ? { status: current, controls, onContinue: () => runOp({ kind: 'continue' }), onSkip: () => runOp({ kind: 'skip' }), onAbort: () => runOp({ kind: 'abort' }), onRestore: () => runOp({ kind: 'restorePop' }) }
    : null;
  const banner =
    exits && bannerShown(exits.status, controls) ? { ...exits, onShowConflicts: (file: string | null) => conflicts.show(file), onMenu: openMenu } : null;

  // ---- Branches view ---------------------------------------------------------------------------

  const afterRefChange = () => {
    refs.refetch();
    tracking.refetch();
    report.refetch();
    session.refetchGraph();
  };

  const showInGraph = (sha: string) => {
    setBranchesOpen(false);
    locate(sha);
  };

  const branchAction = (row: BranchRow, point: { x: number; y: number }, squashed: boolean) => {
    const tip = reportView.value?.rows.find((r) => r.refName === row.refName)?.tip ?? null;
    // Deleting asks first, through the ref actions, so the sidebar and graph fade the same branch.
    if (row.action === 'delete') return refPanel.actions.confirmDelete(row.name, squashed, point, document.activeElement as HTMLElement | null);
    if (row.action === 'show' && tip !== null) return void showInGraph(tip);
    if (row.action === 'checkout') {
      const step =
        row.remote === null
          ? () => api.checkout(path, { target: { kind: 'local', name: row.name }, stash: false })
          : () => api.checkoutRemote(path, { remote: row.remote!, name: row.name.slice(row.remote!.length + 1), mode: 'auto', stash: false });
      void queue.submit('checkout', async () => (await step()).status, true).then((kind) => {
        if (kind === null) afterRefChange();
        else if (kind) notice.set({ kind: 'failed', error: kind, retry: false });
      });
    }
  };

  // ---- Remote dialog ---------------------------------------------------------------------------

  // The dialog is an overlay of the ref actions (one at a time); the save's state lives here.
  const refOverlay = useSyncExternalStore(refPanel.actions.subscribe, refPanel.actions.get).overlay;
  const remoteLayer = refOverlay?.layer === 'remote' ? refOverlay : null;
  const editingRemote = remoteLayer?.editing != null ? (refList?.remotes.find((r) => r.name === remoteLayer.editing) ?? null) : null;
  const [remoteSave, setRemoteSave] = useState<{ saving: boolean; failure: FieldError | null }>({ saving: false, failure: null });
  useEffect(() => setRemoteSave({ saving: false, failure: null }), [remoteLayer?.epoch]);

  const saveRemote = async (request: SaveRequest) => {
    const epoch = remoteLayer?.epoch;
    setRemoteSave({ saving: true, failure: null });
    const isOpen = () => {
      const o = refPanel.actions.get().overlay;
      return o?.layer === 'remote' && o.epoch === epoch;
    };
    const kind = await runRemoteSave(request, sync, runner, isOpen);
    const open = isOpen();
    if (kind === null) {
      afterRefChange();
      if (open) refPanel.actions.close(true);
      return;
    }
    // A refusal shows on the form, or in the notice once the dialog is gone.
    const failure = saveFailure(kind, request)!;
    if (open) setRemoteSave({ saving: false, failure });
    else notice.set({ kind: 'failed', error: failure.kind, retry: false });
  };

  // The remote being edited went away.
  useEffect(() => {
    if (remoteLayer?.editing != null && refList && editingRemote === null) refPanel.actions.close();
  }, [refList, remoteLayer?.epoch]);

  // ---- The tab's commands --------------------------------------------------------------------

  const branchTracking = current?.branch ? (trackingMap?.get(current.branch) ?? null) : null;
  const model = toolbarModel({
    status: current,
    tracking: branchTracking,
    stashes: stashList,
    refsLoaded: refList !== null,
    localBusy: runnerView.busy,
    syncRunning: syncView.running,
    detached: head?.detached ?? null,
    hooks: hookList,
  });

  const runSync = (op: NetOp) => void sync.run(op);
  const pullNow = (mode: 'fastForward' | 'merge' | 'rebase' = 'fastForward', allowRewritten = false, skipFetch = false) =>
    runSync({ kind: 'pull', mode, allowRewritten, skipFetch });
  const fetchAll = () => runSync({ kind: 'fetch', remote: null });
  const pushTo = (remote: string | null) => runSync({ kind: 'push', remote, branch: null, forceExpect: null, skipHooks: false });
  const below = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.bottom + 4 };
  };
  const [syncMenu, setSyncMenu] = useState<{ kind: 'pull' | 'pushTo'; at: { x: number; y: number }; opener: HTMLElement | null } | null>(null);
  const [forceAsk, setForceAsk] = useState<{ at: { x: number; y: number }; branch: string; upstream: string; expect: string | null } | null>(null);

  const tool = (name: ControlName, anchor?: HTMLElement) => {
    if (name === 'branch') {
      const button = anchor ?? document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] [data-tool="branch"]`);
      if (button) refPanel.actions.branchAtHead(button);
    } else if (name === 'stash') void runner.run({ kind: 'stashSave' });
    else if (name === 'pop' && model.popStash) void runner.run({ kind: 'stashApply', sha: model.popStash.sha, pop: true });
    else if (name === 'fetch') fetchAll();
    else if (name === 'pull') pullNow();
    else if (name === 'push') {
      // Without an upstream the remote is chosen first.
      if (current?.upstream === null && (current?.remotes.length ?? 0) > 0) {
        const el = anchor ?? document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] [data-tool="push"]`);
        setSyncMenu({ kind: 'pushTo', at: el ? below(el) : { x: 0, y: 0 }, opener: el });
      } else pushTo(null);
    }
  };
  const toolReason = (name: ControlName): true | string => model.controls[name].disabled ?? true;

  useLayer(
    dispatcher,
    'tab',
    {
      run(id) {
        if (id === 'repo.stageAll' || id === 'repo.unstageAll' || id === 'commit.focusSummary' || id === 'graph.wip') selectWip();
        if (id === 'repo.stageAll') void queue.stageAll();
        else if (id === 'repo.unstageAll') void queue.unstageAll();
        else if (id === 'commit.focusSummary') {
          layoutStore.setPanel('details', { collapsed: false });
          setFocusSummary((n) => n + 1);
        } else if (id === 'view.details') layoutStore.togglePanel('details');
        else if (id === 'view.branches') setBranchesOpen((o) => !o);
        else if (id === 'repo.addRemote') refPanel.actions.addRemote(null);
        else if (id === 'view.hooks') toggleHookLog(document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] [data-hooks-button]`));
        else if (id === 'repo.stash') tool('stash');
        else if (id === 'repo.fetch') tool('fetch');
        else if (id === 'repo.pull') tool('pull');
        else if (id === 'repo.push') tool('push');
        else if (id === 'repo.branch') tool('branch');
        else if (id === 'view.sidebar') layoutStore.togglePanel('sidebar');
        else if (id === 'repo.pop') tool('pop');
        else if (id === 'repo.showConflicts') conflicts.show();
        else if (id === 'search.focus') {
          searchInput.current?.focus();
          searchInput.current?.select();
        } else if (id === 'graph.head' && headSha !== null) void repoSearch.locator.locate(headSha);
        else if (id === 'repo.openEditor') api.openRepoInEditor(path).catch((e) => notice.set({ kind: 'editorFailed', error: toApiError(e).kind }));
      },
      enabled(id) {
        switch (id) {
          case 'repo.stageAll':
            return stageAllReason(current, queueView.busy, 'stage');
          case 'repo.unstageAll':
            return stageAllReason(current, queueView.busy, 'unstage');
          case 'commit.focusSummary':
          case 'graph.wip':
            return wip ? true : REASONS.noChanges;
          case 'repo.openEditor':
          case 'view.details':
          case 'search.focus':
            return true;
          case 'graph.head':
            return graph.snapshot === null || refList === null ? TOOLBAR_TEXTS.loading : headSha === null ? TOOLBAR_TEXTS.firstCommit : true;
          case 'view.branches':
            return true;
          case 'repo.addRemote':
            return refList === null ? TOOLBAR_TEXTS.loading : true;
          case 'view.hooks':
            return hasHooks ? true : REASONS.noHooks;
          case 'repo.stash':
            return toolReason('stash');
          case 'repo.fetch':
            return toolReason('fetch');
          case 'repo.pull':
            return toolReason('pull');
          case 'repo.push':
            return toolReason('push');
          case 'repo.branch':
            return toolReason('branch');
          case 'view.sidebar':
            return true;
          case 'repo.pop':
            return toolReason('pop');
          case 'repo.showConflicts':
            return current === null ? REASONS.checking : current.conflicted.length > 0 ? true : REASONS.noConflicts;
          default:
            return REASONS.notReady;
        }
      },
    },
    [current, queueView.busy, wip, hookList, hookLog, stashList, runnerView.busy, syncView.running, trackingMap, refList, refPanel.actions, model.controls.branch.disabled, graph.snapshot === null, headSha],
    props.active,
  );

  const chords = { stageAll: hint('repo.stageAll') ?? '', unstageAll: hint('repo.unstageAll') ?? '' };

  return (
    <div className="vorn-repo" data-repo-view={path}>
      <RepoToolbar
        label={props.label}
        status={current}
        detached={head?.detached ?? null}
        model={model}
        hooks={hookList}
        hookAlert={hookRuns.unseenFailure}
        hooksOpen={hookLog !== null}
        onHooks={toggleHookLog}
        repoMenuOpen={repoMenu !== null}
        onRepoMenu={(anchor) => {
          if (repoMenu) return setRepoMenu(null);
          const r = anchor.getBoundingClientRect();
          setRepoMenu({ x: r.left, y: r.bottom + 4, opener: anchor });
        }}
        branchesOpen={branchesOpen}
        onBranches={() => setBranchesOpen((o) => !o)}
        onTool={tool}
        onPullOptions={(el) => setSyncMenu({ kind: 'pull', at: below(el), opener: el })}
        hint={hint}
        search={
          <SearchField
            value={searchView.query}
            onChange={(q) => repoSearch.search.setQuery(q)}
            onClear={() => repoSearch.search.clear()}
            onStep={(dir) => repoSearch.stepper.step(dir)}
            input={searchInput}
          />
        }
      />
      <NoticeStrip
        notice={noticeView}
        exits={exits}
        onShowConflicts={() => conflicts.show()}
        onDismiss={() => notice.set(null)}
        onRetry={() => runner.retryWithStash()}
        focusReturnId={graphFocusId}
        sync={{
          platform,
          pullPossible: model.controls.pull.disabled === null || model.controls.pull.disabled === TOOLBAR_TEXTS.busy,
          onPull: (mode, allowRewritten) => pullNow(mode, allowRewritten, mode !== 'fastForward'),
          onForcePush: (at) => {
            const n = notice.get();
            if (n?.kind === 'pushRejected') setForceAsk({ at, branch: n.branch, upstream: n.upstream, expect: n.expect });
          },
          onRetryPush: () => void sync.retryPush(),
          onPushNoHooks: () => void sync.pushNoHooks(),
          onCancel: sync.cancel,
          onOpenLink: (url) => void api.openExternal(url).catch((e) => reportFailure('openExternal', toApiError(e).kind)),
          onFetch: fetchAll,
        }}
      />
      <div className="vorn-repo-body">
        <SidePanel name="sidebar" side="left" chord={hint('view.sidebar')} main={() => mainArea.current?.clientWidth ?? 0}>
          {refPanel.sidebar()}
        </SidePanel>
        <main ref={mainArea} className="vorn-repo-main">
          <div className="vorn-repo-centre">
            {conflictView.open && exits ? (
              <ConflictsView
                state={conflicts}
                status={exits.status}
                busy={queueView.busy}
                exits={exits}
                onOpenEditor={(file) => api.openInEditor(path, file).catch((e) => notice.set({ kind: 'editorFailed', error: toApiError(e).kind }))}
              />
            ) : branchesOpen ? (
              <BranchesView
                api={api}
                path={path}
                report={reportView.value}
                reportFailed={reportView.error !== null}
                refs={refList}
                tracking={trackingMap}
                scope={scope}
                onScope={setScope}
                leaving={refPanel.leavingBranches}
                unavailable={WAITING_ACTIONS}
                onClose={() => {
                  setBranchesOpen(false);
                  requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] [data-tool="branches"]`)?.focus());
                }}
                onBaseChanged={report.refetch}
                onBaseFailed={(kind) => notice.set({ kind: 'failed', error: kind, retry: false })}
                onAction={branchAction}
                onMenu={(row, point, el) =>
                  refPanel.actions.open(row.remote === null ? { kind: 'local', name: row.name } : { kind: 'remote', remote: row.remote, name: row.name.slice(row.remote.length + 1) }, point, el)
                }
                onDelete={(name, force) => refPanel.actions.deleteNow(name, force)}
              />
            ) : (
              <CentreSplit
                maximised={maximised}
                onMaximised={setMaximised}
                upper={graphArea}
                lower={
                  opened && current ? (
                    <DiffPane
                      key={`${targetKey(opened)}:${ignoreWhitespace}`}
                      api={api}
                      path={path}
                      target={opened}
                      status={current}
                      busy={queueView.busy}
                      submit={queue.submit}
                      layout={layout}
                      onLayout={setLayout}
                      ignoreWhitespace={ignoreWhitespace}
                      onIgnoreWhitespace={setIgnoreWhitespace}
                      onClose={() => {
                        const opener = opened.opener;
                        setOpened(null);
                        opener?.focus();
                      }}
                      onStepFile={stepFile}
                      onMenu={openMenu}
                      active={props.active}
                      focusBack={() => (stepping.current ? null : opened.opener)}
                      maximised={maximised}
                      onMaximise={() => setMaximised((m) => !m)}
                      rangeView={rangeView}
                      onRangeView={setRangeView}
                    />
                  ) : null
                }
              />
            )}
          </div>
        </main>
        <SidePanel name="details" side="right" chord={hint('view.details')} main={() => mainArea.current?.clientWidth ?? 0}>
          {searchView.query !== '' && (
            <SearchResults
              hits={searchView.hits}
              count={searchView.count}
              phase={repoSearch.phase}
              error={searchView.error}
              needles={repoSearch.needles}
              stashTitles={stashTitles}
              selectedSha={selection?.sha ?? null}
              hidden={repoSearch.mode !== 'list'}
              now={Date.now()}
              onJump={(sha) => void repoSearch.locator.locate(sha)}
              onDetails={repoSearch.showDetails}
            />
          )}
          {searchView.query !== '' && repoSearch.mode === 'list' ? null : picked.shas.length >= 2 ? (
            <PickedCommits count={picked.shas.length} onClear={() => setPicked(NO_PICKS)} />
          ) : selection !== null && selection.sha !== WIP_SHA ? (
            <CommitPanel
              sha={selection.sha}
              details={commitDetails.details}
              error={commitDetails.error}
              refs={graph.rowAt(selection.index)?.sha === selection.sha ? graph.refsFor(selection.index) : []}
              stash={
                stashEntry && {
                  entry: stashEntry,
                  untracked: untracked.details,
                  reason: model.controls.pop.disabled,
                  onApply: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: false }, { queued: true }),
                  onPop: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: true }, { queued: true }),
                  onDrop: (at) => setDropStash({ entry: stashEntry, at }),
                }
              }
              back={searchView.query !== '' && repoSearch.mode === 'details' ? <SearchBack count={searchView.count} onBack={() => repoSearch.setMode('list')} /> : null}
              files={{
                openPath: opened && !isWorkingSide(opened.side) && opened.side.kind === 'commit' ? opened.file.path : null,
                onOpen: (file, sha, opener) => openFile(file, { kind: 'commit', sha, stash: stashEntry !== null }, opener, commitOrder(sha)),
                onMenu: openMenu,
                view,
                onView: setView,
                folded,
                onFolded: setFolded,
                platform,
              }}
              now={Date.now()}
              onCopy={(text) => void navigator.clipboard?.writeText(text).catch(() => undefined)}
              onSelectCommit={(sha) => void repoSearch.locator.locate(sha)}
              onOpenLink={(href) => void api.openExternal(href).catch((e) => notice.set({ kind: 'failed', error: toApiError(e).kind, retry: false }))}
            />
          ) : current && wip ? (
            <ChangesPanel
              status={current}
              queue={queueView}
              view={view}
              onView={setView}
              platform={platform}
              openFile={opened && isWorkingSide(opened.side) ? { side: opened.side, path: opened.file.path } : null}
              onOpen={(file, side, opener) => openFile(file, side, opener, listOrder(side))}
              onStage={(paths) => void queue.stage(paths)}
              onUnstage={(paths) => void queue.unstage(paths)}
              onDiscard={(paths) => void queue.discard(paths)}
              onStageAll={() => void queue.stageAll()}
              onUnstageAll={() => void queue.unstageAll()}
              onMenu={openMenu}
              chords={chords}
              banner={banner}
              focusReturnId={graphFocusId}
              commitForm={
                <CommitForm refs={refList} path={path} status={current} drafts={drafts} flow={flow} hooks={hooks} hookList={hookList} busy={queueView.busy} focusSummary={focusSummary} active={props.active} />
              }
            />
          ) : (
            <div className="vorn-empty-centre">{current ? REPO_TEXTS.noCommit : ''}</div>
          )}
        </SidePanel>
      </div>
      <RepoStatusBar
        status={current}
        detached={head?.detached ?? null}
        error={statusView.error}
        gitVersion={props.gitVersion}
        chip={props.cloneChip}
        deleting={refPanel.writes.latest}
        tracking={branchTracking?.upstream ? branchTracking : null}
        sync={
          <SyncState
            view={syncView}
            waiting={waiting}
            now={Math.max(minute, Date.now())}
            onCancel={sync.cancel}
            onShowNews={showNews}
            onFetch={fetchAll}
            onSsoHelp={() => syncView.backgroundError && notice.set({ kind: 'sso', failure: syncView.backgroundError, background: true, op: 'fetch' })}
          />
        }
      />
      {syncMenu && (
        <ContextMenu
          entries={
            syncMenu.kind === 'pull'
              ? [
                  { kind: 'item', key: 'ff', label: TOOLBAR_TEXTS.pullMenu.fastForward, action: () => pullNow(), trailing: hint('repo.pull') ?? undefined, disabled: model.controls.pull.disabled },
                  { kind: 'item', key: 'merge', label: TOOLBAR_TEXTS.pullMenu.merge, action: () => pullNow('merge'), disabled: model.controls.pull.disabled },
                  { kind: 'item', key: 'rebase', label: TOOLBAR_TEXTS.pullMenu.rebase, action: () => pullNow('rebase'), disabled: model.controls.pull.disabled },
                  { kind: 'separator', key: 'sep' },
                  { kind: 'item', key: 'fetch', label: TOOLBAR_TEXTS.pullMenu.fetchAll, action: fetchAll, trailing: hint('repo.fetch') ?? undefined, disabled: model.controls.fetch.disabled },
                ]
              : [...(current?.remotes ?? [])]
                  .sort((a, b) => (a === 'origin' ? -1 : b === 'origin' ? 1 : 0))
                  .map((r) => ({ kind: 'item' as const, key: r, label: r, action: () => pushTo(r) }))
          }
          at={syncMenu.at}
          label={syncMenu.kind === 'pull' ? TOOLBAR_TEXTS.pullOptions : SYNC_TEXTS.pushTo}
          opener={syncMenu.opener}
          onChoose={(run) => {
            setSyncMenu(null);
            run();
          }}
          onClose={(how) => {
            const opener = syncMenu.opener;
            setSyncMenu(null);
            if (how === 'key') opener?.focus();
          }}
        />
      )}
      {forceAsk && (
        <ConfirmPopover
          text={SYNC_TEXTS.forceQuestion(forceAsk.branch, forceAsk.upstream)}
          confirmLabel={SYNC_TEXTS.forceConfirm}
          at={forceAsk.at}
          onConfirm={() => {
            const ask = forceAsk;
            setForceAsk(null);
            void sync.forcePush(ask);
          }}
          onCancel={() => setForceAsk(null)}
          onDismiss={() => setForceAsk(null)}
          />
        )}
      {refPanel.overlay}
      {repoMenu && (
        <ContextMenu
          entries={repoMenuEntries((id) => dispatcher.availability(id), hint)}
          at={repoMenu}
          label={REPO_MENU_TEXTS.label}
          opener={repoMenu.opener}
          onChoose={(id) => {
            setRepoMenu(null);
            dispatcher.run(id);
          }}
          onClose={(how) => {
            const opener = repoMenu.opener;
            setRepoMenu(null);
            if (how === 'key') opener.focus();
          }}
        />
      )}
      {remoteLayer && (remoteLayer.editing === null || editingRemote !== null) && (
        <RemoteDialog
          key={remoteLayer.epoch}
          api={api}
          path={path}
          remotes={refList?.remotes ?? []}
          editing={editingRemote}
          at={remoteLayer.at}
          opener={remoteLayer.opener}
          saving={remoteSave.saving}
          failure={remoteSave.failure}
          onSubmit={(request) => void saveRemote(request)}
          onCancel={() => refPanel.actions.close(true)}
          onDismiss={() => refPanel.actions.close()}
        />
      )}
      {hookLog && <HookLog list={hookList} log={hookRuns.log} at={hookLog} now={Date.now} onClose={() => setHookLog(null)} />}
      {menu && menu.confirm === null && (
        <ContextMenu
          entries={menuEntries(menu.subject, { repo: path, platform, status: current, busy: queueView.busy })}
          at={menu.at}
          label={MENU_TEXTS.label}
          opener={menu.element}
          onChoose={(a) => void runAction(a, menu.subject, menu.at, menu.element)}
          onClose={(how) => {
            // A choice that asks first has already put its question in the menu's place.
            if (how === 'choice') return;
            setMenu(null);
            if (how !== 'outside') menu.element.focus();
          }}
        />
      )}
      {dropStash && (
        <ConfirmPopover
          text={PANEL_TEXTS.dropQuestion(dropStash.entry.index)}
          confirmLabel={PANEL_TEXTS.dropConfirm}
          at={dropStash.at}
          onConfirm={() => {
            const sha = dropStash.entry.sha;
            setDropStash(null);
            void queue.submit('stashDrop', () => api.stashDrop(path, sha).then(() => null)).then((kind) => {
              stashes.refetch();
              session.refetchGraph();
              reportWrite(kind);
            });
          }}
          onCancel={() => setDropStash(null)}
          onDismiss={() => setDropStash(null)}
        />
      )}
      {menu && menu.confirm !== null && (
        <ConfirmPopover
          text={menu.confirm.text}
          confirmLabel={menu.confirm.label}
          at={menu.at}
          onConfirm={() => {
            const run = menu.confirm!.run;
            setMenu(null);
            run();
          }}
          onCancel={() => {
            const el = menu.element;
            setMenu(null);
            el.focus();
          }}
          onDismiss={() => setMenu(null)}
        />
      )}
    </div>
  );
}
