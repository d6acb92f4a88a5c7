// The commit graph against `vorn --headless`, checked with git: a commit made from the
// Changes panel lands under the working-changes row, and rows take clicks and arrow keys.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
  await page.getByRole('textbox', { name: 'Summary' }).fill(summary);
  await page.getByRole('button', { name: /^Commit \d+ files?$/ }).click();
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
    expect(await graphRow(page, 0).getAttribute('data-sha')).toBe('wip');
    expect(await graphRow(page, 1).locator('[data-sha-cell]').textContent()).toBe(git(repo, 'rev-parse', '--short=7', 'HEAD').trim());
    await expect.poll(() => graphRow(page, 1).locator('[data-message]').textContent()).toBe('Add one');
  });

  it('selects a row with a click and moves the selection with the arrow keys', async () => {
    const list = page.getByRole('listbox', { name: 'Commits' });
    await graphRow(page, 0).click();
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-0');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-1');
    await page.keyboard.press('End');
    await expect.poll(() => list.getAttribute('aria-activedescendant')).toBe('graph-row-2');
    expect(await graphRow(page, 2).getAttribute('data-sha')).toBe(git(repo, 'rev-list', '--max-parents=0', 'HEAD').trim());
    await page.screenshot({ path: join(ARTIFACTS, 'graph-light.png') });
  });
});

describe('the commit graph in the dark', () => {
  it('draws the same rows', async () => {
    const repo = makeRepo(root, 'dark');
    const { vorn, page } = await openRepo(repo, 'dark');
    try {
      await graphRow(page, 0).locator('[data-message]').waitFor();
      expect(await graphRow(page, 0).locator('[data-message]').textContent()).toBe('first');
      await page.screenshot({ path: join(ARTIFACTS, 'graph-dark.png') });
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
