// The repository dialog's GitHub view against `vorn --headless` and a fake GitHub on
// 127.0.0.1: signing in through a credential helper that only answers when asked
// interactively, the list streamed in pages, cloning from it (file:// bare repositories),
// the saved list on a second opening, organisations hidden by single sign-on, and an SSH
// clone that GitHub's SAML refusal stops.

import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { FakeGithub, credentialManager, type FakeRepo } from './fakeGithub';
import { ROOT, git, githubServices, makeRepo, openMainWindow, projectVersion, shootBothLooks, startBrowser, startHeadless, type Browser, type Headless, type Launch } from './support';

const SHOTS = join(ROOT, 'build/e2e-artifacts/github');
const dialog = '[role="dialog"][aria-label="Repository"]';
const TOKEN = 'tok-e2e-github';

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  mkdirSync(SHOTS, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-github-'));
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Every text the status line showed, in order, recorded in the page as it changes. */
async function recordStatus(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { statusSeen: string[] }).statusSeen = seen;
    const look = () => {
      const t = document.querySelector('.vorn-github-status [role="status"]')?.textContent ?? null;
      if (t !== null && seen[seen.length - 1] !== t) seen.push(t);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const statusSeen = (page: Page) => page.evaluate(() => (window as unknown as { statusSeen: string[] }).statusSeen);
const statusText = (page: Page) => page.locator(`${dialog} .vorn-github-status [role="status"]`).textContent();

describe('the GitHub view', () => {
  let vorn: Headless;
  let page: Page;
  let fake: FakeGithub;
  let state: string;
  let bare: string;
  const launch: Launch = { first: true };

  beforeAll(async () => {
    fake = new FakeGithub(TOKEN);
    await fake.start();
    const bin = join(root, 'bin');
    state = join(root, 'helper');
    mkdirSync(bin);
    mkdirSync(state);
    credentialManager(bin, state, TOKEN);
    // The SSH "client" answers as GitHub does for a key SAML SSO has not authorized.
    const ssh = join(bin, 'saml-ssh');
    writeFileSync(
      ssh,
      "#!/bin/sh\necho \"ERROR: The 'initech' organization has enabled or enforced SAML SSO. To access this repository, you must use the HTTPS remote with a personal access token or SSH with an SSH key and passphrase that has been authorized for this organization.\" >&2\nexit 1\n",
    );
    chmodSync(ssh, 0o755);
    // One repository in the library, so the start page has a filter; "proj" matches nothing there.
    const known = makeRepo(root, 'unrelated');
    const source = makeRepo(root, 'proj-alpha-src');
    bare = join(root, 'proj-alpha.git');
    git(root, 'clone', '-q', '--bare', source, bare);

    const rows: FakeRepo[] = Array.from({ length: 228 }, (_, i) => ({ fullName: `octo/repo-${String(i).padStart(3, '0')}`, cloneUrl: `https://github.com/octo/repo-${i}.git`, ownerId: 1 }));
    rows.splice(5, 0, { fullName: 'octo/proj-alpha', cloneUrl: `file://${bare}`, ownerId: 1, description: 'The one to clone' });
    rows.splice(7, 0, { fullName: 'initech/secure', cloneUrl: 'git@github.com:initech/secure.git', ownerId: 600 });
    fake.repos = rows;

    vorn = await startHeadless({
      env: () => githubServices(fake.base),
      prepare: (home, config) => {
        writeFileSync(join(home, '.gitconfig'), `[credential]\n\thelper = ${join(bin, 'git-credential-manager')}\n[core]\n\tsshCommand = ${ssh}\n[user]\n\tname = T\n\temail = t@x\n`);
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion() }));
        const entries = [{ path: known, lastOpened: '2026-01-01T00:00:00Z', addedBy: 'opened', addedAt: '2026-01-01T00:00:00Z' }];
        writeFileSync(join(config, 'library.json'), JSON.stringify({ version: 1, entries }));
      },
    });
    page = await openMainWindow(browser, vorn, launch, 'light', true);
    await page.waitForSelector('[data-testid="start-page"]');
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
    await fake?.stop();
  });

  it('"Clone…" opens the GitHub view signed out; the start page searches GitHub; a cancelled sign-in ends its helper', async () => {
    await page.keyboard.press('Control+Shift+o');
    await page.waitForSelector(`${dialog} :text("Sign in to GitHub to list your repositories.")`);
    await expect.poll(() => page.textContent(dialog)).toContain("Signing in here runs git's credential manager.");
    await shootBothLooks(page, SHOTS, 'signed-out');
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });

    await page.fill('input.vorn-filter', 'proj');
    await page.click('button:has-text("Search GitHub for “proj”")');
    await page.waitForSelector(`${dialog} :text("Sign in to GitHub to list your repositories.")`);

    await page.click(`${dialog} button:has-text("Sign in with git")`);
    await page.waitForSelector(`${dialog} :text("Finish signing in in your browser…")`);
    await expect.poll(() => readFileSync(join(state, 'waiting.pid'), 'utf8').trim()).toMatch(/^\d+$/);
    const pid = Number(readFileSync(join(state, 'waiting.pid'), 'utf8'));
    // Escape is off while the sign-in waits.
    await page.keyboard.press('Escape');
    expect(await page.isVisible(`${dialog} :text("Finish signing in in your browser…")`)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await page.click(`${dialog} button:has-text("Cancel")`);
    await page.waitForSelector(`${dialog} :text("Sign in to GitHub to list your repositories.")`);
    await expect.poll(() => alive(pid)).toBe(false);
    rmSync(join(state, 'waiting.pid'));
  });

  it('signs in with git and streams the list, then clones the filtered repository and opens it', async () => {
    const third = deferred();
    fake.hold(3, third.promise);
    fake.hold(2, fake.pageAnswered(3));
    await recordStatus(page);
    await page.click(`${dialog} button:has-text("Sign in with git")`);
    await page.waitForSelector(`${dialog} :text("Finish signing in in your browser…")`);
    await expect.poll(() => readFileSync(join(state, 'waiting.pid'), 'utf8').trim()).toMatch(/^\d+$/);
    writeFileSync(join(state, 'release'), '');

    await expect.poll(() => statusText(page)).toBe('Loaded 100');
    await shootBothLooks(page, SHOTS, 'streaming');
    third.resolve();
    await expect.poll(() => statusText(page)).toBe('Updated now');
    // Page 3 was answered first and page 2 after it: the view counts up page by page, never
    // past a missing page (130 would be page 3 shown before page 2). Whether the program read
    // page 3 before page 2, and so knew the total at 200, and whether the last pages were
    // drawn one by one, depends on timing; the listing's own tests pin that down.
    const loaded = (await statusSeen(page)).filter((t) => t.startsWith('Loaded'));
    expect(loaded[0]).toBe('Loaded 100');
    for (const text of loaded) expect(text).toMatch(/^Loaded (100|200|230)( of 230)?$/);
    const counts = loaded.map((t) => Number(t.split(' ')[1]));
    expect(counts).toEqual([...counts].sort((a, b) => a - b));
    // The owners fill the rail: All, the most repositories first.
    const owners = await page.$$eval(`${dialog} .vorn-owner-row .vorn-rail-label`, (els) => els.map((e) => e.textContent));
    expect(owners).toEqual(['All', 'octo', 'initech']);

    // The query the start page searched for filters the list; Enter clones its first match.
    expect(await page.inputValue(`${dialog} input[role="combobox"]`)).toBe('proj');
    await page.focus(`${dialog} input[role="combobox"]`);
    await page.keyboard.press('Enter');
    const row = page.locator(`${dialog} [role="option"]`, { hasText: 'proj-alpha' });
    await expect.poll(() => row.textContent()).toContain('Cloned just now');
    const clone = join(vorn.home, 'proj-alpha');
    expect(git(clone, 'rev-parse', 'HEAD')).toBe(git(bare, 'rev-parse', 'HEAD'));
    await row.locator('button:has-text("Open")').click();
    await page.waitForSelector(dialog, { state: 'detached' });
    await expect.poll(() => page.$$eval('[role="tablist"] [data-tab-path]', (t) => t.map((x) => x.getAttribute('data-tab-path')))).toContain(clone);

    // Opened again, the row says where the library holds it.
    await page.keyboard.press('Control+Shift+o');
    await page.fill(`${dialog} input[role="combobox"]`, 'proj');
    await expect.poll(() => row.textContent()).toMatch(/Cloned~\/proj-alpha/);
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  });

  it('shows the saved list at once on a second opening, and a repository added since slides in at the top', async () => {
    fake.repos.unshift({ fullName: 'octo/new-one', cloneUrl: 'https://github.com/octo/new-one.git', ownerId: 1 });
    const first = deferred();
    fake.hold(1, first.promise);
    await page.keyboard.press('Control+Shift+o');
    await expect.poll(() => statusText(page)).toBe('Saved list · refreshing');
    const before = await page.$$eval(`${dialog} [role="option"]`, (rows) => rows.slice(0, 3).map((r) => r.textContent));
    expect(before[0]).toContain('repo-000');
    first.resolve();
    await expect.poll(() => statusText(page)).toBe('Updated now · 1 new');
    const top = page.locator(`${dialog} [role="option"]`).first();
    expect(await top.textContent()).toContain('new-one');
    expect(await top.evaluate((el) => (el as HTMLElement).style.top)).toBe('0px');
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  });

  it('explains an organisation hidden by single sign-on, and lists it after checking again', async () => {
    fake.repos.unshift({ fullName: 'acme/a1', cloneUrl: 'https://github.com/acme/a1.git', ownerId: 500 }, { fullName: 'acme/a2', cloneUrl: 'https://github.com/acme/a2.git', ownerId: 500 });
    fake.orgs = [{ id: 500, login: 'acme' }];
    fake.withheld.add(500);
    await page.keyboard.press('Control+Shift+o');
    await page.waitForSelector(`${dialog} :text("acme’s repos are hidden")`);
    await page.click(`${dialog} button:has-text("How to fix")`);
    await expect.poll(() => page.textContent(`${dialog} .vorn-sso-panel`)).toContain('Sign in with git again');
    expect(await page.textContent(`${dialog} .vorn-sso-panel`)).toContain('Sign in to acme’s SSO');
    expect(await page.isVisible(`${dialog} .vorn-owner-row:has-text("acme") [aria-label="Hidden by SSO"]`)).toBe(true);
    await shootBothLooks(page, SHOTS, 'sso-panel');

    fake.withheld.clear();
    const second = deferred();
    fake.hold(2, second.promise);
    await page.click(`${dialog} .vorn-sso-panel button:has-text("Check again") >> nth=0`);
    await expect.poll(() => statusText(page)).toMatch(/^Adding acme · \d+/);
    second.resolve();
    await expect.poll(() => statusText(page)).toMatch(/^Updated now · 2 new$/);
    // The panel closes over 280 ms, still naming acme.
    await page.waitForSelector(`${dialog} .vorn-sso-panel`, { state: 'detached' });
    await page.fill(`${dialog} input[role="combobox"]`, 'acme/a');
    await expect.poll(() => page.locator(`${dialog} [role="option"]`).count()).toBe(2);
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  });

  it('an SSH clone that SAML SSO refuses shows its help under the row, and the clone chip brings it back', async () => {
    await page.keyboard.press('Control+Shift+o');
    await page.fill(`${dialog} input[role="combobox"]`, 'secure');
    await page.keyboard.press('Enter');
    const row = page.locator(`${dialog} [role="option"]`, { hasText: 'secure' });
    await expect.poll(() => row.textContent()).toContain('Blocked by SSO');
    const help = page.locator(`${dialog} .vorn-sso-help`);
    expect(await help.textContent()).toContain('initech enforces SAML SSO, and your SSH key isn’t authorized for it.');
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Authorize SSH key');
    await shootBothLooks(page, SHOTS, 'help-block');
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });

    await page.click('.vorn-clone-chip button:has-text("Fix")');
    await page.waitForSelector(dialog);
    expect(await page.inputValue(`${dialog} input[role="combobox"]`)).toBe('secure');
    await expect.poll(() => help.isVisible()).toBe(true);
    expect(await page.getAttribute(`${dialog} [role="option"]:has-text("secure")`, 'aria-selected')).toBe('true');
  });
});
