// The compose plans of a window, one per repository path, and the pure steps that change
// one: carrying it over to a re-keyed answer, dropping a commit, taking away the commits
// that were made; with the reasons and texts its view reads.

import type { CommitPlan, PlanUnit, PlannedCommit, RekeyResult } from '../../api/ai';
import type { FileChange, RepoStatus } from '../../api/types';
import { useSyncExternalStore } from 'react';
import { Listeners } from '../../lib/store';
import { aiUnavailable, type AiIdentity } from '../ai/identity';
import { OPERATION_NAMES } from '../repo/texts';

export interface PlanEntry {
  plan: CommitPlan;
  /** Indexes of commits whose changes moved since the plan was made. */
  stale: ReadonlySet<number>;
  /** For a stale commit, a path whose hunks moved. */
  moved: ReadonlyMap<number, string>;
  /** The commit staged into "Next commit", if any. */
  inWell: number | null;
  /** A stable display key per commit index. */
  ids: readonly number[];
}

/** The plans of the window's repositories; `fresh` marks a plan just made, for its opening motion. */
export class ComposePlanStore {
  private plans: ReadonlyMap<string, PlanEntry> = new Map();
  private readonly fresh = new Set<string>();
  private readonly listeners = new Listeners();
  private nextId = 0;

  subscribe = (listener: () => void): (() => void) => this.listeners.subscribe(listener);

  /** The whole map, replaced on every change (the external-store snapshot). */
  snapshot = (): ReadonlyMap<string, PlanEntry> => this.plans;

  get = (path: string): PlanEntry | null => this.plans.get(path) ?? null;

  isOpen = (path: string): boolean => this.plans.has(path);

  isFresh = (path: string): boolean => this.fresh.has(path);

  /** The view drew the fresh plan once. */
  shown(path: string): void {
    this.fresh.delete(path);
  }

  set(path: string, entry: PlanEntry, fresh = false): void {
    if (this.plans.get(path) === entry) return;
    if (fresh) this.fresh.add(path);
    const next = new Map(this.plans);
    next.set(path, entry);
    this.plans = next;
    this.listeners.notify();
  }

  /** A new plan's entry: nothing stale, nothing in the well, fresh display keys. */
  install(path: string, plan: CommitPlan): PlanEntry {
    const entry: PlanEntry = { plan, stale: new Set(), moved: new Map(), inWell: null, ids: plan.commits.map(() => this.nextId++) };
    this.set(path, entry, !this.plans.has(path));
    return entry;
  }

  clear(path: string): void {
    this.fresh.delete(path);
    if (!this.plans.has(path)) return;
    const next = new Map(this.plans);
    next.delete(path);
    this.plans = next;
    this.listeners.notify();
  }

  release(): void {
    this.listeners.clear();
  }
}

export function usePlan(store: ComposePlanStore, path: string): PlanEntry | null {
  const get = () => store.get(path);
  return useSyncExternalStore(store.subscribe, get, get);
}

/** Where the well commit stands: {at: its number, of: the commit count}; null when the well is empty. */
export function wellPosition(entry: PlanEntry | null): { at: number; of: number } | null {
  if (entry === null || entry.inWell === null) return null;
  return { at: entry.inWell + 1, of: entry.plan.commits.length };
}

// ---- Changing a plan -------------------------------------------------------------------------

const sameUnit = (a: PlanUnit, b: PlanUnit) =>
  a.id === b.id && a.key === b.key && a.path === b.path && a.oldPath === b.oldPath && a.hunk === b.hunk && a.hunks === b.hunks;

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Shifts index keys: `index` goes, those above it move down by `by`. */
function shiftSet(set: ReadonlySet<number>, from: number, by: number): Set<number> {
  const next = new Set<number>();
  for (const i of set) if (i >= from + by) next.add(i - by);
  for (const i of set) if (i < from) next.add(i);
  return next;
}

function shiftMap<V>(map: ReadonlyMap<number, V>, from: number, by: number): Map<number, V> {
  const next = new Map<number, V>();
  for (const [i, v] of map) {
    if (i < from) next.set(i, v);
    else if (i >= from + by) next.set(i - by, v);
  }
  return next;
}

