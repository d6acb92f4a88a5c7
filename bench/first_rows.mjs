// Run by hand after a build (it needs build/bench/vorn_screen_grab), from the repository's root:
//
//     node bench/first_rows.mjs
//     VORN_EXECUTABLES=/tmp/old-vorn:build/vorn node bench/first_rows.mjs   (builds side by side)
//
// Starts the program as a person does, with its windows, on a private Xvfb screen and grabs the
// screen every 10 ms until the history rows show (vorn_screen_grab). The history is
// bench/make_history.py's (100,000 commits unless VORN_BENCH_COMMITS says otherwise, or the
// repository VORN_BENCH_REPO names; git.git has about 75,000). Each run starts from a fresh home:
// no graph cache. RUNS runs alternate between the programs and between reduced motion and motion;
// the rows count as shown when the graph's lane colours are on the screen at full strength (no
// reference screen, so a loaded machine still gives figures). It prints each run, the machine's
// load, and the medians of: the ms from the start to the splash's first pixel (goal ≤ 300) and to
// the first rows, the latter against gitk's 630 ms to its first rows on git.git (goal with reduced
// motion ≤ 2×; gitk measured on another machine).
//
// Each run also starts build/bench/vorn_web_engine_floor on a fresh home: one window with one
// confined web view that draws a page in the first lane's colour, with no script. Its "rows" are
// the time GTK and the web engine need to show a page at all on these processors, the floor under
// any start of the program's; the medians are set against it.
//
// The launch's phases come from the steps the program notes in VORN_LAUNCH_TRACE: the ms from the
// start to the main page's "ready" (goal with motion: no later than with reduced motion + 100),
// and from "ready" to "done" (the main page's "closeSplash", two frames after it) against the
// design's own timers from "ready" (goal: + 150 at most). Those timers: without motion the rest
// of the splash's 300 ms still pause and the 200 ms hand-off; with motion the wait for the end of
// the mark's current 1.1 s spin (1.5 s at most), the 2.35 s reveal up to the end of the status
// line's entrance and the 400 ms hand-off. The splash's start is taken from its "listening", a
// little after its page first drew, so the computed timers are, if anything, a little long.
//
// For each case it also prints the first rows' time outside those timers, `git log`'s time for
// a first page of 300 commits on the same processors (the floor any viewer of the history stands
// on), and the median time of each step of the start (STEPS below) with its gap from the step
// before. Each run's trace is kept beside its grabs ("launch.trace").
//
//     taskset -c 2,3 env VORN_BENCH_LOAD=2 node bench/first_rows.mjs   (two cores, two busy loops on them)
//     VORN_BENCH_MOTION=reduced (or motion) runs only that case; VORN_BENCH_RUNS sets the runs.

import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { ROOT, vornEnv } from './headless.mjs';

const RUNS = Number(process.env.VORN_BENCH_RUNS ?? 5);
// VORN_BENCH_MOTION=reduced or =motion runs only that case.
const MOTIONS = { reduced: [true], motion: [false] }[process.env.VORN_BENCH_MOTION] ?? [true, false];
// How long a run goes on after the rows show, for the launch's last steps to be noted.
const LINGER_MS = 1500;
const STILL_PAUSE_MS = 300;
const HANDOFF_STILL_MS = 200;
const SPIN_MS = 1100;
const REVEAL_DELAY_MS = 1500;
const REVEAL_MS = 2350;
const HANDOFF_MS = 400;
const GITK_MS = 630;
const SIZE = [1440, 900];
const GRAB = join(ROOT, 'build/bench/vorn_screen_grab');
const ENGINE_FLOOR = join(ROOT, 'build/bench/vorn_web_engine_floor');
const exes = (process.env.VORN_EXECUTABLES ?? join(ROOT, 'build/vorn')).split(':').map((p) => resolve(p));
const out = mkdtempSync(join(tmpdir(), 'vorn-bench-rows-'));

