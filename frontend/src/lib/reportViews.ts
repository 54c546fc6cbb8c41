// What the dashboard's report views show, computed from a niche report as
// plain data: the telemetry figures, the explorer list for the selected
// competitor, the overview's header block and cards, the outlier filters, the
// multiplier badge colours and the fixed growth brief. No Vue, no DOM.
import { formatCompactCount, formatMultiplier, videoMultiplier } from './format'
import type { ChannelSummary, GrowthBrief, NicheReport, VideoRecord } from './nicheTypes'

/** The dashboard's niche when the brand profile offers none. */
export const DEFAULT_NICHE_QUERY = 'Viral Video Outliers'

/** The daily YouTube allowance the telemetry strip measures against. */
export const TELEMETRY_DAILY_UNITS = 10_000

/** Units shown before any report exists, or when a report states none. */
export const DEFAULT_QUOTA_UNITS = 102

export interface QuotaSummary {
  youtubeUnitsUsed: number
  youtubeUnitsRemaining: number
  geminiCalls: number
  geminiCostEstFormatted: string
  imageRenders: number
  imageCostEstFormatted: string
  monthlySavingsFormatted: string
}

/** The current report's units, or 102 when there is no report or it states 0. */
export function reportQuotaUnits(report: NicheReport | null | undefined): number {
  return report?.quotaUnitsConsumed || DEFAULT_QUOTA_UNITS
}

/** The telemetry strip's figures: only the two YouTube figures follow the report. */
export function telemetrySummary(report: NicheReport | null | undefined): QuotaSummary {
  const used = reportQuotaUnits(report)
  return {
    youtubeUnitsUsed: used,
    youtubeUnitsRemaining: TELEMETRY_DAILY_UNITS - used,
    geminiCalls: 3,
    geminiCostEstFormatted: '$0.0004',
    imageRenders: 2,
    imageCostEstFormatted: '$0.0400',
    monthlySavingsFormatted: '$149.00',
  }
}

/** The summary at `index`, or null for −1, a report without summaries or an index without one. */
export function selectedChannel(report: NicheReport | null | undefined, index: number): ChannelSummary | null {
  if (!report || index === -1) return null
  const summaries = report.channelsSummary ?? []
  if (summaries.length === 0) return null
  return summaries[index] ?? null
}

/**
 * The explorer's list: the report's outliers, narrowed to the selected
 * competitor (same title ignoring case, or same channel id) unless that leaves
 * nothing, in which case the whole list stands.
 */
export function explorerVideos(report: NicheReport | null | undefined, index: number): VideoRecord[] {
  if (!report) return []
  const all = report.topBreakoutVideos ?? []
  const channel = selectedChannel(report, index)
  if (!channel) return all
  const title = channel.channelTitle.toLowerCase()
  const matching = all.filter(
    (video) => video.channelTitle.toLowerCase() === title || (channel.channelId !== '' && video.channelId === channel.channelId),
  )
  return matching.length > 0 ? matching : all
}

export interface OverviewFigures {
  selected: ChannelSummary | null
  title: string
  subtitle: string
  scanLine: string
  icon: string
  videosScanned: number
  videosScannedCaption: string
  baselineFigure: string
  baselineCaption: string
  breakoutCount: number
  peakMultiplier: string
}

const FALLBACK_SUMMARY_COUNT = 10
const FALLBACK_VIDEOS_SCANNED = 50
const FALLBACK_NICHE_MEDIAN = 25_000
const FALLBACK_CHANNEL_MEDIAN = 8_500
const FALLBACK_CHANNEL_SCANNED = 20

/** The baseline card's figure: the channel's median, else the mean of the summaries' medians. */
export function baselineViews(report: NicheReport, selected: ChannelSummary | null): number {
  if (selected) return selected.medianViews || FALLBACK_CHANNEL_MEDIAN
  const summaries = report.channelsSummary ?? []
  if (summaries.length === 0) return FALLBACK_NICHE_MEDIAN
  const total = summaries.reduce((sum, s) => sum + (s.medianViews || FALLBACK_NICHE_MEDIAN), 0)
  return Math.round(total / summaries.length)
}

