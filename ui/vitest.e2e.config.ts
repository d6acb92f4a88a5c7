import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests against `vorn --headless`. They live in tests/e2e/ at the repository's
// root and take their packages from here.
const here = import.meta.dirname;

export default defineConfig({
  root: resolve(here, '..'),
  resolve: {
    alias: {
      'playwright-core': resolve(here, 'node_modules/playwright-core/index.mjs'),
    },
  },
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    globals: true,
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A poll waits for the program, which a loaded machine slows far past the default
    // second: a fetch behind a sign-in took longer than that with the cores busy.
    expect: { poll: { timeout: 30_000 } },
    // Each file starts its own program (own HOME, own port) and its own browser
    // profile, so files run side by side: they mostly wait on those processes.
    fileParallelism: true,
    maxWorkers: 3,
  },
});
