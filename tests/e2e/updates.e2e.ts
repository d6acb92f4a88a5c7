// Updates, the crash notice, the vorn command's card, the branches view's Pull and the
// editor notice against `vorn --headless`. The update runs start the program from a
// temporary install layout, with a loopback manifest server, a key pair made with minisign
// and packages built here whose `vorn` records how it was started.

import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { APP_FOLDER, ROOT, git, makeRepo, openWindow, projectVersion, runCommand, shootBothLooks, startBrowser, startHeadless, vornExecutable, type Browser, type Headless } from './support';
import { SigningKey, installLayout, releasePackage, startManifestServer, type ManifestServer, type Release } from './updateServer';

const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/updates');
const NOTES = '# 2.0.0 · 2027-01-05\n\n## New\n- Faster graph\n  Pages of the graph load sooner.\n## Fixed\n- A tab that stayed busy\n  Closing it no longer waits.\n';

let browser: Browser;
let key: SigningKey;
let server: ManifestServer;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  key = new SigningKey();
  server = await startManifestServer();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-updates-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  key?.remove();
  rmSync(root, { recursive: true, force: true });
});

const release = (version: string, notes: string | null = NOTES, signedAs?: Buffer): Release => {
  const pkg = releasePackage(version);
  return { version, notes, package: pkg, signature: key.sign(signedAs ?? pkg) };
};

const settingsFor = (repo: string | null) => (_home: string, config: string) =>
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: repo ? [repo] : [], lastOpenRepo: repo, lastSeenVersion: projectVersion() }));

const statusBar = (page: Page, repo: string) => page.locator(`[data-repo-view="${repo}"] .vorn-statusbar`);
const settingsTabs = (page: Page) => page.getByRole('tablist', { name: 'Settings' });

