// Every layer of a thumbnail as display-list data, in painting order:
// background, vignette, focal element, proof cards, reticle badge, action
// arrow, creator photo, title. Fixed geometry on the 1280×720 canvas.
import type { CompositorOptions } from './options'
import {
  arrowColor,
  faceBox,
  faceFrameColor,
  FONT,
  glowColor,
  rightBadgeColors,
  textBox,
  titleBlock,
  twoTonePair,
  withAlpha,
} from './palette'
import { coverSource } from './cover'
import { layoutTitle, type Measure } from './title'
import { CANVAS_HEIGHT, CANVAS_WIDTH, type Command, type PathSegment, type PictureSize, type Shadow } from './scene'

const TRANSPARENT = 'rgba(0,0,0,0)'
const FULL: PathSegment[] = [{ op: 'rect', x: 0, y: 0, w: CANVAS_WIDTH, h: CANVAS_HEIGHT }]

const shadow = (color: string, blur: number, x = 0, y = 0): Shadow => ({ color, blur, x, y })
const circle = (x: number, y: number, r: number): PathSegment[] => [{ op: 'circle', x, y, r }]
const roundRect = (x: number, y: number, w: number, h: number, r: number): PathSegment[] => [
  { op: 'roundRect', x, y, w, h, r },
]
const polygon = (points: ReadonlyArray<readonly [number, number]>): PathSegment[] => [
  ...points.map(([x, y], i): PathSegment => (i === 0 ? { op: 'moveTo', x, y } : { op: 'lineTo', x, y })),
  { op: 'close' },
]
const line = (x0: number, y0: number, x1: number, y1: number): PathSegment[] => [
  { op: 'moveTo', x: x0, y: y0 },
  { op: 'lineTo', x: x1, y: y1 },
]
const quad = (x0: number, y0: number, cx: number, cy: number, x: number, y: number): PathSegment[] => [
  { op: 'moveTo', x: x0, y: y0 },
  { op: 'quadTo', cx, cy, x, y },
]
const centred = (text: string, x: number, y: number, font: string, fill: string, s?: Shadow): Command => ({
  kind: 'text',
  text,
  x,
  y,
  font,
  align: 'center',
  fill,
  shadow: s,
})
const leftText = (text: string, x: number, y: number, font: string, fill: string): Command => ({
  kind: 'text',
  text,
  x,
  y,
  font,
  align: 'left',
  fill,
})

/** The picture drawn into a box so it fills it, or nothing when it has no size. */
export function coverPicture(
  slot: 'background' | 'face',
  picture: PictureSize,
  x: number,
  y: number,
  w: number,
  h: number,
  pan: number,
  s?: Shadow,
): Command[] {
  const source = coverSource(picture, w, h, pan)
  return source ? [{ kind: 'picture', slot, ...source, dx: x, dy: y, dw: w, dh: h, shadow: s }] : []
}

export function proceduralBackdrop(g: string): Command[] {
  const grid: PathSegment[] = []
  for (let x = 0; x <= 1240; x += 40) grid.push(...line(x, 0, x, CANVAS_HEIGHT))
  for (let y = 0; y <= 680; y += 40) grid.push(...line(0, y, CANVAS_WIDTH, y))
  return [
    { kind: 'shape', path: FULL, fill: '#09090B' },
    {
      kind: 'shape',
      path: FULL,
      fill: {
        kind: 'radial',
        x0: 900,
        y0: 360,
        r0: 20,
        x1: 900,
        y1: 360,
        r1: 600,
        stops: [
          [0, withAlpha(g, '44')],
          [0.5, withAlpha(g, '11')],
          [1, TRANSPARENT],
        ],
      },
    },
    { kind: 'shape', path: grid, stroke: { color: 'rgba(255,255,255,0.04)', width: 1 } },
  ]
}

export function vignette(): Command[] {
  return [
    {
      kind: 'shape',
      path: FULL,
      fill: {
        kind: 'radial',
        x0: 640,
        y0: 360,
        r0: 200,
        x1: 640,
        y1: 360,
        r1: 750,
        stops: [
          [0, 'rgba(0,0,0,0.05)'],
          [1, 'rgba(9,9,11,0.85)'],
        ],
      },
    },
  ]
}

export type FocalKind = 'core-chip' | 'versus' | 'prism' | 'glow-disc' | 'orb'

