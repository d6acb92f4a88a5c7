// The context menus from the keyboard against `vorn --headless`, checked with git: each menu
// gives its first enabled item the focus as it opens, so a cherry-pick from a graph row and a
// first push that sets the upstream are done with keys alone, and a dialog opened from a tab's
// or a group chip's menu hands the focus back to that tab or chip as it closes.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/menus');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-menus-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

function commit(repo: string, file: string, text: string, message: string): string {
  writeFileSync(join(repo, file), text);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', message);
  return git(repo, 'rev-parse', 'HEAD').trim();
}

/** The open menu's name, the item that holds the focus and the menu's first enabled item. */
const menuFocus = (page: Page) =>
  page.evaluate(() => {
    const menu = document.querySelector('[role="menu"]');
    const first = menu?.querySelector('[role="menuitem"]:not([aria-disabled])');
    const focused = document.activeElement;
    return {
      menu: menu?.getAttribute('aria-label') ?? null,
      focused: focused?.getAttribute('role') === 'menuitem' ? focused.textContent : null,
      first: first?.textContent ?? null,
    };
  });

/** Waits for a menu named `name` whose first enabled item holds the focus. */
async function expectMenuFocused(page: Page, name: string | RegExp): Promise<void> {
  await page.getByRole('menu', { name }).waitFor();
  await expect.poll(async () => {
    const m = await menuFocus(page);
    return m.focused !== null && m.focused === m.first;
  }).toBe(true);
}

/** Moves down the open menu with ArrowDown until the focused item's text starts with `label`. */
async function arrowTo(page: Page, label: string): Promise<void> {
  for (let i = 0; i < 40; i++) {
    const text = await page.evaluate(() => document.activeElement?.textContent ?? '');
    if (text.startsWith(label)) return;
    await page.keyboard.press('ArrowDown');
  }
  throw new Error(`no menu item ${label}`);
}

const focusedAttr = (page: Page, name: string) => page.evaluate((n) => document.activeElement?.closest(`[${n}]`)?.getAttribute(n) ?? null, name);

