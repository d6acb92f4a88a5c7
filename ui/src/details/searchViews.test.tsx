import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../api/graph';
import { SearchBack, SearchField, SearchResults } from './SearchViews';

const hit = (sha: string, summary: string): SearchHit => ({ row: 0, sha, summary, authorName: 'Ann', time: 0, matched: ['message', 'author'], refs: [] });
const base = { count: 0, phase: 'done' as const, error: null, needles: ['fix'], selectedSha: null, now: 0, onJump: () => undefined, onDetails: () => undefined };

describe('the search views', () => {
  it('offers the step and clear buttons only with a value', () => {
    const props = { onChange: () => undefined, onClear: () => undefined, onStep: () => undefined };
    const empty = renderToStaticMarkup(createElement(SearchField, { ...props, value: '' }));
    expect(empty).not.toContain('Next match');
    // An empty field still says what it is for, with the search icon before it.
    expect(empty).toContain('placeholder="Search commits"');
    expect(empty).toMatch(/<svg[^>]*class="vorn-search-icon"/);
    const out = renderToStaticMarkup(createElement(SearchField, { ...props, value: 'fix' }));
    for (const label of ['aria-label="Search commits"', 'aria-label="Previous match"', 'aria-label="Next match"', 'aria-label="Clear search"']) expect(out).toContain(label);
  });

  it('lists hits with marked needles, tags, repeated keys and the cap note', () => {
    const out = renderToStaticMarkup(createElement(SearchResults, { ...base, hits: [hit('aaaaaaa1', 'Fix it'), hit('aaaaaaa1', 'fix again')], count: 1500 }));
    expect(out).toContain('1,500 matches');
    expect(out).toContain('<mark>Fix</mark>');
    expect(out.match(/role="option"/g)).toHaveLength(2);
    expect(out).toContain('>Message<');
    expect(out).toContain('>Author<');
    expect(out).toContain('Showing the first 2.');
    expect(out).toContain('aria-label="Matches"');
  });

  it('shows the failure in place of the count and the back button text', () => {
    expect(renderToStaticMarkup(createElement(SearchResults, { ...base, hits: [], error: 'repoRead' }))).toContain('role="alert"');
    expect(renderToStaticMarkup(createElement(SearchResults, { ...base, hits: [], phase: 'empty' }))).toContain('Type what to search for');
    const back = renderToStaticMarkup(createElement(SearchBack, { count: 3, onBack: () => undefined }));
    expect(back).toContain('aria-label="Back to 3 matches"');
    expect(back).toMatch(/>← (<!-- -->)?3 matches</);
  });
});
