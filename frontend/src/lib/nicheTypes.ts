// The records every YouTube figure of the web UI travels in: scored videos,
// niche reports with their channel summaries and style shares, the cache
// status the dashboard shows, the flopped-video diagnostic and the growth brief.

export type PerformanceCategory = 'breakout' | 'median' | 'underperformer'

/** One scored video. */
export interface VideoRecord {
  /** YouTube video id (demo records carry made-up ids). */
  id: string
  title: string
  /** Id of the uploading channel; may be empty. */
  channelId: string
  channelTitle: string
  /** Publication instant, ISO 8601; may be empty in competitor-scan records. */
  publishedAt: string
  views: number
  /** The baseline the video was measured against. */
  medianChannelViews: number
  /** views / medianChannelViews rounded to two decimals (demo and single-video records carry fixed values). */
  outlierRatio: number
  /** Thumbnail image URL; may be empty. */
  thumbnailUrl: string
  isBreakout: boolean
  /** Thumbnail style label; present in audit records, absent from creator-channel and single-video records. */
  visualStyle?: string
  performanceCategory: PerformanceCategory
}

/** One competitor channel. */
export interface ChannelSummary {
  channelId: string
  channelTitle: string
  /** The channel's uploads playlist id; empty when it has none. */
  uploadPlaylistId: string
  totalVideosAnalyzed: number
  medianViews: number
  breakoutVideosCount: number
  /** Subscriber label such as "100K+ Subs". */
  subscribersEstimate: string
}

export interface ThumbnailStyleShare {
  style: string
  percentage: number
}

export interface NicheReport {
  nicheKeyword: string
  channelsCount: number
  totalVideosScanned: number
  quotaUnitsConsumed: number
  /** Outliers, best first. */
  topBreakoutVideos: VideoRecord[]
  /** Videos below their baseline, worst first. */
  underperformingVideos: VideoRecord[]
  channelsSummary: ChannelSummary[]
  dominantThumbnailStyles: ThumbnailStyleShare[]
}

export type CacheSource = 'live' | 'fallback' | 'cache'

/** Where the shown result came from; only `isCached` is set before the first action. */
export interface CacheStatus {
  isCached: boolean
  /** Milliseconds since the epoch when the shown result was produced. */
  timestamp?: number
  ageSeconds?: number
  ageFormatted?: string
  source?: CacheSource
}

export interface FloppedVideoDiagnostic {
  targetVideo: VideoRecord
  rootCauses: string[]
  remakeAngles: string[]
  /** A 30-second opening script with time marks. */
  hookScript: string
  /** A one-sentence thumbnail idea. */
  thumbnailConcept: string
}

export interface GrowthBrief {
  /** What makes the video an outlier. */
  pattern: string
  /** Remake title ideas. */
  angles: string[]
  /** An opening script. */
  hookScript: string
  /** A thumbnail idea. */
  thumbnailBlueprint: string
}

/** The creator-channel fetch's result. */
export interface CreatorChannelResult {
  channelTitle: string
  /** The baseline, at least 1. */
  medianViews: number
  videos: VideoRecord[]
}

export type RecencyFilter = 'current-year' | '12-months' | '90-days' | 'all-time'
