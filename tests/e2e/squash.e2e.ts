// Squashing picked commits, editing a commit's message, and rebasing a branch against
// `vorn --headless`, checked with git: git 2.47 is first on the program's PATH (the
// in-memory squash and rebase need 2.40), and one test puts Debian's older git there.

import { mkdirSync, readFileSync, mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, dragBranch, git, git247Bin, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/squash');
let GIT_247: string;

let browser: Browser;
let root: string;

beforeAll(async () => {
  GIT_247 = git247Bin();
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-squash-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

/** Whether `a` is an ancestor of `b`. */
function ancestor(repo: string, a: string, b: string): boolean {
  try {
    git(repo, 'merge-base', '--is-ancestor', a, b);
    return true;
  } catch {
    return false;
  }
}

/** Commits a file with a text, as one commit with the summary. */
function commit(repo: string, file: string, text: string, summary: string): string {
  writeFileSync(join(repo, file), text);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', summary);
  return git(repo, 'rev-parse', 'HEAD').trim();
}

/** A repository on main with a base commit and then one commit per entry, and a bare origin holding its first commit. */
function makeHistory(name: string, commits: [file: string, text: string, summary: string][]): { repo: string; shas: string[] } {
  const repo = join(root, name);
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  commit(repo, 'base.txt', 'base\n', 'base');
  const bare = join(root, `${name}.git`);
  git(root, 'init', '-q', '--bare', bare);
  git(repo, 'remote', 'add', 'origin', `file://${bare}`);
  git(repo, 'push', '-q', '-u', 'origin', 'main');
  return { repo, shas: commits.map(([f, t, s]) => commit(repo, f, t, s)) };
}

async function open(repo: string, gitDir: string | null = GIT_247, prepare?: (home: string) => Record<string, unknown>): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (home, config) => {
      const more = prepare?.(home) ?? {};
      writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion(), ...more }));
      writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = T\n\temail = t@x\n');
      // git runs on the login shell's PATH, which the shell's profile in this HOME sets.
      if (gitDir !== null) for (const profile of ['.profile', '.bash_profile']) writeFileSync(join(home, profile), `PATH="${gitDir}:$PATH"\nexport PATH\n`);
    },
    env: () => (gitDir === null ? { SHELL: '/bin/sh' } : { PATH: `${gitDir}:${process.env.PATH}`, SHELL: '/bin/sh' }),
  });
  const page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize({ width: 1440, height: 860 });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page };
}

const row = (page: Page, sha: string) => page.locator(`[role="option"][data-sha="${sha}"]`);
const panel = (page: Page) => page.getByRole('complementary', { name: 'Selection' });

async function pick(page: Page, a: string, b: string): Promise<void> {
  await row(page, a).click();
  await row(page, b).click({ modifiers: ['Control'] });
  await panel(page).waitFor();
}

async function shots(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
}

/** Both looks at the largest and the smallest window the program opens. */
async function shotsAt(page: Page, name: string): Promise<void> {
  for (const [width, height] of [[1440, 900], [1100, 700]] as const) {
    await page.setViewportSize({ width, height });
    await shots(page, `${name}-${width}`);
  }
  await page.setViewportSize({ width: 1440, height: 860 });
}

