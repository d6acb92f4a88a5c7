import { describe, expect, it, vi } from 'vitest';
import type { BranchReport, BranchReportRow, RefList, TrackingRecord } from '../../api/types';
import {
  branchRow,
  branchTable,
  checkRequest,
  checksByRef,
  deletableMerged,
  deleteInTurn,
  lensOf,
  lensText,
  nextMine,
  upstreamText,
  type CheckOutcome,
  type RowInputs,
} from './model';

const NOW = 1_800_000_000;
const DAY = 86_400;

const row = (short: string, more: Partial<BranchReportRow> = {}): BranchReportRow => ({
  refName: more.remote ? `refs/remotes/${short}` : `refs/heads/${short}`,
  short,
  remote: null,
  tip: `${short}-tip`,
  ahead: 2,
  behind: 0,
  aheadCapped: false,
  behindCapped: false,
  commitsTotal: 2,
  commitsMine: 2,
  tipMine: true,
  ownership: 'mine',
  otherAuthor: null,
  lastTime: NOW - DAY,
  myCommits: [],
  ...more,
});

const report = (rows: BranchReportRow[], base: string | null = 'main'): BranchReport => ({
  base: base === null ? null : { refName: `refs/heads/${base}`, short: base, branch: base, tip: 'base-tip', auto: true },
  detected: null,
  rows,
  truncated: false,
});

const refs = (head: string | null): RefList => ({
  head: { branch: head, target: 'h' },
  local: [],
  remote: [],
  remotes: [],
  tags: [],
  worktrees: [],
});

const track = (name: string, more: Partial<TrackingRecord> = {}): [string, TrackingRecord] => [
  name,
  { name, upstream: `origin/${name}`, ahead: 0, behind: 0, gone: false, ...more },
];

const inputs = (rows: BranchReportRow[], more: Partial<RowInputs> = {}): RowInputs => ({
  report: report(rows),
  refs: refs('main'),
  tracking: new Map(),
  checks: new Map(),
  now: NOW,
  ...more,
});

const checks = (entries: [string, CheckOutcome][]) => new Map(entries);

