// Fetch, pull and push against `vorn --headless`, checked with git: commits another clone
// pushed show as new commits, a rejected push is mended by pulling and merging, a failing
// pre-push hook is pushed past, and an HTTP remote behind Basic auth asks for a sign-in.

import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { fetchAll, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';
import { startGitHttpServer, type GitHttpServer } from './gitHttpServer';

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-sync-'));
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

/** A bare remote made from a one-commit repository, and two clones of it. */
function remoteAndClones(name: string): { bare: string; work: string; other: string } {
  const seed = makeRepo(root, `${name}-seed`);
  const bare = join(root, `${name}.git`);
  git(root, 'clone', '-q', '--bare', seed, bare);
  const work = join(root, `${name}-work`);
  const other = join(root, `${name}-other`);
  git(root, 'clone', '-q', `file://${bare}`, work);
  git(root, 'clone', '-q', `file://${bare}`, other);
  // The program's own HOME has no identity; a merge it makes needs one.
  git(work, 'config', 'user.name', 'Tester');
  git(work, 'config', 'user.email', 'tester@example.com');
  return { bare, work, other };
}

function commitIn(repo: string, file: string, message: string): string {
  writeFileSync(join(repo, file), `${message}\n`);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', message);
  return git(repo, 'rev-parse', 'HEAD').trim();
}

const remoteHead = (bare: string) => git(bare, 'rev-parse', 'refs/heads/main').trim();

async function open(repo: string): Promise<{ vorn: Headless; page: Page }> {
  const vorn = await startHeadless({
    prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
  });
  const page = await openWindow(browser, vorn, { first: true });
  await page.waitForSelector(`[data-repo-view="${repo}"] .vorn-statusbar`);
  return { vorn, page };
}

/** Clicks a toolbar button once it is usable. */
const tool = async (page: Page, name: string) => {
  const button = page.locator(`[data-tool="${name}"]:not([aria-disabled="true"])`);
  await button.waitFor();
  await button.click();
};

describe('fetch, pull and push over a file remote', () => {
  let remote: ReturnType<typeof remoteAndClones>;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    remote = remoteAndClones('file');
    ({ vorn, page } = await open(remote.work));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('shows what another clone pushed as a new commit that selects origin/main, then "Fetched just now"', async () => {
    const pushed = commitIn(remote.other, 'other.txt', 'from the other clone');
    git(remote.other, 'push', '-q', 'origin', 'main');
    await fetchAll(page);
    const news = page.locator('.vorn-statusbar [data-sync="news"]');
    await news.getByText('1 new commit').waitFor();
    await news.click();
    await page.locator(`.vorn-graph-area [aria-selected="true"][data-sha="${pushed}"]`).waitFor();
    expect(git(remote.work, 'rev-parse', 'origin/main').trim()).toBe(pushed);
    await page.locator('.vorn-statusbar').getByText('Fetched just now').waitFor();
  });

  it('answers a rejected push with "Pull", then "Merge", and the push lands', async () => {
    commitIn(remote.other, 'ahead.txt', 'remote ahead');
    git(remote.other, 'push', '-q', 'origin', 'main');
    commitIn(remote.work, 'mine.txt', 'local work');
    await tool(page, 'push');
    const notice = page.locator('.vorn-notice');
    await notice.getByText("The remote has commits you don't have yet.").waitFor();
    await notice.getByRole('button', { name: 'Pull', exact: true }).click();
    await notice.getByText(/^main and origin\/main have diverged: 1 local and 2 remote commits\.$/).waitFor();
    await notice.getByRole('button', { name: 'Merge', exact: true }).click();
    await expect.poll(() => git(remote.work, 'rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').length).toBe(3);
    await tool(page, 'push');
    await expect.poll(() => remoteHead(remote.bare)).toBe(git(remote.work, 'rev-parse', 'HEAD').trim());
    expect(git(remote.bare, 'ls-remote', '.', 'refs/heads/main').split('\t')[0]).toBe(git(remote.work, 'rev-parse', 'HEAD').trim());
  });

  it('keeps the commits when the pre-push hook fails, and "Push without hooks" lands them', async () => {
    const hook = join(remote.work, '.git/hooks/pre-push');
    writeFileSync(hook, '#!/bin/sh\necho "checks failed" >&2\nexit 1\n');
    chmodSync(hook, 0o755);
    const before = remoteHead(remote.bare);
    const mine = commitIn(remote.work, 'hooked.txt', 'behind a hook');
    await tool(page, 'push');
    const notice = page.locator('.vorn-notice');
    await notice.getByText('The pre-push hook stopped the push (exit 1). Nothing was sent; your commits are kept.').waitFor();
    expect(remoteHead(remote.bare)).toBe(before);
    await notice.getByRole('button', { name: 'Show output' }).click();
    await notice.getByText('checks failed').waitFor();
    await notice.getByRole('button', { name: 'Push without hooks' }).click();
    await expect.poll(() => remoteHead(remote.bare)).toBe(mine);
    await notice.waitFor({ state: 'detached' });
  });

  it('"Commit & push" commits the staged file and lands it on the remote', async () => {
    rmSync(join(remote.work, '.git/hooks/pre-push'));
    writeFileSync(join(remote.work, 'staged.txt'), 'staged\n');
    git(remote.work, 'add', 'staged.txt');
    // The details column follows the selection: the working-changes row shows the commit form.
    await page.getByRole('listbox', { name: 'Commits' }).locator('[data-sha="wip"]').click();
    const form = page.getByRole('form', { name: 'Commit' });
    await form.getByRole('textbox', { name: 'Summary' }).fill('Commit and push it');
    await form.locator('[data-commit-push]:not([aria-disabled="true"])').click();
    await expect.poll(() => git(remote.bare, 'log', '-1', '--format=%s', 'main').trim()).toBe('Commit and push it');
    expect(remoteHead(remote.bare)).toBe(git(remote.work, 'rev-parse', 'HEAD').trim());
  });
});

describe('an HTTP remote behind Basic auth', () => {
  let server: GitHttpServer;
  let served: string;
  let work: string;
  let vorn: Headless;
  let page: Page;

  beforeAll(async () => {
    const seed = makeRepo(root, 'http-seed');
    const srv = mkdtempSync(join(root, 'srv-'));
    served = join(srv, 'r.git');
    git(root, 'clone', '-q', '--bare', seed, served);
    server = await startGitHttpServer(srv, 'ann', 'right');
    work = join(root, 'http-work');
    git(root, 'clone', '-q', `file://${served}`, work);
    git(work, 'remote', 'set-url', 'origin', server.url('r.git'));
    ({ vorn, page } = await open(work));
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
    await server?.close();
  });

  const addToServed = (message: string) => {
    const pusher = join(root, `pusher-${message.replace(/\W/g, '')}`);
    git(root, 'clone', '-q', `file://${served}`, pusher);
    const sha = commitIn(pusher, 'f.txt', message);
    git(pusher, 'push', '-q', 'origin', 'main');
    return sha;
  };

  const signIn = async (password: string) => {
    const dialog = page.getByRole('dialog', { name: /^Sign in to 127\.0\.0\.1/ });
    await dialog.waitFor();
    const fields = dialog.locator('input:not([type="checkbox"])');
    await fields.nth(0).fill('ann');
    await fields.nth(1).fill(password);
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await dialog.waitFor({ state: 'detached' });
  };

  it('asks for a sign-in; the right password fetches', async () => {
    const sha = addToServed('served one');
    await fetchAll(page);
    await signIn('right');
    await expect.poll(() => git(work, 'rev-parse', 'origin/main').trim()).toBe(sha);
    await page.locator('.vorn-statusbar [data-sync="news"]').getByText('1 new commit').waitFor();
  });

  it('a wrong password fetches nothing and shows the sign-in notice', async () => {
    const before = git(work, 'rev-parse', 'origin/main').trim();
    addToServed('served two');
    const refused = server.refused();
    await fetchAll(page);
    await signIn('wrong');
    await page.locator('.vorn-notice[data-notice="auth"]').waitFor();
    expect(server.refused()).toBeGreaterThan(refused);
    expect(git(work, 'rev-parse', 'origin/main').trim()).toBe(before);
  });
});
