import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Every asset keeps a readable stem before its hash: the fonts drop the "-normal" suffix of
// their package file names, so the shell's file table reads like the stylesheet.
function assetName(name: string | undefined): string {
  if (name?.endsWith('.css')) return 'assets/index-[hash][extname]';
  const stem = (name ?? 'asset').replace(/\.[^.]+$/, '').replace(/-normal$/, '');
  return `assets/${stem}-[hash][extname]`;
}

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // The whole page script is one file by design.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: (asset) => assetName(asset.names?.[0]),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
  },
});
