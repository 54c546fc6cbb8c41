import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildDemoNicheReport } from '@/lib/nicheAudit'
import type { GrowthBrief, VideoRecord } from '@/lib/nicheTypes'
import { readDailyUsage, readSearchAllowance, setUsageEnvironment, USAGE_STORAGE_KEY } from '@/lib/usage'
import { setYouTubeEnvironment } from '@/lib/youtube'
import { setGenerativeEnvironment } from '@/lib/generative'
import {
  AUDIT_FALLBACK_ERROR,
  channelCacheKey,
  CONSOLE_AUDIT_NOTICE,
  CONSOLE_LOAD_FAILED,
  CONSOLE_SAVE_FAILED,
  diagnosticCacheKey,
  NICHE_CACHE_STORAGE_KEY,
  reportCacheKey,
  setNicheEnvironment,
  useNicheStore,
} from '@/stores/niche'
import { fakeFetch, type FakeFetch } from './support/fakeFetch'
import { geminiText, geminiUrl } from './support/geminiAnswers'
import { memoryStorage } from './support/memoryStorage'
import { NICHE, nicheRoutes, nicheUrl } from './support/recordedNiche'
import quotaExceeded from './fixtures/youtube/error-quota-exceeded.json'

let now = NICHE.now.getTime()
let storage = memoryStorage()
let warn = vi.fn()
let fake: FakeFetch

function setUp(routes: Parameters<typeof fakeFetch>[0] = nicheRoutes(), stored: Record<string, string> = {}) {
  storage = memoryStorage(stored)
  warn = vi.fn()
  fake = fakeFetch(routes)
  setYouTubeEnvironment({ fetch: fake.fetch, now: () => new Date(now), warn })
  setGenerativeEnvironment({ fetch: fake.fetch })
  setNicheEnvironment({ now: () => now, storage: () => storage, warn })
  setUsageEnvironment({ now: () => new Date(now), storage: () => storage })
  setActivePinia(createPinia())
  return useNicheStore()
}

function storedCache(): Record<string, Record<string, unknown>> {
  return JSON.parse(storage.data.get(NICHE_CACHE_STORAGE_KEY) ?? 'null') as Record<string, Record<string, unknown>>
}

beforeEach(() => {
  now = NICHE.now.getTime()
})

afterEach(() => {
  setYouTubeEnvironment()
  setGenerativeEnvironment()
  setNicheEnvironment()
  setUsageEnvironment()
})

describe('cache keys', () => {
  it.each<[string, readonly string[] | undefined, string, string]>([
    ['  AI Automation ', undefined, 'current-year', 'niche:ai automation:current-year'],
    ['', undefined, '90-days', 'niche:solopreneur saas & tech:90-days'],
    ['ignored', ['@Alpha', 'UCxxxxxxxxxxxxxxxxxxxxxx'], 'all-time', 'handles:@alpha,ucxxxxxxxxxxxxxxxxxxxxxx:all-time'],
    ['kw', [], 'current-year', 'niche:kw:current-year'],
  ])('report %j %j %s', (keyword, handles, recency, expected) => {
    expect(reportCacheKey(keyword, handles, recency)).toBe(expected)
  })

  it.each([
    [' @MyChannel ', '@mychannel'],
    ['', '@viravodudor'],
    ['   ', '@viravodudor'],
  ])('channel %j → %s', (handle, expected) => {
    expect(channelCacheKey(handle)).toBe(expected)
  })

  it.each<[VideoRecord | string, string]>([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42', 'dQw4w9WgXcQ'],
    ['dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=abc', 'abc'],
    ['', 'video'],
    [{ id: ' xyz ' } as VideoRecord, 'xyz'],
  ])('diagnostic %j → %s', (video, expected) => {
    expect(diagnosticCacheKey(video)).toBe(expected)
  })
})

