// Wires a repository tab's refs sidebar, reference menus, drop menus and dialogs to its
// stores: the controller, the leaving marks, the network actions and the ref drag.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Api } from '../api/client';
import type { NeedsCheckoutReason } from '../api/squash';
import { openLinkLogged } from '../model/app/desktop';
import type { BranchReport, RefList, RepoStatus, StashEntry, TrackingRecord } from '../api/types';
import { WIP_ROW } from '../graph/GraphRow';
import type { Resource, ResourceView } from '../lib/store';
import type { RemoteTagsStore } from '../model/repo/loaders';
import type { Notice, OperationRunner } from '../model/repo/operations';
import type { SyncRunner } from '../model/repo/sync';
import { useRefDrag } from '../drag/useRefDrag';
import { LeavingRefs, leavingWrites } from '../model/refs/leaving';
import { NO_REF_WRITES, type RefWrites } from '../model/graph/refLabels';
import { RefActions, targetOfRef } from './refActions';
import { type AiAskRequest, type MenuContext, type MenuSubject } from './refMenus';
import { RefOverlay } from './RefOverlay';
import { RefsSidebar, type RefsSidebarProps } from './RefsSidebar';
import './refs.css';
import type { Scope } from '../model/refs/sidebar';
import type { Onto, RebaseState } from '../model/rebase/rebase';
import { MENU_TEXTS } from '../model/refs/texts';

const NO_TRACKING: ReadonlyMap<string, TrackingRecord> = new Map();
const NO_STASHES: readonly StashEntry[] = [];

export interface RefsWiring {
  api: Api;
  path: string;
  runner: OperationRunner;
  refs: Resource<RefList>;
  /** The tab's one store of the remotes' tags; the view loads it. */
  remoteTags: RemoteTagsStore;
  /** The tab's network slot: the menus' fetches, pulls, pushes and remote deletions run there. */
  sync: SyncRunner;
  status: RepoStatus | null;
  tracking: ReadonlyMap<string, TrackingRecord> | null;
  stashes: readonly StashEntry[] | null;
  busy: boolean;
  report(notice: Notice | null): void;
  showConflicts(): void;
  onSelectSha(sha: string): void;
  openPath(path: string): void;
  /** The tab's one branch scope, shared with the branches view and the lens, and its branch report. */
  scope: Scope;
  onScope(scope: Scope): void;
  branchReport: ResourceView<BranchReport>;
  /** The tab's branch rebase; its running branch disables that branch's entries. */
  rebase: RebaseState;
  /** The picked commits for the commit menu's squash entry. */
  squash: { count: number; off: string | null } | null;
  /** The tab's AI name and why it is off, for the AI rebase entry. */
  ai?: { name: string; off: string | null } | null;
  onSquash(): void;
  /** The picked commits and why the AI terminal cannot take a prompt now, for the change and delete entries. */
  change?: { picks: readonly string[]; off: string | null } | null;
  /** Hands a prompt to the AI terminal. */
  onAskClaude?(text: string): void;
  /** The change prompt for these commits and an instruction. */
  changePrompt?(shas: readonly string[], instruction: string): string;
  /** A menu asked the AI to explain or review something. */
  onAskAi?(ask: AiAskRequest): void;
  /** A worktree was deleted: its tab leaves the workspace. */
  worktreeGone?(path: string): void;
  /** Lends the session the way to open the rebase choice where the menu was, while the overlays show; the answer takes it back. */
  lendOpenChoice(open: (branch: string, onto: Onto, reason: NeedsCheckoutReason | null, epoch: number | null) => boolean): () => void;
}