export function focalKind(archetype: string): FocalKind {
  switch (archetype) {
    case 'tech-software-breakthrough':
    case 'tech-core':
      return 'core-chip'
    case 'versus-dual-split':
    case 'versus':
      return 'versus'
    case 'transformation':
    case 'disruption':
      return 'prism'
    case 'arrow-focal-reveal':
    case 'danger-hazard-reveal':
    case 'shocked-hazard-reveal':
    case 'case-study-split':
      return 'glow-disc'
    default:
      return 'orb'
  }
}

export function focalElement(archetype: string, g: string): Command[] {
  switch (focalKind(archetype)) {
    case 'glow-disc':
      return [
        {
          kind: 'shape',
          path: circle(900, 360, 260),
          fill: {
            kind: 'radial',
            x0: 900,
            y0: 360,
            r0: 30,
            x1: 900,
            y1: 360,
            r1: 260,
            stops: [
              [0, withAlpha(g, '33')],
              [0.6, withAlpha(g, '11')],
              [1, TRANSPARENT],
            ],
          },
        },
      ]
    case 'core-chip': {
      const glow = shadow(g, 35)
      const pins: PathSegment[] = []
      for (const d of [-60, -30, 0, 30, 60]) {
        pins.push(
          { op: 'rect', x: 916 + d, y: 278, w: 8, h: 12 },
          { op: 'rect', x: 916 + d, y: 470, w: 8, h: 12 },
          { op: 'rect', x: 818, y: 376 + d, w: 12, h: 8 },
          { op: 'rect', x: 1010, y: 376 + d, w: 12, h: 8 },
        )
      }
      return [
        { kind: 'shape', path: roundRect(830, 290, 180, 180, 16), fill: '#18181B', stroke: { color: g, width: 4 }, shadow: glow },
        { kind: 'shape', path: roundRect(860, 320, 120, 120, 8), fill: '#09090B', stroke: { color: g, width: 2 }, shadow: glow },
        { kind: 'shape', path: pins, fill: '#F59E0B', shadow: glow },
        centred('RUROVADIZ CORE', 920, 386, FONT.chip, g, shadow(g, 10)),
      ]
    }
    case 'versus':
      return [
        { kind: 'shape', path: line(680, 0, 600, 720), stroke: { color: '#FFFFFF', width: 6 } },
        { kind: 'shape', path: circle(640, 360, 48), fill: '#FF0033', stroke: { color: '#000000', width: 6 } },
        centred('VS', 640, 371, FONT.value, '#FFFFFF'),
      ]
    case 'prism':
      return [
        {
          kind: 'shape',
          path: polygon([
            [920, 250],
            [1020, 440],
            [820, 440],
          ]),
          fill: 'rgba(255,255,255,0.08)',
          stroke: { color: g, width: 3 },
          shadow: shadow(g, 30),
        },
      ]
    case 'orb':
      return [
        {
          kind: 'shape',
          path: [{ op: 'ellipse', x: 940, y: 520, rx: 160, ry: 40 }],
          fill: '#18181B',
          stroke: { color: g, width: 2 },
        },
        {
          kind: 'shape',
          path: circle(940, 320, 90),
          fill: {
            kind: 'radial',
            x0: 920,
            y0: 300,
            r0: 10,
            x1: 940,
            y1: 320,
            r1: 90,
            stops: [
              [0, '#FFFFFF'],
              [0.3, g],
              [1, '#09090B'],
            ],
          },
        },
      ]
  }
}

/** The name of a card: its subtitle up to the first "•", trimmed. */
export function cardName(sub: string, fallback: string): string {
  const name = sub.split('•')[0]!.trim()
  return name === '' ? fallback : name
}

/** The right card's second line: the subtitle between its first and second "•". */
export function rightCardSecondLine(sub: string): string {
  const parts = sub.split('•')
  const middle = parts.length > 1 ? parts[1]!.trim() : ''
  return middle === '' ? '15.6K subscribers' : middle
}

const orDefault = (text: string, fallback: string) => (text === '' ? fallback : text)

