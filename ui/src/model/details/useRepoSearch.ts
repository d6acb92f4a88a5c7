// A repository tab's commit search as the tab uses it: the search over the graph's
// snapshot, stepping through matches with the tab's locator, and whether the details
// column lists the hits or shows one hit's details.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Api } from '../../api/client';
import type { GraphOptions } from '../../api/graph';
import type { GraphView } from '../graph/graphStore';
import { CommitSearch, needlesOf, type SearchPhase, type SearchState } from './search';
import { SearchStepper, type CommitLocator } from './stepping';

export interface Selected {
  sha: string;
  index: number;
}

export interface RepoSearchDeps {
  /** The tab's locator: a located commit is selected, the picks cleared and the graph scrolled to it. */
  locator: CommitLocator;
  leaving?(sha: string): boolean;
}

export type SearchMode = 'list' | 'details';

/** "empty" without terms; "searching" until the search completes, stops or fails. */
export function searchPhase(s: SearchState): SearchPhase {
  if (s.terms.length === 0) return 'empty';
  return s.complete || s.stopped || s.error !== null ? 'done' : 'searching';
}

/** Non-matching rows fade once the search has terms and has completed or found something. */
export const fadesRows = (s: SearchState) => s.terms.length > 0 && (s.complete || s.count > 0);

export function useRepoSearch(api: Api, path: string, graph: GraphView, options: GraphOptions, selection: Selected | null, deps: RepoSearchDeps) {
  const latest = useRef({ graph, options, selection, deps });
  latest.current = { graph, options, selection, deps };

  const search = useMemo(() => new CommitSearch(api, path), [api, path]);
  useEffect(() => () => search.dispose(), [search]);
  useEffect(() => search.setGraph(graph.snapshot, options), [search, graph.snapshot, options]);
  const state = useSyncExternalStore(search.subscribe, search.get, search.get);

  const locator = deps.locator;

  const stepper = useMemo(
    () =>
      new SearchStepper({
        search,
        path,
        selectedRow: () => latest.current.selection?.index ?? null,
        rowSha: (row) => latest.current.graph.rowAt(row)?.sha,
        fetchRow: async (row) => (await api.getGraph(path, row, 1, { ...latest.current.options })).rows[0]?.sha ?? null,
        locator,
        leaving: (sha) => latest.current.deps.leaving?.(sha) ?? false,
      }),
    [api, path, search, locator],
  );
  useEffect(() => stepper.retry(), [stepper, state.query, state.rowsVersion, state.running]);
  useEffect(() => stepper.noteSelection(selection?.sha ?? null), [stepper, selection?.sha]);

  // "list" shows the hits; "details" one hit's details, once the selection reached it.
  const [mode, setMode] = useState<SearchMode>('list');
  const [pendingDetails, setPendingDetails] = useState<{ sha: string; from: string | null } | null>(null);
  const noQuery = state.query === '';
  useEffect(() => {
    if (noQuery) {
      setMode('list');
      setPendingDetails(null);
      stepper.reset();
      return;
    }
    if (!pendingDetails) return;
    const at = selection?.sha ?? null;
    if (at === pendingDetails.sha) {
      setMode('details');
      setPendingDetails(null);
    } else if (at !== pendingDetails.from) setPendingDetails(null);
  }, [noQuery, stepper, selection?.sha, pendingDetails]);

  const fades = fadesRows(state);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new matcher for each rows version, so the rows that use it draw again
  const isMatch = useMemo(() => (fades ? (i: number) => search.isMatch(i) : null), [search, fades, state.rowsVersion]);
  const needles = useMemo(() => needlesOf(state.terms), [state.terms]);

  return {
    search,
    state,
    locator,
    stepper,
    isMatch,
    needles,
    phase: searchPhase(state),
    mode,
    setMode,
    /** Shows a hit's details: select it, then switch to "details" once the selection is there. */
    showDetails(sha: string) {
      setPendingDetails({ sha, from: latest.current.selection?.sha ?? null });
      if (latest.current.selection?.sha === sha) setMode('details');
      else void locator.locate(sha);
    },
  };
}
