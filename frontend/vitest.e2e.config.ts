// Browser tests: node environment, frontend/e2e/**/*.test.ts, one file at a time
// (each starts its own server and browser), generous time-outs.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    root: import.meta.dirname,
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    // The desktop window tests need Xvfb and run in their own suite.
    exclude: ['e2e/desktop/**', '**/node_modules/**'],
    fileParallelism: false,
    testTimeout: 60_000,
    // A real browser against a real server on a shared machine: a test that
    // fails is run once more before the suite counts it (a broken test fails
    // both times; the runner reports the retry).
    retry: 1,
    hookTimeout: 120_000,
  },
})
