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
  // Each concern's hook reads the session for it; each part takes the hooks whose parts it draws.
  const p = props;
  const t = useRepoTab(props);
  const g = useRepoGraph(props, t);
  const f = useRepoFiles(props, t, g);
  const c = useRepoControls(props, t, g, f);
  useTabCommands(props, t, g, c);
  useWorkspaceReports(props, g.refPanel.writes.worktrees, g.refPanel.actions);
  const mainArea = useRef<HTMLElement>(null);
  const { path, platform, session } = props;
  const { current, head, syncView } = t;
  const hookLog = t.tabState.hookLog;
  const { searchView, repoSearch } = g;
  const { model, repoMenu, setRepoMenu } = c;
  const { notice, conflicts, runner, sync } = session;
  const drawerOpen = useStore(t.drawer).open;
  const logs = () => showLogsLogged(props.api);
  const chords = { stageAll: hint('repo.stageAll') ?? '', unstageAll: hint('repo.unstageAll') ?? '' };
  const conflictsOpen = t.conflictView.open && !!c.exits;
  const wholeArea = conflictsOpen || c.reviewShown || t.tabState.branchesOpen;
  useGraphFocusAfter([conflictsOpen, c.reviewShown, t.tabState.branchesOpen, g.picked.shas.length >= 2], props.active, g.graphFocusId);

  return (
    <div className="vorn-repo" data-repo-view={path}>
      <RepoToolbar
        label={props.label}
        status={current}
        detached={head?.detached ?? null}
        model={model}
        hooks={t.hookList}
        hookAlert={t.hookRuns.unseenFailure}
        hooksOpen={hookLog !== null}
        onHooks={t.toggleHookLog}
        repoMenuOpen={repoMenu !== null}
        onRepoMenu={(anchor) => {
          if (repoMenu) return setRepoMenu(null);
          const rect = anchor.getBoundingClientRect();
          setRepoMenu({ x: rect.left, y: rect.bottom + 4, opener: anchor });
        }}
        branchesOpen={t.tabState.branchesOpen}
        onBranches={() => t.tabView.setBranchesOpen((o) => !o)}
        terminalOpen={drawerOpen}
        onTerminal={t.drawer.toggle}
        onTool={c.tool}
        onPullOptions={(el) => c.setSyncMenu({ kind: 'pull', at: below(el), opener: el })}
        hint={hint}
        search={
          <SearchField
            value={searchView.query}
            onChange={(q) => repoSearch.search.setQuery(q)}
            onClear={() => repoSearch.search.clear()}
            onStep={(dir) => repoSearch.stepper.step(dir)}
            input={g.searchInput}
          />
        }
      />
      <div className="vorn-repo-body">
        {/* The conflicts and branches views take the whole main area; the panels stay mounted. */}
        <div className="vorn-side-slot" hidden={wholeArea}>
          <SidePanel name="sidebar" side="left" chord={hint('view.sidebar')} main={() => mainArea.current?.clientWidth ?? 0}>
            <PaneBoundary area="app" showLogs={logs}>
              {g.refPanel.sidebar()}
            </PaneBoundary>
          </SidePanel>
        </div>
        <main ref={mainArea} className="vorn-repo-main">
          {!conflictsOpen && (
            <NoticeStrip
              notice={c.shownNotice}
              ai={c.noticeAi}
              exits={c.exits}
              onShowConflicts={() => conflicts.show()}
              onDismiss={() => notice.set(null)}
              onRetry={() => runner.retryWithStash()}
              onEditorSettings={props.onEditorSettings}
              focusReturnId={g.graphFocusId}
              sync={{
                platform,
                pullPossible: model.controls.pull.disabled === null || model.controls.pull.disabled === TOOLBAR_TEXTS.busy,
                onPull: (mode, allowRewritten) => c.pullNow(mode, allowRewritten, mode !== 'fastForward'),
                onForcePush: (at) => {
                  const n = notice.get();
                  if (n?.kind === 'pushRejected' || ((n?.kind === 'squashed' || n?.kind === 'rewritten') && n.upstream !== null))
                    c.setForceAsk({ at, branch: n.branch, upstream: n.upstream!, expect: n.expect });
                },
                onChooseHow: (at) => {
                  const n = notice.get();
                  if (n?.kind === 'rebaseNeedsCheckout') g.refPanel.actions.rebaseChoice(n.branch, { ref: n.onto, label: n.ontoLabel }, n.reason, at, document.activeElement as HTMLElement | null);
                },
                onRetryPush: () => void sync.retryPush(),
                onPushNoHooks: () => void sync.pushNoHooks(),
                onCancel: sync.cancel,
                onOpenLink: (url) => session.actions.openNoticeLink(url),
                onFetch: c.fetchAll,
                review: {
                  onAccept: () => void session.rebase.accept(c.aiName),
                  onOpen: (byKeyboard) => c.showReview(byKeyboard),
                  onCancel: () => session.rebase.cancelReview(),
                },
              }}
            />
          )}
          <RebasingStrip running={g.rebaseView.running} onStop={() => session.rebase.stop()} focusReturnId={g.graphFocusId} />
          <div className="vorn-repo-centre">
            <PaneBoundary area="app" showLogs={logs}>
              <RepoCentre p={p} t={t} g={g} f={f} c={c} />
            </PaneBoundary>
          </div>
        </main>
        <div className="vorn-side-slot" hidden={wholeArea}>
          <SidePanel name="details" side="right" chord={hint('view.details')} main={() => mainArea.current?.clientWidth ?? 0}>
            <PaneBoundary area="app" showLogs={logs}>
              <RepoDetails p={p} t={t} g={g} f={f} c={c} chords={chords} />
            </PaneBoundary>
          </SidePanel>
        </div>
      </div>
      <ErrorBoundary area="terminal" fallback={(reset) => (drawerOpen ? <div className="vorn-terminal-fallback"><PanelError reset={reset} showLogs={logs} /></div> : null)}>
        <TerminalDrawer
          drawer={t.drawer}
          active={props.active}
          ai={{ name: t.ai.name, provider: t.ai.provider, login: t.ai.login, repository: p.label, gate: t.aiGate() }}
          keymap={keymap}
          platform={keyPlatform}
          motion={!reducedMotion}
          focusGraph={() => document.getElementById(g.graphFocusId)?.focus({ preventScroll: true })}
        />
      </ErrorBoundary>
      <RepoStatusBar
        status={current}
        detached={head?.detached ?? null}
        error={t.statusView.error}
        gitVersion={props.gitVersion}
        chip={
          <>
            {props.cloneChip}
            {t.ai.choice && <AiChip ai={t.ai.choice} onOpen={(el) => props.onAiMenu?.({ x: el.getBoundingClientRect().left, y: el.getBoundingClientRect().top - 4 }, el)} />}
          </>
        }
        notices={props.notices}
        deleting={g.refPanel.writes.latest}
        tracking={c.branchTracking?.upstream ? c.branchTracking : null}
        sync={
          <SyncState
            view={syncView}
            waiting={t.waiting}
            now={Math.max(t.minute, Date.now())}
            onCancel={sync.cancel}
            onShowNews={g.showNews}
            onFetch={c.fetchAll}
            onSsoHelp={() => syncView.backgroundError && notice.set({ kind: 'sso', failure: syncView.backgroundError, background: true, op: 'fetch' })}
          />
        }
      />
      <RepoOverlays p={p} t={t} g={g} f={f} c={c} />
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
