// Picking commits in the list: a shift range from the anchor (or the selection), and a
// toggle of one row, each handing the picks and the rows known for them to the tab.

import { useRef, type RefObject } from 'react';
import type { GraphRow } from '../api/graph';
import { rangePick, togglePick } from '../model/graph/graphModel';
import type { GraphView } from '../model/graph/graphStore';

export interface GraphPicksFacts {
  view: GraphView;
  /** The window's rows, where picked commits' rows are known. */
  first: number;
  last: number;
  picked: readonly string[];
  selectedSha: string | null;
  selectedIndex: number;
  /** Where the selection was drawn last; a pick moves it. */
  lastIndex: RefObject<number>;
  pickable: (sha: string, row?: GraphRow) => boolean;
  selectIndex: (index: number) => void;
  onPick?(picks: string[], anchorSha: string, anchorIndex: number, knownIndexes: Map<string, number>): void;
  onSelect(sha: string, index: number): void;
}

export function useGraphPicks(f: GraphPicksFacts) {
  const { view, picked, selectedIndex } = f;
  const anchor = useRef<{ sha: string; index: number } | null>(null);

  const knownIndexes = (shas: readonly string[]) => {
    const m = new Map<string, number>();
    for (let i = f.first; i <= f.last; i++) {
      const sha = view.rowAt(i)?.sha;
      if (sha !== undefined && shas.includes(sha)) m.set(sha, i);
    }
    return m;
  };

  const pickRange = (to: number) => {
    const from = anchor.current && view.rowAt(anchor.current.index)?.sha === anchor.current.sha && picked.length >= 2 ? anchor.current.index : selectedIndex;
    if (from < 0) return f.selectIndex(to);
    const { picks, last: reached } = rangePick(from, to, (i) => {
      const r = view.rowAt(i);
      return r && f.pickable(r.sha, r) ? r.sha : undefined;
    }, () => true);
    if (!reached) return;
    if (!anchor.current || picked.length < 2) {
      const a = view.rowAt(from);
      if (a) anchor.current = { sha: a.sha, index: from };
    }
    f.lastIndex.current = reached.index;
    f.onPick?.(picks.length < 2 ? [] : picks, reached.sha, reached.index, knownIndexes(picks));
    f.onSelect(reached.sha, reached.index);
  };

  const togglePickAt = (index: number) => {
    const row = view.rowAt(index);
    if (!row) return;
    const sel = f.selectedSha !== null && selectedIndex >= 0 ? { sha: f.selectedSha, index: selectedIndex } : null;
    const known = knownIndexes([...picked, row.sha, ...(sel ? [sel.sha] : [])]);
    const result = togglePick({ picks: picked, selected: sel }, row.sha, index, (sha) => f.pickable(sha, sha === row.sha ? row : undefined), (sha) => known.get(sha) ?? -1);
    if (!result) return;
    anchor.current = { sha: result.anchorSha, index: result.anchorIndex };
    f.onPick?.(result.picks, result.anchorSha, result.anchorIndex, knownIndexes(result.picks));
    if (result.anchorIndex >= 0) f.onSelect(result.anchorSha, result.anchorIndex);
  };

  return { anchor, pickRange, togglePickAt };
}
