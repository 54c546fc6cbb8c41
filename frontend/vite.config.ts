// The web UI build: Vue 3 + TypeScript + Tailwind 4. Modules and stylesheets go
// under /_assets/, fonts under /_fonts/ (reached from the stylesheet as
// ../_fonts/), the build manifests under /_assets/builds/.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'
import { embeddedIconsPlugin } from './build/icons.ts'
import { buildManifestPlugin } from './build/manifest.ts'

const here = dirname(fileURLToPath(import.meta.url))
const ASSETS_DIR = '_assets'
// The product's one version number, kept in VERSION at the top of the tree.
const VERSION = readFileSync(resolve(here, '..', 'VERSION'), 'utf8').split('\n')[0]!.trim()

export default defineConfig({
  root: here,
  base: '/',
  define: { __MOONBRICK_VERSION__: JSON.stringify(VERSION) },
  publicDir: resolve(here, 'public'),
  plugins: [vue(), tailwindcss(), embeddedIconsPlugin(), buildManifestPlugin(ASSETS_DIR, here)],
  resolve: {
    alias: { '@': resolve(here, 'src') },
  },
  build: {
    outDir: process.env.MOONBRICK_WEB_OUT ? resolve(process.env.MOONBRICK_WEB_OUT) : resolve(here, '.output/public'),
    emptyOutDir: true,
    assetsDir: ASSETS_DIR,
    // Everything is served from the asset table: no inlined data URLs, one file per font.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? ''
          return /\.woff2?$/.test(name) ? '_fonts/[name]-[hash][extname]' : `${ASSETS_DIR}/[name]-[hash][extname]`
        },
      },
    },
  },
  experimental: {
    // Stylesheets reach their files relatively (../_fonts/…), everything else from the root.
    renderBuiltUrl: (_file, { hostType }) => (hostType === 'css' ? { relative: true } : undefined),
  },
})
