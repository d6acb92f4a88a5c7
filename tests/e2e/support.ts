// Starts `vorn --headless` with its own temporary HOME and XDG folders, and a headless
// Chromium with a fresh profile; serves the probe page built from ui/ at the back end's
// origin, so that the page talks to the real back end through the real WebSocket.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';

export const ROOT = resolve(import.meta.dirname, '../..');
const PROBE_DIST = join(ROOT, 'ui/dist-e2e');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The version the build gives the program. */
export function projectVersion(): string {
  const m = /project\(vorn VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'));
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1]!;
}

/**
 * The folder of the git 2.47 that the tests of the in-memory squash and rebase put first on
 * the program's PATH (scripts/git-2.47 builds it; the run's configuration names it in
 * VORN_TEST_GIT_247). A test that needs it fails when it is not there.
 */
export function git247Bin(): string {
  const folder = process.env.VORN_TEST_GIT_247;
  if (!folder) throw new Error('VORN_TEST_GIT_247 is not set: run the browser tests with npm run test:e2e in ui/');
  const bin = join(folder, 'bin');
  if (!existsSync(join(bin, 'git'))) throw new Error(`git 2.47 is not built at ${folder}: run bash scripts/git-2.47`);
  return bin;
}

export function vornExecutable(): string {
  return process.env.VORN_EXECUTABLE ?? join(ROOT, 'build/vorn');
}

export interface Headless {
  origin: string;
  /** The program's process id. */
  pid: number;
  secrets: { main: string; splash: string };
  home: string;
  /** The environment the program runs with, for a second start of it. */
  env: NodeJS.ProcessEnv;
  /** The file the headless pickers answer from, one JSON value per line. */
  picks: string;
  output(): string;
  stop(): Promise<void>;
}

const ADDRESS = /(http:\/\/127\.0\.0\.1:\d+)\/(index|splash)\.html#(\S+)/g;

export interface HeadlessOptions {
  /** Runs before the program starts, with its HOME and its folder of settings. */
  prepare?: (home: string, config: string) => void;
  /** Variables that replace or add to the program's environment. */
  env?: (home: string) => NodeJS.ProcessEnv;
  /** The program to start, when not the build's own. */
  executable?: string;
}

/** The addresses of a fake GitHub at `base` (a loopback http address), for VORN_TEST_SERVICES. */
export const githubServices = (base: string) => ({
  VORN_TEST_SERVICES: JSON.stringify({ api: base, graphql: `${base}/graphql`, avatars: base, gravatar: `${base}/avatar` }),
});

/** GitHub's addresses on a closed loopback port: a GitHub view never reaches out of the machine. */
export const NO_GITHUB = githubServices('http://127.0.0.1:9');

/** The program's folder of settings under a test's XDG_CONFIG_HOME. */
export const APP_FOLDER = 'com.tamsk.vorn';

/** The settings a headless program last saved, read from its file. */
export function savedSettings<T>(vorn: Pick<Headless, 'home'>): T {
  return JSON.parse(readFileSync(join(vorn.home, 'config', APP_FOLDER, 'settings.json'), 'utf8')) as T;
}

