// @vitest-environment node
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { GraphRef, GraphRow as RowRecord } from '../api/graph';
import { defaultLayout } from '../model/app/layout';
import type { DisplayedRef } from '../lib/refs';
import { GraphGhosts, GraphRow, sameRow, stashText, type GraphRowProps } from './GraphRow';
import { graphAreaState } from './GraphStates';
import type { GraphAvatars } from '../model/graph/graphStore';
import { RefLabels } from './RefLabels';
import { groupRefs, isBranchAffected, isRefAffected, labelState, NO_REF_WRITES, refWrites, type DeletionMaps } from '../model/graph/refLabels';
import { graphRow } from '../model/graph/testing';
import type { Running } from '../model/rebase/rebase';

const avatars: GraphAvatars = { want: () => undefined, get: () => ({ kind: 'image', url: 'data:image/png;base64,AA' }), subscribe: () => () => undefined };
const columns = { ...defaultLayout().columns, shown: { refs: true, graph: true, author: true, date: true, sha: true } };
const NOW = Date.UTC(2026, 0, 10, 12, 0, 30);

const rec = (patch: Partial<RowRecord>): RowRecord =>
  graphRow('abcdef0123456789', { parents: ['p1'], summary: 'Fix the parser', time: NOW / 1000 - 3 * 3600, ...patch });

const props = (patch: Partial<GraphRowProps>): GraphRowProps => ({
  index: 3,
  row: rec({}),
  refs: [],
  author: { name: 'Ann Lee', email: 'ann@x' },
  avatars,
  selected: false,
  picked: false,
  y: 108,
  total: 10,
  now: NOW,
  columns,
  ...patch,
});

const html = (p: GraphRowProps) => renderToStaticMarkup(createElement(GraphRow, p));

