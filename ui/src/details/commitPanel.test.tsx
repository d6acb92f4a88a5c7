import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { CommitDetails } from '../api/graph';
import type { FileChange } from '../api/types';
import { stepFile } from '../model/repo/openDiff';
import { change } from '../model/repo/testing';
import { commitRows, COPIED_MS, CopiedFlag, fileTitle, filesText, fromText, shownOrder, statusCounts } from '../model/details/commitPanel';
import { NO_REF_WRITES } from '../model/graph/refLabels';
import { CommitPanel, type CommitPanelProps } from './CommitPanel';

describe('the commit file list', () => {
  it.each<[FileChange, string | null]>([
    [change('src/new.ts', 'renamed', 'src/old.ts'), 'from old.ts'],
    [change('lib/new.ts', 'renamed', 'src/old.ts'), 'from src/old.ts'],
    [change('top.ts', 'copied', 'deep/dir/top.ts'), 'from deep/dir/top.ts'],
    [change('b.ts', 'renamed', 'a.ts'), 'from a.ts'],
    [change('src/a.ts', 'modified'), null],
    [change('src/a.ts', 'renamed', null), null],
  ])('%j reads %j', (file, text) => {
    expect(fromText(file)).toBe(text);
  });

  it('counts files, titles renames and steps through the shown order, skipping folded folders', () => {
    const files = [change('a/y.ts', 'deleted'), change('a/z.ts'), change('b/x.ts', 'added'), change('top.ts', 'renamed', 'old.ts')];
    expect([filesText(1), filesText(1200)]).toEqual(['1 file', '1,200 files']);
    expect(statusCounts(files)).toEqual([
      { status: 'added', count: 1 },
      { status: 'modified', count: 1 },
      { status: 'deleted', count: 1 },
      { status: 'renamed', count: 1 },
    ]);
    expect(fileTitle(files[3]!)).toBe('old.ts \u2192 top.ts');
    expect(shownOrder(commitRows(files, 'path', new Set())).map((f) => f.path)).toEqual(['a/y.ts', 'a/z.ts', 'b/x.ts', 'top.ts']);
    const tree = shownOrder(commitRows(files, 'tree', new Set(['a/'])));
    expect(tree.map((f) => f.path)).toEqual(['b/x.ts', 'top.ts']);
    expect(stepFile({ file: tree[0]!, index: 0 }, tree, 1)).toEqual({ file: tree[1], index: 1 });
    expect(stepFile({ file: tree[1]!, index: 1 }, tree, 1)).toBe('Last file');
    expect(stepFile({ file: tree[0]!, index: 0 }, tree, -1)).toBe('First file');
    // A file inside a folded folder steps on from its last known place.
    expect(stepFile({ file: change('a/z.ts'), index: 1 }, tree, 1)).toEqual({ file: tree[1], index: 1 });
  });
});

describe('the copied state of the SHA chip', () => {
  it('lasts 1200 ms after the last click', () => {
    let now = 0;
    const timers: { at: number; cb: () => void; id: number }[] = [];
    let ids = 0;
    const flag = new CopiedFlag({
      setTimeout: (cb, ms) => {
        timers.push({ at: now + ms, cb, id: ++ids });
        return ids;
      },
      clearTimeout: (h) => {
        const i = timers.findIndex((t) => t.id === h);
        if (i >= 0) timers.splice(i, 1);
      },
    });
    const advance = (to: number) => {
      now = to;
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.cb();
      }
    };
    let changes = 0;
    flag.subscribe(() => changes++);
    flag.click();
    advance(1000);
    flag.click();
    advance(COPIED_MS + 999);
    expect(flag.get()).toBe(true);
    advance(1000 + COPIED_MS);
    expect(flag.get()).toBe(false);
    expect(changes).toBe(2);
  });
});

const details = (more: Partial<CommitDetails> = {}): CommitDetails => ({
  sha: 'abcdef1234567890abcdef1234567890abcdef12',
  parents: ['1111111aaaa', '2222222bbbb'],
  authorName: 'Ann Lee',
  authorEmail: 'ann@example.com',
  authorTime: 1_700_000_000,
  committerName: 'Ann Lee',
  committerTime: 1_700_000_000,
  message: 'Fix the parser\n\n\nSee https://example.com/issue and javascript:alert(1) or https://me@evil.test/x',
  files: [change('src/new.ts', 'renamed', 'src/old.ts'), change('gone.ts', 'deleted')],
  filesTruncated: true,
  ...more,
});

