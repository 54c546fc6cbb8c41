import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  buildDemoNicheReport,
  fetchCompetitorScan,
  fetchKeywordAudit,
  liveStyleShares,
  recencyCutoff,
  subscriberLabel,
} from '@/lib/nicheAudit'
import type { NicheReport, VideoRecord } from '@/lib/nicheTypes'
import { newQuotaMeter, setYouTubeEnvironment } from '@/lib/youtube'
import { fakeFetch, type FakeFetch, type Route } from './support/fakeFetch'
import { NICHE, NICHE_REQUESTS, nicheRoutes } from './support/recordedNiche'
import {
  channelItem,
  KEY,
  list,
  ok,
  playlistItem,
  searchItem,
  url,
  videoItem,
  viewsItem,
} from './support/youtubeAnswers'
import quotaExceeded from './fixtures/youtube/error-quota-exceeded.json'
import keyInvalid from './fixtures/youtube/error-key-invalid.json'
import apiDisabled from './fixtures/youtube/error-api-disabled.json'

const NOW = new Date('2026-06-15T12:00:00.000Z')
const CUTOFF = '2026-01-01T00:00:00.000Z'
const DAY = 86_400_000
let fake: FakeFetch

/** An expected record: the client's defaults for a video dated 2026-06-01, with `fields` over them. */
const record = (id: string, fields: Partial<VideoRecord>): VideoRecord => ({
  id,
  title: `Video ${id}`,
  channelId: '',
  channelTitle: '',
  publishedAt: '2026-06-01T10:00:00Z',
  views: 0,
  medianChannelViews: 0,
  outlierRatio: 0,
  thumbnailUrl: `https://i.ytimg.com/vi/${id}/mqdefault.jpg`,
  isBreakout: false,
  visualStyle: '',
  performanceCategory: 'median',
  ...fields,
})

function serve(routes: Record<string, Route>, now: Date = NOW): FakeFetch {
  fake = fakeFetch(routes)
  setYouTubeEnvironment({ fetch: fake.fetch, now: () => now })
  return fake
}

beforeEach(() => serve({}))
afterEach(() => setYouTubeEnvironment())

