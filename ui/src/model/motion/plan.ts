// Compares the rows on screen before and after a new layout of the commit graph and works
// out what should move: rows that shift, arrive, leave or are rewritten under a new SHA,
// squashed commits that gather into their landing commit, and labels that glide.

import type { GraphRef } from '../../api/graph';
import { refKey } from '../../lib/refs';

export const ROW = 36;
export const LANE = 24;
const WIP = 'wip';

export interface MotionRow {
  sha: string;
  lane: number;
  email: string;
  time: number;
  summary: string;
  refs: readonly GraphRef[];
}

/** The rows held around the viewport: `rows[k]` is the row at index `first + k`. */
export interface MotionSnapshot {
  first: number;
  top: number;
  rows: readonly (MotionRow | undefined)[];
}

export interface SquashHint {
  members: readonly string[];
  landing: string;
  squashed: string;
  copies: readonly string[];
  ai: boolean;
}

export type Move =
  | { kind: 'shift'; dy: number }
  | { kind: 'settle'; dy: number; tone: 'ai' | 'secondary' }
  | { kind: 'lift'; dy: number; dx: number }
  | { kind: 'resha'; dy: number; dx: number; order: number }
  | { kind: 'arrive'; order: number };

export interface Exit {
  row: MotionRow;
  index: number;
  refs: readonly GraphRef[];
  author: string;
  y: number;
}

export interface Gather extends Exit {
  toIndex: number;
  dx: number;
  dy: number;
  copy: boolean;
}

export interface Plan {
  moves: Map<number, Move>;
  exits: Exit[];
  gathers: Gather[];
  glides: { ref: string; fromY: number; toIndex: number }[];
  pillExits: { index: number; ref: string }[];
  head: { from: string; to: string } | null;
}

interface Held {
  index: number;
  row: MotionRow;
  y: number;
}

const identity = (r: MotionRow) => `${r.email}\u0000${r.time}\u0000${r.summary}`;

function held(s: MotionSnapshot): Held[] {
  const out: Held[] = [];
  s.rows.forEach((row, k) => {
    if (row) out.push({ index: s.first + k, row, y: (s.first + k) * ROW - s.top });
  });
  return out;
}

function bySha(rows: readonly Held[]): Map<string, Held> {
  const m = new Map<string, Held>();
  for (const h of rows) if (!m.has(h.row.sha)) m.set(h.row.sha, h);
  return m;
}

/** Old SHA → new SHA for commits that are only in one of the snapshots and pair up by identity. */
export function rewriteMap(previous: MotionSnapshot, next: MotionSnapshot): Map<string, string> {
  const before = held(previous);
  const after = held(next);
  const oldShas = new Set(before.map((h) => h.row.sha));
  const newShas = new Set(after.map((h) => h.row.sha));
  const group = (rows: Held[], other: Set<string>) => {
    const m = new Map<string, string[]>();
    for (const h of rows) {
      if (h.row.sha === WIP || other.has(h.row.sha)) continue;
      const k = identity(h.row);
      m.set(k, [...(m.get(k) ?? []), h.row.sha]);
    }
    return m;
  };
  const olds = group(before, newShas);
  const news = group(after, oldShas);
  const out = new Map<string, string>();
  for (const [k, a] of olds) {
    const b = news.get(k);
    if (a.length === 1 && b?.length === 1) out.set(a[0]!, b[0]!);
  }
  return out;
}

