// The interface's command client against the real back end: `vorn --headless` serves the
// pages and the WebSocket; headless Chromium runs the pages and a probe page built from ui/.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, WebSocket } from 'playwright-core';
import { ROOT, call, makeRepo, openProbe, openWindow, projectVersion, serveProbe, shootBothLooks, startBrowser, startHeadless, vornExecutable, type Browser, type Headless } from './support';

let browser: Browser;
let vorn: Headless;

beforeAll(async () => {
  browser = await startBrowser();
  // The first case opens the main page before the back end stops waiting for it to take
  // the splash over; on a loaded machine that can take longer than the usual 3 s.
  // The launch trace tells which side started the hand-off.
  vorn = await startHeadless({ env: (home) => ({ VORN_LAUNCH_TAKEOVER_MS: '60000', VORN_LAUNCH_TRACE: join(home, 'launch-trace') }) });
  await serveProbe(browser.context, vorn.origin);
});

afterAll(async () => {
  await browser?.close();
  await vorn?.stop();
});

type ProbeWindow = { vornProbe: { launches: Array<{ kind: string }>; states: Array<Record<string, boolean>> } };
const launches = (page: Page) => page.evaluate(() => (window as unknown as ProbeWindow).vornProbe.launches);
const states = (page: Page) => page.evaluate(() => (window as unknown as ProbeWindow).vornProbe.states);

const socketOrigin = () => vorn.origin.replace(/^http:/, 'ws:');

/** Opens a page and waits for its first WebSocket; collects what the page complains about. */
async function openPage(address: string): Promise<{ page: Page; socket: WebSocket; problems: string[]; status: number | undefined; csp: string | undefined }> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  const socket = page.waitForEvent('websocket');
  const response = await page.goto(address);
  return { page, socket: await socket, problems, status: response?.status(), csp: response?.headers()['content-security-policy'] };
}

const closed = (socket: WebSocket) => new Promise<boolean>((resolve) => (socket.isClosed() ? resolve(true) : socket.on('close', () => resolve(true))));

