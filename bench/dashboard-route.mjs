// Bytes the dashboard route loads on top of the landing page: the dashboard
// page module and its static imports, less what the entry and the landing page
// already loaded, Brotli q11 as in the asset table.
//   node bench/dashboard-route.mjs <app build dir built with --manifest>
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const GOAL_JS = 60_000
const dir = process.argv[2]
const manifest = JSON.parse(readFileSync(join(dir, '.vite', 'manifest.json'), 'utf8'))
const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length

function reach(entries) {
  const files = new Set()
  const visit = (key) => {
    const chunk = manifest[key]
    if (!chunk) throw new Error(`not in the build manifest: ${key}`)
    if (files.has(chunk.file)) return
    files.add(chunk.file)
    for (const css of chunk.css ?? []) files.add(css)
    for (const imported of chunk.imports ?? []) visit(imported)
  }
  entries.forEach(visit)
  return files
}

const landing = reach(['index.html', 'src/pages/index.vue'])
const dashboard = [...reach(['index.html', 'src/pages/dashboard.vue'])].filter((file) => !landing.has(file))
const rows = dashboard.map((file) => {
  const bytes = readFileSync(join(dir, file))
  return { file, kind: file.endsWith('.css') ? 'css' : 'js', plain: bytes.length, br: brotli(bytes) }
})
const kb = (n) => `${(n / 1000).toFixed(1)} kB`
const total = (kind) => rows.filter((r) => r.kind === kind).reduce((sum, r) => sum + r.br, 0)
console.log(`dashboard route JS  on top of landing (brotli q11): ${kb(total('js'))}  goal <= ${kb(GOAL_JS)}`)
console.log(`dashboard route CSS on top of landing (brotli q11): ${kb(total('css'))}`)
for (const r of rows.sort((a, b) => b.br - a.br)) console.log(`  ${kb(r.br).padStart(9)}  (${kb(r.plain).padStart(9)} plain)  ${r.file}`)
