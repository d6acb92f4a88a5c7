import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The browser tests' probe page, built into dist-e2e and served by the tests under /e2e/
// at the back end's own origin (so its WebSocket is the real one).
export default defineConfig({
  root: resolve(import.meta.dirname, 'e2e'),
  base: '/e2e/',
  logLevel: 'warn',
  build: {
    outDir: resolve(import.meta.dirname, 'dist-e2e'),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: { input: resolve(import.meta.dirname, 'e2e/probe.html') },
  },
});
