// Niche audits: a topic keyword or a list of competitor channels in, a scored
// niche report out. Every video is measured against its channel's usual view
// count (the baseline); videos far above it are outliers, those below it fell
// short. The operations keep no state: caching and the fall-back to the demo
// report when a live audit fails belong to the niche store.
import type { ChannelSummary, NicheReport, ThumbnailStyleShare, VideoRecord } from './nicheTypes'
import {
  answerItems,
  CHANNELS_PATH,
  countAt,
  isChannelId,
  itemTexts,
  newQuotaMeter,
  PLAYLIST_ITEMS_PATH,
  resolveChannelId,
  SEARCH_PATH,
  sendYouTubeRequest,
  textAt,
  VIDEOS_PATH,
  youtubeEnvironment,
  YouTubeApiError,
  youtubeRequestUrl,
  type QuotaMeter,
} from './youtube'

/** Thumbnail style labels, in rotation order; records take one by position (no image is analysed). */
export const VISUAL_STYLES = [
  'Contrarian High-Contrast Amber',
  'Minimalist Split Comparison ($X vs $Y)',
  'Bold Typography + Shock Emoji',
  'Proof & Analytics Screen Capture',
] as const

/** The style shares every live report carries. */
export function liveStyleShares(): ThumbnailStyleShare[] {
  return [
    { style: 'Contrarian High-Contrast Amber', percentage: 42 },
    { style: 'Minimalist Split Comparison ($X vs $Y)', percentage: 28 },
    { style: 'Bold Typography + Shock Emoji', percentage: 18 },
    { style: 'Proof & Analytics Screen Capture', percentage: 12 },
  ]
}

export const RECENCY_FILTERS = ['current-year', '12-months', '90-days', 'all-time'] as const
export const DEFAULT_RECENCY = 'current-year'

/** The channels a competitor scan falls back to when no entry resolves. */
export const DEFAULT_COMPETITOR_CHANNELS = ['UC_x5XG1OV2P6uZZ5FSM9Ttw', 'UCBJycsmduvYEL83R_U4JriQ'] as const

/** Baseline of a keyword-audit channel whose uploads could not be measured. */
export const DEFAULT_CHANNEL_BASELINE = 25_000

const DAY_MS = 86_400_000

/** A ratio rounded to two decimals by fixed-point formatting. */
export function roundRatio(value: number): number {
  return Number(value.toFixed(2))
}

function styleAt(position: number): string {
  return VISUAL_STYLES[position % VISUAL_STYLES.length] ?? VISUAL_STYLES[0]
}

/** The earliest publication instant for a recency value (ISO 8601 with milliseconds), or nothing. */
export function recencyCutoff(recency: string, now: Date = youtubeEnvironment.now()): string | undefined {
  switch (recency) {
    case 'current-year':
      return new Date(Date.UTC(now.getUTCFullYear(), 0, 1)).toISOString()
    case '12-months':
      return new Date(now.getTime() - 365 * DAY_MS).toISOString()
    case '90-days':
      return new Date(now.getTime() - 90 * DAY_MS).toISOString()
    default:
      return undefined
  }
}

/** "1235K Subs" from 1,234,567 subscribers; "100K+ Subs" when the channel shows none. */
export function subscriberLabel(channel: unknown): string {
  const raw = textAt(channel, 'statistics.subscriberCount')
  const count = Number.parseInt(raw, 10)
  // A count that is not a number is treated like a hidden one rather than printed as NaN.
  if (raw === '' || !Number.isFinite(count)) return '100K+ Subs'
  return `${Math.round(count / 1000)}K Subs`
}

function firstText(item: unknown, paths: readonly string[]): string {
  for (const path of paths) {
    const value = textAt(item, path)
    if (value !== '') return value
  }
  return ''
}

