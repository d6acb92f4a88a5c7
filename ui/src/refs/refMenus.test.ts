import { describe, expect, it } from 'vitest';
import type { NeedsCheckoutReason } from '../api/squash';
import type { RepoStatus } from '../api/types';
import type { MenuEntry } from '../kit/ContextMenu';
import { repoStatus } from '../model/repo/testing';
import { dropEntries, menuEntries, rebaseChoiceEntries, remoteChoiceEntries, webUrl, type MenuContext, type RefAction } from './refMenus';
import { sha } from '../model/refs/testing';

function context(more: Partial<MenuContext> = {}): MenuContext {
  return {
    status: repoStatus(),
    busy: false,
    current: 'main',
    head: sha('a'),
    tips: new Map([
      ['refs/heads/main', sha('a')],
      ['refs/heads/topic', sha('b')],
      ['refs/remotes/origin/topic', sha('c')],
    ]),
    tracking: new Map(),
    remotes: [
      { name: 'origin', url: 'git@example.com:team/app.git' },
      { name: 'fork', url: null },
    ],
    remoteBranches: [{ remote: 'origin', name: 'topic' }],
    worktrees: [],
    home: '/r',
    deleting: new Set(),
    leaving: new Set(),
    drop: { fastForward: 'diverged', merge: null, rebase: null },
    remoteTags: new Map(),
    unsureRemotes: [],
    ...more,
  };
}

type E = MenuEntry<RefAction>;
/** Labels, submenus as [label, children], separators as "—". */
const labels = (entries: E[]): unknown[] => entries.map((e) => (e.kind === 'separator' ? '—' : e.kind === 'submenu' ? [e.label, labels(e.entries)] : e.label));
function find(entries: E[], label: string): E | undefined {
  for (const e of entries) {
    if (e.kind !== 'separator' && e.label === label) return e;
    if (e.kind === 'submenu') {
      const f = find(e.entries, label);
      if (f) return f;
    }
  }
  return undefined;
}
const reason = (entries: E[], label: string) => {
  const e = find(entries, label);
  if (!e || e.kind === 'separator') throw new Error(`no entry ${label}`);
  return e.disabled ?? null;
};

