// Run by hand after a build, from the repository's root:
//
//     node bench/repo_view.mjs
//
// Drives Debian's chromium against `build/vorn --headless` and prints two figures of the
// repository view: the time from 5,000 files changing on disk to the unstaged list
// counting them, and the frame times while a 20,000-line diff scrolls, read from the
// page's animation frames and its long-animation-frame timeline.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '..');
const require = createRequire(join(ROOT, 'ui/package.json'));
const { chromium } = require('playwright-core');

const FILES = 5000;
const DIFF_FILE_LINES = 10_000; // every line changed: 20,000 diff lines
const SCROLL_FRAMES = 240;

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'B', GIT_AUTHOR_EMAIL: 'b@x', GIT_COMMITTER_NAME: 'B', GIT_COMMITTER_EMAIL: 'b@x' };

function git(cwd, args, input) {
  const r = spawnSync('git', args, { cwd, env: GIT_ENV, input, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** One commit holding FILES small files and the big file, written with fast-import. */
function makeRepo(path) {
  mkdirSync(path, { recursive: true });
  git(path, ['init', '-q', '-b', 'main']);
  const parts = ['commit refs/heads/main', 'committer B <b@x> 1700000000 +0000', 'data 5', 'bench'];
  for (let i = 0; i < FILES; i++) {
    const body = `file ${i}\n`;
    parts.push(`M 100644 inline d${i % 50}/f${i}.txt`, `data ${Buffer.byteLength(body)}`, body.slice(0, -1));
  }
  const big = Array.from({ length: DIFF_FILE_LINES }, (_, i) => `original line ${i}`).join('\n') + '\n';
  parts.push('M 100644 inline big.txt', `data ${Buffer.byteLength(big)}`, big);
  git(path, ['fast-import', '--quiet'], parts.join('\n') + '\n');
  git(path, ['checkout', '-q', '-f', 'main']);
}

async function startVorn(home, repo) {
  for (const d of ['config', 'data', 'cache', 'state', 'runtime']) mkdirSync(join(home, d));
  const config = join(home, 'config', 'com.tamsk.vorn');
  mkdirSync(config);
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo }));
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
  return { child, ...found };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};

const home = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
const repo = join(home, 'repo');
makeRepo(repo);
const vorn = await startVorn(home, repo);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${vorn.origin}/index.html#${vorn.main}`);
  const splash = await browser.newPage();
  await splash.goto(`${vorn.origin}/splash.html#${vorn.splash}`);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-launching'), null, { timeout: 30_000 });
  await splash.close();
  await page.getByText('No commit selected').waitFor({ timeout: 30_000 });

  // Change-to-list: the page notes when the header first counts every file.
  const want = `${FILES + 1} files`;
  await page.evaluate((text) => {
    window.__listed = null;
    const look = () => {
      if (window.__listed === null && document.querySelector('.vorn-changes-count')?.textContent === text) window.__listed = performance.timeOrigin + performance.now();
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, want);
  const started = Date.now();
  for (let i = 0; i < FILES; i++) writeFileSync(join(repo, `d${i % 50}/f${i}.txt`), `file ${i} changed\n`);
  writeFileSync(join(repo, 'big.txt'), Array.from({ length: DIFF_FILE_LINES }, (_, i) => `changed line ${i}`).join('\n') + '\n');
  const written = Date.now();
  await page.waitForFunction(() => window.__listed !== null, null, { timeout: 120_000, polling: 50 });
  const listed = await page.evaluate(() => window.__listed);
  console.log(`change to list, ${FILES + 1} changed files: ${Math.round(listed - written)} ms after the last write (${written - started} ms of writing)`);

  // Scrolling the 20,000-line diff.
  await page.getByRole('listbox', { name: 'Unstaged files' }).locator('[data-path="big.txt"]').scrollIntoViewIfNeeded();
  await page.getByRole('listbox', { name: 'Unstaged files' }).locator('[data-path="big.txt"]').click();
  await page.locator('[data-diff-path="big.txt"] .vorn-diff-row[data-kind]').first().waitFor({ timeout: 60_000 });
  const measure = (scroll) => page.evaluate(
    ([count, by]) =>
      new Promise((done) => {
        const long = [];
        let observer = null;
        try {
          observer = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
          observer.observe({ type: 'long-animation-frame', buffered: false });
        } catch {
          observer = null;
        }
        const el = document.querySelector('[data-diff-path="big.txt"] .vorn-viewport');
        const times = [];
        let last = null;
        let n = 0;
        const step = (t) => {
          if (last !== null) times.push(t - last);
          last = t;
          el.scrollTop += by;
          if (++n < count) requestAnimationFrame(step);
          else {
            observer?.disconnect();
            done({ times, long });
          }
        };
        requestAnimationFrame(step);
      }),
    [SCROLL_FRAMES, scroll],
  );
  // The same frames without scrolling: what this browser gives an idle page.
  const idle = stats((await measure(0)).times);
  const frames = await measure(400);
  const f = stats(frames.times);
  console.log(`idle frames: mean ${idle.mean.toFixed(1)} ms, p50 ${idle.p50.toFixed(1)} ms`);
  console.log(
    `scrolling a ${DIFF_FILE_LINES * 2}-line diff, ${frames.times.length} frames: mean ${f.mean.toFixed(1)} ms, p50 ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms; ` +
      `${frames.long.length} long animation frames`,
  );
} finally {
  await browser.close();
  vorn.child.kill('SIGTERM');
  await new Promise((r) => vorn.child.once('exit', r));
  rmSync(home, { recursive: true, force: true });
}
