import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { RepoStatusBar, RepoToolbar } from './RepoChrome';
import { repoStatus } from '../model/repo/testing';
import { toolbarModel } from '../model/repo/toolbar';
import { repoMenuEntries } from './toolbarMenu';

describe('the Repository menu', () => {
  it('runs the opening commands with their chords and reasons, then the switcher after a separator', () => {
    const entries = repoMenuEntries(
      (id) => (id === 'app.init' ? 'Wait for the last change to finish' : true),
      (id) => ({ 'app.open': 'Ctrl+O', 'app.switcher': 'Ctrl+P' })[id] ?? null,
    );
    expect(entries.map((e) => (e.kind === 'item' ? [e.label, e.action, e.trailing ?? null, e.disabled] : e.kind))).toEqual([
      ['Open repository\u2026', 'app.open', 'Ctrl+O', null],
      ['Clone\u2026', 'app.clone', null, null],
      ['Init\u2026', 'app.init', null, 'Wait for the last change to finish'],
      'separator',
      ['Switch repository\u2026', 'app.switcher', 'Ctrl+P', null],
    ]);
  });
});

describe('the repository chrome', () => {
  const toolbar = (branchesOpen: boolean, terminalOpen = false) =>
    renderToStaticMarkup(
      createElement(RepoToolbar, {
        label: 'vorn',
        status: repoStatus(),
        detached: null,
        model: toolbarModel({ status: repoStatus(), tracking: null, stashes: [], refsLoaded: true, localBusy: null, syncRunning: null, detached: null }),
        hooks: null,
        hookAlert: false,
        hooksOpen: false,
        onHooks: () => undefined,
        repoMenuOpen: false,
        onRepoMenu: () => undefined,
        branchesOpen,
        onBranches: () => undefined,
        terminalOpen,
        onTerminal: () => undefined,
        onTool: () => undefined,
        onPullOptions: () => undefined,
        hint: () => null,
      }),
    );

  it('shows the Repository menu button, and Terminal and Branches pressed while their views are open', () => {
    expect(toolbar(false, true)).toMatch(/data-tool="terminal" aria-pressed="true" title="Terminal">[^]*Terminal<\/button><button[^>]*data-tool="branches" aria-pressed="false"/);
    expect(toolbar(false, false)).toMatch(/data-tool="terminal" aria-pressed="false"/);
    expect(toolbar(false)).toMatch(/aria-haspopup="menu" aria-expanded="false" data-repo-menu="true"><small>Repository<\/small><strong>vorn/);
    expect(toolbar(false)).toMatch(/data-tool="branches" aria-pressed="false"/);
    expect(toolbar(true)).toMatch(/data-tool="branches" aria-pressed="true"/);
  });

  it('puts the clone chip in the status bar', () => {
    const out = renderToStaticMarkup(createElement(RepoStatusBar, { status: repoStatus(), detached: null, error: null, gitVersion: '2.39.5', tracking: null, sync: null, chip: createElement('span', { 'data-chip': '' }, 'Cloning 1') }));
    expect(out).toMatch(/<span data-chip="">Cloning 1<\/span><span>git 2.39.5<\/span>/);
  });

  it('shows the newest deletion with a spinner before the clone chip and the sync state, and nothing without one', () => {
    const bar = (deleting: { kind: 'remoteTag'; remote: string; name: string } | null) =>
      renderToStaticMarkup(
        createElement(RepoStatusBar, { status: repoStatus(), detached: null, error: null, gitVersion: null, tracking: null, deleting, sync: createElement('span', { 'data-sync': '' }, 'Fetched just now'), chip: createElement('span', { 'data-chip': '' }, 'Cloning 1') }),
      );
    expect(bar({ kind: 'remoteTag', remote: 'origin', name: 'v2' })).toMatch(
      /<span class="vorn-statusbar-deleting" role="status"><svg class="vorn-spinner"[^]*<\/svg>Deleting tag v2 from origin…<\/span><span data-chip="">Cloning 1<\/span><span data-sync="">/,
    );
    expect(bar(null)).not.toMatch(/Deleting|vorn-statusbar-deleting/);
  });
});
