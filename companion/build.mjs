#!/usr/bin/env node
// Builds the three browser-companion packages from the sources beside this file:
//
//   node companion/build.mjs [output directory]     (default: frontend/public)
//
// tarnix-creator-dock-chrome.zip     Chromium family, manifest version 3
// tarnix-creator-dock-extension.zip  the same bytes, under a neutral name
// tarnix-creator-dock-firefox.zip    Firefox, manifest version 2
//
// The archives are reproducible byte for byte: fixed entry order, fixed time
// stamps, fixed compression level, no comment and no host-dependent fields, so
// the same sources always give the same asset table.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { zipSync } from 'fflate'

const here = dirname(fileURLToPath(import.meta.url))
const outDir = resolve(process.argv[2] ?? join(here, '..', 'frontend', 'public'))

// DOS time stamps hold local wall-clock fields; a Date built from local fields
// gives the same fields back on any machine, whatever its time zone.
const STAMP = new Date(2026, 8, 19, 1, 47, 50)
const DEFLATE_LEVEL = 9
const MSDOS_DIRECTORY = 0x10

function source(path) {
  return readFileSync(join(here, path))
}

/** The manifest as one line of JSON, keys in the order of the source file. */
function manifest(path) {
  return new TextEncoder().encode(JSON.stringify(JSON.parse(source(path).toString('utf8'))))
}

function archive(manifestBytes) {
  const file = (bytes) => [bytes, { level: DEFLATE_LEVEL, mtime: STAMP }]
  const directory = () => [new Uint8Array(0), { level: 0, mtime: STAMP, attrs: MSDOS_DIRECTORY }]
  // Insertion order is entry order (none of these names looks like an array index).
  return zipSync({
    'manifest.json': file(manifestBytes),
    'popup.html': file(source('popup.html')),
    'chunks/': directory(),
    'chunks/popup-P2Xu9kJm.js': file(source('chunks/popup-P2Xu9kJm.js')),
    'content-scripts/': directory(),
    'content-scripts/content.js': file(source('content-scripts/content.js')),
  })
}

// Written through a temporary name and renamed, so a reader (the asset table
// generator, a running test) never sees half an archive.
function write(name, bytes) {
  const target = join(outDir, name)
  const partial = `${target}.partial-${process.pid}`
  writeFileSync(partial, bytes)
  renameSync(partial, target)
}

mkdirSync(outDir, { recursive: true })
const chrome = archive(manifest('chrome/manifest.json'))
const firefox = archive(manifest('firefox/manifest.json'))
write('tarnix-creator-dock-chrome.zip', chrome)
write('tarnix-creator-dock-extension.zip', chrome)
write('tarnix-creator-dock-firefox.zip', firefox)
console.log(`companion packages: chrome ${chrome.length} B, firefox ${firefox.length} B -> ${outDir}`)
