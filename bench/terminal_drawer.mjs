// Run by hand after a build, from the repository's root:
//
//     node bench/terminal_drawer.mjs
//     VORN_BENCH_RUNS=5 node bench/terminal_drawer.mjs
//     VORN_EXECUTABLE=/tmp/old-vorn node bench/terminal_drawer.mjs   (another build)
//
// Drives Debian's chromium against `build/vorn --headless`. In the drawer, the shell runs
// `seq 1 1000000`, then asks the terminal where its cursor is and waits for the answer: the
// emulator answers only once it has taken in every byte before the question, so the answer
// marks the last line as drawn, as the write callback of the last chunk does below. The
// shell then writes the time. The same bytes are written straight into a second xterm.js
// instance of the pane's size, font, scrollback and renderer in the same page, with no back
// end, timed from the first write to the callback of the last. The size is the one the
// drawer's shell reads from its terminal: an emulator's work per line grows with its columns,
// and one left at xterm.js's default 80 by 24 would not be the drawer's. The drawer's time runs from
// the Enter that submits the command (taken in the page) to the shell's time stamp, both
// read from the system clock.
//
// The browser is driven through its own DevTools pipe with the page's network domain left
// off: a harness that listens to the network (as Playwright does) has every socket frame
// copied to it, which costs the drawer's side alone a second or more of the machine.
//
// One short run of each warms both up; then VORN_BENCH_RUNS (3) runs alternate between the
// drawer and the direct writes, and it prints each run and the medians' ratio. Goal:
// drawer / direct ≤ 1.3. Frame times are read from the page's animation frames while the
// drawer runs. Each run also times the same command on a pseudo-terminal that `script`
// reads and throws away: the part of the drawer's time that the kernel's terminal layer
// takes whoever reads it.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, git, startVorn, stats } from './headless.mjs';

