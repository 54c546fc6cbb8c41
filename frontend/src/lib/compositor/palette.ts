// Colour and placement tables of the compositor, keyed by the studio's values.

export const COLOR_BY_NAME: Readonly<Record<string, string>> = {
  amber: '#FF5F1F',
  cyan: '#00F3FF',
  purple: '#B026FF',
  emerald: '#10B981',
  red: '#FF0033',
  yellow: '#FFE600',
  white: '#FFFFFF',
}

const own = <T>(table: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined

/** Glow colour G: a name of the colour table, amber for anything else. */
export function glowColor(name: string): string {
  return own(COLOR_BY_NAME, name) ?? '#FF5F1F'
}

/** Arrow colour A: a name of the colour table, red for anything else. */
export function arrowColor(name: string): string {
  return own(COLOR_BY_NAME, name) ?? '#FF0033'
}

/** A `#RRGGBB` colour with the alpha byte `alpha` (two hex digits). */
export function withAlpha(color: string, alpha: string): string {
  return `${color}${alpha}`
}

const TWO_TONE: Readonly<Record<string, readonly [string, string]>> = {
  'white-red': ['#FFFFFF', '#FF0033'],
  'cyan-white': ['#00F3FF', '#FFFFFF'],
  'amber-white': ['#FF5F1F', '#FFFFFF'],
  'green-white': ['#00FF66', '#FFFFFF'],
  'yellow-white': ['#FFE600', '#FFFFFF'],
}

/** Colours of the first and the second half of each title line; `none` and unknown values draw yellow and white. */
export function twoTonePair(style: string): readonly [string, string] {
  return own(TWO_TONE, style) ?? ['#FFE600', '#FFFFFF']
}

export interface TitleBlock {
  x: number
  y: number
  width: number
}

const TITLE_BLOCKS: Readonly<Record<string, TitleBlock>> = {
  'top-left': { x: 40, y: 40, width: 600 },
  'bottom-left': { x: 40, y: 520, width: 600 },
  bottom: { x: 60, y: 520, width: 760 },
  top: { x: 60, y: 60, width: 760 },
}

export function titleBlock(placement: string): TitleBlock {
  return own(TITLE_BLOCKS, placement) ?? TITLE_BLOCKS.top!
}

/** Fill and stroke of the title box; none for the floating style. */
export function textBox(style: string, glow: string): { fill: string; stroke: string } | null {
  switch (style) {
    case 'floating-3d':
      return null
    case 'amber-pill':
      return { fill: glow, stroke: '#FFFFFF' }
    case 'yellow-bold':
      return { fill: '#FFE600', stroke: '#000000' }
    case 'minimal-white':
      return { fill: 'rgba(255,255,255,0.95)', stroke: glow }
    default:
      return { fill: 'rgba(9,9,11,0.90)', stroke: glow }
  }
}

/** Fill and text colour of the right card's badge. */
export function rightBadgeColors(name: string): { fill: string; text: string } {
  switch (name) {
    case 'amber':
      return { fill: '#FF5F1F', text: '#FFFFFF' }
    case 'cyan':
      return { fill: '#00F3FF', text: '#000000' }
    case 'purple':
      return { fill: '#B026FF', text: '#FFFFFF' }
    default:
      return { fill: '#00E676', text: '#000000' }
  }
}

export interface Box {
  x: number
  y: number
  w: number
  h: number
}

const FACE_BOXES: Readonly<Record<string, Box>> = {
  right: { x: 800, y: 180, w: 440, h: 540 },
  left: { x: 60, y: 180, w: 440, h: 540 },
  center: { x: 420, y: 180, w: 440, h: 540 },
  logo: { x: 1120, y: 40, w: 120, h: 120 },
}

export function faceBox(placement: string): Box {
  return own(FACE_BOXES, placement) ?? FACE_BOXES.right!
}

/** The face frame's colour: the chosen face glow when the studio gives one, else the glow colour. */
export function faceFrameColor(faceGlow: string | undefined, glow: string): string {
  if (faceGlow === undefined || faceGlow === '') return glow
  return own(COLOR_BY_NAME, faceGlow) ?? glow
}

export const FONT = {
  title: '900 46px font-display, system-ui, sans-serif',
  value: '900 32px font-display, system-ui, sans-serif',
  badge: '900 28px font-display, system-ui, sans-serif',
  name: '800 17px font-display, system-ui, sans-serif',
  chip: '900 16px font-mono, sans-serif',
  reticle: '900 11px font-mono, sans-serif',
  avatar: '700 20px sans-serif',
  icon: '700 18px sans-serif',
  subscribers: '600 13px system-ui, sans-serif',
  proof: '700 13px system-ui, sans-serif',
  caption: '600 12px system-ui, sans-serif',
  small: '700 11px system-ui, sans-serif',
  views: '800 11px monospace',
} as const
