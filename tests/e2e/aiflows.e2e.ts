// The AI tool merging conflicts against `vorn --headless`, with the fake tools and git 2.47
// first on the program's PATH (never the real tools, never the network), checked with git: a
// merge stopped on three files, one too large for the tool; a squash of two picks that
// conflict, cancelled once and then applied; a branch rebased with the tool's merge, reviewed
// and accepted. One program start and one repository serve all three, in that order.

import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { FakeAi } from './fakeAi';
import { ROOT, crampedButtons, dragBranch, git, git247Bin, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/ai-review');

let browser: Browser;
let root: string;
let repo: string;
let fake: FakeAi;
let vorn: Headless;
let page: Page;

/** Commits the files with their texts as one commit with the summary; its SHA. */
function commit(files: Record<string, string>, summary: string): string {
  for (const [file, text] of Object.entries(files)) writeFileSync(join(repo, file), text);
  git(repo, 'add', ...Object.keys(files));
  git(repo, 'commit', '-q', '-m', summary);
  return git(repo, 'rev-parse', 'HEAD').trim();
}

const lines = (n: number, edit: Record<number, string> = {}) => Array.from({ length: n }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';
// A side of a conflict region past what the tool is given (40,000 bytes).
const HUGE = `${'x'.repeat(99)}\n`.repeat(450);

/**
 * One answer that serves every request the fake gets here: the per-region resolutions, the
 * whole-file merge and the commit message (each request reads only its own fields).
 */
function answer(merged: string): void {
  fake.claudeAnswers({
    resolutions: [{ index: 0, text: 'merged by the tool\n', explanation: 'Kept both sides' }],
    merged,
    explanation: 'Kept both sides',
    summary: 'Count to Y',
    body: 'Both steps at once.',
    notes: [],
  });
}

beforeAll(async () => {
  const git247 = git247Bin();
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-aiflows-'));
  mkdirSync(ARTIFACTS, { recursive: true });
  repo = join(root, 'flows');
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.name', 'Tester');
  git(repo, 'config', 'user.email', 'tester@example.com');
  commit({ 'a.txt': lines(8), 'b.txt': lines(8), 'big.txt': lines(8), 'r.txt': 'base\n' }, 'base');
  // topic conflicts with main in r.txt; feature with main in a.txt, b.txt and big.txt.
  git(repo, 'checkout', '-q', '-b', 'topic');
  commit({ 'r.txt': 'topic\n' }, 'topic side');
  git(repo, 'checkout', '-q', '-b', 'feature', 'main');
  commit({ 'a.txt': lines(8, { 4: 'feature four' }), 'b.txt': lines(8, { 4: 'feature four' }), 'big.txt': lines(8, { 4: HUGE.trimEnd() }) }, 'feature');
  git(repo, 'checkout', '-q', 'main');
  commit({ 'a.txt': lines(8, { 4: 'main four' }), 'b.txt': lines(8, { 4: 'main four' }), 'big.txt': lines(8, { 4: 'main four' }), 'r.txt': 'main\n' }, 'main side');
  expect(() => git(repo, 'merge', 'feature')).toThrow();

  fake = new FakeAi();
  const first = [git247];
  vorn = await startHeadless({
    prepare: (home, config) => {
      const aiRepos = { [realpathSync(repo)]: ['claude'] };
      writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion(), aiRepos }));
      writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Tester\n\temail = tester@example.com\n');
      fake.prepare(home, first);
    },
    env: () => fake.env(first),
  });
  page = await openWindow(browser, vorn, { first: true });
  await page.setViewportSize({ width: 1440, height: 860 });
  await page.waitForSelector(`[data-repo-view="${repo}"]`);
});

