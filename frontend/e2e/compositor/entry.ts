// Bundled into a test page: the compositor and a real thumbnail store, so a
// browser test draws exactly what the studio would.
import { createPinia, setActivePinia } from 'pinia'
import {
  createPictureCache,
  downloadCanvasPng,
  drawThumbnail,
  thumbnailFileName,
  type PictureDecoder,
} from '../../src/lib/compositor'
import { browserDecoder } from '../../src/lib/compositor/pictures'
import { useThumbnailStore } from '../../src/stores/thumbnail'

/** A store at its start values (a fresh one each call). */
function freshStore() {
  setActivePinia(createPinia())
  return useThumbnailStore()
}

/** A test picture as a PNG data: URL: a diagonal gradient with a light disc, so crops and placement show. */
function testPicture(width: number, height: number, hue = 200): string {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const ctx = canvas.getContext('2d')!
  const gradient = ctx.createLinearGradient(0, 0, width, height)
  gradient.addColorStop(0, `hsl(${hue} 70% 25%)`)
  gradient.addColorStop(1, `hsl(${hue + 60} 70% 55%)`)
  ctx.fillStyle = gradient
  ctx.fillRect(0, 0, width, height)
  ctx.fillStyle = `hsl(${hue + 180} 80% 80%)`
  ctx.beginPath()
  ctx.arc(width / 2, height * 0.4, Math.min(width, height) * 0.25, 0, Math.PI * 2)
  ctx.fill()
  return canvas.toDataURL('image/png')
}

/** A decoder that waits for `release()` before decoding, to hold a draw in flight. */
function gatedDecoder(): { decode: PictureDecoder; release: () => void } {
  const real = browserDecoder()
  let open!: () => void
  const gate = new Promise<void>((resolve) => (open = resolve))
  return { decode: (url) => gate.then(() => real(url)), release: () => open() }
}

const api = {
  freshStore,
  drawThumbnail,
  createPictureCache,
  browserDecoder,
  gatedDecoder,
  thumbnailFileName,
  downloadCanvasPng,
  testPicture,
}

;(globalThis as unknown as { compositor: typeof api }).compositor = api
export type CompositorTestApi = typeof api