export function proofCards(o: CompositorOptions): Command[] {
  const cardShadow = shadow('rgba(0,0,0,0.7)', 30, 0, 15)
  const revenueShadow = shadow('rgba(0,0,0,0.8)', 16, 0, 8)
  const badge = rightBadgeColors(o.metricRightBadgeColor)
  const out: Command[] = [
    // Left card: the before state.
    {
      kind: 'shape',
      path: roundRect(50, 110, 340, 470, 24),
      fill: 'rgba(255,255,255,0.96)',
      stroke: { color: '#E4E4E7', width: 3 },
      shadow: cardShadow,
    },
    {
      kind: 'shape',
      path: roundRect(125, 80, 190, 56, 16),
      fill: '#FFFFFF',
      stroke: { color: '#D4D4D8', width: 2 },
      shadow: shadow('rgba(0,0,0,0.5)', 12, 0, 15),
    },
    centred(orDefault(o.metricLeftBadge, 'DAY 1'), 220, 118, FONT.badge, '#18181B'),
    { kind: 'shape', path: circle(95, 175, 24), fill: '#E4E4E7' },
    centred('👤', 95, 182, FONT.avatar, '#71717A'),
    leftText(cardName(o.metricLeftSub, 'New Channel'), 130, 170, FONT.name, '#18181B'),
    leftText('0 subscribers', 130, 190, FONT.subscribers, '#71717A'),
    { kind: 'shape', path: roundRect(70, 215, 300, 210, 16), fill: '#F4F4F5', stroke: { color: '#E4E4E7', width: 1.5 } },
    { kind: 'shape', path: line(90, 330, 350, 330), stroke: { color: '#D4D4D8', width: 3 } },
    centred('You started a fresh new channel', 220, 390, FONT.caption, '#A1A1AA'),
    {
      kind: 'shape',
      path: roundRect(70, 445, 300, 78, 18),
      fill: '#09090B',
      stroke: { color: '#27272A', width: 2.5 },
      shadow: revenueShadow,
    },
    centred('ESTIMATED REVENUE', 220, 470, FONT.small, '#A1A1AA'),
    centred(orDefault(o.metricLeftValue, '$0.00'), 220, 508, FONT.value, '#FFFFFF'),
    // Right card: the after state.
    {
      kind: 'shape',
      path: roundRect(890, 110, 340, 470, 24),
      fill: 'rgba(255,255,255,0.96)',
      stroke: { color: '#10B981', width: 3 },
      shadow: cardShadow,
    },
    { kind: 'shape', path: roundRect(965, 80, 190, 56, 16), fill: badge.fill, shadow: shadow('rgba(0,230,118,0.6)', 18) },
    centred(orDefault(o.metricRightBadge, 'DAY 7'), 1060, 118, FONT.badge, badge.text),
    { kind: 'shape', path: circle(935, 175, 24), fill: '#DCFCE7' },
    centred('⚡', 935, 181, FONT.icon, '#059669'),
    leftText(cardName(o.metricRightSub, 'Tested n Proved'), 970, 170, FONT.name, '#18181B'),
    leftText(rightCardSecondLine(o.metricRightSub), 970, 190, FONT.proof, '#059669'),
  ]
  const tileColors = ['#FEF08A', '#FED7AA', '#BAE6FD']
  for (let k = 0; k < 3; k++) {
    const x = 910 + 102 * k
    out.push(
      { kind: 'shape', path: roundRect(x, 215, 90, 210, 12), fill: '#F4F4F5', stroke: { color: '#D1FAE5', width: 1.5 } },
      { kind: 'shape', path: [{ op: 'rect', x: x + 8, y: 230, w: 74, h: 120 }], fill: tileColors[k]! },
      centred(`Clip #${k + 1}`, x + 45, 375, FONT.small, '#18181B'),
      centred(`${120 + 85 * k}K views`, x + 45, 400, FONT.views, '#059669'),
    )
  }
  out.push(
    {
      kind: 'shape',
      path: roundRect(910, 445, 300, 78, 18),
      fill: '#09090B',
      stroke: { color: '#00E676', width: 2.5 },
      shadow: revenueShadow,
    },
    centred('ESTIMATED REVENUE', 1060, 470, FONT.small, '#34D399'),
    centred(orDefault(o.metricRightValue, '$4,116.25'), 1060, 508, FONT.value, '#FFFFFF'),
  )
  if (o.showSplitDivider) {
    out.push({
      kind: 'shape',
      path: line(640, 40, 640, 680),
      stroke: { color: 'rgba(255,255,255,0.8)', width: 4, dash: [8, 8] },
    })
  }
  return out
}

export function reticleBadge(g: string): Command[] {
  const glow = shadow(g, 20)
  return [
    { kind: 'shape', path: circle(920, 180, 45), stroke: { color: g, width: 3, dash: [8, 6] }, shadow: glow },
    centred('12.8X OUTLIER', 920, 184, FONT.reticle, g, glow),
  ]
}