/** The subject of a graph row's menu: the label under the pointer, else the commit. */
export function rowSubject(sha: string, ref: string | null, refs: RefList | null): MenuSubject {
  if (sha === WIP_ROW) return { kind: 'wip' };
  if (ref !== null && refs !== null) {
    const target = targetOfRef(ref, refs);
    if (target?.kind === 'local') return { kind: 'local', name: target.name };
    if (target?.kind === 'remote') return { kind: 'remote', remote: target.remote, name: target.name };
    if (ref.startsWith('refs/tags/')) return { kind: 'tag', name: ref.slice('refs/tags/'.length), sha };
    if (ref === 'HEAD') return { kind: 'head', sha };
    if (ref.startsWith('worktree:')) {
      const w = refs.worktrees.find((x) => x.path === ref.slice('worktree:'.length));
      if (w) return { kind: 'worktree', worktree: w };
    }
  }
  return { kind: 'commit', sha };
}

export function useRefs(w: RefsWiring) {
  const { api, path } = w;
  const refsView = useSyncExternalStore(w.refs.subscribe, w.refs.get);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a fresh set of leaving refs for each repository
  const leaving = useMemo(() => new LeavingRefs(), [path]);
  const leavingView = useSyncExternalStore(leaving.subscribe, leaving.get);
  const latest = { ...w, refList: refsView.value };
  const live = useRef(latest);
  live.current = latest;

  const remoteTags = w.remoteTags;
  const tagsView = useSyncExternalStore(remoteTags.subscribe, remoteTags.get);
  const sync = w.sync;
  const actions = useMemo(
    () =>
      new RefActions({
        path,
        api,
        run: (op, options) => live.current.runner.run(op, { queued: false, ...options }),
        sync,
        report: (n) => live.current.report(n),
        leaving,
        refs: () => live.current.refList,
        status: () => live.current.status,
        tracking: () => live.current.tracking,
        // A background fetch gives way to the user; any other network work counts as busy.
        busy: () => live.current.busy || (sync.get().running ?? 'autoFetch') !== 'autoFetch',
        copy: (text) => void navigator.clipboard?.writeText(text).catch(() => undefined),
        openPath: (p) => live.current.openPath(p),
        openUrl: (url) => openLinkLogged(api, url),
        showConflicts: () => live.current.showConflicts(),
        rebaseOnto: (branch, onto, epoch) => void live.current.rebase.rebaseOnto(branch, onto, epoch),
        checkoutRebase: (branch, onto) => void live.current.rebase.checkoutAndRebase(branch, onto),
        aiRebase: (branch, onto) => void live.current.rebase.aiRebase(branch, onto),
        stopRebase: () => void live.current.rebase.stop(),
        squash: () => live.current.onSquash(),
        aiName: () => live.current.ai?.name ?? '',
        onAskClaude: (text) => live.current.onAskClaude?.(text),
        changePrompt: (shas, instruction) => live.current.changePrompt?.(shas, instruction) ?? '',
        terminalReason: () => live.current.change?.off ?? null,
        askAi: (ask) => live.current.onAskAi?.(ask),
        worktreeGone: (p) => live.current.worktreeGone?.(p),
      }),
    [api, path, sync, leaving],
  );
  useEffect(() => () => actions.reset(), [actions]);
  // The wiring's lender is made anew on each render; the latest one lends for these actions.
  useEffect(() => live.current.lendOpenChoice((branch, onto, reason, epoch) => actions.openChoice(branch, onto, reason, epoch)), [actions]);
  const rebaseView = useSyncExternalStore(w.rebase.subscribe, w.rebase.get);
  useEffect(() => {
    if (refsView.value) leaving.report(refsView.value);
  }, [refsView.value, leaving]);
  useEffect(() => actions.refsChanged(refsView.value), [refsView.value, actions]);

  const [filter, setFilter] = useState('');
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const { scope, branchReport: report } = w;

  const drag = useRefDrag({ onDrop: (a, b, at) => void actions.drop(a, b, at) });
  // The sidebar draws again only when what it shows changes, so its handlers stay the same
  // functions and reach the latest wiring when called.
  const dragDown = useRef(drag.onPointerDown);
  dragDown.current = drag.onPointerDown;
  const handlers = useMemo(
    (): Pick<RefsSidebarProps, 'onScope' | 'onSelectRef' | 'onRefMenu' | 'onRefActivate' | 'onRefPointerDown' | 'onAddRemote'> => ({
      onScope: (s) => live.current.onScope(s),
      onSelectRef: (sha) => live.current.onSelectSha(sha),
      onRefMenu: (subject, at, el) => actions.open(subject, at, el),
      onRefActivate: (target, at) => actions.activate(target, at),
      onRefPointerDown: (e) => dragDown.current(e),
      onAddRemote: (el) => actions.addRemote(el),
    }),
    [actions],
  );

  const refs = refsView.value;
  const tracking = w.tracking ?? NO_TRACKING;
  const context: Omit<MenuContext, 'drop'> = {
    status: w.status,
    busy: w.busy,
    current: refs?.head.branch ?? null,
    head: refs?.head.target ?? null,
    tips: new Map([...(refs?.local ?? []).map((b): [string, string] => [`refs/heads/${b.name}`, b.target]), ...(refs?.remote ?? []).map((b): [string, string] => [`refs/remotes/${b.remote}/${b.name}`, b.target])]),
    tracking,
    remotes: refs?.remotes ?? [],
    remoteBranches: refs?.remote ?? [],
    worktrees: refs?.worktrees ?? [],
    // git lists the main worktree first.
    home: refs?.worktrees[0]?.path ?? path,
    deleting: new Set([...leavingView.marks.keys()].filter((k) => k.startsWith('worktree:')).map((k) => k.slice('worktree:'.length))),
    leaving: new Set(leavingView.marks.keys()),
    remoteTags: tagsView.byTag,
    unsureRemotes: tagsView.unsure,
    rebasing: rebaseView.running?.branch ?? null,
    squash: w.squash,
    ai: w.ai ? { ...w.ai, reviewing: rebaseView.review?.branch ?? null } : null,
    change: w.change ?? null,
  };

  // The same marks as the graph's labels read them; unchanged parts keep their identity.
  const lastWrites = useRef<RefWrites>(NO_REF_WRITES);
  const writes = useMemo(() => (lastWrites.current = leavingWrites(path, leavingView, refsView.value?.worktrees ?? [], lastWrites.current)), [path, leavingView, refsView.value?.worktrees]);

  // The local branches whose deletion runs, by name, for the branches view.
  const leavingBranches = useMemo(
    () => new Set([...leavingView.marks.keys()].filter((k) => k.startsWith('refs/heads/')).map((k) => k.slice('refs/heads/'.length))),
    [leavingView.marks],
  );

  const sidebar = (toggle?: ReactNode): ReactNode => (
    <RefsSidebar
      refs={refs}
      collapsed={collapsed}
      onCollapsed={setCollapsed}
      error={refsView.error}
      filter={filter}
      onFilter={setFilter}
      stashes={w.stashes ?? NO_STASHES}
      tracking={tracking}
      remoteTags={tagsView.byTag}
      leaving={leavingView}
      scope={scope}
      onScope={handlers.onScope}
      report={scope === 'all' ? null : report.value}
      reportError={report.error}
      onSelectRef={handlers.onSelectRef}
      onRefMenu={handlers.onRefMenu}
      onRefActivate={handlers.onRefActivate}
      onRefPointerDown={handlers.onRefPointerDown}
      toggle={toggle}
      onAddRemote={handlers.onAddRemote}
      addRemoteOff={refs === null ? MENU_TEXTS.loading : null}
      rebasing={rebaseView.running}
    />
  );
  const overlay = (
    <>
      <RefOverlay actions={actions} context={context} branches={new Set((refs?.local ?? []).map((b) => b.name))} tags={new Set((refs?.tags ?? []).map((t) => t.name))} />
      {drag.ghost}
    </>
  );
  return {
    actions,
    leavingBranches,
    writes,
    sidebar,
    overlay,
    onDragPointerDown: drag.onPointerDown,
    onRowMenu: (sha: string, ref: string | null, at: { x: number; y: number }, el: HTMLElement | null) => actions.open(rowSubject(sha, ref, refs), at, el),
    onRowActivate: (sha: string, ref: string | null, at: { x: number; y: number }) => actions.activateRow(sha, ref, at),
  };
}