/** The highest multiplier among the outliers, 1 when there are none. */
export function peakMultiplier(videos: readonly VideoRecord[]): number {
  return videos.reduce((peak, video) => Math.max(peak, videoMultiplier(video)), videos.length > 0 ? -Infinity : 1)
}

export function overviewFigures(report: NicheReport, index: number): OverviewFigures {
  const summaries = report.channelsSummary ?? []
  const selected = selectedChannel(report, index)
  const count = summaries.length || FALLBACK_SUMMARY_COUNT
  const scanned = report.totalVideosScanned || FALLBACK_VIDEOS_SCANNED
  const outliers = report.topBreakoutVideos ?? []
  return {
    selected,
    title: selected ? selected.channelTitle : `All Niche Competitors (${count} Top Channels)`,
    subtitle: selected ? selected.subscribersEstimate || '10K+ Subs' : `Aggregating ${count} Discovered Competitors`,
    scanLine: selected
      ? `${selected.totalVideosAnalyzed || FALLBACK_CHANNEL_SCANNED} Videos Scanned`
      : `${scanned} Total Live Videos Analyzed`,
    icon: selected ? 'lucide:youtube' : 'lucide:layers',
    videosScanned: scanned,
    videosScannedCaption: `Across ${report.channelsCount || summaries.length || FALLBACK_SUMMARY_COUNT} Channels`,
    baselineFigure: formatCompactCount(baselineViews(report, selected)),
    baselineCaption: selected ? 'Channel View Median' : 'Niche Average Median',
    breakoutCount: outliers.length,
    peakMultiplier: `${formatMultiplier(peakMultiplier(outliers))}x`,
  }
}

export type OutlierFilter = 'all' | 'viral' | 'super' | 'flopped'

export const OUTLIER_FILTERS: readonly { id: OutlierFilter; label: string; icon: string }[] = [
  { id: 'all', label: 'All Outliers', icon: 'lucide:layers' },
  { id: 'viral', label: '>2.0x Viral', icon: 'lucide:trending-up' },
  { id: 'super', label: '>4.0x Super Outlier', icon: 'lucide:rocket' },
  { id: 'flopped', label: '<0.8x Flopped', icon: 'lucide:alert-circle' },
]

/** Whether a video with multiplier `m` is listed under `filter`. */
export function passesFilter(m: number, filter: OutlierFilter): boolean {
  switch (filter) {
    case 'viral':
      return m >= 2
    case 'super':
      return m >= 4
    case 'flopped':
      return m < 0.8
    default:
      return true
  }
}

export function filterOutliers(videos: readonly VideoRecord[], filter: OutlierFilter): VideoRecord[] {
  return filter === 'all' ? [...videos] : videos.filter((video) => passesFilter(videoMultiplier(video), filter))
}

export type MultiplierTone = 'purple' | 'orange' | 'emerald' | 'neutral'

/** The badge colour for a multiplier: 4 up purple, 2 up the brand orange, 1.2 up emerald, else grey. */
export function multiplierTone(m: number): MultiplierTone {
  if (m >= 4) return 'purple'
  if (m >= 2) return 'orange'
  if (m >= 1.2) return 'emerald'
  return 'neutral'
}

/** The brief every growth blueprint shows; only the pattern follows the video. */
export function fixedGrowthBrief(video: Pick<VideoRecord, 'outlierRatio'>): GrowthBrief {
  return {
    pattern: `High velocity outlier performing at ${formatMultiplier(videoMultiplier(video))}x channel baseline due to extreme visual curiosity and contrast hook.`,
    angles: [
      'How 1 simple tool replaced a 5-person team in 24 hours',
      'Why 99% of creators will fail at AI automation this year',
      'The unreleased feature that changes YouTube thumbnail CTR',
      'Sober vs High: The real truth about AI workflows',
      'From $0 to $4,116: The exact case study breakdown',
    ],
    hookScript:
      'In the next 8 minutes, I am going to expose the exact mechanism behind this viral outlier topic so you can replicate it with 100% sovereign AI tools.',
    thumbnailBlueprint:
      '2-Tone Cyberpunk text on top-left with curved 3D yellow action arrow pointing at the central reflective subject.',
  }
}
