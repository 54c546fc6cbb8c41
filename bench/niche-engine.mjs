// Figures for the YouTube intelligence engine: requests and quota units of a
// keyword audit of a recorded 50-video, 15-channel niche against the least
// its request plan allows; the time to score and sort a report's videos (50
// recorded, 5,000 synthetic); the time of a report cache hit. Prints medians;
// asserts nothing.
//   node bench/niche-engine.mjs BUNDLED_ENGINE.mjs
import { readFileSync } from 'node:fs'
import { pathToFileURL } from 'node:url'
import { median, measure } from './lib/timing.mjs'

const engine = await import(pathToFileURL(process.argv[2]).href)
const recording = JSON.parse(readFileSync(new URL('../frontend/tests/fixtures/youtube/niche-keyword-audit.json', import.meta.url), 'utf8'))
const answers = new Map(recording.requests.map((r) => [r.url, r]))
const NOW = new Date(recording.now)

let sent = 0
engine.setYouTubeEnvironment({
  now: () => NOW,
  warn: () => {},
  fetch: async (url) => {
    sent++
    const answer = answers.get(url)
    if (!answer) return new Response('{}', { status: 404, statusText: 'Not Found' })
    return new Response(JSON.stringify(answer.body), { status: answer.status })
  },
})

// The plan: one search, one statistics batch, one channel batch, then per
// channel one uploads page when it has an uploads playlist and one view-count
// batch when that page named any video.
const channelAnswer = recording.requests[2].body
let withUploads = 0
let withIds = 0
for (const channel of channelAnswer.items ?? []) {
  const uploads = channel.contentDetails?.relatedPlaylists?.uploads
  if (!uploads) continue
  withUploads++
  const page = recording.requests.find((r) => r.url.includes(`playlistId=${uploads}&`))
  if (page?.status === 200 && (page.body.items ?? []).some((item) => item.snippet?.resourceId?.videoId)) withIds++
}
const leastRequests = 3 + withUploads + withIds
const leastUnits = 100 + 1 + 1 + withUploads + withIds

const report = await engine.fetchKeywordAudit(recording.keyword, recording.key, recording.recency)
const requests = sent
const units = report.quotaUnitsConsumed

const line = (name, value, note = '') => console.log(`${name.padEnd(44)} ${value}${note}`)
console.log(`-- keyword audit of the recorded niche (${report.totalVideosScanned} videos, ${report.channelsCount} channels)`)
line('requests sent', `${requests}`, `   plan minimum ${leastRequests}, ratio ${(requests / leastRequests).toFixed(2)}`)
line('quota units counted', `${units}`, `   plan minimum ${leastUnits}, ratio ${(units / leastUnits).toFixed(2)}`)

const auditRuns = []
for (let r = 0; r < 31; r++) {
  const start = process.hrtime.bigint()
  await engine.fetchKeywordAudit(recording.keyword, recording.key, recording.recency)
  auditRuns.push(Number(process.hrtime.bigint() - start) / 1000)
}
line('whole audit over recorded answers', `${(median(auditRuns) / 1000).toFixed(2)} ms`, '   (median of 31, no network)')

// Scoring and sorting alone.
const statsItems = recording.requests[1].body.items
const baselines = new Map(report.channelsSummary.map((s) => [s.channelId, s.medianViews]))
const nowIso = NOW.toISOString()
console.log('-- score and sort (median per call)')
line('50 recorded videos, 15 channels', `${measure(() => engine.scoreAuditVideos(statsItems, baselines, nowIso), 2000, 15).toFixed(2)} µs`)

let seed = 7
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
const synthetic = Array.from({ length: 5000 }, (_, i) => ({
  kind: 'youtube#video',
  id: `v${String(i).padStart(10, '0')}`,
  snippet: {
    title: `Synthetic video ${i}`,
    channelId: `UC${String(i % 500).padStart(22, '0')}`,
    channelTitle: `Channel ${i % 500}`,
    publishedAt: '2026-05-01T10:00:00Z',
    thumbnails: { medium: { url: `https://i.ytimg.com/vi/${i}/mqdefault.jpg` } },
  },
  statistics: { viewCount: String(Math.round(1000 + random() * 200_000)) },
}))
const syntheticBaselines = new Map(Array.from({ length: 450 }, (_, c) => [`UC${String(c).padStart(22, '0')}`, Math.round(5000 + random() * 60_000)]))
line('5,000 synthetic videos, 500 channels', `${measure(() => engine.scoreAuditVideos(synthetic, syntheticBaselines, nowIso), 20, 15).toFixed(0)} µs`)

// A report cache hit: the stored report loaded into a new store, then served.
const storage = new Map()
const memory = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v), removeItem: (k) => void storage.delete(k) }
let clock = NOW.getTime()
engine.setNicheEnvironment({ now: () => clock, storage: () => memory, warn: () => {} })
engine.setUsageEnvironment({ now: () => new Date(clock), storage: () => memory })
engine.setActivePinia(engine.createPinia())
await engine.useNicheStore().getOrFetchNicheAudit(recording.keyword, recording.key)
const storedBytes = storage.get(engine.NICHE_CACHE_STORAGE_KEY).length
clock += 60_000

engine.setActivePinia(engine.createPinia())
const niche = engine.useNicheStore()
const hits = []
for (let r = 0; r < 15; r++) {
  const start = process.hrtime.bigint()
  for (let i = 0; i < 500; i++) await niche.getOrFetchNicheAudit('AI Automation ', recording.key)
  hits.push(Number(process.hrtime.bigint() - start) / 1000 / 500)
}
const before = sent
const served = await niche.getOrFetchNicheAudit('AI Automation ', recording.key)
console.log('-- report cache')
line('cache hit of a stored report', `${median(hits).toFixed(2)} µs`, `   (fromCache ${served.fromCache}, requests ${sent - before})`)
line('load of the stored cache (one report)', `${measure(() => niche.loadFromStorage(), 200, 15).toFixed(1)} µs`, `   (${storedBytes} bytes stored)`)
