// The AI's compose plan against `vorn --headless` with the fake claude first on the
// program's PATH (it answers from a fixture and never reaches the network), checked with
// git: a compose that takes over a staged file and a typed message, reviewing one
// planned commit in "Next commit" and committing it, committing the rest at once, a card
// that goes stale when its file changes, and a hook that stops the second planned commit.

import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { FakeAi } from './fakeAi';
import { ROOT, git, makeRepo, openWindow, projectVersion, shootBothLooks, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/ai');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-compose-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const lines = (n: number, edit: Record<number, string> = {}) =>
  Array.from({ length: n }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';

/** The plan the fake claude answers: a.txt's two hunks apart (units u1, u2), then b.txt (u3). */
const PLAN = {
  commits: [
    { summary: 'Reword the top of a', body: 'The opening reads better.', units: ['u1'] },
    { summary: 'Reword the end of a', body: '', units: ['u2'] },
    { summary: 'Update b', body: '', units: ['u3'] },
  ],
};

/** A repository with a.txt edited in two places and b.txt in one. */
function repository(name: string): string {
  const repo = makeRepo(root, name);
  git(repo, 'config', 'user.name', 'Tester');
  git(repo, 'config', 'user.email', 'tester@example.com');
  writeFileSync(join(repo, 'a.txt'), lines(30));
  writeFileSync(join(repo, 'b.txt'), lines(10));
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'files');
  writeFileSync(join(repo, 'a.txt'), lines(30, { 2: 'top edited', 28: 'end edited' }));
  writeFileSync(join(repo, 'b.txt'), lines(10, { 5: 'b edited' }));
  return repo;
}

/** The program on the repository, claude allowed there, and the fake claude answering the plan. */
async function openRepo(repo: string, fake: FakeAi): Promise<{ vorn: Headless; page: Page }> {
  fake.claudeAnswers(PLAN);
  const vorn = await startHeadless({
    prepare: (_home, config) =>
      writeFileSync(
        join(config, 'settings.json'),
        JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion(), aiRepos: { [repo]: ['claude'] } }),
      ),
    env: () => fake.env(),
  });
  const page = await openWindow(browser, vorn, { first: true });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
  return { vorn, page };
}

/** The program on a fresh repository for the tests of one block; `prepare` changes the repository first. */
function onRepository(name: string, prepare: (repo: string) => void = () => undefined) {
  const s = {} as { repo: string; fake: FakeAi; vorn: Headless; page: Page };
  beforeAll(async () => {
    s.repo = repository(name);
    prepare(s.repo);
    s.fake = new FakeAi();
    Object.assign(s, await openRepo(s.repo, s.fake));
  });
  afterAll(async () => {
    await s.page?.close();
    await s.vorn?.stop();
    s.fake?.dispose();
  });
  return s;
}

const composeButton = (page: Page) => page.locator('[data-compose]');
const card = (page: Page, n: number) => page.locator(`[data-plan] [data-commit="${n - 1}"]`);
const log = (repo: string) => git(repo, 'log', '--format=%s', 'main').trim().split('\n');

/** Composes from a tree with nothing staged and no message: no question comes first. */
async function compose(page: Page) {
  await expect.poll(() => composeButton(page).isEnabled()).toBe(true);
  await composeButton(page).click();
  await page.getByRole('heading', { name: "Claude's plan" }).waitFor();
}

describe('a compose that takes over a staged file and a message', () => {
  const s = onRepository('takeover', (repo) => git(repo, 'add', 'b.txt'));

  it('asks first, then shows the plan with its cards', async () => {
    await s.page.getByRole('textbox', { name: 'Summary', exact: true }).fill('My own words');
    await expect.poll(() => composeButton(s.page).isEnabled()).toBe(true);
    await composeButton(s.page).click();
    const ask = s.page.getByRole('alertdialog');
    await expect.poll(() => ask.textContent()).toContain('Claude sorts every change into commits, staged ones too. It unstages 1 staged file and clears the commit message.');
    await ask.getByRole('button', { name: 'Compose' }).click();
    await s.page.getByRole('heading', { name: "Claude's plan" }).waitFor();
    await expect.poll(() => s.page.locator('[data-plan] [data-commit]').count()).toBe(3);
    expect(await s.page.getByRole('textbox', { name: 'Summary', exact: true }).inputValue()).toBe('');
    expect(git(s.repo, 'diff', '--cached', '--name-only').trim()).toBe('');
    // The tool read every change, the staged one too.
    const input = s.fake.input('claude');
    expect(input).toContain('u1 a.txt (hunk 1 of 2)');
    expect(input).toContain('u3 b.txt');
  });

  it('reviews one planned commit in Next commit and commits it from the form', async () => {
    await card(s.page, 2).getByRole('button', { name: 'Review' }).click();
    await expect.poll(() => git(s.repo, 'diff', '--cached', '--unified=0')).toContain('+end edited');
    const cached = git(s.repo, 'diff', '--cached', '--unified=0');
    expect(cached.match(/^@@/gm)).toHaveLength(1);
    expect(cached).not.toContain('top edited');
    await expect.poll(() => s.page.getByRole('textbox', { name: 'Summary', exact: true }).inputValue()).toBe('Reword the end of a');
    await expect.poll(() => s.page.locator('[data-well-position]').textContent()).toBe('22 of 3');
    await expect.poll(() => card(s.page, 2).count()).toBe(0);
    await s.page.getByRole('button', { name: 'Commit 1 file' }).click();
    await expect.poll(() => log(s.repo)[0]).toBe('Reword the end of a');
    await expect.poll(() => s.page.locator('[data-plan] [data-commit]').count()).toBe(2);
  });

  it('commits the rest of the plan at once', async () => {
    const all = s.page.getByRole('button', { name: 'Commit all 2' });
    await expect.poll(() => all.isEnabled()).toBe(true);
    await all.click();
    await expect.poll(() => log(s.repo).slice(0, 3)).toEqual(['Update b', 'Reword the top of a', 'Reword the end of a']);
    expect(git(s.repo, 'log', '-1', '--format=%b', 'HEAD~1').trim()).toBe('The opening reads better.');
    await expect.poll(() => git(s.repo, 'status', '--porcelain').trim()).toBe('');
    await expect.poll(() => s.page.locator('[data-plan]').count()).toBe(0);
  });
});