describe('formatAge', () => {
  it.each<[number | undefined, string]>([
    [undefined, ''],
    [0, '0s ago'],
    [59_000, '59s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_000, '59m ago'],
    [3_600_000, '1h ago'],
    [2 * 86_400_000, '48h ago'],
  ])('%s ms ago → %j', (age, expected) => {
    const niche = setUp()
    expect(niche.formatAge(age === undefined ? undefined : now - age)).toBe(expected)
  })
})

describe('getOrFetchNicheAudit', () => {
  it('runs a live audit, caches and saves it, and writes its units and search call to the ledger', async () => {
    const niche = setUp()
    const { report, fromCache } = await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)
    expect(fromCache).toBe(false)
    expect(fake.urls).toHaveLength(33)
    expect(report.quotaUnitsConsumed).toBe(132)
    expect(niche.currentReport).toEqual(report)
    expect(niche.auditCacheStatus).toEqual({ isCached: false, timestamp: now, ageSeconds: 0, ageFormatted: 'just now', source: 'live' })
    expect(niche.isAuditing).toBe(false)
    expect(storedCache().reports).toEqual({ 'niche:ai automation:current-year': { report, timestamp: now, source: 'live' } })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(132)
    expect(readSearchAllowance()).toMatchObject({ searchCalls: 1, searchAllowanceExhausted: false, searchCallsLeft: 99 })
    expect(niche.searchAllowance.searchCallsLeft).toBe(99)
  })

  it('serves a repeat in another case with a trailing space from the cache, sending nothing and spending nothing', async () => {
    const niche = setUp()
    const first = await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)
    const produced = now
    now += 125_000
    const sent = fake.urls.length
    const repeat = await niche.getOrFetchNicheAudit('AI Automation ', NICHE.key)
    expect(repeat).toEqual({ report: first.report, fromCache: true })
    expect(fake.urls).toHaveLength(sent)
    expect(niche.auditCacheStatus).toEqual({ isCached: true, timestamp: produced, ageSeconds: 125, ageFormatted: '2m ago', source: 'live' })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(132)
    // Another recency is another entry.
    await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key, false, undefined, 'all-time')
    expect(fake.urls.length).toBeGreaterThan(sent)
  })

  it('runs again once the entry is 30 minutes old, and on force refresh', async () => {
    const niche = setUp()
    await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)
    now += 1_799_999
    expect((await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)).fromCache).toBe(true)
    now += 1
    expect((await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)).fromCache).toBe(false)
    const replaced = now
    now += 1000
    expect((await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key, true)).fromCache).toBe(false)
    expect(niche.cachedReports['niche:ai automation:current-year']?.timestamp).toBe(replaced + 1000)
    expect(fake.urls).toHaveLength(99)
    expect(readDailyUsage().youtubeUnitsUsed).toBe(396)
  })

  it('caches the demo report as "fallback" without a key, then bypasses it once a key is set', async () => {
    const niche = setUp()
    const demo = await niche.getOrFetchNicheAudit(NICHE.keyword, '')
    expect(demo.report).toEqual(buildDemoNicheReport(NICHE.keyword))
    expect(fake.urls).toEqual([])
    expect(niche.cachedReports['niche:ai automation:current-year']?.source).toBe('fallback')
    expect(niche.auditCacheStatus.source).toBe('fallback')
    expect(readDailyUsage().youtubeUnitsUsed).toBe(0)
    expect(storage.data.has(USAGE_STORAGE_KEY)).toBe(false)
    // Still served while no key is set.
    expect((await niche.getOrFetchNicheAudit(NICHE.keyword, '')).fromCache).toBe(true)
    now += 60_000
    const live = await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)
    expect(live.fromCache).toBe(false)
    expect(live.report.quotaUnitsConsumed).toBe(132)
    expect(niche.cachedReports['niche:ai automation:current-year']?.source).toBe('live')
  })

  it('shows the demo report when a live audit fails, keeps the older live entry and marks a refused search allowance', async () => {
    const niche = setUp()
    const live = await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key)
    fake.route(nicheUrl(0), { status: 403, body: quotaExceeded })
    const { report, fromCache } = await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key, true)
    expect(fromCache).toBe(false)
    expect(report).toEqual(buildDemoNicheReport(NICHE.keyword))
    expect(niche.currentReport).toEqual(report)
    expect(niche.auditErrorMessage).toBe(`YouTube API Error: ${quotaExceeded.error.message}`)
    expect(niche.auditCacheStatus).toEqual({ isCached: false, timestamp: now, ageSeconds: 0, ageFormatted: 'just now', source: 'fallback' })
    expect(niche.cachedReports['niche:ai automation:current-year']).toEqual({ report: live.report, timestamp: now, source: 'live' })
    expect(warn).toHaveBeenCalledWith(CONSOLE_AUDIT_NOTICE, expect.any(Error))
    // The refused search still counts its 100 units, and the day's search allowance is marked used up.
    expect(readDailyUsage().youtubeUnitsUsed).toBe(232)
    expect(readSearchAllowance()).toMatchObject({ searchCalls: 2, searchAllowanceExhausted: true, searchCallsLeft: 0 })
    expect(niche.searchAllowance.searchAllowanceExhausted).toBe(true)
    // A later audit clears the error text and, once a search succeeds again, the mark.
    fake.route(nicheUrl(0), { status: 200, body: nicheRoutes()[nicheUrl(0)]?.body })
    await niche.getOrFetchNicheAudit(NICHE.keyword, NICHE.key, true)
    expect(niche.auditErrorMessage).toBe('')
    expect(readSearchAllowance().searchAllowanceExhausted).toBe(false)
  })

  it.each<[string, unknown, string]>([
    ['an error without a message', new Error(''), AUDIT_FALLBACK_ERROR],
    ['a thrown non-error', 'boom', AUDIT_FALLBACK_ERROR],
    ['a network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('uses the fixed text for %s', async (_label, failure, expected) => {
    const niche = setUp({})
    setYouTubeEnvironment({
      fetch: async () => {
        throw failure
      },
      now: () => new Date(now),
    })
    const { report } = await niche.getOrFetchNicheAudit('', NICHE.key)
    expect(niche.auditErrorMessage).toBe(expected)
    expect(report.nicheKeyword).toBe('Solopreneur SaaS & Tech')
    expect(niche.cachedReports).toEqual({})
  })

  it('runs a competitor scan for a handle list and labels it with the keyword', async () => {
    const niche = setUp({})
    const { report } = await niche.getOrFetchNicheAudit('My rivals', 'k', false, ['UCaaaaaaaaaaaaaaaaaaaaaa'])
    // The channel batch has no recorded answer: the scan raises, the demo report stands in.
    expect(fake.urls).toEqual(['https://www.googleapis.com/youtube/v3/channels?part=contentDetails,snippet,statistics&id=UCaaaaaaaaaaaaaaaaaaaaaa&key=k'])
    expect(report.nicheKeyword).toBe('My rivals')
    fake.route(fake.urls[0] ?? '', { body: { kind: 'youtube#channelListResponse', items: [] } })
    const scan = await niche.getOrFetchNicheAudit('My rivals', 'k', true, ['UCaaaaaaaaaaaaaaaaaaaaaa'])
    expect(scan.report).toMatchObject({ nicheKeyword: 'My rivals', channelsCount: 0, quotaUnitsConsumed: 1 })
    expect(Object.keys(niche.cachedReports)).toEqual(['handles:ucaaaaaaaaaaaaaaaaaaaaaa:current-year'])
  })

  it('keeps the busy flag on while an audit runs', async () => {
    let release: () => void = () => {}
    const niche = setUp({})
    setYouTubeEnvironment({
      fetch: () => new Promise<Response>((resolve) => (release = () => resolve(new Response('{"items":[]}')))),
      now: () => new Date(now),
    })
    const running = niche.getOrFetchNicheAudit('x', 'k')
    expect(niche.isAuditing).toBe(true)
    release()
    await running
    expect(niche.isAuditing).toBe(false)
    expect(niche.auditErrorMessage).toBe('No YouTube videos found for topic: "x"')
  })
})

