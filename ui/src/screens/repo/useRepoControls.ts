// The tab's controls: the operation exits and banner, the branches view's row actions, the
// remote dialog's save, the toolbar's model and tools, pulling, fetching and pushing.

import { useState } from 'react';
import type { StashEntry } from '../../api/types';
import { useStore } from '../../lib/store';
import { bannerShown } from '../../repo/OperationBanner';
import { operationControls, type Op } from '../../model/repo/operations';
import { toolbarModel, type ControlName } from '../../model/repo/toolbar';
import type { NetOp } from '../../model/repo/sync';
import type { BranchRow } from '../../model/branches/model';
import { runRemoteSave, saveFailure, type FieldError, type SaveRequest } from '../../model/remotes/model';
import type { RepoFiles } from './useRepoFiles';
import { below, inTab, type At, type RepoViewProps } from './props';
import type { RepoGraph } from './useRepoGraph';
import type { RepoTab } from './useRepoTab';
import { useRepoAi } from './useRepoAi';
import { reviewBanner } from '../../model/rebase/rebase';
import { shownNotice } from '../../model/conflicts/accept';

const IDLE_SAVE = { saving: false, failure: null };

export function useRepoControls(props: RepoViewProps, t: RepoTab, g: RepoGraph, f: RepoFiles) {
  const { path, session } = props;
  const { current, runnerView, stashList, refList, trackingMap, syncView, head, hookList, reportView } = t;
  const { refPanel } = g;
  const { runner, conflicts, refs, tracking, report, notice, sync, actions } = session;
  const [focusSummary, setFocusSummary] = useState(0);
  const [dropStash, setDropStash] = useState<{ entry: StashEntry; at: At } | null>(null);
  const [repoMenu, setRepoMenu] = useState<{ x: number; y: number; opener: HTMLElement } | null>(null);

  // ---- Operations ----------------------------------------------------------------------------

  const runOp = (op: Op) => void runner.run(op, { queued: true });
  const controls = operationControls(current, runnerView.held, stashList, runnerView.busy !== null);
  const exits = current
    ? { status: current, controls, onContinue: () => runOp({ kind: 'continue' }), onSkip: () => runOp({ kind: 'skip' }), onAbort: () => runOp({ kind: 'abort' }), onRestore: () => runOp({ kind: 'restorePop' }) }
    : null;
  const repoAi = useRepoAi({ session, current, ai: t.ai }, controls);
  const banner =
    exits && bannerShown(exits.status, controls)
      ? { ...exits, onShowConflicts: (file: string | null) => conflicts.show(file), onMenu: f.openMenu, ai: repoAi.bannerAi }
      : null;

  // ---- The rebase review ------------------------------------------------------------------------

  const aiName = repoAi.aiName;
  const reviewShown = g.rebaseView.review !== null && g.rebaseView.reviewOpen;
  const [reviewFocus, setReviewFocus] = useState(false);
  const showReview = (byKeyboard: boolean) => {
    setReviewFocus(byKeyboard);
    session.rebase.show();
  };
  const reviewNotice = reviewBanner(g.rebaseView, aiName);
  // The AI resolution stands in for a stop's notice while the conflicts view is closed; the review's banner for none.
  const stripNotice = shownNotice(t.noticeView, repoAi.aiNotice, t.conflictView.open, reviewNotice);

  // ---- Branches view ---------------------------------------------------------------------------

  const afterRefChange = () => {
    refs.refetch();
    tracking.refetch();
    report.refetch();
    session.refetchGraph();
  };

  const branchAction = (row: BranchRow, point: At, squashed: boolean) => {
    const tip = reportView.value?.rows.find((r) => r.refName === row.refName)?.tip ?? null;
    // Deleting asks first, through the ref actions, so the sidebar and graph fade the same branch.
    if (row.action === 'delete') return refPanel.actions.confirmDelete(row.name, squashed, point, document.activeElement as HTMLElement | null);
    if (row.action === 'show' && tip !== null) return void g.showInGraph(tip);
    const base = reportView.value?.base ?? null;
    if (row.action === 'rebase' && base !== null && row.remote === null) return void session.rebase.rebaseOnto(row.name === current?.branch ? null : row.name, { ref: base.refName, label: base.short });
    // The checked-out branch behind its upstream: the toolbar's fast-forward pull.
    if (row.action === 'pull') return pullNow();
    if (row.action === 'checkout') {
      const target = row.remote === null ? { remote: null, name: row.name } : { remote: row.remote, name: row.name.slice(row.remote.length + 1) };
      void actions.checkout(target).then((kind) => {
        if (kind === null) afterRefChange();
        else if (kind) notice.set({ kind: 'failed', error: kind, retry: false });
      });
    }
  };

  // ---- Remote dialog ---------------------------------------------------------------------------

  // The dialog is an overlay of the ref actions (one at a time); the save's state lives here.
  const refOverlay = useStore(refPanel.actions).overlay;
  const remoteLayer = refOverlay?.layer === 'remote' ? refOverlay : null;
  const editingRemote = remoteLayer?.editing != null ? (refList?.remotes.find((r) => r.name === remoteLayer.editing) ?? null) : null;
  // The save's state belongs to the dialog it was made in: a dialog opened anew starts idle.
  const [save, setSave] = useState<{ epoch: number | undefined; saving: boolean; failure: FieldError | null }>({ epoch: undefined, saving: false, failure: null });
  const remoteSave = save.epoch === remoteLayer?.epoch ? save : IDLE_SAVE;
  const setRemoteSave = (epoch: number | undefined, next: { saving: boolean; failure: FieldError | null }) => setSave({ epoch, ...next });

  const saveRemote = async (request: SaveRequest) => {
    const epoch = remoteLayer?.epoch;
    setRemoteSave(epoch, { saving: true, failure: null });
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
    if (open) setRemoteSave(epoch, { saving: false, failure });
    else notice.set({ kind: 'failed', error: failure.kind, retry: false });
  };

  // ---- The tab's tools -----------------------------------------------------------------------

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
  const [syncMenu, setSyncMenu] = useState<{ kind: 'pull' | 'pushTo'; at: At; opener: HTMLElement | null } | null>(null);
  const [forceAsk, setForceAsk] = useState<{ at: At; branch: string; upstream: string; expect: string | null } | null>(null);

  const tool = (name: ControlName, anchor?: HTMLElement) => {
    if (name === 'branch') {
      const button = anchor ?? inTab(path, '[data-tool="branch"]');
      if (button) refPanel.actions.branchAtHead(button);
    } else if (name === 'stash') void runner.run({ kind: 'stashSave' });
    else if (name === 'pop' && model.popStash) void runner.run({ kind: 'stashApply', sha: model.popStash.sha, pop: true });
    else if (name === 'fetch') fetchAll();
    else if (name === 'pull') pullNow();
    else if (name === 'push') {
      // Without an upstream the remote is chosen first.
      if (current?.upstream === null && (current?.remotes.length ?? 0) > 0) {
        const el = anchor ?? inTab(path, '[data-tool="push"]');
        setSyncMenu({ kind: 'pushTo', at: el ? below(el) : { x: 0, y: 0 }, opener: el });
      } else pushTo(null);
    }
  };
  const toolReason = (name: ControlName): true | string => model.controls[name].disabled ?? true;

  return {
    ...repoAi,
    focusSummary, setFocusSummary, dropStash, setDropStash, repoMenu, setRepoMenu, exits, banner, branchAction, afterRefChange,
    remoteLayer, editingRemote, remoteSave, saveRemote, branchTracking, model, pullNow, fetchAll, pushTo, syncMenu, setSyncMenu,
    forceAsk, setForceAsk, tool, toolReason, aiName, reviewShown, reviewFocus, showReview, reviewNotice, shownNotice: stripNotice,
  };
}

export type RepoControls = ReturnType<typeof useRepoControls>;