describe('classifying a branch against the base', () => {
  it.each<[string, BranchReportRow, Partial<RowInputs>, { section: string; text: string; tone: string | null; action: string }]>([
    ['nothing ahead: merged, deletable', row('done', { ahead: 0, commitsTotal: 0, commitsMine: 0 }), {}, { section: 'merged', text: 'In main', tone: 'muted', action: 'delete' }],
    ['nothing ahead but checked out: only shown', row('main', { ahead: 0 }), {}, { section: 'merged', text: 'In main', tone: 'muted', action: 'show' }],
    [
      'squashed into the base',
      row('sq'),
      { checks: checks([['refs/heads/sq', { kind: 'inBase', squashed: true }]]) },
      { section: 'merged', text: 'Changes already in main', tone: 'muted', action: 'delete' },
    ],
    [
      'conflicts in 2 files against main',
      row('clash'),
      { checks: checks([['refs/heads/clash', { kind: 'conflicts', files: 2 }]]) },
      { section: 'needs', text: 'Would conflict with main \u00b7 2 files', tone: 'negative', action: 'rebase' },
    ],
    [
      'a remote branch with a conflict is checked out',
      row('origin/clash', { remote: 'origin' }),
      { checks: checks([['refs/remotes/origin/clash', { kind: 'conflicts', files: 1 }]]) },
      { section: 'needs', text: 'Would conflict with main \u00b7 1 file', tone: 'negative', action: 'checkout' },
    ],
    ['upstream gone', row('old'), { tracking: new Map([track('old', { gone: true })]) }, { section: 'needs', text: 'Upstream deleted, not in main', tone: 'caution', action: 'checkout' }],
    ['behind its upstream, checked out', row('main', { ahead: 1 }), { tracking: new Map([track('main', { behind: 3 })]) }, { section: 'needs', text: 'Behind its upstream by 3', tone: 'caution', action: 'pull' }],
    [
      '31 days, another author: stale',
      row('theirs', { lastTime: NOW - 31 * DAY, ownership: 'other', otherAuthor: 'Bea Smith', commitsMine: 0 }),
      {},
      { section: 'stale', text: 'No commit for 31 days', tone: 'muted', action: 'show' },
    ],
    ['31 days, own: stale, deletable', row('mine', { lastTime: NOW - 31 * DAY }), {}, { section: 'stale', text: 'No commit for 31 days', tone: 'muted', action: 'delete' }],
    ['30 days is still active', row('edge', { lastTime: NOW - 30 * DAY }), {}, { section: 'active', text: 'Up to date with main', tone: null, action: 'show' }],
    ['checking', row('wip', { behind: 4 }), { checks: checks([['refs/heads/wip', { kind: 'checking' }]]) }, { section: 'active', text: 'Checking\u2026', tone: null, action: 'show' }],
    ['unknown and behind', row('wip', { behind: 4 }), { checks: checks([['refs/heads/wip', { kind: 'unknown' }]]) }, { section: 'active', text: '\u2014', tone: null, action: 'show' }],
    ['clean and behind', row('wip', { behind: 4 }), { checks: checks([['refs/heads/wip', { kind: 'clean' }]]) }, { section: 'active', text: 'Clean merge into main', tone: null, action: 'show' }],
  ])('%s', (_name, r, more, want) => {
    const out = branchRow(r, inputs([r], more));
    expect({ section: out.section, text: out.status.text, tone: out.status.tone, action: out.action }).toEqual(want);
  });

  it('names the base "base" without one, counts capped figures and the owner', () => {
    const r = row('x', { ahead: 1000, aheadCapped: true, behind: 12, commitsTotal: 1000, commitsMine: 250, ownership: 'contributed', otherAuthor: 'Bea Smith' });
    const out = branchRow(r, { ...inputs([r]), report: report([r], null) });
    expect(out).toMatchObject({ commits: '250 of 1000+', share: 0.25, ahead: '1000+', behind: '12', behindWarn: true, owner: 'Bea Smith' });
    expect(out.status.title).toBe("Couldn't check this branch");
    expect(branchRow(row('y', { ahead: 0 }), { ...inputs([]), report: report([], null) }).status.text).toBe('In base');
  });

  it.each<[Partial<TrackingRecord> | null, string, string | null]>([
    [null, 'local only', 'muted'],
    [{ upstream: null }, 'local only', 'muted'],
    [{ gone: true }, 'gone', 'caution'],
    [{ ahead: 2, behind: 1 }, 'origin/b \u00b7 \u21912 \u21931', null],
    [{ ahead: 2 }, 'origin/b \u00b7 \u21912 to push', null],
    [{ behind: 5 }, 'origin/b \u00b7 \u21935 new', null],
    [{}, 'origin/b \u00b7 in sync', 'muted'],
  ])('upstream %j reads %j', (t, text, tone) => {
    expect(upstreamText(t === null ? null : track('b', t)[1])).toEqual({ text, tone });
  });
});

