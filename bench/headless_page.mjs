// Shared by the hand-run page benchmarks: git with a fixed identity, `build/vorn --headless`
// in a temporary home with one repository open, and the main page opened the way the
// program's window opens it.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '..');
const require = createRequire(join(ROOT, 'ui/package.json'));
export const { chromium } = require('playwright-core');

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'B', GIT_AUTHOR_EMAIL: 'b@x', GIT_COMMITTER_NAME: 'B', GIT_COMMITTER_EMAIL: 'b@x' };

export function git(cwd, args, input) {
  const r = spawnSync('git', args, { cwd, env: GIT_ENV, input, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** The version the build gives the program (so the what's-new dialog stays shut). */
export const VERSION = /project\(vorn VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];

export async function startVorn(home, repo) {
  for (const d of ['config', 'data', 'cache', 'state', 'runtime']) mkdirSync(join(home, d));
  const config = join(home, 'config', 'com.tamsk.vorn');
  mkdirSync(config);
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: VERSION }));
  const child = spawn(join(ROOT, 'build/vorn'), ['--headless'], {
    cwd: home,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      GIT_CONFIG_NOSYSTEM: '1',
    },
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
  return {
    child,
    ...found,
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    },
  };
}

/** The main page, after its launch (with the splash page leading the hand-off). */
export async function openMain(browser, vorn) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${vorn.origin}/index.html#${vorn.main}`);
  const splash = await browser.newPage();
  await splash.goto(`${vorn.origin}/splash.html#${vorn.splash}`);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-launching'), null, { timeout: 30_000 });
  await splash.close();
  return page;
}

export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