describe('reference menus', () => {
  it('offers the current branch no merge, and its delete says it is checked out', () => {
    const entries = menuEntries({ kind: 'local', name: 'main' }, context());
    expect(labels(entries).flat(3).some((l) => typeof l === 'string' && l.startsWith('Merge'))).toBe(false);
    expect(reason(entries, 'Check out main')).toBe('Already checked out');
    expect(reason(entries, 'Delete main…')).toBe("Can't delete the checked-out branch");
    expect(reason(entries, 'Pull (fast-forward only)')).toBe('No upstream to pull from');
  });

  it('lays out another branch with a remote copy: merge, its own delete submenu', () => {
    const entries = menuEntries({ kind: 'local', name: 'topic' }, context());
    expect(labels(entries)).toEqual([
      'Check out topic',
      '—',
      'Push topic to origin',
      'Push topic to fork',
      '—',
      'Merge topic into main',
      'Rebase main onto topic',
      '—',
      'Create branch here…',
      '—',
      ['Reset main to topic', ['Soft', 'Mixed', 'Hard…']],
      '—',
      'Copy branch name',
      '—',
      ['Advanced', ['Rename topic…', '—', 'Set upstream…']],
      ['Delete', ['Local branch…', 'origin/topic…', 'Local and origin/topic…']],
    ]);
    expect(find(entries, 'Local and origin/topic…')).toMatchObject({ action: { kind: 'delete', name: 'topic', remote: 'origin' }, danger: true });
  });

  it.each([
    ['loading', 'Checking…'],
    ['failed', "Couldn't compare the branches"],
    [{ fastForward: null, merge: 'alreadyContains', rebase: null }, 'Already up to date'],
    [{ fastForward: null, merge: null, rebase: null }, null],
  ] as const)('gives the merge entry with drop options %j the reason %j', (drop, text) => {
    expect(reason(menuEntries({ kind: 'local', name: 'topic' }, context({ drop })), 'Merge topic into main')).toBe(text);
  });

  it.each([
    [{ busy: true }, 'Wait for the last change to finish'],
    [{ status: repoStatus({ operation: 'merge' }) }, 'Finish the merge first'],
    [{ status: repoStatus({ conflicted: [{ path: 'a', kind: 'bothModified' }] }) }, 'Resolve conflicts first'],
  ] as const)('takes the working tree and busy reasons in order (%j)', (more, text) => {
    expect(reason(menuEntries({ kind: 'local', name: 'topic' }, context(more as Partial<MenuContext>)), 'Merge topic into main')).toBe(text);
  });

  it('says a branch being deleted is deleting, and a branch in another worktree switches there', () => {
    const leaving = menuEntries({ kind: 'local', name: 'topic' }, context({ leaving: new Set(['refs/heads/topic']) }));
    expect(reason(leaving, 'Delete')).toBe('Deleting topic…');
    const worktrees = [
      { path: '/r', name: 'r', branch: 'main', target: sha('a'), detached: false, current: true, missing: false },
      { path: '/r-topic', name: 'r-topic', branch: 'topic', target: sha('b'), detached: false, current: false, missing: false },
    ];
    const held = menuEntries({ kind: 'local', name: 'topic' }, context({ worktrees }));
    expect(find(held, 'Switch to worktree r-topic')).toMatchObject({ action: { kind: 'openWorktree', path: '/r-topic' } });
    expect(labels(held).at(-1)).toEqual(['Delete', ['Worktree only…', 'Worktree and branch topic…', 'origin/topic…']]);
  });

  it('gives a tag on two remotes a Delete submenu of five entries', () => {
    const ctx = context({ remoteTags: new Map([['v1', ['fork', 'origin']]]) });
    const entries = menuEntries({ kind: 'tag', name: 'v1', sha: sha('e') }, ctx);
    expect(labels(entries).at(-1)).toEqual(['Delete', ['Local tag…', 'origin…', 'fork…', 'Local and origin…', 'Local and fork…']]);
    expect(find(entries, 'Push v1 to origin')).toMatchObject({ action: { kind: 'pushTag', remote: 'origin', name: 'v1' } });
    expect(find(entries, 'Local and fork…')).toMatchObject({ action: { kind: 'deleteTag', name: 'v1', remote: 'fork' } });
    // Without a remote list yet, the tag may be on any unsure remote.
    const unsure = menuEntries({ kind: 'tag', name: 'v2', sha: sha('e') }, context({ unsureRemotes: ['origin'] }));
    expect(labels(unsure).at(-1)).toEqual(['Delete', ['Local tag…', 'origin…', 'Local and origin…']]);
    const plain = menuEntries({ kind: 'tag', name: 'v2', sha: sha('e') }, context({ remotes: [] }));
    expect(reason(plain, 'Push v2')).toBe('No remote to push to');
    expect(find(plain, 'Delete v2…')).toBeDefined();
  });

  it('offers a tag only on a remote its deletion there', () => {
    const entries = menuEntries({ kind: 'tag', name: 'v3', sha: null }, context({ remoteTags: new Map([['v3', ['origin']]]) }));
    expect(labels(entries)).toEqual(['Copy tag name', '—', 'Delete from origin…']);
  });

  it('builds the commit menu with its reset submenu, and the remote branch and remote menus', () => {
    const commit = menuEntries({ kind: 'commit', sha: sha('a') }, context());
    expect(reason(commit, 'Cherry-pick this commit')).toBe("It's the checked-out commit");
    expect(reason(commit, 'Reset main to here')).toBe('Already at this commit');
    expect(find(commit, 'Create tag here…')).toMatchObject({ action: { kind: 'createTag', at: sha('a'), short: sha('a').slice(0, 7) } });
    const remote = menuEntries({ kind: 'remote', remote: 'origin', name: 'topic' }, context({ tracking: new Map([['main', { name: 'main', upstream: 'origin/topic', ahead: 0, behind: 0, gone: false }]]) }));
    expect(reason(remote, 'Check out topic')).toBe('Already checked out');
    expect(find(remote, 'Delete topic from origin…')).toMatchObject({ danger: true });
    const root = menuEntries({ kind: 'remoteRoot', remote: 'origin' }, context());
    expect(labels(root)).toEqual(['Open in browser', '—', 'Fetch origin', '—', 'Copy URL', '—', 'Edit origin…', 'Remove origin…']);
    expect(find(root, 'Edit origin…')).toMatchObject({ action: { kind: 'editRemote', remote: 'origin' }, disabled: null });
    expect(find(root, 'Open in browser')).toMatchObject({ action: { url: 'https://example.com/team/app' } });
  });

  it('offers the upstream picker from Advanced and after the remote branches of a gone upstream', () => {
    const tracking = new Map([['topic', { name: 'topic', upstream: 'origin/topic', ahead: 0, behind: 0, gone: true }]]);
    const gone = menuEntries({ kind: 'gone', branch: 'topic' }, context({ tracking }));
    expect(labels(gone)).toEqual(['Push topic to origin', '—', ['Set upstream', ['origin/topic', 'Other…']], 'Unset upstream']);
    expect(reason(gone, 'origin/topic')).toBe('Current upstream');
    expect(find(gone, 'Other…')).toMatchObject({ action: { kind: 'pickUpstream', branch: 'topic' } });
    const local = menuEntries({ kind: 'local', name: 'topic' }, context({ tracking }));
    expect(find(local, 'Set upstream…')).toMatchObject({ action: { kind: 'pickUpstream', branch: 'topic' }, disabled: null });
    expect(reason(menuEntries({ kind: 'local', name: 'topic' }, context({ remotes: [] })), 'Set upstream…')).toBe('No remotes');
  });

  it('gives stashes and the working changes their reasons', () => {
    const clean = menuEntries({ kind: 'wip' }, context());
    expect(reason(clean, 'Stash changes')).toBe('No changes to stash');
    const stash = menuEntries({ kind: 'stash', entry: { sha: sha('9'), index: 2, message: '', summary: '', branch: null, parent: sha('a'), time: 0 } }, context({ busy: true }));
    expect(labels(stash)).toEqual(['Apply', 'Pop', '—', 'Drop…']);
    expect(reason(stash, 'Drop…')).toBe('Wait for the last change to finish');
  });

  it.each([
    ['git@github.com:me/app.git', 'https://github.com/me/app'],
    ['https://user@host.example/a/b.git/', 'https://host.example/a/b'],
    ['ssh://git@host:2222/a/b.git', 'https://host/a/b'],
    ['/srv/git/app.git', null],
    ['file:///srv/app.git', null],
  ])('maps %s to the web page %s', (url, web) => {
    expect(webUrl(url)).toBe(web);
  });
});