describe('persistence', () => {
  const entry = (timestamp: number, extra: Record<string, unknown>) => ({ timestamp, ...extra })

  it('loads only fresh, well-formed entries and keeps entries in memory under other keys', () => {
    const report = buildDemoNicheReport('x')
    const stored = {
      reports: {
        fresh: entry(now - 1_799_999, { report, source: 'live' }),
        stale: entry(now - 1_800_000, { report, source: 'live' }),
        broken: { timestamp: now, source: 'live' },
      },
      channels: { '@a': entry(now - 899_999, { videos: [], channelTitle: 'A', medianViews: 1 }), '@b': entry(now - 900_000, { videos: [], channelTitle: 'B', medianViews: 1 }) },
      diagnostics: { v: entry(now - 3_599_999, { diagnostic: { rootCauses: [] } }), w: entry(now - 3_600_000, { diagnostic: {} }) },
      briefs: { b: entry(now - 7_199_999, { brief: { pattern: 'p' } }), c: entry(now - 7_200_000, { brief: {} }), d: 'junk' },
      savedAt: now,
    }
    const niche = setUp({}, { [NICHE_CACHE_STORAGE_KEY]: JSON.stringify(stored) })
    expect(Object.keys(niche.cachedReports)).toEqual(['fresh'])
    expect(Object.keys(niche.cachedChannelVideos)).toEqual(['@a'])
    expect(Object.keys(niche.cachedDiagnostics)).toEqual(['v'])
    expect(Object.keys(niche.cachedGrowthBriefs)).toEqual(['b'])
    niche.cachedGrowthBriefs.mine = { brief: { pattern: 'q', angles: [], hookScript: '', thumbnailBlueprint: '' }, timestamp: now }
    niche.loadFromStorage()
    expect(Object.keys(niche.cachedGrowthBriefs).sort()).toEqual(['b', 'mine'])
    expect(warn).not.toHaveBeenCalled()
  })

  it('keeps a newer result held in memory over an older stored one under the same key', async () => {
    const niche = setUp({})
    storage.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError')
    }
    const older = buildDemoNicheReport('older')
    storage.data.set(
      NICHE_CACHE_STORAGE_KEY,
      JSON.stringify({ reports: { 'niche:x:current-year': { report: older, timestamp: now - 1000, source: 'fallback' } }, channels: {}, diagnostics: {}, briefs: {}, savedAt: now }),
    )
    const { report } = await niche.getOrFetchNicheAudit('x', '')
    niche.loadFromStorage()
    expect(niche.cachedReports['niche:x:current-year']).toEqual({ report, timestamp: now, source: 'fallback' })
    // A stored entry at least as new replaces the held one.
    storage.data.set(
      NICHE_CACHE_STORAGE_KEY,
      JSON.stringify({ reports: { 'niche:x:current-year': { report: older, timestamp: now, source: 'fallback' } }, channels: {}, diagnostics: {}, briefs: {}, savedAt: now }),
    )
    niche.loadFromStorage()
    expect(niche.cachedReports['niche:x:current-year']?.report).toEqual(older)
  })

  it.each([['not JSON', '{oops'], ['JSON that is not an object', '[1,2]'], ['null', 'null']])(
    'ignores a corrupt stored cache (%s) with a warning and starts empty',
    (_label, text) => {
      const niche = setUp({}, { [NICHE_CACHE_STORAGE_KEY]: text })
      expect(warn).toHaveBeenCalledWith(CONSOLE_LOAD_FAILED, expect.anything())
      expect(niche.cachedReports).toEqual({})
      expect(niche.cachedChannelVideos).toEqual({})
    },
  )

  it('warns when the save fails and keeps the results in memory', async () => {
    const niche = setUp()
    storage.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError')
    }
    const { report } = await niche.getOrFetchNicheAudit('', '')
    expect(warn).toHaveBeenCalledWith(CONSOLE_SAVE_FAILED, expect.any(DOMException))
    expect(niche.cachedReports['niche:solopreneur saas & tech:current-year']?.report).toEqual(report)
  })

  it('writes the four maps with savedAt, stale entries included, and clearAllCache removes everything', async () => {
    const niche = setUp()
    await niche.getOrFetchNicheAudit('a', '')
    const demoA = buildDemoNicheReport('a')
    now += 1_900_000
    await niche.getOrFetchNicheAudit('b', '')
    expect(storedCache()).toEqual({
      reports: {
        'niche:a:current-year': { report: demoA, timestamp: now - 1_900_000, source: 'fallback' },
        'niche:b:current-year': expect.objectContaining({ timestamp: now, source: 'fallback' }),
      },
      channels: {},
      diagnostics: {},
      briefs: {},
      savedAt: now,
    })
    const shown = niche.currentReport
    niche.clearAllCache()
    expect(storage.data.has(NICHE_CACHE_STORAGE_KEY)).toBe(false)
    expect(niche.cachedReports).toEqual({})
    expect(niche.auditCacheStatus).toEqual({ isCached: false })
    expect(niche.channelCacheStatus).toEqual({ isCached: false })
    expect(niche.currentReport).toStrictEqual(shown)
  })
})

