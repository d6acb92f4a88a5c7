import { describe, expect, it } from 'vitest';
import type { MenuEntry } from '../kit/ContextMenu';
import { absolutePath, discardQuestion, extensionOf, menuEntries, untrackQuestion, versionQuestion, type MenuAction, type MenuContext, type MenuSubject } from './fileMenu';
import { change, repoStatus } from '../model/repo/testing';

const ctx = (more: Partial<MenuContext> = {}): MenuContext => ({ repo: '/home/u/repo/', platform: 'linux', status: repoStatus(), busy: false, ...more });

/** "label" or "label [reason]", groups split by "|", submenus as "label{...}". */
function outline(entries: MenuEntry<MenuAction>[]): string[] {
  return entries.map((e) => {
    if (e.kind === 'separator') return '|';
    if (e.kind === 'submenu') return `${e.label}{${outline(e.entries).join(', ')}}${e.disabled ? ` [${e.disabled}]` : ''}`;
    return e.disabled ? `${e.label} [${e.disabled}]` : e.label;
  });
}

const find = (entries: MenuEntry<MenuAction>[], label: string) => {
  for (const e of entries) {
    if (e.kind === 'item' && e.label === label) return e.action;
    if (e.kind === 'submenu') for (const s of e.entries) if (s.kind === 'item' && s.label === label) return s.action;
  }
  return null;
};

describe('file menu entries', () => {
  it('offers a folder only reveal, stash, ignore, copy and discard', () => {
    const s: MenuSubject = { kind: 'unstaged', files: [change('src/a'), change('src/b', 'added')], folder: 'src' };
    expect(outline(menuEntries(s, ctx()))).toEqual([
      'Show in file manager',
      '|',
      'Stage',
      '|',
      'Stash this folder',
      '|',
      'Ignore{Ignore folder src/}',
      '|',
      'Copy path',
      'Copy relative path',
      'Copy folder name',
      '|',
      'Discard changes\u2026',
    ]);
  });

  it("disables opening a deleted file and reveals its folder", () => {
    const entries = menuEntries({ kind: 'unstaged', files: [change('a/b/gone.txt', 'deleted')], folder: null }, ctx());
    expect(outline(entries).slice(0, 3)).toEqual(["Open in editor [The file isn't on disk]", "Open file [The file isn't on disk]", 'Show in file manager']);
    expect(find(entries, 'Show in file manager')).toEqual({ kind: 'reveal', file: 'a/b' });
    const top = menuEntries({ kind: 'unstaged', files: [change('gone', 'deleted')], folder: null }, ctx());
    expect(find(top, 'Show in file manager')).toEqual({ kind: 'reveal', file: '.' });
  });

  it('names many files by count and asks to pick one to open', () => {
    const entries = menuEntries({ kind: 'staged', files: [change('a'), change('b'), change('c')], folder: null }, ctx({ busy: true }));
    expect(outline(entries)).toEqual([
      'Open in editor [Pick one file]',
      'Open file [Pick one file]',
      'Show in file manager [Pick one file]',
      '|',
      'Unstage 3 files [Wait for the last change to finish]',
      '|',
      'Stash 3 files [Wait for the last change to finish]',
      '|',
      'Ignore{Ignore these 3 files} [Wait for the last change to finish]',
      '|',
      'Copy paths',
      'Copy relative paths',
      'Copy file names',
    ]);
  });

  it.each([
    ['.bashrc', ['Ignore .bashrc']],
    ['x.', ['Ignore x.']],
    ['a.tar.gz', ['Ignore a.tar.gz', 'Ignore all *.gz']],
    ['dir/a.tar.gz', ['Ignore a.tar.gz', 'Ignore all *.gz', 'Ignore folder dir/']],
  ])('ignores %s with %o', (path, labels) => {
    const entries = menuEntries({ kind: 'unstaged', files: [change(path, 'added')], folder: null }, ctx());
    const sub = entries.find((e) => e.kind === 'submenu');
    expect(sub && sub.kind === 'submenu' ? sub.entries.map((e) => (e.kind === 'item' ? e.label : '')) : []).toEqual(labels);
    expect(outline(entries).at(-1)).toBe('Delete file\u2026');
  });

  it('disables the writes of a conflicted tree, and offers conflict entries for a conflicted file', () => {
    const status = repoStatus({ conflicted: [{ path: 'c', kind: 'bothModified' }] });
    expect(outline(menuEntries({ kind: 'unstaged', files: [change('a')], folder: null }, ctx({ status }))).slice(4, 5)).toEqual(['Stage [Resolve conflicts first]']);
    const merging = repoStatus({ operation: 'merge', conflicted: [{ path: 'c', kind: 'bothModified' }] });
    expect(outline(menuEntries({ kind: 'unstaged', files: [change('a')], folder: null }, ctx({ status: merging }))).at(-1)).toBe(
      'Discard changes\u2026 [Finish the merge first]',
    );
    expect(outline(menuEntries({ kind: 'conflicted', path: 'c' }, ctx({ status: merging, busy: true }))).slice(4, 6)).toEqual([
      'Show conflicts [Wait for the last change to finish]',
      'Mark resolved [Wait for the last change to finish]',
    ]);
  });

  it('gives a commit its version entries, and a stash no revert', () => {
    const commit = menuEntries({ kind: 'commit', sha: 'abcdef0123', stash: false, files: [change('a', 'deleted')] }, ctx());
    expect(outline(commit).slice(4, 7)).toEqual(['Open this version [Deleted in this commit]', 'Use this version\u2026', 'Revert this file\u2026']);
    const stash = menuEntries({ kind: 'commit', sha: 'abcdef0123', stash: true, files: [change('a'), change('b')] }, ctx());
    expect(outline(stash)).not.toContain('Revert this file\u2026');
    expect(outline(stash)).toContain('Open this version [Pick one file]');
    expect(outline(stash)).not.toContain('Stage');
  });

  it('copies absolute paths with the platform separator', () => {
    const entries = menuEntries({ kind: 'staged', files: [change('a/b/c.txt')], folder: null }, ctx());
    expect(find(entries, 'Copy path')).toEqual({ kind: 'copy', text: '/home/u/repo/a/b/c.txt' });
    expect(absolutePath('C:\\r\\\\', 'a/b/c', 'windows')).toBe('C:\\r\\a\\b\\c');
    expect(find(entries, 'Copy file name')).toEqual({ kind: 'copy', text: 'c.txt' });
  });

  it('stashes one file and a staged rename with its old path; a conflicted file shows its conflicts unless a change runs', () => {
    const entries = menuEntries({ kind: 'unstaged', files: [change('a')], folder: null }, ctx());
    expect(find(entries, 'Stash this file')).toEqual({ kind: 'stash', paths: ['a'] });
    const renamed = menuEntries({ kind: 'staged', files: [change('new.txt', 'renamed', 'old.txt')], folder: null }, ctx());
    expect(find(renamed, 'Stash this file')).toEqual({ kind: 'stash', paths: ['new.txt', 'old.txt'] });
    const merging = menuEntries({ kind: 'unstaged', files: [change('a')], folder: null }, ctx({ status: repoStatus({ operation: 'merge' }) }));
    expect(outline(merging)).toContain('Stash this file [Finish the merge first]');
    const conflicted = menuEntries({ kind: 'conflicted', path: 'c' }, ctx());
    expect(find(conflicted, 'Show conflicts')).toEqual({ kind: 'showConflicts', path: 'c' });
    expect(outline(conflicted)).toContain('Mark resolved');
    const writing = outline(menuEntries({ kind: 'conflicted', path: 'c' }, ctx({ busy: true })));
    expect(writing).toContain('Show conflicts [Wait for the last change to finish]');
    expect(writing).toContain('Mark resolved [Wait for the last change to finish]');
  });

  it.each([
    ['.bashrc', null],
    ['x.', null],
    ['a.tar.gz', 'gz'],
  ])('the extension of %s is %s', (name, ext) => {
    expect(extensionOf(name)).toBe(ext);
  });
});