/** How many lines each text of the plan's header takes, and whether its box cuts it off. */
const headerLines = (page: Page) =>
  page.$$eval('[data-plan] .vorn-plan-head > *', (els) =>
    els.map((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let lines = 0;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent?.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        lines = Math.max(lines, [...range.getClientRects()].filter((r) => r.width > 0).length);
      }
      return { text: el.textContent, lines, cut: el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth + 1 };
    }),
  );

describe("the plan's header", () => {
  const s = onRepository('header');

  it('keeps each of its texts on one line, in the largest and the smallest window', async () => {
    for (const size of [{ width: 1440, height: 900 }, { width: 1100, height: 700 }]) {
      await s.page.setViewportSize(size);
      if ((await s.page.locator('[data-plan]').count()) === 0) await compose(s.page);
      await s.page.getByRole('button', { name: 'Commit all 3' }).waitFor();
      expect(await headerLines(s.page)).toEqual(
        ["✦Claude's plan", '3 commits', 'Commit all 3', 'Discard plan'].map((text) => ({ text, lines: 1, cut: false })),
      );
      await s.page.mouse.move(0, 0);
      await shootBothLooks(s.page, ARTIFACTS, `plan-header-${size.width}`);
    }
  });
});

describe('a compose after the tool failed to write the message', () => {
  const s = onRepository('signin', (repo) => git(repo, 'add', 'b.txt'));

  it("takes the tool's failure away from the commit form once the compose answers", async () => {
    s.fake.set('claude', 'err', 'Not logged in · Please run /login\n', 1);
    s.fake.set('claude', 'code', '1', 1);
    const form = s.page.locator('.vorn-commit-form');
    const ai = form.locator('.vorn-ai-button');
    await expect.poll(() => ai.isEnabled()).toBe(true);
    await ai.click();
    const error = form.locator('[role="alert"]');
    await expect.poll(() => error.textContent()).toBe("Claude Code isn't signed in. Run claude in a terminal and sign in.");

    await expect.poll(() => composeButton(s.page).isEnabled()).toBe(true);
    await composeButton(s.page).click();
    await s.page.getByRole('alertdialog').getByRole('button', { name: 'Compose' }).click();
    await s.page.getByRole('heading', { name: "Claude's plan" }).waitFor();
    await error.waitFor({ state: 'detached' });
    expect(s.fake.starts('claude')).toHaveLength(2);
  });
});

describe('a card whose file changed', () => {
  const s = onRepository('stale');

  it('goes stale and holds back "Commit all"', async () => {
    await compose(s.page);
    writeFileSync(join(s.repo, 'b.txt'), lines(10, { 5: 'b edited again' }));
    await expect.poll(() => card(s.page, 3).locator('.vorn-plan-stale').textContent()).toContain('b.txt changed since Claude looked');
    const all = s.page.getByRole('button', { name: 'Commit all 3' });
    expect(await all.isDisabled()).toBe(true);
    expect(await all.getAttribute('title')).toBe('Recompose or drop the stale commits first');
    // The other cards still hold their hunks.
    expect(await card(s.page, 1).locator('[data-stale]').count()).toBe(0);
    await s.page.mouse.move(0, 0);
    await shootBothLooks(s.page, ARTIFACTS, 'plan-stale');
  });
});

describe('a hook that stops the second planned commit', () => {
  // The hook lets the first commit through and stops every later one.
  const s = onRepository('hook', (repo) => {
    const hook = join(repo, '.git/hooks/pre-commit');
    writeFileSync(hook, '#!/bin/sh\nif [ -e .git/hook-passed ]; then echo "lint: end edited is too loud"; exit 1; fi\ntouch .git/hook-passed\n');
    chmodSync(hook, 0o755);
  });

  it('tells how many were made, shows the hook output, and keeps the rest', async () => {
    await compose(s.page);
    await s.page.getByRole('button', { name: 'Commit all 3' }).click();
    const alerts = s.page.locator('[data-plan] [role="alert"]');
    await expect.poll(() => alerts.allTextContents()).toEqual(['Made 1 of 3 commits.', 'A commit hook stopped the commit.', expect.stringContaining('lint: end edited is too loud')]);
    expect(log(s.repo)[0]).toBe('Reword the top of a');
    await expect.poll(() => s.page.locator('[data-plan] [data-commit]').count()).toBe(2);
    await s.page.getByRole('button', { name: 'Commit all 2' }).waitFor();
  });
});
