// Unit and component tests: happy-dom, frontend/tests/**/*.test.ts.
import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      root: import.meta.dirname,
      environment: 'happy-dom',
      include: ['tests/**/*.test.ts'],
    },
  }),
)
