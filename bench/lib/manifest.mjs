// Reading a Vite build manifest for the byte budgets: the files one or more
// entries reach through static imports (with their stylesheets), and Brotli
// sizes at quality 11 as the asset table stores them.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

export const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length

/** The output files reached statically from the given manifest entries of the build in `dir`. */
export function reachedFiles(dir, entries) {
  const manifest = JSON.parse(readFileSync(join(dir, '.vite', 'manifest.json'), 'utf8'))
  const files = new Set()
  const collect = (key) => {
    const chunk = manifest[key]
    if (!chunk) throw new Error(`not in the build manifest: ${key}`)
    if (files.has(chunk.file)) return
    files.add(chunk.file)
    for (const css of chunk.css ?? []) files.add(css)
    for (const imported of chunk.imports ?? []) collect(imported)
  }
  entries.forEach(collect)
  return files
}

/** Plain and Brotli sizes of output files, with their kind (js or css). */
export function sizedFiles(dir, files) {
  return [...files].map((file) => {
    const bytes = readFileSync(join(dir, file))
    return { file, kind: file.endsWith('.css') ? 'css' : 'js', plain: bytes.length, br: brotli(bytes) }
  })
}