describe('the table', () => {
  const rows = [
    row('merged', { ahead: 0, lastTime: NOW - 2 * DAY }),
    row('active', { lastTime: NOW - 100 }),
    row('theirs', { ownership: 'other', otherAuthor: 'Bea', lastTime: NOW - 40 * DAY }),
    row('shared', { ownership: 'contributed', otherAuthor: 'Cy' }),
    row('feature', { lastTime: NOW - 5 }),
    row('origin/feature', { remote: 'origin' }),
    row('origin/lonely', { remote: 'origin' }),
  ];
  const tracking = new Map([track('feature')]);

  it('leaves out the upstreams of local branches, sorts newest first and orders the sections', () => {
    const t = branchTable(inputs(rows, { tracking }), 'all');
    expect(t.sections.map((s) => [s.id, s.rows.map((r) => r.name)])).toEqual([
      ['active', ['feature', 'active', 'shared', 'origin/lonely']],
      ['merged', ['merged']],
      ['stale', ['theirs']],
    ]);
    expect(t.counts).toEqual({ all: 6, mine: 4, contributed: 5 });
    expect(branchTable(inputs(rows, { tracking }), 'mine').sections.flatMap((s) => s.rows.map((r) => r.name))).not.toContain('shared');
  });

  it('checks the 40 newest rows of the contributed scope, keyed by the base and tips', () => {
    const many = Array.from({ length: 45 }, (_, i) => row(`b${i}`, { lastTime: NOW - i }));
    const asked = checkRequest('/r', report([...many, row('foreign', { ownership: 'other', lastTime: NOW })]), null)!;
    expect(asked.refs).toHaveLength(40);
    expect(asked.refs[0]).toBe('refs/heads/b0');
    expect(asked.refs).not.toContain('refs/heads/foreign');
    const moved = checkRequest('/r', report([row('b0', { tip: 'new', lastTime: NOW }), ...many.slice(1)]), null)!;
    expect(moved.key).not.toBe(asked.key);
    expect(checkRequest('/r', report(many), null)!.key).toBe(asked.key);
    expect(checkRequest('/r', report(many, null), null)).toBeNull();
  });

  it('marks every asked ref unknown when the checks fail', () => {
    expect([...checksByRef(['a', 'b'], null).values()]).toEqual([{ kind: 'unknown' }, { kind: 'unknown' }]);
    expect(checksByRef(['a', 'b'], [{ refName: 'a', outcome: { kind: 'clean' } }]).get('a')).toEqual({ kind: 'clean' });
  });

  it('bulk deletion forces squashed branches and stops at the first failure', async () => {
    const merged = [row('one', { ahead: 0 }), row('two', { ahead: 0 }), row('three'), row('leaving', { ahead: 0 })];
    const inp = inputs(merged, { checks: checks([['refs/heads/three', { kind: 'inBase', squashed: true }]]) });
    const table = branchTable(inp, 'all').sections.flatMap((s) => s.rows);
    const deletable = deletableMerged(table, new Set(['leaving']));
    expect(deletable.map((r) => r.name).sort()).toEqual(['one', 'three', 'two']);
    const calls: [string, boolean][] = [];
    const remove = vi.fn(async (name: string, force: boolean) => {
      calls.push([name, force]);
      return calls.length !== 2;
    });
    expect(await deleteInTurn(deletable, remove)).toBe(1);
    expect(calls).toHaveLength(2);
    const all: [string, boolean][] = [];
    await deleteInTurn(deletable, async (n, f) => (all.push([n, f]), true));
    expect(all.find(([n]) => n === 'three')).toEqual(['three', true]);
    expect(all.find(([n]) => n === 'one')).toEqual(['one', false]);
  });
});

describe('the lens on own commits', () => {
  it('joins own commits of the rows in scope without repeats, newest first', () => {
    const r = report([
      row('a', { myCommits: [{ sha: 's1', time: 10 }, { sha: 's2', time: 30 }] }),
      row('b', { ownership: 'contributed', myCommits: [{ sha: 's2', time: 30 }, { sha: 's3', time: 20 }] }),
      row('c', { myCommits: [] }),
    ]);
    const lens = lensOf(r, null, 'contributed');
    expect(lens).toEqual({ shas: ['s2', 's3', 's1'], branches: 2 });
    expect(lensOf(r, null, 'mine')).toEqual({ shas: ['s2', 's1'], branches: 1 });
    expect(lensText(lens, 'main')).toBe('Your commits \u00b7 2 branches \u00b7 3 commits not on main \u00b7 others faded');
    expect(lensText({ shas: ['x'], branches: 1 }, 'dev')).toBe('Your commits \u00b7 1 branch \u00b7 1 commit not on dev \u00b7 others faded');
    expect([null, 's2', 's1', 'zz'].map((s) => nextMine(lens, s))).toEqual(['s2', 's3', 's2', 's2']);
  });
});
