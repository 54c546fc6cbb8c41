// The compositor's pure layer: geometry and text layout as data, with a fake
// font metric (every character 0.6 em wide) standing in for the canvas.
import { describe, expect, it } from 'vitest'
import { coverSource } from '@/lib/compositor/cover'
import { actionArrow, arrowShapes, cardName, composeThumbnail, facePanel, rightCardSecondLine } from '@/lib/compositor/layers'
import { arrowColor, faceBox, glowColor, textBox, titleBlock, twoTonePair } from '@/lib/compositor/palette'
import { createPictureCache, type DecodedPicture } from '@/lib/compositor/pictures'
import type { Command, PathSegment } from '@/lib/compositor/scene'
import { firstToneCount, layoutTitle, wrapWords, type Measure } from '@/lib/compositor/title'
import { downloadTitle, thumbnailFileName } from '@/lib/compositor/fileName'
import { initialThumbnailState } from '@/stores/thumbnail'
import type { ThumbnailRenderOptions } from '@/lib/thumbnailTypes'

const measure: Measure = (text, font) => {
  const size = Number(/(\d+(?:\.\d+)?)px/.exec(font)![1])
  return Array.from(text).length * size * 0.6
}

/** The render options of a store at its start values (curated scene photo included), with changes. */
function options(changes: Partial<ThumbnailRenderOptions> = {}): ThumbnailRenderOptions {
  const s = initialThumbnailState()
  return {
    title: s.titleOverlay,
    archetype: s.visualArchetype,
    textPlacement: s.textPlacement,
    textStylePreset: s.textStylePreset,
    twoToneStyle: s.twoToneStyle,
    glowColor: s.glowColor,
    showActionArrow: s.showActionArrow,
    arrowStyle: s.arrowStyle,
    arrowColor: s.arrowColor,
    arrowScale: s.arrowScale,
    arrowAngle: s.arrowAngle,
    arrowFlipX: s.arrowFlipX,
    arrowOffsetX: s.arrowOffsetX,
    arrowOffsetY: s.arrowOffsetY,
    showReticleBadge: s.showReticleBadge,
    uploadedCreatorImage: s.uploadedCreatorImage,
    facePlacement: s.facePlacement,
    faceFrameStyle: s.faceFrameStyle,
    faceFocalPanX: s.faceFocalPanX,
    faceGlowColor: s.faceGlowColor,
    showMetricCards: s.showMetricCards,
    metricLeftBadge: s.metricLeftBadge,
    metricLeftSub: s.metricLeftSub,
    metricLeftValue: s.metricLeftValue,
    metricRightBadge: s.metricRightBadge,
    metricRightBadgeColor: s.metricRightBadgeColor,
    metricRightSub: s.metricRightSub,
    metricRightValue: s.metricRightValue,
    showSplitDivider: s.showSplitDivider,
    aiBackgroundImageUrl: 'https://images.example/photo.jpg',
    ...changes,
  }
}

const texts = (commands: Command[]): string[] =>
  commands.flatMap((c) => (c.kind === 'text' ? [c.text] : c.kind === 'group' ? texts(c.children) : []))

