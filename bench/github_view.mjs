// Run by hand after a build, from the repository's root:
//
//     node bench/github_view.mjs
//
// Drives Debian's chromium against `build/vorn --headless` and a fake GitHub on 127.0.0.1 that
// lists 1,000 repositories in ten pages, and prints two figures of the repository dialog's
// GitHub view: the time from the last page on screen ("Loaded 1000 of 1000") to the settled
// list ("Updated now") painted, and the frame times while the list scrolls. NOBLUR=1 takes
// the dialog backdrop's blur away while scrolling, to tell the list's cost from the backdrop's.

import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { git, launchBrowser, openMain, scrollFrames, startVorn, stats } from './headless.mjs';

const REPOS = 1_000;
const TOKEN = 'bench-token';

/** GitHub's repository listing in pages of 100, with the "last" link the program pages by. */
async function fakeGithub() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.headers.authorization !== `Bearer ${TOKEN}` || url.pathname !== '/user/repos') return res.writeHead(404).end('[]');
    const page = Number(url.searchParams.get('page'));
    const rows = [];
    for (let i = (page - 1) * 100; i < Math.min(page * 100, REPOS); i++) {
      const owner = `org${i % 12}`;
      rows.push({ full_name: `${owner}/project-${i}`, clone_url: `https://github.com/${owner}/project-${i}.git`, owner: { login: owner, id: 10 + (i % 12) }, pushed_at: '2026-01-01T00:00:00Z', description: `Repository number ${i}`, size: i * 37 });
    }
    const base = `http://127.0.0.1:${server.address().port}`;
    res.writeHead(200, { 'content-type': 'application/json', link: `<${base}/user/repos?page=${REPOS / 100}>; rel="last"` }).end(JSON.stringify(rows));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

const home = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
const repo = join(home, 'repo');
mkdirSync(repo);
git(repo, ['init', '-q', '-b', 'main']);
git(repo, ['commit', '-q', '--allow-empty', '-m', 'first']);
// A credential helper that holds the token, named by its path (git's search path is the login shell's).
const helper = join(home, 'git-credential-manager');
writeFileSync(helper, `#!/bin/sh\ncat > /dev/null\n[ "$1" = get ] && printf 'username=bench\\npassword=${TOKEN}\\n'\nexit 0\n`);
chmodSync(helper, 0o755);
writeFileSync(join(home, '.gitconfig'), `[credential]\n\thelper = ${helper}\n`);

const fake = await fakeGithub();
const b = fake.base;
const vorn = await startVorn(home, repo, { VORN_TEST_SERVICES: JSON.stringify({ api: b, graphql: `${b}/graphql`, avatars: b, gravatar: `${b}/avatar` }) });
const browser = await launchBrowser();
try {
  const page = await openMain(browser, vorn);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const settle = page.evaluate(
    () =>
      new Promise((done) => {
        let lastPage = null;
        const look = () => {
          const t = document.querySelector('.vorn-github-status [role="status"]')?.textContent;
          if (t === 'Loaded 1000 of 1000' && lastPage === null) lastPage = performance.now();
          if (t?.startsWith('Updated') && lastPage !== null) requestAnimationFrame(() => done(performance.now() - lastPage));
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      }),
  );
  await page.keyboard.press('Control+Shift+o');
  console.log(`last page to settled list: ${(await settle).toFixed(1)} ms`);
  await page.waitForSelector('#vorn-github-list [role="option"]');
  if (process.env.NOBLUR) await page.addStyleTag({ content: '.vorn-backdrop { backdrop-filter: none !important; }' });
  const { times, long } = await scrollFrames(page, '#vorn-github-list', 300, 46);

  const f = stats(times);
  console.log(`scrolling ${REPOS} rows: median ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, ${f.over50} of ${times.length} frames over 50 ms; ${long.length} long animation frames`);
} finally {
  await browser.close();
  await vorn.stop();
  fake.server.close();
  rmSync(home, { recursive: true, force: true });
}
