// The main window before any repository view, against `vorn --headless`: tabs reopened
// from the settings, the tab keys, a second start's path, the start page's library with
// removal and undo, the theme, and the screen shown when git is missing until git is found.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, makeRepo, openWindow, projectVersion, runCommand, savedSettings, startBrowser, startHeadless, vornExecutable, type Browser, type Headless } from './support';

/** Screenshots of the light and dark runs are kept here after the tests. */
export const SCREENSHOTS = join(ROOT, 'build/e2e-screenshots');

let browser: Browser;

beforeAll(async () => {
  browser = await startBrowser();
  mkdirSync(SCREENSHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
});

const tabPaths = (page: Page) => page.$$eval('[role="tablist"] [data-tab-path]', (tabs) => tabs.map((t) => t.getAttribute('data-tab-path')));
const selectedTab = (page: Page) => page.getAttribute('[role="tablist"] [aria-selected="true"]', 'data-tab-path');

describe('the window with a library', () => {
  let vorn: Headless;
  let repos: { alpha: string; beta: string; gamma: string };
  const launch = { first: true };
  let page: Page;

  beforeAll(async () => {
    const root = mkdtempSync(join(tmpdir(), 'vorn-e2e-repos-'));
    repos = { alpha: makeRepo(root, 'alpha'), beta: makeRepo(root, 'beta'), gamma: makeRepo(root, 'gamma') };
    vorn = await startHeadless({
      prepare: (_home, config) => {
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repos.alpha, repos.beta], lastOpenRepo: repos.beta, lastSeenVersion: projectVersion() }, null, 2));
      },
    });
    page = await openWindow(browser, vorn, launch);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('reopens both tabs of the settings, with the last open repository shown', async () => {
    await expect.poll(() => tabPaths(page)).toEqual([repos.alpha, repos.beta]);
    await expect.poll(() => selectedTab(page)).toBe(repos.beta);
    // The tab was read: its layer stands in the content area.
    await page.waitForSelector(`.vorn-repo-layer[data-path="${repos.beta}"]`, { state: 'attached' });
  });

  it('cycles the tabs with Ctrl+Tab and Ctrl+Shift+Tab and closes the shown one with Ctrl+W', async () => {
    await page.keyboard.press('Control+Tab');
    await expect.poll(() => selectedTab(page)).toBe(repos.alpha);
    // The start tab exists only while no repository is open, so the keys wrap between the two.
    await page.keyboard.press('Control+Tab');
    await expect.poll(() => selectedTab(page)).toBe(repos.beta);
    await page.keyboard.press('Control+Shift+Tab');
    await expect.poll(() => selectedTab(page)).toBe(repos.alpha);
    await page.keyboard.press('Control+w');
    await expect.poll(() => tabPaths(page)).toEqual([repos.beta]);
    await expect.poll(() => selectedTab(page)).toBe(repos.beta);
    // The open tabs are saved after the change.
    const settings = () => savedSettings<{ openTabs: string[] }>(vorn);
    await expect.poll(() => settings().openTabs).toEqual([repos.beta]);
  });

  it("adds a tab for a second start's path", async () => {
    const second = spawn(vornExecutable(), [repos.gamma], { cwd: vorn.home, env: vorn.env, stdio: 'ignore' });
    expect(await new Promise((resolve) => second.once('exit', resolve))).toBe(0);
    await expect.poll(() => tabPaths(page)).toEqual([repos.beta, repos.gamma]);
    await expect.poll(() => selectedTab(page)).toBe(repos.gamma);
  });

  it('lists the library on the start page, and brings a removed entry back with Undo', async () => {
    await page.keyboard.press('Control+t');
    await page.waitForSelector('[data-testid="start-page"]');
    const rows = () => page.$$eval('[role="listbox"][aria-label="Library"] [role="option"]', (r) => r.map((o) => o.getAttribute('data-path')).sort());
    await expect.poll(rows).toEqual([repos.alpha, repos.beta, repos.gamma].sort());
    const opened = await page.getAttribute(`[role="option"][data-path="${repos.alpha}"]`, 'aria-label');
    expect(opened).toMatch(/^alpha, main, /);

    // The filter box holds the focus; Down moves to the row, the removal chord removes it.
    await page.fill('.vorn-filter', 'alph');
    await expect.poll(rows).toEqual([repos.alpha]);
    await page.keyboard.press('Escape');
    await page.fill('.vorn-filter', '');
    await page.click(`[role="option"][data-path="${repos.alpha}"]`, { button: 'right' });
    await page.click('[role="menuitem"]:has-text("Remove from library")');
    await expect.poll(rows).toEqual([repos.beta, repos.gamma].sort());
    await expect.poll(() => page.textContent('.vorn-notice')).toContain('Removed alpha from the library');

    await page.click('.vorn-notice button:has-text("Undo")');
    await expect.poll(rows).toEqual([repos.alpha, repos.beta, repos.gamma].sort());
    const library = JSON.parse(readFileSync(join(vorn.home, 'config/com.tamsk.vorn/library.json'), 'utf8')) as { repos?: unknown; entries?: Array<{ path: string; lastOpened: string | null }> };
    const back = (library.entries ?? (library.repos as Array<{ path: string; lastOpened: string | null }>)).find((e) => e.path === repos.alpha);
    // Its dates came back with it.
    expect(back?.lastOpened).toMatch(/^\d{4}-\d\d-\d\dT/);
  });

  it('marks the document "dark" only in the dark run', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const shown = await openWindow(browser, vorn, launch, scheme);
      await shown.waitForSelector('[data-testid="workspace"]');
      await shown.keyboard.press('Control+t');
      await shown.waitForSelector('[data-testid="start-page"] [role="option"]');
      await expect.poll(() => shown.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(scheme === 'dark');
      await shown.screenshot({ path: join(SCREENSHOTS, `window-${scheme}.png`) });
      await shown.close();
    }
  });

  it('plays the launch and the tab and list motion without a page error', async () => {
    const shown = await openWindow(browser, vorn, launch, 'light', true);
    const errors: string[] = [];
    shown.on('pageerror', (e) => errors.push(String(e)));
    await shown.waitForSelector('[data-testid="workspace"]');
    await shown.keyboard.press('Control+t');
    await shown.waitForSelector('[data-testid="start-page"] [role="option"]');
    await shown.click(`[role="option"][data-path="${repos.gamma}"]`, { button: 'right' });
    await shown.click('[role="menuitem"]:has-text("Remove from library")');
    await shown.click('.vorn-notice button:has-text("Undo")');
    await shown.waitForSelector(`[role="option"][data-path="${repos.gamma}"]`);
    await shown.keyboard.press('Control+w');
    await shown.keyboard.press('Control+1');
    await shown.waitForSelector('[role="tablist"] [aria-selected="true"][data-tab-path]');
    expect(errors).toEqual([]);
    await shown.close();
  });

  it('runs a command from the palette: the theme follows and is saved', async () => {
    const settings = () => savedSettings<{ preferences: { theme: string } }>(vorn);
    const shown = await openWindow(browser, vorn, launch);
    await shown.waitForSelector('[data-testid="workspace"]');
    await runCommand(shown, 'theme: dark');
    await expect.poll(() => shown.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    await expect.poll(() => settings().preferences.theme).toBe('dark');
    await runCommand(shown, 'theme: light');
    await expect.poll(() => shown.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);
    await runCommand(shown, 'theme: sys');
    await expect.poll(() => settings().preferences.theme).toBe('system');
    await shown.close();
  });
});