describe('coverSource', () => {
  it.each([
    // A square photo in the right face box is cropped at its sides, by the pan.
    ['square, pan 0 keeps the left part', 1000, 1000, 440, 540, 0, { sx: 0, sy: 0, sw: (1000 * 440) / 540, sh: 1000 }],
    ['square, pan 0.5 keeps the centre', 1000, 1000, 440, 540, 0.5, { sx: (1000 - (1000 * 440) / 540) / 2, sy: 0, sw: (1000 * 440) / 540, sh: 1000 }],
    ['negative pans act as 0', 1000, 1000, 440, 540, -0.5, { sx: 0, sy: 0, sw: (1000 * 440) / 540, sh: 1000 }],
    ['a pan above 1 stops at the right edge', 1000, 1000, 440, 540, 3, { sx: 1000 - (1000 * 440) / 540, sy: 0, sw: (1000 * 440) / 540, sh: 1000 }],
    ['taller than the box: top and bottom equally', 400, 800, 440, 540, 0, { sx: 0, sy: (800 - (400 * 540) / 440) / 2, sw: 400, sh: (400 * 540) / 440 }],
    ['same shape: the whole picture', 1280, 720, 1280, 720, 0.5, { sx: 0, sy: 0, sw: 1280, sh: 720 }],
  ])('%s', (_name, iw, ih, w, h, pan, expected) => {
    const source = coverSource({ width: iw, height: ih }, w, h, pan)!
    expect(source.sx).toBeCloseTo(expected.sx, 6)
    expect(source.sy).toBeCloseTo(expected.sy, 6)
    expect(source.sw).toBeCloseTo(expected.sw, 6)
    expect(source.sh).toBeCloseTo(expected.sh, 6)
  })

  it('draws nothing for a picture without a size', () => {
    expect(coverSource({ width: 0, height: 720 }, 1280, 720, 0.5)).toBeNull()
    expect(coverSource({ width: 1280, height: 0 }, 1280, 720, 0.5)).toBeNull()
  })
})

describe('palette', () => {
  it('falls back for unknown names', () => {
    expect([glowColor('amber'), glowColor('mauve'), arrowColor('emerald'), arrowColor('mauve')]).toEqual([
      '#FF5F1F',
      '#FF5F1F',
      '#10B981',
      '#FF0033',
    ])
    expect(twoTonePair('none')).toEqual(['#FFE600', '#FFFFFF'])
    expect(twoTonePair('white-red')).toEqual(['#FFFFFF', '#FF0033'])
    expect(titleBlock('bottom')).toEqual({ x: 60, y: 520, width: 760 })
    expect(titleBlock('centre')).toEqual({ x: 60, y: 60, width: 760 })
    expect(textBox('floating-3d', '#FF5F1F')).toBeNull()
    expect(textBox('whatever', '#FF5F1F')).toEqual({ fill: 'rgba(9,9,11,0.90)', stroke: '#FF5F1F' })
    expect(faceBox('toString')).toEqual({ x: 800, y: 180, w: 440, h: 540 })
  })
})

