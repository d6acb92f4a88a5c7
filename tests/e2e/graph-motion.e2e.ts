// The commit graph against `vorn --headless` on a long history, previews of an added image
// and of Markdown, and the motion of rows leaving the history after an outside reset or with
// a deleted branch.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-motion-'));
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

async function openRepo(repo: string, motion = false): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
  });
  const page = await openWindow(browser, vorn, { first: true }, 'light', motion);
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page };
}

const commits = (page: Page) => page.getByRole('listbox', { name: 'Commits' });
const graphRow = (page: Page, index: number) => commits(page).locator(`#graph-row-${index}`);
const selected = (page: Page) => commits(page).getAttribute('aria-activedescendant');

/** A linear history of `count` empty commits on main, written in one fast-import run, with a commit-graph file. */
function longHistory(name: string, count: number): string {
  const repo = join(root, name);
  spawnSync('git', ['init', '-q', '-b', 'main', repo]);
  const parts: string[] = [];
  for (let i = 1; i <= count; i++) {
    const message = `commit ${i}\n`;
    parts.push(`commit refs/heads/main\nmark :${i}\ncommitter T <t@x> ${1_600_000_000 + i * 60} +0000\ndata ${Buffer.byteLength(message)}\n${message}${i > 1 ? `from :${i - 1}\n` : ''}\n`);
  }
  const r = spawnSync('git', ['fast-import', '--quiet'], { cwd: repo, input: parts.join('') });
  if (r.status !== 0) throw new Error(`fast-import: ${r.stderr}`);
  git(repo, 'commit-graph', 'write', '--reachable');
  return repo;
}

describe('a 5,000-commit history', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = longHistory('long', 5000);
    // A tag far below the first page, for the sidebar to locate.
    git(repo, 'tag', 'deep', 'main~4000');
    ({ vorn, page } = await openRepo(repo));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  /** Rows drawn against rows that fit in the list. */
  const drawn = () =>
    commits(page).evaluate((list) => ({ rows: list.querySelectorAll('[role="option"]').length, fits: Math.ceil(list.clientHeight / 36) + 1 }));

  it('selects the root with one End press once its page arrives, and keeps the rows drawn to the window', async () => {
    await graphRow(page, 0).locator('[data-message]').waitFor();
    const before = await drawn();
    expect(before.rows).toBeLessThanOrEqual(before.fits + 20);
    await graphRow(page, 0).click();
    // The commit-graph file lets the first page count the whole history: End goes to the last
    // row at once, and selects it when its page arrives.
    await page.keyboard.press('End');
    await expect.poll(() => selected(page)).toBe('graph-row-4999');
    await expect.poll(() => graphRow(page, 4999).getAttribute('data-sha')).toBe(git(repo, 'rev-list', '--max-parents=0', 'HEAD').trim());
    const after = await drawn();
    expect(after.rows).toBeLessThanOrEqual(after.fits + 20);
  });

  it('steps Down onto the first row of the next page', async () => {
    await page.keyboard.press('Home');
    await expect.poll(() => selected(page)).toBe('graph-row-0');
    // Row 299 is the last of the first page; bring it to the top of the list and select it.
    await commits(page).evaluate((list) => (list.scrollTop = 299 * 36));
    await graphRow(page, 299).click();
    await expect.poll(() => selected(page)).toBe('graph-row-299');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => selected(page)).toBe('graph-row-300');
    await expect.poll(() => graphRow(page, 300).getAttribute('data-sha')).toBe(git(repo, 'rev-parse', 'main~300').trim());
    const now = await drawn();
    expect(now.rows).toBeLessThanOrEqual(now.fits + 20);
  });

  it('shows how many commits are picked, and clears them', async () => {
    await graphRow(page, 301).click({ modifiers: ['Control'] });
    await graphRow(page, 302).click({ modifiers: ['Control'] });
    const picked = page.getByRole('complementary', { name: 'Selection' }).filter({ has: page.getByRole('heading', { name: '3 commits selected' }) });
    await picked.waitFor();
    await expect.poll(() => commits(page).locator('[data-picked]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-index')))).toEqual(['300', '301', '302']);
    await picked.getByRole('button', { name: 'Clear' }).click();
    await picked.waitFor({ state: 'detached' });
    await expect.poll(() => commits(page).locator('[data-picked]').count()).toBe(0);
  });

  it('locates a tagged commit far below from the sidebar, selecting it and clearing the picks', async () => {
    const picked = page.getByRole('complementary', { name: 'Selection' }).filter({ has: page.getByRole('heading', { name: '2 commits selected' }) });
    await commits(page).evaluate((list) => (list.scrollTop = 0));
    await graphRow(page, 1).click();
    await graphRow(page, 2).click({ modifiers: ['Control'] });
    await picked.waitFor();
    await page.getByRole('tree', { name: 'Branches and tags' }).locator('[data-item="deep"]').click();
    await expect.poll(() => selected(page)).toBe('graph-row-4000');
    await expect.poll(() => graphRow(page, 4000).getAttribute('data-sha')).toBe(git(repo, 'rev-parse', 'main~4000').trim());
    await picked.waitFor({ state: 'detached' });
  });

  it('drops a picked commit that leaves the history, and moves the others to their new rows', async () => {
    await commits(page).evaluate((list) => (list.scrollTop = 0));
    await graphRow(page, 2).click();
    await graphRow(page, 0).click({ modifiers: ['Control'] });
    await graphRow(page, 1).click({ modifiers: ['Control'] });
    await page.getByRole('complementary', { name: 'Selection' }).filter({ has: page.getByRole('heading', { name: '3 commits selected' }) }).waitFor();
    const pickedRows = () => commits(page).locator('[data-picked]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-index')));
    await expect.poll(() => pickedRows()).toEqual(['0', '1', '2']);
    // The newest commit goes away outside the app; every row below moves up by one.
    git(repo, 'reset', '-q', '--hard', 'main~1');
    await page.getByRole('complementary', { name: 'Selection' }).filter({ has: page.getByRole('heading', { name: '2 commits selected' }) }).waitFor();
    await expect.poll(pickedRows).toEqual(['0', '1']);
    await expect.poll(() => graphRow(page, 0).getAttribute('data-sha')).toBe(git(repo, 'rev-parse', 'main').trim());
  });
});

