// The one place that issues canvas calls: walks a display list and draws it.
import type { Command, Paint, PathSegment, PictureSlot, Shadow } from './scene'

export type Drawable = CanvasImageSource & { width: number; height: number }
export type Pictures = Partial<Record<PictureSlot, Drawable | null>>

const NO_SHADOW: Shadow = { color: 'rgba(0,0,0,0)', blur: 0, x: 0, y: 0 }
const SOLID: number[] = []

function tracePath(ctx: CanvasRenderingContext2D, path: readonly PathSegment[]): void {
  ctx.beginPath()
  for (const s of path) {
    switch (s.op) {
      case 'moveTo':
        ctx.moveTo(s.x, s.y)
        break
      case 'lineTo':
        ctx.lineTo(s.x, s.y)
        break
      case 'quadTo':
        ctx.quadraticCurveTo(s.cx, s.cy, s.x, s.y)
        break
      case 'close':
        ctx.closePath()
        break
      case 'circle':
        ctx.moveTo(s.x + s.r, s.y)
        ctx.arc(s.x, s.y, s.r, 0, Math.PI * 2)
        break
      case 'ellipse':
        ctx.moveTo(s.x + s.rx, s.y)
        ctx.ellipse(s.x, s.y, s.rx, s.ry, 0, 0, Math.PI * 2)
        break
      case 'rect':
        ctx.rect(s.x, s.y, s.w, s.h)
        break
      case 'roundRect':
        roundRectPath(ctx, s.x, s.y, s.w, s.h, s.r)
        break
    }
  }
}

// Traced by hand rather than with ctx.roundRect, which older web views lack.
function roundRectPath(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, w / 2, h / 2))
  ctx.moveTo(x + r, y)
  ctx.lineTo(x + w - r, y)
  ctx.arcTo(x + w, y, x + w, y + r, r)
  ctx.lineTo(x + w, y + h - r)
  ctx.arcTo(x + w, y + h, x + w - r, y + h, r)
  ctx.lineTo(x + r, y + h)
  ctx.arcTo(x, y + h, x, y + h - r, r)
  ctx.lineTo(x, y + r)
  ctx.arcTo(x, y, x + r, y, r)
  ctx.closePath()
}

function paintStyle(ctx: CanvasRenderingContext2D, paint: Paint): string | CanvasGradient {
  if (typeof paint === 'string') return paint
  const gradient = ctx.createRadialGradient(paint.x0, paint.y0, paint.r0, paint.x1, paint.y1, paint.r1)
  for (const [offset, color] of paint.stops) gradient.addColorStop(offset, color)
  return gradient
}

function applyShadow(ctx: CanvasRenderingContext2D, shadow: Shadow | undefined): void {
  const s = shadow ?? NO_SHADOW
  ctx.shadowColor = s.color
  ctx.shadowBlur = s.blur
  ctx.shadowOffsetX = s.x
  ctx.shadowOffsetY = s.y
}

function applyStroke(ctx: CanvasRenderingContext2D, stroke: NonNullable<Extract<Command, { kind: 'shape' }>['stroke']>): void {
  ctx.strokeStyle = stroke.color
  ctx.lineWidth = stroke.width
  ctx.lineCap = stroke.cap ?? 'butt'
  ctx.lineJoin = stroke.join ?? 'miter'
  ctx.miterLimit = stroke.miterLimit ?? 10
  ctx.setLineDash(stroke.dash ? [...stroke.dash] : SOLID)
}

export function paintCommands(ctx: CanvasRenderingContext2D, commands: readonly Command[], pictures: Pictures): void {
  for (const c of commands) {
    switch (c.kind) {
      case 'shape':
        applyShadow(ctx, c.shadow)
        tracePath(ctx, c.path)
        if (c.fill !== undefined) {
          ctx.fillStyle = paintStyle(ctx, c.fill)
          ctx.fill()
        }
        if (c.stroke) {
          applyStroke(ctx, c.stroke)
          ctx.stroke()
        }
        break
      case 'text':
        applyShadow(ctx, c.shadow)
        ctx.font = c.font
        ctx.textAlign = c.align
        ctx.textBaseline = 'alphabetic'
        if (c.stroke) {
          applyStroke(ctx, c.stroke)
          ctx.strokeText(c.text, c.x, c.y)
        }
        ctx.fillStyle = c.fill
        ctx.fillText(c.text, c.x, c.y)
        break
      case 'picture': {
        const picture = pictures[c.slot]
        if (!picture) break
        applyShadow(ctx, c.shadow)
        ctx.drawImage(picture, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.dw, c.dh)
        break
      }
      case 'group':
        ctx.save()
        for (const t of c.transform ?? []) {
          if (t.op === 'translate') ctx.translate(t.x, t.y)
          else if (t.op === 'rotate') ctx.rotate(t.radians)
          else ctx.scale(t.x, t.y)
        }
        if (c.clip) {
          tracePath(ctx, c.clip)
          ctx.clip()
        }
        paintCommands(ctx, c.children, pictures)
        ctx.restore()
        break
    }
  }
}
