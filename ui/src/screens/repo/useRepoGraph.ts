// The tab's commit graph and what follows the selected commit: the search, the picks, the
// commit details, the ref actions over the graph and the sidebar, the branches' lens, and
// where a menu's AI request moves the selection.

import { aiUnavailable } from '../../model/ai/identity';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useStore } from '../../lib/store';
import type { RepoSession, Selection } from '../../model/session/session';
import type { AiAsk } from '../../model/ai/asks';
import { layoutStore, useColumns } from '../../model/app/layout';
import { graphAreaState } from '../../graph/GraphStates';
import { useGraphStore } from '../../model/graph/graphStore';
import type { ScrollRequest } from '../../graph/GraphView';
import { useLeavingRows } from '../../model/graph/useLeavingRows';
import { detailsOf, WIP_SHA } from '../../model/details/detailsStore';
import { useRepoSearch } from '../../model/details/useRepoSearch';
import { changeCounts } from '../../model/repo/statusCounts';
import { NO_PICKS, type Picked } from '../../model/picks/picks';
import { lensOf } from '../../model/branches/model';
import { squashRing, squashTag } from '../../model/squash/controller';
import { SQUASH_TEXTS } from '../../model/squash/texts';
import { useRefs } from '../../refs/useRefs';
import { changePrompt, type PromptCommit } from '../../model/terminal/prompts';
import type { GraphView } from '../../model/graph/graphStore';
import type { RepoTab } from './useRepoTab';
import { inTab, type RepoViewProps } from './props';

