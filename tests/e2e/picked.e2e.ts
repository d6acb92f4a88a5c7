// The picked row of a list against `vorn --headless`: the start page's rail, the group
// editor's tree, the settings navigation and the profile list each mark their picked row
// with a colour only; it keeps the size and the layout of the rows beside it.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

let browser: Browser;
let root: string;
let vorn: Headless;
let page: Page;

const entry = (path: string) => ({ path, lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'opened', addedAt: '2026-01-01T00:00:00Z' });

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-picked-'));
  const api = makeRepo(root, 'api');
  const web = makeRepo(root, 'web');
  vorn = await startHeadless({
    prepare: (home, config) => {
      const work = join(home, '.gitconfig-work');
      const other = join(home, '.gitconfig-other');
      writeFileSync(work, '[vorn]\n\tname = Work\n[user]\n\tname = Ann\n\temail = ann@x\n');
      writeFileSync(other, '[vorn]\n\tname = Other\n[user]\n\tname = Olga\n\temail = olga@x\n');
      const groups = [
        { id: 'team', name: 'Team', color: 'secondary', parent: null, repos: [api], profile: null },
        { id: 'side', name: 'Side', color: null, parent: null, repos: [web], profile: null },
      ];
      writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), groups, profileFiles: [work, other] }));
      writeFileSync(join(config, 'library.json'), JSON.stringify({ version: 1, entries: [entry(api), entry(web)] }));
    },
  });
  page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForSelector('[data-testid="start-page"]');
});

afterAll(async () => {
  await page?.close();
  await vorn?.stop();
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

/** The height of each row the selector finds, and whether it is the picked one. */
function rows(selector: string): Promise<{ text: string; picked: boolean; height: number }[]> {
  return page.$$eval(selector, (els) =>
    els.map((el) => ({ text: (el.textContent ?? '').trim(), picked: el.classList.contains('vorn-picked'), height: Math.round(el.getBoundingClientRect().height) })),
  );
}

/** The picked row is one of the rows, as high as every other. */
async function expectPickedLikeSiblings(selector: string): Promise<void> {
  await expect.poll(async () => (await rows(selector)).filter((r) => r.picked).length).toBe(1);
  const found = await rows(selector);
  const plain = found.filter((r) => !r.picked);
  expect(plain.length).toBeGreaterThan(0);
  const heights = new Set(plain.map((r) => r.height));
  expect(heights.size).toBe(1);
  expect(found.find((r) => r.picked)!.height).toBe([...heights][0]);
}

describe('a picked row', () => {
  it('keeps the height of the rows beside it on the start page rail', async () => {
    await expectPickedLikeSiblings('.vorn-rail-item');
  });

  it('keeps the height of the rows beside it in the group editor', async () => {
    await page.locator('.vorn-rail-item', { hasText: 'Team' }).click();
    await page.getByRole('button', { name: 'Edit group…' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit group' });
    await editor.waitFor();
    await expectPickedLikeSiblings('[role="dialog"] .vorn-tree-row');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
  });

  it('keeps the height of the rows beside it in the settings, and a profile\'s swatch beside its name', async () => {
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('[data-testid="settings-page"]');
    await expectPickedLikeSiblings('.vorn-settings-tab');
    await page.getByRole('tab', { name: /^Profiles/ }).click();
    const list = page.getByRole('listbox', { name: 'Profiles' });
    await list.locator('[data-name="Other"]').click();
    await expect.poll(() => list.locator('[data-name="Other"]').getAttribute('aria-selected')).toBe('true');
    await expectPickedLikeSiblings('.vorn-profile-row');
    const picked = list.locator('[data-name="Other"]');
    const swatch = (await picked.locator('.vorn-swatch').boundingBox())!;
    const name = (await picked.getByText('Other', { exact: true }).boundingBox())!;
    expect(swatch.x + swatch.width).toBeLessThanOrEqual(name.x);
    expect(swatch.y).toBeLessThan(name.y + name.height);
    expect(name.y).toBeLessThan(swatch.y + swatch.height);
  });
});
