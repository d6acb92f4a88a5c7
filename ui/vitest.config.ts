import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
    // A test that mounts a view with thousands of rows takes seconds on its own when the
    // cores are busy with builds; the default five seconds failed it there.
    testTimeout: 30_000,
    // Threads start faster than processes, and the default of one worker fewer than
    // the cores left a two-core machine with one: the unit run took twice as long.
    pool: 'threads',
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