describe('graph rows', () => {
  it('draws a commit with its identity, message, author, date and short SHA', () => {
    const out = html(props({ selected: true, picked: true }));
    for (const part of ['role="option"', 'id="graph-row-3"', 'aria-selected="true"', 'aria-posinset="4"', 'aria-setsize="10"', 'data-index="3"', 'data-sha="abcdef0123456789"', 'data-picked=""', 'data-pick-bar=""', '>Fix the parser<', '>Ann Lee<', '>3 hours ago<', 'data-sha-cell="">abcdef0<', '<image']) {
      expect(out).toContain(part);
    }
  });

  it('reads "Changes on" and the first parent for a stash without a summary', () => {
    expect(stashText({ summary: '', parents: ['1234567890'] })).toBe('Changes on 1234567');
    expect(html(props({ row: rec({ summary: '', stash: 0, parents: ['1234567890', 'x'] }) }))).toContain('Changes on 1234567');
    expect(stashText({ summary: 'WIP on main', parents: ['1'] })).toBe('WIP on main');
  });

  it('counts the working changes, leaving out zero counts, and the conflicts', () => {
    const out = html(props({ row: rec({ sha: 'wip', color: 255 }), wip: { added: 3, modified: 0, deleted: 1 }, conflicts: 2 }));
    expect(out).toContain('<em>Uncommitted changes</em>');
    expect(out).toMatch(/data-wip-counts="">.*\+3.*−1/);
    expect(out).not.toContain('~');
    expect(out).toContain('>2 conflicts<');
    expect(out).not.toContain('>Ann Lee<');
    expect(out).not.toContain('data-sha-cell="">wip');
  });

  it('shows the author picture on a plain commit but not on a merge', () => {
    expect(html(props({ row: rec({ parents: ['a', 'b'] }) }))).not.toContain('<image');
    expect(html(props({ row: rec({ parents: ['a', 'b'] }) }))).not.toContain('>AL<');
  });

  it('draws a placeholder with the position of its index', () => {
    const out = html(props({ index: 41, total: 1000, row: undefined }));
    for (const part of ['aria-label="Loading commit"', 'aria-busy="true"', 'aria-selected="false"', 'aria-posinset="42"', 'aria-setsize="1000"', 'id="graph-row-41"']) expect(out).toContain(part);
  });

  it('leaves identity off ghosts and marks leaving rows', () => {
    const out = html(props({ ghost: 'exit-0', leaving: 'Deleting main…' }));
    expect(out).not.toContain('role="option"');
    expect(out).not.toContain('data-sha=');
    expect(out).toContain('data-ghost="exit-0"');
    expect(out).toContain('title="Deleting main…"');
    expect(out).toContain('data-leaving=""');
  });

  it('draws ghosts without identity in the ghost layer', () => {
    const { index: _i, selected: _s, ...rest } = props({});
    const out = renderToStaticMarkup(createElement(GraphGhosts, { exitStyle: 'peel', exits: [{ name: 'exit-0', props: rest }], gathers: [], sources: [{ name: 'source', props: rest }] }));
    expect(out).toContain('data-exit="peel"');
    expect(out.match(/data-ghost="(exit-0|source)"/g)).toEqual(['data-ghost="exit-0"', 'data-ghost="source"']);
    expect(out).not.toContain('role="option"');
  });

  it('redraws on a clock tick only when the relative date changes bucket', () => {
    const a = props({});
    expect(sameRow(a, { ...a, now: NOW + 20 * 60_000 })).toBe(true);
    expect(sameRow(a, { ...a, now: NOW + 60 * 60_000 })).toBe(false);
    expect(sameRow(a, { ...a, selected: true })).toBe(false);
    expect(sameRow(a, { ...a, row: rec({ summary: 'other' }) })).toBe(true);
    expect(sameRow(a, { ...a, row: rec({ sha: 'other' }) })).toBe(false);
    expect(sameRow({ ...a, wip: { added: 1, modified: 0, deleted: 0 } }, { ...a, wip: { added: 1, modified: 0, deleted: 0 } })).toBe(true);
  });

  it.each([
    [null, null, 0, 'loading'],
    ['repoRead', null, 0, 'failed'],
    [null, 's1', 0, 'empty'],
    ['repoRead', 's1', 5, 'graph'],
  ] as const)('with error %s, snapshot %s and %i rows the area is %s', (error, snapshot, total, state) => {
    expect(graphAreaState(error, snapshot, total)).toBe(state);
  });
});

const ref = (kind: DisplayedRef['kind'], name: string, worktree: string | null = null): GraphRef => ({ kind, name, worktree });
const none: DeletionMaps = { refs: new Map(), worktrees: new Map() };

