// What the landing page needs before it is interactive: the entry module and its
// static imports, the landing page module and its static imports, and their
// stylesheets (fonts excluded), each Brotli-compressed at quality 11 as in the
// asset table; set beside a bare Vue + router + Pinia build (the floor).
// Usage: node bench/web-budget.mjs <app build dir> [<floor build dir>]
// (both built with --manifest).
import { reachedFiles, sizedFiles } from './lib/manifest.mjs'

const GOAL_JS = 80_000
const GOAL_CSS = 25_000

const [appDir, floorDir] = process.argv.slice(2)
if (!appDir) {
  console.error('usage: node bench/web-budget.mjs <app build dir> [<floor build dir>]')
  process.exit(2)
}

/** The files reached statically from the given manifest entries, with plain and Brotli sizes. */
const firstLoad = (dir, entries) => sizedFiles(dir, reachedFiles(dir, entries))

const total = (rows, kind) => rows.filter((r) => r.kind === kind).reduce((sum, r) => sum + r.br, 0)
const kb = (n) => `${(n / 1000).toFixed(1)} kB`

const app = firstLoad(appDir, ['index.html', 'src/pages/index.vue'])
const js = total(app, 'js')
console.log(`landing page JS  (brotli q11): ${kb(js)}  goal <= ${kb(GOAL_JS)}`)
console.log(`landing page CSS (brotli q11): ${kb(total(app, 'css'))}  goal <= ${kb(GOAL_CSS)}`)
if (floorDir) {
  const floor = total(firstLoad(floorDir, ['index.html']), 'js')
  console.log(`bare Vue + router + Pinia JS (brotli q11): ${kb(floor)}  landing/floor = ${(js / floor).toFixed(2)}`)
}
console.log('largest contributors:')
for (const r of app.sort((a, b) => b.br - a.br)) {
  console.log(`  ${kb(r.br).padStart(9)}  (${kb(r.plain).padStart(9)} plain)  ${r.file}`)
}
