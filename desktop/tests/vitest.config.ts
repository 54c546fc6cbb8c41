// End-to-end tests of the desktop window (real WebKitGTK under a private Xvfb),
// run by scripts/tests/30-desktop.sh after the native build.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['desktop/tests/**/*.test.ts'],
    environment: 'node',
    // Every test starts its own X server and app; two at a time keep the 2 cores busy.
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
