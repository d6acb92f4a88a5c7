// @vitest-environment happy-dom
// Author pictures where they show outside the graph: the commit and stash details ask the
// tab's avatar store for the author (with the commit, or the stash's own commit) and
// show the picture at 32 px once the store has one; the remote dialog asks once for the
// GitHub remote's fork parent and offers it as "upstream".

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import type { CommitDetails } from '../api/graph';
import type { ForkParent } from '../api/remotes';
import type { RemoteRecord } from '../model/remotes/model';
import { RemoteDialog } from '../remotes/RemoteDialog';
import { CommitPanel, type CommitPanelProps } from './CommitPanel';
import { fakeAvatars } from '../model/app/testing';

const details: CommitDetails = {
  sha: 'c'.repeat(40),
  parents: [],
  authorName: 'Ann Lee',
  authorEmail: 'ann@example.com',
  authorTime: 1_700_000_000,
  committerName: 'Ann Lee',
  committerTime: 1_700_000_000,
  message: 'Fix',
  files: [],
  filesTruncated: false,
};
const noop = () => undefined;

function panel(avatars: ReturnType<typeof fakeAvatars>, more: Partial<CommitPanelProps> = {}): CommitPanelProps {
  return {
    path: '/r',
    avatars,
    sha: details.sha,
    details,
    error: null,
    refs: [],
    stash: null,
    back: null,
    files: { openPath: null, onOpen: noop, onMenu: noop, view: 'path', onView: noop, folded: new Set(), onFolded: noop, platform: 'linux' },
    now: 1_700_000_000_000,
    onCopy: noop,
    onSelectCommit: noop,
    onOpenLink: noop,
    ...more,
  };
}

const dom = mountedRoot();

describe('author pictures in the details', () => {
  it("asks for the commit's author and shows the picture at 32 px once known", async () => {
    const avatars = fakeAvatars();
    await act(async () => dom.root.render(createElement(CommitPanel, panel(avatars))));
    expect(avatars.want).toHaveBeenCalledWith('/r', [{ email: 'ann@example.com', sha: details.sha }]);
    expect(dom.host.querySelector('.vorn-commit-author .vorn-avatar-initials')?.textContent).toBe('AL');
    await act(async () => avatars.show('ann@example.com', 'data:image/png;base64,AAAA'));
    const img = dom.host.querySelector<HTMLImageElement>('.vorn-commit-author img.vorn-avatar');
    expect(img?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(img?.style.width).toBe('32px');
  });

  it("asks with a stash's own commit", async () => {
    const avatars = fakeAvatars();
    const entry = { sha: 's'.repeat(40), index: 0, message: '', summary: 'WIP', branch: 'main', parent: 'p'.repeat(40), time: 0 };
    const stash = { entry, untracked: null, reason: null, onApply: noop, onPop: noop, onDrop: noop };
    await act(async () => dom.root.render(createElement(CommitPanel, panel(avatars, { sha: entry.sha, details: { ...details, sha: entry.sha }, stash }))));
    expect(avatars.want).toHaveBeenCalledWith('/r', [{ email: 'ann@example.com', sha: entry.sha }]);
  });
});

describe("the remote dialog's fork parent", () => {
  const parent: ForkParent = { fullName: 'octo/proj', httpsUrl: 'https://github.com/octo/proj.git', sshUrl: 'git@github.com:octo/proj.git' };
  const remote = (name: string, url: string): RemoteRecord => ({ name, url, pushUrls: [], urlHasCredentials: false });
  let opened = 0;
  async function open(remotes: RemoteRecord[], answer: () => Promise<ForkParent | null>) {
    const api = { testRemoteUrl: vi.fn(), cancelRemoteTest: vi.fn(), githubForkParent: vi.fn(answer) };
    const props = { key: ++opened, api, path: '/r', remotes, editing: null, at: { x: 0, y: 0 }, opener: null, saving: false, failure: null, onSubmit: noop, onCancel: noop, onDismiss: noop };
    await act(async () => dom.root.render(createElement(RemoteDialog, props)));
    await act(async () => dom.root.render(createElement(RemoteDialog, props)));
    return api;
  }
  const offer = () => [...dom.host.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Add upstream'));
  const value = (label: string) => [...dom.host.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))?.querySelector('input')?.value;

  it("offers the parent's SSH URL and the name upstream for an SSH origin", async () => {
    const api = await open([remote('mine', 'https://example.com/x.git'), remote('origin', 'git@github.com:me/proj.git')], async () => parent);
    expect(api.githubForkParent).toHaveBeenCalledTimes(1);
    expect(api.githubForkParent).toHaveBeenCalledWith('/r', 'git@github.com:me/proj.git');
    expect(offer()?.textContent).toBe('Add upstream: octo/proj');
    await act(async () => offer()!.click());
    expect(value('URL')).toBe(parent.sshUrl);
    expect(value('Name')).toBe('upstream');
  });

  it('offers nothing when a remote is at the parent already, or the lookup failed', async () => {
    await open([remote('origin', 'https://github.com/me/proj.git'), remote('up', 'https://github.com/OCTO/proj')], async () => parent);
    expect(offer()).toBeUndefined();
    const warn = vi.spyOn(console, 'warn').mockImplementation(noop);
    await open([remote('origin', 'https://github.com/me/proj.git')], async () => Promise.reject({ kind: 'githubFailed' }));
    expect(offer()).toBeUndefined();
    expect(warn.mock.calls.some((c) => String(c[0]).includes('githubForkParent'))).toBe(true);
  });
});
