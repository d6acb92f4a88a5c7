// The repository screen's panes against `vorn --headless`: a changed picture opens on its
// preview with both versions measured, a pane that fails to draw says so in its place while
// the rest of the window works, and a merge a git hook stopped shows what the hook printed.

import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { APP_FOLDER, ROOT, git, makeRepo, openWindow, projectVersion, shootBothLooks, startBrowser, startHeadless, type Browser, type Headless } from './support';

export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/panes');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-panes-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

function commit(repo: string, file: string, text: string, message: string): void {
  writeFileSync(join(repo, file), text);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', message);
}

async function openRepo(repo: string, env?: NodeJS.ProcessEnv): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    ...(env ? { env: () => env } : {}),
  });
  const page = await openWindow(browser, vorn, { first: true });
  await page.waitForSelector(`[data-repo-view="${repo}"] .vorn-statusbar`);
  return { vorn, page };
}

/** Everything the program wrote to its log folder. */
function logText(vorn: Headless): string {
  const folder = join(vorn.home, 'state', APP_FOLDER, 'logs');
  return existsSync(folder) ? readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8')).join('') : '';
}

const svg = (w: number, h: number, fill: string) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${fill}"/></svg>\n`;

const commits = (page: Page) => page.getByRole('listbox', { name: 'Commits' });
const details = (page: Page) => page.getByRole('complementary', { name: /^(Commit|Stash) details$/ });

describe('the preview of a changed picture', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = makeRepo(root, 'pictures');
    commit(repo, 'icon.svg', svg(40, 20, '#c33'), 'Add the icon');
    commit(repo, 'notes.md', '# Notes\n', 'Add notes');
    commit(repo, 'icon.svg', svg(60, 30, '#3c3'), 'Grow the icon');
    commit(repo, 'notes.md', '# Notes\n\nMore.\n', 'More notes');
    ({ vorn, page } = await openRepo(repo));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('opens on "Preview" with the sizes of both versions, and Markdown opens on "Diff"', async () => {
    const grown = git(repo, 'rev-parse', 'HEAD~1').trim();
    await commits(page).locator(`[data-sha="${grown}"]`).click();
    await expect.poll(() => details(page).getByRole('heading', { level: 2 }).textContent()).toBe('Grow the icon');
    await details(page).getByRole('listbox', { name: 'Files' }).locator('[data-path="icon.svg"]').click();
    const pane = page.locator('[data-diff-side="commit"][data-diff-path="icon.svg"]');
    const mode = pane.getByRole('group', { name: 'Diff or preview' });
    await expect.poll(() => mode.getByRole('button', { name: 'Preview' }).getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => pane.getByRole('region', { name: 'Before' }).locator('header').textContent()).toMatch(/^Before40×20 · \d+ B$/);
    await expect.poll(() => pane.getByRole('region', { name: 'After' }).locator('header').textContent()).toMatch(/^After60×30 · \d+ B$/);
    expect(await page.getByText('Something went wrong').count()).toBe(0);
    // The preview has no lines to lay out or to compare without white space.
    expect(await pane.getByRole('group', { name: 'Diff layout' }).count()).toBe(0);
    expect(await pane.getByText('Ignore whitespace').count()).toBe(0);
    for (const size of [
      { width: 1440, height: 900 },
      { width: 1100, height: 700 },
    ]) {
      await page.setViewportSize(size);
      await shootBothLooks(page, ARTIFACTS, `preview-${size.width}`);
    }
    await mode.getByRole('button', { name: 'Diff' }).click();
    await pane.getByRole('group', { name: 'Diff layout' }).waitFor();

    const more = git(repo, 'rev-parse', 'HEAD').trim();
    await commits(page).locator(`[data-sha="${more}"]`).click();
    await details(page).getByRole('listbox', { name: 'Files' }).locator('[data-path="notes.md"]').click();
    const notes = page.locator('[data-diff-side="commit"][data-diff-path="notes.md"]');
    await expect.poll(() => notes.getByRole('group', { name: 'Diff or preview' }).getByRole('button', { name: 'Diff' }).getAttribute('aria-pressed')).toBe('true');
    await notes.getByRole('group', { name: 'Diff layout' }).waitFor();
  });
});

