// Run by hand after a build, from the repository's root:
//
//     node bench/first_page.mjs            (VORN_EXECUTABLE=… to time another build)
//
// Opens the main page alone in Debian's chromium, as a person opens the address that
// `vorn --headless` prints, on a 2,000-commit repository, and prints for each of RUNS fresh
// starts: the ms from loading the page to the first commit rows in the page (behind the
// launch screen or not) and to the first usable graph (the launch screen gone), then their
// medians and the ratio usable / rows. The goal is a ratio of at most 1.5.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { git, launchBrowser, startVorn } from './headless.mjs';

const RUNS = 7;
const COMMITS = 2_000;
const ROW = '[role="listbox"][aria-label="Commits"] [role="option"][data-sha]:not([data-sha="wip"])';

function makeRepo(path) {
  git(tmpdir(), ['init', '-q', '-b', 'main', path]);
  const out = [];
  for (let n = 1; n <= COMMITS; n++) {
    const body = `commit ${n}\n`;
    const data = `${n}\n`;
    out.push('commit refs/heads/main', `mark :${n}`, `committer A <a@x> ${1_500_000_000 + n * 60} +0000`, `data ${body.length}`, body);
    if (n > 1) out.push(`from :${n - 1}`);
    out.push('M 100644 inline f.txt', `data ${data.length}`, data);
  }
  git(path, ['fast-import', '--quiet'], out.join('\n') + '\n');
  git(path, ['checkout', '-q', '-f', 'main']);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launchBrowser();
const rows = [];
const usable = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const home = mkdtempSync(join(tmpdir(), 'vorn-bench-first-'));
    const repo = join(home, 'repo');
    makeRepo(repo);
    // The back end's own 3 s take-over limit would hide a page that waits on a splash
    // whenever the machine is slow to load it: the page's own path is timed here.
    const vorn = await startVorn(home, repo, { VORN_LAUNCH_TAKEOVER_MS: '60000' });
    try {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const started = Date.now();
      await page.goto(`${vorn.origin}/index.html#${vorn.main}`);
      // Rows can exist behind the launch screen: the page polls for both moments.
      const moments = await page.evaluate(
        ([row, t0]) =>
          new Promise((done) => {
            let rowsAt = 0;
            const look = () => {
              if (!rowsAt && document.querySelector(row)) rowsAt = Date.now();
              if (rowsAt && !document.documentElement.hasAttribute('data-launching')) done({ rows: rowsAt - t0, usable: Date.now() - t0 });
              else requestAnimationFrame(look);
            };
            look();
          }),
        [ROW, started],
      );
      rows.push(moments.rows);
      usable.push(moments.usable);
      console.log(`run ${run + 1}: first rows ${moments.rows} ms, usable ${moments.usable} ms`);
      await page.close();
    } finally {
      await vorn.stop();
      rmSync(home, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
const r = median(rows);
const u = median(usable);
console.log(`median: first rows ${r} ms, usable ${u} ms, usable / rows ${(u / r).toFixed(2)} (goal ≤ 1.5)`);
