import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
    // Threads start faster than processes, and the default of one worker fewer than
    // the cores left a two-core machine with one: the unit run took twice as long.
    pool: 'threads',
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