/** The motion from one snapshot to the next, or null when nothing needs to move. */
export function planTransition(previous: MotionSnapshot, next: MotionSnapshot, height: number, hint: SquashHint | null): Plan | null {
  const before = held(previous);
  if (before.length === 0) return null;
  const after = held(next);
  const inView = (y: number) => y > -ROW && y < height;
  const windowFirst = Math.floor(next.top / ROW);
  const windowEnd = Math.ceil((next.top + height) / ROW);
  const inWindow = (i: number) => i >= windowFirst && i < windowEnd;

  const prevBySha = bySha(before);
  const nextBySha = bySha(after);
  const rewrites = rewriteMap(previous, next);
  const rewrittenTo = new Map([...rewrites].map(([from, to]) => [to, from]));
  const rewritten = new Set<string>();

  let tail = 0;
  let limit = -1;
  for (const h of after) {
    const old = prevBySha.get(h.row.sha);
    if (old) tail = old.y - h.y;
    if (old || rewrittenTo.has(h.row.sha)) limit = h.index;
  }

  const landing = hint ? prevBySha.get(hint.landing) : undefined;
  const squashed = hint ? nextBySha.get(hint.squashed) : undefined;
  const squash = hint && landing && squashed && inWindow(squashed.index) ? { hint, landing, squashed } : null;

  const moves = new Map<number, Move>();
  const arrivals: number[] = [];
  let reshaOrder = 0;
  for (const h of after) {
    const old = prevBySha.get(h.row.sha);
    if (!inWindow(h.index)) {
      if (old && inView(old.y) && old.y !== h.y) moves.set(h.index, { kind: 'shift', dy: old.y - h.y });
      continue;
    }
    if (squash && h.row.sha === squash.hint.squashed) {
      moves.set(h.index, { kind: 'settle', dy: squash.landing.y - h.y, tone: squash.hint.ai ? 'ai' : 'secondary' });
      rewritten.add(squash.hint.landing);
      continue;
    }
    if (old) {
      if (old.y !== h.y) moves.set(h.index, { kind: 'shift', dy: old.y - h.y });
      continue;
    }
    const from = rewrittenTo.get(h.row.sha);
    const source = from !== undefined ? prevBySha.get(from) : undefined;
    if (source) {
      const dy = source.y - h.y;
      const dx = (source.row.lane - h.row.lane) * LANE;
      moves.set(h.index, hint ? { kind: 'resha', dy, dx, order: reshaOrder++ } : { kind: 'lift', dy, dx });
      rewritten.add(source.row.sha);
      continue;
    }
    if (h.index < limit) arrivals.push(h.index);
    else if (tail !== 0) moves.set(h.index, { kind: 'shift', dy: tail });
  }
  // The lowest arrival comes first.
  arrivals.sort((a, b) => b - a).forEach((index, order) => moves.set(index, { kind: 'arrive', order }));

  const gathers: Gather[] = [];
  if (squash) {
    const members = new Set(squash.hint.members);
    const copies = new Set(squash.hint.copies);
    const found: Gather[] = [];
    for (const h of before) {
      if (!inView(h.y) || h.row.sha === squash.hint.landing || h.row.sha === WIP) continue;
      const member = members.has(h.row.sha) && !nextBySha.has(h.row.sha);
      const copy = copies.has(h.row.sha) && nextBySha.has(h.row.sha);
      if (!member && !copy) continue;
      found.push({
        row: h.row,
        index: h.index,
        refs: h.row.refs,
        author: h.row.email,
        y: h.y,
        toIndex: squash.squashed.index,
        dy: squash.landing.y - h.y,
        dx: (squash.squashed.row.lane - h.row.lane) * LANE,
        copy,
      });
    }
    const near = (a: Gather, b: Gather) => Math.abs(a.y - squash.landing.y) - Math.abs(b.y - squash.landing.y);
    gathers.push(...found.filter((g) => !g.copy).sort(near), ...found.filter((g) => g.copy).sort(near));
  }
  const gathered = new Set(gathers.filter((g) => !g.copy).map((g) => g.row.sha));

  let lastKept = -1;
  for (const h of before) if (nextBySha.has(h.row.sha)) lastKept = h.index;
  const exits: Exit[] = [];
  for (const h of before) {
    if (!inView(h.y) || h.row.sha === WIP || nextBySha.has(h.row.sha)) continue;
    if (rewrites.has(h.row.sha) || rewritten.has(h.row.sha) || gathered.has(h.row.sha) || h.index >= lastKept) continue;
    exits.push({ row: h.row, index: h.index, refs: h.row.refs, author: h.row.email, y: h.y });
  }

  // Labels: where each reference sat before, among the rows in view.
  const refRow = new Map<string, Held>();
  for (const h of before) if (inView(h.y)) for (const r of h.row.refs) if (!refRow.has(refKey(r))) refRow.set(refKey(r), h);
  const glides: Plan['glides'] = [];
  for (const h of after) {
    if (!inWindow(h.index)) continue;
    for (const r of h.row.refs) {
      const was = refRow.get(refKey(r));
      if (!was || was.row.sha === h.row.sha || rewrites.get(was.row.sha) === h.row.sha) continue;
      glides.push({ ref: refKey(r), fromY: was.y, toIndex: h.index });
    }
  }
  const nextRefs = new Set(after.flatMap((h) => h.row.refs.map(refKey)));
  const pillExits: Plan['pillExits'] = [];
  for (const h of before) {
    if (!nextBySha.has(h.row.sha)) continue;
    for (const r of h.row.refs) if (!nextRefs.has(refKey(r))) pillExits.push({ index: h.index, ref: refKey(r) });
  }
  const current = (rows: Held[]) => rows.flatMap((h) => h.row.refs.filter((r) => r.kind === 'currentBranch').map(refKey))[0] ?? null;
  const headFrom = current(before);
  const headTo = current(after);
  const head = headFrom !== null && headTo !== null && headFrom !== headTo && nextRefs.has(headFrom) ? { from: headFrom, to: headTo } : null;

  if (moves.size === 0 && exits.length === 0 && gathers.length === 0 && glides.length === 0 && pillExits.length === 0 && head === null) return null;
  return { moves, exits, gathers, glides, pillExits, head };
}

export interface ChangeCounts {
  added: number;
  modified: number;
  deleted: number;
}

const sum = (c: ChangeCounts) => c.added + c.modified + c.deleted;

/** How the working-change counts animate: they fold in when changes came back, else peel. */
export function countsMotion(old: ChangeCounts | null, now: ChangeCounts | null): 'peel' | 'fold' {
  if (now === null) return 'peel';
  if (old === null || sum(now) > sum(old)) return 'fold';
  return 'peel';
}

/** Working changes exist now and there were none before, or more of them. */
export const changesGrew = (old: ChangeCounts | null, now: ChangeCounts | null) => now !== null && sum(now) > 0 && (old === null || sum(now) > sum(old));