export async function startHeadless(options: HeadlessOptions = {}): Promise<Headless> {
  const home = mkdtempSync(join(tmpdir(), 'vorn-e2e-'));
  const dirs = { config: 'config', data: 'data', cache: 'cache', state: 'state', runtime: 'runtime' };
  for (const d of Object.values(dirs)) mkdirSync(join(home, d));
  chmodSync(join(home, 'runtime'), 0o700);
  const config = join(home, dirs.config, APP_FOLDER);
  mkdirSync(config);
  options.prepare?.(home, config);
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: join(home, dirs.config),
    XDG_DATA_HOME: join(home, dirs.data),
    XDG_CACHE_HOME: join(home, dirs.cache),
    XDG_STATE_HOME: join(home, dirs.state),
    XDG_RUNTIME_DIR: join(home, dirs.runtime),
    GIT_CONFIG_NOSYSTEM: '1',
    VORN_HEADLESS_PICKS: join(home, 'picks'),
    // Author pictures and GitHub lookups never leave the machine unless a test names its own services.
    ...NO_GITHUB,
    ...options.env?.(home),
  };
  const child: ChildProcess = spawn(options.executable ?? vornExecutable(), ['--headless'], {
    cwd: home,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout!.on('data', (b: Buffer) => (out += b.toString()));
  child.stderr!.on('data', (b: Buffer) => (out += b.toString()));

  const found = await new Promise<{ origin: string; main: string; splash: string }>((resolveFound, reject) => {
    // A cap for a hung start, not a speed check: a start that shares two busy cores with other
    // programs and browsers is slow, so it gets the same cap as the page waits.
    const timer = setTimeout(() => reject(new Error(`vorn --headless printed no addresses:\n${out}`)), 120_000);
    const look = () => {
      const seen: Record<string, string> = {};
      let origin = '';
      for (const m of out.matchAll(ADDRESS)) {
        origin = m[1]!;
        seen[m[2]!] = m[3]!;
      }
      if (seen.index && seen.splash) {
        clearTimeout(timer);
        resolveFound({ origin, main: seen.index, splash: seen.splash });
      }
    };
    child.stdout!.on('data', look);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vorn --headless exited with ${code}:\n${out}`));
    });
  });

  return {
    origin: found.origin,
    pid: child.pid!,
    secrets: { main: found.main, splash: found.splash },
    home,
    env,
    picks: join(home, 'picks'),
    output: () => out,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function startBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'vorn-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    // Debian's build of Chromium's headless shell: the same engine as its browser, without
    // the browser's own user interface and its processes, which cost a fifth of the suite's CPU.
    executablePath: '/usr/bin/chromium-headless-shell',
    headless: true,
    // The probe page is answered by the test itself (not from an address), and Chromium
    // would count it as public and refuse its socket to the loopback back end.
    args: [...CHROMIUM_FLAGS, '--disable-features=LocalNetworkAccessChecks'],
  });
  // A cap for a hung page, not a speed check: on a loaded machine a wait for the program
  // has taken longer than the default half minute.
  context.setDefaultTimeout(120_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Serves the probe page under /e2e/ at the back end's origin. */
export async function serveProbe(context: BrowserContext, origin: string): Promise<void> {
  await context.route(`${origin}/e2e/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice('/e2e/'.length);
    try {
      const body = readFileSync(join(PROBE_DIST, path));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? 'application/octet-stream' });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
}

export async function openProbe(context: BrowserContext, origin: string, label: string, secret: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${origin}/e2e/probe.html?label=${label}#${secret}`);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  return page;
}

type Outcome = { ok: unknown } | { error: Record<string, unknown> };

export function call(page: Page, member: string, ...args: unknown[]): Promise<Outcome> {
  return page.evaluate(
    ([m, a]) => (window as unknown as { vornProbe: { call(m: string, ...x: unknown[]): Promise<Outcome> } }).vornProbe.call(m as string, ...(a as unknown[])),
    [member, args] as const,
  );
}

// ---- Repositories and the main window ------------------------------------------------------

const GIT_ENV = { GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@x' };

/** Runs git in a folder and answers its output; a failure throws with git's message. */
export function git(cwd: string, ...args: string[]): string {
  const r = spawnSync('git', args, { cwd, env: { ...process.env, ...GIT_ENV }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** A repository with one commit on "main". */
export function makeRepo(root: string, name: string): string {
  const path = join(root, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', 'main');
  writeFileSync(join(path, 'README'), `${name}\n`);
  git(path, 'add', 'README');
  git(path, 'commit', '-q', '-m', 'first');
  return path;
}

export interface Launch {
  first: boolean;
}

/**
 * Opens the main page the way the program's window does and waits until its launch is
 * done. The first page of a back end comes after the splash page, which leads the
 * hand-off; a main page that came first would show itself without a splash.
 */
export async function openWindow(browser: Browser, vorn: Headless, launch: Launch, colorScheme: 'light' | 'dark' = 'light', motion = false): Promise<Page> {
  let splash: Page | null = null;
  if (launch.first) {
    launch.first = false;
    splash = await browser.context.newPage();
    await splash.emulateMedia({ reducedMotion: 'reduce' });
    const secretSent = splash.waitForEvent('websocket').then((socket) => socket.waitForEvent('framesent'));
    await splash.goto(`${vorn.origin}/splash.html#${vorn.secrets.splash}`);
    await secretSent;
  }
  const page = await browser.context.newPage();
  await page.emulateMedia({ reducedMotion: motion ? 'no-preference' : 'reduce', colorScheme });
  await page.goto(`${vorn.origin}/index.html#${vorn.secrets.main}`);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-launching'), null);
  await splash?.close();
  return page;
}

/** The main window's page, under the name the dialog tests use. */
export const openMainWindow = openWindow;

/**
 * How a view of the repository's main area sits: the room of the main area it leaves
 * unused (px), how many side panels show beside it, and how far its content reaches past
 * its right edge in table cells (px; more than 0 means a horizontal scroll bar or clipped
 * columns).
 */
export function mainAreaLayout(page: Page, repo: string, selector: string): Promise<{ spare: number; panels: number; overflow: number }> {
  return page.evaluate(
    ([repo, selector]) => {
      const root = document.querySelector(`[data-repo-view="${CSS.escape(repo)}"]`)!;
      const body = root.querySelector('.vorn-repo-body')!.getBoundingClientRect();
      const view = root.querySelector<HTMLElement>(selector)!;
      const box = view.getBoundingClientRect();
      const panels = [...root.querySelectorAll('[data-panel]')].filter((p) => p.getClientRects().length > 0).length;
      let right = box.right;
      for (const el of view.querySelectorAll('th, td')) right = Math.max(right, el.getBoundingClientRect().right);
      return { spare: Math.round(body.width - box.width), panels, overflow: Math.round(right - box.right) };
    },
    [repo, selector] as const,
  );
}

/** Screenshots of the page in the light and the dark look, as `{name}-light.png` and `{name}-dark.png` in the folder; the light look stays. */
export async function shootBothLooks(page: Page, folder: string, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
    await page.screenshot({ path: join(folder, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

/**
 * Runs a command from the palette. Enter runs the selected entry only, so it waits until that
 * is the command asked for, and offered; the palette closes once it has run.
 */
export async function runCommand(page: Page, query: string): Promise<void> {
  const palette = '[role="dialog"][aria-label="Command palette"]';
  await page.keyboard.press('Control+Shift+P');
  await page.waitForSelector(palette);
  await page.keyboard.type(query);
  await page.locator('#vorn-palette-list [role="option"][aria-selected="true"]:not([aria-disabled])').filter({ hasText: query }).waitFor();
  await page.keyboard.press('Enter');
  await page.waitForSelector(palette, { state: 'detached' });
}

/**
 * Fetches every remote with the program's own Fetch, from the pull button's menu. It takes the
 * tab's one network slot, so it never meets the tab's background fetch of the same branches.
 */
export async function fetchAll(page: Page): Promise<void> {
  await page.locator('[data-tool="pullOptions"]').click();
  await page.getByRole('menuitem', { name: /^Fetch all/ }).click();
}

/** Drags one branch of the sidebar onto another, as the user does. */
export async function dragBranch(page: Page, from: string, to: string): Promise<void> {
  const tree = page.getByRole('tree', { name: 'Branches and tags' });
  const source = await tree.locator(`[data-item="${from}"]`).boundingBox();
  const target = await tree.locator(`[data-item="${to}"]`).boundingBox();
  if (!source || !target) throw new Error('no branches to drag between');
  await page.mouse.move(source.x + 20, source.y + source.height / 2);
  await page.mouse.down();
  await page.mouse.move(source.x + 20, source.y + source.height / 2 + 6, { steps: 2 });
  await page.mouse.move(target.x + 20, target.y + target.height / 2, { steps: 8 });
  await page.mouse.up();
}

/**
 * The labels of the buttons inside the element whose words do not stand on one line in
 * them: wrapped onto a second line, or cut at the button's edge.
 */
export function crampedButtons(within: Locator): Promise<string[]> {
  return within.evaluate((root) =>
    [...root.querySelectorAll<HTMLElement>('button')]
      .filter((b) => b.getClientRects().length > 0 && b.textContent!.trim() !== '')
      .filter((b) => {
        // The boxes of its words alone (an icon's span is no line), on a second line when one
        // starts below the first one's end or ends above its start.
        const boxes: DOMRect[] = [];
        const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const words = document.createRange();
          words.selectNodeContents(node);
          for (const r of words.getClientRects()) if (r.width > 0) boxes.push(r);
        }
        const first = boxes[0];
        const wrapped = first !== undefined && boxes.some((r) => r.top >= first.bottom - 1 || r.bottom <= first.top + 1);
        return wrapped || b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight;
      })
      .map((b) => b.textContent!.trim()),
  );
}
