// Run by hand after a build, from the repository's root:
//
//     node bench/repo_view.mjs
//
// Drives Debian's chromium against `build/vorn --headless` and prints two figures of the
// repository view: the time from 5,000 files changing on disk to the unstaged list
// counting them, and the frame times while a 20,000-line diff scrolls, read from the
// page's animation frames and its long-animation-frame timeline.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git, openOnNewRepo, scrollFrames, stats } from './headless.mjs';

const FILES = 5000;
const DIFF_FILE_LINES = 10_000; // every line changed: 20,000 diff lines
const SCROLL_FRAMES = 240;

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

const { repo, page, close } = await openOnNewRepo(makeRepo);
try {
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
  const measure = (scroll) => scrollFrames(page, '[data-diff-path="big.txt"] .vorn-viewport', SCROLL_FRAMES, scroll);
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
  await close();
}
