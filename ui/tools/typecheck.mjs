// tsc --noEmit over the interface, from the incremental state of the last check. tsc keeps the
// state's paths relative to the state's own file and knows each source by a hash of its text,
// so the state is copied into this clone, used, and the new one copied back. tsc itself
// throws away a state of another version or other options.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { cacheFolder, replaceFile } from './cache_folder.mjs';

// The interface's folder; its tests name another.
const ui = resolve(process.argv[2] ?? join(import.meta.dirname, '..'));
const kept = join(cacheFolder(), 'tsc.tsbuildinfo');
// This run's own copy: another check may run in this folder at the same time.
const state = join(ui, 'node_modules', '.cache', `vorn-tsc-${process.pid}.tsbuildinfo`);
mkdirSync(dirname(state), { recursive: true });

function check() {
  return spawnSync(
    process.execPath,
    [join(ui, 'node_modules', 'typescript', 'bin', 'tsc'), '--noEmit', '-p', 'tsconfig.json', '--incremental', '--tsBuildInfoFile', state],
    { cwd: ui, encoding: 'utf8' },
  );
}

let fromKept = true;
try {
  copyFileSync(kept, state);
} catch {
  fromKept = false;
}
let run = check();
// A failure from a kept state that names no error of the sources may be the state's own
// (a damaged file): the check is run again from nothing before it counts.
if (run.status !== 0 && fromKept && !/error TS\d+/.test(run.stdout + run.stderr)) {
  rmSync(state, { force: true });
  run = check();
}
process.stdout.write(run.stdout);
process.stderr.write(run.stderr);
if (run.status === 0) replaceFile(kept, readFileSync(state));
rmSync(state, { force: true });
process.exit(run.status ?? 1);