describe('rebase entries', () => {
  it('offers the current branch no rebase entry, another branch "Rebase {current} onto {label}"', () => {
    const own = menuEntries({ kind: 'local', name: 'main' }, context());
    expect(labels(own).flat(3).some((l) => typeof l === 'string' && l.startsWith('Rebase'))).toBe(false);
    const other = menuEntries({ kind: 'local', name: 'topic' }, context());
    expect(find(other, 'Rebase main onto topic')).toMatchObject({ disabled: null, action: { kind: 'rebase', onto: 'refs/heads/topic', ontoLabel: 'topic', branch: null } });
    expect(reason(menuEntries({ kind: 'local', name: 'topic' }, context({ drop: 'loading' })), 'Rebase main onto topic')).toBe('Checking…');
  });

  it('disables checkout, push, delete and Advanced of a branch being rebased and offers to stop it', () => {
    const entries = menuEntries({ kind: 'local', name: 'topic' }, context({ rebasing: 'topic' }));
    expect(labels(entries)[0]).toBe('Stop rebasing topic');
    expect(find(entries, 'Stop rebasing topic')).toMatchObject({ disabled: null, action: { kind: 'stopRebase' } });
    for (const label of ['Check out topic', 'Push topic to origin', 'Advanced', 'Delete']) expect(reason(entries, label)).toBe('Rebasing topic…');
    expect(labels(menuEntries({ kind: 'local', name: 'topic' }, context()))[0]).toBe('Check out topic');
  });

  it.each([
    ['no rebase runs', null, 'topic', null],
    ['the dropped branch is rebased', 'topic', 'topic', 'Rebasing topic…'],
    ['another branch is rebased while topic is not checked out', 'next', 'topic', 'Rebasing next…'],
    ['another branch is rebased while the dropped one is checked out', 'next', 'main', null],
  ])('the drop menu\'s rebase when %s', (_name, rebasing, current, text) => {
    const entries = dropEntries({ ref: 'refs/heads/topic', label: 'topic' }, { ref: 'refs/heads/base', label: 'base' }, { fastForward: null, merge: null, rebase: null }, context({ rebasing, current: current === 'topic' ? 'main' : 'topic' }));
    expect(reason(entries, 'Rebase topic onto base')).toBe(text);
    expect(find(entries, 'Rebase topic onto base')).toMatchObject({ action: { kind: 'rebase', onto: 'refs/heads/base', branch: current === 'topic' ? 'topic' : null } });
  });

  it('gives the drop menu\'s rebase the back end\'s reason', () => {
    const entries = dropEntries({ ref: 'refs/heads/topic', label: 'topic' }, { ref: 'refs/heads/main', label: 'main' }, { fastForward: null, merge: null, rebase: 'alreadyContains' }, context());
    expect(reason(entries, 'Rebase topic onto main')).toBe('Already up to date');
  });

  it.each([
    [repoStatus(), 'Checks out topic and stops on each conflict'],
    [repoStatus({ unstaged: [{ path: 'a', oldPath: null, status: 'modified' }] }), 'Stashes your uncommitted changes first'],
  ])('describes the choice menu\'s checkout entry (%#)', (status, description) => {
    const [entry] = rebaseChoiceEntries('topic', { ref: 'refs/heads/main', label: 'main' }, { status, busy: false, rebasing: null });
    expect(entry).toMatchObject({ label: 'Rebase and show conflicts', description, disabled: null, action: { kind: 'rebaseCheckout', branch: 'topic', onto: 'refs/heads/main' } });
  });

  it('offers the squash of picked commits in the commit menu', () => {
    const entries = menuEntries({ kind: 'commit', sha: sha('b') }, context({ squash: { count: 3, off: 'Checking…' } }));
    expect(labels(entries)[0]).toBe('Squash 3 commits');
    expect(reason(entries, 'Squash 3 commits')).toBe('Checking…');
    expect(labels(menuEntries({ kind: 'commit', sha: sha('b') }, context()))[0]).toBe('Check out this commit');
  });
});