describe('title layout', () => {
  it('wraps greedily while the line stays narrower than the limit', () => {
    const width = (t: string) => t.length * 10
    expect(wrapWords(['AAAA', 'BBBB', 'CCCC'], 100, width)).toEqual(['AAAA BBBB', 'CCCC'])
    // "AAAA BBBB" is exactly 90 wide: not below 90, so it breaks.
    expect(wrapWords(['AAAA', 'BBBB'], 90, width)).toEqual(['AAAA', 'BBBB'])
    expect(wrapWords([], 100, width)).toEqual([])
  })

  it.each([
    [1, 1],
    [2, 1],
    [3, 2],
    [5, 3],
  ])('%i words put %i in the first colour', (n, first) => {
    expect(firstToneCount(n)).toBe(first)
  })

  it('lays out the start title at the top left without a box, two-tone by halves', () => {
    const layout = layoutTitle('  made in 24 hours ', titleBlock('top-left'), false, measure)!
    expect(layout.scale).toBe(1)
    expect(layout.font).toBe('900 46px font-display, system-ui, sans-serif')
    expect(layout.lines).toHaveLength(1)
    const [line] = layout.lines
    expect(line!.baseline).toBe(98)
    expect(line!.words.map((w) => [w.text, w.tone])).toEqual([
      ['MADE', 0],
      ['IN', 0],
      ['24', 1],
      ['HOURS', 1],
    ])
    // Each word starts after the previous word and a space.
    const advance = (word: string) => measure(`${word} `, layout.font)
    const xs = [40]
    for (const word of ['MADE', 'IN', '24']) xs.push(xs.at(-1)! + advance(word))
    expect(line!.words.map((w) => w.x)).toEqual(xs)
  })

  it('a five-word line colours three and two; two lines are split each on its own', () => {
    const one = layoutTitle('A B C D E', titleBlock('top'), false, measure)!
    expect(one.lines[0]!.words.map((w) => w.tone)).toEqual([0, 0, 0, 1, 1])
    // About 19 characters fit in 712 px at 27.6 px each.
    const two = layoutTitle('THE FULL SECRET NOBODY SHOWS YOU', titleBlock('bottom'), true, measure)!
    expect(two.lines.map((l) => l.words.map((w) => `${w.text}:${w.tone}`).join(' '))).toEqual([
      'THE:0 FULL:0 SECRET:1 NOBODY:1',
      'SHOWS:0 YOU:1',
    ])
    // Boxed styles start 20 px in; the box grows by 56 px per line.
    expect(two.lines[0]!.words[0]!.x).toBe(80)
    expect(two.lines.map((l) => l.baseline)).toEqual([578, 634])
    expect(two.box).toEqual({ x: 60, y: 520, w: 760, h: 56 * 2 + 28, r: 18 })
  })

  it('a blank title draws nothing', () => {
    expect(layoutTitle('   ', titleBlock('top'), false, measure)).toBeNull()
  })

  it('shrinks a word too wide for the block instead of letting it leave the canvas', () => {
    const block = titleBlock('top-left')
    const layout = layoutTitle('SUPERCALIFRAGILISTICEXPIALIDOCIOUS', block, true, measure)!
    expect(layout.scale).toBeLessThan(1)
    const font = layout.font
    for (const line of layout.lines) {
      const words = line.words.map((w) => w.text).join(' ')
      expect(measure(words, font)).toBeLessThanOrEqual(block.width - 40 * layout.scale)
    }
  })

  it('shrinks a long title at the bottom so every line stays above the bottom edge', () => {
    const title = 'WHY EVERY BEGINNER FAILS AT THIS ONE SIMPLE THING AND HOW YOU CAN FIX IT TODAY'
    const designed = 56 * 5 + 28 // the lines it takes at 46 px in a 600 px block
    expect(520 + designed).toBeGreaterThan(720)
    const layout = layoutTitle(title, titleBlock('bottom-left'), false, measure)!
    expect(layout.scale).toBeLessThan(1)
    expect(layout.box.y + layout.box.h).toBeLessThanOrEqual(720)
    expect(layout.lines.flatMap((l) => l.words.map((w) => w.text)).join(' ')).toBe(title)
  })

  it('at the smallest size cuts what still does not fit and ends with an ellipsis', () => {
    const title = Array.from({ length: 60 }, (_, i) => `WORD${i}`).join(' ')
    const layout = layoutTitle(title, titleBlock('bottom'), true, measure)!
    expect(layout.scale).toBe(0.5)
    expect(layout.box.y + layout.box.h).toBeLessThanOrEqual(720)
    const last = layout.lines.at(-1)!.words.at(-1)!.text
    expect(last.endsWith('…')).toBe(true)
  })

  it('a title that fits keeps the designed size even with many lines at the top', () => {
    const layout = layoutTitle('ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE TEN', titleBlock('top-left'), false, measure)!
    expect(layout.scale).toBe(1)
    expect(layout.lines.length).toBeGreaterThan(1)
  })
})

const shadowOf = { color: 'rgba(0,0,0,0.9)', blur: 18, x: 4, y: 6 }

