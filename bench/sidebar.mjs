// Run by hand after a build, from the repository's root:
//
//     node bench/sidebar.mjs
//
// Drives Debian's chromium against `build/vorn --headless` on a repository with 10,000
// branches and 2,000 tags, and prints two figures of the refs sidebar: the time from showing
// the collapsed sidebar to the frame that paints its tree, and the time from a keystroke in
// its filter to the next painted frame.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '..');
const require = createRequire(join(ROOT, 'ui/package.json'));
const { chromium } = require('playwright-core');

// The what's-new dialog stays shut for the version the build gives the program.
const VERSION = /project\(vorn VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
const BRANCHES = 10_000;
const TAGS = 2_000;
const ROUNDS = 5;

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'B', GIT_AUTHOR_EMAIL: 'b@x', GIT_COMMITTER_NAME: 'B', GIT_COMMITTER_EMAIL: 'b@x' };

function git(cwd, args, input) {
  const r = spawnSync('git', args, { cwd, env: GIT_ENV, input, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** One commit, and every branch and tag written straight into packed-refs. */
function makeRepo(path) {
  mkdirSync(path, { recursive: true });
  git(path, ['init', '-q', '-b', 'main']);
  writeFileSync(join(path, 'README'), 'bench\n');
  git(path, ['add', 'README']);
  git(path, ['commit', '-q', '-m', 'first']);
  const sha = git(path, ['rev-parse', 'HEAD']).trim();
  const refs = [];
  for (let i = 0; i < BRANCHES; i++) refs.push(`refs/heads/team${i % 40}/topic-${String(i).padStart(5, '0')}`);
  for (let i = 0; i < TAGS; i++) refs.push(`refs/tags/v${Math.floor(i / 100)}.${i % 100}.0`);
  refs.sort();
  writeFileSync(join(path, '.git/packed-refs'), '# pack-refs with: peeled fully-peeled sorted \n' + refs.map((r) => `${sha} ${r}\n`).join(''));
}

async function startVorn(home, repo) {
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
  return { child, ...found };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), max: s[s.length - 1] };
};
const show = (label, xs) => {
  const f = stats(xs);
  console.log(`${label}: mean ${f.mean.toFixed(1)} ms, p50 ${f.p50.toFixed(1)} ms, max ${f.max.toFixed(1)} ms (${xs.length} runs)`);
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
  const tree = page.getByRole('tree', { name: 'Branches and tags' });
  const counted = `${BRANCHES + 1}`;
  await page.waitForFunction((n) => document.querySelector('[role="tree"] [data-key="local"] .vorn-refs-count')?.textContent === n, counted, { timeout: 60_000 });

  // Sidebar build: from the click on "Show sidebar" to the frame after the tree is in the page.
  const builds = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.getByRole('button', { name: 'Hide sidebar' }).click();
    await page.getByRole('button', { name: 'Show sidebar' }).waitFor();
    builds.push(
      await page.evaluate(
        (n) =>
          new Promise((done) => {
            const start = performance.now();
            const look = () => {
              if (document.querySelector('[role="tree"] [data-key="local"] .vorn-refs-count')?.textContent === n) requestAnimationFrame(() => done(performance.now() - start));
              else requestAnimationFrame(look);
            };
            document.querySelector('[aria-label="Show sidebar"]').click();
            look();
          }),
        counted,
      ),
    );
  }
  show(`sidebar build, ${BRANCHES} branches and ${TAGS} tags`, builds);

  // Filter keystrokes: type "topic-0001" and clear it again, one character at a time.
  const input = page.getByRole('searchbox', { name: 'Filter branches' });
  await input.focus();
  const keystroke = (text) =>
    page.evaluate(
      (value) =>
        new Promise((done) => {
          const el = document.querySelector('input[aria-label="Filter branches"]');
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          const start = performance.now();
          setter.call(el, value);
          el.dispatchEvent(new Event('input', { bubbles: true }));
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
        }),
      text,
    );
  const word = 'topic-0001';
  const keys = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (let i = 1; i <= word.length; i++) keys.push(await keystroke(word.slice(0, i)));
    for (let i = word.length - 1; i >= 0; i--) keys.push(await keystroke(word.slice(0, i)));
  }
  show('filter keystroke to paint', keys);
} finally {
  await browser.close();
  vorn.child.kill('SIGTERM');
  await new Promise((r) => vorn.child.once('exit', r));
  rmSync(home, { recursive: true, force: true });
}