/**
 * The plan carried over to a re-key's answer (null: no answer, every commit stale and the
 * well emptied). Stale gathers the old stale commits, the answer's, and those left with no
 * units; each stale commit remembers a path whose hunks moved. Summaries stay the plan's
 * own, and units and commits that did not change are the same objects as before.
 */
export function landRekey(entry: PlanEntry, answer: RekeyResult | null): PlanEntry {
  const old = entry.plan;
  if (answer === null) {
    return { ...entry, stale: new Set(old.commits.map((_, i) => i)), inWell: null };
  }
  const fresh = answer.plan;
  const oldUnits = new Map(old.units.map((u) => [u.id, u]));
  const units = fresh.units.map((u) => {
    const before = oldUnits.get(u.id);
    return before && sameUnit(before, u) ? before : u;
  });
  const unitsSame = units.length === old.units.length && units.every((u, i) => u === old.units[i]);
  const keyOf = new Map(units.map((u) => [u.id, u.key]));
  const stale = new Set(entry.stale);
  for (const i of answer.stale) if (i < old.commits.length) stale.add(i);
  const commits = old.commits.map((commit, i) => {
    const next = fresh.commits[i]?.units ?? [];
    if (next.length === 0) stale.add(i);
    return sameList(commit.units, next) ? commit : { ...commit, units: [...next] };
  });
  const moved = new Map(entry.moved);
  for (const i of stale) {
    if (moved.has(i)) continue;
    const kept = new Set((fresh.commits[i]?.units ?? []).map((id) => keyOf.get(id)));
    const gone = old.commits[i]!.units.map((id) => oldUnits.get(id)).find((u) => u !== undefined && !kept.has(u.key));
    if (gone) moved.set(i, gone.path);
  }
  const commitsSame = commits.every((c, i) => c === old.commits[i]);
  const plan: CommitPlan =
    unitsSame && commitsSame && old.fingerprint === fresh.fingerprint && sameList(old.leftOut, fresh.leftOut)
      ? old
      : {
          fingerprint: fresh.fingerprint,
          units: unitsSame ? old.units : units,
          commits: commitsSame ? old.commits : commits,
          leftOut: sameList(old.leftOut, fresh.leftOut) ? old.leftOut : fresh.leftOut,
        };
  const inWell = entry.inWell !== null && stale.has(entry.inWell) ? null : entry.inWell;
  const sameStale = stale.size === entry.stale.size;
  const sameMoved = moved.size === entry.moved.size;
  if (plan === old && sameStale && sameMoved && inWell === entry.inWell) return entry;
  return { ...entry, plan, stale: sameStale ? entry.stale : stale, moved: sameMoved ? entry.moved : moved, inWell };
}

/** The plan without commit `index`: its units are in no commit now, the indexes above it shift down. */
export function dropCommit(entry: PlanEntry, index: number): PlanEntry {
  const { plan } = entry;
  const dropped = plan.commits[index];
  if (!dropped) return entry;
  const inWell = entry.inWell === null || entry.inWell === index ? null : entry.inWell > index ? entry.inWell - 1 : entry.inWell;
  return {
    plan: { ...plan, commits: plan.commits.filter((_, i) => i !== index), leftOut: [...plan.leftOut, ...dropped.units] },
    stale: shiftSet(entry.stale, index, 1),
    moved: shiftMap(entry.moved, index, 1),
    inWell,
    ids: entry.ids.filter((_, i) => i !== index),
  };
}

/** The plan without commits that were made: their units leave with them; the well empties. */
export function removeMade(entry: PlanEntry, from: number, count: number): PlanEntry {
  const { plan } = entry;
  const made = new Set(plan.commits.slice(from, from + count).flatMap((c) => c.units));
  return {
    plan: {
      ...plan,
      commits: plan.commits.filter((_, i) => i < from || i >= from + count),
      units: plan.units.filter((u) => !made.has(u.id)),
    },
    stale: shiftSet(entry.stale, from, count),
    moved: shiftMap(entry.moved, from, count),
    inWell: null,
    ids: entry.ids.filter((_, i) => i < from || i >= from + count),
  };
}

