// The branches view's rows: each branch of the report compared with the base, sorted into
// what needs the user, what is active, what is merged and can go, and what is stale; the
// scopes that narrow them to the user's own work, and which rows get a merge check.

import type { BranchCheck, BranchReport, BranchReportRow, RefList, TrackingRecord } from '../../api/types';
import { reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import { BRANCHES_TEXTS, type RowAction, type Scope, type SectionId } from './texts';

export type { RowAction, Scope, SectionId } from './texts';

/** What the branches view asks of the back end. */
export interface BranchesApi {
  branchChecks(path: string, refs: string[]): Promise<BranchCheck[]>;
  setBaseBranch(path: string, refName: string | null): Promise<null>;
}

/** The merge checks of `refs`; when they cannot be read, each row says so. */
export function askChecks(api: BranchesApi, path: string, refs: string[]): Promise<Map<string, CheckOutcome>> {
  return api.branchChecks(path, refs).then(
    (answer) => checksByRef(refs, answer),
    (e) => {
      reportFailure('branchChecks', toApiError(e).kind);
      return checksByRef(refs, null);
    },
  );
}

/** Chooses the base the branches are compared with (null: detected); resolves to the failure's kind, or null. */
export function setBase(api: BranchesApi, path: string, refName: string | null): Promise<VornErrorKind | null> {
  return api.setBaseBranch(path, refName).then(
    () => null,
    (e) => {
      const kind = toApiError(e).kind;
      reportFailure('setBaseBranch', kind);
      return kind;
    },
  );
}

export const SCOPES: readonly Scope[] = ['all', 'mine', 'contributed'];

export type CheckOutcome = BranchCheck['outcome'] | { kind: 'checking' };
export type Tone = 'muted' | 'caution' | 'negative' | null;

export const SECTION_ORDER: readonly SectionId[] = ['needs', 'active', 'merged', 'stale'];
export const TAB_ORDER: readonly Scope[] = ['mine', 'contributed', 'all'];

/** Branches last committed longer ago than this many days are stale. */
const STALE_DAYS = 30;
/** Behind the base by more than this many commits shows in the caution colour. */
const BEHIND_WARN = 10;
/** The most recently committed rows that get a merge check. */
export const CHECKED_ROWS = 40;

export interface BranchRow {
  refName: string;
  name: string;
  remote: string | null;
  local: boolean;
  current: boolean;
  owner: string | null;
  commits: string;
  share: number;
  ahead: string;
  behind: string;
  behindWarn: boolean;
  upstream: { text: string; tone: Tone } | null;
  last: number;
  status: { text: string; tone: Tone; title: string | null };
  action: RowAction;
  section: SectionId;
  squashed: boolean;
}

export function inScope(row: Pick<BranchReportRow, 'ownership'>, scope: Scope): boolean {
  if (scope === 'mine') return row.ownership === 'mine';
  if (scope === 'contributed') return row.ownership !== 'other';
  return true;
}

/** Local branches, and remote branches that are not a local branch's upstream. */
export function shownRows(report: BranchReport, tracking: ReadonlyMap<string, TrackingRecord> | null): BranchReportRow[] {
  const upstreams = new Set<string>();
  for (const t of tracking?.values() ?? []) if (t.upstream !== null) upstreams.add(t.upstream);
  return report.rows.filter((r) => r.remote === null || !upstreams.has(r.short));
}

const byNewest = (a: { lastTime: number }, b: { lastTime: number }) => b.lastTime - a.lastTime;

/** The rows to check and the key that says when a new check is due, or null with nothing to check. */
export function checkRequest(path: string, report: BranchReport | null, tracking: ReadonlyMap<string, TrackingRecord> | null): { key: string; refs: string[] } | null {
  if (report === null || report.base === null) return null;
  const rows = shownRows(report, tracking)
    .filter((r) => inScope(r, 'contributed'))
    .sort(byNewest)
    .slice(0, CHECKED_ROWS);
  if (rows.length === 0) return null;
  const key = [path, report.base.refName, report.base.tip, ...rows.map((r) => `${r.refName}@${r.tip}`)].join('\n');
  return { key, refs: rows.map((r) => r.refName) };
}

const count = (n: number, capped: boolean) => `${n}${capped ? '+' : ''}`;
const files = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function upstreamText(t: TrackingRecord | null | undefined): { text: string; tone: Tone } {
  if (!t || t.upstream === null) return { text: 'local only', tone: 'muted' };
  if (t.gone) return { text: 'gone', tone: 'caution' };
  if (t.ahead > 0 && t.behind > 0) return { text: `${t.upstream} \u00b7 \u2191${t.ahead} \u2193${t.behind}`, tone: null };
  if (t.ahead > 0) return { text: `${t.upstream} \u00b7 \u2191${t.ahead} to push`, tone: null };
  if (t.behind > 0) return { text: `${t.upstream} \u00b7 \u2193${t.behind} new`, tone: null };
  return { text: `${t.upstream} \u00b7 in sync`, tone: 'muted' };
}

export interface RowInputs {
  report: BranchReport;
  refs: RefList | null;
  tracking: ReadonlyMap<string, TrackingRecord> | null;
  checks: ReadonlyMap<string, CheckOutcome>;
  /** The current time in seconds. */
  now: number;
}

/** One report row as the table shows it. */
export function branchRow(r: BranchReportRow, i: RowInputs): BranchRow {
  const base = i.report.base?.short ?? 'base';
  const local = r.remote === null;
  const name = r.short;
  const current = local && i.refs?.head.branch === name;
  const t = local ? (i.tracking?.get(name) ?? null) : null;
  const check = i.checks.get(r.refName) ?? null;
  const own = r.ownership === 'mine';
  const texts = { section: 'active' as SectionId, text: '', tone: null as Tone, title: null as string | null, action: 'show' as RowAction, squashed: false };
  const days = Math.floor((i.now - r.lastTime) / 86_400);
  if ((r.ahead === 0 && !r.aheadCapped) || check?.kind === 'inBase') {
    const squashed = check?.kind === 'inBase' && check.squashed;
    Object.assign(texts, {
      section: 'merged',
      text: squashed ? `Changes already in ${base}` : `In ${base}`,
      tone: 'muted',
      action: local && !current ? 'delete' : 'show',
      squashed,
    });
  } else if (check?.kind === 'conflicts') {
    Object.assign(texts, { section: 'needs', text: `Would conflict with ${base} \u00b7 ${files(check.files)}`, tone: 'negative', action: local ? 'rebase' : 'checkout' });
  } else if (t?.gone) {
    Object.assign(texts, { section: 'needs', text: `Upstream deleted, not in ${base}`, tone: 'caution', action: current ? 'show' : 'checkout' });
  } else if (t && t.behind > 0) {
    Object.assign(texts, { section: 'needs', text: `Behind its upstream by ${t.behind}`, tone: 'caution', action: current ? 'pull' : 'checkout' });
  } else if (days > STALE_DAYS) {
    Object.assign(texts, { section: 'stale', text: `No commit for ${days} days`, tone: 'muted', action: own && local && !current ? 'delete' : 'show' });
  } else if (check?.kind === 'checking') {
    texts.text = 'Checking\u2026';
  } else if (r.behind === 0 && !r.behindCapped) {
    texts.text = `Up to date with ${base}`;
  } else if (check === null || check.kind === 'unknown') {
    Object.assign(texts, { text: '\u2014', title: BRANCHES_TEXTS.couldNotCheck });
  } else {
    texts.text = `Clean merge into ${base}`;
  }
  return {
    refName: r.refName,
    name,
    remote: r.remote,
    local,
    current,
    owner: own ? null : r.otherAuthor,
    commits: `${r.commitsMine} of ${count(r.commitsTotal, r.aheadCapped)}`,
    share: r.commitsTotal === 0 ? 0 : r.commitsMine / r.commitsTotal,
    ahead: count(r.ahead, r.aheadCapped),
    behind: count(r.behind, r.behindCapped),
    behindWarn: r.behind > BEHIND_WARN,
    upstream: local ? upstreamText(t) : null,
    last: r.lastTime,
    status: { text: texts.text, tone: texts.tone, title: texts.title },
    action: texts.action,
    section: texts.section,
    squashed: texts.squashed,
  };
}

export interface BranchTable {
  sections: { id: SectionId; rows: BranchRow[] }[];
  counts: Record<Scope, number>;
}

/** The rows of a scope in their sections (non-empty ones, in order, newest first), and each scope's count. */
export function branchTable(i: RowInputs, scope: Scope): BranchTable {
  const shown = shownRows(i.report, i.tracking);
  const counts = { all: 0, mine: 0, contributed: 0 };
  for (const s of SCOPES) counts[s] = shown.filter((r) => inScope(r, s)).length;
  const rows = shown
    .filter((r) => inScope(r, scope))
    .sort(byNewest)
    .map((r) => branchRow(r, i));
  const sections = SECTION_ORDER.map((id) => ({ id, rows: rows.filter((r) => r.section === id) })).filter((s) => s.rows.length > 0);
  return { sections, counts };
}

/** Local merged rows that the bulk deletion takes, leaving rows left out. */
export function deletableMerged(rows: readonly BranchRow[], leaving: ReadonlySet<string>): BranchRow[] {
  return rows.filter((r) => r.section === 'merged' && r.local && r.action === 'delete' && !leaving.has(r.name));
}

/** Deletes one after another (squashed ones forced) and stops at the first failure. */
export async function deleteInTurn(rows: readonly Pick<BranchRow, 'name' | 'squashed'>[], remove: (name: string, force: boolean) => Promise<boolean>): Promise<number> {
  let done = 0;
  for (const r of rows) {
    if (!(await remove(r.name, r.squashed))) break;
    done++;
  }
  return done;
}

/** The checks answer by ref; a failure marks every asked ref unknown. */
export function checksByRef(refs: readonly string[], answer: readonly BranchCheck[] | null): Map<string, CheckOutcome> {
  const out = new Map<string, CheckOutcome>();
  for (const r of refs) out.set(r, { kind: 'unknown' });
  for (const c of answer ?? []) if (out.has(c.refName)) out.set(c.refName, c.outcome);
  return out;
}

// ---- The "Your commits" lens ----------------------------------------------------------------

export interface Lens {
  shas: string[];
  branches: number;
}

/** The user's commits over the rows in scope, without repeats, newest first, and how many branches have some. */
export function lensOf(report: BranchReport, tracking: ReadonlyMap<string, TrackingRecord> | null, scope: Scope): Lens {
  const seen = new Map<string, number>();
  let branches = 0;
  for (const r of shownRows(report, tracking)) {
    if (!inScope(r, scope) || r.myCommits.length === 0) continue;
    branches++;
    for (const c of r.myCommits) if (!seen.has(c.sha)) seen.set(c.sha, c.time);
  }
  const shas = [...seen].sort((a, b) => b[1] - a[1]).map(([sha]) => sha);
  return { shas, branches };
}

export function lensText(lens: Lens, base: string): string {
  const b = lens.branches === 1 ? '1 branch' : `${lens.branches} branches`;
  const c = lens.shas.length === 1 ? '1 commit' : `${lens.shas.length} commits`;
  return `Your commits \u00b7 ${b} \u00b7 ${c} not on ${base} \u00b7 others faded`;
}

/** The next own commit after the selected one, wrapping; the first without a selection among them. */
export function nextMine(lens: Lens, selected: string | null): string | null {
  if (lens.shas.length === 0) return null;
  const at = selected === null ? -1 : lens.shas.indexOf(selected);
  return lens.shas[(at + 1) % lens.shas.length]!;
}
