// The dashboard's pure helpers: compact counts, dates, multipliers, recent
// searches, the explorer list, the overview figures, the filters and badges,
// the telemetry figures and the CSV export.
import { describe, expect, it } from 'vitest'
import { formatCompactCount, formatMultiplier, formatPublishedDate, plainMessage, videoMultiplier } from '@/lib/format'
import { buildOutlierCsv, csvField, outlierCsvFileName } from '@/lib/outlierCsv'
import { parseCsv } from './support/csv'
import { channel, report, video } from './support/dashboardRecords'
import { RECENT_SEARCHES_KEY, readRecentSearches, withRecentSearch, writeRecentSearches } from '@/lib/recentSearches'
import {
  explorerVideos,
  filterOutliers,
  fixedGrowthBrief,
  multiplierTone,
  overviewFigures,
  passesFilter,
  telemetrySummary,
} from '@/lib/reportViews'

describe('compact counts, multipliers and dates', () => {
  it.each([
    [0, '0'],
    [420, '420'],
    [999, '999'],
    [1000, '1.0K'],
    [8500, '8.5K'],
    [25_000, '25.0K'],
    [999_999, '1000.0K'],
    [1_000_000, '1.0M'],
    [1_250_000, '1.3M'],
    [Number.NaN, '0'],
  ])('%d reads %s', (n, text) => {
    expect(formatCompactCount(n)).toBe(text)
  })

  it.each([
    [0, 1],
    [undefined, 1],
    [0.23, 0.23],
    [12.8, 12.8],
  ])('ratio %s is multiplier %s', (ratio, m) => {
    expect(videoMultiplier({ outlierRatio: ratio })).toBe(m)
  })

  it('formats multipliers with one decimal and dates in US English', () => {
    expect(formatMultiplier(7)).toBe('7.0')
    expect(formatMultiplier(12.84)).toBe('12.8')
    expect(formatPublishedDate('2026-01-05T12:00:00Z', 'UTC')).toBe('Jan 5, 2026')
    expect(formatPublishedDate('2026-01-05T03:00:00Z', 'America/New_York')).toBe('Jan 4, 2026')
    expect(formatPublishedDate('', 'UTC')).toBe('')
    expect(formatPublishedDate('not a date', 'UTC')).toBe('')
  })
})

describe('service messages', () => {
  it.each([
    ['exceeded your <a href="/youtube/v3/getting-started#quota">quota</a>.', 'exceeded your quota.'],
    ['Tom &amp; Jerry &quot;quoted&quot; &lt;b&gt;', 'Tom & Jerry "quoted" <b>'],
    ['plain', 'plain'],
  ])('%j reads %j', (message, text) => {
    expect(plainMessage(message)).toBe(text)
  })
})

describe('recent searches', () => {
  it('keeps one entry per case-folded text, newest first, written as last typed', () => {
    let list = withRecentSearch([], 'Chess Openings')
    list = withRecentSearch(list, 'cooking')
    list = withRecentSearch(list, '  chess openings ')
    expect(list).toEqual(['chess openings', 'cooking'])
    expect(withRecentSearch(list, '   ')).toEqual(list)
  })

  it('drops the oldest at the ninth distinct search', () => {
    let list: string[] = []
    for (let i = 1; i <= 9; i++) list = withRecentSearch(list, `topic ${i}`)
    expect(list).toHaveLength(8)
    expect(list[0]).toBe('topic 9')
    expect(list).not.toContain('topic 1')
  })

  it('reads an unreadable value as empty and ignores a failing write', () => {
    const values = new Map<string, string>()
    const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) }
    writeRecentSearches(['a', 'b'], storage)
    expect(readRecentSearches(storage)).toEqual(['a', 'b'])
    values.set(RECENT_SEARCHES_KEY, '{not json')
    expect(readRecentSearches(storage)).toEqual([])
    values.set(RECENT_SEARCHES_KEY, '{"a":1}')
    expect(readRecentSearches(storage)).toEqual([])
    const full = { getItem: () => null, setItem: () => { throw new Error('quota') } }
    expect(() => writeRecentSearches(['x'], full)).not.toThrow()
  })
})

