// Redraw time of the thumbnail compositor in headless Chromium: the start
// options with a 1280×720 background picture and a face photo, the title
// changing on every redraw as when typing. Each timed redraw ends with a
// one-pixel read-back so the canvas really rasterises inside the timing.
//   node bench/compositor-redraw.mjs BUNDLED_COMPOSITOR.js
import { readFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { chromium } from 'playwright-core'

const REDRAWS = 200
const script = readFileSync(process.argv[2], 'utf8')
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } })
  const PAGE = 'http://compositor.bench/'
  await context.route(
    (url) => url.protocol !== 'data:',
    (route) =>
      route.request().url() === PAGE
        ? route.fulfill({ contentType: 'text/html', body: '<!doctype html><canvas id="c"></canvas>' })
        : route.abort('internetdisconnected'),
  )
  const page = await context.newPage()
  await page.goto(PAGE)
  await page.addScriptTag({ content: script })
  const figures = await page.evaluate(async (redraws) => {
    const { freshStore, drawThumbnail, createPictureCache, testPicture } = globalThis.compositor
    const store = freshStore()
    store.selectVaultBackground(testPicture(1280, 720, 30))
    store.uploadedCreatorImage = testPicture(800, 800, 120)
    const canvas = document.getElementById('c')
    const cache = createPictureCache()
    const flush = () => canvas.getContext('2d').getImageData(0, 0, 1, 1)
    const timed = async () => {
      const start = performance.now()
      await drawThumbnail(canvas, store.renderOptions, { pictures: cache })
      flush()
      return performance.now() - start
    }
    const cold = await timed()
    const words = 'MADE IN 24 HOURS WITH ZERO BUDGET'
    const warm = []
    for (let i = 0; i < redraws; i++) {
      store.titleOverlay = words.slice(0, 1 + (i % words.length))
      warm.push(await timed())
    }
    // The same redraws without a background or photo (the procedural backdrop).
    store.selectVaultBackground('')
    store.uploadedCreatorImage = ''
    const procedural = []
    for (let i = 0; i < redraws; i++) {
      store.titleOverlay = words.slice(0, 1 + (i % words.length))
      procedural.push(await timed())
    }
    return { cold, warm, procedural, decodes: cache.decodes }
  }, REDRAWS)
  const pct = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b)
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
  }
  const row = (name, values) =>
    console.log(`${name.padEnd(46)} median ${pct(values, 50).toFixed(2).padStart(6)} ms   p95 ${pct(values, 95).toFixed(2).padStart(6)} ms`)
  console.log(`drawThumbnail, start options, 1280x720 background + face photo (headless Chromium, software canvas)`)
  console.log(`${'cold (first draw, pictures decoded)'.padEnd(46)} ${figures.cold.toFixed(2).padStart(13)} ms`)
  row(`warm, ${REDRAWS} redraws, changing title`, figures.warm)
  row(`warm, ${REDRAWS} redraws, procedural backdrop`, figures.procedural)
  console.log(`picture decodes over all ${2 * REDRAWS + 1} draws: ${figures.decodes}   (goal: warm p95 < 16 ms)`)
  // Wall-clock figures: on a shared machine they grow with its load.
  console.log(`load average during the run: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`)
} finally {
  await browser.close()
}
