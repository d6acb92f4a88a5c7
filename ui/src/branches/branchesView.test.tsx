import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { RefList } from '../api/types';
import { branchReport, reportRow } from '../model/branches/testing';
import { BranchesView, type BranchesViewProps } from './BranchesView';
import { LensStrip } from './LensStrip';

const row = reportRow;
const report = branchReport;

const refs: RefList = { head: { branch: 'main', target: 'b' }, local: [], remote: [], remotes: [], tags: [], worktrees: [] };

const render = (more: Partial<BranchesViewProps>) =>
  renderToStaticMarkup(
    createElement(BranchesView, {
      api: { branchChecks: async () => [], setBaseBranch: async () => null },
      path: '/r',
      report: null,
      reportFailed: false,
      refs,
      tracking: new Map(),
      scope: 'all',
      onScope: () => undefined,
      onClose: () => undefined,
      onBaseChanged: () => undefined,
      onBaseFailed: () => undefined,
      onAction: () => undefined,
      onDelete: async () => true,
      ...more,
    }),
  );

describe('the branches view', () => {
  it.each<[string, Partial<BranchesViewProps>, string]>([
    ['loading', {}, 'Loading branches\u2026'],
    ['failed', { reportFailed: true }, 'Couldn&#x27;t load branches.'],
    ['without a base', { report: report([row('a')], false) }, 'No base branch found.'],
    ['without rows', { report: report([]) }, 'No branches to show.'],
  ])('says so while %s', (_name, props, text) => {
    const out = render(props);
    expect(out).toContain(text);
    expect(out).not.toContain('<table');
  });

  it('shows merged branches with Delete, the bulk button from two, and the scope tabs with counts', () => {
    const out = render({ report: report([row('one', { ahead: 0 }), row('two', { ahead: 0 }), row('work'), row('shared', { ownership: 'contributed', otherAuthor: 'Bea Smith' })]) });
    expect(out).toContain('Merged into main');
    expect(out).toContain('Delete 2 merged\u2026');
    expect(out.match(/>Delete</g)).toHaveLength(2);
    expect(out).toContain('with Bea');
    expect(out).toContain('Compared with main');
    expect(out).toContain('vs main');
    const tabs = [...out.matchAll(/data-scope="(\w+)"[^>]*>([^<]+) <span[^>]*>(\d+)</g)].map((m) => [m[1], m[2], m[3]]);
    expect(tabs).toEqual([
      ['mine', 'Mine', '3'],
      ['contributed', '+ Contributed', '4'],
      ['all', 'All', '4'],
    ]);
  });

  it('leaves out the menu button without a menu', () => {
    const rows = [row('one', { ahead: 0 })];
    expect(render({ report: report(rows) })).not.toContain('More actions');
    expect(render({ report: report(rows), onMenu: () => undefined })).toContain('aria-label="More actions"');
  });

  it('disables a row whose branch is being deleted', () => {
    const out = render({ report: report([row('one', { ahead: 0 }), row('two', { ahead: 0 })]), leaving: new Set(['one']) });
    expect(out).not.toContain('Delete 2 merged');
    expect(out).toMatch(/data-branch="refs\/heads\/one" class="vorn-leaving vorn-sheen"/);
  });
});

describe('the lens strip', () => {
  it('tells the own commits of the scope and offers stepping only when there are some', () => {
    const out = renderToStaticMarkup(createElement(LensStrip, { lens: { shas: ['a', 'b'], branches: 1 }, base: 'main', onNext: () => undefined, onShowAll: () => undefined }));
    expect(out).toContain('Your commits \u00b7 1 branch \u00b7 2 commits not on main \u00b7 others faded');
    expect(out).toMatch(/<button type="button" class="[^"]*">Next mine<\/button>/);
    expect(out).toContain('Show all');
    const none = renderToStaticMarkup(createElement(LensStrip, { lens: { shas: [], branches: 0 }, base: 'main', onNext: () => undefined, onShowAll: () => undefined }));
    expect(none).toMatch(/disabled="">Next mine/);
  });
});
