// The view of one open repository: it owns the tab's stores (status, write queue, commit
// draft and flow, hook runs, operation runner, notice), watches the repository while it
// is open, and lays out the toolbar, the notice strip, the diff, the Changes aside and the
// status bar. Kept alive while its tab is hidden.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Api } from '../shared/api/client';
import { reportFailure, toApiError } from '../shared/error';
import type { FileChange, HookList } from '../shared/api/types';
import type { Platform } from '../shared/util/platform';
import { changedPathCount, hasChanges } from '../shared/util/status';
import { Store } from '../shared/store';
import { layoutStore } from '../shared/layout';
import { REASONS } from '../stores/dispatcher';
import { useCommands, useLayer } from '../views/commands';
import { ConfirmPopover } from '../views/shared/ConfirmPopover';
import { ContextMenu } from '../views/shared/ContextMenu';
import { ConflictsView } from '../conflicts/ConflictsView';
import { ConflictState } from '../conflicts/state';
import { ChangesPanel, readViewChoice, writeViewChoice } from './ChangesPanel';
import { CommitDraftStore, CommitFlow } from './commitFlow';
import { CommitForm } from './CommitForm';
import { DiffPane } from './DiffPane';
import { keepOpen, openDiff, stepFile as stepFrom, type OpenedDiff } from './openDiff';
import { discardQuestion, menuEntries, MENU_TEXTS, untrackQuestion, versionQuestion, type MenuAction, type MenuSubject } from './fileMenu';
import { HookLog } from './HookLog';
import { HookRunStore } from './hookRuns';
import { pathRows, treeRows, type ViewChoice } from './lists';
import { bannerShown } from './OperationBanner';
import { OperationRunner, operationControls, type Notice, type Op } from './operations';
import { NoticeStrip, RepoStatusBar, RepoToolbar } from './RepoChrome';
import { SidePanel } from './SidePanel';
import { StatusStore, WriteQueue } from './status';
import { repoWatchFor, sameHooks, stageAllReason, toolbarModel } from './toolbar';
import './repo.css';

export const REPO_TEXTS = { noCommit: 'No commit selected' };

// What the back end or the next views do not offer yet answers so instead of doing nothing.
const NOT_YET = { stash: REASONS.notReady };

export interface RepoViewProps {
  api: Api;
  path: string;
  label: string;
  active: boolean;
  platform: Platform;
  gitVersion: string | null;
  onChanges?: (path: string, counts: number | null) => void;
}

interface MenuState {
  subject: MenuSubject;
  at: { x: number; y: number };
  element: HTMLElement;
  confirm: { text: string; label: string; run: () => void } | null;
}