/** Views sorted ascending, the element at floor(n / 2): the upper middle for an even count. */
function upperMiddle(views: number[]): number | undefined {
  const sorted = [...views].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

/** Ties keep their order: the sort is stable. */
function byRatioDescending(a: VideoRecord, b: VideoRecord): number {
  return b.outlierRatio - a.outlierRatio
}

function byRatioAscending(a: VideoRecord, b: VideoRecord): number {
  return a.outlierRatio - b.outlierRatio
}

export interface AuditOptions {
  /**
   * The run's quota meter; a fresh one when not given. The report counts the
   * units this run added; a caller keeping the meter sees the units of a run
   * that raised, too.
   */
  meter?: QuotaMeter
}

async function keywordChannelBaseline(channel: unknown, apiKey: string, meter: QuotaMeter): Promise<number> {
  const uploads = textAt(channel, 'contentDetails.relatedPlaylists.uploads')
  if (uploads === '') return DEFAULT_CHANNEL_BASELINE
  try {
    const playlist = await sendYouTubeRequest(
      youtubeRequestUrl(PLAYLIST_ITEMS_PATH, [['part', 'snippet'], ['playlistId', uploads], ['maxResults', '20']], apiKey),
      meter,
    )
    if (!playlist.ok) return DEFAULT_CHANNEL_BASELINE
    const ids = itemTexts(playlist.data, 'snippet.resourceId.videoId')
    if (ids.length === 0) return DEFAULT_CHANNEL_BASELINE
    const stats = await sendYouTubeRequest(youtubeRequestUrl(VIDEOS_PATH, [['part', 'statistics'], ['id', ids.join(',')]], apiKey), meter)
    if (!stats.ok) return DEFAULT_CHANNEL_BASELINE
    const middle = upperMiddle(answerItems(stats.data).map((item) => countAt(item, 'statistics.viewCount')))
    return middle === undefined || middle === 0 ? DEFAULT_CHANNEL_BASELINE : middle
  } catch {
    // One channel's baseline never sinks the audit.
    return DEFAULT_CHANNEL_BASELINE
  }
}

/**
 * Scores the videos of a statistics answer against their channels' baselines
 * (a substitute baseline for channels without one) and sorts them into the
 * outlier list, best first, and the shortfall list, worst first. When nothing
 * beat its channel, the outlier list holds every video re-scored against a
 * looser yardstick, in answer order.
 */
export function scoreAuditVideos(
  videos: readonly unknown[],
  baselines: ReadonlyMap<string, number>,
  nowIso: string,
): { outliers: VideoRecord[]; shortfalls: VideoRecord[] } {
  let outliers: VideoRecord[] = []
  const shortfalls: VideoRecord[] = []
  videos.forEach((item, i) => {
    const views = countAt(item, 'statistics.viewCount')
    const channelId = textAt(item, 'snippet.channelId')
    const baseline = baselines.get(channelId) ?? (views > 50_000 ? Math.floor(views / 3) : 10_000)
    const ratio = roundRatio(views / baseline)
    const record: VideoRecord = {
      id: textAt(item, 'id'),
      title: textAt(item, 'snippet.title') || 'Untitled Video',
      channelId,
      channelTitle: textAt(item, 'snippet.channelTitle') || 'Creator',
      publishedAt: textAt(item, 'snippet.publishedAt') || nowIso,
      views,
      medianChannelViews: baseline,
      outlierRatio: ratio,
      thumbnailUrl: firstText(item, ['snippet.thumbnails.medium.url', 'snippet.thumbnails.high.url', 'snippet.thumbnails.default.url']),
      isBreakout: ratio >= 1.5,
      visualStyle: styleAt(i),
      performanceCategory: ratio >= 1.5 ? 'breakout' : ratio <= 0.6 ? 'underperformer' : 'median',
    }
    ;(ratio >= 1 ? outliers : shortfalls).push(record)
  })
  outliers.sort(byRatioDescending)
  shortfalls.sort(byRatioAscending)

  if (outliers.length === 0) {
    // Nothing beat its channel: show every video against a looser yardstick instead of an empty list.
    outliers = videos.map((item, i): VideoRecord => {
      const views = countAt(item, 'statistics.viewCount')
      const baseline = views > 20_000 ? Math.floor(views / 2.5) : 5_000
      return {
        id: textAt(item, 'id'),
        title: textAt(item, 'snippet.title') || 'Live Video',
        channelId: textAt(item, 'snippet.channelId'),
        channelTitle: textAt(item, 'snippet.channelTitle') || 'Creator',
        publishedAt: textAt(item, 'snippet.publishedAt') || nowIso,
        views,
        medianChannelViews: baseline,
        outlierRatio: roundRatio(views / baseline),
        thumbnailUrl: firstText(item, ['snippet.thumbnails.medium.url', 'snippet.thumbnails.high.url']),
        isBreakout: true,
        visualStyle: styleAt(i),
        performanceCategory: 'breakout',
      }
    })
  }
  return { outliers, shortfalls }
}

/**
 * The keyword audit: one search, the statistics of its videos, the first 15
 * channels and a baseline per channel from its latest 20 uploads. Without a
 * key it is the demo report and nothing is sent.
 */
export async function fetchKeywordAudit(
  keyword: string,
  apiKey: string,
  recency: string = DEFAULT_RECENCY,
  options: AuditOptions = {},
): Promise<NicheReport> {
  if (apiKey === '') return buildDemoNicheReport(keyword)
  const meter = options.meter ?? newQuotaMeter()
  const startUnits = meter.units
  const nowIso = youtubeEnvironment.now().toISOString()

  const cutoff = recencyCutoff(recency)
  const search = await sendYouTubeRequest(
    youtubeRequestUrl(
      SEARCH_PATH,
      [['part', 'snippet'], ['type', 'video'], ['q', keyword], ['maxResults', '50'], ...(cutoff === undefined ? [] : [['publishedAfter', cutoff] as const])],
      apiKey,
    ),
    meter,
  )
  if (!search.ok) throw new YouTubeApiError('YouTube API Error: ', search)
  const found = answerItems(search.data)
  if (found.length === 0) throw new Error(`No YouTube videos found for topic: "${keyword}"`)

  const videoIds = itemTexts(search.data, 'id.videoId').slice(0, 50)
  const channelOrder: string[] = []
  for (const item of found) {
    const channelId = textAt(item, 'snippet.channelId')
    // A result without a channel has nobody to measure against.
    if (channelId !== '' && !channelOrder.includes(channelId)) channelOrder.push(channelId)
  }

  const statsAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(VIDEOS_PATH, [['part', 'statistics,snippet'], ['id', videoIds.join(',')]], apiKey),
    meter,
  )
  if (!statsAnswer.ok) throw new YouTubeApiError('YouTube Video Stats Error: ', statsAnswer)
  const videos = answerItems(statsAnswer.data)

  const channelAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(CHANNELS_PATH, [['part', 'contentDetails,snippet,statistics'], ['id', channelOrder.slice(0, 15).join(',')]], apiKey),
    meter,
  )
  const channels = channelAnswer.ok ? answerItems(channelAnswer.data) : []

  const summaries: ChannelSummary[] = await Promise.all(
    channels.map(async (channel): Promise<ChannelSummary> => ({
      channelId: textAt(channel, 'id'),
      channelTitle: textAt(channel, 'snippet.title') || 'Unknown Channel',
      uploadPlaylistId: textAt(channel, 'contentDetails.relatedPlaylists.uploads'),
      totalVideosAnalyzed: 20,
      medianViews: await keywordChannelBaseline(channel, apiKey, meter),
      breakoutVideosCount: 0,
      subscribersEstimate: subscriberLabel(channel),
    })),
  )
  summaries.sort((a, b) => b.medianViews - a.medianViews)
  const baselines = new Map<string, number>()
  for (const summary of summaries) if (!baselines.has(summary.channelId)) baselines.set(summary.channelId, summary.medianViews)

  const { outliers, shortfalls } = scoreAuditVideos(videos, baselines, nowIso)

  return {
    nicheKeyword: keyword,
    channelsCount: summaries.length,
    totalVideosScanned: videos.length > 0 ? videos.length : found.length,
    quotaUnitsConsumed: meter.units - startUnits,
    topBreakoutVideos: outliers.slice(0, 40),
    underperformingVideos: shortfalls.slice(0, 10),
    channelsSummary: summaries,
    dominantThumbnailStyles: liveStyleShares(),
  }
}

