// Run by hand after a build, from the repository's root:
//
//     node bench/terminal_drawer.mjs
//
// Drives Debian's chromium against `build/vorn --headless`: the drawer's shell runs
// `seq 1 1000000` and then writes the time to a file. The back end pauses a session whose
// output is not acknowledged, and the pane acknowledges a chunk only once xterm.js has
// drawn it, so the shell gets past seq only when all but the last unacknowledged window
// is drawn; the script then waits for the page's next two frames. The same bytes are then
// written straight into a second xterm.js instance of the pane's size and renderer in
// the same page, with no back end, and timed to the write callback of the last chunk.
// Both times start when the command is submitted, not while it is typed. Goal:
// drawer / direct ≤ 1.3. Frame times are read from the page's animation frames while
// the drawer run goes.

import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { ROOT, git, openOnNewRepo, stats } from './headless.mjs';

const LINES = 1_000_000;
const require = createRequire(join(ROOT, 'ui/package.json'));

function makeRepo(path) {
  git(join(path, '..'), ['init', '-q', '-b', 'main', path]);
  git(path, ['-c', 'user.name=B', '-c', 'user.email=b@x', 'commit', '-q', '--allow-empty', '-m', 'bench']);
}

// The page allows no inline script, and the comparison loads xterm.js into it: this
// page's context sets the policy aside.
const { repo, page, close } = await openOnNewRepo(makeRepo, { bypassCSP: true });
try {
  await page.getByText('No commit selected').waitFor({ timeout: 30_000 });
  await page.keyboard.press('Control+Backquote');
  const pane = page.locator('[data-terminal] .vorn-terminal-pane:not([hidden])');
  await pane.locator('textarea').waitFor({ state: 'attached' });
  await page.keyboard.type('echo ready > ready');
  await page.keyboard.press('Enter');
  while (!existsSync(join(repo, 'ready'))) await new Promise((r) => setTimeout(r, 20));

  // Frames while the drawer draws.
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.keyboard.type(`seq 1 ${LINES}; date +%s%3N > drawn`);
  const started = Date.now();
  await page.keyboard.press('Enter');
  const drawnFile = join(repo, 'drawn');
  while (!existsSync(drawnFile) || readFileSync(drawnFile, 'utf8').trim() === '') await new Promise((r) => setTimeout(r, 5));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawer = Date.now() - started;
  const frames = await page.evaluate(() => ((window.__stopFrames = true), window.__frames.slice(1)));

  // The same bytes straight into xterm.js in the same page.
  await page.addScriptTag({ path: require.resolve('@xterm/xterm/lib/xterm.js') });
  await page.addScriptTag({ path: require.resolve('@xterm/addon-webgl/lib/addon-webgl.js') });
  const box = await pane.boundingBox();
  const direct = await page.evaluate(([lines, width, height]) => {
    const host = document.createElement('div');
    host.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:9999`;
    document.body.append(host);
    const term = new window.Terminal({ fontSize: 12, scrollback: 5000 });
    term.open(host);
    // The drawer draws with the WebGL renderer; so does the comparison, so the ratio
    // measures the path from the shell to the page, not one renderer against another.
    term.loadAddon(new window.WebglAddon.WebglAddon());
    const enc = new TextEncoder();
    const chunks = [];
    let text = '';
    for (let i = 1; i <= lines; i++) {
      text += `${i}\r\n`;
      if (text.length >= 65536) {
        chunks.push(enc.encode(text));
        text = '';
      }
    }
    if (text) chunks.push(enc.encode(text));
    return new Promise((done) => {
      const t0 = performance.now();
      chunks.forEach((c, i) => term.write(c, i === chunks.length - 1 ? () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0))) : undefined));
    });
  }, [LINES, box.width, box.height]);

  const f = stats(frames);
  console.log(`seq 1 ${LINES} in the drawer: ${drawer} ms (from Enter); straight into xterm.js: ${Math.round(direct)} ms; ratio ${(drawer / direct).toFixed(2)} (goal ≤ 1.3)`);
  console.log(`frames while the drawer drew, ${frames.length}: mean ${f.mean.toFixed(1)} ms, p50 ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms, ${f.over50} over 50 ms`);
} finally {
  await close();
}