describe('recencyCutoff', () => {
  it.each<[string, string, string | undefined]>([
    ['current-year', '2026-06-15T12:00:00.000Z', '2026-01-01T00:00:00.000Z'],
    ['current-year', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'],
    ['current-year', '2025-12-31T23:59:59.999Z', '2025-01-01T00:00:00.000Z'],
    ['12-months', '2026-06-15T12:00:00.000Z', '2025-06-15T12:00:00.000Z'],
    ['12-months', '2024-12-31T00:00:00.000Z', '2024-01-01T00:00:00.000Z'],
    ['90-days', '2026-06-15T12:00:00.500Z', '2026-03-17T12:00:00.500Z'],
    ['all-time', '2026-06-15T12:00:00.000Z', undefined],
    ['last-week', '2026-06-15T12:00:00.000Z', undefined],
  ])('%s at %s', (recency, now, expected) => {
    expect(recencyCutoff(recency, new Date(now))).toBe(expected)
  })

  it('reads the injected clock by default', () => {
    serve({}, new Date('2027-01-01T00:00:00.000Z'))
    expect(recencyCutoff('current-year')).toBe('2027-01-01T00:00:00.000Z')
  })
})

describe('subscriberLabel', () => {
  it.each<[string | undefined, string]>([
    ['1234567', '1235K Subs'],
    ['1500', '2K Subs'],
    ['1499', '1K Subs'],
    ['499', '0K Subs'],
    ['0', '0K Subs'],
    ['', '100K+ Subs'],
    [undefined, '100K+ Subs'],
    ['hidden', '100K+ Subs'],
  ])('%j → %s', (count, expected) => {
    expect(subscriberLabel(channelItem('UC1', 'UU1', count))).toBe(expected)
  })
})

describe('fetchKeywordAudit on the recorded niche', () => {
  it('sends the planned 33 requests for 132 units and scores every video against its channel', async () => {
    serve(nicheRoutes(), NICHE.now)
    const report = await fetchKeywordAudit(NICHE.keyword, NICHE.key, NICHE.recency)
    expect(fake.urls.slice(0, 3)).toEqual(NICHE_REQUESTS.slice(0, 3).map((r) => r.url))
    expect([...fake.urls].sort()).toEqual(NICHE_REQUESTS.map((r) => r.url).sort())
    expect(report.quotaUnitsConsumed).toBe(132)
    expect(report.channelsCount).toBe(15)
    expect(report.totalVideosScanned).toBe(50)
    expect(report.dominantThumbnailStyles).toEqual(liveStyleShares())

    const medians = report.channelsSummary.map((s) => s.medianViews)
    expect(medians).toEqual([...medians].sort((a, b) => b - a))
    const baseline = new Map(report.channelsSummary.map((s) => [s.channelId, s.medianViews]))
    const all = [...report.topBreakoutVideos, ...report.underperformingVideos]
    for (const video of all) {
      expect(video.medianChannelViews).toBe(baseline.get(video.channelId))
      expect(video.outlierRatio).toBe(Number((video.views / video.medianChannelViews).toFixed(2)))
    }
    const ratios = report.topBreakoutVideos.map((v) => v.outlierRatio)
    expect(ratios).toEqual([...ratios].sort((a, b) => b - a))
    expect(Math.min(...ratios)).toBeGreaterThanOrEqual(1)
    expect(report.underperformingVideos.length).toBeLessThanOrEqual(10)
    expect(report.underperformingVideos.every((v) => v.outlierRatio < 1)).toBe(true)
  })
})

describe('fetchKeywordAudit', () => {
  // Channel A: uploads measured (odd count), B: even count, C: no uploads playlist.
  function smallNiche(): Record<string, Route> {
    return {
      [url.search('AI tools', CUTOFF)]: ok(list('search', [searchItem('v1', 'UCa'), searchItem('v2', 'UCb'), searchItem('v3', 'UCa'), searchItem('v4', 'UCc')])),
      [url.searchStats(['v1', 'v2', 'v3', 'v4'])]: ok(
        list('video', [
          videoItem('v1', 'UCa', 500, { title: 'Breakout', publishedAt: '2026-06-01T10:00:00Z' }),
          videoItem('v2', 'UCb', 30, { thumbnails: { high: { url: 'h2' }, default: { url: 'd2' } } }),
          videoItem('v3', 'UCa', 100, { thumbnails: { default: { url: 'd3' } } }),
          videoItem('v4', 'UCc', 20_000, { thumbnails: {} }),
        ]),
      ),
      [url.channelBatch(['UCa', 'UCb', 'UCc'])]: ok(
        list('channel', [channelItem('UCa', 'UUa', '1234567', 'Alpha'), channelItem('UCb', 'UUb', '1500', 'Beta'), channelItem('UCc', undefined, undefined, null)]),
      ),
      [url.auditUploads('UUa')]: ok(list('playlistItem', [playlistItem('a1'), playlistItem('a2'), playlistItem('a3')])),
      [url.auditUploadViews(['a1', 'a2', 'a3'])]: ok(list('video', [viewsItem('a1', 300), viewsItem('a2', 100), viewsItem('a3', 200)])),
      [url.auditUploads('UUb')]: ok(list('playlistItem', [playlistItem('b1'), playlistItem('b2'), playlistItem('b3'), playlistItem('b4')])),
      [url.auditUploadViews(['b1', 'b2', 'b3', 'b4'])]: ok(list('video', [viewsItem('b1', 40), viewsItem('b2', 10), viewsItem('b3', 30), viewsItem('b4', 20)])),
    }
  }

  it('builds the exact report of a small niche', async () => {
    serve(smallNiche())
    const report = await fetchKeywordAudit('AI tools', KEY)
    expect(fake.urls.slice(0, 3)).toEqual([url.search('AI tools', CUTOFF), url.searchStats(['v1', 'v2', 'v3', 'v4']), url.channelBatch(['UCa', 'UCb', 'UCc'])])
    expect(report).toEqual<NicheReport>({
      nicheKeyword: 'AI tools',
      channelsCount: 3,
      totalVideosScanned: 4,
      // 100 + 1 + 1 + two channels with uploads + two with upload ids.
      quotaUnitsConsumed: 106,
      topBreakoutVideos: [
        record('v1', { title: 'Breakout', channelId: 'UCa', channelTitle: 'Channel UCa', views: 500, medianChannelViews: 200, outlierRatio: 2.5, isBreakout: true, visualStyle: 'Contrarian High-Contrast Amber', performanceCategory: 'breakout' }),
        record('v2', { channelId: 'UCb', channelTitle: 'Channel UCb', views: 30, medianChannelViews: 30, outlierRatio: 1, thumbnailUrl: 'h2', visualStyle: 'Minimalist Split Comparison ($X vs $Y)' }),
      ],
      underperformingVideos: [
        record('v3', { channelId: 'UCa', channelTitle: 'Channel UCa', views: 100, medianChannelViews: 200, outlierRatio: 0.5, thumbnailUrl: 'd3', visualStyle: 'Bold Typography + Shock Emoji', performanceCategory: 'underperformer' }),
        record('v4', { channelId: 'UCc', channelTitle: 'Channel UCc', views: 20_000, medianChannelViews: 25_000, outlierRatio: 0.8, thumbnailUrl: '', visualStyle: 'Proof & Analytics Screen Capture' }),
      ],
      channelsSummary: [
        { channelId: 'UCc', channelTitle: 'Unknown Channel', uploadPlaylistId: '', totalVideosAnalyzed: 20, medianViews: 25_000, breakoutVideosCount: 0, subscribersEstimate: '100K+ Subs' },
        { channelId: 'UCa', channelTitle: 'Alpha', uploadPlaylistId: 'UUa', totalVideosAnalyzed: 20, medianViews: 200, breakoutVideosCount: 0, subscribersEstimate: '1235K Subs' },
        { channelId: 'UCb', channelTitle: 'Beta', uploadPlaylistId: 'UUb', totalVideosAnalyzed: 20, medianViews: 30, breakoutVideosCount: 0, subscribersEstimate: '2K Subs' },
      ],
      dominantThumbnailStyles: liveStyleShares(),
    })
  })

  it('sends no publishedAt for all-time and encodes the keyword', async () => {
    const routes = smallNiche()
    const search = routes[url.search('AI tools', CUTOFF)] as Route
    serve({ ...routes, [url.search('AI & "tools"/ü', undefined)]: search })
    await fetchKeywordAudit('AI & "tools"/ü', KEY, 'all-time')
    expect(fake.urls[0]).toBe(`https://www.googleapis.com/youtube/v3/search?part=snippet&type=video&q=AI%20%26%20%22tools%22%2F%C3%BC&maxResults=50&key=${KEY}`)
  })

  // Each case changes the small niche and checks what it must change.
  it.each<[string, (routes: Record<string, Route>) => void, (report: NicheReport) => void]>([
    [
      'a channel whose uploads answer fails keeps 25,000 and still reports 20 analysed',
      (r) => void (r[url.auditUploads('UUa')] = { status: 500, text: 'oops' }),
      (report) => {
        expect(report.channelsSummary.find((s) => s.channelId === 'UCa')).toMatchObject({ medianViews: 25_000, totalVideosAnalyzed: 20 })
        expect(report.quotaUnitsConsumed).toBe(105)
      },
    ],
    [
      'a network failure on one channel leaves it at 25,000 and does not sink the audit',
      (r) => void (r[url.auditUploadViews(['a1', 'a2', 'a3'])] = new TypeError('Failed to fetch')),
      (report) => {
        expect(report.channelsSummary.find((s) => s.channelId === 'UCa')?.medianViews).toBe(25_000)
        expect(report.quotaUnitsConsumed).toBe(106)
      },
    ],
    [
      'an uploads page without video ids sends no view request',
      (r) => void (r[url.auditUploads('UUa')] = ok(list('playlistItem', [{ kind: 'youtube#playlistItem', snippet: { resourceId: { videoId: '' } } }]))),
      (report) => {
        expect(fake.urls).not.toContain(url.auditUploadViews(['a1', 'a2', 'a3']))
        expect(report.quotaUnitsConsumed).toBe(105)
      },
    ],
    [
      'an upper-middle view count of 0 gives 25,000',
      (r) => void (r[url.auditUploadViews(['a1', 'a2', 'a3'])] = ok(list('video', [viewsItem('a1', 0), viewsItem('a2', 0), viewsItem('a3', 9)]))),
      (report) => expect(report.channelsSummary.find((s) => s.channelId === 'UCa')?.medianViews).toBe(25_000),
    ],
    [
      'a failed channel batch counts as no channels: every video gets a substitute baseline',
      (r) => void (r[url.channelBatch(['UCa', 'UCb', 'UCc'])] = { status: 403, body: apiDisabled }),
      (report) => {
        expect(report.channelsSummary).toEqual([])
        expect(report.quotaUnitsConsumed).toBe(102)
        expect([...report.topBreakoutVideos, ...report.underperformingVideos].map((v) => v.medianChannelViews)).toEqual([10_000, 10_000, 10_000, 10_000])
      },
    ],
    [
      'channels without uploads playlists cost exactly 102 units',
      (r) =>
        void (r[url.channelBatch(['UCa', 'UCb', 'UCc'])] = ok(list('channel', [channelItem('UCa', undefined), channelItem('UCb', undefined), channelItem('UCc', undefined)]))),
      (report) => {
        expect(report.quotaUnitsConsumed).toBe(102)
        expect(fake.urls).toHaveLength(3)
      },
    ],
    [
      'a missing view count reads as 0 and a missing title as "Untitled Video"',
      (r) =>
        void (r[url.searchStats(['v1', 'v2', 'v3', 'v4'])] = ok(
          list('video', [{ kind: 'youtube#video', id: 'v1', snippet: { channelId: 'UCa' }, statistics: {} }]),
        )),
      (report) => {
        expect(report.totalVideosScanned).toBe(1)
        // Nothing beat its channel, so the one video is re-scored for the outlier list.
        expect(report.underperformingVideos[0]).toMatchObject({ id: 'v1', title: 'Untitled Video', channelTitle: 'Creator', views: 0, outlierRatio: 0, publishedAt: NOW.toISOString(), thumbnailUrl: '' })
        expect(report.topBreakoutVideos[0]).toMatchObject({ id: 'v1', title: 'Live Video', medianChannelViews: 5000, isBreakout: true })
      },
    ],
    [
      'an empty statistics answer counts the search items as scanned',
      (r) => void (r[url.searchStats(['v1', 'v2', 'v3', 'v4'])] = ok({ kind: 'youtube#videoListResponse' })),
      (report) => {
        expect(report.totalVideosScanned).toBe(4)
        expect(report.topBreakoutVideos).toEqual([])
      },
    ],
  ])('%s', async (_label, change, check) => {
    const routes = smallNiche()
    change(routes)
    serve(routes)
    check(await fetchKeywordAudit('AI tools', KEY))
  })

  it('measures videos outside the first 15 channels against 20,000 or 10,000', async () => {
    const channels = Array.from({ length: 16 }, (_, i) => `UC${String(i).padStart(2, '0')}`)
    serve({
      [url.search('x', CUTOFF)]: ok(list('search', [...channels.map((c, i) => searchItem(`v${i}`, c)), searchItem('w', 'UC15')])),
      [url.searchStats([...channels.map((_, i) => `v${i}`), 'w'])]: ok(list('video', [videoItem('v15', 'UC15', 60_000), videoItem('w', 'UC15', 50_000)])),
      [url.channelBatch(channels.slice(0, 15))]: ok(list('channel', [])),
    })
    const report = await fetchKeywordAudit('x', KEY)
    expect(report.topBreakoutVideos.map((v) => [v.id, v.medianChannelViews, v.outlierRatio])).toEqual([
      ['w', 10_000, 5],
      ['v15', 20_000, 3],
    ])
  })

  it('lists every video against the substitute baseline when none scores 1 or more, unsorted and at most 40', async () => {
    const ids = Array.from({ length: 45 }, (_, i) => `v${i}`)
    // Views fall then rise, so any sorting would show.
    const views = ids.map((_, i) => (i % 2 === 0 ? 9000 - i * 100 : 21_000 + i * 10))
    serve({
      [url.search('x', CUTOFF)]: ok(list('search', ids.map((id) => searchItem(id, 'UCz')))),
      [url.searchStats(ids)]: ok(list('video', ids.map((id, i) => videoItem(id, 'UCz', views[i])))),
      [url.channelBatch(['UCz'])]: ok(list('channel', [channelItem('UCz', undefined)])),
    })
    const report = await fetchKeywordAudit('x', KEY)
    expect(report.topBreakoutVideos.map((v) => v.id)).toEqual(ids.slice(0, 40))
    for (const [i, video] of report.topBreakoutVideos.entries()) {
      const baseline = (views[i] ?? 0) > 20_000 ? Math.floor((views[i] ?? 0) / 2.5) : 5000
      expect(video).toMatchObject({ medianChannelViews: baseline, outlierRatio: Number(((views[i] ?? 0) / baseline).toFixed(2)), isBreakout: true, performanceCategory: 'breakout' })
      expect(video.visualStyle).toBe(['Contrarian High-Contrast Amber', 'Minimalist Split Comparison ($X vs $Y)', 'Bold Typography + Shock Emoji', 'Proof & Analytics Screen Capture'][i % 4])
    }
    // Sorted by the rounded ratio; equal rounded ratios keep the answer order.
    const rounded = views.map((v) => Number((v / 25_000).toFixed(2)))
    const lowest = [...ids.keys()].sort((a, b) => (rounded[a] ?? 0) - (rounded[b] ?? 0)).slice(0, 10)
    expect(report.underperformingVideos.map((v) => v.id)).toEqual(lowest.map((i) => `v${i}`))
    expect(report.underperformingVideos.every((v) => v.medianChannelViews === 25_000)).toBe(true)
  })

  it('keeps the answer order among equal ratios in both lists', async () => {
    const ids = ['t1', 't2', 't3', 's1', 's2', 's3']
    const views = [60_000, 90_000, 60_000, 5_000, 2_500, 5_000]
    serve({
      [url.search('x', CUTOFF)]: ok(list('search', ids.map((id) => searchItem(id, 'UCz')))),
      [url.searchStats(ids)]: ok(list('video', ids.map((id, i) => videoItem(id, 'UCz', views[i])))),
      [url.channelBatch(['UCz'])]: ok(list('channel', [channelItem('UCz', 'UUz')])),
      [url.auditUploads('UUz')]: ok(list('playlistItem', [playlistItem('u1')])),
      [url.auditUploadViews(['u1'])]: ok(list('video', [viewsItem('u1', 10_000)])),
    })
    const report = await fetchKeywordAudit('x', KEY)
    expect(report.topBreakoutVideos.map((v) => v.id)).toEqual(['t2', 't1', 't3'])
    expect(report.underperformingVideos.map((v) => v.id)).toEqual(['s2', 's1', 's3'])
  })

  it.each<[string, Record<string, Route>, string | RegExp, number]>([
    ['the search refused for quota', { [url.search('x', CUTOFF)]: { status: 403, body: quotaExceeded } }, `YouTube API Error: ${quotaExceeded.error.message}`, 100],
    ['an invalid key', { [url.search('x', CUTOFF)]: { status: 400, body: keyInvalid } }, 'YouTube API Error: API key not valid. Please pass a valid API key.', 100],
    ['a search error body that is not JSON', { [url.search('x', CUTOFF)]: { status: 503, text: 'upstream' } }, 'YouTube API Error: Service Unavailable', 100],
    ['a search without results', { [url.search('x', CUTOFF)]: ok({ kind: 'youtube#searchListResponse', items: [] }) }, 'No YouTube videos found for topic: "x"', 100],
    ['a search network failure', { [url.search('x', CUTOFF)]: new TypeError('Failed to fetch') }, 'Failed to fetch', 100],
    [
      'a failed statistics answer',
      { [url.search('x', CUTOFF)]: ok(list('search', [searchItem('v1', 'UCa')])), [url.searchStats(['v1'])]: { status: 403, body: apiDisabled } },
      `YouTube Video Stats Error: ${apiDisabled.error.message}`,
      101,
    ],
    [
      'a channel batch network failure',
      {
        [url.search('x', CUTOFF)]: ok(list('search', [searchItem('v1', 'UCa')])),
        [url.searchStats(['v1'])]: ok(list('video', [videoItem('v1', 'UCa', 1)])),
        [url.channelBatch(['UCa'])]: new TypeError('Load failed'),
      },
      'Load failed',
      102,
    ],
  ])('raises for %s, with the units spent kept on the meter', async (_label, routes, message, units) => {
    serve(routes)
    const meter = newQuotaMeter()
    await expect(fetchKeywordAudit('x', KEY, 'current-year', { meter })).rejects.toThrow(message)
    expect(meter.units).toBe(units)
  })

  it('returns the demo report without a key and sends nothing', async () => {
    expect(await fetchKeywordAudit('crypto', '')).toEqual(buildDemoNicheReport('crypto'))
    expect(fake.urls).toEqual([])
  })
})

describe('fetchCompetitorScan', () => {
  const A = 'UCaaaaaaaaaaaaaaaaaaaaaa'
  const B = 'UCbbbbbbbbbbbbbbbbbbbbbb'
  const X = 'UCxxxxxxxxxxxxxxxxxxxxxx'
  const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString()

  function rivals(): Record<string, Route> {
    return {
      [url.handle('alpha')]: ok(list('channel', [{ kind: 'youtube#channel', id: A }])),
      [url.channelBatch([A, B])]: ok(list('channel', [channelItem(A, 'UUa', '240000', 'Alpha'), channelItem(X, undefined), channelItem(B, 'UUb', undefined, 'Beta')])),
      [url.scanUploads('UUa')]: ok(list('playlistItem', ['a1', 'a2', 'a3', 'a4'].map((id) => playlistItem(id)))),
      [url.scanStats(['a1', 'a2', 'a3', 'a4'])]: ok(
        list('video', [
          videoItem('a1', A, 1000, { publishedAt: ago(14 * DAY) }),
          videoItem('a2', A, 100),
          videoItem('a3', A, 250),
          videoItem('a4', A, 50, { title: '' }),
        ]),
      ),
      [url.scanUploads('UUb')]: ok(list('playlistItem', ['b1', 'b2', 'b3'].map((id) => playlistItem(id)))),
      [url.scanStats(['b1', 'b2', 'b3'])]: ok(
        list('video', [
          videoItem('b1', B, 600, { publishedAt: ago(14 * DAY + 1), thumbnails: { default: { url: 'd-b1' }, high: { url: 'h-b1' } } }),
          videoItem('b2', B, 200),
          videoItem('b3', B, 100, { publishedAt: '' }),
        ]),
      ),
    }
  }

  it('scans resolved and given channels one after another and builds the exact report', async () => {
    serve(rivals())
    const report = await fetchCompetitorScan(['@alpha', ` ${B} `, '', '@ghost'], KEY)
    expect(fake.urls).toEqual([
      url.handle('alpha'),
      url.handle('ghost'),
      url.channelBatch([A, B]),
      url.scanUploads('UUa'),
      url.scanStats(['a1', 'a2', 'a3', 'a4']),
      url.scanUploads('UUb'),
      url.scanStats(['b1', 'b2', 'b3']),
    ])
    const video = (id: string, channelId: string, channelTitle: string, fields: Partial<VideoRecord>): VideoRecord =>
      record(id, { channelId, channelTitle, performanceCategory: 'underperformer', ...fields })
    expect(report).toEqual<NicheReport>({
      nicheKeyword: '',
      channelsCount: 2,
      totalVideosScanned: 5,
      // Three look-ups (one of them empty, sent nowhere), the batch, two requests per scanned channel.
      quotaUnitsConsumed: 8,
      topBreakoutVideos: [
        video('a1', A, 'Alpha', { publishedAt: ago(14 * DAY), views: 1000, medianChannelViews: 250, outlierRatio: 4, isBreakout: true, visualStyle: 'Contrarian High-Contrast Amber', performanceCategory: 'breakout' }),
        video('b1', B, 'Beta', { publishedAt: ago(14 * DAY + 1), views: 600, medianChannelViews: 200, outlierRatio: 3, thumbnailUrl: 'd-b1', visualStyle: 'Bold Typography + Shock Emoji', performanceCategory: 'breakout' }),
      ],
      underperformingVideos: [
        video('a4', A, 'Alpha', { title: 'Untitled', views: 50, medianChannelViews: 250, outlierRatio: 0.2, visualStyle: 'Proof & Analytics Screen Capture' }),
        video('a2', A, 'Alpha', { views: 100, medianChannelViews: 250, outlierRatio: 0.4, visualStyle: 'Minimalist Split Comparison ($X vs $Y)' }),
        video('b3', B, 'Beta', { publishedAt: '', views: 100, medianChannelViews: 200, outlierRatio: 0.5, visualStyle: 'Contrarian High-Contrast Amber' }),
      ],
      channelsSummary: [
        { channelId: A, channelTitle: 'Alpha', uploadPlaylistId: 'UUa', totalVideosAnalyzed: 4, medianViews: 250, breakoutVideosCount: 1, subscribersEstimate: '240K Subs' },
        { channelId: B, channelTitle: 'Beta', uploadPlaylistId: 'UUb', totalVideosAnalyzed: 3, medianViews: 200, breakoutVideosCount: 0, subscribersEstimate: '100K+ Subs' },
      ],
      dominantThumbnailStyles: liveStyleShares(),
    })
  })

  it('falls back to the two default channels when no handle resolves, after 10 + 1 units', async () => {
    const handles = Array.from({ length: 12 }, (_, i) => `@nobody${i}`)
    const defaults = ['UC_x5XG1OV2P6uZZ5FSM9Ttw', 'UCBJycsmduvYEL83R_U4JriQ']
    serve({ [url.channelBatch(defaults)]: ok({ kind: 'youtube#channelListResponse', pageInfo: { totalResults: 0 } }) })
    const report = await fetchCompetitorScan(handles, KEY)
    expect(fake.urls).toEqual([...handles.slice(0, 10).map((h) => url.handle(h.slice(1))), url.channelBatch(defaults)])
    expect(report).toMatchObject({ channelsCount: 0, totalVideosScanned: 0, quotaUnitsConsumed: 11, topBreakoutVideos: [], underperformingVideos: [], channelsSummary: [] })
  })

  it.each<[string, string, number, boolean]>([
    ['published exactly 14 days ago', ago(14 * DAY), 3, true],
    ['published 14 days and 1 ms ago', ago(14 * DAY + 1), 3, false],
    ['ratio 2.5, published 20 days ago', ago(20 * DAY), 2.5, false],
    ['ratio 2, published today', ago(0), 2, true],
    ['without a date', '', 3, false],
    ['with an unreadable date', 'last Tuesday', 3, false],
  ])('a video %s: isBreakout as the window says, listed as a breakout by ratio', async (_label, publishedAt, ratio, recent) => {
    serve({
      [url.channelBatch([A])]: ok(list('channel', [channelItem(A, 'UUa')])),
      [url.scanUploads('UUa')]: ok(list('playlistItem', ['t', 'm1', 'm2'].map((id) => playlistItem(id)))),
      [url.scanStats(['t', 'm1', 'm2'])]: ok(list('video', [videoItem('t', A, ratio * 100, { publishedAt }), videoItem('m1', A, 100), videoItem('m2', A, 100)])),
    })
    const report = await fetchCompetitorScan([A], KEY)
    expect(report.topBreakoutVideos).toHaveLength(1)
    expect(report.topBreakoutVideos[0]).toMatchObject({ id: 't', outlierRatio: ratio, isBreakout: recent, performanceCategory: 'breakout', publishedAt })
    expect(report.channelsSummary[0]?.breakoutVideosCount).toBe(recent ? 1 : 0)
  })

  it.each<[string, Record<string, Route>, number]>([
    ['an uploads answer that is not a success', { [url.scanUploads('UUa')]: { status: 404, body: { error: { message: 'playlistNotFound' } } } }, 4],
    ['an uploads answer without items', { [url.scanUploads('UUa')]: ok({ kind: 'youtube#playlistItemListResponse', items: [] }) }, 4],
    ['a statistics answer that is not a success', { [url.scanStats(['a1'])]: { status: 500, text: '' } }, 5],
  ])('skips a channel on %s', async (_label, override, units) => {
    serve({
      [url.channelBatch([A, B])]: ok(list('channel', [channelItem(A, 'UUa'), channelItem(B, 'UUb')])),
      [url.scanUploads('UUa')]: ok(list('playlistItem', [playlistItem('a1')])),
      [url.scanStats(['a1'])]: ok(list('video', [videoItem('a1', A, 5)])),
      [url.scanUploads('UUb')]: ok(list('playlistItem', [playlistItem('b1')])),
      [url.scanStats(['b1'])]: ok(list('video', [videoItem('b1', B, 0)])),
      ...override,
    })
    const report = await fetchCompetitorScan([A, B], KEY)
    expect(report.channelsSummary.map((s) => s.channelId)).toEqual([B])
    // A channel whose uploads all have 0 views is measured against 1.
    expect(report.channelsSummary[0]?.medianViews).toBe(1)
    expect(report.underperformingVideos[0]).toMatchObject({ id: 'b1', outlierRatio: 0 })
    expect(report.quotaUnitsConsumed).toBe(units)
  })

  it.each<[string, Route, string]>([
    ['a failed channel batch', { status: 400, body: keyInvalid }, 'YouTube API Error: API key not valid. Please pass a valid API key.'],
    ['a channel batch network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('raises on %s', async (_label, answer, message) => {
    serve({ [url.channelBatch([A])]: answer })
    await expect(fetchCompetitorScan([A], KEY)).rejects.toThrow(message)
  })

  it('raises a network failure of an uploads request', async () => {
    serve({ [url.channelBatch([A])]: ok(list('channel', [channelItem(A, 'UUa')])), [url.scanUploads('UUa')]: new TypeError('Failed to fetch') })
    await expect(fetchCompetitorScan([A], KEY)).rejects.toThrow('Failed to fetch')
  })

  it('cuts to 15 outliers and 5 shortfalls, counting both lists before the cut', async () => {
    const ids = Array.from({ length: 41 }, (_, i) => `v${i}`)
    // 13 middle videos at 100 make the baseline 100; 20 above 2, 8 at or below 0.6.
    const views = ids.map((_, i) => (i < 20 ? 200 + i * 10 : i < 28 ? 5 * (i - 19) : 100))
    serve({
      [url.channelBatch([A])]: ok(list('channel', [channelItem(A, 'UUa')])),
      [url.scanUploads('UUa')]: ok(list('playlistItem', ids.map((id) => playlistItem(id)))),
      [url.scanStats(ids)]: ok(list('video', ids.map((id, i) => videoItem(id, A, views[i])))),
    })
    const report = await fetchCompetitorScan([A], KEY)
    expect(report.totalVideosScanned).toBe(28)
    expect(report.topBreakoutVideos.map((v) => v.id)).toEqual(ids.slice(5, 20).reverse())
    expect(report.underperformingVideos.map((v) => v.id)).toEqual(['v20', 'v21', 'v22', 'v23', 'v24'])
    expect(report.channelsSummary[0]?.totalVideosAnalyzed).toBe(41)
  })
})

describe('buildDemoNicheReport', () => {
  const photo = (id: string) => `https://images.unsplash.com/${id}?auto=format&fit=crop&w=400&q=80`
  const daysAgo = (days: number) => new Date(NOW.getTime() - days * DAY).toISOString()

  it('holds every demo record', () => {
    expect(buildDemoNicheReport('')).toEqual<NicheReport>({
      nicheKeyword: 'SaaS & Solopreneur Tech',
      channelsCount: 3,
      totalVideosScanned: 150,
      quotaUnitsConsumed: 3,
      topBreakoutVideos: [
        { id: 'dQw4w9WgXcQ', title: 'How I Built a $50K/Month SaaS in 7 Days with BYOK', channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw', channelTitle: 'Tech Builder Pro', publishedAt: daysAgo(3), views: 450_000, medianChannelViews: 35_000, outlierRatio: 12.8, thumbnailUrl: photo('photo-1550745165-9bc0b252726f'), isBreakout: true, visualStyle: 'Contrarian High-Contrast Amber', performanceCategory: 'breakout' },
        { id: '3JZ_D3ELwOQ', title: 'Why Everyone Is Quitting Metered Software in 2026 (The BYOK Revolution)', channelId: 'UCBJycsmduvYEL83R_U4JriQ', channelTitle: 'Creator Blueprint', publishedAt: daysAgo(5), views: 280_000, medianChannelViews: 40_000, outlierRatio: 7, thumbnailUrl: photo('photo-1618005182384-a83a8bd57fbe'), isBreakout: true, visualStyle: 'Minimalist Split Comparison ($X vs $Y)', performanceCategory: 'breakout' },
        { id: 'L_LUpnjgPso', title: 'How 1-Unit YouTube API Batching Solves Quota Limits Forever', channelId: 'UCWv7vMbMWH4-V0ZXgPZEP8Q', channelTitle: 'API Masterclass', publishedAt: daysAgo(7), views: 195_000, medianChannelViews: 30_000, outlierRatio: 6.5, thumbnailUrl: photo('photo-1526374965328-7f61d4dc18c5'), isBreakout: true, visualStyle: 'Proof & Analytics Screen Capture', performanceCategory: 'breakout' },
      ],
      underperformingVideos: [
        { id: 'und1', title: 'General Update on My Channel & Weekly Coding Thoughts', channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw', channelTitle: 'Tech Builder Pro', publishedAt: daysAgo(10), views: 8_200, medianChannelViews: 35_000, outlierRatio: 0.23, thumbnailUrl: photo('photo-1517694712202-14dd9538aa97'), isBreakout: false, visualStyle: 'Low Contrast Generic Face', performanceCategory: 'underperformer' },
        { id: 'und2', title: 'Podcast Episode #14: Talking About Tools and Software', channelId: 'UCBJycsmduvYEL83R_U4JriQ', channelTitle: 'Creator Blueprint', publishedAt: daysAgo(12), views: 11_500, medianChannelViews: 40_000, outlierRatio: 0.28, thumbnailUrl: photo('photo-1590602847861-f357a9332bbc'), isBreakout: false, visualStyle: 'Generic Mic & Headphone Photo', performanceCategory: 'underperformer' },
      ],
      channelsSummary: [
        { channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw', channelTitle: 'Tech Builder Pro', uploadPlaylistId: 'UU_x5XG1OV2P6uZZ5FSM9Ttw', totalVideosAnalyzed: 50, medianViews: 35_000, breakoutVideosCount: 4, subscribersEstimate: '240K Subs' },
        { channelId: 'UCBJycsmduvYEL83R_U4JriQ', channelTitle: 'Creator Blueprint', uploadPlaylistId: 'UUBJycsmduvYEL83R_U4JriQ', totalVideosAnalyzed: 50, medianViews: 40_000, breakoutVideosCount: 3, subscribersEstimate: '180K Subs' },
        { channelId: 'UCWv7vMbMWH4-V0ZXgPZEP8Q', channelTitle: 'API Masterclass', uploadPlaylistId: 'UUWv7vMbMWH4-V0ZXgPZEP8Q', totalVideosAnalyzed: 50, medianViews: 30_000, breakoutVideosCount: 2, subscribersEstimate: '95K Subs' },
      ],
      dominantThumbnailStyles: [
        { style: 'Contrarian High-Contrast Amber', percentage: 45 },
        { style: 'Minimalist Split Comparison ($X vs $Y)', percentage: 30 },
        { style: 'Proof & Analytics Screen Capture', percentage: 15 },
        { style: 'Bold Typography + Shock Emoji', percentage: 10 },
      ],
    })
  })

  const AI = 'I Replaced My Entire Dev Team with 3 Gemini AI Agents'
  const SAAS = 'How I Built a $50K/Month SaaS in 7 Days with BYOK'
  const CRYPTO = 'How I Made €100,000 Trading Crypto Outliers (No Leverage)'
  const BYOK = 'Why Everyone Is Quitting Metered Software in 2026 (The BYOK Revolution)'

  it.each<[string, string, string]>([
    ['AI tools', AI, BYOK],
    ['Workflow AUTOMATION', AI, BYOK],
    ['oil painting', AI, BYOK],
    ['Personal Finance', SAAS, CRYPTO],
    ['crypto AI bots', AI, CRYPTO],
    ['woodworking', SAAS, BYOK],
  ])('keyword %j gets the matching titles', (keyword, first, second) => {
    const report = buildDemoNicheReport(keyword)
    expect(report.nicheKeyword).toBe(keyword)
    expect(report.topBreakoutVideos.map((v) => v.title)).toEqual([first, second, 'How 1-Unit YouTube API Batching Solves Quota Limits Forever'])
  })

  it('is built fresh on every call', () => {
    const first = buildDemoNicheReport('x')
    first.topBreakoutVideos.pop()
    expect(buildDemoNicheReport('x').topBreakoutVideos).toHaveLength(3)
  })
})