/** Shoots only the element, in both looks. */
async function shoot(page: Page, selector: string, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
    await page.locator(selector).first().screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

describe('an update found at launch', () => {
  let layout: string;
  let vorn: Headless;
  let page: Page;
  let repo: string;
  let record: string;
  let gate: string;
  let receiving: string;

  beforeAll(async () => {
    layout = join(root, 'R');
    const program = installLayout(layout);
    record = join(root, 'record');
    gate = join(root, 'push-may-finish');
    receiving = join(root, 'push-is-receiving');
    // A remote whose receiving hook says it runs and waits for the test, so that a push is running when asked.
    const source = makeRepo(root, 'slow-source');
    const bare = join(root, 'slow.git');
    git(root, 'clone', '-q', '--bare', source, bare);
    writeFileSync(join(bare, 'hooks/pre-receive'), `#!/bin/sh\n: > '${receiving}'\nwhile [ ! -e '${gate}' ]; do sleep 0.05; done\n`, { mode: 0o755 });
    repo = join(root, 'pushing');
    git(root, 'clone', '-q', bare, repo);
    git(repo, 'config', 'user.name', 'T');
    git(repo, 'config', 'user.email', 't@x');
    writeFileSync(join(repo, 'more.txt'), 'more\n');
    git(repo, 'add', 'more.txt');
    git(repo, 'commit', '-q', '-m', 'more');

    server.serve(release('2.0.0'));
    const paced = server.holdNext();
    vorn = await startHeadless({ executable: program, prepare: settingsFor(repo), env: () => ({ ...server.env(key), VORN_TEST_RECORD: record }) });
    page = await openWindow(browser, vorn, { first: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
    await paced.held;
    await statusBar(page, repo).getByText('Downloading Vorn 2.0.0…').waitFor();
    await statusBar(page, repo).getByRole('button', { name: 'View progress' }).waitFor();
    paced.release();
  });

  afterAll(async () => {
    writeFileSync(gate, '');
    await page?.close();
    await vorn?.stop();
  });

  it('downloads to ready: the status bar offers Restart, the settings button and the about section say so', async () => {
    const bar = statusBar(page, repo);
    await bar.getByText('Vorn 2.0.0 is ready').waitFor();
    await bar.getByRole('button', { name: 'Restart' }).waitFor();
    const settingsButton = page.getByRole('button', { name: 'Settings, update available' });
    await settingsButton.waitFor();
    await settingsButton.locator('.vorn-badge-dot').waitFor();
    await shoot(page, `[data-repo-view="${repo}"] [data-update-notice]`, 'update-notice');
    await settingsButton.click();
    await settingsTabs(page).getByRole('tab', { name: /^Updates and about/ }).getByText('Vorn 2.0.0 is waiting').waitFor();
    await settingsTabs(page).getByRole('img', { name: 'Update waiting' }).waitFor();
  });

  it("shows the release's notes, and Later folds the card", async () => {
    await settingsTabs(page).getByRole('tab', { name: /^Updates and about/ }).click();
    const card = page.locator('[data-update-card="ready"]');
    await card.getByText('Vorn 2.0.0 is ready').waitFor();
    await shoot(page, '[data-update-card="ready"]', 'update-card-ready');
    await card.getByRole('button', { name: "What's new in 2.0.0" }).click();
    const dialog = page.getByRole('dialog', { name: "What's new in Vorn 2.0.0" });
    await dialog.getByText('Faster graph').waitFor();
    await dialog.getByText('Closing it no longer waits.').waitFor();
    await dialog.getByText('2.0.0 · Jan 5, 2027').waitFor();
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await card.getByRole('button', { name: 'Later' }).click();
    await card.waitFor({ state: 'detached' });
    await page.getByText('The status bar keeps a Restart button.', { exact: true }).waitFor();
  });

  it('refuses "Restart to update" while a push runs, and the card stays ready', async () => {
    await page.getByRole('tab', { name: /pushing/ }).first().click();
    await page.locator(`[data-repo-view="${repo}"] [data-tool="push"]`).click();
    await statusBar(page, repo).getByText('Pushing…').waitFor();
    // The bar says "Pushing…" once the push is asked for; the remote's hook runs once git pushes.
    await expect.poll(() => existsSync(receiving)).toBe(true);
    await page.getByRole('button', { name: /^Settings/ }).first().click();
    const card = page.locator('[data-update-card="ready"]');
    await card.getByRole('button', { name: 'Restart to update' }).click();
    await card.getByText('Finish the running fetch, pull or push first.').waitFor();
    await card.getByRole('button', { name: 'Restart to update' }).waitFor();
    expect(readlinkSync(join(layout, 'current'))).toBe('versions/1.0.0');
    writeFileSync(gate, '');
    await page.getByRole('tab', { name: /pushing/ }).first().click();
    await expect.poll(() => git(repo, 'status', '-sb').split('\n')[0]).not.toContain('ahead');
    await statusBar(page, repo).getByText('Pushing…').waitFor({ state: 'detached' });
  });

  it('restarts into the new version from the status bar, keeping the old folder as it was', async () => {
    const bar = statusBar(page, repo);
    await bar.getByText('Finish the running fetch, pull or push first.').waitFor();
    const restarted = () => (existsSync(record) ? readFileSync(record, 'utf8') : '');
    // The tab's background fetch starts a few seconds after the push ended, and while it
    // runs it refuses the restart as the push did, with the same caution: on a slow machine
    // the click can land on it, so Restart is asked again until one finds no fetch running.
    await expect
      .poll(
        async () => {
          if (!restarted()) await bar.getByRole('button', { name: 'Restart', exact: true }).click({ timeout: 5_000 }).catch(() => {});
          return restarted();
        },
        { interval: 500 },
      )
      .toBe('--headless\n');
    expect(readlinkSync(join(layout, 'current'))).toBe('versions/2.0.0');
    expect(readFileSync(join(layout, 'versions/1.0.0/vorn')).equals(readFileSync(vornExecutable()))).toBe(true);
    expect(readFileSync(join(layout, 'versions/2.0.0/README'), 'utf8')).toBe('release 2.0.0\n');
  });
});

describe('a download', () => {
  it('cancelled while it runs is offered again, and downloads again to ready', async () => {
    server.serve(release('2.0.0'));
    const paced = server.holdNext();
    const vorn = await startHeadless({ prepare: settingsFor(null), env: () => server.env(key) });
    const page = await openWindow(browser, vorn, { first: true });
    try {
      await paced.held;
      const footer = page.locator('footer.vorn-statusbar');
      await footer.getByRole('button', { name: 'View progress' }).click();
      const card = page.locator('[data-update-card="downloading"]');
      await card.getByText(/^Downloading 2\.0\.0… \d+%$/).waitFor();
      await shoot(page, '[data-update-card="downloading"]', 'update-card-downloading');
      await card.getByRole('button', { name: 'Cancel' }).click();
      await page.locator('[data-update-card="available"]').getByText('Vorn 2.0.0 is available').waitFor();
      // The held half goes out only once the cancel has been taken: released at the click,
      // a busy machine could finish the transfer before the cancel arrived.
      paced.release();
      await page.getByRole('button', { name: 'Download and install' }).click();
      await page.locator('[data-update-card="ready"]').getByText('Vorn 2.0.0 is ready').waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });

  it('of a badly signed package fails and leaves the running version', async () => {
    server.serve(release('2.0.0', NOTES, Buffer.from('another package')));
    const vorn = await startHeadless({ prepare: settingsFor(null), env: () => server.env(key) });
    const page = await openWindow(browser, vorn, { first: true });
    try {
      await page.locator('footer.vorn-statusbar').getByRole('button', { name: 'View', exact: true }).click();
      const card = page.locator('[data-update-card="downloadFailed"]');
      await card.getByText("The update couldn't be downloaded.").waitFor();
      await card.getByText('Vorn 1.0.0 is unchanged.').waitFor();
      await card.getByRole('button', { name: 'Try again' }).waitFor();
      await shoot(page, '[data-update-card="downloadFailed"]', 'update-card-download-failed');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('checking by hand', () => {
  it('finds the running version: the settings open at the about section, up to date', async () => {
    server.serve(release('1.0.0'));
    const vorn = await startHeadless({ prepare: settingsFor(null), env: () => server.env(key) });
    const page = await openWindow(browser, vorn, { first: true });
    try {
      await runCommand(page, 'Check for updates');
      await page.getByRole('tabpanel', { name: 'Updates and about' }).waitFor();
      await page.getByText(/^You're up to date\. Checked just now$/).waitFor();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('a build without updates, the crash notice, the vorn command, Pull and the editor notice', () => {
  let vorn: Headless;
  let page: Page;
  let repo: string;
  let logs: string;

  beforeAll(async () => {
    // "topic" is a commit ahead of main; its upstream moves on and the clone, fetched, is one behind.
    const source = makeRepo(root, 'upstream-source');
    git(source, 'checkout', '-q', '-b', 'topic');
    writeFileSync(join(source, 'topic.txt'), 'topic\n');
    git(source, 'add', 'topic.txt');
    git(source, 'commit', '-q', '-m', 'topic work');
    git(source, 'checkout', '-q', 'main');
    const bare = join(root, 'upstream.git');
    git(root, 'clone', '-q', '--bare', source, bare);
    repo = join(root, 'behind');
    git(root, 'clone', '-q', '-b', 'topic', bare, repo);
    const other = join(root, 'other');
    git(root, 'clone', '-q', '-b', 'topic', bare, other);
    writeFileSync(join(other, 'new.txt'), 'new\n');
    git(other, 'add', 'new.txt');
    git(other, 'commit', '-q', '-m', 'upstream work');
    git(other, 'push', '-q', 'origin', 'topic');
    git(repo, 'fetch', '-q');

    vorn = await startHeadless({
      prepare: (home, config) => {
        settingsFor(repo)(home, config);
        logs = join(home, 'state', APP_FOLDER, 'logs');
        mkdirSync(logs, { recursive: true });
        writeFileSync(
          join(logs, 'crash.json'),
          JSON.stringify({ version: 1, kind: 'panic', atMs: 1, vorn: projectVersion(), relaunched: true, thread: null, location: null, message: null, backtrace: [] }),
        );
      },
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('shows the crash notice in the status bar; Dismiss removes the record', async () => {
    const notice = statusBar(page, repo).locator('[data-crash-notice]');
    await notice.getByText('Vorn restarted after a problem.').waitFor();
    await notice.getByRole('button', { name: 'Show logs' }).waitFor();
    await shoot(page, `[data-repo-view="${repo}"] [data-crash-notice]`, 'crash-notice');
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
    await expect.poll(() => existsSync(join(logs, 'crash.json'))).toBe(false);
  });

  it('says that updates run only in release builds, with no card, notice or badge', async () => {
    await runCommand(page, 'Check for updates');
    await page.getByText('Updates run only in release builds.').waitFor();
    expect(await page.getByText('Vorn checks by itself', { exact: false }).count()).toBe(0);
    expect(await page.locator('[data-update-card], [data-update-notice], .vorn-badge-dot').count()).toBe(0);
    await page.getByRole('button', { name: 'Settings', exact: true }).waitFor();
  });

  it('installs and removes the vorn command, and names another program in its place', async () => {
    const link = join(vorn.home, '.local/bin/vorn');
    await settingsTabs(page).getByRole('tab', { name: /^Command line/ }).click();
    const card = page.locator('[data-cli-card]');
    await card.getByText('vorn is not installed').waitFor();
    await card.getByText(`Adds ${link}.`).waitFor();
    await card.getByRole('button', { name: 'Install vorn' }).click();
    await card.getByText('vorn is installed').waitFor();
    expect(lstatSync(link).isSymbolicLink()).toBe(true);
    await settingsTabs(page).getByRole('tab', { name: /^Command line/ }).getByText('vorn is installed').waitFor();
    await shoot(page, '[data-cli-card]', 'cli-card');
    await card.getByRole('button', { name: 'Remove' }).click();
    await card.getByText('vorn is not installed').waitFor();
    expect(existsSync(link)).toBe(false);

    writeFileSync(link, 'another program\n');
    // The status is asked again when the settings show again.
    await page.getByRole('tab', { name: /behind/ }).first().click();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await card.getByText(`Another program already uses ${link}.`).waitFor();
    expect(await card.getByRole('button').count()).toBe(0);
  });

  it('pulls the checked-out branch that is behind its upstream from the branches view', async () => {
    await page.getByRole('tab', { name: /behind/ }).first().click();
    await page.locator(`[data-repo-view="${repo}"] [data-tool="branches"]`).click();
    const view = page.getByRole('region', { name: 'Branches' });
    const needs = view.locator('tbody[data-section="needs"]');
    const row = view.locator('tr[data-branch="refs/heads/topic"]');
    await row.getByText('Behind its upstream by 1').waitFor();
    expect(await needs.locator('tr[data-branch="refs/heads/topic"]').count()).toBe(1);
    await row.getByRole('button', { name: 'Pull', exact: true }).click();
    await expect.poll(() => git(repo, 'rev-parse', 'topic')).toBe(git(repo, 'rev-parse', 'origin/topic'));
    await expect.poll(() => needs.locator('tr[data-branch="refs/heads/topic"]').count()).toBe(0);
    await page.keyboard.press('Escape');
  });

  it('offers "Set up editor" when no editor starts, which opens the editor settings', async () => {
    await runCommand(page, 'Open in Editor');
    const notice = page.locator(`[data-repo-view="${repo}"] [data-notice="editorFailed"]`);
    await notice.waitFor();
    await notice.getByRole('button', { name: 'Set up editor' }).click();
    await page.getByRole('tabpanel', { name: 'Editor' }).waitFor();
    await page.getByRole('tab', { name: /behind/ }).first().click();
    await notice.waitFor({ state: 'detached' });
  });
});

describe('the crash notice after an unclean end', () => {
  it('shows in the start page footer with no tab open', async () => {
    const vorn = await startHeadless({
      prepare: (home, config) => {
        settingsFor(null)(home, config);
        const logs = join(home, 'state', APP_FOLDER, 'logs');
        mkdirSync(logs, { recursive: true });
        writeFileSync(
          join(logs, 'crash.json'),
          JSON.stringify({ version: 1, kind: 'unclean', atMs: 1, vorn: projectVersion(), relaunched: false, thread: null, location: null, message: null, backtrace: [] }),
        );
      },
    });
    const page = await openWindow(browser, vorn, { first: true });
    try {
      const notice = page.locator('footer.vorn-statusbar [data-crash-notice]');
      await notice.getByText('Vorn quit unexpectedly.').waitFor();
      await notice.getByRole('button', { name: 'Dismiss' }).waitFor();
      await shootBothLooks(page, ARTIFACTS, 'start-footer-crash-notice');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});
