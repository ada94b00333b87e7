import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: '/',
  build: {
    // The build tree's copy; the program's build names its own build folder.
    outDir: '../build/page',
    emptyOutDir: true,
    // The host serves every asset from its own table; nothing is inlined or split.
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    target: 'es2022',
    // Terser's two passes write the bundle about 3% smaller than esbuild once compressed, which keeps the
    // page within its size goal.
    minify: 'terser',
    terserOptions: { compress: { passes: 2 }, ecma: 2020, module: true },
  },
  test: {
    environment: 'jsdom',
    globals: true,
  },
});
