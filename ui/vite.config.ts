import { defineConfig } from 'vitest/config';

// One page for every window; the bootstrap loads the window's own chunk. The policy allows only
// external scripts from the page's origin, so nothing may be inlined.
export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    manifest: '.vite/manifest.json',
    sourcemap: false,
    cssCodeSplit: true,
    reportCompressedSize: false,
  },
  test: {
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    environment: 'node',
  },
});
