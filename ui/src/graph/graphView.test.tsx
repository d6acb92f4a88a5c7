import { createElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { defaultLayout } from '../model/app/layout';
import { CommandDispatcher } from '../model/app/dispatcher';
import { buildKeymap } from '../model/app/keys';
import { CommandContext } from '../kit/commands';
import { CentreSplit } from './CentreSplit';
import type { GraphView as StoreView } from '../model/graph/graphStore';
import { GraphView, type GraphViewProps } from './GraphView';
import { fakeStoreView, graphRow } from '../model/graph/testing';

const storeView = (total: number, loaded: (i: number) => boolean, error: StoreView['error'] = null) =>
  fakeStoreView('s1', total, (i) => (loaded(i) ? graphRow(`c${i}`, { summary: `commit ${i}` }) : undefined), error);

const wrap = (node: ReactNode) =>
  renderToStaticMarkup(createElement(CommandContext.Provider, { value: { dispatcher: new CommandDispatcher(() => undefined), keymap: buildKeymap({}), platform: 'linux' } }, node));

const draw = (patch: Partial<GraphViewProps>) =>
  wrap(createElement(GraphView, { view: storeView(1000, () => true), columns: defaultLayout().columns, platform: 'linux', selectedSha: null, onSelect: () => undefined, ...patch }));

describe('the graph view', () => {
  it('is a commit list box with its first rows drawn and the selection named', () => {
    const out = draw({ selectedSha: 'c3' });
    expect(out).toContain('role="listbox"');
    expect(out).toContain('aria-label="Commits"');
    expect(out).toContain('aria-activedescendant="graph-row-3"');
    expect(out).toContain('data-selection-bar=""');
    expect(out.match(/role="option"/g)).toHaveLength(10);
    expect(out).toContain('style="height:36000px"');
  });

  it('keeps 5,000,000 rows within 15,000,000 px and scales drags', () => {
    const out = draw({ view: storeView(5_000_000, (i) => i < 5) });
    expect(out).toContain('style="height:15000000px"');
    expect(out).toContain('data-drag-scale=');
    expect(out).toContain('aria-label="Loading commit"');
  });

  it('shows a failure line over rows, the new-commits pill, and is busy without rows', () => {
    const out = draw({ view: storeView(10, () => true, 'repoRead'), news: { count: 120, nonce: 1, onShow: () => undefined } });
    expect(out).toContain('role="alert"');
    expect(out).toContain("Vorn couldn&#x27;t read the repository.");
    expect(out).toContain('99+ new commits');
    expect(draw({ view: storeView(0, () => false) })).toContain('aria-busy="true"');
  });

  it.each([
    ['ai', 'hsl(var(--emphasised))'],
    ['secondary', 'hsl(var(--secondary))'],
  ] as const)('rings the squash preview\'s landing commit in the %s tone', (tone, stroke) => {
    const out = draw({ ringFor: (sha) => (sha === 'c2' ? tone : null) });
    const segment = (i: number) => out.split('id="graph-row-').find((s) => s.startsWith(`${i}"`))!;
    const ring = `r="14.5" fill="none" stroke-width="1.5" stroke-dasharray="3 3" stroke="${stroke}"`;
    expect(segment(2)).toContain(ring);
    expect(segment(1)).not.toContain('r="14.5"');
  });

  it('dims rows a search filter leaves out', () => {
    const out = draw({ isMatch: (i) => i === 2 });
    const segment = (i: number) => out.split('id="graph-row-').find((s) => s.startsWith(`${i}"`))!;
    expect(segment(1)).toContain('opacity-30');
    expect(segment(2)).not.toContain('opacity-30');
  });
});

describe('leaving commits in the view', () => {
  it('fades marked and released rows with their tooltip, and brings back those whose deletion failed', () => {
    const out = draw({ leaving: new Set(['c1']), released: new Set(['c2', 'c3']), restoring: new Set(['c3']) });
    const segment = (i: number) => out.split('id="graph-row-').find((s) => s.startsWith(`${i}"`))!;
    for (const i of [1, 2]) {
      expect(segment(i)).toContain('data-leaving=""');
      expect(segment(i)).toContain('title="Deleting its branch…"');
    }
    expect(segment(3)).not.toContain('data-leaving');
    expect(segment(3)).toContain('vorn-restore');
    expect(segment(4)).not.toMatch(/data-leaving|vorn-restore/);
  });
});

describe('the centre split', () => {
  it('gives the graph the whole height without a lower pane, else a separator for the diff', () => {
    expect(renderToStaticMarkup(createElement(CentreSplit, { upper: 'G', lower: null }))).not.toContain('separator');
    const out = renderToStaticMarkup(createElement(CentreSplit, { upper: 'G', lower: 'D' }));
    expect(out).toContain('aria-label="Resize diff"');
    expect(out).toContain('aria-valuenow="45"');
  });
});
