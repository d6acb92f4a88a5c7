// Run by hand after a build, from the repository's root:
//
//     node bench/graph_view.mjs
//     VORN_BENCH_REPO=~/.cache/vorn-bench/history-1000000 node bench/graph_view.mjs
//
// Drives Debian's chromium against `build/vorn --headless` on a generated 100,000-commit
// repository (or the repository VORN_BENCH_REPO names, such as bench/make_history.py's) and
// prints: the time from opening the window to the first commit rows (a cold start without the
// graph cache, then a warm one with it), the frame times while the graph scrolls through
// 10,000 rows at 20 rows a frame (median, 95th percentile, frames over 50 ms, from the page's
// animation frames and its long-animation-frame timeline) with the share of frames that showed
// a row still loading (goals: under 2 %, median ≤ 16.7 ms), and the time a commit search takes
// to its first hits and to its end.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { git, launchBrowser, ROOT, scrollFrames, startVorn, stats } from './headless.mjs';

const COMMITS = 100_000;
const SIDE_EVERY = 100; // a two-commit side branch merged back every 100 commits
const SCROLL_ROWS = 10_000;
const ROWS_PER_FRAME = 20;
const PROBE = join(ROOT, 'ui/dist-e2e');

/** COMMITS commits on main with a side branch merged every SIDE_EVERY, written with fast-import. */
function makeRepo(path) {
  mkdirSync(path, { recursive: true });
  git(path, ['init', '-q', '-b', 'main']);
  const out = [];
  let mark = 0;
  let last = 0;
  const authors = ['Ann <ann@x>', 'Bob <bob@x>', 'Cid <cid@x>', 'Dee <dee@x>'];
  const commit = (branch, parents, message, file) => {
    mark++;
    const who = authors[mark % authors.length];
    const body = `${message}\n`;
    out.push(`commit ${branch}`, `mark :${mark}`, `author ${who} ${1_500_000_000 + mark * 60} +0000`, `committer ${who} ${1_500_000_000 + mark * 60} +0000`, `data ${Buffer.byteLength(body)}`, body);
    if (parents[0]) out.push(`from :${parents[0]}`);
    for (const p of parents.slice(1)) out.push(`merge :${p}`);
    const data = `${mark}\n`;
    out.push(`M 100644 inline ${file}`, `data ${Buffer.byteLength(data)}`, data);
    return mark;
  };
  let n = 0;
  while (n < COMMITS) {
    if (n > 0 && n % SIDE_EVERY === 0 && n + 3 <= COMMITS) {
      const a = commit('refs/heads/side', [last], `side work ${n} fix`, 'side.txt');
      const b = commit('refs/heads/side', [a], `side work ${n} more`, 'side.txt');
      last = commit('refs/heads/main', [last, b], `Merge side ${n}`, 'main.txt');
      n += 3;
    } else {
      last = commit('refs/heads/main', last ? [last] : [], `commit ${n}${n % 997 === 0 ? ' needle' : ''}`, 'main.txt');
      n++;
    }
  }
  git(path, ['fast-import', '--quiet'], out.join('\n') + '\n');
  git(path, ['checkout', '-q', '-f', 'main']);
}

/** Opens the main window and answers the ms from loading the page to the first commit row. */
async function openToRows(browser, vorn) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const started = Date.now();
  await page.goto(`${vorn.origin}/index.html#${vorn.main}`);
  await page.locator('[role="listbox"][aria-label="Commits"] [role="option"][data-sha]:not([data-sha="wip"])').first().waitFor({ timeout: 120_000 });
  const ms = Date.now() - started;
  return { page, ms };
}

const home = mkdtempSync(join(tmpdir(), 'vorn-bench-graph-'));
const given = process.env.VORN_BENCH_REPO;
const repo = given ?? join(home, 'repo');
if (!given) {
  const made = Date.now();
  makeRepo(repo);
  console.log(`made ${COMMITS} commits in ${Date.now() - made} ms`);
}
const browser = await launchBrowser(['--disable-features=LocalNetworkAccessChecks']);
let vorn = null;
try {
  // Cold: a new back end without a graph cache for the repository.
  vorn = await startVorn(home, repo);
  const cold = await openToRows(browser, vorn);
  console.log(`open to first rows, cold: ${cold.ms} ms`);
  await cold.page.close();
  await vorn.stop();

  // Warm: the same home, so the graph cache written by the cold start is there.
  vorn = await startVorn(home, repo);
  const warm = await openToRows(browser, vorn);
  console.log(`open to first rows, warm: ${warm.ms} ms`);
  const page = warm.page;

  // Scrolling 10,000 rows, ROWS_PER_FRAME rows a frame. A long history's list is drawn scaled
  // down (a page holds only so tall an element), so each pixel scrolled passes more rows.
  const list = '[role="listbox"][aria-label="Commits"]';
  const scale = Number((await page.locator(list).getAttribute('data-drag-scale')) ?? 1);
  const frames = await scrollFrames(page, list, SCROLL_ROWS / ROWS_PER_FRAME, (ROWS_PER_FRAME * 36) / scale, `${list} [aria-busy="true"]`);
  const f = stats(frames.times);
  const loadingShare = (100 * frames.loading) / frames.times.length;
  console.log(
    `scrolling ${SCROLL_ROWS} rows in ${frames.times.length} frames: median ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms, ` +
      `${f.over50} frames over 50 ms; ${frames.long.length} long animation frames; ` +
      `a loading row in ${frames.loading} frames (${loadingShare.toFixed(1)} %, goal < 2 %)`,
  );
  await page.close();

  // Search through the probe page, which calls the page's API object directly.
  if (!existsSync(join(PROBE, 'probe.html'))) spawnSync('npm', ['run', 'build:e2e'], { cwd: join(ROOT, 'ui'), stdio: 'inherit' });
  const context = browser.contexts()[0] ?? (await browser.newContext());
  const probe = await context.newPage();
  await probe.route(`${vorn.origin}/e2e/**`, (route) => {
    const path = new URL(route.request().url()).pathname.slice('/e2e/'.length);
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    try {
      route.fulfill({ status: 200, body: readFileSync(join(PROBE, path)), contentType: types[extname(path)] ?? 'application/octet-stream' });
    } catch {
      route.fulfill({ status: 404, body: '' });
    }
  });
  await probe.goto(`${vorn.origin}/e2e/probe.html?label=main#${vorn.main}`);
  await probe.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  for (const text of ['needle', 'fix']) {
    const r = await probe.evaluate(
      ([path, t]) =>
        new Promise((done) => {
          const started = performance.now();
          let first = null;
          let hits = 0;
          window.vornProbe
            .call('searchCommits', path, [{ field: 'message', texts: [t] }], { wip: false, stashes: false }, {
              onHits: (h) => {
                hits += h.length;
                if (first === null && h.length > 0) first = performance.now() - started;
              },
              onRows: () => undefined,
            })
            .then((outcome) => done({ first, end: performance.now() - started, hits, outcome }));
        }),
      [repo, text],
    );
    if (r.outcome.error) throw new Error(`search failed: ${JSON.stringify(r.outcome.error)}`);
    console.log(`search "msg:${text}": ${r.hits} hits; first hits after ${r.first?.toFixed(0)} ms, complete after ${r.end.toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await vorn?.stop();
  rmSync(home, { recursive: true, force: true });
}
