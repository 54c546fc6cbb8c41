// drawThumbnail: paints a 1280×720 thumbnail from the studio's render options.
//
//   await drawThumbnail(canvas, store.renderOptions)
//
// Pictures are awaited first and everything is then painted in one
// synchronous pass, so the canvas never shows a half-drawn or cleared frame.
// Draws on one canvas may overlap (each keystroke starts one while a picture
// may still be loading): only the latest call paints, older ones return false.
import { coverSource } from './cover'
import { composeThumbnail } from './layers'
import type { CompositorOptions } from './options'
import { paintCommands, type Drawable } from './paint'
import { createPictureCache, type DecodedPicture, type PictureCache } from './pictures'
import { CANVAS_HEIGHT, CANVAS_WIDTH } from './scene'
import type { Measure } from './title'

export type ThumbnailCanvas = HTMLCanvasElement | OffscreenCanvas

let sharedCache: PictureCache | undefined
/** The pictures cache the studio shares, created on first use. */
export function sharedPictureCache(): PictureCache {
  return (sharedCache ??= createPictureCache())
}

const latestTicket = new WeakMap<ThumbnailCanvas, number>()
let nextTicket = 0

export interface DrawEnvironment {
  pictures?: PictureCache
}

function canvasMeasure(ctx: CanvasRenderingContext2D): Measure {
  const memo = new Map<string, number>()
  return (text, font) => {
    const key = `${font}\u0000${text}`
    let width = memo.get(key)
    if (width === undefined) {
      if (ctx.font !== font) ctx.font = font
      width = ctx.measureText(text).width
      memo.set(key, width)
    }
    return width
  }
}

/**
 * Paints the thumbnail; resolves true when this call painted, false when the
 * canvas has no 2D context or a later call on the same canvas superseded it.
 */
export async function drawThumbnail(
  canvas: ThumbnailCanvas,
  options: CompositorOptions,
  env: DrawEnvironment = {},
): Promise<boolean> {
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | null
  if (!ctx) return false
  const ticket = ++nextTicket
  latestTicket.set(canvas, ticket)
  // The options may be a live store record: keep what was asked for now.
  const o: CompositorOptions = { ...options }
  const cache = env.pictures ?? sharedPictureCache()
  const [background, face] = await Promise.all([
    o.aiBackgroundImageUrl ? cache.get(o.aiBackgroundImageUrl) : Promise.resolve(null),
    o.uploadedCreatorImage ? cache.get(o.uploadedCreatorImage) : Promise.resolve(null),
  ])
  if (latestTicket.get(canvas) !== ticket) return false

  if (canvas.width !== CANVAS_WIDTH || canvas.height !== CANVAS_HEIGHT) {
    canvas.width = CANVAS_WIDTH
    canvas.height = CANVAS_HEIGHT
  } else {
    ctx.setTransform(1, 0, 0, 1, 0, 0)
    ctx.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT)
  }
  const size = (p: DecodedPicture | null) => (p ? { width: p.width, height: p.height } : null)
  const commands = composeThumbnail(o, { background: size(background), face: size(face) }, canvasMeasure(ctx))
  paintCommands(ctx, commands, { background: background?.source ?? null, face: face?.source ?? null })
  return true
}

/**
 * Draws `picture` into the box (x, y, w, h) so that it fills it completely,
 * cropping the excess: a wider picture keeps the part chosen by the pan `pan`
 * (0 left, 0.5 centre), a taller one its middle. Nothing is drawn for a
 * picture without a size.
 */
export function coverDraw(
  ctx: CanvasRenderingContext2D,
  picture: Drawable & { naturalWidth?: number; naturalHeight?: number },
  x: number,
  y: number,
  w: number,
  h: number,
  pan: number,
): void {
  const source = coverSource(
    { width: picture.naturalWidth ?? picture.width, height: picture.naturalHeight ?? picture.height },
    w,
    h,
    pan,
  )
  if (source) ctx.drawImage(picture, source.sx, source.sy, source.sw, source.sh, x, y, w, h)
}
