// Shared by the browser benchmarks: git with a fixed identity, `build/vorn --headless` with
// its own HOME and XDG folders opening one repository, and frame-time figures.
// VORN_EXECUTABLE names another build of the program, to set two builds' figures side by side.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '..');
export const { chromium } = createRequire(join(ROOT, 'ui/package.json'))('playwright-core');

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'B', GIT_AUTHOR_EMAIL: 'b@x', GIT_COMMITTER_NAME: 'B', GIT_COMMITTER_EMAIL: 'b@x' };

export function git(cwd, args, input) {
  const r = spawnSync('git', args, { cwd, env: GIT_ENV, input, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** The program's environment on `home` (its folders made by the caller), with `env` added. */
export function vornEnv(home, env = {}) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    GIT_CONFIG_NOSYSTEM: '1',
    // Author pictures and GitHub lookups stay on this machine: nothing listens there.
    VORN_TEST_SERVICES: JSON.stringify({ api: 'http://127.0.0.1:9', graphql: 'http://127.0.0.1:9/graphql', avatars: 'http://127.0.0.1:9', gravatar: 'http://127.0.0.1:9/avatar' }),
    ...env,
  };
}

/** Starts the program on `home` (made on first use, kept between starts) with `repo` open; `env` adds variables. */
export async function startVorn(home, repo, env = {}) {
  const config = join(home, 'config', 'com.tamsk.vorn');
  if (!existsSync(config)) {
    for (const d of ['config', 'data', 'cache', 'state', 'runtime']) mkdirSync(join(home, d));
    mkdirSync(config);
  }
  const version = /project\(vorn VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: version }));
  const child = spawn(process.env.VORN_EXECUTABLE ?? join(ROOT, 'build/vorn'), ['--headless'], {
    cwd: home,
    env: vornEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const found = await new Promise((ok, fail) => {
    child.on('exit', (code) => fail(new Error(`vorn exited with ${code}:\n${out}`)));
    child.stdout.on('data', (b) => {
      out += b;
      const seen = {};
      let origin = '';
      for (const m of out.matchAll(/(http:\/\/127\.0\.0\.1:\d+)\/(index|splash)\.html#(\S+)/g)) {
        origin = m[1];
        seen[m[2]] = m[3];
      }
      if (seen.index && seen.splash) ok({ origin, main: seen.index, splash: seen.splash });
    });
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.removeAllListeners('exit');
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  };
  return { child, stop, ...found };
}

/**
 * The main page, after its launch, opened alone as a person opens the printed address;
 * `pageOptions` add to the page's context options.
 */
export async function openMain(browser, vorn, pageOptions = {}) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, ...pageOptions });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${vorn.origin}/index.html#${vorn.main}`);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-launching'), null, { timeout: 30_000 });
  return page;
}

/** Debian's Chromium, headless, with the flags the browser benchmarks need. */
export const launchBrowser = (extraArgs = []) =>
  chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', ...extraArgs] });

/**
 * A fresh temporary home with the repository `makeRepo` writes into its "repo" folder, the
 * program started on it, the browser and the main page (with `pageOptions`); `close` ends them
 * and removes the home.
 */
export async function openOnNewRepo(makeRepo, pageOptions = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
  const repo = join(home, 'repo');
  makeRepo(repo);
  const vorn = await startVorn(home, repo);
  const browser = await launchBrowser();
  const close = async () => {
    await browser.close();
    await vorn.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    return { repo, page: await openMain(browser, vorn, pageOptions), close };
  } catch (e) {
    await close();
    throw e;
  }
}

export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95), max: s[s.length - 1], over50: s.filter((x) => x > 50).length };
};

/**
 * Scrolls the element `selector` by `by` px on each of `count` animation frames and answers
 * the times between frames, the durations of the long animation frames seen meanwhile and,
 * when `placeholder` selects rows still loading, in how many frames one was in view.
 */
export function scrollFrames(page, selector, count, by, placeholder = null) {
  return page.evaluate(
    ([sel, frames, px, busy]) =>
      new Promise((done) => {
        const long = [];
        let observer = null;
        try {
          observer = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
          observer.observe({ type: 'long-animation-frame', buffered: false });
        } catch {
          observer = null;
        }
        const el = document.querySelector(sel);
        const times = [];
        let loading = 0;
        // What the last frame drew: a placeholder row overlapping the element's box.
        const placeholderInView = () => {
          const box = el.getBoundingClientRect();
          for (const row of el.querySelectorAll(busy)) {
            const r = row.getBoundingClientRect();
            if (r.bottom > box.top && r.top < box.bottom) return true;
          }
          return false;
        };
        let last = null;
        let n = 0;
        const step = (t) => {
          if (last !== null) times.push(t - last);
          if (last !== null && busy && placeholderInView()) loading++;
          last = t;
          el.scrollTop += px;
          if (++n < frames) requestAnimationFrame(step);
          else {
            observer?.disconnect();
            done({ times, long, loading });
          }
        };
        requestAnimationFrame(step);
      }),
    [selector, count, by, placeholder],
  );
}