describe('previews', () => {
  // A 1×1 PNG.
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

  it('shows an added image as "Added" before with swipe disabled, and a javascript: link as text', async () => {
    const repo = makeRepo(root, 'previews');
    writeFileSync(join(repo, 'logo.png'), PNG);
    writeFileSync(join(repo, 'notes.md'), '# Notes\n\n[run me](javascript:alert(1)) and [site](https://example.com)\n');
    const { vorn, page } = await openRepo(repo);
    try {
      const file = (path: string) => page.getByRole('listbox', { name: 'Unstaged files' }).locator(`[data-path="${path}"]`);
      await file('logo.png').click();
      const pane = page.locator('[data-diff-path="logo.png"]');
      await pane.getByRole('group', { name: 'Diff or preview' }).getByRole('button', { name: 'Preview' }).click();
      const before = pane.getByRole('region', { name: 'Before' });
      await expect.poll(() => before.textContent()).toBe('BeforeAdded');
      await pane.getByRole('region', { name: 'After' }).locator('img').waitFor();
      await expect.poll(() => pane.getByRole('group', { name: 'Image layout' }).getByRole('button', { name: 'Swipe' }).isDisabled()).toBe(true);
      await expect.poll(() => pane.getByRole('region', { name: 'After' }).locator('header').textContent()).toMatch(/^After1×1 · \d+ B$/);

      await file('notes.md').click();
      const md = page.locator('[data-diff-path="notes.md"]');
      await md.getByRole('group', { name: 'Diff or preview' }).getByRole('button', { name: 'Preview' }).click();
      const paragraph = md.locator('.vorn-markdown p');
      await expect.poll(() => paragraph.textContent()).toBe('run me and site');
      await expect.poll(() => md.locator('.vorn-markdown a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))).toEqual(['https://example.com']);
      await expect.poll(() => md.locator('.vorn-markdown h1').textContent()).toBe('Notes');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

/** Starts recording whether any ghost row is drawn from now on. */
const watchGhosts = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { sawGhost: boolean };
    w.sawGhost = false;
    new MutationObserver(() => {
      if (document.querySelector('[data-ghosts] [data-ghost]')) w.sawGhost = true;
    }).observe(document.body, { subtree: true, childList: true });
  });
const sawGhost = (page: Page) => page.evaluate(() => (window as unknown as { sawGhost: boolean }).sawGhost);

describe('motion after an outside reset', () => {
  it.each([
    ['reduced motion draws no ghost', false],
    ['motion plays and ends with an empty ghost layer', true],
  ])('%s', async (_, motion) => {
    const repo = makeRepo(root, motion ? 'reset-motion' : 'reset-still');
    for (const n of ['a', 'b']) {
      writeFileSync(join(repo, `${n}.txt`), `${n}\n`);
      git(repo, 'add', `${n}.txt`);
      git(repo, 'commit', '-q', '-m', `add ${n}`);
    }
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    const { vorn, page } = await openRepo(repo, motion);
    try {
      await expect.poll(() => graphRow(page, 0).getAttribute('data-sha')).toBe(head);
      await watchGhosts(page);
      git(repo, 'reset', '--soft', 'HEAD~1');
      // The undone commit's change is back as a working change on top, and its row is gone.
      await expect.poll(() => graphRow(page, 0).getAttribute('data-sha')).toBe('wip');
      await expect.poll(() => commits(page).locator(`[data-sha="${head}"]`).count()).toBe(0);
      await expect.poll(() => graphRow(page, 1).getAttribute('data-sha')).toBe(git(repo, 'rev-parse', 'HEAD').trim());
      if (motion) {
        await expect.poll(() => sawGhost(page)).toBe(true);
        await expect.poll(() => page.locator('[data-ghosts] [data-ghost]').count()).toBe(0);
        await expect.poll(() => page.locator('[data-ghosts] [data-sources] > *').count()).toBe(0);
      } else {
        await expect.poll(() => sawGhost(page)).toBe(false);
        await expect.poll(() => page.locator('[data-ghosts]').count()).toBe(0);
      }
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('a branch deleted with motion', () => {
  it('fades its commit, plays its row out, and then the commit it grew from glows', async () => {
    const repo = makeRepo(root, 'delete-motion');
    git(repo, 'checkout', '-q', '-b', 'topic');
    writeFileSync(join(repo, 'topic.txt'), 'topic\n');
    git(repo, 'add', 'topic.txt');
    git(repo, 'commit', '-q', '-m', 'topic work');
    git(repo, 'checkout', '-q', 'main');
    const tip = git(repo, 'rev-parse', 'topic').trim();
    const base = git(repo, 'rev-parse', 'main').trim();
    const { vorn, page } = await openRepo(repo, true);
    try {
      await commits(page).locator(`[data-sha="${tip}"]`).waitFor();
      await page.evaluate(() => {
        const w = window as unknown as { glowedOn: string[] };
        w.glowedOn = [];
        new MutationObserver((records) => {
          for (const r of records)
            for (const n of r.addedNodes)
              if (n instanceof HTMLElement && n.classList.contains('vorn-glow')) w.glowedOn.push(n.closest('[data-sha]')?.getAttribute('data-sha') ?? '');
        }).observe(document.body, { subtree: true, childList: true });
      });
      await watchGhosts(page);
      const item = page.getByRole('tree', { name: 'Branches and tags' }).locator('[data-item="topic"]');
      await item.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Delete topic…', exact: true }).click();
      await page.getByRole('alertdialog', { name: 'Delete branch topic?' }).getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('alertdialog', { name: "topic has commits that aren't on any other branch. Delete anyway?" }).getByRole('button', { name: 'Delete anyway' }).click();
      await commits(page).locator(`[data-sha="${tip}"]`).waitFor({ state: 'detached' });
      await expect.poll(() => sawGhost(page)).toBe(true);
      await expect.poll(() => page.evaluate(() => (window as unknown as { glowedOn: string[] }).glowedOn)).toContain(base);
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