describe('arrows', () => {
  it('moves, turns, mirrors and scales the arrow about its origin', () => {
    const [group] = actionArrow(options({ arrowFlipX: true, arrowScale: 2, arrowAngle: 90, arrowOffsetX: -100, arrowOffsetY: 50 }))
    expect(group).toMatchObject({
      kind: 'group',
      transform: [
        { op: 'translate', x: 540, y: 410 },
        { op: 'rotate', radians: Math.PI / 2 },
        { op: 'scale', x: -2, y: 2 },
      ],
    })
    const [plain] = actionArrow(options())
    expect(plain).toMatchObject({ transform: [{ x: 640, y: 360 }, { radians: 0 }, { x: 1, y: 1 }] })
  })

  it('the curved swoop: black then coloured curve with round caps, head turned along its end', () => {
    const shapes = arrowShapes('curved-swoop', '#FF0033', shadowOf)
    expect(shapes.slice(0, 2)).toEqual([
      {
        kind: 'shape',
        path: [
          { op: 'moveTo', x: -180, y: -30 },
          { op: 'quadTo', cx: 0, cy: -120, x: 130, y: 40 },
        ],
        stroke: { color: '#000000', width: 26, cap: 'round' },
        shadow: shadowOf,
      },
      expect.objectContaining({ stroke: { color: '#FF0033', width: 16, cap: 'round' } }),
    ])
    expect(shapes[2]).toMatchObject({
      kind: 'group',
      transform: [
        { op: 'translate', x: 130, y: 40 },
        { op: 'rotate', radians: Math.atan2(160, 130) + 0.35 },
      ],
      children: [{ fill: '#000000' }, { fill: '#FF0033' }],
    })
    // Unknown styles draw the swoop.
    expect(arrowShapes('zigzag', '#FF0033', shadowOf)).toEqual(shapes)
  })

  it.each([
    ['under-swoop', 3, (s: Command[]) => expect(s[2]).toMatchObject({ transform: [{ x: 140, y: 20 }, { radians: Math.atan2(-140, 180) + 0.2 }] })],
    ['point-down', 4, (s: Command[]) => expect(s.map((c) => (c.kind === 'shape' ? c.fill : null))).toEqual(['#000000', 'rgba(0,0,0,0.4)', '#FFE600', 'rgba(255,255,255,0.35)'])],
    ['dual-split', 6, (s: Command[]) => expect(s.map((c) => (c.kind === 'shape' ? (c.fill ?? c.stroke?.color) : null))).toEqual(['#000000', '#FFFFFF', '#FFFFFF', '#000000', '#FFE600', '#FFE600'])],
    [
      'target-reticle',
      5,
      (s: Command[]) => {
        expect(s[1]).toMatchObject({ path: [{ op: 'circle', x: 180, y: 0, r: 56 }], stroke: { color: '#FFE600', width: 4, dash: [8, 6] } })
        // The swoop after the dashed ring is solid again.
        expect(s.slice(2).every((c) => c.kind !== 'shape' || c.stroke?.dash === undefined)).toBe(true)
      },
    ],
  ])('%s', (style, count, check) => {
    const shapes = arrowShapes(style, '#FFE600', shadowOf)
    expect(shapes).toHaveLength(count)
    check(shapes)
  })
})

describe('face panel', () => {
  const photo = { width: 1000, height: 1000 }

  it('frames the right box with a rounded rectangle, stroked, clipped, and stroked again over the photo', () => {
    const [frame, clip, top] = facePanel(options({ faceFrameStyle: 'duo' }), photo, '#FF5F1F')
    expect(top).toEqual({ kind: 'shape', path: [{ op: 'roundRect', x: 800, y: 180, w: 440, h: 540, r: 20 }], stroke: { color: '#FF5F1F', width: 4 } })
    const rect: PathSegment[] = [{ op: 'roundRect', x: 800, y: 180, w: 440, h: 540, r: 20 }]
    expect(frame).toEqual({
      kind: 'shape',
      path: rect,
      stroke: { color: '#FF5F1F', width: 4 },
      shadow: { color: '#FF5F1F', blur: 30, x: 0, y: 0 },
    })
    expect(clip).toMatchObject({ kind: 'group', clip: rect, children: [{ kind: 'picture', slot: 'face', dx: 800, dy: 180, dw: 440, dh: 540, sx: 0 }] })
  })

  it.each([
    ['logo whatever the frame', { facePlacement: 'logo', faceFrameStyle: 'duo' }, { x: 1180, y: 100, r: 60 }],
    ['a circle frame on the left', { facePlacement: 'left', faceFrameStyle: 'circle' }, { x: 280, y: 450, r: 220 }],
    ['a circle frame in the centre', { facePlacement: 'center', faceFrameStyle: 'circle' }, { x: 640, y: 450, r: 220 }],
  ])('%s draws the photo in a circle', (_name, changes, ring) => {
    const [clip, stroke] = facePanel(options(changes), photo, '#FF5F1F')
    expect(clip).toMatchObject({ kind: 'group', clip: [{ op: 'circle', ...ring }] })
    expect(stroke).toMatchObject({ kind: 'shape', path: [{ op: 'circle', ...ring }], stroke: { width: 4 } })
  })

  it('the face glow choice colours the frame', () => {
    const [frame] = facePanel(options({ faceGlowColor: 'emerald' }), photo, '#FF5F1F')
    expect(frame).toMatchObject({ stroke: { color: '#10B981' }, shadow: { color: '#10B981' } })
  })

  it('the focal pan moves the crop', () => {
    const [, clip] = facePanel(options({ faceFocalPanX: 0.5 }), photo, '#FF5F1F')
    expect(clip).toMatchObject({ children: [{ sx: (1000 - (1000 * 440) / 540) / 2 }] })
  })
})

