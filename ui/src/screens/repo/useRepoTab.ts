// The repository tab's life: reads the session's stores, starts its loads, has the session
// watch the repository while the view exists, runs auto-fetch while the tab shows in a focused window
// and reports the count of changed paths to the tab bar.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Store, useStore, useStoreSlice } from '../../lib/store';
import { useLatest } from '../../lib/latest';
import { UNLISTED_PROFILES, type RepoSettingsState } from '../../model/app/repoSettings';
import { changedPathCount, hasChanges } from '../../model/repo/statusCounts';
import { headOf } from '../../model/repo/loaders';
import type { RepoWatchHold } from '../../model/repo/watch';
import type { Scope } from '../../model/branches/model';
import { stashText } from '../../graph/GraphRow';
import { useRepoWaiting } from '../../prompts/CredentialPrompts';
import { useMinuteClock } from '../../kit/time';
import type { RepoViewProps } from './props';
import { useTerminalDrawer } from './useTerminalDrawer';
import type { AiGate } from '../../model/terminal/drawer';
import { aiTerminalReason } from '../../model/terminal/entry';

const NO_SETTINGS = new Store<Pick<RepoSettingsState, 'profiles' | 'ai'>>({ profiles: [], ai: {} });

export function useRepoTab(props: RepoViewProps) {
  const { api, path, session } = props;
  const { status, queue, hooks, stashes, refs, remoteTags, tracking, report, runner, conflicts, sync } = session;
  const [branchesOpen, setBranchesOpen] = useState(false);
  const drawer = useTerminalDrawer(api, path);
  const [scope, setScope] = useState<Scope>('all');
  // The report is needed while the view shows or a scope narrows the branches.
  const reportNeeded = branchesOpen || scope !== 'all';
  const hookList = useStore(session.hookListing);
  const syncView = useStore(sync);
  const waiting = useRepoWaiting(path);
  const minute = useMinuteClock();

  const statusView = useStore(status);
  const conflictView = useStore(conflicts);
  const queueView = useStore(queue);
  const runnerView = useStore(runner);
  const noticeView = useStore(session.notice);
  const hookRuns = useStore(hooks);
  const stashList = useStore(stashes).value;
  const refList = useStore(refs).value;
  const trackingMap = useStore(tracking).value;
  const reportView = useStore(report);
  const head = headOf(refList, props.summary ?? null);
  const stashTitles = useMemo(() => new Map((stashList ?? []).map((s) => [s.sha, stashText({ summary: s.summary, parents: [s.parent] })])), [stashList]);
  const current = statusView.status;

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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- started once per sync with the tab's state then; the next effect follows props.active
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
  }, [refs, tracking, session, syncView.running]);
  useEffect(() => {
    for (const l of [stashes, refs, tracking]) l.start();
  }, [stashes, refs, tracking]);
  // The remotes' tags load when the tab opens and again whenever its list of remotes changes.
  useEffect(() => {
    if (refList) remoteTags.setRemotes(refList.remotes.map((r) => r.name));
  }, [remoteTags, refList]);
  useEffect(() => session.setReportShown(reportNeeded), [session, reportNeeded]);

  // The session watches the repository while this view exists; changes of a hidden tab wait.
  const watch = useRef<RepoWatchHold | null>(null);
  useEffect(() => {
    const w = session.watch(props.active);
    watch.current = w;
    return () => {
      w.release();
      watch.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one watch per session, held with the tab's state then; the next effect follows props.active
  }, [session]);
  useEffect(() => watch.current?.setVisible(props.active), [props.active]);

  // The repository's AI is asked when the tab opens, and again when the profiles or its stored
  // choice change. The profiles' first listing is no change: the back end read them for the answer.
  const home = props.home ?? path;
  const settings = props.repoSettings ? { get: props.repoSettings.snapshot, subscribe: props.repoSettings.subscribe } : NO_SETTINGS;
  const profiles = useStoreSlice(settings, (s) => s.profiles);
  const storedAi = useStoreSlice(settings, (s) => s.ai[home]);
  const aiAskedWith = useRef<{ path: string; home: string; profiles: typeof profiles; storedAi: typeof storedAi } | null>(null);
  useEffect(() => {
    const before = aiAskedWith.current;
    aiAskedWith.current = { path, home, profiles, storedAi };
    if (session.ai.setPath(path, home)) return;
    const listed = before?.profiles === UNLISTED_PROFILES && profiles !== UNLISTED_PROFILES;
    if (listed && before.path === path && before.home === home && before.storedAi === storedAi) return;
    session.ai.refresh();
  }, [session, path, home, profiles, storedAi]);
  const ai = useStore(session.ai);
  const aiRun = useStore(session.aiRunner);
  const allowList = session.aiAccess.allowList;
  const aiAllowed = useSyncExternalStore(allowList.subscribe, () => allowList.allowedFor(path));
  // The drawer's AI sessions run the repository's tool; prompts reach them after the consent.
  drawer.store.setAi(ai.name, ai.provider);
  const aiGate = (): AiGate => {
    const now = session.ai.get();
    return { ready: now.ready, off: now.off, allowed: session.aiAccess.allowed(), allow: () => session.aiAccess.allow() };
  };
  const askTerminal = (text: string) => drawer.prompt(text, aiGate());
  const terminalReason = aiTerminalReason(ai);

  // The hook listing is read on opening and after every change of the status; the tab's first
  // status is what it opened on, no change.
  const hooksReadWith = useRef<typeof current | undefined>(undefined);
  useEffect(() => {
    const first = hooksReadWith.current === null;
    hooksReadWith.current = current;
    if (!first) session.hookListing.refresh();
  }, [session, current]);

  const onChanges = useLatest(props.onChanges);
  useEffect(() => {
    sync.statusChanged();
    if (current) runner.observe(current);
    if (current) conflicts.observe(current);
    onChanges.current?.(path, current ? changedPathCount(current) : null);
  }, [sync, runner, conflicts, onChanges, path, current]);
  useEffect(() => () => onChanges.current?.(path, null), [onChanges, path]);

  const worktrees = refList?.worktrees;
  const onWorktrees = useLatest(props.onWorktrees);
  useEffect(() => {
    if (worktrees) onWorktrees.current?.(path, worktrees);
  }, [onWorktrees, path, worktrees]);
  useEffect(() => () => onWorktrees.current?.(path, null), [onWorktrees, path]);

  const wip = current !== null && hasChanges(current);
  useEffect(() => queue.setErrorsVisible(wip), [queue, wip]);

  return {
    ...props,
    branchesOpen, setBranchesOpen, scope, setScope, hookList, hasHooks, syncView, waiting, minute,
    statusView, conflictView, queueView, runnerView, noticeView, hookRuns, stashList, refList, trackingMap, reportView,
    head, stashTitles, current, wip, hookLog, setHookLog, toggleHookLog, drawer, ai, aiRun, aiAllowed, aiGate, askTerminal, terminalReason,
  };
}

export type RepoTab = ReturnType<typeof useRepoTab>;
