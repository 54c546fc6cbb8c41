// Which part of a picture fills a box completely (the excess is cropped).
import type { PictureSize } from './scene'

export interface SourceRect {
  sx: number
  sy: number
  sw: number
  sh: number
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high)

/**
 * The source rectangle of a picture of natural size `picture` that covers a
 * w×h box. A wider picture is cropped at its sides, placed by the pan `pan`
 * (0 keeps the left edge, 0.5 centres, negative pans act as 0); a taller one
 * is cropped equally at top and bottom. Null when the picture has no size.
 */
export function coverSource(picture: PictureSize, w: number, h: number, pan: number): SourceRect | null {
  const { width: iw, height: ih } = picture
  if (!(iw > 0) || !(ih > 0) || !(w > 0) || !(h > 0)) return null
  if (iw / ih > w / h) {
    const sw = (ih * w) / h
    return { sx: clamp((iw - sw) * (Number.isFinite(pan) ? pan : 0), 0, iw - sw), sy: 0, sw, sh: ih }
  }
  const sh = (iw * h) / w
  return { sx: 0, sy: clamp((ih - sh) * 0.5, 0, ih - sh), sw: iw, sh }
}