describe('proof cards', () => {
  it.each([
    ['Creator • 2.1M subscribers', 'Creator', '2.1M subscribers'],
    ['Viral outlier surge', 'Viral outlier surge', '15.6K subscribers'],
    ['Creator •  • more', 'Creator', '15.6K subscribers'],
    ['A • B • C', 'A', 'B'],
    ['', 'Tested n Proved', '15.6K subscribers'],
  ])('right subtitle %j', (sub, name, second) => {
    expect(cardName(sub, 'Tested n Proved')).toBe(name)
    expect(rightCardSecondLine(sub)).toBe(second)
  })

  it('the left card keeps "0 subscribers" and uses defaults for empty fields', () => {
    const drawn = texts(
      composeThumbnail(options({ metricLeftSub: 'Me • 9 subs', metricLeftBadge: '', metricLeftValue: '', metricRightValue: '' }), { background: null, face: null }, measure),
    )
    expect(drawn).toEqual(expect.arrayContaining(['Me', '0 subscribers', 'DAY 1', '$0.00', '$4,116.25']))
    expect(drawn).not.toContain('9 subs')
  })
})

describe('composeThumbnail', () => {
  it('the start options with a failing background: backdrop, glow disc, cards, divider, red swoop, title', () => {
    const commands = composeThumbnail(options(), { background: null, face: null }, measure)
    // Procedural backdrop: fill, glow gradient, grid of 32 + 18 lines.
    expect(commands[0]).toMatchObject({ kind: 'shape', fill: '#09090B' })
    expect(commands[1]).toMatchObject({ fill: { kind: 'radial', x0: 900, r0: 20, r1: 600, stops: [[0, '#FF5F1F44'], [0.5, '#FF5F1F11'], [1, 'rgba(0,0,0,0)']] } })
    expect((commands[2] as Extract<Command, { kind: 'shape' }>).path.filter((s) => s.op === 'moveTo')).toHaveLength(50)
    expect(commands[3]).toMatchObject({ fill: { kind: 'radial', x0: 640, r0: 200, r1: 750 } })
    expect(commands[4]).toMatchObject({ path: [{ op: 'circle', x: 900, y: 360, r: 260 }] })
    const divider = commands.find((c) => c.kind === 'shape' && c.stroke?.dash?.join() === '8,8')
    expect(divider).toBeDefined()
    const arrow = commands.find((c) => c.kind === 'group')
    expect(arrow).toMatchObject({ transform: [{ x: 640, y: 360 }, { radians: 0 }, { x: 1, y: 1 }] })
    const title = commands.slice(-4)
    expect(title.map((c) => (c.kind === 'text' ? [c.text, c.fill, c.x > 0, c.y] : null))).toEqual([
      ['MADE', '#FFE600', true, 98],
      ['IN', '#FFE600', true, 98],
      ['24', '#FFFFFF', true, 98],
      ['HOURS', '#FFFFFF', true, 98],
    ])
    expect(title[0]).toMatchObject({ x: 40, stroke: { color: '#000000', width: 10, join: 'miter', miterLimit: 2 } })
  })

  it('a loaded background is drawn to cover the canvas, centred', () => {
    const [first, second] = composeThumbnail(options(), { background: { width: 1920, height: 1080 }, face: null }, measure)
    expect(first).toEqual({ kind: 'picture', slot: 'background', sx: 0, sy: 0, sw: 1920, sh: 1080, dx: 0, dy: 0, dw: 1280, dh: 720, shadow: undefined })
    expect(second).toMatchObject({ fill: { kind: 'radial', x0: 640 } })
  })

  it.each([
    ['tech-core', 'RUROVADIZ CORE'],
    ['versus', 'VS'],
  ])('archetype %s draws its focal text', (archetype, text) => {
    const drawn = texts(composeThumbnail(options({ archetype, showMetricCards: false, title: '' }), { background: null, face: null }, measure))
    expect(drawn).toEqual([text])
  })

  it('toggles leave their layers out', () => {
    const commands = composeThumbnail(
      options({ showMetricCards: false, showActionArrow: false, showReticleBadge: true, title: ' ' }),
      { background: null, face: null },
      measure,
    )
    expect(texts(commands)).toEqual(['12.8X OUTLIER'])
    expect(commands.some((c) => c.kind === 'group')).toBe(false)
  })
})

