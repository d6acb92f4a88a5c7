// The conflicts view against `vorn --headless`, checked with git: a stopped merge is
// resolved region by region and file by file, a file changed under the view keeps nothing
// of the choices made on its old text, and the merge continues into a commit.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, crampedButtons, git, mainAreaLayout, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/refs');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-conflicts-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const lines = (n: number, edit: Record<number, string> = {}) =>
  Array.from({ length: n }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';

const unmerged = (repo: string, file: string) => git(repo, 'ls-files', '-u', '--', file).trim();

describe('the conflicts view', () => {
  let repo: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    repo = makeRepo(root, 'merge');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    writeFileSync(join(repo, 'notes.txt'), lines(12));
    writeFileSync(join(repo, 'gone.txt'), 'kept\n');
    writeFileSync(join(repo, 'twice.txt'), lines(20));
    git(repo, 'add', '.');
    git(repo, 'commit', '-q', '-m', 'base');
    git(repo, 'checkout', '-q', '-b', 'topic');
    writeFileSync(join(repo, 'notes.txt'), lines(12, { 6: 'topic six' }));
    writeFileSync(join(repo, 'twice.txt'), lines(20, { 2: 'topic two', 18: 'topic eighteen' }));
    git(repo, 'rm', '-q', 'gone.txt');
    git(repo, 'commit', '-q', '-am', 'topic');
    git(repo, 'checkout', '-q', 'main');
    writeFileSync(join(repo, 'notes.txt'), lines(12, { 6: 'main six' }));
    writeFileSync(join(repo, 'gone.txt'), 'edited on main\n');
    writeFileSync(join(repo, 'twice.txt'), lines(20, { 2: 'main two', 18: 'main eighteen' }));
    git(repo, 'commit', '-q', '-am', 'main');
    expect(() => git(repo, 'merge', 'topic')).toThrow();

    vorn = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  const view = () => page.locator('.vorn-conflicts');
  const railFile = (path: string) => view().getByRole('navigation').locator(`[data-path="${path}"]`);

  it('keeps the words of the banner and of the notice whole in the smallest window', async () => {
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 1100, height: 700 });
    try {
      const banner = page.locator(`[data-repo-view="${repo}"] .vorn-banner`);
      const notice = page.locator(`[data-repo-view="${repo}"] [data-notice="stopped"]`);
      await banner.getByText('3 files have conflicts').waitFor();
      const sentence = notice.getByText('A merge is in progress with conflicts in 3 files.');
      await sentence.waitFor();
      // The banner's buttons wrap onto lines of their own rather than their words inside them;
      // the notice stays one 36 px line, its sentence cut there with its whole text as the tooltip.
      await expect.poll(() => crampedButtons(banner)).toEqual([]);
      expect(await crampedButtons(notice)).toEqual([]);
      expect(Math.round((await notice.boundingBox())!.height)).toBe(36);
      expect(await sentence.getAttribute('title')).toBe('A merge is in progress with conflicts in 3 files.');
      expect(await notice.getByRole('button', { name: 'Show conflicts' }).isVisible()).toBe(true);
      await page.screenshot({ path: join(ARTIFACTS, 'conflict-banner-narrow-light.png') });
    } finally {
      await page.setViewportSize(size);
    }
  });

  it('opens from the file menu and keeps theirs with key 2', async () => {
    await page.getByText('3 files have conflicts').waitFor();
    // The notice strip sits in the main column above the graph, not across the window.
    await page.locator(`[data-repo-view="${repo}"] .vorn-repo-main > .vorn-notice`).waitFor();
    // The graph's conflict chip, in the dark theme where it was hard to read.
    const chip = page.locator(`[data-repo-view="${repo}"] .vorn-conflict-chip`);
    await chip.waitFor();
    await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    await chip.screenshot({ path: join(ARTIFACTS, 'conflict-chip-dark.png') });
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    await page.getByRole('list', { name: 'Conflicted files' }).locator('[data-path="notes.txt"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Show conflicts' }).click();
    await view().getByText('0 of 3 files resolved').waitFor();
    // The view takes the whole main area: no commit details beside it.
    await expect.poll(() => mainAreaLayout(page, repo, '.vorn-conflicts')).toMatchObject({ spare: 0, panels: 0 });
    const region = view().getByRole('region', { name: 'Conflict 1' });
    await region.waitFor();
    // The region's first line number is the line of its first marker plus one.
    await expect.poll(() => region.locator('.vorn-conflicts-no').first().textContent()).toBe('7');
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.screenshot({ path: join(ARTIFACTS, `conflicts-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    await railFile('notes.txt').focus();
    await page.keyboard.press('2');
    await expect.poll(() => unmerged(repo, 'notes.txt')).toBe('');
    expect(readFileSync(join(repo, 'notes.txt'), 'utf8')).toBe(lines(12, { 6: 'topic six' }));
    await view().getByText('1 of 3 files resolved').waitFor();
  });

  it('deletes a file as the side that deleted it did, after asking', async () => {
    await railFile('gone.txt').click();
    await view().getByRole('button', { name: 'Delete it, as topic did' }).click();
    await page.getByText('Delete gone.txt, as topic did? Edits you made to it are lost.').waitFor();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await expect.poll(() => unmerged(repo, 'gone.txt')).toBe('');
    expect(existsSync(join(repo, 'gone.txt'))).toBe(false);
  });

  it('drops the choices of a file changed after reading and writes nothing', async () => {
    await railFile('twice.txt').click();
    await view().getByRole('region', { name: 'Conflict 2' }).waitFor();
    await view().getByRole('region', { name: 'Conflict 1' }).getByRole('button', { name: /^Keep main/ }).click();
    await view().getByText('Conflict 1: kept main').waitFor();
    const changed = readFileSync(join(repo, 'twice.txt'), 'utf8').replace('main eighteen\n', 'main eighteen, edited\n');
    writeFileSync(join(repo, 'twice.txt'), changed);
    // The change on disk makes the view read the file again; the choice made on the old text goes.
    await view().getByText('The file changed, so its choices and suggestions were dropped.').waitFor();
    expect(readFileSync(join(repo, 'twice.txt'), 'utf8')).toBe(changed);
    expect(unmerged(repo, 'twice.txt')).not.toBe('');
    await view().getByText('Conflict 1: kept main').waitFor({ state: 'detached' });
  });

  it('drops them too when a line outside every conflict changed', async () => {
    await view().getByRole('region', { name: 'Conflict 1' }).getByRole('button', { name: /^Keep main/ }).click();
    await view().getByText('Conflict 1: kept main').waitFor();
    await view().getByText('The file changed, so its choices and suggestions were dropped.').waitFor({ state: 'detached' });
    const before = readFileSync(join(repo, 'twice.txt'), 'utf8');
    const changed = before.replace('line 10\n', 'line 10, edited outside\n');
    expect(changed).not.toBe(before);
    writeFileSync(join(repo, 'twice.txt'), changed);
    await view().getByText('The file changed, so its choices and suggestions were dropped.').waitFor();
    await view().getByText('Conflict 1: kept main').waitFor({ state: 'detached' });
    expect(readFileSync(join(repo, 'twice.txt'), 'utf8')).toBe(changed);
    expect(unmerged(repo, 'twice.txt')).not.toBe('');
  });

  it('writes the file once its last region has a choice, then continues into a merge commit', async () => {
    await view().getByRole('region', { name: 'Conflict 1' }).getByRole('button', { name: /^Keep main/ }).click();
    await view().getByRole('region', { name: 'Conflict 2' }).getByRole('button', { name: 'Keep both' }).click();
    await expect.poll(() => unmerged(repo, 'twice.txt')).toBe('');
    const text = readFileSync(join(repo, 'twice.txt'), 'utf8');
    expect(text).toContain('main two\nline 3\n');
    expect(text).toContain('main eighteen, edited\ntopic eighteen\n');
    expect(text).toContain('line 10, edited outside\n');
    await view().getByText('All conflicts are resolved. Continue to finish the merge.').waitFor();
    await view().getByRole('button', { name: 'Continue', exact: true }).click();
    await expect.poll(() => git(repo, 'rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').length).toBe(3);
    await view().waitFor({ state: 'detached' });
  });
});