describe('getOrFetchChannelVideos', () => {
  it('caches the demo result like live data and serves a re-cased handle from the cache', async () => {
    const niche = setUp({})
    const first = await niche.getOrFetchChannelVideos('@MyChannel', '')
    expect(first).toMatchObject({ channelTitle: '@MyChannel', medianViews: 420, fromCache: false })
    expect(first.videos).toHaveLength(5)
    expect(niche.channelCacheStatus).toEqual({ isCached: false, timestamp: now, ageSeconds: 0, ageFormatted: 'just now', source: 'live' })
    now += 899_000
    const again = await niche.getOrFetchChannelVideos(' @mychannel', 'k')
    expect(again.fromCache).toBe(true)
    expect(fake.urls).toEqual([])
    expect(niche.channelCacheStatus).toMatchObject({ isCached: true, ageSeconds: 899, ageFormatted: '14m ago', source: 'cache' })
    expect(niche.currentChannelTitle).toBe('@MyChannel')
    expect(niche.currentMedianViews).toBe(420)
    expect(niche.isFetchingChannelVideos).toBe(false)
  })

  it('writes the requests a live fetch sent to the ledger', async () => {
    const niche = setUp({})
    // The handle does not resolve: one look-up sent, then the demo videos.
    await niche.getOrFetchChannelVideos('@ghost', 'k')
    expect(fake.urls).toEqual(['https://www.googleapis.com/youtube/v3/channels?part=id&forHandle=ghost&key=k'])
    expect(readDailyUsage().youtubeUnitsUsed).toBe(1)
    expect(readSearchAllowance().searchCalls).toBe(0)
  })
})

