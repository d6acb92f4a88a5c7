// Author pictures and a fork's parent against `vorn --headless`, with GitHub's avatar
// host, Gravatar and the REST interface faked on 127.0.0.1: the graph rows and the commit
// details show pictures as data: URLs and initials where there is none; switching them
// off in Settings shows initials at once, writes "avatars": false and stops every request
// while the graph scrolls; the remote dialog offers a fork's parent as "upstream".

import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { ROOT, git, githubServices, makeRepo, openWindow, projectVersion, runCommand, savedSettings, shootBothLooks, startBrowser, startHeadless, type Browser, type Headless } from './support';

const SHOTS = join(ROOT, 'build/e2e-artifacts/avatars');
const NOREPLY = '12345+dev-1@users.noreply.github.com';
const GRAVATAR = 'grav@example.com';
const NOBODY = 'nobody@example.com';

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-avatars-'));
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, tail]);
}
/** A 16×16 PNG of one colour. */
function solidPng(rgb: [number, number, number]): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(16, 0);
  header.writeUInt32BE(16, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: 16 }, () => rgb).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: 16 }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

/** The avatar host, Gravatar and GitHub's REST interface on one loopback server, counting requests. */
class FakeServices {
  readonly requests: string[] = [];
  private server: Server | null = null;
  base = '';
  async start(): Promise<void> {
    const gravatar = createHash('sha256').update(GRAVATAR).digest('hex');
    this.server = createServer((req, res) => {
      const url = req.url ?? '/';
      this.requests.push(url);
      if (url === '/u/12345?s=64') return void res.writeHead(200, { 'content-type': 'image/png' }).end(solidPng([30, 120, 220]));
      if (url === `/avatar/${gravatar}?s=64&d=404`) return void res.writeHead(200, { 'content-type': 'image/png' }).end(solidPng([220, 90, 40]));
      if (url === '/repos/me/proj') {
        return void res
          .writeHead(200, { 'content-type': 'application/json' })
          .end(JSON.stringify({ fork: true, parent: { full_name: 'octo/proj', clone_url: 'https://github.com/octo/proj.git', ssh_url: 'git@github.com:octo/proj.git' } }));
      }
      res.writeHead(404).end();
    });
    await new Promise<void>((r) => this.server!.listen(0, '127.0.0.1', r));
    this.base = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }
  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise((r) => this.server?.close(r));
  }
}