/**
 * The competitor scan over up to 10 channel ids or handles, strictly one
 * request after another. Its report's `nicheKeyword` is left empty for the
 * caller to fill.
 */
export async function fetchCompetitorScan(handles: readonly string[], apiKey: string, options: AuditOptions = {}): Promise<NicheReport> {
  const meter = options.meter ?? newQuotaMeter()
  const startUnits = meter.units
  const now = youtubeEnvironment.now().getTime()

  const ids: string[] = []
  for (const entry of handles.slice(0, 10)) {
    const trimmed = entry.trim()
    if (isChannelId(trimmed)) {
      ids.push(trimmed)
      continue
    }
    // A look-up costs its unit whatever the outcome, even when nothing is sent.
    meter.units += 1
    const resolved = await resolveChannelId(entry, apiKey)
    if (resolved !== undefined) ids.push(resolved)
  }
  if (ids.length === 0) ids.push(...DEFAULT_COMPETITOR_CHANNELS)

  const channelAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(CHANNELS_PATH, [['part', 'contentDetails,snippet,statistics'], ['id', ids.join(',')]], apiKey),
    meter,
  )
  if (!channelAnswer.ok) throw new YouTubeApiError('YouTube API Error: ', channelAnswer)

  const outliers: VideoRecord[] = []
  const shortfalls: VideoRecord[] = []
  const summaries: ChannelSummary[] = []
  const channels = answerItems(channelAnswer.data)
  for (const [c, channel] of channels.entries()) {
    const uploads = textAt(channel, 'contentDetails.relatedPlaylists.uploads')
    if (uploads === '') continue
    const playlist = await sendYouTubeRequest(
      youtubeRequestUrl(PLAYLIST_ITEMS_PATH, [['part', 'snippet'], ['playlistId', uploads], ['maxResults', '50']], apiKey),
      meter,
    )
    if (!playlist.ok || answerItems(playlist.data).length === 0) continue
    const uploadIds = itemTexts(playlist.data, 'snippet.resourceId.videoId')
    const stats = await sendYouTubeRequest(
      youtubeRequestUrl(VIDEOS_PATH, [['part', 'statistics,snippet'], ['id', uploadIds.join(',')]], apiKey),
      meter,
    )
    if (!stats.ok) continue

    const channelId = textAt(channel, 'id')
    const channelTitle = textAt(channel, 'snippet.title') || 'Unknown Channel'
    const videos = answerItems(stats.data)
    const middle = upperMiddle(videos.map((item) => countAt(item, 'statistics.viewCount')))
    const baseline = middle === undefined || middle === 0 ? 1 : middle
    let breakouts = 0
    videos.forEach((item, v) => {
      const views = countAt(item, 'statistics.viewCount')
      const ratio = roundRatio(views / baseline)
      const publishedAt = textAt(item, 'snippet.publishedAt')
      // A video without a readable date is never recent.
      const ageDays = publishedAt === '' ? Number.NaN : (now - Date.parse(publishedAt)) / DAY_MS
      const isBreakout = ratio >= 2 && ageDays <= 14
      if (isBreakout) breakouts += 1
      const record: VideoRecord = {
        id: textAt(item, 'id'),
        title: textAt(item, 'snippet.title') || 'Untitled',
        channelId,
        channelTitle,
        publishedAt,
        views,
        medianChannelViews: baseline,
        outlierRatio: ratio,
        thumbnailUrl: firstText(item, ['snippet.thumbnails.medium.url', 'snippet.thumbnails.default.url']),
        isBreakout,
        visualStyle: styleAt(c + v),
        performanceCategory: ratio >= 2 ? 'breakout' : ratio <= 0.6 ? 'underperformer' : 'median',
      }
      if (ratio >= 2) outliers.push(record)
      else if (ratio <= 0.6) shortfalls.push(record)
    })
    summaries.push({
      channelId,
      channelTitle,
      uploadPlaylistId: uploads,
      totalVideosAnalyzed: videos.length,
      medianViews: baseline,
      breakoutVideosCount: breakouts,
      subscribersEstimate: subscriberLabel(channel),
    })
  }
  const scanned = outliers.length + shortfalls.length
  outliers.sort(byRatioDescending)
  shortfalls.sort(byRatioAscending)

  return {
    nicheKeyword: '',
    channelsCount: summaries.length,
    totalVideosScanned: scanned,
    quotaUnitsConsumed: meter.units - startUnits,
    topBreakoutVideos: outliers.slice(0, 15),
    underperformingVideos: shortfalls.slice(0, 5),
    channelsSummary: summaries,
    dominantThumbnailStyles: liveStyleShares(),
  }
}