/** The rekey request: each commit's summary, body and unit keys. */
export function rekeyRequest(plan: CommitPlan) {
  const keyOf = new Map(plan.units.map((u) => [u.id, u.key]));
  return { commits: plan.commits.map((c) => ({ summary: c.summary, body: c.body, keys: c.units.flatMap((id) => keyOf.get(id) ?? []) })) };
}

// ---- What the view reads ---------------------------------------------------------------------

/** How one path's hunks read: "whole file", "hunk 2 of 3", "hunks 1, 3 of 4". */
export function hunksText(units: readonly PlanUnit[]): string {
  if (units.some((u) => u.hunk === null)) return 'whole file';
  const numbers = [...new Set(units.map((u) => u.hunk! + 1))].sort((a, b) => a - b);
  const of = units[0]?.hunks ?? 0;
  return `${numbers.length === 1 ? 'hunk' : 'hunks'} ${numbers.join(', ')} of ${of}`;
}

export interface PathLine {
  path: string;
  oldPath: string | null;
  units: PlanUnit[];
  text: string;
}

/** Units grouped per path, in the order their paths first come. */
export function pathLines(plan: CommitPlan, ids: readonly string[]): PathLine[] {
  const byId = new Map(plan.units.map((u) => [u.id, u]));
  const groups = new Map<string, PlanUnit[]>();
  for (const id of ids) {
    const u = byId.get(id);
    if (!u) continue;
    const list = groups.get(u.path);
    if (list) list.push(u);
    else groups.set(u.path, [u]);
  }
  return [...groups].map(([path, units]) => ({ path, oldPath: units[0]!.oldPath, units, text: hunksText(units) }));
}

/** The status a card's line shows: the file's own now, else modified, or renamed with an old path. */
export function lineStatus(line: Pick<PathLine, 'path' | 'oldPath'>, status: RepoStatus | null): FileChange['status'] {
  const own = status?.unstaged.find((f) => f.path === line.path) ?? status?.staged.find((f) => f.path === line.path);
  if (own) return own.status;
  return line.oldPath !== null ? 'renamed' : 'modified';
}

/** The distinct paths a compose sorts. */
export const unitPaths = (plan: CommitPlan | null, status: RepoStatus | null): number =>
  plan ? new Set(plan.units.map((u) => u.path)).size : new Set([...(status?.unstaged ?? []), ...(status?.staged ?? [])].map((f) => f.path)).size;

/** The delay between leaving cards and how long the plan stays on screen, for `count` commits made. */
export function leaving(count: number): { step: number; total: number } {
  const step = count <= 1 ? 0 : Math.min(120, 600 / count);
  return { step, total: Math.max(0, count - 1) * step + 200 };
}

export interface CommitAllTexts {
  nothingLeft: string;
  staleFirst: string;
  emptySummary: string;
  waitForWrite: string;
}

/** Why "Commit all" cannot run, or null. */
export function commitAllReason(entry: PlanEntry, draftSummary: string, writing: boolean, t: CommitAllTexts): string | null {
  const { commits } = entry.plan;
  if (commits.length === 0) return t.nothingLeft;
  if (entry.stale.size > 0) return t.staleFirst;
  const empty = commits.some((c, i) => (i === entry.inWell ? draftSummary.trim() === '' : c.summary.trim() === ''));
  if (empty) return t.emptySummary;
  if (writing) return t.waitForWrite;
  return null;
}

export type { PlannedCommit };

/** Why the compose button is disabled (the first that applies), or null. */
export function composeReason(
  ai: Pick<AiIdentity, 'off' | 'ready' | 'notReady' | 'text'>,
  status: RepoStatus | null,
  aiJob: boolean,
  writing: boolean,
): string | null {
  const unavailable = aiUnavailable(ai);
  if (unavailable !== null) return unavailable;
  if (status === null) return ai.text.noChanges;
  if (status.conflicted.length > 0) return ai.text.conflictsFirst;
  if (status.operation !== null) return ai.text.finishOp(OPERATION_NAMES[status.operation]);
  if (status.staged.length + status.unstaged.length === 0) return ai.text.noChanges;
  if (aiJob) return ai.text.answering;
  if (writing) return ai.text.waitForWrite;
  return null;
}