describe('explorer list', () => {
  const a1 = video({ id: 'a1', channelTitle: 'Channel A' })
  const a2 = video({ id: 'a2', channelTitle: 'CHANNEL a', channelId: '' })
  const b1 = video({ id: 'b1', channelTitle: 'Renamed B', channelId: 'UCbbbbbbbbbbbbbbbbbbbbbb' })
  const c1 = video({ id: 'c1', channelTitle: 'Channel C', channelId: '' })
  const r = report({
    topBreakoutVideos: [a1, a2, b1, c1],
    channelsSummary: [
      channel(),
      channel({ channelId: 'UCbbbbbbbbbbbbbbbbbbbbbb', channelTitle: 'Channel B' }),
      channel({ channelId: 'UCdddddddddddddddddddddd', channelTitle: 'Channel D' }),
      channel({ channelId: '', channelTitle: 'Channel E' }),
    ],
  })

  it.each([
    ['no report', null, 0, []],
    ['all channels', r, -1, ['a1', 'a2', 'b1', 'c1']],
    ['title ignoring case', r, 0, ['a1', 'a2']],
    ['channel id', r, 1, ['b1']],
    ['a channel without outliers shows all', r, 2, ['a1', 'a2', 'b1', 'c1']],
    ['an index without a summary shows all', r, 9, ['a1', 'a2', 'b1', 'c1']],
    ['an empty channel id matches no empty id', r, 3, ['a1', 'a2', 'b1', 'c1']],
  ] as const)('%s', (_name, rep, index, ids) => {
    expect(explorerVideos(rep, index).map((v) => v.id)).toEqual(ids)
  })
})

describe('overview figures', () => {
  it('falls back when the report states nothing', () => {
    const f = overviewFigures(report(), -1)
    expect(f).toMatchObject({
      selected: null,
      title: 'All Niche Competitors (10 Top Channels)',
      subtitle: 'Aggregating 10 Discovered Competitors',
      scanLine: '50 Total Live Videos Analyzed',
      icon: 'lucide:layers',
      videosScanned: 50,
      videosScannedCaption: 'Across 10 Channels',
      baselineFigure: '25.0K',
      baselineCaption: 'Niche Average Median',
      breakoutCount: 0,
      peakMultiplier: '1.0x',
    })
  })

  it('averages the channel medians, counting 0 as 25,000, and narrows only the header and baseline', () => {
    const r = report({
      totalVideosScanned: 150,
      channelsCount: 3,
      topBreakoutVideos: [video({ outlierRatio: 12.8 }), video({ id: 'x', outlierRatio: 0 })],
      channelsSummary: [channel({ medianViews: 35_000 }), channel({ channelTitle: 'B', medianViews: 0, subscribersEstimate: '', totalVideosAnalyzed: 0 })],
    })
    expect(overviewFigures(r, -1)).toMatchObject({ baselineFigure: '30.0K', breakoutCount: 2, peakMultiplier: '12.8x', videosScannedCaption: 'Across 3 Channels' })
    const one = overviewFigures(r, 1)
    expect(one).toMatchObject({
      title: 'B',
      subtitle: '10K+ Subs',
      scanLine: '20 Videos Scanned',
      icon: 'lucide:youtube',
      baselineFigure: '8.5K',
      baselineCaption: 'Channel View Median',
      breakoutCount: 2,
      peakMultiplier: '12.8x',
    })
    expect(overviewFigures(r, 0).baselineFigure).toBe('35.0K')
  })
})