describe('questions', () => {
  it('asks only about what is still unstaged, and closes when nothing is', () => {
    const s = { kind: 'unstaged' as const, files: [change('a'), change('b', 'added')], folder: null };
    expect(discardQuestion(s, repoStatus({ unstaged: [change('a'), change('b', 'added')] }))).toEqual({
      text: 'Discard changes to 1 file and delete 1 untracked file?',
      paths: ['a', 'b'],
    });
    expect(discardQuestion(s, repoStatus({ unstaged: [change('b', 'added')] }))?.text).toBe('Delete untracked b?');
    expect(discardQuestion(s, repoStatus({ staged: [change('a'), change('b')] }))).toBeNull();
  });

  it.each([
    ['useVersion', ['a'], 'Replace a with its version from abcdef0? Uncommitted changes to it are lost.'],
    ['useVersion', ['a', 'b'], 'Replace 2 files with their versions from abcdef0? Uncommitted changes to them are lost.'],
    ['revert', ['a'], 'Put a back as it was before abcdef0? Uncommitted changes to it are lost.'],
    ['revert', ['a', 'b'], 'Put 2 files back as they were before abcdef0? Uncommitted changes to them are lost.'],
  ] as const)('%s of %o', (kind, paths, text) => {
    expect(versionQuestion(kind, 'abcdef0123', paths).text).toBe(text);
  });

  it('asks to stop tracking one file or many', () => {
    expect(untrackQuestion([{ kind: 'file', path: 'x' }])).toBe('Stop tracking x and ignore it? It stays on disk.');
    expect(untrackQuestion([{ kind: 'extension', ext: 'log' }])).toMatch(/^Some files this matches are tracked/);
  });
});