describe('drop menus', () => {
  const a = { ref: 'refs/heads/topic', label: 'topic' };
  const b = { ref: 'refs/heads/main', label: 'main' };

  it('offers "Merge {a} into {b}" and the fast-forward with the back end\'s reasons', () => {
    const entries = dropEntries(a, b, { fastForward: 'diverged', merge: null, rebase: null }, context());
    expect(labels(entries)).toEqual(['Fast-forward topic to main', 'Merge topic into main', 'Rebase topic onto main']);
    expect(reason(entries, 'Fast-forward topic to main')).toBe('topic and main have diverged');
    expect(find(entries, 'Merge topic into main')).toMatchObject({ disabled: null, action: { kind: 'merge', source: 'refs/heads/topic' } });
    const other = dropEntries(b, a, { fastForward: null, merge: 'targetNotCheckedOut', rebase: null }, context());
    expect(reason(other, 'Merge main into topic')).toBe('Check out topic first');
    const failed = dropEntries(a, b, 'failed', context());
    expect(reason(failed, 'Merge topic into main')).toBe("Couldn't compare the branches");
  });

  it('offers no fast-forward for a remote branch dropped on a branch', () => {
    const entries = dropEntries({ ref: 'refs/remotes/origin/topic', label: 'origin/topic' }, b, { fastForward: 'remoteSource', merge: null, rebase: 'remoteSource' }, context({ busy: true }));
    expect(labels(entries)).toEqual(['Merge origin/topic into main']);
    expect(reason(entries, 'Merge origin/topic into main')).toBe('Wait for the last change to finish');
  });
});