describe('vorn --headless', () => {
  // First, while the back end still waits for the main page to take over the splash.
  it("runs the splash page's side of the launch hand-off", async () => {
    // The splash page comes first, as the program's window opens over it.
    const splash = await browser.context.newPage();
    await splash.emulateMedia({ reducedMotion: 'reduce' });
    const socket = splash.waitForEvent('websocket');
    await splash.goto(`${vorn.origin}/splash.html#${vorn.secrets.splash}`);
    await (await socket).waitForEvent('framesent');

    // The take-over: the back end gives the splash up a while after its start.
    const main = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    expect(await call(main, 'launchSplash')).toEqual({ ok: true });
    await main.evaluate(() => (window as unknown as { vornProbe: { listenForLaunch(): Promise<void> } }).vornProbe.listenForLaunch());

    // Without motion the splash hands off 300 ms after it knows its target, far from
    // the back end's own hand-off 8 s after "ready".
    const ready = { kind: 'ready', status: 'Opening probe…', target: { x: 12, y: 8, width: 48, height: 24 } };
    expect(await call(main, 'sendLaunch', ready)).toEqual({ ok: null });
    await expect.poll(() => splash.getAttribute('[data-testid="launch-screen"]', 'data-phase')).toMatch(/^(still|handoff)$/);
    await expect.poll(() => launches(main)).toContainEqual({ kind: 'handoff' });
    // From the splash page itself, not from the back end's watchdog: the back end traces
    // the splash's message before it passes the hand-off on, and its watchdog sends one
    // without a message to trace.
    expect(readFileSync(join(vorn.home, 'launch-trace'), 'utf8')).toMatch(/^[0-9.]+ splash handoff$/m);
    await expect.poll(() => splash.getAttribute('[data-testid="launch-screen"]', 'data-phase')).toBe('handoff');
    await expect.poll(() => splash.textContent('.vorn-status')).toBe('Opening probe…');
    await expect.poll(() => launches(main)).toEqual([{ kind: 'handoff' }]);

    expect(await call(main, 'showWindow', true)).toEqual({ ok: null });
    expect(await call(main, 'sendLaunch', { kind: 'closeSplash' })).toEqual({ ok: null });
    // The splash window is closed, and its page with it.
    await expect(closed(await socket)).resolves.toBe(true);
    await splash.close();
    await main.close();
  });

  it('serves the main page, whose carrier the back end keeps only with the right secret', async () => {
    const good = await openPage(`${vorn.origin}/index.html#${vorn.secrets.main}`);
    expect(good.status).toBe(200);
    expect(good.csp).toContain(`connect-src ${socketOrigin()}`);
    expect(good.socket.url()).toBe(`${socketOrigin()}/bridge`);
    // The page's styles and fonts came through the policy.
    await expect.poll(() => good.page.evaluate(() => document.styleSheets.length)).toBeGreaterThan(0);
    await expect.poll(() => good.page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/^"Vorn Inter"/);
    const faces = await good.page.evaluate(async () => (await document.fonts.load("16px 'Vorn Inter'", 'Vorn')).map((f) => f.status));
    expect(faces).toEqual(['loaded']);

    const bad = await openPage(`${vorn.origin}/index.html#${'0'.repeat(64)}`);
    await expect(closed(bad.socket)).resolves.toBe(true);
    // The page with the right secret still has its socket.
    await good.page.waitForTimeout(500);
    expect(good.socket.isClosed()).toBe(false);
    expect(good.problems).toEqual([]);
    await bad.page.close();
    await good.page.close();
  });

  it("answers appInfo through the WebSocket carrier with the back end's version", async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    const answer = (await call(page, 'appInfo')) as { ok: Record<string, unknown> };
    expect(answer.ok.version).toBe(projectVersion());
    expect(answer.ok.platform).toBe('linux');
    expect(answer.ok.homeDir).toBe(vorn.home);
    await page.close();
  });

  it("delivers a command failure as the error object, and a refused call as io with the shell's text", async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    const folder = join(vorn.home, 'not-a-repository');
    mkdirSync(folder, { recursive: true });
    expect(await call(page, 'openRepo', folder)).toEqual({
      error: {
        name: 'VornApiError',
        kind: 'notARepo',
        message: `not a git repository: ${folder}`,
        detail: null,
        provider: null,
        login: null,
        profile: null,
        sso: null,
        auth: null,
        host: null,
      },
    });
    const refused = (await call(page, 'openRepo', 42)) as { error: { kind: string; message: string } };
    expect(refused.error.kind).toBe('io');
    expect(refused.error.message).toMatch(/^invalid args `path` for command `open_repo`: /);
    await page.close();
  });

  it("takes a second start's path over from that start, which exits at once", async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    await page.evaluate(() => (window as unknown as { vornProbe: { listenForLaunchPath(): Promise<void> } }).vornProbe.listenForLaunchPath());
    const repo = join(vorn.home, 'second-start');
    mkdirSync(repo);
    const second = spawn(vornExecutable(), [repo], { cwd: vorn.home, env: vorn.env, stdio: 'ignore' });
    const code = await new Promise<number | null>((resolve) => second.once('exit', resolve));
    expect(code).toBe(0);
    const count = () => page.evaluate(() => (window as unknown as { vornProbe: { launchPaths: number } }).vornProbe.launchPaths);
    await expect.poll(count).toBe(1);
    expect(await call(page, 'takeLaunchPaths')).toEqual({ ok: [repo] });
    expect(await call(page, 'takeLaunchPaths')).toEqual({ ok: [] });
    await expect.poll(() => count()).toBe(1);
    await page.close();
  });

  it('answers no call of a page that presents a wrong secret', async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', 'not-the-secret');
    expect(await call(page, 'appInfo')).toMatchObject({ error: { kind: 'io' } });
    await page.close();
  });
});