describe('a pane that fails to draw', () => {
  it('shows its failure in its place while the sidebar and the details still work', async () => {
    const repo = makeRepo(root, 'failing');
    commit(repo, 'a.txt', 'a\n', 'Second');
    const { vorn, page } = await openRepo(repo, { VORN_CRASH_TEST: 'render-graph' });
    try {
      const view = page.locator(`[data-repo-view="${repo}"]`);
      await view.getByText('This panel hit an error.').waitFor();
      expect(await page.getByText('Something went wrong').count()).toBe(0);
      // The graph's pane holds the failure; the tree of refs and the toolbar still answer.
      expect(await view.locator('.vorn-graph-area').count()).toBe(0);
      const tree = page.getByRole('tree', { name: 'Branches and tags' });
      await tree.locator('[data-item="main"]').waitFor();
      await view.getByRole('button', { name: 'Try again' }).waitFor();
      await expect.poll(() => logText(vorn)).toContain('render error Error in graph');
      await shootBothLooks(page, ARTIFACTS, 'graph-failed');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('a merge a git hook stopped', () => {
  it('shows the hook\'s output in a scrolling box under the notice', async () => {
    const repo = makeRepo(root, 'hooked');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    git(repo, 'checkout', '-q', '-b', 'extra');
    commit(repo, 'extra.txt', 'extra\n', 'Extra work');
    git(repo, 'checkout', '-q', 'main');
    commit(repo, 'main.txt', 'main\n', 'Main work');
    const hook = join(repo, '.git/hooks/pre-merge-commit');
    const lines = Array.from({ length: 40 }, (_, i) => `echo "lint: line ${i + 1} is too long" >&2`).join('\n');
    writeFileSync(hook, `#!/bin/sh\n${lines}\necho "no merges today" >&2\nexit 1\n`);
    chmodSync(hook, 0o755);
    const { vorn, page } = await openRepo(repo);
    try {
      const before = git(repo, 'rev-parse', 'HEAD').trim();
      const tree = page.getByRole('tree', { name: 'Branches and tags' });
      await tree.locator('[data-item="extra"]').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Merge extra into main' }).click();
      const strip = page.locator('[data-notice="hookFailed"]');
      await strip.getByText('A git hook stopped the merge.').waitFor();
      const output = strip.getByLabel('Hook output');
      await expect.poll(() => output.textContent()).toContain('no merges today');
      expect(await output.textContent()).toContain('lint: line 1 is too long');
      const box = await output.evaluate((el) => {
        const style = getComputedStyle(el);
        const strip = el.closest('[data-notice]')!.getBoundingClientRect();
        const text = el.closest('[data-notice]')!.querySelector('[role="alert"]')!.getBoundingClientRect();
        return {
          height: el.getBoundingClientRect().height,
          scrolls: el.scrollHeight > el.clientHeight,
          overflow: style.overflowY,
          font: style.fontFamily,
          // Below the sentence, across the strip.
          below: el.getBoundingClientRect().top >= text.bottom,
          spare: strip.width - el.getBoundingClientRect().width,
        };
      });
      expect(box.below).toBe(true);
      expect(box.spare).toBeLessThan(40);
      expect(box.height).toBeLessThanOrEqual(200);
      expect(box.scrolls).toBe(true);
      expect(box.overflow).toBe('auto');
      expect(box.font.toLowerCase()).toContain('mono');
      expect(git(repo, 'rev-parse', 'HEAD').trim()).toBe(before);
      for (const size of [
        { width: 1440, height: 900 },
        { width: 1100, height: 700 },
      ]) {
        await page.setViewportSize(size);
        await shootBothLooks(page, ARTIFACTS, `hook-output-${size.width}`);
      }
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
