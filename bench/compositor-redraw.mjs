// Redraw time of the thumbnail compositor in headless Chromium: the start
// options with a 1280×720 background picture and a face photo, the title
// changing on every redraw as when typing. Each timed redraw ends with a
// one-pixel read-back so the canvas really rasterises inside the timing.
// Two clocks: each redraw's wall time measured in the page, and the page's
// main-thread CPU time (DevTools' ThreadTime) over a whole series, which a
// loaded shared machine does not inflate. The series runs inside the page:
// a round trip per redraw would add the debugging protocol's own cost.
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
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' })
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000
  await page.goto(PAGE)
  await page.addScriptTag({ content: script })
  await page.evaluate(() => {
    const { freshStore, drawThumbnail, createPictureCache, testPicture } = globalThis.compositor
    const store = freshStore()
    const canvas = document.getElementById('c')
    const cache = createPictureCache()
    const words = 'MADE IN 24 HOURS WITH ZERO BUDGET'
    const pictures = { background: testPicture(1280, 720, 30), face: testPicture(800, 800, 120) }
    let change = (i) => (store.titleOverlay = words.slice(0, 1 + (i % words.length)))
    const redraw = async (i) => {
      if (i >= 0) change(i)
      const start = performance.now()
      await drawThumbnail(canvas, store.renderOptions, { pictures: cache })
      canvas.getContext('2d').getImageData(0, 0, 1, 1)
      return performance.now() - start
    }
    globalThis.bench = {
      setPictures(on) {
        store.selectVaultBackground(on ? pictures.background : '')
        store.uploadedCreatorImage = on ? pictures.face : ''
      },
      redraw,
      dragArrow() {
        store.titleOverlay = 'MADE IN 24 HOURS'
        change = (i) => (store.arrowOffsetX = -150 + (i % 60) * 5)
      },
      async series(n) {
        const wall = []
        for (let i = 0; i < n; i++) wall.push(await redraw(i))
        return wall
      },
      decodes: () => cache.decodes,
    }
  })
  const measured = async (run) => {
    const cpu0 = await threadTime()
    const wall = await page.evaluate(run, REDRAWS)
    return { wall, cpu: (await threadTime()) - cpu0 }
  }
  await page.evaluate(() => globalThis.bench.setPictures(true))
  const cold = await measured(() => globalThis.bench.redraw(-1))
  const warm = await measured((n) => globalThis.bench.series(n))
  await page.evaluate(() => globalThis.bench.setPictures(false))
  const procedural = await measured((n) => globalThis.bench.series(n))
  await page.evaluate(() => {
    globalThis.bench.setPictures(true)
    globalThis.bench.dragArrow()
  })
  const slider = await measured((n) => globalThis.bench.series(n))
  const decodes = await page.evaluate(() => globalThis.bench.decodes())

  const pct = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b)
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
  }
  const ms = (v) => `${v.toFixed(2).padStart(7)} ms`
  const row = (name, { wall, cpu }) =>
    console.log(`${name.padEnd(40)} wall median ${ms(pct(wall, 50))}  p95 ${ms(pct(wall, 95))}   cpu mean ${ms(cpu / wall.length)}`)
  console.log('drawThumbnail, start options, 1280x720 background + face photo (headless Chromium, software canvas)')
  console.log(`${'cold: first draw, pictures decoded'.padEnd(40)} wall ${ms(cold.wall)}   cpu ${ms(cold.cpu)}`)
  row(`warm: ${REDRAWS} redraws, changing title`, warm)
  row(`same, procedural backdrop`, procedural)
  row(`arrow offset slider, ${REDRAWS} redraws`, slider)
  console.log(`picture decodes over all ${3 * REDRAWS + 1} draws: ${decodes}   (goal: warm p95 < 16 ms)`)
  // Wall-clock figures grow with the load of a shared machine.
  console.log(`load average during the run: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`)
} finally {
  await browser.close()
}
