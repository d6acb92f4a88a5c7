// The branches view and the remote dialog against `vorn --headless`, checked with git: a
// branch with nothing ahead of main shows as merged and goes with "Delete", and a file://
// remote is tested ("Reached it. 2 branches.") and added.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, git, mainAreaLayout, makeRepo, openWindow, projectVersion, runCommand, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/refs');

let browser: Browser;
let root: string;
let repo: string;
let bare: string;
let vorn: Headless;
let page: Page;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-branches-'));
  mkdirSync(ARTIFACTS, { recursive: true });

  repo = makeRepo(root, 'work');
  git(repo, 'branch', 'done');
  git(repo, 'checkout', '-q', '-b', 'feature');
  writeFileSync(join(repo, 'feature.txt'), 'feature\n');
  git(repo, 'add', 'feature.txt');
  git(repo, 'commit', '-q', '-m', 'feature work');
  git(repo, 'checkout', '-q', 'main');

  // A bare remote with two branches, reached through a file:// URL.
  const source = makeRepo(root, 'source');
  git(source, 'branch', 'second');
  bare = join(root, 'remote.git');
  git(root, 'clone', '-q', '--bare', source, bare);

  vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
  });
  page = await openWindow(browser, vorn, { first: true });
  // The width the views of the main area must fit without a horizontal scroll bar.
  await page.setViewportSize({ width: 1440, height: 800 });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
});

afterAll(async () => {
  await page?.close();
  await vorn?.stop();
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

describe('the branches view', () => {
  const view = () => page.getByRole('region', { name: 'Branches' });

  it('lists a branch with nothing ahead under "Merged into main" and deletes it', async () => {
    await page.locator(`[data-repo-view="${repo}"] [data-tool="branches"]`).click();
    const merged = view().locator('tbody[data-section="merged"]');
    await merged.getByText('Merged into main', { exact: true }).waitFor();
    await view().getByText('Compared with main').waitFor();
    const row = merged.locator('tr[data-branch="refs/heads/done"]');
    await row.getByText('In main').waitFor();
    await view().locator('tr[data-branch="refs/heads/feature"]').getByText('Up to date with main').waitFor();
    // The view takes the whole main area: no panel beside it, every column in sight.
    await expect.poll(() => mainAreaLayout(page, repo, '.vorn-branches')).toEqual({ spare: 0, panels: 0, overflow: 0 });
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.screenshot({ path: join(ARTIFACTS, `branches-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });

    await row.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('alertdialog', { name: 'Delete branch done?' }).getByRole('button', { name: 'Delete', exact: true }).click();
    await expect.poll(() => git(repo, 'branch', '--list', 'done').trim()).toBe('');
    await row.waitFor({ state: 'detached' });
    expect(git(repo, 'branch', '--list', 'feature').trim()).toBe('feature');

    await page.keyboard.press('Escape');
    await view().waitFor({ state: 'detached' });
  });

  it('shows a branch in the graph: its commit selected, the picks cleared, the view closed', async () => {
    const commits = page.getByRole('listbox', { name: 'Commits' });
    const picked = page.getByRole('complementary', { name: 'Selection' });
    const main = git(repo, 'rev-parse', 'main').trim();
    const feature = git(repo, 'rev-parse', 'feature').trim();
    await commits.locator(`[data-sha="${main}"]`).click();
    await commits.locator(`[data-sha="${feature}"]`).click({ modifiers: ['Control'] });
    await picked.waitFor();
    // The details column's hide toggle sits beside the title, not over it.
    const [title, toggle] = await Promise.all([picked.locator('h2').boundingBox(), page.locator(`[data-repo-view="${repo}"] [data-panel="details"] .vorn-panel-hide`).boundingBox()]);
    expect(title && toggle && title.x >= toggle.x + toggle.width).toBe(true);
    await page.locator(`[data-repo-view="${repo}"] [data-tool="branches"]`).click();
    await view().locator('tr[data-branch="refs/heads/feature"]').getByRole('button', { name: 'Show in graph' }).click();
    await view().waitFor({ state: 'detached' });
    await expect.poll(() => commits.locator(`[data-sha="${feature}"]`).getAttribute('aria-selected')).toBe('true');
    await picked.waitFor({ state: 'detached' });
  });
});

describe('the remote dialog', () => {
  it('tests a file:// remote and adds it', async () => {
    await runCommand(page, 'Add Remote');
    const dialog = page.getByRole('dialog', { name: 'Add remote' });
    await dialog.waitFor();
    const url = `file://${bare}`;
    await dialog.getByLabel('URL', { exact: true }).fill(url);
    await expect.poll(() => dialog.getByLabel('Name', { exact: true }).inputValue()).toBe('origin');
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await dialog.getByText('Reached it. 2 branches.').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'remote-dialog-light.png') });
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(git(repo, 'remote', '-v').trim().split('\n')).toEqual([`origin\t${url} (fetch)`, `origin\t${url} (push)`]);

    // The sidebar's remote menu edits it in the same dialog.
    const folder = page.locator(`[data-repo-view="${repo}"] [data-remote="origin"]`);
    await folder.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit origin…' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit origin' });
    await expect.poll(() => edit.getByLabel('URL', { exact: true }).inputValue()).toBe(url);
    await page.keyboard.press('Escape');
    await edit.waitFor({ state: 'detached' });
  });
});

describe('the Repository menu', () => {
  it('offers opening, cloning and creating, and Init opens the new repository view with its drop zone', async () => {
    await page.locator(`[data-repo-view="${repo}"] [data-repo-menu]`).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').allTextContents();
    // Between the opening entries and the switcher sits the entry allowing the repository's AI tool
    // (named once the tool is known).
    expect(items.map((t) => t.replace(/Ctrl.*$/, '').trim())).toEqual([
      'Open repository\u2026',
      'Clone\u2026',
      'Init\u2026',
      expect.stringMatching(/^Allow \S+ in this repository$/),
      'Switch repository\u2026',
    ]);
    await menu.getByRole('menuitem', { name: /^Init/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Repository' });
    await dialog.getByText('Or drop a folder here').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});