function history() {
  if (process.env.VORN_BENCH_REPO) return process.env.VORN_BENCH_REPO;
  const commits = process.env.VORN_BENCH_COMMITS ?? '100000';
  const folder = join(homedir(), '.cache/vorn-bench', `history-${commits}`);
  const made = spawnSync('python3', [join(ROOT, 'bench/make_history.py'), folder], { stdio: 'inherit', env: { ...process.env, VORN_BENCH_COMMITS: commits } });
  if (made.status !== 0) throw new Error('bench/make_history.py failed');
  return folder;
}

/** A private X server; answers its display name and a stop function. */
async function startX() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SIZE[0]}x${SIZE[1]}x24`, '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((ok, fail) => {
    let text = '';
    x.on('exit', (code) => fail(new Error(`Xvfb exited with ${code}`)));
    x.stdio[3].on('data', (b) => {
      text += b;
      if (text.includes('\n')) ok(`:${text.trim()}`);
    });
  });
  return { display, stop: () => x.kill('SIGTERM') };
}

/** A fresh home that reopens `repo`, with GTK's animations off under reduced motion. */
function makeHome(repo, reduced) {
  const home = mkdtempSync(join(tmpdir(), 'vorn-bench-home-'));
  for (const d of ['config', 'data', 'cache', 'state', 'runtime', 'config/com.tamsk.vorn', 'config/gtk-3.0']) mkdirSync(join(home, d));
  const version = /project\(vorn VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
  writeFileSync(join(home, 'config/com.tamsk.vorn/settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: version }));
  // The web engine takes "prefers-reduced-motion" from GTK's animation setting.
  writeFileSync(join(home, 'config/gtk-3.0/settings.ini'), `[Settings]\ngtk-enable-animations=${reduced ? 0 : 1}\n`);
  return home;
}

const traceFile = (home) => join(home, 'launch.trace');

/** The program's environment on `home`, with windows on the X screen `display`. */
const envFor = (home, display) =>
  vornEnv(home, {
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    VORN_LAUNCH_TRACE: traceFile(home),
  });

/** The ms from the start to the first step of `window` and `kind` the program noted, or -1. */
function steps(home, startClock) {
  let text = '';
  try {
    text = readFileSync(traceFile(home), 'utf8');
  } catch {
    // A program that noted nothing (an older build) gives no phases.
  }
  const seen = new Map();
  const lines = [];
  for (const [, ms, window, kind] of text.matchAll(/^(\S+) (\S+) (\S+)$/gm)) {
    const key = `${window} ${kind}`;
    lines.push({ at: Number(ms) - startClock, window, kind });
    if (!seen.has(key)) seen.set(key, Number(ms) - startClock);
  }
  const step = (window, kind) => seen.get(`${window} ${kind}`) ?? -1;
  // The first step of `window` whose kind starts with `prefix`.
  step.first = (window, prefix) => lines.find((l) => l.window === window && l.kind.startsWith(prefix))?.at ?? -1;
  return step;
}

// The start's steps in their order, from the program's trace (ms from the start): the program up
// to its windows, each page's web process (the load's start), its script (fetched, then its first
// call, which the script makes as it starts), the boot's commands, the first graph page, "ready",
// the splash's hand-off and the window shown. The grabs add the first pixel and the first rows.
// A kind that ends in "*" stands for the first step whose kind starts so.
const STEPS = [
  ['program entered', 'program main'],
  ['set-up done', 'program set-up'],
  ['first frame up', 'program first-frame'],
  ['shell loaded', 'program shell-loaded'],
  ['display and web engine', 'program shell'],
  ['main window made', 'main opened'],
  ['splash window made', 'splash opened'],
  ['splash web process: load started', 'splash load-started'],
  ['main web process: load started', 'main load-started'],
  ['main script fetched', 'index.html fetch:/assets/main-*'],
  ['main script running (first call)', 'main call:*'],
  ['splash drawn (listening)', 'splash listening'],
  ['app_info asked', 'main call:app_info'],
  ['open_repo answered', 'main answer:open_repo'],
  ['first graph page answered', 'main answer:get_graph'],
  ['main ready', 'main ready'],
  ['splash hand-off', 'splash handoff'],
  ['main window shown', 'main show'],
  ['splash closed', 'main closeSplash'],
].map(([label, step]) => {
  const [window, kind] = step.split(' ');
  return [label, (s) => (kind.endsWith('*') ? s.first(window, kind.slice(0, -1)) : s(window, kind))];
});

/** The ms `git log` takes to print a first page of 300 commits of `repo`, the floor any viewer of the history stands on. */
function gitLogMs(repo) {
  const start = process.hrtime.bigint();
  const r = spawnSync('git', ['-C', repo, 'log', '--topo-order', '--all', '-n', '300', '--format=%H %P%x00%an%x00%at%x00%s'], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`git log: ${r.stderr}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

