import { defineConfig } from 'vite';

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // Every file goes into the shell's page table; nothing is inlined as a data: URL.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}', 'shim/**/*.test.ts'],
  },
});
