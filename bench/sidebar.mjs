// Run by hand after a build, from the repository's root:
//
//     node bench/sidebar.mjs
//
// Drives Debian's chromium against `build/vorn --headless` on a repository with 10,000
// branches and 2,000 tags, and prints two figures of the refs sidebar: the time from showing
// the collapsed sidebar to the frame that paints its tree, and the time from a keystroke in
// its filter to the next painted frame.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git, openOnNewRepo, stats } from './headless.mjs';

const BRANCHES = 10_000;
const TAGS = 2_000;
const ROUNDS = 5;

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

const show = (label, xs) => {
  const f = stats(xs);
  console.log(`${label}: mean ${f.mean.toFixed(1)} ms, p50 ${f.p50.toFixed(1)} ms, max ${f.max.toFixed(1)} ms (${xs.length} runs)`);
};

const { repo, page, close } = await openOnNewRepo(makeRepo);
try {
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
  await close();
}