describe('the AI entry of the rebase choice', () => {
  const onto = { ref: 'refs/heads/main', label: 'main' };
  const claude = { name: 'Claude', off: null, reviewing: null };
  const dirty = repoStatus({ unstaged: [{ path: 'a', oldPath: null, status: 'modified' }] });
  const conflict: NeedsCheckoutReason = { kind: 'conflict', commit: sha('c'), summary: 's', files: ['a.txt'] };
  it.each<[string, MenuContext['ai'], string | null, NeedsCheckoutReason | null, RepoStatus, boolean, string | null]>([
    ['a conflict with local changes', claude, null, conflict, dirty, false, null],
    ['a review waiting', { ...claude, reviewing: 'topic' }, null, conflict, dirty, false, 'Finish the review of topic first'],
    ['no AI', { name: 'AI', off: 'AI is off for this repository', reviewing: null }, null, conflict, dirty, false, 'AI is off for this repository'],
    ['another rebase', claude, 'other', null, dirty, false, 'Rebasing other…'],
    ['an old git', claude, null, { kind: 'oldGit' }, dirty, false, 'Needs git 2.40 or later'],
    ['too many commits', claude, null, { kind: 'tooMany', count: 301 }, dirty, false, 'More than 300 commits to move'],
    ['a file the AI cannot take', claude, null, { kind: 'aiUnsupported', commit: sha('c'), file: 'a.txt' }, dirty, false, "Claude can't merge a.txt"],
    ['the review before the answer', { ...claude, reviewing: 'topic' }, null, { kind: 'oldGit' }, dirty, false, 'Finish the review of topic first'],
    ['a paused merge', claude, null, conflict, repoStatus({ operation: 'merge' }), false, 'Finish the merge first'],
    ['a write running', claude, null, conflict, repoStatus(), true, 'Wait for the last change to finish'],
  ])('%s reads its reason', (_name, ai, rebasing, why, status, busy, disabled) => {
    const entries = rebaseChoiceEntries('topic', onto, { status, busy, rebasing, ai }, why);
    expect(entries[1]).toMatchObject({
      label: `Rebase and resolve with ${ai!.name}`,
      description: `${ai!.name} merges the conflicting files. The branch moves when you accept`,
      disabled,
      action: { kind: 'rebaseAi', branch: 'topic', onto: 'refs/heads/main' },
    });
  });
});

