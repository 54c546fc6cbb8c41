// Build step: draws the page icon (one 32 × 32 image, 32 bits per pixel, in an
// ICO container) and writes frontend/public/favicon.ico. Run: node frontend/build/favicon.mjs
// The drawing is plain arithmetic, so the bytes are the same on every machine.
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const FAVICON_PATH = join(here, '..', 'public', 'favicon.ico')
const SIZE = 32

function clamp01(value) {
  return Math.min(1, Math.max(0, value))
}

// Coverage of a pixel by a shape, from 4 × 4 samples (anti-aliased edges).
function coverage(x, y, inside) {
  let hits = 0
  for (let sy = 0; sy < 4; sy++) {
    for (let sx = 0; sx < 4; sx++) {
      if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) hits++
    }
  }
  return hits / 16
}

function roundedSquare(px, py) {
  const r = 7
  const cx = Math.min(Math.max(px, r), SIZE - r)
  const cy = Math.min(Math.max(py, r), SIZE - r)
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
}

// A crescent: a disc with a smaller disc cut out of its upper right.
function crescent(px, py) {
  const inOuter = (px - 15) ** 2 + (py - 17) ** 2 <= 9.5 ** 2
  const inCut = (px - 20) ** 2 + (py - 12) ** 2 <= 8 ** 2
  return inOuter && !inCut
}

/** The icon's pixels, top row first, as [r, g, b, a] bytes. */
export function drawIcon() {
  const pixels = new Uint8Array(SIZE * SIZE * 4)
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      // 135-degree brand gradient, #ff5f1f at the top left to #ea580c at the bottom right.
      const t = clamp01((x + y) / (2 * (SIZE - 1)))
      let r = 0xff + (0xea - 0xff) * t
      let g = 0x5f + (0x58 - 0x5f) * t
      let b = 0x1f + (0x0c - 0x1f) * t
      const moon = coverage(x, y, crescent)
      r += (255 - r) * moon
      g += (255 - g) * moon
      b += (255 - b) * moon
      const alpha = coverage(x, y, roundedSquare)
      const at = (y * SIZE + x) * 4
      pixels[at] = Math.round(r)
      pixels[at + 1] = Math.round(g)
      pixels[at + 2] = Math.round(b)
      pixels[at + 3] = Math.round(alpha * 255)
    }
  }
  return pixels
}

/** The ICO file: header, one directory entry, a BITMAPINFOHEADER, BGRA rows bottom-up and an empty AND mask. */
export function encodeIco(pixels) {
  const xorBytes = SIZE * SIZE * 4
  const andBytes = (SIZE / 8) * SIZE // 1 bit per pixel, rows of 4 bytes
  const imageBytes = 40 + xorBytes + andBytes
  const out = Buffer.alloc(6 + 16 + imageBytes)
  out.writeUInt16LE(0, 0)
  out.writeUInt16LE(1, 2) // icon
  out.writeUInt16LE(1, 4) // one image
  out.writeUInt8(SIZE, 6)
  out.writeUInt8(SIZE, 7)
  out.writeUInt8(0, 8) // no palette
  out.writeUInt8(0, 9)
  out.writeUInt16LE(1, 10) // planes
  out.writeUInt16LE(32, 12) // bits per pixel
  out.writeUInt32LE(imageBytes, 14)
  out.writeUInt32LE(22, 18)
  let at = 22
  out.writeUInt32LE(40, at)
  out.writeInt32LE(SIZE, at + 4)
  out.writeInt32LE(SIZE * 2, at + 8) // image and mask stacked
  out.writeUInt16LE(1, at + 12)
  out.writeUInt16LE(32, at + 14)
  out.writeUInt32LE(0, at + 16) // BI_RGB
  out.writeUInt32LE(xorBytes + andBytes, at + 20)
  at += 40
  for (let y = SIZE - 1; y >= 0; y--) {
    for (let x = 0; x < SIZE; x++) {
      const from = (y * SIZE + x) * 4
      out[at++] = pixels[from + 2]
      out[at++] = pixels[from + 1]
      out[at++] = pixels[from]
      out[at++] = pixels[from + 3]
    }
  }
  return out // the AND mask stays zero: transparency comes from the alpha channel
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  writeFileSync(FAVICON_PATH, encodeIco(drawIcon()))
}
