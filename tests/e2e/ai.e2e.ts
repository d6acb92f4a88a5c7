// The repository's AI against `vorn --headless`, with the fake AI tools first on the
// program's PATH (never the real tools, never the network): the consent question and the
// permission it writes, the commit message written from the staged diff and refined, a
// cancelled write, the AI chip and menu choosing Copilot and then no AI, and the squash
// editor's message.

import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { FakeAi } from './fakeAi';
import { ROOT, git, git247Bin, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/ai');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-ai-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

interface World {
  vorn: Headless;
  page: Page;
  fake: FakeAi;
  settings: () => Record<string, unknown>;
}

async function open(repo: string, opts: { allowed?: string[]; gitDir?: string } = {}): Promise<World> {
  const fake = new FakeAi();
  const first = opts.gitDir ? [opts.gitDir] : [];
  let config = '';
  const vorn = await startHeadless({
    prepare: (home, dir) => {
      config = dir;
      const aiRepos = opts.allowed ? { [realpathSync(repo)]: opts.allowed } : {};
      writeFileSync(join(dir, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion(), aiRepos }));
      writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = T\n\temail = t@x\n');
      fake.prepare(home, first);
    },
    env: () => fake.env(first),
  });
  const page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize({ width: 1440, height: 860 });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page, fake, settings: () => JSON.parse(readFileSync(join(config, 'settings.json'), 'utf8')) as Record<string, unknown> };
}

async function close(w: World | undefined): Promise<void> {
  await w?.page.close();
  await w?.vorn.stop();
  w?.fake.dispose();
}

/** A repository with one commit and one staged change. */
function stagedRepo(name: string): string {
  const repo = makeRepo(root, name);
  writeFileSync(join(repo, 'README'), `${name}\nsecond line\n`);
  git(repo, 'add', 'README');
  return repo;
}

const summary = (page: Page) => page.getByRole('textbox', { name: 'Summary' });
const description = (page: Page) => page.getByRole('textbox', { name: 'Description' });
const aiButton = (page: Page) => page.locator('.vorn-commit-form .vorn-ai-button');
const focused = (el: Locator) => el.evaluate((e) => e === document.activeElement);

async function shots(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
}

describe('writing the commit message with Claude', () => {
  let repo: string;
  let w: World;

  beforeAll(async () => {
    repo = stagedRepo('writer');
    w = await open(repo);
    await w.page.getByRole('listbox', { name: 'Staged files' }).locator('[data-path="README"]').waitFor();
  });

  afterAll(() => close(w));

  it('asks first, stores the permission for the canonical path, and fills the form from the staged diff', async () => {
    const { page, fake } = w;
    fake.claudeAnswers({ summary: 'Add a second line to the README', body: 'The README said too little.', notes: [] });
    await expect.poll(() => aiButton(page).getAttribute('aria-label')).toBe('Generate message');
    await expect.poll(() => aiButton(page).isEnabled()).toBe(true);
    const consent = page.getByRole('alertdialog', { name: 'Allow Claude in writer?' });
    // Asked from the keyboard or the mouse, the question takes the focus on Cancel and gives it back.
    await aiButton(page).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(consent.getByRole('button', { name: 'Cancel' }))).toBe(true);
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached' });
    await expect.poll(() => focused(aiButton(page))).toBe(true);
    await aiButton(page).click();
    await consent.getByText('Vorn sends diffs and file contents from this repository to Claude, using your claude login. You can turn this off in the Repository menu.').waitFor();
    await expect.poll(() => focused(consent.getByRole('button', { name: 'Cancel' }))).toBe(true);
    await shots(page, 'consent');
    await consent.getByRole('button', { name: 'Allow' }).click();
    await expect.poll(() => summary(page).inputValue()).toBe('Add a second line to the README');
    await expect.poll(() => description(page).inputValue()).toBe('The README said too little.');
    expect(w.settings().aiRepos).toEqual({ [realpathSync(repo)]: ['claude'] });
    expect(fake.starts('claude')).toHaveLength(1);
    expect(fake.input('claude', 1)).toContain(git(repo, 'diff', '--cached', '-M', '--no-color', '-U3'));
    await expect.poll(() => aiButton(page).getAttribute('title')).toBe('Written by Claude. Goes away when you edit');
    await page.getByRole('group', { name: 'Regenerate' }).getByRole('button', { name: 'Shorter' }).waitFor();
    await shots(page, 'message-refine');
  });

  it('"Shorter" runs the shorter prompt on the user\'s words, and "Bring back your message" restores them', async () => {
    const { page, fake } = w;
    await summary(page).fill('Say more in the README');
    await description(page).fill('');
    fake.claudeAnswers({ summary: 'README: more', body: '', notes: [] });
    await page.getByRole('button', { name: 'Shorter' }).click();
    await expect.poll(() => summary(page).inputValue()).toBe('README: more');
    const argv = fake.starts('claude')[1]!.argv;
    expect(argv[1]).toContain('to be shorter');
    expect(fake.input('claude', 2)).toContain("Author's draft:\nSay more in the README\n");
    await page.getByRole('button', { name: 'Bring back your message' }).click();
    await expect.poll(() => summary(page).inputValue()).toBe('Say more in the README');
    await page.getByRole('button', { name: 'Bring back your message' }).waitFor({ state: 'detached' });
  });

  it('shows the busy face while the tool works; Cancel leaves the draft and ends the tool', async () => {
    const { page, fake } = w;
    fake.set('claude', 'hang', '');
    await aiButton(page).click();
    await expect.poll(() => fake.started('claude', 3)).toBe(true);
    const busy = page.locator('.vorn-commit-form [role="status"]').filter({ hasText: 'Reading 1 staged file' });
    await busy.waitFor();
    await expect.poll(() => aiButton(page).getAttribute('aria-label')).toBe('Generating…');
    await shots(page, 'busy');
    expect(fake.running('claude')).toHaveLength(1);
    await busy.getByRole('button', { name: 'Cancel' }).click();
    await busy.waitFor({ state: 'detached' });
    await expect.poll(() => fake.running('claude')).toEqual([]);
    expect(await summary(page).inputValue()).toBe('Say more in the README');
    fake.unset('claude', 'hang');
  });
});