export const UNSPLASH_ROOT = 'https://images.unsplash.com'

/** A stock photo address of the demo data. */
export function unsplashPhoto(photoId: string, width: number): string {
  return `${UNSPLASH_ROOT}/${photoId}?auto=format&fit=crop&w=${width}&q=80`
}

export const DEMO_NICHE_KEYWORD = 'SaaS & Solopreneur Tech'

/** The built-in report shown without a YouTube key or in place of a failed audit. Built fresh on every call. */
export function buildDemoNicheReport(keyword: string): NicheReport {
  const now = youtubeEnvironment.now().getTime()
  const daysAgo = (days: number) => new Date(now - days * DAY_MS).toISOString()
  const topic = keyword.toLowerCase()
  const breakout = (fields: Omit<VideoRecord, 'isBreakout' | 'performanceCategory'>): VideoRecord => ({
    ...fields,
    isBreakout: true,
    performanceCategory: 'breakout',
  })
  const shortfall = (fields: Omit<VideoRecord, 'isBreakout' | 'performanceCategory'>): VideoRecord => ({
    ...fields,
    isBreakout: false,
    performanceCategory: 'underperformer',
  })
  return {
    nicheKeyword: keyword || DEMO_NICHE_KEYWORD,
    channelsCount: 3,
    totalVideosScanned: 150,
    quotaUnitsConsumed: 3,
    topBreakoutVideos: [
      breakout({
        id: 'dQw4w9WgXcQ',
        title:
          topic.includes('ai') || topic.includes('automation')
            ? 'I Replaced My Entire Dev Team with 3 Gemini AI Agents'
            : 'How I Built a $50K/Month SaaS in 7 Days with BYOK',
        channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw',
        channelTitle: 'Tech Builder Pro',
        publishedAt: daysAgo(3),
        views: 450_000,
        medianChannelViews: 35_000,
        outlierRatio: 12.8,
        thumbnailUrl: unsplashPhoto('photo-1550745165-9bc0b252726f', 400),
        visualStyle: 'Contrarian High-Contrast Amber',
      }),
      breakout({
        id: '3JZ_D3ELwOQ',
        title:
          topic.includes('finance') || topic.includes('crypto')
            ? 'How I Made €100,000 Trading Crypto Outliers (No Leverage)'
            : 'Why Everyone Is Quitting Metered Software in 2026 (The BYOK Revolution)',
        channelId: 'UCBJycsmduvYEL83R_U4JriQ',
        channelTitle: 'Creator Blueprint',
        publishedAt: daysAgo(5),
        views: 280_000,
        medianChannelViews: 40_000,
        outlierRatio: 7,
        thumbnailUrl: unsplashPhoto('photo-1618005182384-a83a8bd57fbe', 400),
        visualStyle: 'Minimalist Split Comparison ($X vs $Y)',
      }),
      breakout({
        id: 'L_LUpnjgPso',
        title: 'How 1-Unit YouTube API Batching Solves Quota Limits Forever',
        channelId: 'UCWv7vMbMWH4-V0ZXgPZEP8Q',
        channelTitle: 'API Masterclass',
        publishedAt: daysAgo(7),
        views: 195_000,
        medianChannelViews: 30_000,
        outlierRatio: 6.5,
        thumbnailUrl: unsplashPhoto('photo-1526374965328-7f61d4dc18c5', 400),
        visualStyle: 'Proof & Analytics Screen Capture',
      }),
    ],
    underperformingVideos: [
      shortfall({
        id: 'und1',
        title: 'General Update on My Channel & Weekly Coding Thoughts',
        channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw',
        channelTitle: 'Tech Builder Pro',
        publishedAt: daysAgo(10),
        views: 8_200,
        medianChannelViews: 35_000,
        outlierRatio: 0.23,
        thumbnailUrl: unsplashPhoto('photo-1517694712202-14dd9538aa97', 400),
        visualStyle: 'Low Contrast Generic Face',
      }),
      shortfall({
        id: 'und2',
        title: 'Podcast Episode #14: Talking About Tools and Software',
        channelId: 'UCBJycsmduvYEL83R_U4JriQ',
        channelTitle: 'Creator Blueprint',
        publishedAt: daysAgo(12),
        views: 11_500,
        medianChannelViews: 40_000,
        outlierRatio: 0.28,
        thumbnailUrl: unsplashPhoto('photo-1590602847861-f357a9332bbc', 400),
        visualStyle: 'Generic Mic & Headphone Photo',
      }),
    ],
    channelsSummary: [
      {
        channelId: 'UC_x5XG1OV2P6uZZ5FSM9Ttw',
        channelTitle: 'Tech Builder Pro',
        uploadPlaylistId: 'UU_x5XG1OV2P6uZZ5FSM9Ttw',
        totalVideosAnalyzed: 50,
        medianViews: 35_000,
        breakoutVideosCount: 4,
        subscribersEstimate: '240K Subs',
      },
      {
        channelId: 'UCBJycsmduvYEL83R_U4JriQ',
        channelTitle: 'Creator Blueprint',
        uploadPlaylistId: 'UUBJycsmduvYEL83R_U4JriQ',
        totalVideosAnalyzed: 50,
        medianViews: 40_000,
        breakoutVideosCount: 3,
        subscribersEstimate: '180K Subs',
      },
      {
        channelId: 'UCWv7vMbMWH4-V0ZXgPZEP8Q',
        channelTitle: 'API Masterclass',
        uploadPlaylistId: 'UUWv7vMbMWH4-V0ZXgPZEP8Q',
        totalVideosAnalyzed: 50,
        medianViews: 30_000,
        breakoutVideosCount: 2,
        subscribersEstimate: '95K Subs',
      },
    ],
    dominantThumbnailStyles: [
      { style: 'Contrarian High-Contrast Amber', percentage: 45 },
      { style: 'Minimalist Split Comparison ($X vs $Y)', percentage: 30 },
      { style: 'Proof & Analytics Screen Capture', percentage: 15 },
      { style: 'Bold Typography + Shock Emoji', percentage: 10 },
    ],
  }
}