describe("the shell's own facilities under vorn --headless", () => {
  let own: Headless;
  beforeAll(async () => {
    // The splash stays up until the main page takes it over, however slow the machine.
    own = await startHeadless({ env: () => ({ VORN_LAUNCH_TAKEOVER_MS: '600000' }) });
    await serveProbe(browser.context, own.origin);
  });
  afterAll(async () => {
    await own?.stop();
  });

  it("answer each window within its capability: pickers from the test's queue, window actions on the records", async () => {
    // The splash page first, so that the main page keeps it up while it is asked below.
    const splash = await openProbe(browser.context, own.origin, 'splash', own.secrets.splash);
    const main = await openProbe(browser.context, own.origin, 'main', own.secrets.main);
    expect(await call(main, 'launchSplash')).toEqual({ ok: true });

    writeFileSync(own.picks, `${JSON.stringify('/srv/picked folder')}\n${JSON.stringify('/usr/bin/git')}\n`);
    expect(await call(splash, 'pickFolder')).toEqual({
      error: expect.objectContaining({ kind: 'io', message: 'plugin:dialog|open not allowed on window splash' }),
    });
    expect(await call(splash, 'readClipboardText')).toEqual({ ok: null });
    await splash.close();

    expect(await call(main, 'pickFolder')).toEqual({ ok: '/srv/picked folder' });
    expect(await call(main, 'pickProgram')).toEqual({ ok: '/usr/bin/git' });
    expect(await call(main, 'pickFolder')).toEqual({ ok: null });
    expect(readFileSync(own.picks, 'utf8')).toBe('');
    expect(await call(main, 'readClipboardText')).toEqual({ ok: null });
    expect(await call(main, 'hostPlatform')).toEqual({ ok: 'linux' });

    await main.evaluate(() => (window as unknown as { vornProbe: { watchWindowState(): void } }).vornProbe.watchWindowState());
    await expect.poll(() => states(main)).toHaveLength(1);
    expect((await states(main))[0]).toMatchObject({ maximized: false, fullscreen: false });
    expect(await call(main, 'windowAction', 'toggleMaximize')).toEqual({ ok: undefined });
    await expect.poll(async () => (await states(main)).at(-1)).toMatchObject({ maximized: true });
    await main.close();
  });
});

describe('a main page opened alone under vorn --headless', () => {
  let alone: Headless;
  beforeAll(async () => {
    // No take-over watchdog within the test: only the page's arrival may end the splash.
    alone = await startHeadless({ env: () => ({ VORN_LAUNCH_TAKEOVER_MS: '600000' }) });
  });
  afterAll(async () => {
    await alone?.stop();
  });

  it('gives the splash up at once instead of waiting for a splash page that nobody opened', async () => {
    const main = await openPage(`${alone.origin}/index.html#${alone.secrets.main}`);
    await main.page.waitForFunction(() => !document.documentElement.hasAttribute('data-launching'), null);
    // The splash window went with that decision: its secret no longer opens a page.
    const late = await openPage(`${alone.origin}/splash.html#${alone.secrets.splash}`);
    await expect(closed(late.socket)).resolves.toBe(true);
    expect(main.socket.isClosed()).toBe(false);
    expect(main.problems).toEqual([]);
    await late.page.close();
    await main.page.close();
  });
});

describe('a main page that a second tab takes over under vorn --headless', () => {
  let taken: Headless;
  let repo: string;
  beforeAll(async () => {
    const root = mkdtempSync(join(tmpdir(), 'vorn-e2e-replaced-'));
    repo = makeRepo(root, 'alpha');
    taken = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    });
  });
  afterAll(async () => {
    await taken?.stop();
  });

  it('says the window is open in another tab, and nothing else, and calls nothing more', async () => {
    const launch = { first: true };
    const first = await openWindow(browser, taken, launch);
    await first.waitForSelector(`[data-repo-view="${repo}"]`);
    const problems: string[] = [];
    first.on('pageerror', (e) => problems.push(String(e)));
    // Once taken over, the page opens no new connection to the back end.
    let sockets = 0;
    first.on('websocket', () => sockets++);

    const second = await openWindow(browser, taken, launch);
    await second.waitForSelector(`[data-repo-view="${repo}"]`);
    await first.getByRole('status').getByText('Vorn is open in another tab.').waitFor();
    await shootBothLooks(first, join(ROOT, 'build/e2e-artifacts'), 'replaced-page');
    // Nothing of the interface it showed is left, and no failure that did not happen is told.
    expect(await first.locator('[data-testid="workspace"]').count()).toBe(0);
    expect(await first.locator('body').innerText()).toBe('Vorn is open in another tab.');
    expect(problems).toEqual([]);
    expect(sockets).toBe(0);
    // The window goes on in the new tab.
    await second.getByRole('listbox', { name: 'Commits' }).locator('[data-sha]').first().waitFor();
    await second.close();
    await first.close();
  });
});