/** A repository whose top three commits are by a no-reply author, a Gravatar author and one without a picture, over 700 more authors: more than the graph's first page. */
function authoredRepo(name: string): string {
  const repo = makeRepo(root, name);
  const lines: string[] = [];
  const commit = (email: string, n: number, message: string) => {
    lines.push('commit refs/heads/main', `author ${email.split('@')[0]} <${email}> ${1_700_000_000 + n} +0000`, `committer Tester <tester@example.com> ${1_700_000_000 + n} +0000`);
    lines.push(`data ${Buffer.byteLength(message)}`, message);
    if (n === 0) lines.push(`from refs/heads/main^0`);
    lines.push(`M 644 inline f${n}`, 'data 2', `${n % 10}`, '');
  };
  for (let i = 0; i < 700; i++) commit(`p${i}@example.com`, i, `Work ${i}`);
  commit(NOBODY, 701, 'By nobody');
  commit(GRAVATAR, 702, 'By a Gravatar author');
  commit(NOREPLY, 703, 'By a no-reply author');
  const r = spawnSync('git', ['fast-import', '--quiet'], { cwd: repo, input: lines.join('\n') + '\n', encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  git(repo, 'reset', '-q', '--hard', 'main');
  return repo;
}

const commits = (page: Page) => page.getByRole('listbox', { name: 'Commits' });
const rowBySummary = (page: Page, summary: string) => commits(page).locator('[data-sha]', { hasText: summary });
const pictureOf = (page: Page, summary: string) =>
  rowBySummary(page, summary)
    .locator('image')
    .evaluateAll((els) => els.map((e) => e.getAttribute('href') ?? '').find((h) => h.startsWith('data:image/png;base64,')) ?? null);
const pictures = (page: Page) => commits(page).locator('image[href^="data:"]').count();

describe('author pictures', () => {
  let services: FakeServices;
  let vorn: Headless;
  let page: Page;
  let repo: string;
  const settingsFile = () => savedSettings<{ preferences: { avatars: boolean } }>(vorn);

  beforeAll(async () => {
    services = new FakeServices();
    await services.start();
    repo = authoredRepo('authors');
    vorn = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
      env: () => githubServices(services.base),
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
    await services?.stop();
  });

  it('shows two pictures and initials in the graph, and the picture in the commit details', async () => {
    await expect.poll(() => pictureOf(page, 'By a no-reply author')).not.toBeNull();
    await expect.poll(() => pictureOf(page, 'By a Gravatar author')).not.toBeNull();
    expect(await pictureOf(page, 'By nobody')).toBeNull();
    expect(await rowBySummary(page, 'By nobody').textContent()).toContain('N');
    expect(services.requests).toContain('/u/12345?s=64');
    await rowBySummary(page, 'By a no-reply author').click();
    // The commit is on the checked-out branch, so its author is the author picker, which shows the picture.
    const author = page.getByRole('complementary', { name: 'Commit details' }).getByRole('button', { name: `Author: 12345+dev-1 ${NOREPLY}` }).locator('img');
    await expect.poll(() => author.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    expect(await author.evaluate((img) => (img as HTMLImageElement).width)).toBe(32);
    await shootBothLooks(page, SHOTS, 'graph');
  });

  it("shows the picture of the identity the commit form's chip commits as", async () => {
    git(repo, 'config', 'user.name', 'dev-1');
    git(repo, 'config', 'user.email', NOREPLY);
    writeFileSync(join(repo, 'new.txt'), 'new\n');
    await commits(page).locator('[data-sha="wip"]').click();
    const chip = page.getByRole('button', { name: /^Commit as dev-1/ });
    await expect.poll(() => chip.locator('img').getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    await shootBothLooks(page, SHOTS, 'identity-chip');
    rmSync(join(repo, 'new.txt'));
    git(repo, 'config', '--unset', 'user.name');
    git(repo, 'config', '--unset', 'user.email');
  });

  it('shows initials at once when switched off, asks nothing while the graph scrolls, and pictures again once on', async () => {
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('[data-testid="settings-page"]');
    const toggle = page.getByRole('switch', { name: 'Show author pictures' });
    await toggle.click();
    await expect.poll(() => settingsFile().preferences.avatars).toBe(false);
    await expect.poll(() => page.locator('.vorn-avatar-sample').textContent()).toBe('AB');
    await shootBothLooks(page, SHOTS, 'settings-off');
    await page.locator(`[data-tab-path="${repo}"]`).click();
    await page.waitForSelector(`[data-repo-view="${repo}"]:visible`);
    expect(await pictures(page)).toBe(0);

    const before = services.requests.length;
    await rowBySummary(page, 'By nobody').click();
    // End reaches the last row loaded so far; the next page loads from there.
    await expect
      .poll(async () => {
        await page.keyboard.press('End');
        return rowBySummary(page, 'Work 0').count();
      })
      .toBeGreaterThan(0);
    await page.keyboard.press('Home');
    await rowBySummary(page, 'By nobody').waitFor();
    // A change comes and goes while off: the top page is read again and offers its authors once more.
    writeFileSync(join(repo, 'passing.txt'), 'passing\n');
    await commits(page).locator('[data-sha="wip"]').waitFor();
    rmSync(join(repo, 'passing.txt'));
    await commits(page).locator('[data-sha="wip"]').waitFor({ state: 'detached' });
    expect(services.requests.length).toBe(before);
    expect(await pictures(page)).toBe(0);

    await page.keyboard.press('Control+Comma');
    await toggle.click();
    await expect.poll(() => settingsFile().preferences.avatars).toBe(true);
    await shootBothLooks(page, SHOTS, 'settings-on');
    await page.locator(`[data-tab-path="${repo}"]`).click();
    await expect.poll(() => pictures(page)).toBe(2);
    // The rows scrolled past while off are asked once pictures are on again.
    await expect.poll(() => services.requests.length).toBeGreaterThan(before);
  });
});

describe("a fork's parent in the remote dialog", () => {
  let services: FakeServices;
  let vorn: Headless;
  let page: Page;
  const repo = () => join(root, 'fork');

  beforeAll(async () => {
    services = new FakeServices();
    await services.start();
    makeRepo(root, 'fork');
    git(repo(), 'remote', 'add', 'origin', 'git@github.com:me/proj.git');
    vorn = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo()], lastOpenRepo: repo(), lastSeenVersion: projectVersion() })),
      env: () => githubServices(services.base),
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo()}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
    await services?.stop();
  });

  async function addRemote() {
    await runCommand(page, 'Add Remote');
    const dialog = page.getByRole('dialog', { name: 'Add remote' });
    await dialog.waitFor();
    return dialog;
  }

  it('fills the parent\'s SSH URL and the name "upstream", and adds it', async () => {
    const dialog = await addRemote();
    await dialog.getByRole('button', { name: 'Add upstream: octo/proj' }).click();
    expect(await dialog.getByLabel('URL', { exact: true }).inputValue()).toBe('git@github.com:octo/proj.git');
    expect(await dialog.getByLabel('Name', { exact: true }).inputValue()).toBe('upstream');
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(git(repo(), 'remote', 'get-url', 'upstream').trim()).toBe('git@github.com:octo/proj.git');
    expect(services.requests.filter((r) => r === '/repos/me/proj')).toHaveLength(1);
  });

  it('offers nothing once a remote is at the parent', async () => {
    const dialog = await addRemote();
    await expect.poll(() => services.requests.filter((r) => r === '/repos/me/proj').length).toBe(2);
    expect(await dialog.getByRole('button', { name: /^Add upstream/ }).count()).toBe(0);
    await page.keyboard.press('Escape');
  });
});