describe('getOrRunFloppedDiagnostic', () => {
  const video: VideoRecord = {
    id: 'dQw4w9WgXcQ',
    title: 'T',
    channelId: 'UC1',
    channelTitle: 'C',
    publishedAt: '2026-01-01T00:00:00.000Z',
    views: 10,
    medianChannelViews: 100,
    outlierRatio: 0.1,
    thumbnailUrl: '',
    isBreakout: false,
    performanceCategory: 'underperformer',
  }
  const gemini = geminiUrl('g')

  it('shares one entry between a watch link and the plain id, and counts one Gemini call', async () => {
    const niche = setUp({ [gemini]: geminiText('{"hookScript":"new hook"}') })
    const run = await niche.getOrRunFloppedDiagnostic(video, 'k', 'g')
    expect(run.fromCache).toBe(false)
    expect(run.diagnostic.hookScript).toBe('new hook')
    expect(niche.currentDiagnostic).toEqual(run.diagnostic)
    const served = await niche.getOrRunFloppedDiagnostic('https://youtube.com/watch?v=dQw4w9WgXcQ', 'k', 'g')
    expect(served).toEqual({ diagnostic: run.diagnostic, fromCache: true })
    expect(fake.urls).toEqual([gemini])
    expect(readDailyUsage().geminiCalls).toBe(1)
    expect(readDailyUsage().youtubeUnitsUsed).toBe(0)
    expect(niche.isDiagnosing).toBe(false)
  })

  it('passes on the single-video errors and caches nothing', async () => {
    const niche = setUp({})
    await expect(niche.getOrRunFloppedDiagnostic('not a link', 'k', 'g')).rejects.toThrow('Invalid YouTube video link or ID provided.')
    await expect(niche.getOrRunFloppedDiagnostic('dQw4w9WgXcQ', '', 'g')).rejects.toThrow(
      'YouTube API Key is required to analyze single video details.',
    )
    expect(niche.cachedDiagnostics).toEqual({})
    expect(niche.isDiagnosing).toBe(false)
    expect(fake.urls).toEqual([])
  })
})

describe('getOrSynthesizeGrowthBrief', () => {
  const brief: GrowthBrief = { pattern: 'p', angles: ['a'], hookScript: 'h', thumbnailBlueprint: 't' }

  it('produces once, serves within two hours, and passes on a producer error uncached', async () => {
    const niche = setUp({})
    const producer = vi.fn(async () => brief)
    expect(await niche.getOrSynthesizeGrowthBrief(' vid ', producer)).toEqual({ brief, fromCache: false })
    now += 7_199_999
    expect(await niche.getOrSynthesizeGrowthBrief('vid', producer)).toEqual({ brief, fromCache: true })
    expect(producer).toHaveBeenCalledTimes(1)
    expect(niche.currentGrowthBrief).toEqual(brief)
    expect(storedCache().briefs).toEqual({ vid: { brief, timestamp: now - 7_199_999 } })
    const failure = new Error('producer failed')
    await expect(niche.getOrSynthesizeGrowthBrief('other', async () => Promise.reject(failure))).rejects.toBe(failure)
    expect(Object.keys(niche.cachedGrowthBriefs)).toEqual(['vid'])
    expect(niche.isSynthesizingBrief).toBe(false)
  })
})
