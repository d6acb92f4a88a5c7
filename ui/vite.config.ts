import { defineConfig } from 'vite';

// Both pages share one script ("app") and one style sheet; the main page adds its own
// script and the terminal's style sheet. Every file is compiled into the executable and
// served from there, so nothing may be inlined into the pages (the content security
// policy allows no inline script) and fonts stay files.
const SHARED = [
  '/node_modules/', '/src/api/', '/src/lib/', '/src/styles/', '/src/fonts/', '/src/launch/', '/src/model/launch/',
  '/src/model/groups/', '/src/model/app/layout.ts', '/src/model/repo/statusCounts.ts',
];

export function vornChunk(id: string): string | undefined {
  if (id.includes('/node_modules/@xterm/')) return undefined;
  return SHARED.some((part) => id.includes(part)) ? 'app' : undefined;
}

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      input: { main: 'index.html', splash: 'splash.html' },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks: vornChunk,
      },
    },
  },
});