describe('the AI entries', () => {
  const ai = { name: 'Claude', off: null, reviewing: null };
  const action = (entries: E[], label: string) => {
    const e = find(entries, label);
    if (!e || e.kind !== 'item') throw new Error(`no entry ${label}`);
    return e.action;
  };

  it.each([
    ['a local branch against the current branch', { kind: 'local', name: 'topic' } as const, {}, { branch: 'refs/heads/topic', base: 'refs/heads/main', label: 'topic', baseLabel: 'main' }],
    ['a remote branch against the current branch', { kind: 'remote', remote: 'origin', name: 'topic' } as const, {}, { branch: 'refs/remotes/origin/topic', base: 'refs/heads/main', label: 'origin/topic', baseLabel: 'main' }],
    ['a branch against a detached HEAD, shown by 7 digits', { kind: 'local', name: 'topic' } as const, { current: null }, { branch: 'refs/heads/topic', base: sha('a'), label: 'topic', baseLabel: sha('a').slice(0, 7) }],
  ])('%s', (_name, subject, more, request) => {
    const entries = menuEntries(subject, context({ ai, ...more }));
    expect(action(entries, 'Explain with Claude')).toEqual({ kind: 'askAi', request: { target: 'branch', job: 'explain', ...request } });
    expect(action(entries, 'Review with Claude')).toEqual({ kind: 'askAi', request: { target: 'branch', job: 'review', ...request } });
  });

  it('offers no branch entries on the current branch, nor without a base or AI', () => {
    expect(find(menuEntries({ kind: 'local', name: 'main' }, context({ ai })), 'Explain with Claude')).toBeUndefined();
    expect(find(menuEntries({ kind: 'local', name: 'topic' }, context({ ai, current: null, head: null })), 'Explain with Claude')).toBeUndefined();
    expect(find(menuEntries({ kind: 'local', name: 'topic' }, context()), 'Explain with Claude')).toBeUndefined();
  });

  it('gives a commit "Explain with" and "Review with", disabled with the AI reason', () => {
    const entries = menuEntries({ kind: 'commit', sha: sha('c') }, context({ ai: { ...ai, off: 'AI is off for this repository' } }));
    expect(action(entries, 'Explain with Claude')).toEqual({ kind: 'askAi', request: { target: 'commit', sha: sha('c'), job: 'explain' } });
    expect(action(entries, 'Review with Claude')).toEqual({ kind: 'askAi', request: { target: 'commit', sha: sha('c'), job: 'review' } });
    expect([reason(entries, 'Explain with Claude'), reason(entries, 'Review with Claude')]).toEqual(['AI is off for this repository', 'AI is off for this repository']);
  });

  const change = { path: 'a.txt', oldPath: null, status: 'modified' as const };
  it.each([
    ['loading', null, null],
    ['no changes', repoStatus(), 'No changes to review'],
    ['a merge running', repoStatus({ operation: 'merge', unstaged: [change] }), 'Finish the merge first'],
    ['changes', repoStatus({ unstaged: [change] }), null],
  ])('"Ask Claude to review my changes" with %s', (_name, status, expected) => {
    const entries = menuEntries({ kind: 'wip' }, context({ ai, status }));
    expect(reason(entries, 'Ask Claude to review my changes') ?? null).toBe(status === null ? 'Loading…' : expected);
    expect(action(entries, 'Ask Claude to review my changes')).toEqual({ kind: 'askAi', request: { target: 'changes' } });
  });
});

describe('the choice after checking out a diverged remote branch', () => {
  it.each<[number, boolean, string, string]>([
    [1, false, 'Puts your commit on top', 'Drops your commit'],
    [3, false, 'Puts your 3 commits on top', 'Drops your 3 commits'],
    [1, true, 'origin/dev was force-pushed. Puts your commit on top', 'Drops your commit'],
    [2, true, 'origin/dev was force-pushed. Puts your 2 commits on top', 'Drops your 2 commits'],
  ])('with %i own commit(s), force-pushed %s: "%s" and "%s"', (local, rewritten, rebase, reset) => {
    const entries = remoteChoiceEntries({ remote: 'origin', name: 'dev', local, rewritten });
    expect(entries.map((e) => e.kind === 'item' && [e.label, e.description, e.danger ?? false])).toEqual([
      ['Rebase dev onto origin/dev', rebase, false],
      ['Reset dev to origin/dev…', reset, true],
    ]);
  });
});
