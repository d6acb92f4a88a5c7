// The view of one open repository: it reads the tab's session (status, write queue, commit
// draft and flow, hook runs, operation runner, notice, selection) through the tab's hooks,
// and lays out the toolbar, the notice strip, the sidebar, the centre, the details aside,
// the status bar and what opens over them. Kept alive while its tab is hidden.

import { memo, useEffect, useRef } from 'react';
import { SearchField } from '../../details/SearchViews';
import { useCommands } from '../../kit/commands';

import { NoticeStrip, RepoStatusBar, RepoToolbar } from '../../repo/RepoChrome';
import { SidePanel } from '../../repo/SidePanel';
import { SyncState } from '../../repo/SyncChrome';
import { RepoCentre } from './RepoCentre';
import { RepoDetails } from './RepoDetails';
import { RepoOverlays } from './RepoOverlays';
import { below, type RepoViewProps } from './props';
import { useRepoControls } from './useRepoControls';
import { useRepoFiles } from './useRepoFiles';
import { useRepoGraph } from './useRepoGraph';
import { useRepoTab } from './useRepoTab';
import { useTabCommands } from './useTabCommands';
import '../../repo/repo.css';
import { ErrorBoundary, PaneBoundary, PanelError } from '../../kit/ErrorBoundary';
import { useStore } from '../../lib/store';
import { useReducedMotion } from '../../model/launch/hooks';
import { showLogsLogged } from '../../model/app/desktop';
import { TerminalDrawer } from '../../terminal/TerminalDrawer';
import { TOOLBAR_TEXTS } from '../../model/repo/texts';
import { RebasingStrip } from '../../rebase/RebasingStrip';
import { AiChip } from '../../repo/AiChip';
import { byId, returnFocusLater } from '../../model/repo/focusReturn';
import type { RefActions } from '../../refs/refActions';

export type { RepoViewProps } from './props';

