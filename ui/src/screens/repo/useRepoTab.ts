// The repository tab's life as the view sees it: reads the session's stores, has the session
// tie them to each other and watch the repository while the view exists, tells it whether the
// tab shows in a focused window (for auto-fetch), which report shows and what the window's AI
// settings are, and reports the count of changed paths and the worktrees to the tab bar.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Store, useStore, useStoreSlice } from '../../lib/store';
import { useLatest } from '../../lib/latest';
import type { RepoSettingsState } from '../../model/app/repoSettings';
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
  const { status, queue, hooks, stashes, refs, tracking, report, runner, conflicts, sync } = session;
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

  // The session ties its stores to each other while this view exists.
  useEffect(() => session.connect(), [session]);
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

  // The repository's AI follows the window's profiles and its stored choice.
  const home = props.home ?? path;
  const settings = props.repoSettings ? { get: props.repoSettings.snapshot, subscribe: props.repoSettings.subscribe } : NO_SETTINGS;
  const profiles = useStoreSlice(settings, (s) => s.profiles);
  const storedAi = useStoreSlice(settings, (s) => s.ai[home]);
  useEffect(() => session.aiSettings(home, profiles, storedAi), [session, home, profiles, storedAi]);
  const ai = useStore(session.ai);
  const aiRun = useStore(session.aiRunner);
  const allowList = session.aiAccess.allowList;
  const aiAllowed = useSyncExternalStore(allowList.subscribe, () => allowList.allowedFor(path));
  // The drawer's AI sessions run the repository's tool; prompts reach them after the consent.
  useEffect(() => drawer.store.setAi(ai.name, ai.provider), [drawer, ai.name, ai.provider]);
  const aiGate = (): AiGate => {
    const now = session.ai.get();
    return { ready: now.ready, off: now.off, allowed: session.aiAccess.allowed(), allow: () => session.aiAccess.allow() };
  };
  const askTerminal = (text: string) => drawer.prompt(text, aiGate());
  const terminalReason = aiTerminalReason(ai);

  const onChanges = useLatest(props.onChanges);
  useEffect(() => onChanges.current?.(path, current ? changedPathCount(current) : null), [onChanges, path, current]);
  useEffect(() => () => onChanges.current?.(path, null), [onChanges, path]);

  const worktrees = refList?.worktrees;
  const onWorktrees = useLatest(props.onWorktrees);
  useEffect(() => {
    if (worktrees) onWorktrees.current?.(path, worktrees);
  }, [onWorktrees, path, worktrees]);
  useEffect(() => () => onWorktrees.current?.(path, null), [onWorktrees, path]);

  const wip = current !== null && hasChanges(current);

  return {
    ...props,
    branchesOpen, setBranchesOpen, scope, setScope, hookList, hasHooks, syncView, waiting, minute,
    statusView, conflictView, queueView, runnerView, noticeView, hookRuns, stashList, refList, trackingMap, reportView,
    head, stashTitles, current, wip, hookLog, setHookLog, toggleHookLog, drawer, ai, aiRun, aiAllowed, aiGate, askTerminal, terminalReason,
  };
}

export type RepoTab = ReturnType<typeof useRepoTab>;