/** The arrow head at a curve's end, turned by `radians`: a black outline under the coloured head. */
function arrowHead(x: number, y: number, radians: number, a: string, s: Shadow): Command {
  return {
    kind: 'group',
    transform: [
      { op: 'translate', x, y },
      { op: 'rotate', radians },
    ],
    children: [
      {
        kind: 'shape',
        path: polygon([
          [71, 0],
          [-6, -54],
          [8, 0],
          [-6, 54],
        ]),
        fill: '#000000',
        shadow: s,
      },
      {
        kind: 'shape',
        path: polygon([
          [65, 0],
          [0, -48],
          [12, 0],
          [0, 48],
        ]),
        fill: a,
        shadow: s,
      },
    ],
  }
}

const roundStroke = (color: string, width: number) => ({ color, width, cap: 'round' as const })

function curvedSwoop(a: string, s: Shadow): Command[] {
  const curve = quad(-180, -30, 0, -120, 130, 40)
  return [
    { kind: 'shape', path: curve, stroke: roundStroke('#000000', 26), shadow: s },
    { kind: 'shape', path: curve, stroke: roundStroke(a, 16), shadow: s },
    arrowHead(130, 40, Math.atan2(160, 130) + 0.35, a, s),
  ]
}

/** One arrow style drawn in the arrow's local coordinates (origin at its centre). */
export function arrowShapes(style: string, a: string, s: Shadow): Command[] {
  switch (style) {
    case 'under-swoop': {
      const curve = quad(-200, 80, -40, 160, 140, 20)
      return [
        { kind: 'shape', path: curve, stroke: roundStroke('#000000', 28), shadow: s },
        { kind: 'shape', path: curve, stroke: roundStroke(a, 18), shadow: s },
        arrowHead(140, 20, Math.atan2(-140, 180) + 0.2, a, s),
      ]
    }
    case 'point-down':
      return [
        {
          kind: 'shape',
          path: polygon([
            [-34, -126],
            [34, -126],
            [34, 0],
            [68, 0],
            [0, 70],
            [-68, 0],
            [-34, 0],
          ]),
          fill: '#000000',
          shadow: s,
        },
        {
          kind: 'shape',
          path: polygon([
            [0, 60],
            [60, 0],
            [28, 0],
            [28, -120],
          ]),
          fill: 'rgba(0,0,0,0.4)',
          shadow: s,
        },
        {
          kind: 'shape',
          path: polygon([
            [-28, -120],
            [28, -120],
            [28, 0],
            [60, 0],
            [0, 60],
            [-60, 0],
            [-28, 0],
          ]),
          fill: a,
          shadow: s,
        },
        { kind: 'shape', path: [{ op: 'rect', x: -24, y: -116, w: 8, h: 50 }], fill: 'rgba(255,255,255,0.35)', shadow: s },
      ]
    case 'dual-split': {
      const left = quad(-160, -90, -220, -20, -180, 50)
      const right = quad(160, -90, 220, -20, 180, 50)
      const outline = { color: '#000000', width: 4 }
      return [
        { kind: 'shape', path: left, stroke: roundStroke('#000000', 20), shadow: s },
        { kind: 'shape', path: left, stroke: roundStroke('#FFFFFF', 12), shadow: s },
        {
          kind: 'shape',
          path: polygon([
            [-180, 70],
            [-200, 30],
            [-160, 35],
          ]),
          fill: '#FFFFFF',
          stroke: outline,
          shadow: s,
        },
        { kind: 'shape', path: right, stroke: roundStroke('#000000', 20), shadow: s },
        { kind: 'shape', path: right, stroke: roundStroke(a, 12), shadow: s },
        {
          kind: 'shape',
          path: polygon([
            [180, 70],
            [160, 35],
            [200, 30],
          ]),
          fill: a,
          stroke: outline,
          shadow: s,
        },
      ]
    }
    case 'target-reticle':
      return [
        { kind: 'shape', path: circle(180, 0, 56), stroke: { color: '#000000', width: 8 }, shadow: s },
        { kind: 'shape', path: circle(180, 0, 56), stroke: { color: a, width: 4, dash: [8, 6] }, shadow: s },
        ...curvedSwoop(a, s),
      ]
    default:
      return curvedSwoop(a, s)
  }
}

export function actionArrow(o: CompositorOptions): Command[] {
  const scale = Number.isFinite(o.arrowScale) ? o.arrowScale : 1
  return [
    {
      kind: 'group',
      transform: [
        { op: 'translate', x: 640 + (o.arrowOffsetX || 0), y: 360 + (o.arrowOffsetY || 0) },
        { op: 'rotate', radians: ((o.arrowAngle || 0) * Math.PI) / 180 },
        { op: 'scale', x: o.arrowFlipX ? -scale : scale, y: scale },
      ],
      children: arrowShapes(o.arrowStyle, arrowColor(o.arrowColor), shadow('rgba(0,0,0,0.9)', 18, 4, 6)),
    },
  ]
}

