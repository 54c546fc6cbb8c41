// Bytes the dashboard route loads on top of the landing page: the dashboard
// page module and its static imports, less what the entry and the landing page
// already loaded, Brotli q11 as in the asset table.
//   node bench/dashboard-route.mjs <app build dir built with --manifest>
import { reachedFiles, sizedFiles } from './lib/manifest.mjs'

const GOAL_JS = 60_000
const dir = process.argv[2]

const landing = reachedFiles(dir, ['index.html', 'src/pages/index.vue'])
const rows = sizedFiles(dir, [...reachedFiles(dir, ['index.html', 'src/pages/dashboard.vue'])].filter((file) => !landing.has(file)))
const kb = (n) => `${(n / 1000).toFixed(1)} kB`
const total = (kind) => rows.filter((r) => r.kind === kind).reduce((sum, r) => sum + r.br, 0)
console.log(`dashboard route JS  on top of landing (brotli q11): ${kb(total('js'))}  goal <= ${kb(GOAL_JS)}`)
console.log(`dashboard route CSS on top of landing (brotli q11): ${kb(total('css'))}`)
for (const r of rows.sort((a, b) => b.br - a.br)) console.log(`  ${kb(r.br).padStart(9)}  (${kb(r.plain).padStart(9)} plain)  ${r.file}`)