const LINES = 1_000_000;
const WARM_LINES = 100_000;
const RUNS = Number(process.env.VORN_BENCH_RUNS ?? 3);
const require = createRequire(join(ROOT, 'ui/package.json'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (ok) => {
  while (!ok()) await pause(5);
};

/** Chromium on its DevTools pipe (fds 3 and 4, messages ending in NUL), with one page attached. */
async function launchPage(profile) {
  const child = spawn(
    '/usr/bin/chromium',
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      // The settings an automated run of the other browser benchmarks has: no throttling of a
      // page the browser takes for a background one.
      '--disable-background-timer-throttling',
      '--disable-backgrounding-occluded-windows',
      '--disable-renderer-backgrounding',
      '--disable-ipc-flooding-protection',
      '--disable-dev-shm-usage',
      '--no-first-run',
      '--disable-extensions',
      '--remote-debugging-pipe',
      `--user-data-dir=${profile}`,
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const waiting = new Map();
  let next = 0;
  let text = '';
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (d) => {
    text += d;
    for (let end; (end = text.indexOf('\0')) >= 0; ) {
      const m = JSON.parse(text.slice(0, end));
      text = text.slice(end + 1);
      const w = m.id !== undefined && waiting.get(m.id);
      if (!w) continue;
      waiting.delete(m.id);
      if (m.error) w.fail(new Error(`${w.method}: ${m.error.message}`));
      else w.ok(m.result);
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((ok, fail) => {
      const id = ++next;
      waiting.set(id, { ok, fail, method });
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  const { targetInfos } = await send('Target.getTargets');
  const { targetId } = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const call = (method, params) => send(method, params, sessionId);
  const evaluate = async (expression) => {
    const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`${expression.slice(0, 80)}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  };
  const waitFor = (condition) =>
    evaluate(`new Promise((done) => { const t = () => ((${condition}) ? done(true) : setTimeout(t, 20)); t(); })`);
  const key = async (key, code, keyCode, modifiers = 0, text = undefined) => {
    await call('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key, code, windowsVirtualKeyCode: keyCode, modifiers, text });
    await call('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode, modifiers });
  };
  const page = {
    call,
    evaluate,
    waitFor,
    type: (text) => call('Input.insertText', { text }),
    enter: () => key('Enter', 'Enter', 13, 0, '\r'),
    controlBackquote: () => key('`', 'Backquote', 192, 2),
  };
  const close = async () => {
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await gone;
  };
  return { page, close };
}

const home = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
const repo = join(home, 'repo');
git(home, ['init', '-q', '-b', 'main', repo]);
git(repo, ['-c', 'user.name=B', '-c', 'user.email=b@x', 'commit', '-q', '--allow-empty', '-m', 'bench']);
const vorn = await startVorn(home, repo);
const browser = await launchPage(join(home, 'profile'));
try {
  const { page } = browser;
  await page.call('Emulation.setDeviceMetricsOverride', { width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });
  await page.call('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.call('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
  await page.call('Page.navigate', { url: `${vorn.origin}/index.html#${vorn.main}` });
  await page.waitFor(`document.readyState === 'complete' && !document.documentElement.hasAttribute('data-launching') && document.body.innerText.includes('No commit selected')`);
  await page.controlBackquote();
  const pane = `document.querySelector('[data-terminal] .vorn-terminal-pane:not([hidden])')`;
  await page.waitFor(`${pane}?.querySelector('textarea') && document.activeElement === ${pane}.querySelector('textarea')`);
  // The shell's terminal size, "rows cols", which the direct emulator takes.
  await page.type('stty size > ready');
  await page.enter();
  const ready = join(repo, 'ready');
  await until(() => existsSync(ready) && readFileSync(ready, 'utf8').endsWith('\n'));
  const [rows, cols] = readFileSync(ready, 'utf8').trim().split(' ').map(Number);

  // The Enter that submits a command, on the system clock.
  await page.evaluate(`window.addEventListener('keydown', (e) => e.key === 'Enter' && (window.__entered = Date.now()), true)`);

  let run = 0;
  const drawer = async (lines, frames) => {
    const file = join(repo, `drawn${++run}`);
    await page.type('clear');
    await page.enter();
    // `read -d R` takes the answer "ESC [ row ; col R" without waiting for a line's end.
    await page.type(`seq 1 ${lines}; printf '\\033[6n'; read -rs -d R _; date +%s%3N > ${file}`);
    if (frames) {
      await page.evaluate(`(() => {
        window.__frames = [];
        window.__stopFrames = false;
        let last = performance.now();
        const tick = (t) => {
          window.__frames.push(t - last);
          last = t;
          if (!window.__stopFrames) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      })()`);
    }
    await page.enter();
    await until(() => existsSync(file) && readFileSync(file, 'utf8').trim() !== '');
    const ms = Number(readFileSync(file, 'utf8').trim()) - (await page.evaluate('window.__entered'));
    rmSync(file);
    const seen = frames ? await page.evaluate('(window.__stopFrames = true), window.__frames.slice(1)') : [];
    return { ms, frames: seen };
  };

  // The same bytes straight into xterm.js in the same page, on top of the drawer.
  await page.evaluate(readFileSync(require.resolve('@xterm/xterm/lib/xterm.js'), 'utf8'));
  await page.evaluate(readFileSync(require.resolve('@xterm/addon-webgl/lib/addon-webgl.js'), 'utf8'));
  await page.evaluate(`(() => {
    const pane = ${pane};
    const box = pane.getBoundingClientRect();
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:' + box.width + 'px;height:' + box.height + 'px;z-index:9999';
    document.body.append(host);
    const term = new window.Terminal({ cols: ${cols}, rows: ${rows}, fontSize: 12, fontFamily: pane.dataset.font, scrollback: 5000 });
    term.open(host);
    // The drawer draws with the WebGL renderer; so does the comparison, so the ratio
    // measures the path from the shell to the page, not one renderer against another.
    term.loadAddon(new window.WebglAddon.WebglAddon());
    window.__direct = term;
  })()`);
  console.log(`terminal ${cols} columns by ${rows} rows on both sides`);
  const direct = (lines) =>
    page.evaluate(`(() => {
      const term = window.__direct;
      term.reset();
      const enc = new TextEncoder();
      const chunks = [];
      let text = '';
      for (let i = 1; i <= ${lines}; i++) {
        text += i + '\\r\\n';
        if (text.length >= 65536) {
          chunks.push(enc.encode(text));
          text = '';
        }
      }
      if (text) chunks.push(enc.encode(text));
      return new Promise((done) => {
        const t0 = performance.now();
        chunks.forEach((c, i) => term.write(c, i === chunks.length - 1 ? () => done(performance.now() - t0) : undefined));
      });
    })()`);

  // The same command on a pseudo-terminal that `script` reads and drops: what the
  // drawer's side pays to the kernel's terminal layer alone, before anything draws.
  const bare = (lines) => {
    const t0 = performance.now();
    const r = spawnSync('script', ['-qc', `seq 1 ${lines}`, '/dev/null'], { stdio: 'ignore' });
    if (r.status !== 0) throw new Error(`script exited with ${r.status ?? r.signal}`);
    return Math.round(performance.now() - t0);
  };

  await drawer(WARM_LINES, false);
  await direct(WARM_LINES);
  const drawerMs = [];
  const directMs = [];
  const bareMs = [];
  const frames = [];
  for (let i = 0; i < RUNS; i++) {
    const d = await drawer(LINES, true);
    drawerMs.push(d.ms);
    frames.push(...d.frames);
    directMs.push(Math.round(await direct(LINES)));
    bareMs.push(bare(LINES));
    console.log(`run ${i + 1}: drawer ${drawerMs[i]} ms, direct ${directMs[i]} ms, ratio ${(drawerMs[i] / directMs[i]).toFixed(2)}; the terminal layer alone ${bareMs[i]} ms`);
  }
  const [dm, xm] = [median(drawerMs), median(directMs)];
  const f = stats(frames);
  console.log(`seq 1 ${LINES}, medians of ${RUNS}: drawer ${dm} ms (from Enter); straight into xterm.js ${xm} ms; ratio ${(dm / xm).toFixed(2)} (goal ≤ 1.3)`);
  console.log(`the same output through a pseudo-terminal that nothing draws: ${median(bareMs)} ms, ${(median(bareMs) / xm).toFixed(2)} of the direct time`);
  console.log(`frames while the drawer drew, ${frames.length}: mean ${f.mean.toFixed(1)} ms, p50 ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms, ${f.over50} over 50 ms`);
} finally {
  await browser.close();
  await vorn.stop();
  rmSync(home, { recursive: true, force: true });
}