describe('the window on a first run', () => {
  it('offers to open a first repository, which opens in a tab and joins the library', async () => {
    const root = mkdtempSync(join(tmpdir(), 'vorn-e2e-first-'));
    const repo = makeRepo(root, 'first');
    const vorn = await startHeadless();
    try {
      const page = await openWindow(browser, vorn, { first: true });
      await page.waitForSelector('text=Open your first repository');
      // The tile holds the focus; the headless folder picker answers the repository.
      writeFileSync(vorn.picks, `${JSON.stringify(repo)}\n`);
      await page.keyboard.press('Enter');
      await expect.poll(() => tabPaths(page)).toEqual([repo]);
      await expect.poll(() => selectedTab(page)).toBe(repo);
      await page.keyboard.press('Control+t');
      await page.waitForSelector(`[role="option"][data-path="${repo}"]`);
      await page.close();
    } finally {
      await vorn.stop();
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe('the window when the interface fails to render', () => {
  it('shows the recovery screen', async () => {
    const vorn = await startHeadless({ env: () => ({ VORN_CRASH_TEST: 'render-app' }) });
    try {
      const page = await browser.context.newPage();
      await page.goto(`${vorn.origin}/index.html#${vorn.secrets.main}`);
      await page.waitForSelector('text=Something went wrong');
      await expect.poll(() => page.textContent('body')).toContain('Vorn hit an error in this window. Reload to carry on; your open tabs come back.');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Reload window');
      await page.close();
    } finally {
      await vorn.stop();
    }
  });
});

describe('the window without git', () => {
  let vorn: Headless;
  let empty: string;

  beforeAll(async () => {
    empty = mkdtempSync(join(tmpdir(), 'vorn-e2e-path-'));
    vorn = await startHeadless({ env: () => ({ PATH: empty, SHELL: '/bin/false' }) });
  });

  afterAll(async () => {
    await vorn?.stop();
    rmSync(empty, { recursive: true, force: true });
  });

  it("shows the Git-missing screen with Linux's text and no install command", async () => {
    const page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector('[data-testid="git-missing"]');
    const text = await page.textContent('[data-testid="git-missing"]');
    expect(text).toContain("Git wasn't found");
    expect(text).toContain("Vorn runs the git command-line tool, and it isn't on your PATH.");
    expect(text).toContain('Download it from git-scm.com, then try again.');
    expect(text).not.toContain('Install it from a terminal:');
    await expect.poll(() => page.$('[role="tablist"]')).toBeNull();
    await page.screenshot({ path: join(SCREENSHOTS, 'git-missing.png') });
    await page.close();
  });

  it('leaves the Git-missing screen on "Retry" once git is on the PATH', async () => {
    const page = await openWindow(browser, vorn, { first: false });
    await page.waitForSelector('[data-testid="git-missing"]');
    const real = spawnSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).stdout.trim();
    symlinkSync(real, join(empty, 'git'));
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.waitForSelector('[data-testid="start-page"]');
    await expect.poll(() => page.$('[data-testid="git-missing"]')).toBeNull();
    await page.close();
  });
});