describe('filters and badges', () => {
  it.each([
    [2, 'viral', true],
    [1.99, 'viral', false],
    [4, 'super', true],
    [3.99, 'super', false],
    [0.79, 'flopped', true],
    [0.8, 'flopped', false],
    [0.1, 'all', true],
  ] as const)('multiplier %s under %s: %s', (m, filter, listed) => {
    expect(passesFilter(m, filter)).toBe(listed)
  })

  it('lists a ratio of 0 as multiplier 1: under all only, with a grey badge', () => {
    const zero = [video({ outlierRatio: 0 })]
    expect(['all', 'viral', 'super', 'flopped'].map((f) => filterOutliers(zero, f as never).length)).toEqual([1, 0, 0, 0])
    expect(multiplierTone(videoMultiplier(zero[0]!))).toBe('neutral')
  })

  it.each([
    [4, 'purple'],
    [3.99, 'orange'],
    [2, 'orange'],
    [1.2, 'emerald'],
    [1.19, 'neutral'],
  ] as const)('badge for %s is %s', (m, tone) => {
    expect(multiplierTone(m)).toBe(tone)
  })
})

describe('telemetry and brief', () => {
  it('counts 102 units without a report or with 0 stated, else the report units', () => {
    expect(telemetrySummary(null)).toEqual({
      youtubeUnitsUsed: 102,
      youtubeUnitsRemaining: 9898,
      geminiCalls: 3,
      geminiCostEstFormatted: '$0.0004',
      imageRenders: 2,
      imageCostEstFormatted: '$0.0400',
      monthlySavingsFormatted: '$149.00',
    })
    expect(telemetrySummary(report({ quotaUnitsConsumed: 0 })).youtubeUnitsUsed).toBe(102)
    expect(telemetrySummary(report({ quotaUnitsConsumed: 3 })).youtubeUnitsRemaining).toBe(9997)
  })

  it('writes the multiplier into the fixed pattern', () => {
    expect(fixedGrowthBrief({ outlierRatio: 0 }).pattern).toBe(
      'High velocity outlier performing at 1.0x channel baseline due to extreme visual curiosity and contrast hook.',
    )
    expect(fixedGrowthBrief({ outlierRatio: 6.5 }).angles).toHaveLength(5)
  })
})

describe('CSV export', () => {
  it.each([
    ['plain', 'plain'],
    ['a, b', '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['cr\r\nlf', '"cr\r\nlf"'],
    ['', ''],
  ])('field %j is written %j', (value, written) => {
    expect(csvField(value)).toBe(written)
  })

  it('writes the header and one CRLF-ended row per video that reads back to the same values', () => {
    const videos = [
      video({ id: 'dQw4w9WgXcQ', title: 'Commas, "quotes"\nand lines — ünïcödé 🎬', channelTitle: 'Chan, Inc', views: 450_000, medianChannelViews: 35_000, outlierRatio: 12.8 }),
      video({ id: 'zero', title: '=HYPERLINK("x")', views: 0, medianChannelViews: 0, outlierRatio: 0, publishedAt: '' }),
    ]
    const csv = buildOutlierCsv(videos)
    expect(csv.endsWith('\r\n')).toBe(true)
    expect(parseCsv(csv)).toEqual([
      ['Title', 'Channel', 'Views', 'Channel Median', 'Multiplier', 'Published', 'Video Link'],
      ['Commas, "quotes"\nand lines — ünïcödé 🎬', 'Chan, Inc', '450000', '35000', '12.8', '2026-01-05', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ'],
      // A title that reads like a formula is kept as text.
      ["'=HYPERLINK(\"x\")", 'Channel A', '0', '0', '1', '', 'https://www.youtube.com/watch?v=zero'],
    ])
  })

  it('writes only the header for no videos and names the file from the keyword', () => {
    expect(buildOutlierCsv([])).toBe('Title,Channel,Views,Channel Median,Multiplier,Published,Video Link\r\n')
    expect(outlierCsvFileName('Solopreneur SaaS & Tech')).toBe('outliers-solopreneur-saas-tech.csv')
    expect(outlierCsvFileName('  ***  ')).toBe('outliers.csv')
  })
})