afterAll(async () => {
  await page?.close();
  await vorn?.stop();
  fake?.dispose();
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function shots(name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
}

const view = () => page.locator(`[data-repo-view="${repo}"]`);
const notice = (kind: string) => view().locator(`[data-notice="${kind}"]`);
const row = (sha: string) => page.locator(`[role="option"][data-sha="${sha}"]`);
const panel = () => page.getByRole('complementary', { name: 'Selection' });

describe('the AI tool merging conflicts', () => {
  it('resolves a stopped merge: suggestions on two files, one too large, and the merge continues', async () => {
    answer('');
    const conflicts = page.locator('.vorn-conflicts');
    const railFile = (path: string) => conflicts.getByRole('navigation').locator(`[data-path="${path}"]`);
    await page.getByText('3 files have conflicts').waitFor();
    await page.getByRole('list', { name: 'Conflicted files' }).locator('[data-path="a.txt"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Show conflicts' }).click();
    await conflicts.getByText('0 of 3 files resolved').waitFor();
    await conflicts.getByRole('button', { name: '✦ Resolve with Claude' }).click();
    await railFile('big.txt').getByText("Claude can't merge this").waitFor();
    await railFile('a.txt').getByText('✦ 1 suggestion').waitFor();
    await railFile('b.txt').getByText('✦ 1 suggestion').waitFor();
    // The large file never reached the tool: one start per mergeable file.
    expect(fake.starts('claude')).toHaveLength(2);
    await railFile('a.txt').click();
    await conflicts.getByText("✦ Claude's suggestion").first().waitFor();
    await shots('conflicts-suggestions');

    // The file the tool can't take is resolved by keeping this side; nothing else is written yet.
    await railFile('big.txt').click();
    await conflicts.getByRole('region', { name: 'Conflict 1' }).getByText('main four').waitFor();
    await page.keyboard.press('1');
    await expect.poll(() => git(repo, 'ls-files', '-u', '--', 'big.txt').trim()).toBe('');
    expect(readFileSync(join(repo, 'a.txt'), 'utf8')).toContain('<<<<<<<');
    await conflicts.getByRole('button', { name: /^Back to graph/ }).click();
    await conflicts.waitFor({ state: 'detached' });
    // Back in the graph, the notice offers to accept every suggestion and finish the merge; in
    // the smallest window its buttons and the banner's keep their words on one line, and the
    // notice stays one line.
    const accept = notice('aiResolve').getByRole('button', { name: 'Accept all and continue merge' });
    await accept.waitFor();
    await page.setViewportSize({ width: 1100, height: 700 });
    const banner = view().locator('.vorn-banner');
    await banner.getByRole('button', { name: 'Review in the conflicts view' }).waitFor();
    await expect.poll(() => crampedButtons(banner)).toEqual([]);
    expect(await crampedButtons(notice('aiResolve'))).toEqual([]);
    expect(Math.round((await notice('aiResolve').boundingBox())!.height)).toBe(36);
    await shots('ai-ready-narrow');
    await page.setViewportSize({ width: 1440, height: 860 });
    await accept.click();
    await notice('aiResolved').getByText('Finished the merge. Claude merged 2 files:').waitFor();
    expect(git(repo, 'rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ')).toHaveLength(3);
    expect(git(repo, 'status', '--porcelain')).toBe('');
    for (const file of ['a.txt', 'b.txt']) expect(readFileSync(join(repo, file), 'utf8')).toBe(lines(8, { 4: 'merged by the tool' }));
    expect(readFileSync(join(repo, 'big.txt'), 'utf8')).toBe(lines(8, { 4: 'main four' }));
  });

  it('squashes two picks that conflict with the tool: a cancelled run changes nothing, an applied one leaves one commit', async () => {
    // Moving the third down onto the first conflicts: the second changed the line beside it.
    const shas = [commit({ 's.txt': 'x\ny\n' }, 'start'), commit({ 's.txt': 'X\ny\n' }, 'step X'), commit({ 's.txt': 'X\nY\n' }, 'step Y')];
    const before = git(repo, 'rev-parse', 'main').trim();
    await row(shas[2]!).waitFor();
    // Clicked on the rows themselves, not at a point on the screen: the working-changes row
    // that came and went while the commits were made can still shift every row under a point.
    await row(shas[0]!).dispatchEvent('click');
    await row(shas[2]!).dispatchEvent('click', { ctrlKey: true });
    await panel().waitFor();

    // A slow tool is stopped by Cancel: main stays and the tool's process is gone.
    answer('X\nY\n');
    const next = fake.starts('claude').length + 1;
    fake.slow('claude', next);
    await panel().getByRole('button', { name: 'Squash with Claude' }).click();
    const run = panel().getByRole('region', { name: '✦ Squash with Claude' });
    await run.waitFor();
    await expect.poll(() => fake.started('claude', next)).toBe(true);
    expect(fake.running('claude')).toHaveLength(1);
    await run.getByRole('button', { name: 'Cancel' }).click();
    await run.waitFor({ state: 'detached' });
    await expect.poll(() => fake.running('claude')).toEqual([]);
    expect(git(repo, 'rev-parse', 'main').trim()).toBe(before);

    await panel().getByRole('button', { name: 'Squash with Claude' }).click();
    const editor = panel().getByRole('region', { name: "✦ Claude's squash" });
    await editor.waitFor();
    // Two conflicts in s.txt, the moved commit's and then the one's above it, which the merge left empty.
    await expect
      .poll(() => editor.getByRole('list', { name: 'What was done' }).getByRole('listitem').allTextContents())
      .toEqual(['✦ Merged a conflict in s.txt', '✦ Merged a conflict in s.txt', '1 commit above it became empty and is dropped']);
    await expect.poll(() => editor.getByRole('textbox', { name: 'Summary' }).inputValue()).toBe('Count to Y');
    await shots('squash-editor');
    expect(git(repo, 'rev-parse', 'main').trim()).toBe(before);
    await editor.getByRole('button', { name: 'Apply' }).click();
    await notice('squashed').waitFor();
    const after = git(repo, 'log', '--format=%s', `${before}~3..main`).trim().split('\n');
    expect(after).toEqual(['Count to Y']);
    expect(git(repo, 'diff', before, 'main')).toBe('');
  });

  it('rebases topic with the tool\'s merge, shows the review, and moves topic once accepted', async () => {
    answer('main and topic\n');
    const old = git(repo, 'rev-parse', 'topic').trim();
    const tree = page.getByRole('tree', { name: 'Branches and tags' });
    await tree.locator('[data-item="topic"]').waitFor();
    await dragBranch(page, 'topic', 'main');
    await page.getByRole('menuitem', { name: 'Rebase topic onto main' }).click();
    // The rebase without the tool stops on the conflict; the choice offers the tool's.
    const entry = page.getByRole('menuitem', { name: /Rebase and resolve with Claude/ });
    await entry.waitFor();
    await shots('rebase-choice');
    await entry.getByText('Claude merges the conflicting files. The branch moves when you accept').waitFor();
    await entry.click();
    await notice('aiReview').getByText("Claude merged 1 file in 1 commit of topic. The branch hasn't moved yet.").waitFor();
    expect(git(repo, 'rev-parse', 'topic').trim()).toBe(old);

    await notice('aiReview').getByRole('button', { name: 'Review', exact: true }).click();
    const review = page.getByRole('region', { name: 'Rebase review' });
    await review.getByText("Review Claude's merges").waitFor();
    await review.getByText('r.txt').first().waitFor();
    await shots('rebase-review');
    await review.getByRole('button', { name: /Back to graph/ }).click();
    await notice('aiReview').getByText("Claude merged 1 file in 1 commit of topic. The branch hasn't moved yet.").waitFor();

    await notice('aiReview').getByRole('button', { name: 'Review', exact: true }).click();
    await review.getByRole('button', { name: 'Accept and finish rebase' }).click();
    await notice('aiMerged').getByText('Rebased topic onto main. Claude merged 1 file:').waitFor();
    git(repo, 'merge-base', '--is-ancestor', 'main', 'topic');
    expect(git(repo, 'show', 'topic:r.txt')).toBe('main and topic\n');
    expect(git(repo, 'rev-parse', 'HEAD').trim()).toBe(git(repo, 'rev-parse', 'main').trim());
  });
});
