import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { RefList } from '../api/types';
import { branchReport, reportRow } from '../model/branches/testing';
import { RefsSidebar, type RefsSidebarProps } from './RefsSidebar';
import { local, refList, remote, remoteBranch } from '../model/refs/testing';
import type { Running } from '../model/rebase/rebase';

const render = (refs: RefList, more: Partial<RefsSidebarProps> = {}) =>
  renderToStaticMarkup(
    createElement(RefsSidebar, {
      refs,
      collapsed: new Set<string>(),
      onCollapsed: () => undefined,
      error: null,
      filter: '',
      onFilter: () => undefined,
      stashes: [],
      tracking: new Map(),
      remoteTags: new Map(),
      leaving: { marks: new Map<string, number>(), failed: new Set<string>(), released: new Set<string>() },
      scope: 'all',
      onScope: () => undefined,
      report: null,
      reportError: null,
      onSelectRef: () => undefined,
      onRefMenu: () => undefined,
      onRefActivate: () => undefined,
      onRefPointerDown: () => undefined,
      onAddRemote: () => undefined,
      ...more,
    }),
  );

describe('adding a remote from the sidebar', () => {
  it('offers an "Add remote…" row in an empty Remote section and a "+" on its header', () => {
    const out = render(refList());
    expect(out).toMatch(/<button type="button" class="vorn-refs-none vorn-refs-add-row"[^>]*>Add remote…<\/button>/);
    expect(out).toMatch(/aria-label="Add remote…"/);
    // With remotes the row gives way to the remotes; the header's button stays.
    const withRemote = render(refList({ remotes: [remote('origin')], remote: [remoteBranch('origin', 'main')] }));
    expect(withRemote).not.toContain('vorn-refs-add-row');
    expect(withRemote).toMatch(/aria-label="Add remote…"/);
  });

  it('disables both with the reason while it cannot be used', () => {
    const out = render(refList(), { addRemoteOff: 'Loading…' });
    expect(out.match(/disabled=""[^>]*title="Loading…"|title="Loading…"[^>]*disabled=""/g)).toHaveLength(2);
  });
});

describe('the branch scopes', () => {
  const row = (short: string, ownership: 'mine' | 'contributed' | 'other', otherAuthor: string | null = null) => reportRow(short, { ownership, otherAuthor });
  const refs = refList({ local: [local('main', undefined, { isHead: true }), local('mine'), local('shared'), local('theirs')] });
  const report = (base: boolean) => branchReport([row('mine', 'mine'), row('shared', 'contributed', 'Bea Smith'), row('theirs', 'other', 'Cy')], base);
  const items = (out: string) => [...out.matchAll(/data-item="([^"]+)"/g)].map((m) => m[1]);

  it.each<[string, Partial<RefsSidebarProps>, string[], string | null]>([
    ['"Mine" narrows to own branches, with the footer', { scope: 'mine', report: report(true) }, ['mine'], "Mine: branches with your commits that main doesn&#x27;t have."],
    ['"+ Contributed" adds shared ones', { scope: 'contributed', report: report(true) }, ['mine', 'shared'], null],
    ['"All" shows every branch', { scope: 'all', report: null }, ['main', 'mine', 'shared', 'theirs'], null],
  ])('%s', (_name, more, shown, footer) => {
    const out = render(refs, more);
    expect(items(out)).toEqual(shown);
    if (footer !== null) expect(out).toContain(footer);
    if (more.scope === 'contributed') expect(out).toContain('<span class="vorn-chip">with Bea</span>');
  });

  it('"Mine" without a base replaces the tree by its sentence; a failed report shows while it is missing', () => {
    const noBase = render(refs, { scope: 'mine', report: report(false) });
    expect(noBase).toContain('No base branch found. Pick one in Branches.');
    expect(noBase).not.toContain('role="tree"');
    const failed = render(refs, { scope: 'mine', report: null, reportError: 'repoRead' });
    expect(failed).toContain('role="tree"');
    expect(failed).toMatch(/<p class="vorn-refs-message">[^<]+<\/p>/);
    expect(render(refs, { scope: 'mine', report: null, reportError: null })).not.toContain('vorn-refs-message');
  });
});

describe('a branch being rebased', () => {
  const refs = refList({ local: [local('main', undefined, { isHead: true }), local('topic'), local('other')] });
  const rowOf = (out: string, name: string) => out.match(new RegExp(`<div[^>]*data-item="${name}"[^>]*>.*?</div>`))![0];
  const running: Running = { branch: 'topic', done: 2, total: 5, commit: 'c', aiFile: null };

  it.each<[string, Running, string | null]>([
    ['its count', running, '2/5'],
    ['the file the AI merges', { ...running, aiFile: 'lib/util.ts' }, '\u2726 merging util.ts'],
    ['nothing while the count is unknown', { ...running, done: 0, total: 0 }, null],
  ])('shows a leading spinner in the secondary colour and %s', (_, rebasing, progress) => {
    const out = render(refs, { rebasing });
    const row = rowOf(out, 'topic');
    expect(row).toContain('data-rebasing="true"');
    expect(row).toMatch(/^<div[^>]*><span class="vorn-refs-rebasing"><svg class="vorn-spinner"/);
    if (progress === null) expect(row).not.toContain('vorn-refs-progress');
    else expect(row).toContain(`<span class="vorn-refs-progress">${progress}</span>`);
    for (const name of ['main', 'other']) expect(rowOf(out, name)).not.toMatch(/vorn-spinner|data-rebasing/);
  });
});
