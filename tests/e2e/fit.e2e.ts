// How the repository view fits its parts in the smallest window (1100 × 700) and a wide one:
// the graph's pills hide no row's text, the column labels stay whole, the diff pane's header
// keeps its name and its controls inside the pane on one line, the new tag's message box is
// three rows high, and a paused merge's notice strip stays one 36 px line.

import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { FakeAi } from './fakeAi';
import { ROOT, crampedButtons, git, makeRepo, openWindow, projectVersion, shootBothLooks, startBrowser, startHeadless, type Browser, type Headless } from './support';

const SHOTS = join(ROOT, 'build/e2e-artifacts/fit');
const SIZES = [
  { width: 1100, height: 700 },
  { width: 1440, height: 900 },
] as const;

let browser: Browser;
let root: string;
let work: string;
let other: string;
let vorn: Headless;
let page: Page;
let fake: FakeAi;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-fit-'));
  mkdirSync(SHOTS, { recursive: true });
  const seed = makeRepo(root, 'seed');
  // Enough commits that the list scrolls a few screens.
  for (let i = 1; i <= 80; i++) git(seed, 'commit', '-q', '--allow-empty', '-m', `A commit whose summary runs across the message column, number ${i}`);
  const bare = join(root, 'fit.git');
  git(root, 'clone', '-q', '--bare', seed, bare);
  work = join(root, 'work');
  other = join(root, 'other');
  git(root, 'clone', '-q', `file://${bare}`, work);
  git(root, 'clone', '-q', `file://${bare}`, other);
  git(work, 'config', 'user.name', 'Tester');
  git(work, 'config', 'user.email', 'tester@example.com');
  writeFileSync(join(work, 'a-file-with-a-rather-long-name-to-show.txt'), 'one\ntwo\n');
  git(work, 'add', '.');
  git(work, 'commit', '-q', '-m', 'the file');
  writeFileSync(join(work, 'a-file-with-a-rather-long-name-to-show.txt'), 'one\nTWO\n');
  fake = new FakeAi();
  vorn = await startHeadless({
    prepare: (home, config) => {
      const aiRepos = { [realpathSync(work)]: ['claude'] };
      writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [work], lastOpenRepo: work, lastSeenVersion: projectVersion(), aiRepos }));
      fake.prepare(home);
    },
    env: () => fake.env(),
  });
  page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize(SIZES[0]);
  await page.waitForSelector(`[data-repo-view="${work}"] .vorn-statusbar`);
});

afterAll(async () => {
  await page?.close();
  await vorn?.stop();
  fake?.dispose();
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const view = () => page.locator(`[data-repo-view="${work}"]`);
const list = () => view().getByRole('listbox', { name: 'Commits' });

/** Both looks of the page at each size, as `{name}-{width}-{look}.png`. */
async function shots(name: string): Promise<void> {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await shootBothLooks(page, SHOTS, `${name}-${size.width}`);
  }
  await page.setViewportSize(SIZES[0]);
}

/** The texts of the shown rows of the graph that lie under the element's box, even in part. */
function coveredRowTexts(pill: Locator): Promise<string[]> {
  return pill.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const listbox = document.querySelector<HTMLElement>('[role="listbox"][aria-label="Commits"]')!;
    const seen = listbox.getBoundingClientRect();
    const covered: string[] = [];
    for (const row of listbox.querySelectorAll<HTMLElement>('[role="option"][data-sha]')) {
      const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        if (node.textContent!.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          // Only what the list shows counts: rows scrolled out of it are hidden anyway.
          const top = Math.max(r.top, seen.top);
          const bottom = Math.min(r.bottom, seen.bottom);
          if (bottom <= top || r.width === 0) continue;
          if (r.left < box.right && r.right > box.left && top < box.bottom && bottom > box.top) covered.push(node.textContent!.trim());
        }
      }
    }
    return [...new Set(covered)];
  });
}

/** How many lines the element's text takes. */
function lineCount(el: Locator): Promise<number> {
  return el.evaluate((node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
  });
}

describe('the graph', () => {
  it("keeps the new commits' pill off the working changes' row", async () => {
    git(other, 'commit', '-q', '--allow-empty', '-m', 'from the other clone');
    git(other, 'push', '-q', 'origin', 'main');
    await list().locator('[data-sha="wip"]').getByText('Uncommitted changes').waitFor();
    await view().locator('[data-tool="pullOptions"]').click();
    await page.getByRole('menuitem', { name: /^Fetch all/ }).click();
    const pill = view().locator('.vorn-graph-news');
    await pill.getByText('1 new commit').waitFor();
    await pill.waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      expect(await coveredRowTexts(pill)).toEqual([]);
    }
    await page.setViewportSize(SIZES[0]);
    await shots('news-pill');
    await pill.click();
    await pill.waitFor({ state: 'detached' });
  });

  it('keeps "Back to top" off the rows as the list scrolls and at its end', async () => {
    const top = view().locator('.vorn-graph-top');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const scroll = (to: 'middle' | 'end') => list().evaluate((el, at) => (el.scrollTop = at === 'end' ? el.scrollHeight : el.clientHeight * 1.5 + 7), to);
      await scroll('middle');
      await expect.poll(() => top.getAttribute('data-shown')).toBe('');
      expect(await coveredRowTexts(top)).toEqual([]);
      await scroll('end');
      await list().getByText('first', { exact: true }).waitFor();
      expect(await coveredRowTexts(top)).toEqual([]);
      if (size.width === 1100) await shootBothLooks(page, SHOTS, 'back-to-top-end-1100');
      await list().evaluate((el) => (el.scrollTop = 0));
      await top.waitFor({ state: 'detached' });
    }
    await page.setViewportSize(SIZES[0]);
  });

  it('shows every column label whole', async () => {
    const labels = view().locator('[role="columnheader"] .vorn-graph-header-label');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await expect.poll(() => labels.evaluateAll((all) => all.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent))).toEqual([]);
    }
    await page.setViewportSize(SIZES[0]);
  });
});

