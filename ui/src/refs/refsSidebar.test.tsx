import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { RefList } from '../shared/api/types';
import { RefsSidebar, type RefsSidebarProps } from './RefsSidebar';
import { refList, remote, remoteBranch } from './testing';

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
