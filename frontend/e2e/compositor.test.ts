// The compositor in Chromium: the start options and a handful of variants are
// drawn with the real store and compared with reference pictures committed
// beside this file (a small tolerance absorbs anti-aliasing). Also: only the
// latest of overlapping draws paints, each address is decoded once, and the
// download is a real 1280×720 PNG named from the title.
//
// After an intended change of the drawing, rewrite the references with
//   UPDATE_COMPOSITOR_REFERENCES=1 npx vitest run --config frontend/vitest.e2e.config.ts frontend/e2e/compositor.test.ts
// and look at every changed picture before committing it.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { CompositorTestApi } from './compositor/entry'
import { openCompositorPage, type CompositorPage } from './compositor/page'

declare const compositor: CompositorTestApi

const REFERENCES = join(fileURLToPath(new URL('.', import.meta.url)), 'compositor', 'reference')
const UPDATE = process.env.UPDATE_COMPOSITOR_REFERENCES === '1'
/** A pixel differs when one channel is off by more than this. */
const CHANNEL_TOLERANCE = 24
/** Share of differing pixels allowed (anti-aliasing of text and curves). */
const PIXEL_SHARE_TOLERANCE = 0.003

let cp: CompositorPage

beforeAll(async () => {
  cp = await openCompositorPage()
})

afterAll(async () => {
  await cp?.close()
})

interface Variant {
  patch?: Record<string, unknown>
  /** Size of a generated background picture put into the vault slot. */
  background?: [number, number]
  /** Size of a generated creator photo. */
  face?: [number, number]
  /** Compared at 640×360, which keeps the committed references small. */
  half?: boolean
}

/** Draws the store's render options after the patch; returns the canvas as a PNG data: URL. */
function render(variant: Variant): Promise<string> {
  return cp.page.evaluate(async (v) => {
    const store = compositor.freshStore()
    if (v.patch) store.$patch(v.patch)
    if (v.background) store.selectVaultBackground(compositor.testPicture(v.background[0], v.background[1], 30))
    if (v.face) store.uploadedCreatorImage = compositor.testPicture(v.face[0], v.face[1], 120)
    const canvas = document.getElementById('c') as HTMLCanvasElement
    const painted = await compositor.drawThumbnail(canvas, store.renderOptions, { pictures: compositor.createPictureCache() })
    if (!painted) throw new Error('the draw did not paint')
    if (!v.half) return canvas.toDataURL('image/png')
    const small = document.createElement('canvas')
    small.width = 640
    small.height = 360
    const ctx = small.getContext('2d')!
    ctx.imageSmoothingQuality = 'high'
    ctx.drawImage(canvas, 0, 0, 640, 360)
    return small.toDataURL('image/png')
  }, variant)
}

/** Pixels (share of all) whose channels differ by more than the tolerance, and the mean channel difference. */
function compare(actual: string, expected: string): Promise<{ share: number; mean: number; width: number; height: number }> {
  return cp.page.evaluate(
    async ([a, b, tolerance]) => {
      const pixels = async (url: string) => {
        const img = new Image()
        img.src = url
        await img.decode()
        const canvas = document.createElement('canvas')
        canvas.width = img.naturalWidth
        canvas.height = img.naturalHeight
        const ctx = canvas.getContext('2d')!
        ctx.drawImage(img, 0, 0)
        return ctx.getImageData(0, 0, canvas.width, canvas.height)
      }
      const [x, y] = await Promise.all([pixels(a), pixels(b)])
      if (x.width !== y.width || x.height !== y.height) return { share: 1, mean: 255, width: x.width, height: x.height }
      let differing = 0
      let total = 0
      for (let i = 0; i < x.data.length; i += 4) {
        let worst = 0
        for (let c = 0; c < 4; c++) {
          const d = Math.abs(x.data[i + c]! - y.data[i + c]!)
          total += d
          if (d > worst) worst = d
        }
        if (worst > tolerance) differing++
      }
      return { share: differing / (x.width * x.height), mean: total / x.data.length, width: x.width, height: x.height }
    },
    [actual, expected, CHANNEL_TOLERANCE] as const,
  )
}