/** Runs the grabber in `args` mode on a fresh home and answers its printed figures and the launch's noted steps. */
function grab(exe, repo, reduced, display, args) {
  const home = makeHome(repo, reduced);
  try {
    const r = spawnSync(GRAB, [...args, '--', exe], { cwd: home, env: envFor(home, display), encoding: 'utf8', maxBuffer: 1 << 24 });
    const figures = Object.fromEntries([...r.stdout.matchAll(/^(\S+) (\S+)$/gm)].map((m) => [m[1], Number(m[2])]));
    if (r.status === 2 || r.error) throw new Error(`vorn_screen_grab: ${r.error ?? r.stderr}`);
    try {
      copyFileSync(traceFile(home), join(args[2], 'launch.trace'));
    } catch {
      // A program that noted nothing left no trace.
    }
    return { ...figures, step: steps(home, figures['start-clock']) };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

/**
 * The launch's phases of one run: when "ready" came, its time to "done", and the design's own
 * timers from "ready" (see the header); -1 where a step is missing.
 */
function phases(step, reduced) {
  const [drawn, ready, done] = [step('splash', 'listening'), step('main', 'ready'), step('main', 'closeSplash')];
  if (drawn < 0 || ready < 0 || done < 0) return { ready, toDone: -1, design: -1 };
  let design;
  if (reduced) design = Math.max(0, drawn + STILL_PAUSE_MS - ready) + HANDOFF_STILL_MS;
  else {
    const spinEnd = drawn + Math.ceil(Math.max(0, ready - drawn) / SPIN_MS) * SPIN_MS;
    design = Math.min(spinEnd - ready, REVEAL_DELAY_MS) + REVEAL_MS + HANDOFF_MS;
  }
  return { ready, toDone: done - ready, design };
}

/** Writes a P6 picture as PNG, to look at what a run counted as its first rows. */
function ppmToPng(from, to) {
  const data = readFileSync(from);
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.toString('latin1', 0, 32));
  const [w, h, offset] = [Number(head[1]), Number(head[2]), head[0].length];
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) data.copy(raw, y * (w * 3 + 1) + 1, offset + y * w * 3, offset + (y + 1) * w * 3);
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length);
    head.write(type, 4, 'latin1');
    let c = 0xffffffff;
    for (const b of Buffer.concat([head.subarray(4), body])) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE((c ^ 0xffffffff) >>> 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  writeFileSync(to, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// Runs that never got there (-1) give no figure.
const median = (xs) => {
  const got = xs.filter((x) => x >= 0).sort((a, b) => a - b);
  return got.length ? got[Math.floor(got.length / 2)] : -1;
};
// The same for figures that may be below zero; runs without one (null) give none.
const medianOf = (xs) => {
  const got = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return got.length ? got[Math.floor(got.length / 2)] : null;
};

/**
 * `count` busy loops beside the runs (VORN_BENCH_LOAD), on the processors this benchmark may use
 * (under `taskset -c 2,3` those two): the machine the start has to share. Answers the stop.
 */
function startLoad(count) {
  const loops = Array.from({ length: count }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => loops.forEach((l) => l.kill('SIGKILL'));
}

const repo = history();
const x = await startX();
const stopLoad = startLoad(Number(process.env.VORN_BENCH_LOAD ?? 0));
try {
  const cases = exes.flatMap((exe, e) =>
    MOTIONS.map((reduced) => ({ exe, reduced, name: `${exes.length > 1 ? `#${e + 1} ` : ''}${reduced ? 'reduced motion' : 'motion'}`, firsts: [], rows: [], readys: [], overs: [], outside: [], steps: STEPS.map(() => []) })),
  );
  console.log(`load before: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const floors = [];
  const engine = [];
  for (let run = 0; run < RUNS; run++) {
    floors.push(gitLogMs(repo));
    const engineDir = join(out, `engine-${run + 1}`);
    mkdirSync(engineDir);
    engine.push(grab(ENGINE_FLOOR, repo, true, x.display, ['watch', '30000', engineDir]).rows);
    for (const c of cases) {
      const dir = join(out, `${c.name.replace(/\W+/g, '-')}-${run + 1}`);
      mkdirSync(dir);
      const f = grab(c.exe, repo, c.reduced, x.display, ['watch', '30000', dir, String(LINGER_MS)]);
      const p = phases(f.step, c.reduced);
      c.firsts.push(f['first-pixel']);
      c.rows.push(f.rows);
      c.readys.push(p.ready < 0 ? null : p.ready);
      c.overs.push(p.toDone < 0 ? null : p.toDone - p.design);
      c.outside.push(p.design < 0 || f.rows < 0 ? null : f.rows - p.design);
      STEPS.forEach(([, find], i) => c.steps[i].push(find(f.step)));
      const at = (window, kind) => Math.round(f.step(window, kind));
      const launch =
        p.toDone < 0
          ? 'no launch steps noted'
          : `splash drawn ${at('splash', 'listening')} ms, ready ${Math.round(p.ready)} ms, hand-off ${at('splash', 'handoff')} ms, shown ${at('main', 'show')} ms, ` +
            `ready to done ${Math.round(p.toDone)} ms (design ${Math.round(p.design)} ms)`;
      console.log(`run ${run + 1} ${c.name}: first pixel ${f['first-pixel']} ms, rows ${f.rows} ms, ${launch} (${f.grabs} grabs, ${f['grab-ms']} ms each)`);
    }
  }
  for (const c of cases) {
    const dir = join(out, `${c.name.replace(/\W+/g, '-')}-1`);
    for (const name of ['first-pixel', 'rows']) {
      try {
        ppmToPng(join(dir, `${name}.ppm`), join(dir, `${name}.png`));
      } catch {
        // A run that never got there wrote no picture.
      }
    }
    const r = median(c.rows);
    console.log(
      `${c.name} (${exes[0] === c.exe ? exes[0] : c.exe}): median first pixel ${median(c.firsts)} ms (goal ≤ 300), ` +
        `first rows ${r} ms = ${(r / GITK_MS).toFixed(2)}× gitk's ${GITK_MS} ms${c.reduced ? ' (goal ≤ 2×)' : ''}`,
    );
    const [outside, floor] = [medianOf(c.outside), medianOf(floors)];
    console.log(`  the web engine alone, a window that draws one page: ${median(engine)} ms; first rows = ${(r / median(engine)).toFixed(1)}× that`);
    if (outside !== null) {
      const goal = c.reduced ? 'goal: a few hundred' : 'goal ≤ 300';
      console.log(`  first rows outside the design's timers ${Math.round(outside)} ms (${goal}); git log's first 300 commits ${floor.toFixed(0)} ms, first rows = ${(r / floor).toFixed(1)}× that`);
    }
    console.log('  step (median ms from the start, and from the step before):');
    let before = 0;
    STEPS.forEach(([label], i) => {
      const at = Math.round(median(c.steps[i]));
      console.log(`    ${label.padEnd(34)} ${String(at).padStart(6)}  ${at < 0 ? '' : `+${at - before}`}`);
      if (at >= 0) before = at;
    });
    console.log(`    ${'first rows on the screen'.padEnd(34)} ${String(r).padStart(6)}  +${r - before}`);
    const [ready, over] = [medianOf(c.readys), medianOf(c.overs)];
    if (ready !== null && over !== null) {
      const still = medianOf(cases.find((o) => o.exe === c.exe && o.reduced)?.readys ?? []);
      const readyGoal = c.reduced || still === null ? '' : ` (goal ≤ reduced motion's ${Math.round(still)} + 100)`;
      console.log(`  ready ${Math.round(ready)} ms${readyGoal}, ready to done ${Math.round(over)} ms over the design's timers (goal ≤ 150)`);
    }
  }
  console.log(`load after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`grabs of the first runs: ${out}`);
} finally {
  stopLoad();
  x.stop();
}
