import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests against `vorn --headless`. They live in tests/e2e/ at the repository's
// root and take their packages from here.
const here = import.meta.dirname;
// The git 2.47 some tests need: where scripts/git-2.47 puts it, unless the run names
// another (tests/e2e/support.ts, git247Bin). Read here, before the tests' own HOME.
const git247 =
  process.env.VORN_TEST_GIT_247 ?? execFileSync('bash', [resolve(here, '../scripts/git-2.47'), '--folder'], { encoding: 'utf8' }).trim();

export default defineConfig({
  root: resolve(here, '..'),
  resolve: {
    alias: {
      'playwright-core': resolve(here, 'node_modules/playwright-core/index.mjs'),
    },
  },
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    // Each file's own HOME and XDG folders, and no git configuration of the machine.
    setupFiles: ['tests/e2e/ownHome.ts'],
    env: { VORN_TEST_GIT_247: git247 },
    globals: true,
    environment: 'node',
    // These are caps for a hung program, not speed checks: a test ends as soon as what
    // it waits for happens. A CI machine running many jobs on two cores has taken more
    // than a minute for a 5,000-commit set-up and half a minute for one poll.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    expect: { poll: { timeout: 120_000 } },
    // Each file starts its own program (own HOME, own port) and its own browser
    // profile, so files run side by side: they mostly wait on those processes.
    fileParallelism: true,
    maxWorkers: 3,
    // The files share a worker's loaded modules (playwright-core above all, a tenth of the
    // suite's CPU when each file loaded it again). Nothing they share holds state: each
    // file has its own browser, program, folders and, from ownHome.ts, its own HOME.
    isolate: false,
  },
});