export function useRepoGraph(props: RepoViewProps, t: RepoTab) {
  const { api, path, session } = props;
  const { wip, refList, stashList, current, runnerView, queueView, reportView, trackingMap } = t;
  const scope = t.tabState.scope;
  const { runner, refs, remoteTags, sync, notice, conflicts } = session;
  // Where the focus goes when a panel holding it goes away.
  const graphFocusId = `vorn-graph-${useId()}`;

  const columns = useColumns();
  const graphOptions = useMemo(() => ({ wip, stashes: columns.stashes }), [wip, columns.stashes]);
  const graph = useGraphStore(session.graph, graphOptions, current !== null);
  const selection = useStore(session.selection);
  const setSelection = (next: Selection | null) => session.selection.set(next);
  const picked = useStore(session.picks);
  const setPicked = (next: Picked | ((p: Picked) => Picked)) => session.picks.update((p) => (typeof next === 'function' ? next(p) : next));
  const [scrollTo, setScrollTo] = useState<ScrollRequest | null>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const repoSearch = useRepoSearch(api, path, graph, graphOptions, selection, { locator: session.locator });
  // A located commit is selected by the session; the graph scrolls to it.
  useEffect(() => session.onLocated((index, quiet) => setScrollTo((s) => ({ index, nonce: (s?.nonce ?? 0) + 1, quiet }))), [session]);
  const searchView = repoSearch.state;
  const headSha = refList?.head.target ?? null;
  // A row the graph selects.
  const selectRow = (sha: string, index: number) => {
    repoSearch.locator.chose(sha);
    setSelection({ sha, index });
  };
  // The working-changes row: selected at row 0, the picks cleared, a locate on its way dropped.
  const selectWip = () => {
    repoSearch.locator.supersede();
    setSelection({ sha: WIP_SHA, index: 0 });
    setPicked(NO_PICKS);
    setScrollTo((s) => ({ index: 0, nonce: (s?.nonce ?? 0) + 1, quiet: true }));
  };
  // The squash that landed gathers into its commit in the graph's next transition.
  const takeSquashHint = () => session.takeSquashHint();
  const squashView = useStore(session.squash);
  const checkView = useStore(session.squashCheck);
  const rebaseView = useStore(session.rebase);
  const marks = session.squash.marks(checkView.check);
  const tagFor = useMemo(() => {
    const from = squashView.squashedFrom;
    if (marks === null && from.size === 0) return null;
    return (sha: string) => {
      const n = from.get(sha);
      if (n !== undefined) return { text: SQUASH_TEXTS.squashedFrom(n), title: SQUASH_TEXTS.squashedFromTitle(n) };
      return squashTag(marks, sha);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the two stores' snapshots the marks are read from; the marks are made anew on each render
  }, [squashView, checkView]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the snapshots the marks are read from, as above
  const ringFor = useMemo(() => (marks === null ? null : (sha: string) => squashRing(marks, sha)), [squashView, checkView]);
  const rebasingSha = rebaseView.running ? (refList?.local.find((b) => b.name === rebaseView.running!.branch)?.target ?? null) : null;
  // The commits deleted branches grew from, where the session moves a selection their commits leave.
  const leavingBases = session.leavingBases;
  const shown = session.details;
  const commitDetails = detailsOf(useStore(shown.commit), selection?.sha ?? null);
  const stashEntry = selection === null ? null : (stashList?.find((s) => s.sha === selection.sha) ?? null);
  const untrackedSha = useStore(shown.untrackedSha);
  const untracked = detailsOf(useStore(shown.untracked), untrackedSha);
  const commitFiles = (sha: string) => (sha === untrackedSha ? untracked.details?.files : commitDetails.details?.sha === sha ? commitDetails.details.files : undefined) ?? [];
  const locate = (sha: string) => void repoSearch.locator.locate(sha);
  const showNews = () => {
    const news = sync.get().news;
    if (news === null) return;
    locate(news.newest);
    sync.dismissNews();
    inTab(path, '.vorn-graph-area [tabindex="0"]')?.focus();
  };
  const showInGraph = (sha: string) => {
    t.tabView.setBranchesOpen(false);
    locate(sha);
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
    onScope: (next) => t.tabView.setScope(next),
    branchReport: reportView,
    rebase: session.rebase,
    squash: picked.shas.length >= 2 ? { count: picked.shas.length, off: session.squash.squashReason(checkView.check, checkView.files?.conflict != null) } : null,
    onSquash: () => void session.squash.squash(),
    ai: { name: t.ai.name, off: aiUnavailable(t.ai) },
    change: { picks: picked.shas, off: t.terminalReason },
    onAskClaude: t.askTerminal,
    changePrompt: (shas, instruction) => changePrompt(promptCommits(shas, picked.rows, selection, graph), instruction, refList?.head.branch ?? null),
    lendOpenChoice: (open) => session.lendRebaseChoice(open),
    onAskAi: (ask) => askAiFrom({ session, locate, selectWip }, ask),
    worktreeGone: (p) => props.onWorktreeGone?.(p),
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

  return {
    graphFocusId, columns, graphOptions, graph, selection, setSelection, picked, setPicked, scrollTo, searchInput, repoSearch, searchView,
    headSha, selectRow, selectWip, commitDetails, stashEntry, untrackedSha, untracked, commitFiles, locate, showNews, showInGraph, graphState,
    refPanel, leavingInputs, wipCounts, lens, rowMatches, takeSquashHint, tagFor, ringFor, rebasingSha, rebaseView,
  };
}

export type RepoGraph = ReturnType<typeof useRepoGraph>;

/** Takes a menu's request: a commit is located, a branch opens the branch card, the changes select their row. */
export function askAiFrom(r: { session: RepoSession; locate(sha: string): void; selectWip(): void }, ask: AiAsk): void {
  const answers = r.session.answers;
  const from = r.session.selection.get()?.sha ?? null;
  layoutStore.setPanel('details', { collapsed: false });
  if (ask.target === 'commit') {
    answers.hand(ask, from, ask.sha);
    r.locate(ask.sha);
  } else if (ask.target === 'branch') {
    answers.branch.set({ branch: ask.branch, base: ask.base, label: ask.label, baseLabel: ask.baseLabel });
    answers.hand(ask, from, from);
  } else {
    answers.hand(ask, from, WIP_SHA);
    r.selectWip();
  }
}

/** The commits of a change prompt with their graph rows and summaries, as far as the loaded graph knows them. */
function promptCommits(shas: readonly string[], rows: ReadonlyMap<string, number>, selection: Selection | null, graph: Pick<GraphView, 'rowAt' | 'total'>): PromptCommit[] {
  let found: Map<string, number> | null = null;
  const rowOf = (sha: string): number | null => {
    const known = rows.get(sha) ?? (selection?.sha === sha ? selection.index : undefined);
    if (known !== undefined && graph.rowAt(known)?.sha === sha) return known;
    if (found === null) {
      found = new Map();
      const wanted = new Set(shas);
      for (let i = 0; i < graph.total && found.size < wanted.size; i++) {
        const at = graph.rowAt(i)?.sha;
        if (at !== undefined && wanted.has(at)) found.set(at, i);
      }
    }
    return found.get(sha) ?? null;
  };
  return shas.map((sha) => {
    const row = rowOf(sha);
    return { sha, row, summary: row === null ? '' : (graph.rowAt(row)?.summary ?? '') };
  });
}