describe("the diff pane's header", () => {
  it('keeps the file name, and its buttons on one line inside the pane', async () => {
    await list().locator('[data-sha="wip"]').dispatchEvent('click');
    await page.getByRole('listbox', { name: 'Unstaged files' }).locator('[data-path="a-file-with-a-rather-long-name-to-show.txt"]').click();
    const head = view().locator('.vorn-diff-head');
    await head.getByRole('button', { name: 'Stage file' }).waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const fit = await head.evaluate((el) => {
        const pane = el.getBoundingClientRect();
        const title = el.querySelector('.vorn-diff-title')!.getBoundingClientRect();
        const controls = [...el.querySelectorAll<HTMLElement>('button, label')].filter((c) => c.getClientRects().length > 0);
        return {
          title: Math.round(title.width),
          past: controls.filter((c) => c.getBoundingClientRect().right > pane.right + 0.5 || c.getBoundingClientRect().left < pane.left - 0.5).map((c) => c.getAttribute('aria-label') ?? c.textContent),
          // The pane's controls stand side by side on one line (below the name where the pane is narrow).
          spread: (() => {
            const centres = [...el.querySelectorAll<HTMLElement>('.vorn-diff-tools > *')].map((c) => c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2);
            return Math.max(...centres) - Math.min(...centres);
          })(),
        };
      });
      expect(fit.past).toEqual([]);
      expect(fit.spread).toBeLessThanOrEqual(2);
      expect(await crampedButtons(head)).toEqual([]);
      // At least the start of a name: about ten characters.
      expect(fit.title).toBeGreaterThanOrEqual(64);
    }
    await page.setViewportSize(SIZES[0]);
    await shots('diff-head');
    await head.getByRole('button', { name: 'Close diff' }).click();
  });
});

describe('the new tag dialog', () => {
  it('gives the message three rows', async () => {
    const row = list().locator('[role="option"][data-sha]:not([data-sha="wip"])').first();
    await row.locator('.vorn-cell').last().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Create tag here…' }).click();
    const dialog = page.getByRole('dialog', { name: /^New tag at/ });
    const message = dialog.getByRole('textbox', { name: /message/i });
    await message.waitFor();
    const [rows, height] = await message.evaluate((el) => {
      const style = getComputedStyle(el);
      return [(el as HTMLTextAreaElement).rows, el.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)];
    });
    const lineHeight = await message.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.2);
    expect(rows).toBe(3);
    expect(height).toBeGreaterThanOrEqual(3 * lineHeight - 1);
    await shots('tag-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

describe("a paused merge's notice strip", () => {
  it('stays one 36 px line with its buttons beside the sentence, cut with its text as the tooltip', async () => {
    git(work, 'checkout', '-q', '--', '.');
    git(work, 'checkout', '-q', '-b', 'side', 'HEAD~1');
    writeFileSync(join(work, 'a-file-with-a-rather-long-name-to-show.txt'), 'side\n');
    git(work, 'add', '.');
    git(work, 'commit', '-q', '-m', 'side');
    git(work, 'checkout', '-q', 'main');
    expect(() => git(work, 'merge', 'side')).toThrow();
    const strip = view().locator('[data-notice="stopped"]');
    const sentence = strip.locator('.vorn-notice-text');
    await sentence.getByText(/^A merge is in progress/).waitFor();
    await strip.getByRole('button', { name: '✦ Resolve with Claude' }).waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await expect.poll(async () => Math.round((await strip.boundingBox())!.height)).toBe(36);
      const box = (await strip.boundingBox())!;
      const buttons = await strip.locator('button').evaluateAll((all) => all.map((b) => ({ name: b.getAttribute('aria-label') ?? b.textContent, box: b.getBoundingClientRect().toJSON() as DOMRect })));
      expect(buttons.map((b) => b.name)).toEqual(expect.arrayContaining(['✦ Resolve with Claude', 'Continue', 'Abort', 'Dismiss']));
      // Every button stands in the strip's one line, right of the sentence.
      const text = (await sentence.boundingBox())!;
      for (const b of buttons) {
        expect(b.box.top).toBeGreaterThanOrEqual(box.y);
        expect(b.box.bottom).toBeLessThanOrEqual(box.y + box.height);
        expect(b.box.right).toBeLessThanOrEqual(box.x + box.width);
        expect(b.box.left).toBeGreaterThanOrEqual(text.x + text.width);
      }
      expect(await lineCount(sentence)).toBe(1);
      expect(await crampedButtons(strip)).toEqual([]);
      expect(await sentence.getAttribute('title')).toBe(await sentence.textContent());
    }
    await page.setViewportSize(SIZES[0]);
    await shots('merge-strip');
  });
});
