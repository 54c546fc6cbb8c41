// The creator's own videos: a single video measured alone, the latest 20
// uploads of a channel scored against the channel's true median, and the
// flopped-video diagnostic that asks Gemini why a video fell short.
import type { CreatorChannelResult, FloppedVideoDiagnostic, VideoRecord } from './nicheTypes'
import { extractJsonSpan, requestGeminiText } from './generative'
import { roundRatio, unsplashPhoto } from './nicheAudit'
import {
  answerItems,
  CHANNELS_PATH,
  countAt,
  itemTexts,
  PLAYLIST_ITEMS_PATH,
  resolveChannelId,
  sendYouTubeRequest,
  textAt,
  VIDEOS_PATH,
  youtubeEnvironment,
  YouTubeApiError,
  youtubeRequestUrl,
  type QuotaMeter,
} from './youtube'

const ID = '[A-Za-z0-9_-]{11}'

// Tried in order; the first that matches gives the id, whatever follows it.
const VIDEO_ID_FORMS = [
  new RegExp(`^(${ID})$`),
  new RegExp(`[?&]v=(${ID})`),
  new RegExp(`youtu\\.be/(${ID})`),
  new RegExp(`youtube\\.com/embed/(${ID})`),
  new RegExp(`youtube\\.com/shorts/(${ID})`),
]

/** The 11-character video id of an id or a YouTube link, or nothing. */
export function parseVideoId(input: string): string | undefined {
  const text = input.trim()
  if (text === '') return undefined
  for (const form of VIDEO_ID_FORMS) {
    const match = form.exec(text)
    if (match?.[1] !== undefined) return match[1]
  }
  return undefined
}

export interface AnalysisOptions {
  /** Counts the YouTube requests sent, for the usage ledger; these operations report no units of their own. */
  meter?: QuotaMeter
}

/** One video measured against an estimated baseline of 2.8 times its views. Raises on every failure. */
export async function analyzeSingleVideo(input: string, youtubeKey: string, options: AnalysisOptions = {}): Promise<VideoRecord> {
  const id = parseVideoId(input)
  if (id === undefined) throw new Error('Invalid YouTube video link or ID provided.')
  if (youtubeKey === '') throw new Error('YouTube API Key is required to analyze single video details.')
  const answer = await sendYouTubeRequest(youtubeRequestUrl(VIDEOS_PATH, [['part', 'snippet,statistics'], ['id', id]], youtubeKey), options.meter)
  if (!answer.ok) throw new YouTubeApiError('YouTube API Error: ', answer)
  const item = answerItems(answer.data)[0]
  if (item === undefined) throw new Error(`Video not found or is private (ID: ${id}).`)
  const views = countAt(item, 'statistics.viewCount')
  return {
    id,
    title: textAt(item, 'snippet.title') || 'Target Video',
    channelId: textAt(item, 'snippet.channelId'),
    channelTitle: textAt(item, 'snippet.channelTitle') || 'Target Channel',
    publishedAt: textAt(item, 'snippet.publishedAt') || youtubeEnvironment.now().toISOString(),
    views,
    medianChannelViews: Math.max(1000, Math.round(views * 2.8)),
    outlierRatio: 0.35,
    thumbnailUrl: textAt(item, 'snippet.thumbnails.high.url') || textAt(item, 'snippet.thumbnails.medium.url'),
    isBreakout: false,
    performanceCategory: 'underperformer',
  }
}

export const DEFAULT_CREATOR_HANDLE = '@viravodudor'

/** The true median: the mean of the two middle values for an even count (halves up), at least 1. */
export function trueMedian(views: readonly number[]): number {
  const sorted = [...views].sort((a, b) => a - b)
  const m = Math.floor(sorted.length / 2)
  const median = sorted.length % 2 === 0 ? Math.round(((sorted[m - 1] ?? 0) + (sorted[m] ?? 0)) / 2) : (sorted[m] ?? 0)
  return Math.max(1, median)
}

const DAY_MS = 86_400_000