describe('squashing picked commits', () => {
  it('squashes two commits in a row into one with a new summary', async () => {
    const { repo, shas } = makeHistory('row', [
      ['a.txt', 'a\n', 'add a'],
      ['b.txt', 'b\n', 'add b'],
      ['c.txt', 'c\n', 'add c'],
    ]);
    const { vorn, page } = await open(repo);
    try {
      await pick(page, shas[1]!, shas[2]!);
      await panel(page).locator('[data-squash-where]').getByText('In a row on main').waitFor();
      await panel(page).getByRole('button', { name: 'b.txt' }).waitFor();
      await shots(page, 'squash-panel');
      await panel(page).getByRole('button', { name: 'Squash 2' }).click();
      const editor = panel(page).getByRole('region', { name: 'Squash 2 commits' });
      await editor.getByRole('textbox', { name: 'Summary' }).fill('add b and c');
      await shots(page, 'squash-editor');
      await editor.getByRole('button', { name: 'Squash', exact: true }).click();
      await page.locator('[data-notice="squashed"]').getByText('Squashed 2 commits into one on main.').waitFor();
      expect(git(repo, 'log', '--format=%s', 'main').trim().split('\n')).toEqual(['add b and c', 'add a', 'base']);
      expect(git(repo, 'reflog', '-1', '--format=%gs', 'main').trim()).toBe('vorn: squash');
      await page.getByText('Squashed from 2').first().waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('says where picks apart lie, and leaves main alone when they conflict', async () => {
    const { repo, shas } = makeHistory('apart', [
      ['x.txt', 'one\n', 'x one'],
      ['y.txt', 'y\n', 'add y'],
      ['x.txt', 'two\n', 'x two'],
    ]);
    const conflicting = makeHistory('conflict', [
      ['f.txt', 'first\n', 'f first'],
      ['f.txt', 'second\n', 'f second'],
      ['f.txt', 'third\n', 'f third'],
    ]);
    const { vorn, page } = await open(repo);
    try {
      await pick(page, shas[0]!, shas[2]!);
      await panel(page).locator('[data-squash-where]').getByText('Apart on main \u00b7 1 commit between them').waitFor();
      await panel(page).getByRole('button', { name: 'x.txt' }).click();
      await page.getByText('Combined', { exact: true }).waitFor();
      await page.getByText('By commit', { exact: true }).waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
    const second = await open(conflicting.repo);
    try {
      const before = git(conflicting.repo, 'rev-parse', 'main').trim();
      await pick(second.page, conflicting.shas[0]!, conflicting.shas[2]!);
      await panel(second.page).getByText('Moving these together conflicts in f.txt.').waitFor();
      expect(git(conflicting.repo, 'rev-parse', 'main').trim()).toBe(before);
    } finally {
      await second.page.close();
      await second.vorn.stop();
    }
  });

  it('asks before rewriting picks already on origin, and force-pushes the squash from its notice', async () => {
    const { repo, shas } = makeHistory('pushed', [
      ['d.txt', 'd\n', 'add d'],
      ['e.txt', 'e\n', 'add e'],
    ]);
    git(repo, 'push', '-q', 'origin', 'main');
    const { vorn, page } = await open(repo);
    try {
      await pick(page, shas[0]!, shas[1]!);
      await panel(page).getByText('Some of these are on origin/main. Squashing rewrites them and needs a force push.').first().waitFor();
      await panel(page).getByRole('button', { name: 'Squash 2' }).click();
      const editor = panel(page).getByRole('region', { name: 'Squash 2 commits' });
      await editor.getByRole('textbox', { name: 'Summary' }).fill('add d and e');
      await editor.getByRole('button', { name: 'Squash', exact: true }).click();
      const ask = page.getByRole('alertdialog', { name: "Rewrite main? These commits are already on origin/main, so you'll need to force push." });
      await ask.getByRole('button', { name: 'Rewrite' }).click();
      const notice = page.locator('[data-notice="squashed"]');
      await notice.getByText('Squashed 2 commits into one on main. origin/main still has the old ones.').waitFor();
      const head = git(repo, 'rev-parse', 'main').trim();
      expect(git(repo, 'log', '--format=%s', 'main').trim().split('\n')).toEqual(['add d and e', 'base']);
      expect(git(repo, 'ls-remote', 'origin', 'main').split('\t')[0]).toBe(shas[1]);
      await notice.getByRole('button', { name: 'Force push\u2026' }).click();
      await page.getByRole('alertdialog', { name: /^Force push main to origin\/main\?/ }).getByRole('button', { name: 'Force push', exact: true }).click();
      await expect.poll(() => git(repo, 'ls-remote', 'origin', 'main').split('\t')[0]).toBe(head);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('refuses the squash on an older git', async () => {
    const { repo, shas } = makeHistory('oldgit', [
      ['p.txt', 'p\n', 'add p'],
      ['q.txt', 'q\n', 'add q'],
      ['r.txt', 'r\n', 'add r'],
    ]);
    const { vorn, page } = await open(repo, null);
    try {
      await pick(page, shas[0]!, shas[2]!);
      await panel(page).getByRole('button', { name: 'Squash 2' }).click();
      await panel(page).getByText('Squash needs git 2.40 or newer').waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('editing a commit', () => {
  it('edits the author from the details with a profile, shows the saved edit, and gives Edit message the focus after Apply', async () => {
    const { repo, shas } = makeHistory('author', [
      ['a.txt', 'a\n', 'add a'],
      ['b.txt', 'b\n', 'add b'],
    ]);
    const { vorn, page } = await open(repo, GIT_247, (home) => {
      const work = join(home, '.gitconfig-work');
      writeFileSync(work, '[user]\n\tname = Wren Work\n\temail = wren@work.example\n');
      return { profileFiles: [work] };
    });
    try {
      await row(page, shas[0]!).click();
      const details = page.getByRole('complementary', { name: 'Commit details' });
      // The author is the picker while the commit can be edited.
      const author = details.getByRole('button', { name: 'Author: T t@x' });
      await author.click();
      const list = details.getByRole('listbox', { name: 'Author: T t@x' });
      await list.getByRole('option', { name: /^Keep T/ }).waitFor();
      await shotsAt(page, 'author-picker');
      await list.getByRole('option', { name: /^work/ }).click();
      const form = details.getByRole('form', { name: 'Edit message and author' });
      await form.getByRole('button', { name: 'Author: Wren Work wren@work.example' }).waitFor();
      await form.getByRole('textbox', { name: 'Summary' }).fill('add a, by Wren');
      await form.getByRole('textbox', { name: 'Description' }).fill('Written at work.');
      await form.getByRole('button', { name: 'Save edit' }).click();

      // The saved edit shows as it will be written, and "Undo edit" is a button.
      await details.getByRole('heading', { name: 'add a, by Wren' }).waitFor();
      await details.getByText('Written at work.').waitFor();
      await details.getByRole('button', { name: 'Author: Wren Work wren@work.example' }).waitFor();
      await details.getByRole('button', { name: 'Undo edit' }).waitFor();
      await shotsAt(page, 'saved-edit');

      // Enter on Apply: the bar goes and the focus lands on "Edit message", not on the page.
      const apply = details.getByRole('button', { name: 'Apply' });
      await apply.focus();
      await page.keyboard.press('Enter');
      await details.getByText('1 edited commit on main').waitFor({ state: 'detached' });
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)).toBe('Edit message');
      expect(git(repo, 'log', '--format=%s|%an|%ae', 'main').trim().split('\n')).toEqual(['add b|T|t@x', 'add a, by Wren|Wren Work|wren@work.example', 'base|T|t@x']);
      expect(git(repo, 'log', '-1', '--format=%b', 'main~1').trim()).toBe('Written at work.');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('edits a message, applies it, and keeps the edit when the branch moved', async () => {
    const { repo, shas } = makeHistory('edit', [
      ['m.txt', 'm\n', 'add m'],
      ['n.txt', 'n\n', 'add n'],
    ]);
    const { vorn, page } = await open(repo);
    try {
      const oldTip = git(repo, 'rev-parse', 'main').trim();
      await row(page, shas[0]!).click();
      const details = page.getByRole('complementary', { name: 'Commit details' });
      await details.getByRole('button', { name: 'Edit message' }).click();
      const form = details.getByRole('form', { name: 'Edit message and author' });
      await form.getByRole('textbox', { name: 'Summary' }).fill('add m, edited');
      await shots(page, 'edit-form');
      await form.getByRole('button', { name: 'Save edit' }).click();
      await details.getByText('Edited', { exact: true }).waitFor();
      await details.getByText('1 edited commit on main').waitFor();
      await shots(page, 'edit-bar');

      // The branch moves outside: the apply fails and the edit stays; a second apply works.
      git(repo, 'commit', '-q', '--allow-empty', '-m', 'outside');
      const moved = git(repo, 'rev-parse', 'main').trim();
      // Once the program has seen the branch move (its commit in the graph), so that the
      // first Apply meets the moved branch rather than racing the program's notice of it.
      await row(page, moved).waitFor();
      await details.getByRole('button', { name: 'Apply' }).click();
      await details.getByRole('alert').waitFor();
      await details.getByText('1 edited commit on main').waitFor();
      await details.getByRole('button', { name: 'Apply' }).click();
      await details.getByText('1 edited commit on main').waitFor({ state: 'detached' });
      expect(git(repo, 'log', '--format=%s', 'main').trim().split('\n')).toEqual(['outside', 'add n', 'add m, edited', 'base']);
      expect(git(repo, 'diff', moved, 'main')).toBe('');
      expect(git(repo, 'diff', oldTip, 'main~1')).toBe('');
      const edited = git(repo, 'rev-parse', 'main~2').trim();
      await page.locator(`[role="option"][data-sha="${edited}"][aria-selected="true"]`).waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('rebasing a branch', () => {
  it('rebases a branch that is not checked out without touching the work tree, and stops one held by a hook', async () => {
    const { repo } = makeHistory('rebase', [['main1.txt', '1\n', 'main one']]);
    git(repo, 'checkout', '-q', '-b', 'topic', 'HEAD~1');
    commit(repo, 'topic.txt', 't\n', 'topic one');
    git(repo, 'checkout', '-q', 'main');
    commit(repo, 'main2.txt', '2\n', 'main two');
    const { vorn, page } = await open(repo);
    try {
      const head = git(repo, 'rev-parse', 'HEAD').trim();
      const view = page.locator(`[data-repo-view="${repo}"]`);
      await page.getByRole('tree', { name: 'Branches and tags' }).locator('[data-item="topic"]').waitFor();
      await dragBranch(page, 'topic', 'main');
      await page.getByRole('menuitem', { name: 'Rebase topic onto main' }).click();
      await expect.poll(() => ancestor(repo, 'main', 'topic')).toBe(true);
      expect(git(repo, 'rev-parse', 'HEAD').trim()).toBe(head);
      expect(git(repo, 'status', '--porcelain')).toBe('');

      // A pre-rebase hook that waits on a pipe this test never writes holds the rebase until Stop.
      const before = git(repo, 'rev-parse', 'topic').trim();
      git(repo, 'checkout', '-q', '-b', 'next', 'main~1');
      commit(repo, 'next.txt', 'n\n', 'next one');
      git(repo, 'checkout', '-q', 'main');
      const fifo = join(root, 'hold');
      const hook = join(repo, '.git/hooks/pre-rebase');
      writeFileSync(hook, `#!/bin/sh\nmkfifo ${fifo} 2>/dev/null; read line < ${fifo}\n`);
      chmodSync(hook, 0o755);
      const nextBefore = git(repo, 'rev-parse', 'next').trim();
      await page.getByRole('tree', { name: 'Branches and tags' }).locator('[data-item="next"]').waitFor();
      await dragBranch(page, 'next', 'main');
      await page.getByRole('menuitem', { name: 'Rebase next onto main' }).click();
      const strip = view.locator('.vorn-rebasing-strip');
      await strip.getByText('Rebasing next\u2026').waitFor();
      await shots(page, 'rebasing-strip');
      await strip.getByRole('button', { name: 'Stop' }).click();
      await strip.waitFor({ state: 'detached' });
      expect(git(repo, 'rev-parse', 'next').trim()).toBe(nextBefore);
      expect(git(repo, 'rev-parse', 'topic').trim()).toBe(before);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('shows the rebased branch\'s progress on its graph label and its sidebar row while it runs', async () => {
    const { repo } = makeHistory('progress', [['main1.txt', '1\n', 'main one']]);
    git(repo, 'checkout', '-q', '-b', 'slow', 'HEAD~1');
    commit(repo, 'slow1.txt', '1\n', 'slow one');
    commit(repo, 'slow2.txt', '2\n', 'slow two');
    git(repo, 'checkout', '-q', 'main');
    // Signing the first rebased commit waits for the test; then it fails, which ends the rebase.
    const release = join(root, 'progress-release');
    const gpg = join(root, 'progress-gpg');
    writeFileSync(gpg, `#!/bin/sh\nwhile [ ! -f '${release}' ]; do sleep 0.05; done\nexit 1\n`);
    chmodSync(gpg, 0o755);
    git(repo, 'config', 'commit.gpgsign', 'true');
    git(repo, 'config', 'gpg.program', gpg);
    const { vorn, page } = await open(repo);
    try {
      const tree = page.getByRole('tree', { name: 'Branches and tags' });
      await tree.locator('[data-item="slow"]').waitFor();
      await dragBranch(page, 'slow', 'main');
      await page.getByRole('menuitem', { name: 'Rebase slow onto main' }).click();
      const label = page.locator('.vorn-graph [data-ref="refs/heads/slow"][data-rebasing]').first();
      await expect.poll(() => label.locator('.vorn-ref-progress').textContent()).toBe('1/2');
      expect(await label.locator('.vorn-ref-rebasing .vorn-spinner').count()).toBe(1);
      const side = tree.locator('[data-item="slow"][data-rebasing]');
      await expect.poll(() => side.locator('.vorn-refs-progress').textContent()).toBe('1/2');
      expect(await side.locator('.vorn-refs-rebasing .vorn-spinner').count()).toBe(1);
      // Only the rebased branch shows it.
      expect(await page.locator('[data-rebasing="true"][data-ref="refs/heads/main"], [data-item="main"][data-rebasing]').count()).toBe(0);
      await shotsAt(page, 'rebase-progress');
      writeFileSync(release, '');
      await page.locator('.vorn-graph [data-ref="refs/heads/slow"]:not([data-rebasing])').first().waitFor();
      await tree.locator('[data-item="slow"]:not([data-rebasing])').waitFor();
      expect(await page.locator('.vorn-ref-progress, .vorn-refs-progress').count()).toBe(0);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('rebases the checked-out branch onto another from that branch\'s menu', async () => {
    const { repo } = makeHistory('ontotopic', [['main1.txt', '1\n', 'main one']]);
    git(repo, 'checkout', '-q', '-b', 'topic', 'HEAD~1');
    commit(repo, 'topic.txt', 't\n', 'topic one');
    git(repo, 'checkout', '-q', 'main');
    const { vorn, page } = await open(repo);
    try {
      await page.getByRole('tree', { name: 'Branches and tags' }).locator('[data-item="topic"]').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Rebase main onto topic' }).click();
      await expect.poll(() => ancestor(repo, 'topic', 'main')).toBe(true);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('offers the checkout-and-rebase for a conflicting branch, keeping the local change in a stash', async () => {
    const { repo } = makeHistory('choice', [['same.txt', 'main\n', 'main side']]);
    git(repo, 'checkout', '-q', '-b', 'topic', 'HEAD~1');
    commit(repo, 'same.txt', 'topic\n', 'topic side');
    git(repo, 'checkout', '-q', 'main');
    writeFileSync(join(repo, 'base.txt'), 'local change\n');
    const { vorn, page } = await open(repo);
    try {
      const view = page.locator(`[data-repo-view="${repo}"]`);
      await view.locator('[data-tool="branches"]').click();
      const branches = page.getByRole('region', { name: 'Branches' });
      await branches.locator('tr[data-branch="refs/heads/topic"]').getByRole('button', { name: 'Rebase on main' }).click();
      const notice = page.locator('[data-notice="rebaseNeedsCheckout"]');
      await notice.getByText('Rebase of topic needs a checkout').waitFor();
      await notice.getByRole('button', { name: 'Choose how' }).click();
      const entry = page.getByRole('menuitem', { name: /Rebase and show conflicts/ });
      await entry.waitFor();
      await shots(page, 'choice-menu');
      await entry.click();
      await page.getByText(/Your stashed changes are kept in Stashes\./).waitFor();
      // git's rebase stopped on the conflict with topic checked out.
      expect(readFileSync(join(repo, '.git/rebase-merge/head-name'), 'utf8').trim()).toBe('refs/heads/topic');
      await page.locator(`[data-repo-view="${repo}"] [data-notice="stopped"]`).waitFor();
      expect(git(repo, 'stash', 'list').trim()).not.toBe('');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