/** Drawn again when what the workspace hands it changes, or when the tab's own stores do. */
export const RepoView = memo(function RepoView(props: RepoViewProps) {
  const { hint, keymap, platform: keyPlatform } = useCommands();
  const reducedMotion = useReducedMotion();
  const r = useRepoControls(useRepoFiles(useRepoGraph(useRepoTab(props))));
  useTabCommands(r);
  useWorkspaceReports(props, r.refPanel.writes.worktrees, r.refPanel.actions);
  const mainArea = useRef<HTMLElement>(null);
  const { path, platform, session, current, model, head, syncView, searchView, repoSearch, repoMenu, setRepoMenu, hookLog } = r;
  const { notice, conflicts, runner, sync } = session;
  const drawerOpen = useStore(r.drawer).open;
  const logs = () => showLogsLogged(props.api);
  const chords = { stageAll: hint('repo.stageAll') ?? '', unstageAll: hint('repo.unstageAll') ?? '' };
  const conflictsOpen = r.conflictView.open && !!r.exits;
  const wholeArea = conflictsOpen || r.reviewShown || r.branchesOpen;
  useGraphFocusAfter([conflictsOpen, r.reviewShown, r.branchesOpen, r.picked.shas.length >= 2], props.active, r.graphFocusId);

  return (
    <div className="vorn-repo" data-repo-view={path}>
      <RepoToolbar
        label={props.label}
        status={current}
        detached={head?.detached ?? null}
        model={model}
        hooks={r.hookList}
        hookAlert={r.hookRuns.unseenFailure}
        hooksOpen={hookLog !== null}
        onHooks={r.toggleHookLog}
        repoMenuOpen={repoMenu !== null}
        onRepoMenu={(anchor) => {
          if (repoMenu) return setRepoMenu(null);
          const rect = anchor.getBoundingClientRect();
          setRepoMenu({ x: rect.left, y: rect.bottom + 4, opener: anchor });
        }}
        branchesOpen={r.branchesOpen}
        onBranches={() => r.setBranchesOpen((o) => !o)}
        terminalOpen={drawerOpen}
        onTerminal={r.drawer.toggle}
        onTool={r.tool}
        onPullOptions={(el) => r.setSyncMenu({ kind: 'pull', at: below(el), opener: el })}
        hint={hint}
        search={
          <SearchField
            value={searchView.query}
            onChange={(q) => repoSearch.search.setQuery(q)}
            onClear={() => repoSearch.search.clear()}
            onStep={(dir) => repoSearch.stepper.step(dir)}
            input={r.searchInput}
          />
        }
      />
      <div className="vorn-repo-body">
        {/* The conflicts and branches views take the whole main area; the panels stay mounted. */}
        <div className="vorn-side-slot" hidden={wholeArea}>
          <SidePanel name="sidebar" side="left" chord={hint('view.sidebar')} main={() => mainArea.current?.clientWidth ?? 0}>
            <PaneBoundary area="app" showLogs={logs}>
              {r.refPanel.sidebar()}
            </PaneBoundary>
          </SidePanel>
        </div>
        <main ref={mainArea} className="vorn-repo-main">
          {!conflictsOpen && (
            <NoticeStrip
              notice={r.shownNotice}
              ai={r.noticeAi}
              exits={r.exits}
              onShowConflicts={() => conflicts.show()}
              onDismiss={() => notice.set(null)}
              onRetry={() => runner.retryWithStash()}
              onEditorSettings={props.onEditorSettings}
              focusReturnId={r.graphFocusId}
              sync={{
                platform,
                pullPossible: model.controls.pull.disabled === null || model.controls.pull.disabled === TOOLBAR_TEXTS.busy,
                onPull: (mode, allowRewritten) => r.pullNow(mode, allowRewritten, mode !== 'fastForward'),
                onForcePush: (at) => {
                  const n = notice.get();
                  if (n?.kind === 'pushRejected' || ((n?.kind === 'squashed' || n?.kind === 'rewritten') && n.upstream !== null))
                    r.setForceAsk({ at, branch: n.branch, upstream: n.upstream!, expect: n.expect });
                },
                onChooseHow: (at) => {
                  const n = notice.get();
                  if (n?.kind === 'rebaseNeedsCheckout') r.refPanel.actions.rebaseChoice(n.branch, { ref: n.onto, label: n.ontoLabel }, n.reason, at, document.activeElement as HTMLElement | null);
                },
                onRetryPush: () => void sync.retryPush(),
                onPushNoHooks: () => void sync.pushNoHooks(),
                onCancel: sync.cancel,
                onOpenLink: (url) => session.actions.openNoticeLink(url),
                onFetch: r.fetchAll,
                review: {
                  onAccept: () => void session.rebase.accept(r.aiName),
                  onOpen: (byKeyboard) => r.showReview(byKeyboard),
                  onCancel: () => session.rebase.cancelReview(),
                },
              }}
            />
          )}
          <RebasingStrip running={r.rebaseView.running} onStop={() => session.rebase.stop()} focusReturnId={r.graphFocusId} />
          <div className="vorn-repo-centre">
            <PaneBoundary area="app" showLogs={logs}>
              <RepoCentre r={r} />
            </PaneBoundary>
          </div>
        </main>
        <div className="vorn-side-slot" hidden={wholeArea}>
          <SidePanel name="details" side="right" chord={hint('view.details')} main={() => mainArea.current?.clientWidth ?? 0}>
            <PaneBoundary area="app" showLogs={logs}>
              <RepoDetails r={r} chords={chords} />
            </PaneBoundary>
          </SidePanel>
        </div>
      </div>
      <ErrorBoundary area="terminal" fallback={(reset) => (drawerOpen ? <div className="vorn-terminal-fallback"><PanelError reset={reset} showLogs={logs} /></div> : null)}>
        <TerminalDrawer
          drawer={r.drawer}
          active={props.active}
          ai={{ name: r.ai.name, provider: r.ai.provider, login: r.ai.login, repository: r.label, gate: r.aiGate() }}
          keymap={keymap}
          platform={keyPlatform}
          motion={!reducedMotion}
          focusGraph={() => document.getElementById(r.graphFocusId)?.focus({ preventScroll: true })}
        />
      </ErrorBoundary>
      <RepoStatusBar
        status={current}
        detached={head?.detached ?? null}
        error={r.statusView.error}
        gitVersion={props.gitVersion}
        chip={
          <>
            {props.cloneChip}
            {r.ai.choice && <AiChip ai={r.ai.choice} onOpen={(el) => props.onAiMenu?.({ x: el.getBoundingClientRect().left, y: el.getBoundingClientRect().top - 4 }, el)} />}
          </>
        }
        notices={props.notices}
        deleting={r.refPanel.writes.latest}
        tracking={r.branchTracking?.upstream ? r.branchTracking : null}
        sync={
          <SyncState
            view={syncView}
            waiting={r.waiting}
            now={Math.max(r.minute, Date.now())}
            onCancel={sync.cancel}
            onShowNews={r.showNews}
            onFetch={r.fetchAll}
            onSsoHelp={() => syncView.backgroundError && notice.set({ kind: 'sso', failure: syncView.backgroundError, background: true, op: 'fetch' })}
          />
        }
      />
      <RepoOverlays r={r} />
    </div>
  );
});

/** Tells the workspace whether the tab is busy, which worktrees it deletes, and how to delete its own. */
function useWorkspaceReports(props: RepoViewProps, deleting: ReadonlySet<string>, actions: RefActions): void {
  const { path, session } = props;
  const live = useRef(props);
  live.current = props;
  useEffect(() => {
    const off = session.watchBusy((busy) => live.current.onBusy?.(path, busy));
    return () => {
      off();
      live.current.onBusy?.(path, false);
    };
  }, [session, path]);
  useEffect(() => live.current.onDeleting?.(path, [...deleting]), [deleting, path]);
  useEffect(() => () => live.current.onDeleting?.(path, []), [path]);
  useEffect(() => {
    live.current.onDeleter?.(path, (branch, at) => actions.confirmWorktreeDelete(path, branch, at));
    return () => live.current.onDeleter?.(path, null);
  }, [actions, path]);
}

/** When a view or panel goes (the conflicts, the review, the branches, the picks) and nothing holds the focus, the graph takes it. */
function useGraphFocusAfter(shown: readonly boolean[], active: boolean, graphFocusId: string): void {
  const before = useRef(shown);
  useEffect(() => {
    const closed = before.current.some((was, i) => was && !shown[i]);
    before.current = shown;
    if (closed && active) void returnFocusLater(null, byId(graphFocusId));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- one entry for each view it watches; the list's length is fixed by the caller
  }, shown);
}
