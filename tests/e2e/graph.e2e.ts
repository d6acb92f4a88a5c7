// The commit graph against `vorn --headless`, checked with git: a commit made from the
// Changes panel lands under the working-changes row (on top once the tree is clean), rows
// take clicks and arrow keys, the selection survives an amend made outside, the search
// fades and steps through matches, and the details column opens and reverts a commit's
// file and pops a stash.

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/graph');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-graph-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

async function openRepo(repo: string, scheme: 'light' | 'dark' = 'light'): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
  });
  const page = await openWindow(browser, vorn, { first: true }, scheme);
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page };
}

const graphRow = (page: Page, index: number) => page.getByRole('listbox', { name: 'Commits' }).locator(`#graph-row-${index}`);

async function commitFile(page: Page, file: string, summary: string) {
  const unstaged = page.getByRole('listbox', { name: 'Unstaged files' }).locator(`[data-path="${file}"]`);
  await unstaged.hover();
  await unstaged.getByRole('button', { name: 'Stage' }).click();
  await page.getByRole('listbox', { name: 'Staged files' }).locator(`[data-path="${file}"]`).waitFor();
  const field = page.getByRole('textbox', { name: 'Summary' });
  await field.fill(summary);
  await page.getByRole('button', { name: /^Commit \d+ files?$/ }).click();
  // The commit is done once its draft is cleared (or the panel closed with a clean tree); a
  // summary typed before that is cleared with it.
  await expect.poll(() => field.evaluateAll((els) => els.every((el) => (el as HTMLTextAreaElement).value === ''))).toBe(true);
}

