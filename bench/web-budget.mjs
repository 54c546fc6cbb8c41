// What the landing page needs before it is interactive: the entry module and its
// static imports, the landing page module and its static imports, and their
// stylesheets (fonts excluded), each Brotli-compressed at quality 11 as in the
// asset table. Usage: node bench/web-budget.mjs <build dir with .vite/manifest.json>
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const GOAL_JS = 80_000
const GOAL_CSS = 25_000

const dir = process.argv[2]
if (!dir) {
  console.error('usage: node bench/web-budget.mjs <build dir>')
  process.exit(2)
}
const manifest = JSON.parse(readFileSync(join(dir, '.vite', 'manifest.json'), 'utf8'))

const files = new Set()
function collect(key) {
  const chunk = manifest[key]
  if (!chunk) throw new Error(`not in the build manifest: ${key}`)
  if (files.has(chunk.file)) return
  files.add(chunk.file)
  for (const css of chunk.css ?? []) files.add(css)
  for (const imported of chunk.imports ?? []) collect(imported)
}
collect('index.html')
collect('src/pages/index.vue')

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length

const rows = [...files].map((file) => {
  const bytes = readFileSync(join(dir, file))
  return { file, kind: file.endsWith('.css') ? 'css' : 'js', plain: bytes.length, br: brotli(bytes) }
})
const total = (kind) => rows.filter((r) => r.kind === kind).reduce((sum, r) => sum + r.br, 0)
const kb = (n) => `${(n / 1000).toFixed(1)} kB`

console.log(`landing page JS  (brotli q11): ${kb(total('js'))}  goal <= ${kb(GOAL_JS)}`)
console.log(`landing page CSS (brotli q11): ${kb(total('css'))}  goal <= ${kb(GOAL_CSS)}`)
console.log('largest contributors:')
for (const r of rows.sort((a, b) => b.br - a.br)) {
  console.log(`  ${kb(r.br).padStart(9)}  (${kb(r.plain).padStart(9)} plain)  ${r.file}`)
}
