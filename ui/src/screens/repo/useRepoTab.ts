// The repository tab as the view reads it: the session's stores, the tab's view state
// (`TabView`, connected while the view exists and told whether the tab shows in a focused
// window), the window's AI settings told to the session, the terminal drawer, and the count
// of changed paths and the worktrees reported to the tab bar.

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { Store, useStore, useStoreSlice } from '../../lib/store';
import { useLatest } from '../../lib/latest';
import type { RepoSettingsState } from '../../model/app/repoSettings';
import { changedPathCount, hasChanges } from '../../model/repo/statusCounts';
import { headOf } from '../../model/repo/loaders';
import { TabView } from '../../model/session/tabView';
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
  const view = useMemo(() => new TabView(session), [session]);
  const shown = useStore(view);
  const drawer = useTerminalDrawer(api, path);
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

  const hasHooks = hookList !== null && hookList.hooks.length > 0;
  // The log hangs below the right end of its button.
  const toggleHookLog = (anchor: HTMLElement | null) => {
    const r = anchor?.getBoundingClientRect();
    view.toggleHookLog(r ? { x: r.right, y: r.bottom + 4 } : null);
  };

  // While this view exists the tab's view state follows the session, which ties its stores,
  // runs auto-fetch and watches the repository, and the drawer follows the repository's AI;
  // the window's focus is an event of the page.
  useEffect(() => {
    const off = view.connect(props.active, document.hasFocus(), drawer);
    const focus = () => view.setFocused(true);
    const blur = () => view.setFocused(false);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('focus', focus);
      window.removeEventListener('blur', blur);
      off();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- connected once per view with the tab's state then; the next effect follows props.active
  }, [view, drawer]);
  useEffect(() => view.setActive(props.active), [view, props.active]);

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
  // Prompts reach the drawer's AI sessions after the consent.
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
    tabView: view, tabState: shown, hookList, hasHooks, syncView, waiting, minute,
    statusView, conflictView, queueView, runnerView, noticeView, hookRuns, stashList, refList, trackingMap, reportView,
    head, stashTitles, current, wip, toggleHookLog, drawer, ai, aiRun, aiAllowed, aiGate, askTerminal, terminalReason,
  };
}

export type RepoTab = ReturnType<typeof useRepoTab>;