export function RepoView(props: RepoViewProps) {
  const { api, path, platform } = props;
  const { dispatcher, hint } = useCommands();

  const status = useMemo(() => new StatusStore(api, path), [api, path]);
  const queue = useMemo(() => new WriteQueue(api, path, status.apply), [api, path, status]);
  const drafts = useMemo(() => new CommitDraftStore(), []);
  const hooks = useMemo(() => new HookRunStore(), []);
  const notice = useMemo(() => new Store<Notice | null>(null), []);
  const [hookList, setHookList] = useState<HookList | null>(null);
  const hookListRef = useRef<HookList | null>(null);
  hookListRef.current = hookList;

  const flow = useMemo(
    () =>
      new CommitFlow(api, path, {
        submit: queue.submit,
        refetchHistory: () => undefined,
        refetchStatus: status.refetch,
        onClean: () => undefined,
        drafts,
        hooks,
        hookList: () => hookListRef.current,
      }),
    [api, path, queue, status, drafts, hooks],
  );
  const runner = useMemo(
    () =>
      new OperationRunner(api, path, {
        submit: queue.submit,
        report: (n) => notice.set(n),
        refetchStashes: () => undefined,
        refetchHistory: () => undefined,
        status: () => status.get().status,
        hasNotice: () => notice.get() !== null,
      }),
    [api, path, queue, status, notice],
  );

  const conflicts = useMemo(() => new ConflictState(api, path, queue.submit), [api, path, queue]);

  const statusView = useSyncExternalStore(status.subscribe, status.get);
  const conflictView = useSyncExternalStore(conflicts.subscribe, conflicts.get);
  const queueView = useSyncExternalStore(queue.subscribe, queue.get);
  const runnerView = useSyncExternalStore(runner.subscribe, runner.get);
  const noticeView = useSyncExternalStore(notice.subscribe, notice.get);
  const hookRuns = useSyncExternalStore(hooks.subscribe, hooks.get);
  const current = statusView.status;

  const [view, setViewChoice] = useState<ViewChoice>(readViewChoice);
  const [opened, setOpened] = useState<OpenedDiff | null>(null);
  const [layout, setLayout] = useState<'inline' | 'split'>('inline');
  const [ignoreWhitespace, setIgnoreWhitespace] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [focusSummary, setFocusSummary] = useState(0);
  const mainArea = useRef<HTMLElement>(null);
  const [hookLog, setHookLog] = useState<{ x: number; y: number } | null>(null);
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

  // The back end watches the repository while this view exists; changes of a hidden tab wait.
  const watch = useRef<{ setVisible(v: boolean): void; release(): void } | null>(null);
  useEffect(() => {
    const w = repoWatchFor(api).register(path, { onRefs: () => flow.onRefsChanged(), onStatus: status.refetch }, props.active);
    watch.current = w;
    return () => {
      w.release();
      watch.current = null;
    };
  }, [api, path, status, flow]);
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
    if (current) runner.observe(current);
    if (current) conflicts.observe(current);
    props.onChanges?.(path, current ? changedPathCount(current) : null);
  }, [current]);
  useEffect(() => () => props.onChanges?.(path, null), [path]);

  const wip = current !== null && hasChanges(current);
  useEffect(() => queue.setErrorsVisible(wip), [queue, wip]);

  // A working-tree diff stays open only while the working changes are shown.
  useEffect(() => setOpened((o) => keepOpen(o, wip)), [wip]);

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

  const stepFile = (direction: 1 | -1, dry: boolean): true | string => {
    const next = stepFrom(opened, opened ? listOrder(opened.side) : [], direction);
    if (typeof next === 'string') return next;
    if (!dry && opened) {
      setOpened({ ...opened, file: next.file, index: next.index });
      requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] .vorn-viewport`)?.focus());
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
      case 'stash':
        return;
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
  const offered = operationControls(current, runnerView.held, null, runnerView.busy !== null);
  const controls = offered.restore ? { ...offered, restore: { disabled: REASONS.notReady, busy: false } } : offered;
  const banner =
    current && bannerShown(current, controls)
      ? {
          status: current,
          controls,
          onShowConflicts: (file: string | null) => conflicts.show(file),
          onContinue: () => runOp({ kind: 'continue' }),
          onSkip: () => runOp({ kind: 'skip' }),
          onAbort: () => runOp({ kind: 'abort' }),
          onRestore: () => undefined,
          onMenu: openMenu,
        }
      : null;

  // ---- The tab's commands --------------------------------------------------------------------

  const model = toolbarModel({
    status: current,
    tracking: null,
    stashes: null,
    refsLoaded: false,
    localBusy: runnerView.busy,
    syncRunning: null,
    detached: null,
  });

  useLayer(
    dispatcher,
    'tab',
    {
      run(id) {
        if (id === 'repo.stageAll') void queue.stageAll();
        else if (id === 'repo.unstageAll') void queue.unstageAll();
        else if (id === 'commit.focusSummary') {
          layoutStore.setPanel('details', { collapsed: false });
          setFocusSummary((n) => n + 1);
        } else if (id === 'view.details') layoutStore.togglePanel('details');
        else if (id === 'view.hooks') toggleHookLog(document.querySelector<HTMLElement>(`[data-repo-view="${CSS.escape(path)}"] [data-hooks-button]`));
        else if (id === 'repo.showConflicts') conflicts.show();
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
            return wip ? (id === 'graph.wip' ? REASONS.notReady : true) : REASONS.noChanges;
          case 'repo.openEditor':
          case 'view.details':
            return true;
          case 'view.hooks':
            return hasHooks ? true : REASONS.noHooks;
          case 'repo.showConflicts':
            return current === null ? REASONS.checking : current.conflicted.length > 0 ? true : REASONS.noConflicts;
          default:
            return REASONS.notReady;
        }
      },
    },
    [current, queueView.busy, wip, hookList, hookLog],
    props.active,
  );

  const chords = { stageAll: hint('repo.stageAll') ?? '', unstageAll: hint('repo.unstageAll') ?? '' };

  return (
    <div className="vorn-repo" data-repo-view={path}>
      <RepoToolbar
        label={props.label}
        status={current}
        model={model}
        hooks={hookList}
        hookAlert={hookRuns.unseenFailure}
        hooksOpen={hookLog !== null}
        onHooks={toggleHookLog}
        hint={hint}
      />
      <NoticeStrip notice={noticeView} controls={controls} onDismiss={() => notice.set(null)} onRetry={() => runner.retryWithStash()} />
      <div className="vorn-repo-body">
        <main ref={mainArea} className="vorn-repo-main">
          <div className="vorn-repo-centre">
            {conflictView.open && current ? (
              <ConflictsView
                state={conflicts}
                status={current}
                busy={queueView.busy}
                exits={{ status: current, controls, onContinue: () => runOp({ kind: 'continue' }), onSkip: () => runOp({ kind: 'skip' }), onAbort: () => runOp({ kind: 'abort' }), onRestore: () => undefined }}
                onOpenEditor={(file) => api.openInEditor(path, file).catch((e) => notice.set({ kind: 'editorFailed', error: toApiError(e).kind }))}
              />
            ) : opened && current ? (
              <DiffPane
                key={`${opened.side}:${opened.file.path}:${ignoreWhitespace}`}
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
              />
            ) : (
              <div className="vorn-empty-centre" />
            )}
          </div>
        </main>
        <SidePanel name="details" side="right" chord={hint('view.details')} main={() => mainArea.current?.clientWidth ?? 0}>
          {current && wip ? (
            <ChangesPanel
              status={current}
              queue={queueView}
              view={view}
              onView={setView}
              platform={platform}
              openFile={opened ? { side: opened.side, path: opened.file.path } : null}
              onOpen={(file, side, opener) => setOpened((o) => openDiff(o, { side, file, opener }, listOrder(side)))}
              onStage={(paths) => void queue.stage(paths)}
              onUnstage={(paths) => void queue.unstage(paths)}
              onDiscard={(paths) => void queue.discard(paths)}
              onStageAll={() => void queue.stageAll()}
              onUnstageAll={() => void queue.unstageAll()}
              onMenu={openMenu}
              chords={chords}
              banner={banner}
              commitForm={
                <CommitForm path={path} status={current} drafts={drafts} flow={flow} hooks={hooks} hookList={hookList} busy={queueView.busy} focusSummary={focusSummary} active={props.active} />
              }
            />
          ) : (
            <div className="vorn-empty-centre">{current ? REPO_TEXTS.noCommit : ''}</div>
          )}
        </SidePanel>
      </div>
      <RepoStatusBar status={current} error={statusView.error} gitVersion={props.gitVersion} />
      {hookLog && <HookLog list={hookList} log={hookRuns.log} at={hookLog} now={Date.now} onClose={() => setHookLog(null)} />}
      {menu && menu.confirm === null && (
        <ContextMenu
          entries={menuEntries(menu.subject, { repo: path, platform, status: current, busy: queueView.busy, unavailable: NOT_YET })}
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