/** The creator-channel result shown when the channel cannot be read. Built fresh. */
export function buildDemoCreatorVideos(handle: string): CreatorChannelResult {
  const now = youtubeEnvironment.now().getTime()
  const rows: [string, string, number, number, number, boolean, VideoRecord['performanceCategory'], string][] = [
    ['xn9PBWKoaV8', 'Rurivirad OS: New builder is illegal how fast it makes animations', 3, 13, 0.03, false, 'underperformer', 'photo-1618005182384-a83a8bd57fbe'],
    ['mock_vid_2', 'How I Built a Full Stack Video Engine in 48 Hours', 7, 89, 0.21, false, 'underperformer', 'photo-1550745165-9bc0b252726f'],
    ['mock_vid_3', 'Stop Using Cloud Renderers: Local ChaCha20 + WebGPU Architecture', 14, 520, 1.24, false, 'median', 'photo-1526374965328-7f61d4dc18c5'],
    ['mock_vid_4', 'The $0 Rurovadiz Creator Stack (No Subscriptions Required)', 21, 3840, 9.14, true, 'breakout', 'photo-1579546929518-9e396f3cc809'],
    ['mock_vid_5', 'My Video Workflow Tutorial 2026', 28, 45, 0.11, false, 'underperformer', 'photo-1518770660439-4636190af475'],
  ]
  return {
    channelTitle: handle,
    medianViews: 420,
    videos: rows.map(([id, title, days, views, outlierRatio, isBreakout, performanceCategory, photo]) => ({
      id,
      title,
      channelId: 'UC_rurivirad',
      channelTitle: handle,
      publishedAt: new Date(now - days * DAY_MS).toISOString(),
      views,
      medianChannelViews: 420,
      outlierRatio,
      thumbnailUrl: unsplashPhoto(photo, 600),
      isBreakout,
      performanceCategory,
    })),
  }
}

async function liveCreatorVideos(handle: string, youtubeKey: string, meter: QuotaMeter | undefined): Promise<CreatorChannelResult | undefined> {
  const channelId = await resolveChannelId(handle, youtubeKey, meter)
  if (channelId === undefined) return undefined
  const channelAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(CHANNELS_PATH, [['part', 'snippet,contentDetails,statistics'], ['id', channelId]], youtubeKey),
    meter,
  )
  const channel = channelAnswer.ok ? answerItems(channelAnswer.data)[0] : undefined
  if (channel === undefined) return undefined
  const channelTitle = textAt(channel, 'snippet.title') || handle
  const uploads = textAt(channel, 'contentDetails.relatedPlaylists.uploads')
  if (uploads === '') return undefined
  const playlist = await sendYouTubeRequest(
    youtubeRequestUrl(PLAYLIST_ITEMS_PATH, [['part', 'snippet,contentDetails'], ['playlistId', uploads], ['maxResults', '20']], youtubeKey),
    meter,
  )
  if (!playlist.ok) return undefined
  const ids = itemTexts(playlist.data, 'contentDetails.videoId')
  if (ids.length === 0) return undefined
  const stats = await sendYouTubeRequest(youtubeRequestUrl(VIDEOS_PATH, [['part', 'snippet,statistics'], ['id', ids.join(',')]], youtubeKey), meter)
  const items = stats.ok ? answerItems(stats.data) : []
  if (items.length === 0) return undefined

  const nowIso = youtubeEnvironment.now().toISOString()
  const views = items.map((item) => countAt(item, 'statistics.viewCount'))
  const baseline = trueMedian(views)
  const videos = items.map((item, i): VideoRecord => {
    const ratio = roundRatio((views[i] ?? 0) / baseline)
    const category = ratio < 0.75 ? 'underperformer' : ratio >= 1.75 ? 'breakout' : 'median'
    return {
      id: textAt(item, 'id'),
      title: textAt(item, 'snippet.title') || 'Untitled Video',
      channelId,
      channelTitle,
      publishedAt: textAt(item, 'snippet.publishedAt') || nowIso,
      views: views[i] ?? 0,
      medianChannelViews: baseline,
      outlierRatio: ratio,
      thumbnailUrl: textAt(item, 'snippet.thumbnails.high.url') || textAt(item, 'snippet.thumbnails.medium.url'),
      isBreakout: category === 'breakout',
      performanceCategory: category,
    }
  })
  return { channelTitle, medianViews: baseline, videos }
}

/** The latest 20 uploads of a channel, scored against their true median; the demo videos on any failure. Never raises. */
export async function fetchCreatorChannelVideos(handle: string, youtubeKey: string, options: AnalysisOptions = {}): Promise<CreatorChannelResult> {
  const name = handle.trim() || DEFAULT_CREATOR_HANDLE
  if (youtubeKey === '') return buildDemoCreatorVideos(name)
  try {
    return (await liveCreatorVideos(name, youtubeKey, options.meter)) ?? buildDemoCreatorVideos(name)
  } catch (error) {
    youtubeEnvironment.warn('API fetchCreatorChannelVideos warning, falling back to mock:', error)
    return buildDemoCreatorVideos(name)
  }
}