describe('the AI chip and the AI menu', () => {
  let w: World;

  afterAll(() => close(w));

  it('switches the repository to Copilot, which has no account, and then to no AI', async () => {
    const repo = stagedRepo('chip');
    w = await open(repo);
    const { page } = w;
    const chip = page.locator('[data-ai-chip]');
    await expect.poll(() => chip.textContent()).toBe('✦ Claude');
    expect(await chip.getAttribute('title')).toBe('Uses your claude login\nThe default\nClick to change');
    await chip.hover();
    await shots(page, 'chip');
    await chip.click();
    const menu = page.getByRole('menu', { name: 'AI' });
    await menu.getByRole('menuitem', { name: /From profile/ }).waitFor();
    await shots(page, 'ai-menu');
    await menu.getByRole('menuitem', { name: 'GitHub Copilot' }).click();
    await expect.poll(() => chip.textContent()).toBe('✦ Copilot · no account');
    expect(await chip.getAttribute('data-caution')).not.toBeNull();
    expect(w.settings().aiOverrides).toEqual({ [realpathSync(repo)]: 'copilot' });

    await expect.poll(() => aiButton(page).isEnabled()).toBe(true);
    await aiButton(page).click();
    const consent = page.getByRole('alertdialog', { name: 'Allow Copilot in chip?' });
    await consent.getByText('Vorn sends diffs and file contents from this repository to GitHub Copilot. You can turn this off in the Repository menu.').waitFor();
    await consent.getByRole('button', { name: 'Allow' }).click();
    await page.locator('.vorn-commit-form [role="alert"]').getByText("Add a GitHub account to this repository's git config to use Copilot").waitFor();
    expect(w.fake.starts('copilot')).toEqual([]);

    await chip.click();
    await page.getByRole('menu', { name: 'AI' }).getByRole('menuitem', { name: 'None' }).click();
    await expect.poll(() => chip.textContent()).toBe('No AI');
    await expect.poll(() => aiButton(page).isDisabled()).toBe(true);
    expect(await aiButton(page).getAttribute('title')).toBe('AI is off for this repository');
    await aiButton(page).click({ force: true });
    expect(await page.getByRole('alertdialog').count()).toBe(0);
  });
});

describe('the squash editor\'s message', () => {
  let w: World;

  afterAll(() => close(w));

  it('"✦ Write message" fills the editor from the tool, given the squash payload', async () => {
    const git247 = git247Bin();
    const repo = makeRepo(root, 'squash');
    const shas: string[] = [];
    for (const [file, text, subject] of [['a.txt', 'a\n', 'add a'], ['b.txt', 'b\n', 'add b']] as const) {
      writeFileSync(join(repo, file), text);
      git(repo, 'add', file);
      git(repo, 'commit', '-q', '-m', subject);
      shas.push(git(repo, 'rev-parse', 'HEAD').trim());
    }
    w = await open(repo, { allowed: ['claude'], gitDir: git247 });
    const { page, fake } = w;
    fake.claudeAnswers({ summary: 'Add a and b', body: 'Both files at once.', notes: [] });
    await page.locator(`[role="option"][data-sha="${shas[0]}"]`).click();
    await page.locator(`[role="option"][data-sha="${shas[1]}"]`).click({ modifiers: ['Control'] });
    const panel = page.getByRole('complementary', { name: 'Selection' });
    await panel.getByRole('button', { name: 'Squash 2' }).click();
    const editor = panel.getByRole('region', { name: 'Squash 2 commits' });
    await editor.getByRole('button', { name: '✦ Write message' }).click();
    await expect.poll(() => editor.getByRole('textbox', { name: 'Summary' }).inputValue()).toBe('Add a and b');
    await expect.poll(() => editor.getByRole('textbox', { name: 'Description' }).inputValue()).toBe('Both files at once.');
    await editor.getByText('by Claude').waitFor();
    await editor.getByRole('button', { name: '↶ Restore' }).waitFor();
    expect(fake.input('claude', 1)).toContain('Commits being squashed, oldest first:');
    await shots(page, 'squash-message');
  });
});

