// The compositor's display list: every shape, text and picture of a thumbnail
// as plain data. Layout functions build it; `paint.ts` is the only code that
// turns it into canvas calls.

export interface RadialGradient {
  kind: 'radial'
  x0: number
  y0: number
  r0: number
  x1: number
  y1: number
  r1: number
  stops: ReadonlyArray<readonly [offset: number, color: string]>
}

export type Paint = string | RadialGradient

/** Drawn under whatever the command fills and strokes; offsets are canvas pixels. */
export interface Shadow {
  color: string
  blur: number
  x: number
  y: number
}

export type PathSegment =
  | { op: 'moveTo'; x: number; y: number }
  | { op: 'lineTo'; x: number; y: number }
  | { op: 'quadTo'; cx: number; cy: number; x: number; y: number }
  | { op: 'close' }
  | { op: 'circle'; x: number; y: number; r: number }
  | { op: 'ellipse'; x: number; y: number; rx: number; ry: number }
  | { op: 'rect'; x: number; y: number; w: number; h: number }
  | { op: 'roundRect'; x: number; y: number; w: number; h: number; r: number }

export interface Stroke {
  color: string
  width: number
  cap?: 'butt' | 'round'
  join?: 'miter' | 'round'
  miterLimit?: number
  /** Dash and gap lengths; solid when absent. */
  dash?: readonly number[]
}

export type Transform =
  | { op: 'translate'; x: number; y: number }
  | { op: 'rotate'; radians: number }
  | { op: 'scale'; x: number; y: number }

export type PictureSlot = 'background' | 'face'

export type Command =
  /** Fills the path (when `fill`), then strokes it (when `stroke`). */
  | { kind: 'shape'; path: PathSegment[]; fill?: Paint; stroke?: Stroke; shadow?: Shadow }
  /** Strokes the text (when `stroke`), then fills it; `y` is the alphabetic baseline. */
  | {
      kind: 'text'
      text: string
      x: number
      y: number
      font: string
      align: 'left' | 'center'
      fill: string
      stroke?: Stroke
      shadow?: Shadow
    }
  /** Draws the source rectangle of a loaded picture into the destination rectangle. */
  | {
      kind: 'picture'
      slot: PictureSlot
      sx: number
      sy: number
      sw: number
      sh: number
      dx: number
      dy: number
      dw: number
      dh: number
      shadow?: Shadow
    }
  /** Children drawn under a transform (applied in order) and an optional clip, then both undone. */
  | { kind: 'group'; transform?: Transform[]; clip?: PathSegment[]; children: Command[] }

/** Natural size of a loaded picture. */
export interface PictureSize {
  width: number
  height: number
}

export const CANVAS_WIDTH = 1280
export const CANVAS_HEIGHT = 720