/** The prompt of the diagnostic, one line per element. */
export function floppedDiagnosticPrompt(video: VideoRecord): string {
  const median = video.medianChannelViews || 420
  return [
    'You are an elite YouTube Video Post-Mortem & 10k+ Views Reconstruction Coach.',
    `TARGET VIDEO UNDERPERFORMED AT ${video.views} VIEWS (Channel Median Benchmark: ${median} views):`,
    `Title: "${video.title}"`,
    `Channel: "${video.channelTitle}"`,
    '',
    'Return JSON ONLY with 4 keys:',
    '1. "rootCauses": (Array of 3 specific empirical reasons why this title/topic flopped vs channel median)',
    '2. "remakeAngles": (Array of 5 high-CTR title hooks designed to hit 10k+ views)',
    '3. "hookScript": (30s retention hook script: [0:00-0:05] Hook... [0:05-0:15] Intercept... [0:15-0:30] Payoff...)',
    '4. "thumbnailConcept": (Visual thumbnail concept description max 1 sentence)',
  ].join('\n')
}

/** The diagnostic the generative answer refines field by field. */
export function defaultFloppedDiagnostic(video: VideoRecord): FloppedVideoDiagnostic {
  return {
    targetVideo: video,
    rootCauses: [
      'Generic title without curiosity interrupt or high-stakes payoff.',
      'Low visual contrast thumbnail lacking focal contrast ring.',
      'Slow 15-second opening without instant value proposition.',
    ],
    remakeAngles: [
      `I Replaced ${video.title} With a $0 BYOK Engine`,
      `Why Nobody Watched ${video.title} (And How I Fixed It)`,
      `How to Get 10,000+ Views on ${video.channelTitle} Strategy`,
      `The 1 Secret YouTube Trick Behind ${video.title}`,
      'Remaking My Flop Video Into a 10K View Breakout',
    ],
    hookScript: [
      '[0:00-0:05] My last video flopped. Here is why...',
      '[0:05-0:15] In the next 30 seconds, I am changing everything...',
      '[0:15-0:30] Here is the exact proof.',
    ].join('\n'),
    thumbnailConcept: 'High contrast Amber focal ring. Text: "REMAKING MY FLOP VIDEO".',
  }
}

function listOfText(value: unknown[]): string[] {
  return value.map((entry) => (typeof entry === 'string' ? entry : JSON.stringify(entry)))
}

/** Takes each field of a parsed answer that qualifies; the rest keep their defaults. */
export function mergeDiagnosticAnswer(defaults: FloppedVideoDiagnostic, parsed: unknown): FloppedVideoDiagnostic {
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return defaults
  const answer = parsed as Record<string, unknown>
  const result = { ...defaults }
  if (Array.isArray(answer.rootCauses)) result.rootCauses = listOfText(answer.rootCauses)
  if (Array.isArray(answer.remakeAngles)) result.remakeAngles = listOfText(answer.remakeAngles)
  if (typeof answer.hookScript === 'string' && answer.hookScript !== '') result.hookScript = answer.hookScript
  if (typeof answer.thumbnailConcept === 'string' && answer.thumbnailConcept !== '') result.thumbnailConcept = answer.thumbnailConcept
  return result
}

export interface DiagnosticOptions extends AnalysisOptions {
  /** Told once for every generative request sent. */
  onGeminiCall?: () => void
}

/**
 * Root causes and remake ideas for a video record, or for a link or id
 * through the single-video analysis (whose errors it raises). The generative
 * service never makes it fail: its defaults stand in.
 */
export async function runFloppedDiagnostic(
  video: VideoRecord | string,
  youtubeKey: string,
  geminiKey: string,
  options: DiagnosticOptions = {},
): Promise<FloppedVideoDiagnostic> {
  const target = typeof video === 'string' ? await analyzeSingleVideo(video, youtubeKey, options) : video
  const defaults = defaultFloppedDiagnostic(target)
  if (geminiKey === '') return defaults
  try {
    options.onGeminiCall?.()
    const answer = await requestGeminiText(floppedDiagnosticPrompt(target), geminiKey)
    const span = answer === undefined ? undefined : extractJsonSpan(answer)
    if (span === undefined) return defaults
    return mergeDiagnosticAnswer(defaults, JSON.parse(span))
  } catch (error) {
    youtubeEnvironment.warn('Gemini diagnostic fetch warning:', error)
    return defaults
  }
}