describe('reference labels', () => {
  it('groups a local branch with its remote branches on two remotes', () => {
    const refs = [ref('remote', 'origin/main'), ref('local', 'main'), ref('remote', 'fork/main'), ref('remote', 'origin/dev'), ref('tag', 'v1')];
    const groups = groupRefs(refs);
    expect(groups.map((g) => [g.main.name, g.tails.map((t) => t.name)])).toEqual([
      ['main', ['origin/main', 'fork/main']],
      ['origin/dev', []],
      ['v1', []],
    ]);
    const out = renderToStaticMarkup(createElement(RefLabels, { refs: refs.slice(0, 3), draggable: true, lane: 1 }));
    expect(out.match(/data-tail=/g)).toHaveLength(2);
    expect(out.match(/data-ref="/g)).toHaveLength(1);
    expect(out).toContain('data-ref-drag="true"');
  });

  const worktrees = [{ path: '/wt/feature', branch: 'feature' }];

  it('turns a worktree deleted with its branch into leaving labels', () => {
    const w = refWrites('/r', { refs: new Map(), worktrees: new Map([['/wt/feature', { home: '/r', branch: 'feature', stamp: 1 }]]) }, worktrees, none, none);
    expect(w.latest).toEqual({ kind: 'worktreeAndBranch', worktree: 'feature', branch: 'feature' });
    expect(labelState(ref('worktreeHead', 'feature', '/wt/feature'), w)).toEqual({ look: 'leaving', held: false, tooltip: 'Deleting worktree feature…' });
    expect(labelState(ref('local', 'feature', '/wt/feature'), w)).toMatchObject({ look: 'leaving', tooltip: 'Deleting feature…' });
    expect(w.held.size).toBe(0);
  });

  it('holds the branch of a worktree deleted without it', () => {
    const w = refWrites('/r', { refs: new Map(), worktrees: new Map([['/wt/feature', { home: '/r', branch: null, stamp: 1 }]]) }, worktrees, none, none);
    expect(labelState(ref('local', 'feature', '/wt/feature'), w)).toEqual({ look: 'local', held: true, tooltip: 'Deleting the worktree…' });
    expect(isBranchAffected(w, 'feature')).toBe(true);
    expect(isRefAffected(w, ref('tag', 'v1'))).toBe(false);
    const out = renderToStaticMarkup(createElement(RefLabels, { refs: [ref('local', 'feature', '/wt/feature')], draggable: true, lane: 0, writes: w }));
    expect(out).toContain('data-held="true"');
    expect(out).not.toContain('data-leaving');
  });

  it('keeps the previous value when nothing changed, and describes the newest deletion', () => {
    const pending: DeletionMaps = {
      refs: new Map([
        ['refs/remotes/origin/dev', { home: '/r', ref: 'refs/remotes/origin/dev', stamp: 2 }],
        ['refs/remote-tags/origin/v1', { home: '/r', ref: '', stamp: 1 }],
        ['refs/heads/x', { home: '/other', ref: '', stamp: 9 }],
      ]),
      worktrees: new Map(),
    };
    const a = refWrites('/r', pending, [], none, none);
    expect(a.latest).toEqual({ kind: 'remoteBranch', remote: 'origin', name: 'dev' });
    expect([...a.refs]).toEqual(['refs/remotes/origin/dev']);
    expect([...a.remoteTags]).toEqual(['refs/remote-tags/origin/v1']);
    expect(refWrites('/r', pending, [], none, none, a)).toBe(a);
    expect(refWrites('/r', none, [], none, none)).toBe(NO_REF_WRITES);
    const failed = refWrites('/r', none, [], pending, none, a);
    expect([...failed.failed]).toEqual(['refs/remotes/origin/dev']);
  });

  const running = (patch: Partial<Running> = {}): Running => ({ branch: 'topic', done: 0, total: 0, commit: '', aiFile: null, ...patch });

  it.each<[string, Partial<Running>, string | null]>([
    ['before the count is known', {}, null],
    ['with the count', { done: 1, total: 3 }, '1/3'],
    ['while the AI merges a file', { done: 2, total: 3, aiFile: 'src/deep/parser.ts' }, '\u2726 merging parser.ts'],
  ])('marks the rebased branch with a secondary spinner and its progress %s', (_, patch, progress) => {
    const refs = [ref('local', 'topic'), ref('remote', 'origin/topic')];
    const out = renderToStaticMarkup(createElement(RefLabels, { refs, draggable: true, lane: 0, rebase: running(patch) }));
    expect(out).toContain('data-rebasing="true"');
    expect(out).toMatch(/<span class="vorn-ref-rebasing"><svg class="vorn-spinner"/);
    if (progress === null) expect(out).not.toContain('vorn-ref-progress');
    else expect(out).toContain(`<span class="vorn-ref-progress">${progress}</span>`);
  });

  it('leaves other labels, and a remote branch of the same name alone', () => {
    const out = renderToStaticMarkup(createElement(RefLabels, { refs: [ref('local', 'main'), ref('remote', 'origin/topic'), ref('tag', 'topic')], draggable: false, lane: 0, rebase: running({ done: 1, total: 2 }) }));
    expect(out).not.toContain('data-rebasing');
    expect(out).not.toContain('1/2');
  });
});
