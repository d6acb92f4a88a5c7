// The repository view against `vorn --headless`, checked with git: changes on disk reach
// the lists, hunks are staged and discarded by what the user saw, hooks stop commits and
// are stopped with the program, untracked files are ignored or deleted, and a stopped
// merge is resolved and continued.

import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

/** Screenshots of the Changes panel with a diff, light and dark. */
export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/repo-view');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-repo-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const lines = (n: number, edit: Record<number, string> = {}) =>
  Array.from({ length: n }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';

async function openRepo(repo: string, scheme: 'light' | 'dark' = 'light'): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
  });
  const page = await openWindow(browser, vorn, { first: true }, scheme);
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page };
}

const row = (page: Page, list: 'Unstaged files' | 'Staged files', path: string) =>
  page.getByRole('listbox', { name: list }).locator(`[data-path="${path}"]`);

/** A repository of the test's own, with an identity to commit as. */
function repository(name: string): string {
  const repo = makeRepo(root, name);
  git(repo, 'config', 'user.name', 'Tester');
  git(repo, 'config', 'user.email', 'tester@example.com');
  return repo;
}

const commits = (repo: string) => Number(git(repo, 'rev-list', '--count', 'HEAD').trim());

describe('the repository view', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = repository('view');
    writeFileSync(join(repo, 'two.txt'), lines(30));
    git(repo, 'add', 'two.txt');
    git(repo, 'commit', '-q', '-m', 'thirty lines');
    ({ vorn, page } = await openRepo(repo));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('shows a file written on disk in the unstaged list once the repository reports the change', async () => {
    await page.getByText('No commit selected').waitFor();
    writeFileSync(join(repo, 'fresh.txt'), 'new\n');
    await row(page, 'Unstaged files', 'fresh.txt').waitFor();
    await expect.poll(() => row(page, 'Unstaged files', 'fresh.txt').getAttribute('aria-label')).toBe('fresh.txt, untracked');
    // With nothing staged the commit button looks as disabled as it is, in both themes.
    const commit = page.getByRole('button', { name: 'Commit 0 files' });
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await expect.poll(() => commit.evaluate((el) => getComputedStyle(el).opacity)).toBe('0.5');
      await commit.screenshot({ path: join(ARTIFACTS, `commit-disabled-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
  });

  it('moves a file between the lists with Space, the focus following it into the other list', async () => {
    await row(page, 'Unstaged files', 'fresh.txt').focus();
    await page.keyboard.press(' ');
    await row(page, 'Staged files', 'fresh.txt').waitFor();
    await expect.poll(() => git(repo, 'diff', '--cached', '--name-only').trim()).toBe('fresh.txt');
    // The emptied unstaged list handed the focus to the staged list's row.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-path'))).toBe('fresh.txt');
    // A key press while a write runs is dropped: wait for the move to finish.
    await expect.poll(() => page.getByRole('button', { name: 'Unstage all' }).isEnabled()).toBe(true);
    await page.keyboard.press(' ');
    await row(page, 'Unstaged files', 'fresh.txt').waitFor();
    await expect.poll(() => git(repo, 'diff', '--cached', '--name-only').trim()).toBe('');
  });

  it('stages exactly the second of two hunks', async () => {
    writeFileSync(join(repo, 'two.txt'), lines(30, { 2: 'second line edited', 28: 'line twenty-eight edited' }));
    await row(page, 'Unstaged files', 'two.txt').click();
    const headers = page.locator('[data-diff-side="unstaged"] .vorn-hunk-head');
    await expect.poll(() => headers.count()).toBe(2);
    await headers.nth(1).getByRole('button', { name: 'Stage hunk' }).click();
    await expect.poll(() => git(repo, 'diff', '--cached', '--unified=0', 'two.txt')).toContain('+line twenty-eight edited');
    const cached = git(repo, 'diff', '--cached', '--unified=0', 'two.txt');
    expect(cached.match(/^@@/gm)).toHaveLength(1);
    expect(cached).not.toContain('second line edited');
    // The unstaged diff now holds only the first hunk.
    await expect.poll(() => headers.count()).toBe(1);
    // The file keys step through the unstaged list and stay in the diff.
    await page.locator('[data-diff-path="two.txt"] .vorn-viewport').focus();
    await page.keyboard.press('Alt+Shift+ArrowDown');
    await page.locator('[data-diff-path="fresh.txt"]').waitFor();
    await page.keyboard.press('Alt+Shift+ArrowUp');
    await page.locator('[data-diff-path="two.txt"] .vorn-hunk-head').waitFor();
  });

  it('keeps the Changes panel and its diff in light and dark screenshots, inline and side by side', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.locator('.vorn-hunk-head').first().waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `changes-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    await page.getByRole('group', { name: 'Diff layout' }).getByRole('button', { name: 'Split' }).click();
    await page.locator('.vorn-split-half[data-kind="del"]').first().waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'changes-split.png') });
    await page.getByRole('group', { name: 'Diff layout' }).getByRole('button', { name: 'Inline' }).click();
    await page.locator('.vorn-diff-row[data-kind="del"]').first().waitFor();
  });

  it('reloads instead of discarding when the file changed before the discard was confirmed', async () => {
    const header = page.locator('[data-diff-side="unstaged"] .vorn-hunk-head').first();
    await header.getByRole('button', { name: 'Discard hunk' }).click();
    await page.getByRole('alertdialog', { name: 'Discard this hunk?' }).waitFor();
    const edited = lines(30, { 2: 'second line edited', 15: 'edited while asking', 28: 'line twenty-eight edited' });
    writeFileSync(join(repo, 'two.txt'), edited);
    await page.getByRole('alertdialog').getByRole('button', { name: 'Discard' }).click();
    await page.getByText('The file changed. The diff has been reloaded.').waitFor();
    expect(readFileSync(join(repo, 'two.txt'), 'utf8')).toBe(edited);
    await expect.poll(() => page.locator('[data-diff-side="unstaged"] .vorn-hunk-head').count()).toBe(2);
  });

  it('maximises the diff over the graph from its own button, restores it, and closes it with Escape', async () => {
    const max = page.locator('[data-diff-path="two.txt"]').getByRole('button', { name: 'Maximise diff' });
    const graph = page.locator('.vorn-centre-upper');
    await expect.poll(() => graph.getAttribute('hidden')).toBeNull();
    await max.click();
    await expect.poll(() => max.getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => graph.getAttribute('hidden')).not.toBeNull();
    // The hidden graph takes no room: the diff fills the centre.
    const centre = await page.locator('.vorn-centre-split').boundingBox();
    await expect.poll(async () => (await page.locator('.vorn-centre-lower').boundingBox())!.height).toBeGreaterThan(centre!.height - 4);
    await max.click();
    await expect.poll(() => graph.getAttribute('hidden')).toBeNull();
    await expect.poll(() => max.getAttribute('title')).toBe('Maximise');
    // Escape from a button of the pane closes it, and the focus goes back to the row that opened it.
    await page.keyboard.press('Escape');
    await page.locator('[data-diff-path="two.txt"]').waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-path'))).toBe('two.txt');
  });

  it('closes a working-tree diff once a commit row is selected, as its lists are no longer shown', async () => {
    await row(page, 'Unstaged files', 'two.txt').click();
    const unstaged = page.locator('[data-diff-side="unstaged"]');
    await unstaged.first().waitFor();
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    const commits = page.getByRole('listbox', { name: 'Commits' });
    await commits.locator(`[data-sha="${head}"]`).click();
    await page.getByRole('complementary', { name: 'Commit details' }).waitFor();
    await expect.poll(() => unstaged.count()).toBe(0);
    await expect.poll(() => page.getByRole('button', { name: 'Stage hunk' }).count()).toBe(0);
    // Back on the working changes, their lists come back without a diff.
    await commits.locator('[data-sha="wip"]').click();
    await row(page, 'Unstaged files', 'two.txt').waitFor();
    await expect.poll(() => unstaged.count()).toBe(0);
  });

  it('ignores one untracked file and deletes another', async () => {
    writeFileSync(join(repo, 'notes.log'), 'x\n');
    writeFileSync(join(repo, 'junk.tmp'), 'x\n');
    await row(page, 'Unstaged files', 'notes.log').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Ignore', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Ignore notes.log' }).click();
    await row(page, 'Unstaged files', 'notes.log').waitFor({ state: 'detached' });
    expect(git(repo, 'check-ignore', 'notes.log').trim()).toBe('notes.log');

    await row(page, 'Unstaged files', 'junk.tmp').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete file\u2026' }).click();
    await page.getByRole('alertdialog', { name: 'Delete untracked junk.tmp?' }).getByRole('button', { name: 'Discard' }).click();
    await row(page, 'Unstaged files', 'junk.tmp').waitFor({ state: 'detached' });
    expect(existsSync(join(repo, 'junk.tmp'))).toBe(false);
    expect(existsSync(join(repo, 'fresh.txt'))).toBe(true);
  });

  it('shows the output of a pre-commit hook that stops the commit, keeps the draft, and commits by chord once it is gone', async () => {
    const hook = join(repo, '.git/hooks/pre-commit');
    writeFileSync(hook, '#!/bin/sh\necho "lint found 3 problems"\nexit 1\n');
    chmodSync(hook, 0o755);
    await row(page, 'Unstaged files', 'fresh.txt').hover();
    await row(page, 'Unstaged files', 'fresh.txt').getByRole('button', { name: 'Stage' }).click();
    await row(page, 'Staged files', 'fresh.txt').waitFor();
    const before = commits(repo);
    const summary = page.getByRole('textbox', { name: 'Summary' });
    await summary.fill('Add the fresh file');
    await page.getByRole('button', { name: /^Commit \d+ files?$/ }).click();
    await page.getByText('pre-commit stopped the commit').waitFor();
    await page.getByText('lint found 3 problems').first().waitFor();
    expect(commits(repo)).toBe(before);
    await expect.poll(() => summary.inputValue()).toBe('Add the fresh file');
    // The tab's hooks log keeps the failed run.
    await page.getByRole('button', { name: 'Hooks, last run failed' }).click();
    const log = page.getByRole('dialog', { name: 'Hooks' });
    await log.getByText('Commit \u00b7 Add the fresh file').waitFor();
    await log.getByText('Failed', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await log.waitFor({ state: 'detached' });

    rmSync(hook);
    await summary.focus();
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => git(repo, 'log', '-1', '--format=%s').trim()).toBe('Add the fresh file');
    expect(commits(repo)).toBe(before + 1);
    await expect.poll(() => summary.inputValue()).toBe('');
  });

  it('resolves a stopped merge: marked resolved on the file, continued into a commit with two parents', async () => {
    // Leave the working tree clean first: the Changes panel goes, and the focus it held goes to the graph.
    await page.getByRole('listbox', { name: 'Unstaged files' }).locator('[tabindex="0"]').focus();
    git(repo, 'add', '-A');
    git(repo, 'commit', '-q', '-m', 'clean');
    await page.getByRole('listbox', { name: 'Unstaged files' }).waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Commits');
    git(repo, 'checkout', '-q', '-b', 'topic');
    writeFileSync(join(repo, 'README'), 'topic side\n');
    git(repo, 'commit', '-q', '-am', 'topic');
    git(repo, 'checkout', '-q', 'main');
    writeFileSync(join(repo, 'README'), 'main side\n');
    git(repo, 'commit', '-q', '-am', 'main');
    expect(() => git(repo, 'merge', 'topic')).toThrow();
    // git writes MERGE_HEAD after the index, and the watcher counts no change in MERGE_HEAD:
    // if a busy machine pauses git between the two for longer than the watcher's quiet
    // time, the status read after the index misses the merge. A change in the config,
    // which the watcher counts, has the status read again.
    git(repo, 'config', 'vorn.test', 'merged');

    await page.getByText('A merge is in progress with conflicts in 1 file.').waitFor();
    await page.getByText('1 file has conflicts').waitFor();
    writeFileSync(join(repo, 'README'), 'both sides\n');
    await page.getByRole('list', { name: 'Conflicted files' }).locator('[data-path="README"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Mark resolved' }).click();
    await page.getByText('All conflicts are resolved. Continue to finish the merge.').waitFor();
    // The notice strip offers the same ways out as the banner.
    await page.locator('.vorn-notice').getByRole('button', { name: 'Continue', exact: true }).click();
    await expect.poll(() => git(repo, 'rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').length).toBe(3);
    expect(readFileSync(join(repo, 'README'), 'utf8')).toBe('both sides\n');
    // The notice goes once the repository is idle again.
    await page.getByText('A merge is in progress with conflicts in 1 file.').waitFor({ state: 'detached' });
  });

  it('stashes one file, pops it onto a conflicting commit, and undoes the pop with the stash kept', async () => {
    writeFileSync(join(repo, 'README'), 'stashed side\n');
    writeFileSync(join(repo, 'other.txt'), 'stays\n');
    await row(page, 'Unstaged files', 'README').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Stash this file' }).click();
    await row(page, 'Unstaged files', 'README').waitFor({ state: 'detached' });
    expect(git(repo, 'stash', 'list').trim().split('\n')).toHaveLength(1);
    expect(git(repo, 'stash', 'show', '--name-only', 'stash@{0}').trim()).toBe('README');
    expect(existsSync(join(repo, 'other.txt'))).toBe(true);

    writeFileSync(join(repo, 'README'), 'head side\n');
    git(repo, 'commit', '-q', '-m', 'head side', 'README');
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    const pop = page.locator('[data-tool="pop"]');
    await expect.poll(() => pop.getAttribute('aria-disabled')).toBeNull();
    await pop.click();
    await page.getByText("The stash didn't apply cleanly: 1 file conflicts.").waitFor();
    await page.getByText('Applying the stash onto main').waitFor();
    expect(git(repo, 'diff', '--name-only', '--diff-filter=U').trim()).toBe('README');

    await page.locator('.vorn-notice').getByRole('button', { name: 'Show conflicts' }).waitFor();
    await page.locator('.vorn-banner').getByRole('button', { name: 'Undo the pop', exact: true }).click();
    await page.getByRole('alertdialog', { name: 'Undo the stash pop? The stash stays in Stashes.' }).getByRole('button', { name: 'Undo the pop' }).click();
    await expect.poll(() => git(repo, 'diff', '--name-only', '--diff-filter=U').trim()).toBe('');
    expect(readFileSync(join(repo, 'README'), 'utf8')).toBe('head side\n');
    expect(git(repo, 'status', '--porcelain').trim()).toBe('?? other.txt');
    expect(git(repo, 'rev-parse', 'HEAD').trim()).toBe(head);
    expect(git(repo, 'stash', 'list').trim().split('\n')).toHaveLength(1);
    await page.getByText('Applying the stash onto main').waitFor({ state: 'detached' });
  });

  it('names a detached HEAD by its short SHA once the refs reload', async () => {
    git(repo, 'checkout', '-q', '--detach');
    const short = git(repo, 'rev-parse', '--short=7', 'HEAD').trim();
    await expect.poll(() => page.getByRole('toolbar', { name: 'Repository' }).locator('code').textContent()).toBe(` ${short}`);
    await page.locator('.vorn-statusbar').getByText('HEAD', { exact: true }).waitFor();
    git(repo, 'checkout', '-q', 'main');
    await page.getByRole('toolbar', { name: 'Repository' }).locator('code').waitFor({ state: 'detached' });
  });
});

describe('quitting during a commit', () => {
  it('stops the commit and its hook when the program is told to end', async () => {
    const repo = repository('quit');
    const pidFile = join(root, 'hook.pid');
    const hook = join(repo, '.git/hooks/pre-commit');
    writeFileSync(hook, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 600\n`);
    chmodSync(hook, 0o755);
    writeFileSync(join(repo, 'a.txt'), 'a\n');
    git(repo, 'add', 'a.txt');
    const { vorn, page } = await openRepo(repo);
    try {
      await row(page, 'Staged files', 'a.txt').waitFor();
      await page.getByRole('textbox', { name: 'Summary' }).fill('Never lands');
      await page.getByRole('button', { name: 'Commit 1 file' }).click();
      await expect.poll(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim() !== '').toBe(true);
      const hookPid = Number(readFileSync(pidFile, 'utf8').trim());
      const alive = (pid: number) => {
        try {
          process.kill(pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      expect(alive(hookPid)).toBe(true);
      process.kill(vorn.pid, 'SIGTERM');
      await page.getByText('Stopping the commit\u2026').waitFor();
      await expect.poll(() => alive(vorn.pid)).toBe(false);
      await expect.poll(() => alive(hookPid)).toBe(false);
      expect(commits(repo)).toBe(1);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
