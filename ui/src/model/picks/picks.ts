// The commits picked in the graph (Ctrl/Cmd-click): two or more, at most 301, kept in
// picking order with the graph row each was last seen at.

export const MAX_PICKED = 301;

export interface Picked {
  shas: readonly string[];
  rows: ReadonlyMap<string, number>;
}

export const NO_PICKS: Picked = { shas: [], rows: new Map() };

const build = (shas: readonly string[], rows: ReadonlyMap<string, number>): Picked =>
  shas.length < 2 ? NO_PICKS : { shas, rows: new Map(shas.flatMap((s) => (rows.has(s) ? [[s, rows.get(s)!] as const] : []))) };

/** Adds or removes `sha`, starting from the selected commit when fewer than two are picked. */
export function togglePicked(p: Picked, selected: { sha: string; row: number } | null, sha: string, row: number): Picked {
  const has = p.shas.includes(sha);
  if (p.shas.length >= MAX_PICKED && !has) return p;
  const base = p.shas.length >= 2 ? p : selected ? { shas: [selected.sha], rows: new Map([[selected.sha, selected.row]]) } : NO_PICKS;
  const rows = new Map(base.rows);
  if (base.shas.includes(sha)) return build(base.shas.filter((s) => s !== sha), rows);
  rows.set(sha, row);
  return build([...base.shas, sha], rows);
}

/** Picks from a list: distinct, the first 301, none below two. */
export function pickedFrom(shas: readonly string[], rows: ReadonlyMap<string, number> = new Map()): Picked {
  return build([...new Set(shas)].slice(0, MAX_PICKED), rows);
}

/** Keeps the picks `keep` accepts; the same object when all stay. */
export function filterPicked(p: Picked, keep: (sha: string) => boolean): Picked {
  const shas = p.shas.filter(keep);
  return shas.length === p.shas.length ? p : build(shas, p.rows);
}

/** Applies new rows: null drops a commit, a number moves it. */
export function updatePickedRows(p: Picked, update: ReadonlyMap<string, number | null>): Picked {
  let changed = false;
  const rows = new Map(p.rows);
  const shas: string[] = [];
  for (const sha of p.shas) {
    const to = update.get(sha);
    if (to === null) {
      changed = true;
      continue;
    }
    if (to !== undefined && rows.get(sha) !== to) {
      rows.set(sha, to);
      changed = true;
    }
    shas.push(sha);
  }
  return changed ? build(shas, rows) : p;
}

/**
 * The picks as the locating after a graph reload takes them: each is at its recorded row
 * while that row still holds it, and the rows located again move the picks or drop the
 * commits that left the history.
 */
export function pickedLocating(
  p: Picked,
  shaAt: (row: number) => string | undefined,
  update: (change: (p: Picked) => Picked) => void,
): { shas: readonly string[]; rows: ReadonlyMap<string, number>; isAt(sha: string, row: number): boolean; onLocated(found: ReadonlyMap<string, number | null>): void } | null {
  if (p.shas.length < 2) return null;
  return {
    shas: p.shas,
    rows: p.rows,
    isAt: (sha, row) => shaAt(row) === sha,
    onLocated: (found) => update((now) => updatePickedRows(now, found)),
  };
}

export const pickedTitle = (n: number) => `${n} commits selected`;