async function expectReference(name: string, variant: Variant): Promise<void> {
  const actual = await render(variant)
  const file = join(REFERENCES, `${name}.png`)
  if (UPDATE) {
    mkdirSync(REFERENCES, { recursive: true })
    writeFileSync(file, Buffer.from(actual.slice(actual.indexOf(',') + 1), 'base64'))
    return
  }
  expect(existsSync(file), `reference ${name}.png is missing`).toBe(true)
  const expected = `data:image/png;base64,${readFileSync(file).toString('base64')}`
  const result = await compare(actual, expected)
  expect({ width: result.width, height: result.height }).toEqual(variant.half ? { width: 640, height: 360 } : { width: 1280, height: 720 })
  expect(result.share, `${name}: ${(result.share * 100).toFixed(3)}% of pixels differ`).toBeLessThanOrEqual(PIXEL_SHARE_TOLERANCE)
}

const VARIANTS: Array<[string, Variant]> = [
  // The catalogue photo cannot load offline: procedural backdrop, glow disc,
  // both cards with the divider, the red swoop and the yellow/white title.
  ['start-failing-background', {}],
  ['start-failing-background-feed-size', { half: true }],
  ['under-swoop', { half: true, patch: { arrowStyle: 'under-swoop', showMetricCards: false } }],
  ['point-down', { half: true, patch: { arrowStyle: 'point-down', arrowColor: 'yellow', showMetricCards: false } }],
  ['dual-split', { half: true, patch: { arrowStyle: 'dual-split', arrowColor: 'cyan', visualArchetype: 'versus-dual-split', showMetricCards: false } }],
  ['target-reticle', { half: true, patch: { arrowStyle: 'target-reticle', arrowColor: 'amber', showReticleBadge: true, showMetricCards: false } }],
  ['flipped-double', { half: true, patch: { arrowFlipX: true, arrowScale: 2, arrowAngle: 20, arrowOffsetX: 60, arrowOffsetY: -40, showMetricCards: false } }],
  [
    'logo-face',
    { half: true, patch: { facePlacement: 'logo', visualArchetype: 'tech-software-breakthrough', showMetricCards: false }, face: [600, 600] },
  ],
  ['right-face-background', { half: true, patch: { visualArchetype: 'transformation', showMetricCards: false }, background: [1600, 1000], face: [400, 400] }],
  [
    'boxed-two-lines',
    {
      patch: {
        titleOverlay: 'THE FULL SECRET NOBODY SHOWS',
        textStylePreset: 'dark-pill',
        textPlacement: 'bottom',
        twoToneStyle: 'amber-white',
        visualArchetype: 'minimal-studio',
        showMetricCards: false,
        showActionArrow: false,
      },
    },
  ],
  [
    // Too long for the designed 46 px at the bottom: shrunk until the box ends above the bottom edge.
    'long-title-shrunk',
    {
      half: true,
      patch: {
        titleOverlay: 'WHY EVERY BEGINNER FAILS AT THIS ONE SIMPLE THING AND HOW TO FIX IT',
        textPlacement: 'bottom-left',
        textStylePreset: 'dark-pill',
        showMetricCards: false,
      },
    },
  ],
]

describe('compositor pictures', () => {
  it.each(VARIANTS)('%s matches its reference', async (name, variant) => {
    await expectReference(name, variant)
  })

  it('a background that loads replaces the procedural backdrop', async () => {
    const withPhoto = await render({ background: [1280, 720] })
    const without = await render({})
    const result = await compare(withPhoto, without)
    expect(result.share).toBeGreaterThan(0.3)
  })
})

describe('overlapping draws', () => {
  it('a draw waiting for its picture is dropped when a later draw finishes first', async () => {
    const outcome = await cp.page.evaluate(async () => {
      const canvas = document.createElement('canvas')
      const gated = compositor.gatedDecoder()
      const slow = compositor.createPictureCache({ decode: gated.decode })
      const store = compositor.freshStore()
      store.selectVaultBackground(compositor.testPicture(64, 36))
      const first = compositor.drawThumbnail(canvas, { ...store.renderOptions }, { pictures: slow })
      store.titleOverlay = 'LATEST TITLE'
      store.aiBackgroundImageUrl = ''
      const second = await compositor.drawThumbnail(canvas, { ...store.renderOptions }, { pictures: slow })
      const afterSecond = canvas.toDataURL()
      gated.release()
      const firstPainted = await first
      // The same options drawn on a fresh canvas: what the stage must show.
      const reference = document.createElement('canvas')
      await compositor.drawThumbnail(reference, { ...store.renderOptions }, { pictures: slow })
      return { firstPainted, second, unchanged: canvas.toDataURL() === afterSecond, latest: canvas.toDataURL() === reference.toDataURL() }
    })
    expect(outcome).toEqual({ firstPainted: false, second: true, unchanged: true, latest: true })
  })
})

