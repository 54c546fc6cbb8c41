#!/usr/bin/env bash
# First-load budget of the web UI: Brotli bytes of JS and CSS the landing page
# needs before it is interactive, against the goals (<= 80 kB JS, <= 25 kB CSS).
# Byte counts of a reproducible build are exact, so one build is measured once.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MOONBRICK_WEB_OUT="$work/out" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
  npx vite build --config frontend/vite.config.ts --logLevel error --manifest
# The floor: a bare Vue + router + Pinia application built the same way. It
# lives under node_modules/ so that its imports resolve to the project's modules.
floor=node_modules/.tmp/web-budget-floor
rm -rf "$floor" && mkdir -p "$floor"
trap 'rm -rf "$work" "$floor"' EXIT
cat > "$floor/index.html" <<'HTML'
<!doctype html><html><head><script type="module" src="./main.js"></script></head><body><div id="app"></div></body></html>
HTML
cat > "$floor/main.js" <<'JS'
import { createApp, h } from 'vue'
import { createRouter, createWebHistory, RouterView } from 'vue-router'
import { createPinia, defineStore } from 'pinia'
const useCounter = defineStore('counter', { state: () => ({ n: 0 }) })
const Home = { setup: () => { const c = useCounter(); return () => h('button', { onClick: () => c.n++ }, String(c.n)) } }
const router = createRouter({ history: createWebHistory('/'), routes: [{ path: '/', component: Home }] })
createApp({ render: () => h(RouterView) }).use(router).use(createPinia()).mount('#app')
JS
# Same Vue plugin as the app, so the framework's build flags (no options API
# surprises, no production devtools) are set alike.
cat > "$floor/vite.config.mjs" <<'JS'
import vue from '@vitejs/plugin-vue'
export default { plugins: [vue()] }
JS
VITE_CONFIG_NATIVE_IGNORE_WARNING=true npx vite build "$floor" --config "$floor/vite.config.mjs" --logLevel error \
  --outDir "$work/floor" --manifest
node bench/web-budget.mjs "$work/out" "$work/floor"
