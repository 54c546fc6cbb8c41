// Dashboard render timings in Debian's Chromium against moonbrick_server with a
// throw-away database: navigation to the demo report on screen (no key), to a
// cached live report of 50 outliers on screen (served from the stored result
// cache), and the explorer's re-render when its filter switches over 50 cards.
// Outside hosts are refused; thumbnails are answered locally. Prints medians.
//   node bench/dashboard-render.mjs <moonbrick_server>
// With DASH_PROFILE=1 it also prints where the filter switches spend their script time.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { median } from './lib/timing.mjs'

const RUNS = 7
const SWITCHES = 40
const server = process.argv[2]
const dir = mkdtempSync(join(tmpdir(), 'moonbrick-bench-dash-'))
const proc = spawn(server, ['--listen', '127.0.0.1:0', '--database', `sqlite:${join(dir, 'bench.db')}`], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, XDG_DATA_HOME: dir },
})
let browser
try {
  const origin = await new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`server did not start: ${out}`)), 30_000)
    proc.stdout.on('data', (d) => {
      out += d
      const m = /listening on (http:\/\/[^\s]+:\d+)/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    proc.stderr.on('data', (d) => (out += d))
    proc.once('exit', () => reject(new Error(`server exited: ${out}`)))
  })
  const post = (path, body) =>
    fetch(new URL(path, origin), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  const email = `bench-${process.pid}@example.test`
  await post('/api/auth/register', { name: 'Bench', email, password: 'correct horse battery' })
  const { token, pid } = await (await post('/api/auth/login', { email, password: 'correct horse battery' })).json()
  const user = JSON.stringify({ pid, email, name: 'Bench', role: 'creator' })

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })

  async function freshPage(cache, units = 0) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 840 } })
    await context.route((url) => url.origin !== origin, (route) =>
      /\.(jpg|png)|images\.unsplash/.test(route.request().url())
        ? route.fulfill({ status: 200, contentType: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="9"><rect width="16" height="9" fill="#f60"/></svg>' })
        : route.abort('internetdisconnected'),
    )
    await context.addInitScript(
      ([t, u, c, n]) => {
        localStorage.setItem('tarnix_auth_token', t)
        localStorage.setItem('tarnix_auth_user', u)
        if (c) localStorage.setItem('moonbrick_niche_cache_v1', c.replace('"__NOW__"', String(Date.now())))
        // The moment the report's units first show in the telemetry strip, since navigation start.
        const watch = new MutationObserver(() => {
          if (window.__pageShownAt === undefined && document.querySelector('[data-page="dashboard"]')) window.__pageShownAt = performance.now()
          const strip = document.querySelector('[data-testid="telemetry-youtube"]')
          if (strip && strip.textContent.includes(`${n} / 10,000`)) {
            window.__reportShownAt = performance.now()
            watch.disconnect()
          }
        })
        document.addEventListener('DOMContentLoaded', () => watch.observe(document.body, { childList: true, subtree: true, characterData: true }))
      },
      [token, user, cache, units],
    )
    return { context, page: await context.newPage() }
  }

  // Time from the start of navigation to the report's units in the telemetry strip.
  async function timeToReport(units, cache) {
    const times = []
    const shells = []
    for (let i = 0; i < RUNS; i++) {
      const { context, page } = await freshPage(cache, units)
      await page.goto(new URL('/dashboard', origin).toString())
      await page.waitForFunction(() => window.__reportShownAt !== undefined)
      times.push(await page.evaluate(() => window.__reportShownAt))
      shells.push(await page.evaluate(() => window.__pageShownAt))
      await context.close()
    }
    return { report: median(times), shell: median(shells) }
  }

  const videos = Array.from({ length: 50 }, (_, i) => ({
    id: `vid${String(i).padStart(8, '0')}`,
    title: `Benchmark outlier number ${i + 1} with a title long enough to wrap onto a second line`,
    channelId: `UCbench${i % 5}`,
    channelTitle: `Bench Channel ${i % 5}`,
    publishedAt: new Date(Date.UTC(2026, 0, 1 + i)).toISOString(),
    views: 500_000 - i * 9_000,
    medianChannelViews: 40_000,
    outlierRatio: i % 3 === 2 ? 0.5 : Math.round(((500_000 - i * 9_000) / 40_000) * 100) / 100,
    thumbnailUrl: `https://i.ytimg.com/vi/vid${i}/mqdefault.jpg`,
    isBreakout: true,
    visualStyle: 'Contrarian High-Contrast Amber',
    performanceCategory: 'breakout',
  }))
  const report = {
    nicheKeyword: 'Viral Video Outliers',
    channelsCount: 5,
    totalVideosScanned: 50,
    quotaUnitsConsumed: 112,
    topBreakoutVideos: videos,
    underperformingVideos: [],
    channelsSummary: Array.from({ length: 5 }, (_, c) => ({
      channelId: `UCbench${c}`,
      channelTitle: `Bench Channel ${c}`,
      uploadPlaylistId: '',
      totalVideosAnalyzed: 20,
      medianViews: 40_000,
      breakoutVideosCount: 0,
      subscribersEstimate: '120K Subs',
    })),
    dominantThumbnailStyles: [],
  }
  const cache = JSON.stringify({
    reports: { 'niche:viral video outliers:current-year': { report, timestamp: '__NOW__', source: 'live' } },
    channels: {},
    diagnostics: {},
    briefs: {},
    savedAt: 0,
  })

  const demo = await timeToReport(3, null)
  const cached = await timeToReport(112, cache)
  // The page's own shell (heading, tabs) is the reference: the report's share is the difference.
  console.log(`navigation -> demo report on screen:             median ${demo.report.toFixed(0)} ms over ${RUNS} runs (page shell ${demo.shell.toFixed(0)} ms)`)
  console.log(`navigation -> cached live report (50) on screen: median ${cached.report.toFixed(0)} ms over ${RUNS} runs (page shell ${cached.shell.toFixed(0)} ms)`)

  const { context, page } = await freshPage(cache)
  await page.goto(new URL('/dashboard', origin).toString())
  await page.getByTestId('tab-discovery').click()
  await page.getByTestId('outlier-card').nth(49).waitFor()
  let cdp
  if (process.env.DASH_PROFILE) {
    cdp = await context.newCDPSession(page)
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.start')
  }
  const switches = await page.evaluate(async (n) => {
    const all = document.querySelector('[data-testid="filter-all"]')
    const few = document.querySelector('[data-testid="filter-flopped"]')
    const times = []
    for (let i = 0; i < n; i++) {
      const target = i % 2 === 0 ? few : all
      const start = performance.now()
      target.click()
      // The framework flushes its updates in a microtask queued by the click.
      await Promise.resolve()
      await Promise.resolve()
      const scripted = performance.now()
      void document.body.offsetHeight
      times.push(performance.now() - start)
      ;(window.__scriptTimes ??= []).push(scripted - start)
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    }
    return times
  }, SWITCHES)
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop')
    const self = new Map()
    const dt = profile.timeDeltas
    const byId = new Map(profile.nodes.map((node) => [node.id, node]))
    profile.samples.forEach((id, i) => {
      const f = byId.get(id).callFrame
      const name = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`
      self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000)
    })
    for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`   ${ms.toFixed(1).padStart(8)} ms  ${name}`)
  }
  const scriptTimes = await page.evaluate(() => window.__scriptTimes)
  console.log(`  of which script (framework update) to 50: median ${median(scriptTimes.filter((_, i) => i % 2 === 1)).toFixed(2)} ms, to few: ${median(scriptTimes.filter((_, i) => i % 2 === 0)).toFixed(2)} ms`)
  const toAll = switches.filter((_, i) => i % 2 === 1)
  const toFew = switches.filter((_, i) => i % 2 === 0)
  await page.getByTestId('filter-flopped').click()
  const few = await page.locator('[data-testid="outlier-card"]:visible').count()
  console.log(`explorer filter switch ${few} -> 50 cards (script + layout): median ${median(toAll).toFixed(2)} ms  goal < 16 ms`)
  console.log(`explorer filter switch 50 -> ${few} cards (script + layout): median ${median(toFew).toFixed(2)} ms`)
  await context.close()
} finally {
  await browser?.close()
  proc.kill('SIGTERM')
  rmSync(dir, { recursive: true, force: true })
}