describe('the commit graph', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = makeRepo(root, 'graph');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    writeFileSync(join(repo, 'one.txt'), 'one\n');
    writeFileSync(join(repo, 'two.txt'), 'two\n');
    ({ vorn, page } = await openRepo(repo));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('puts a new commit under the working-changes row while changes remain', async () => {
    await graphRow(page, 0).and(page.locator('[data-sha="wip"]')).waitFor();
    // The SHA column starts hidden; the header's menu shows it.
    await page.getByRole('button', { name: 'Columns' }).click();
    await page.getByRole('menu', { name: 'Columns' }).getByRole('menuitem', { name: 'SHA' }).click();
    await graphRow(page, 0).locator('[data-sha-cell]').waitFor();
    await commitFile(page, 'one.txt', 'Add one');
    await expect.poll(() => git(repo, 'log', '-1', '--format=%s').trim()).toBe('Add one');
    const head = () => git(repo, 'rev-parse', 'HEAD').trim();
    await expect.poll(() => graphRow(page, 1).getAttribute('data-sha')).toBe(head());
    await expect.poll(() => graphRow(page, 0).getAttribute('data-sha')).toBe('wip');
    await expect.poll(() => graphRow(page, 1).locator('[data-sha-cell]').textContent()).toBe(git(repo, 'rev-parse', '--short=7', 'HEAD').trim());
    await expect.poll(() => graphRow(page, 1).locator('[data-message]').textContent()).toBe('Add one');
  });

  it('puts a commit that leaves the tree clean on top and selects it', async () => {
    await commitFile(page, 'two.txt', 'Add two');
    await expect.poll(() => git(repo, 'status', '--porcelain')).toBe('');
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    await expect.poll(() => graphRow(page, 0).getAttribute('data-sha')).toBe(head);
    await expect.poll(() => graphRow(page, 0).locator('[data-sha-cell]').textContent()).toBe(git(repo, 'rev-parse', '--short=7', 'HEAD').trim());
    await expect.poll(() => graphRow(page, 1).locator('[data-message]').textContent()).toBe('Add one');
    await expect.poll(() => commits(page).getAttribute('aria-activedescendant')).toBe('graph-row-0');
    await expect.poll(() => details(page).getByRole('heading', { level: 2 }).textContent()).toBe('Add two');
  });

  it('selects a row with a click and moves the selection with the arrow keys', async () => {
    const list = page.getByRole('listbox', { name: 'Commits' });
    await graphRow(page, 0).click();
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-0');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-1');
    await page.keyboard.press('End');
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-2');
    await expect.poll(() => graphRow(page, 2).getAttribute('data-sha')).toBe(git(repo, 'rev-list', '--max-parents=0', 'HEAD').trim());
    await page.screenshot({ path: join(ARTIFACTS, 'graph-light.png') });
  });

  it('fits the columns into the pane of the smallest window, with the message readable and the stored widths kept', async () => {
    const size = page.viewportSize()!;
    const stored = () => page.evaluate(() => localStorage.getItem('vorn.layout'));
    const before = await stored();
    // The window's smallest size, with both side panels open: the stored widths of the fixed
    // columns are wider than the graph's pane leaves them.
    await page.setViewportSize({ width: 1100, height: 700 });
    try {
      const drawn = () =>
        page.getByRole('button', { name: 'Columns' }).evaluate((button) => {
          const header = button.closest('[role="row"]')!;
          const cells = [...header.querySelectorAll<HTMLElement>('[role="columnheader"]')];
          const box = button.getBoundingClientRect();
          const under: string[] = [];
          // What a pointer finds at each point of the button's box: clipped labels are not there.
          for (let x = Math.ceil(box.left); x < box.right; x += 2) {
            for (const el of document.elementsFromPoint(x, box.top + box.height / 2)) {
              const cell = el.closest<HTMLElement>('[role="columnheader"]');
              if (cell && cells.includes(cell) && el.textContent) under.push(el.textContent);
            }
          }
          const list = document.querySelector<HTMLElement>('[role="listbox"][aria-label="Commits"]')!;
          const paneRight = list.getBoundingClientRect().left + list.clientWidth;
          const row = list.querySelector<HTMLElement>('[role="option"][data-sha]:not([data-sha="wip"])')!;
          const rowCells = [...row.children].filter((c) => c.classList.contains('vorn-cell')).map((c) => c.getBoundingClientRect());
          const headerCells = cells.map((c) => ({ column: c.dataset.column!, box: c.getBoundingClientRect() }));
          return {
            under: [...new Set(under)],
            columns: headerCells.map((c) => c.column),
            // How far the header's and the row's cells reach past the pane.
            past: Math.round(Math.max(...headerCells.map((c) => c.box.right), ...rowCells.map((c) => c.right)) - paneRight),
            message: Math.round(row.querySelector('.vorn-cell-message')!.getBoundingClientRect().width),
            // The header's cells stand over the row's.
            aligned: headerCells.every((c, i) => Math.abs(c.box.left - rowCells[i]!.left) < 1 && Math.abs(c.box.width - rowCells[i]!.width) < 1),
          };
        });
      await expect.poll(async () => (await drawn()).past).toBeLessThanOrEqual(0);
      const fit = await drawn();
      // The SHA column (shown above) and the author give way; the refs narrow; the date stays.
      expect(fit.columns).toEqual(['refs', 'graph', 'message', 'date']);
      expect(fit.message).toBeGreaterThanOrEqual(150);
      expect(fit.aligned).toBe(true);
      expect(fit.under).toEqual([]);
      await page.screenshot({ path: join(ARTIFACTS, 'graph-narrow-light.png') });
      // Only what is drawn changed: the stored widths and columns are the user's.
      expect(await stored()).toBe(before);
      // In a wide window the columns are drawn as stored again.
      await page.setViewportSize({ width: 1600, height: 900 });
      const widths = () => page.locator('[role="columnheader"]').evaluateAll((cells) => cells.map((c) => `${(c as HTMLElement).dataset.column} ${Math.round(c.getBoundingClientRect().width)}`));
      await expect.poll(widths).toEqual(expect.arrayContaining(['refs 180', 'author 140', 'date 112', 'sha 76']));
    } finally {
      await page.setViewportSize(size);
    }
  });
});

const commits = (page: Page) => page.getByRole('listbox', { name: 'Commits' });
const details = (page: Page) => page.getByRole('complementary', { name: /^(Commit|Stash) details$/ });
// Read at once, without a locator's wait: inside a poll, a wait for a row that is
// briefly unselected during a relayout would use up the poll's whole time in one try.
const selectedSha = (page: Page) =>
  commits(page)
    .locator('[aria-selected="true"][data-sha]')
    .evaluateAll((rows) => rows[0]?.getAttribute('data-sha') ?? null);