export function facePanel(o: CompositorOptions, photo: PictureSize, g: string): Command[] {
  const { x, y, w, h } = faceBox(o.facePlacement)
  const frame = faceFrameColor(o.faceGlowColor, g)
  const glow = shadow(frame, 30)
  const pan = Number.isFinite(o.faceFocalPanX) ? o.faceFocalPanX : 0
  if (o.faceFrameStyle === 'circle' || o.facePlacement === 'logo') {
    const ring = circle(x + w / 2, y + h / 2, w / 2)
    return [
      { kind: 'group', clip: ring, children: coverPicture('face', photo, x, y, w, h, pan, glow) },
      { kind: 'shape', path: ring, stroke: { color: frame, width: 4 }, shadow: glow },
    ]
  }
  const frameRect = roundRect(x, y, w, h, 20)
  return [
    { kind: 'shape', path: frameRect, stroke: { color: frame, width: 4 }, shadow: glow },
    { kind: 'group', clip: frameRect, children: coverPicture('face', photo, x, y, w, h, pan, glow) },
    // The photo covers the inner half of the frame drawn under it, which left a
    // 2 px line that vanished at feed size; the frame is drawn again on top.
    { kind: 'shape', path: frameRect, stroke: { color: frame, width: 4 } },
  ]
}

export function titleText(o: CompositorOptions, g: string, measure: Measure): Command[] {
  const box = textBox(o.textStylePreset, g)
  const layout = layoutTitle(o.title, titleBlock(o.textPlacement), box !== null, measure)
  if (!layout) return []
  const [c1, c2] = twoTonePair(o.twoToneStyle)
  const out: Command[] = []
  if (box) {
    const { x, y, w, h, r } = layout.box
    out.push({
      kind: 'shape',
      path: roundRect(x, y, w, h, r),
      fill: box.fill,
      stroke: { color: box.stroke, width: 4 },
      shadow: shadow('rgba(0,0,0,0.8)', 24),
    })
  }
  const textShadow = shadow('rgba(0,0,0,0.95)', 18, 4, 6)
  for (const lineOfText of layout.lines) {
    for (const word of lineOfText.words) {
      out.push({
        kind: 'text',
        text: word.text,
        x: word.x,
        y: lineOfText.baseline,
        font: layout.font,
        align: 'left',
        fill: word.tone === 0 ? c1 : c2,
        stroke: { color: '#000000', width: layout.outline, join: 'miter', miterLimit: 2 },
        shadow: textShadow,
      })
    }
  }
  return out
}

export interface LoadedPictures {
  background: PictureSize | null
  face: PictureSize | null
}

/**
 * The thumbnail as four stacked parts, each redrawn only when its own data
 * changes: everything under the arrow (background, vignette, focal element,
 * proof cards, reticle badge), the arrow, the creator photo, the title.
 */
export interface ThumbnailParts {
  base: Command[]
  arrow: Command[]
  face: Command[]
  title: Command[]
}

export function composeParts(o: CompositorOptions, pictures: LoadedPictures, measure: Measure): ThumbnailParts {
  const g = glowColor(o.glowColor)
  const background = pictures.background
  const base: Command[] = background ? coverPicture('background', background, 0, 0, CANVAS_WIDTH, CANVAS_HEIGHT, 0.5) : []
  // A background without a size paints nothing: the procedural backdrop stands in.
  if (base.length === 0) base.push(...proceduralBackdrop(g))
  base.push(...vignette(), ...focalElement(o.archetype, g))
  if (o.showMetricCards) base.push(...proofCards(o))
  if (o.showReticleBadge) base.push(...reticleBadge(g))
  return {
    base,
    arrow: o.showActionArrow ? actionArrow(o) : [],
    face: pictures.face && pictures.face.width > 0 ? facePanel(o, pictures.face, g) : [],
    title: o.title.trim() !== '' ? titleText(o, g, measure) : [],
  }
}

/** The whole thumbnail for the options, given the pictures that loaded (null: absent or failed), in painting order. */
export function composeThumbnail(o: CompositorOptions, pictures: LoadedPictures, measure: Measure): Command[] {
  const parts = composeParts(o, pictures, measure)
  return [...parts.base, ...parts.arrow, ...parts.face, ...parts.title]
}