const noop = () => undefined;
const props = (more: Partial<CommitPanelProps> = {}): CommitPanelProps => ({
  path: '/r',
  avatars: { want: noop, get: () => ({ kind: 'none' }), subscribe: () => noop },
  sha: details().sha,
  details: details(),
  error: null,
  refs: [],
  stash: null,
  back: null,
  files: { openPath: 'gone.ts', onOpen: noop, onMenu: noop, view: 'path', onView: noop, folded: new Set(), onFolded: noop, platform: 'linux' },
  now: 1_700_000_000_000 + 3_600_000,
  onCopy: noop,
  onSelectCommit: noop,
  onOpenLink: noop,
  ...more,
});
const html = (p: CommitPanelProps) => renderToStaticMarkup(createElement(CommitPanel, p));

describe('the commit details column', () => {
  it("gives the ref label of a branch being deleted the graph's leaving look", () => {
    const refs = [{ name: 'topic', kind: 'local' as const, worktree: null }];
    expect(html(props({ refs }))).not.toContain('data-leaving');
    const writes = { ...NO_REF_WRITES, refs: new Set(['refs/heads/topic']) };
    const out = html(props({ refs, writes }));
    expect(out).toMatch(/<span class="vorn-ref" data-look="leaving"[^>]*data-leaving="true"[^>]*title="Deleting topic…"/);
  });

  it('shows a commit: chip, summary, body with only safe links, parents and files', () => {
    const out = html(props());
    expect(out).toContain('aria-label="Commit details"');
    expect(out).toContain('<code>abcdef1</code>');
    expect(out).toContain('aria-label="Copy SHA"');
    expect(out).toContain(`title="Copy ${details().sha}"`);
    expect(out).toMatch(/<h2[^>]*>.*Fix the parser.*<\/h2>/);
    expect(out.match(/<a /g)).toHaveLength(1);
    expect(out).toContain('href="https://example.com/issue"');
    expect(out).toContain('javascript:alert(1)');
    expect(out).not.toContain('href="javascript');
    expect(out).toContain('>Parents<');
    expect(out).toContain('>1111111<');
    expect(out).toContain('>2 files<');
    expect(out).toContain('from old.ts');
    expect(out).toContain('aria-label="gone.ts, deleted"');
    expect(out).toContain('vorn-file-deleted');
    expect(out).toMatch(/data-path="gone.ts"[^>]*data-open-file="true"|data-open-file="true"[^>]*data-path="gone.ts"/);
    expect(out).toContain('+ more files not shown');
  });

  it("shows the author's initials as the graph's dots do", () => {
    const cases: Array<[string, string]> = [
      ['Ann Lee', 'AL'],
      ['42', '?'],
      ['Dev 7', 'D'],
      ['  ada  ', 'A'],
      ['Émile van Zola', 'ÉZ'],
    ];
    for (const [name, shown] of cases) {
      const out = html(props({ details: details({ authorName: name }) }));
      expect(out, name).toMatch(new RegExp(`class="vorn-avatar vorn-avatar-initials"[^>]*>${shown.replace('?', '\\?')}</span>`));
    }
  });

  it('shows a failure as its sentence, and an empty file list', () => {
    expect(html(props({ details: null, error: 'repoRead' }))).toContain('role="alert"');
    const out = html(props({ details: details({ files: [], filesTruncated: false, parents: ['1111111aaaa'] }) }));
    expect(out).toContain('No changed files');
    expect(out).toContain('>Parent<');
    expect(out).toContain('>0 files<');
  });

  it('shows a stash with its actions, the reason they are disabled and its untracked files', () => {
    const entry = { sha: details().sha, index: 2, message: '', summary: '', branch: null, parent: '1234567890abc', time: 0 };
    const untracked = details({ sha: 'u'.repeat(40), files: [change('notes.txt', 'added')], filesTruncated: false });
    const stash = { entry, untracked, reason: 'Resolve conflicts first', onApply: noop, onPop: noop, onDrop: noop };
    const out = html(props({ stash }));
    expect(out).toContain('aria-label="Stash details"');
    expect(out).toContain('Changes on 1234567');
    expect(out).toContain('stash@{2}');
    expect(out).toContain('on detached HEAD 1234567');
    expect(out).toContain('Made on');
    for (const label of ['Apply', 'Pop', 'Drop\u2026']) expect(out).toMatch(new RegExp(`disabled="" title="Resolve conflicts first"[^>]*>${label}<`));
    expect(out).toContain('>Untracked<');
    expect(out).toContain('notes.txt, added');
    const onBranch = html(props({ stash: { ...stash, reason: null, untracked: null, entry: { ...entry, branch: 'main', summary: 'WIP on main' } } }));
    expect(onBranch).toContain('on main');
    expect(onBranch).not.toContain('disabled=""');
    expect(onBranch).not.toContain('Untracked');
  });
});