describe('the selection, the search and the details column', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = makeRepo(root, 'details');
    for (const [file, text, summary] of [
      ['a.txt', 'a1\n', 'Add a'],
      ['b.txt', 'b1\n', 'fix the b file'],
      ['a.txt', 'a2\n', 'Change a'],
      ['c.txt', 'c1\n', 'Quick fix for c'],
      ['b.txt', 'b2\n', 'Another FIX of b'],
    ]) {
      writeFileSync(join(repo, file!), text!);
      git(repo, 'add', file!);
      git(repo, 'commit', '-q', '-m', summary!);
    }
    ({ vorn, page } = await openRepo(repo));
    await graphRow(page, 0).locator('[data-message]').waitFor();
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('fades the rows that do not match "msg:fix" and steps through the three matches with Enter', async () => {
    const field = page.getByRole('combobox', { name: 'Search commits' });
    await field.fill('msg:fix');
    const results = page.getByRole('region', { name: 'Search results' });
    await expect.poll(() => results.locator('.vorn-search-header').textContent()).toBe('3 matches');
    await expect.poll(() => results.getByRole('listbox', { name: 'Matches' }).getByRole('option').count()).toBe(3);
    const fixes = git(repo, 'log', '--format=%H', '-i', '--grep=fix').trim().split('\n');
    // Rows 0, 1 and 3 match; the others fade.
    for (const [index, faded] of [[0, false], [1, false], [2, true], [3, false], [4, true], [5, true]] as const)
      await expect.poll(() => graphRow(page, index).locator('.vorn-fade').count().then((n) => n > 0)).toBe(faded);
    await field.press('Enter');
    await expect.poll(() => selectedSha(page)).toBe(fixes[0]);
    await field.press('Enter');
    await expect.poll(() => selectedSha(page)).toBe(fixes[1]);
    await field.press('Enter');
    await expect.poll(() => selectedSha(page)).toBe(fixes[2]);
    await field.press('Enter');
    await expect.poll(() => selectedSha(page)).toBe(fixes[0]);
    await field.press('Shift+Enter');
    await expect.poll(() => selectedSha(page)).toBe(fixes[2]);
    // A hit's details, and back to the list.
    await results.getByRole('option').nth(1).getByRole('button', { name: 'Details' }).click();
    await expect.poll(() => details(page).getByRole('heading', { level: 2 }).textContent()).toBe('Quick fix for c');
    await details(page).getByRole('button', { name: 'Back to 3 matches' }).click();
    await results.getByRole('listbox', { name: 'Matches' }).waitFor();
    await page.getByRole('button', { name: 'Clear search' }).click();
    await expect.poll(() => commits(page).locator('.vorn-fade').count()).toBe(0);
  });

  it("opens a commit file's diff and reverts the file to its parent's version", async () => {
    const sha = git(repo, 'rev-parse', 'HEAD~2').trim();
    await graphRow(page, 2).click();
    await expect.poll(() => details(page).getByRole('heading', { level: 2 }).textContent()).toBe('Change a');
    const file = details(page).getByRole('listbox', { name: 'Files' }).locator('[data-path="a.txt"]');
    await file.click();
    const diff = page.locator(`[data-diff-side="commit"][data-diff-path="a.txt"]`);
    await expect.poll(() => diff.locator('.vorn-diff-row[data-kind="add"]').first().textContent()).toContain('a2');
    await expect.poll(() => diff.locator('.vorn-diff-row[data-kind="del"]').first().textContent()).toContain('a1');
    await expect.poll(() => diff.locator('.vorn-side-label').textContent()).toBe(sha.slice(0, 7));
    await page.screenshot({ path: join(ARTIFACTS, 'details-light.png') });
    await file.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Revert this file…' }).click();
    await page.getByRole('button', { name: 'Revert', exact: true }).click();
    await expect.poll(() => readFileSync(join(repo, 'a.txt'), 'utf8')).toBe(git(repo, 'show', `${sha}~1:a.txt`));
    await commits(page).locator('[data-sha="wip"]').waitFor();
    git(repo, 'checkout', 'HEAD', '--', 'a.txt');
    await commits(page).locator('[data-sha="wip"]').waitFor({ state: 'detached' });
  });

  it("keeps HEAD selected through an outside amend, and clears it when the summary changes", async () => {
    await graphRow(page, 0).click();
    await expect.poll(() => commits(page).getAttribute('aria-activedescendant')).toBe('graph-row-0');
    const before = await graphRow(page, 0).boundingBox();
    writeFileSync(join(repo, 'c.txt'), 'c2\n');
    git(repo, 'add', 'c.txt');
    git(repo, 'commit', '-q', '--amend', '--no-edit');
    const amended = git(repo, 'rev-parse', 'HEAD').trim();
    await expect.poll(() => selectedSha(page)).toBe(amended);
    // The active row and the amended row's index are read together: a working-changes row
    // shown for a while moves the amended row down and back.
    const activeIsAmended = () =>
      commits(page).evaluate((list, sha) => list.getAttribute('aria-activedescendant') === `graph-row-${list.querySelector(`[data-sha="${sha}"]`)?.getAttribute('data-index')}`, amended);
    await expect.poll(activeIsAmended).toBe(true);
    // The change staged before the amend can show a working-changes row above for a while;
    // once the clean status is in, the amended row is back where HEAD was.
    await expect.poll(async () => (await commits(page).locator(`[data-sha="${amended}"]`).boundingBox())?.y).toBe(before?.y);
    git(repo, 'commit', '-q', '--amend', '-m', 'Renamed outside');
    await expect.poll(() => graphRow(page, 0).locator('[data-message]').textContent()).toBe('Renamed outside');
    await expect.poll(() => commits(page).getAttribute('aria-activedescendant')).toBeNull();
    await page.getByText('No commit selected').waitFor();
    await expect.poll(() => page.getByRole('alert').count()).toBe(0);
  });

  it('pops a stash from its row in the graph', async () => {
    writeFileSync(join(repo, 'a.txt'), 'stashed\n');
    writeFileSync(join(repo, 'c.txt'), 'c stashed\n');
    git(repo, 'stash', 'push', '-q', '-m', 'keep this');
    const stash = git(repo, 'rev-parse', 'stash@{0}').trim();
    const row = commits(page).locator(`[data-sha="${stash}"]`);
    // The stash ref and the clean tree reach the graph in separate reloads: the stash row can
    // first show under a working-changes row and then move up, so a click made in between
    // lands on the row that took its place. Click once the clean layout is shown.
    await expect.poll(() => commits(page).evaluate((list, sha) => [list.querySelector(`[data-sha="${sha}"]`) !== null, list.querySelector('[data-sha="wip"]') !== null], stash)).toEqual([true, false]);
    await row.click();
    await expect.poll(() => details(page).getByRole('heading', { level: 2 }).textContent()).toBe('keep this');
    await expect.poll(() => details(page).getByText('stash@{0}').count()).toBe(1);
    // A stash's file opens as the stash commit against its first parent, and steps to the next file.
    await details(page).getByRole('listbox', { name: 'Files' }).locator('[data-path="a.txt"]').click();
    const first = page.locator(`[data-diff-side="commit"][data-diff-path="a.txt"]`);
    await expect.poll(() => first.locator('.vorn-diff-row[data-kind="add"]').first().textContent()).toContain('stashed');
    await expect.poll(() => first.locator('.vorn-side-label').textContent()).toBe(stash.slice(0, 7));
    await first.locator('.vorn-viewport').focus();
    await page.keyboard.press('Alt+Shift+ArrowDown');
    const next = page.locator(`[data-diff-side="commit"][data-diff-path="c.txt"]`);
    await expect.poll(() => next.locator('.vorn-diff-row[data-kind="add"]').first().textContent()).toContain('c stashed');
    // The list marks the stepped-to file as the open one.
    await expect.poll(() => details(page).getByRole('listbox', { name: 'Files' }).locator('[data-open-file]').getAttribute('data-path')).toBe('c.txt');
    await page.screenshot({ path: join(ARTIFACTS, 'stash-light.png') });
    await details(page).getByRole('button', { name: 'Pop', exact: true }).click();
    await expect.poll(() => git(repo, 'stash', 'list')).toBe('');
    expect(readFileSync(join(repo, 'a.txt'), 'utf8')).toBe('stashed\n');
    expect(readFileSync(join(repo, 'c.txt'), 'utf8')).toBe('c stashed\n');
    // The pop applies before it drops: the graph settles without the stash row.
    await row.waitFor({ state: 'detached' });
  });

  it('goes to HEAD, to the search field and to the commit summary by chord', async () => {
    await commits(page).locator('[data-sha="wip"]').waitFor();
    await graphRow(page, 1).click();
    await commits(page).press('Control+Shift+H');
    await expect.poll(() => selectedSha(page)).toBe(git(repo, 'rev-parse', 'HEAD').trim());
    await commits(page).press('Control+F');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Search commits');
    // From a selected commit, the summary chord brings back the working changes.
    await commits(page).press('Control+Shift+M');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Summary');
    await expect.poll(() => commits(page).getAttribute('aria-activedescendant')).toBe('graph-row-0');
  });
});

describe('the commit graph in the dark', () => {
  it('draws the same rows', async () => {
    const repo = makeRepo(root, 'dark');
    const { vorn, page } = await openRepo(repo, 'dark');
    try {
      await graphRow(page, 0).locator('[data-message]').waitFor();
      await expect.poll(() => graphRow(page, 0).locator('[data-message]').textContent()).toBe('first');
      await page.screenshot({ path: join(ARTIFACTS, 'graph-dark.png') });
      await graphRow(page, 0).click();
      await details(page).getByRole('listbox', { name: 'Files' }).locator('[data-path="README"]').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, 'details-dark.png') });
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
