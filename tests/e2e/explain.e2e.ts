// The AI's explanations and reviews against `vorn --headless`, with the fake AI tools first
// on the program's PATH (never the real tools, never the network): a commit's "What this
// changed" after the consent question, shown again from the cache without a new start; its
// review whose finding opens the file's diff; a branch explained against the checked-out
// branch from its menu; and the review of the working changes. One program start for all.

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { FakeAi } from './fakeAi';
import { ROOT, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/ai-review');

let browser: Browser;
let root: string;
let vorn: Headless;
let page: Page;
let fake: FakeAi;
let repo: string;
let config: string;
let addSha: string;
let firstSha: string;

function commit(file: string, text: string, message: string): string {
  writeFileSync(join(repo, file), text);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', message);
  return git(repo, 'rev-parse', 'HEAD').trim();
}

async function shots(name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
}

const row = (sha: string) => page.getByRole('listbox', { name: 'Commits' }).locator(`[data-sha="${sha}"]`).first();
const details = () => page.getByRole('complementary', { name: 'Commit details' });
const menuItem = (label: string) => page.getByRole('menuitem', { name: label, exact: true });
const focused = (el: Locator) => el.evaluate((e) => e === document.activeElement);

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-explain-'));
  mkdirSync(ARTIFACTS, { recursive: true });
  repo = makeRepo(root, 'explain');
  git(repo, 'config', 'user.name', 'Tester');
  git(repo, 'config', 'user.email', 'tester@example.com');
  firstSha = git(repo, 'rev-parse', 'HEAD').trim();
  writeFileSync(join(repo, 'a.txt'), 'one\ntwo\nthree\n');
  git(repo, 'add', 'a.txt');
  addSha = commit('b.txt', 'bee\n', 'Add a and b');
  git(repo, 'checkout', '-q', '-b', 'topic');
  commit('t.txt', 'topic\n', 'Topic work');
  git(repo, 'checkout', '-q', 'main');
  commit('c.txt', 'sea\n', 'Add c');

  // One answer per start of the fake tool, in the order the scenarios ask.
  fake = new FakeAi();
  fake.claudeAnswers({ summary: 'Adds the a and b files.', files: [{ path: 'a.txt', note: 'three counting lines' }, { path: 'b.txt', note: 'one bee' }] }, 1);
  fake.claudeAnswers({ summary: 'One real problem.', findings: [{ kind: 'bug', path: 'a.txt', line: 2, text: 'Two should be 2.' }] }, 2);
  fake.claudeAnswers({ summary: 'The topic branch adds t.txt.', files: [{ path: 't.txt', note: 'the topic file' }] }, 3);
  fake.claudeAnswers({ summary: 'Your change looks fine.', findings: [] }, 4);
  vorn = await startHeadless({
    prepare: (home, dir) => {
      config = dir;
      writeFileSync(join(dir, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() }));
      writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = T\n\temail = t@x\n');
      fake.prepare(home);
    },
    env: () => fake.env(),
  });
  page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
});

afterAll(async () => {
  await page?.close();
  await vorn?.stop();
  fake?.dispose();
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

describe('explanations and reviews', () => {
  it('explains a commit after the consent question and shows it again from the cache without starting the tool', async () => {
    await row(addSha).click();
    const ask = details().getByRole('button', { name: 'What this changed' });
    const consent = page.getByRole('alertdialog', { name: 'Allow Claude in explain?' });
    const cancel = consent.getByRole('button', { name: 'Cancel' });
    // Asked from the keyboard or the mouse, the question takes the focus on Cancel and gives it back.
    await ask.focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(cancel)).toBe(true);
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached' });
    await expect.poll(() => focused(ask)).toBe(true);
    await ask.click();
    await expect.poll(() => focused(cancel)).toBe(true);
    await consent.getByRole('button', { name: 'Allow' }).click();
    const card = details().locator('[data-ai-explain]');
    await card.getByText('Adds the a and b files.').waitFor();
    await details().getByText('✦ three counting lines').waitFor();
    await details().getByText('✦ one bee').waitFor();
    expect(fake.starts('claude')).toHaveLength(1);
    expect(JSON.parse(readFileSync(join(config, 'settings.json'), 'utf8')).aiRepos).toBeTruthy();
    await shots('explanation-card');

    await row(firstSha).click();
    await details().getByRole('button', { name: 'What this changed' }).waitFor();
    await row(addSha).click();
    await card.getByText('Adds the a and b files.').waitFor();
    expect(fake.starts('claude')).toHaveLength(1);
  });

  it('reviews the commit, and a finding opens the file’s diff at its line', async () => {
    await details().locator('[data-ai-explain]').getByRole('button', { name: 'Review', exact: true }).click();
    const review = details().locator('[data-ai-review]');
    const finding = review.locator('[data-finding]');
    await finding.getByText('Bug').waitFor();
    await finding.getByText('a.txt:2').waitFor();
    await review.getByText('Two should be 2.').waitFor();
    expect(fake.starts('claude')).toHaveLength(2);
    await shots('review-panel');
    await finding.click();
    const diff = page.locator('[data-diff-path="a.txt"]');
    await diff.waitFor();
    expect(await diff.getAttribute('data-diff-side')).toBe('commit');
  });

  it('explains a branch against the checked-out one from its menu, and reviews the working changes', async () => {
    const tree = page.getByRole('tree', { name: 'Branches and tags' });
    await tree.locator('[data-item="topic"]').click({ button: 'right' });
    await menuItem('Explain with Claude').click();
    const card = page.locator('[data-branch-card]');
    await card.getByRole('heading', { name: 'topic vs main' }).waitFor();
    await card.getByText('The topic branch adds t.txt.').waitFor();
    await card.getByText('the topic file').waitFor();
    expect(fake.starts('claude')).toHaveLength(3);
    await shots('branch-card');
    await card.getByRole('button', { name: 'Close' }).click();
    await card.waitFor({ state: 'detached' });

    writeFileSync(join(repo, 'a.txt'), 'one\n2\nthree\n');
    const wip = row('wip');
    await wip.waitFor();
    await wip.locator('.vorn-cell').last().click({ button: 'right' });
    await menuItem('Ask Claude to review my changes').click();
    const review = page.getByRole('region', { name: 'Review of your changes' });
    await review.getByText('Your change looks fine.').waitFor();
    await review.getByText('No problems found.').waitFor();
    await review.getByText('Reviewed now').waitFor();
    await shots('changes-review');
    expect(fake.starts('claude')).toHaveLength(4);
  });
});