describe('download name', () => {
  it.each([
    ['Épique Été', 'pique-t-1280x720.png'],
    ['!!! ??? ***', '-1280x720.png'],
    ['How I Built a Game Engine in 24 Hours', 'how-i-built-a-game-engine-in-24-hours-1280x720.png'],
    ['  --Already--Dashed--  ', 'already-dashed-1280x720.png'],
    ['A Very Long Title That Certainly Runs Past Forty Characters', 'a-very-long-title-that-certainly-runs-pa-1280x720.png'],
    ['moonbrick-thumbnail', 'moonbrick-thumbnail-1280x720.png'],
  ])('%j downloads as %j', (title, name) => {
    expect(thumbnailFileName(title)).toBe(name)
  })

  it('names from the video, else the overlay text, else a fixed name', () => {
    expect(downloadTitle('Video', 'HOOK')).toBe('Video')
    expect(downloadTitle(undefined, 'HOOK')).toBe('HOOK')
    expect(downloadTitle('', '')).toBe('moonbrick-thumbnail')
  })
})

describe('picture cache', () => {
  const picture = (url: string): DecodedPicture => ({ source: { url } as never, width: 10, height: 10 })

  it('decodes an address once and reuses it', async () => {
    const asked: string[] = []
    const cache = createPictureCache({ decode: async (url) => (asked.push(url), picture(url)) })
    const results = await Promise.all([cache.get('a'), cache.get('a'), cache.get('b'), cache.get('a')])
    expect(asked).toEqual(['a', 'b'])
    expect(results[0]).toBe(results[3])
    expect(cache.decodes).toBe(2)
  })

  it('forgets the least recently drawn address beyond its capacity', async () => {
    const asked: string[] = []
    const cache = createPictureCache({ capacity: 2, decode: async (url) => (asked.push(url), picture(url)) })
    for (const url of ['a', 'b', 'a', 'c', 'a', 'b']) await cache.get(url)
    expect(asked).toEqual(['a', 'b', 'c', 'b'])
  })

  it('a failed address counts as absent and is tried again only after a while', async () => {
    let now = 0
    let calls = 0
    const cache = createPictureCache({
      now: () => now,
      retryAfterMs: 5000,
      decode: async () => {
        calls++
        if (calls === 2) return picture('x')
        throw new Error('offline')
      },
    })
    expect(await cache.get('x')).toBeNull()
    now = 4000
    expect(await cache.get('x')).toBeNull()
    expect(calls).toBe(1)
    now = 9001
    expect(await cache.get('x')).not.toBeNull()
    expect(calls).toBe(2)
  })
})
