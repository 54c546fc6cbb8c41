// drawThumbnail: paints a 1280×720 thumbnail from the studio's render options.
//
//   await drawThumbnail(canvas, store.renderOptions)
//
// Pictures are awaited first and everything is then painted in one
// synchronous pass, so the canvas never shows a half-drawn or cleared frame.
// Draws on one canvas may overlap (each keystroke starts one while a picture
// may still be loading): only the latest call paints, older ones return false.
//
// Typing changes only the title, a slider only the arrow; so the parts under
// the title (base, arrow, photo) are each kept on a layer of their own and
// repainted only when their display list changes, and the pixels of their
// stack are kept too: a keystroke costs one pixel copy and the title instead
// of dozens of blurred shadows. The result equals painting everything in
// order (source-over composition is associative).
import { coverSource } from './cover'
import { composeParts, type ThumbnailParts } from './layers'
import type { CompositorOptions } from './options'
import { paintCommands, type Drawable, type Pictures } from './paint'
import { createPictureCache, type DecodedPicture, type PictureCache } from './pictures'
import { CANVAS_HEIGHT, CANVAS_WIDTH } from './scene'
import type { Measure } from './title'

export type ThumbnailCanvas = HTMLCanvasElement | OffscreenCanvas

let sharedCache: PictureCache | undefined
/** The pictures cache the studio shares, created on first use. */
export function sharedPictureCache(): PictureCache {
  return (sharedCache ??= createPictureCache())
}

type LayerSurface = HTMLCanvasElement | OffscreenCanvas

interface Layer {
  key: string
  surface: LayerSurface
  ctx: CanvasRenderingContext2D
  /** The base layer's pixels: it is opaque and at the bottom, so they are put back, not drawn. */
  pixels?: ImageData
}

type CachedPart = 'base' | 'arrow' | 'face'
const CACHED_PARTS: readonly CachedPart[] = ['base', 'arrow', 'face']

interface CanvasLayers {
  parts: Map<CachedPart, Layer>
  /** Everything under the title, stacked: the only copy a keystroke in the title needs. */
  under?: Layer
  /**
   * The stack's pixels. A canvas drawn into another may be replayed from its
   * recorded operations, blurred shadows and all, on every draw; pixels put
   * back are a plain copy.
   */
  underPixels?: ImageData
}

const layersByCanvas = new WeakMap<ThumbnailCanvas, CanvasLayers>()

function newLayer(key: string): Layer | null {
  let surface: LayerSurface
  if (typeof OffscreenCanvas === 'function') surface = new OffscreenCanvas(CANVAS_WIDTH, CANVAS_HEIGHT)
  else if (typeof document !== 'undefined') {
    surface = document.createElement('canvas')
    surface.width = CANVAS_WIDTH
    surface.height = CANVAS_HEIGHT
  } else return null
  const ctx = surface.getContext('2d') as CanvasRenderingContext2D | null
  return ctx ? { key, surface, ctx } : null
}

function resetLayer(layer: Layer, key: string): void {
  layer.key = key
  layer.ctx.setTransform(1, 0, 0, 1, 0, 0)
  layer.ctx.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT)
}

/**
 * Paints the parts: base, arrow and photo through cached layers, the title
 * directly. Without offscreen surfaces everything is painted directly.
 */
function paintParts(
  canvas: ThumbnailCanvas,
  ctx: CanvasRenderingContext2D,
  parts: ThumbnailParts,
  pictures: Pictures,
  pictureIds: { background: string; face: string },
): void {
  let layers = layersByCanvas.get(canvas)
  if (!layers) layersByCanvas.set(canvas, (layers = { parts: new Map() }))
  const keys = {
    base: `${pictureIds.background}|${JSON.stringify(parts.base)}`,
    arrow: JSON.stringify(parts.arrow),
    face: `${pictureIds.face}|${JSON.stringify(parts.face)}`,
  }
  const underKey = `${keys.base}\u0000${keys.arrow}\u0000${keys.face}`
  if (layers.under?.key !== underKey) {
    const under = layers.under ?? newLayer(underKey)
    if (!under) {
      for (const name of CACHED_PARTS) paintCommands(ctx, parts[name], pictures)
      paintCommands(ctx, parts.title, pictures)
      return
    }
    resetLayer(under, underKey)
    layers.under = under
    for (const name of CACHED_PARTS) {
      if (parts[name].length === 0) continue
      let layer = layers.parts.get(name)
      if (!layer || layer.key !== keys[name]) {
        layer ??= newLayer(keys[name]) ?? undefined
        if (!layer) {
          paintCommands(under.ctx, parts[name], pictures)
          continue
        }
        resetLayer(layer, keys[name])
        paintCommands(layer.ctx, parts[name], pictures)
        layer.pixels = name === 'base' ? layer.ctx.getImageData(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT) : undefined
        layers.parts.set(name, layer)
      }
      if (layer.pixels) under.ctx.putImageData(layer.pixels, 0, 0)
      else under.ctx.drawImage(layer.surface, 0, 0)
    }
    layers.underPixels = under.ctx.getImageData(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT)
  }
  // The canvas was just cleared, so putting the pixels back equals drawing them over it.
  ctx.putImageData(layers.underPixels!, 0, 0)
  paintCommands(ctx, parts.title, pictures)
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
  const parts = composeParts(o, { background: size(background), face: size(face) }, canvasMeasure(ctx))
  const pictures = { background: background?.source ?? null, face: face?.source ?? null }
  paintParts(canvas, ctx, parts, pictures, { background: String(background?.id ?? '-'), face: String(face?.id ?? '-') })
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