describe('cached layers', () => {
  it('after each kind of change a reused canvas shows what a fresh canvas draws', async () => {
    const mismatches = await cp.page.evaluate(async () => {
      const cache = compositor.createPictureCache()
      const store = compositor.freshStore()
      store.selectVaultBackground(compositor.testPicture(1280, 720))
      store.uploadedCreatorImage = compositor.testPicture(300, 300, 90)
      const reused = document.createElement('canvas')
      const changes: Array<[string, () => void]> = [
        ['title', () => (store.titleOverlay = 'NEW HOOK')],
        ['arrow', () => (store.arrowOffsetX = 120)],
        ['face', () => (store.facePlacement = 'left')],
        ['cards', () => (store.metricRightValue = '$9')],
        ['background', () => store.selectVaultBackground(compositor.testPicture(640, 360, 10))],
        ['no background', () => store.selectVaultBackground('')],
        ['no arrow', () => (store.showActionArrow = false)],
        ['no photo', () => (store.uploadedCreatorImage = '')],
        ['no title', () => (store.titleOverlay = '')],
      ]
      const out: string[] = []
      await compositor.drawThumbnail(reused, store.renderOptions, { pictures: cache })
      for (const [name, change] of changes) {
        change()
        await compositor.drawThumbnail(reused, store.renderOptions, { pictures: cache })
        const fresh = document.createElement('canvas')
        await compositor.drawThumbnail(fresh, store.renderOptions, { pictures: cache })
        if (reused.toDataURL() !== fresh.toDataURL()) out.push(name)
      }
      return out
    })
    expect(mismatches).toEqual([])
  })
})

describe('pictures are decoded once per address', () => {
  it('typing a title redraws 25 times with one decode of the background and one of the photo', async () => {
    const decodes = await cp.page.evaluate(async () => {
      const canvas = document.createElement('canvas')
      const cache = compositor.createPictureCache()
      const store = compositor.freshStore()
      store.selectVaultBackground(compositor.testPicture(1280, 720))
      store.uploadedCreatorImage = compositor.testPicture(300, 300, 90)
      const title = 'MADE IN 24 HOURS FLAT'
      for (let i = 1; i <= 25; i++) {
        store.titleOverlay = title.slice(0, 1 + (i % title.length))
        await compositor.drawThumbnail(canvas, store.renderOptions, { pictures: cache })
      }
      const afterTyping = cache.decodes
      store.selectVaultBackground(compositor.testPicture(640, 360, 10))
      await compositor.drawThumbnail(canvas, store.renderOptions, { pictures: cache })
      return { afterTyping, afterNewBackground: cache.decodes }
    })
    expect(decodes).toEqual({ afterTyping: 2, afterNewBackground: 3 })
  })
})

describe('download', () => {
  it('saves a 1280×720 PNG under the name made from the title', async () => {
    const [download] = await Promise.all([
      cp.page.waitForEvent('download'),
      cp.page.evaluate(async () => {
        const store = compositor.freshStore()
        const canvas = document.getElementById('c') as HTMLCanvasElement
        await compositor.drawThumbnail(canvas, store.renderOptions, { pictures: compositor.createPictureCache() })
        compositor.downloadCanvasPng(canvas, compositor.thumbnailFileName('Épique Été'))
      }),
    ])
    expect(download.suggestedFilename()).toBe('pique-t-1280x720.png')
    const path = await download.path()
    const bytes = readFileSync(path)
    expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
    expect(bytes.subarray(12, 16).toString('latin1')).toBe('IHDR')
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([1280, 720])
    // The file decodes as a picture in the browser too.
    const size = await cp.page.evaluate(async (b64) => {
      const img = new Image()
      img.src = `data:image/png;base64,${b64}`
      await img.decode()
      return [img.naturalWidth, img.naturalHeight]
    }, bytes.toString('base64'))
    expect(size).toEqual([1280, 720])
  })
})