describe('context menus from the keyboard', () => {
  let repo: string;
  let remote: string;
  let picked: string;
  let vorn: Headless;
  let page: Page;
  const commits = () => page.getByRole('listbox', { name: 'Commits' });
  const selected = () => commits().locator('[aria-selected="true"][data-sha]').evaluateAll((rows) => rows[0]?.getAttribute('data-sha') ?? null);

  beforeAll(async () => {
    repo = makeRepo(root, 'menus');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    remote = join(root, 'origin.git');
    git(root, 'init', '-q', '--bare', remote);
    git(repo, 'remote', 'add', 'origin', `file://${remote}`);
    git(repo, 'push', '-q', '-u', 'origin', 'main');
    git(repo, 'tag', 'v1');
    git(repo, 'checkout', '-q', '-b', 'pick-me');
    picked = commit(repo, 'picked.txt', 'picked\n', 'Commit to pick');
    git(repo, 'checkout', '-q', '-b', 'feature', 'main');
    commit(repo, 'feature.txt', 'feature\n', 'Feature work');
    writeFileSync(join(repo, 'loose.txt'), 'loose\n');
    vorn = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo}"] .vorn-statusbar`);
    await commits().locator(`[data-sha="${picked}"]`).waitFor();
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it("focuses the first item of a graph row's menu from Shift+F10, the menu key and a right click; ArrowDown stays in the menu", async () => {
    await commits().focus();
    await page.keyboard.press('Home');
    // Past the working changes' row, to a commit.
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => selected()).not.toBe('wip');
    const before = await selected();
    for (const open of ['Shift+F10', 'ContextMenu', 'click'] as const) {
      // The graph holds the focus again once the last menu closed by Escape.
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)).toBe('Commits');
      if (open === 'click') await commits().locator(`[data-sha="${before}"]`).click({ button: 'right' });
      else await page.keyboard.press(open);
      await page.getByRole('menu').waitFor();
      await expect.poll(async () => {
        const m = await menuFocus(page);
        return m.focused !== null && m.focused === m.first;
      }).toBe(true);
      await page.keyboard.press('ArrowDown');
      expect(await selected()).toBe(before);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
  });

  it('cherry-picks a commit of another branch with the keyboard alone', async () => {
    await commits().focus();
    await page.keyboard.press('Home');
    for (let i = 0; i < 10 && (await selected()) !== picked; i++) await page.keyboard.press('ArrowDown');
    expect(await selected()).toBe(picked);
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').waitFor();
    await arrowTo(page, 'Cherry-pick this commit');
    await page.keyboard.press('Enter');
    await expect.poll(() => git(repo, 'log', '-1', '--format=%s', 'feature').trim()).toBe('Commit to pick');
    expect(git(repo, 'rev-parse', 'feature~1').trim()).not.toBe(picked);
  });

  it("focuses the first item of a tag's menu in the refs tree and of a file row's menu", async () => {
    const tree = page.getByRole('tree', { name: 'Branches and tags' });
    const tag = tree.locator('[data-item="v1"]');
    await tag.waitFor();
    await tag.focus();
    await page.keyboard.press('Shift+F10');
    await expectMenuFocused(page, 'Reference actions');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    await commits().locator('[data-sha="wip"]').click();
    const files = page.getByRole('listbox', { name: 'Unstaged files' });
    await files.locator('[data-path="loose.txt"]').click();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').waitFor();
    await expect.poll(async () => {
      const m = await menuFocus(page);
      return m.focused !== null && m.focused === m.first;
    }).toBe(true);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
  });

  it('focuses the first item of "Pull options"', async () => {
    await page.locator('[data-tool="pullOptions"]').focus();
    await page.keyboard.press('Enter');
    await expectMenuFocused(page, 'Pull options');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await expect.poll(() => focusedAttr(page, 'data-tool')).toBe('pullOptions');
  });

  it('pushes a branch without an upstream from "Push to" with the keyboard alone, and sets its upstream', async () => {
    const push = page.locator(`[data-repo-view="${repo}"] [data-tool="push"]`);
    await expect.poll(() => push.isEnabled()).toBe(true);
    await push.focus();
    await page.keyboard.press('Enter');
    await expectMenuFocused(page, 'Push to');
    expect((await menuFocus(page)).focused).toBe('origin');
    await page.keyboard.press('Enter');
    await expect.poll(() => git(repo, 'config', '--get', 'branch.feature.remote').trim()).toBe('origin');
    expect(git(remote, 'rev-parse', 'refs/heads/feature').trim()).toBe(git(repo, 'rev-parse', 'feature').trim());
  });

  /**
   * From the focused element's menu, opens the dialog of `item` and closes it twice, by Escape and
   * then by Enter after typing `text`; each time `holdsFocus` must come true.
   */
  async function dialogTwice(opener: () => Promise<void>, item: string, text: string, holdsFocus: () => Promise<boolean>): Promise<void> {
    for (const close of ['Escape', 'Enter'] as const) {
      await opener();
      await page.keyboard.press('Shift+F10');
      await page.getByRole('menu').waitFor();
      await expect.poll(async () => (await menuFocus(page)).focused !== null).toBe(true);
      await arrowTo(page, item);
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      if (close === 'Enter') await page.keyboard.type(text);
      await page.keyboard.press(close);
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(holdsFocus).toBe(true);
    }
  }

  it("gives the focus back to the tab when a dialog from the tab's menu closes by Escape or Enter", async () => {
    const tab = page.locator(`[data-tab-path="${repo}"]`);
    await dialogTwice(() => tab.focus(), 'Set alias…', 'aliased', async () => (await focusedAttr(page, 'data-tab-path')) === repo);
    await expect.poll(() => tab.textContent()).toContain('aliased');
  });

  it("gives the focus back to the group's chip when a dialog from the chip's menu closes", async () => {
    const tab = page.locator(`[data-tab-path="${repo}"]`);
    await tab.focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').waitFor();
    await arrowTo(page, 'Add to group');
    await page.keyboard.press('ArrowRight');
    await arrowTo(page, 'New group…');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'New group' }).waitFor();
    await page.keyboard.type('Team');
    await page.keyboard.press('Enter');
    const chip = page.locator('.vorn-chip-area .vorn-chip').filter({ hasText: 'Team' });
    await chip.waitFor();
    // The tab moved into the chip: the chip's button holds the focus now.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('vorn-chip-button') ?? false)).toBe(true);
    const chipFocused = () => page.evaluate(() => (document.activeElement?.classList.contains('vorn-chip-button') && document.activeElement.textContent?.includes('Team')) || false);
    await dialogTwice(() => chip.getByRole('button').first().focus(), 'Rename group…', 'Team B', chipFocused);
    await expect.poll(() => chip.textContent()).toContain('Team B');
  });
});
