// Small factories of niche records for the dashboard's tests.
import type { ChannelSummary, NicheReport, VideoRecord } from '@/lib/nicheTypes'

export function video(overrides: Partial<VideoRecord> = {}): VideoRecord {
  return {
    id: 'vid00000001',
    title: 'A video',
    channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa',
    channelTitle: 'Channel A',
    publishedAt: '2026-01-05T12:00:00.000Z',
    views: 1000,
    medianChannelViews: 500,
    outlierRatio: 2,
    thumbnailUrl: '',
    isBreakout: true,
    visualStyle: 'Contrarian High-Contrast Amber',
    performanceCategory: 'breakout',
    ...overrides,
  }
}

export function channel(overrides: Partial<ChannelSummary> = {}): ChannelSummary {
  return {
    channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa',
    channelTitle: 'Channel A',
    uploadPlaylistId: 'UUaaaaaaaaaaaaaaaaaaaaaa',
    totalVideosAnalyzed: 20,
    medianViews: 10_000,
    breakoutVideosCount: 0,
    subscribersEstimate: '12K Subs',
    ...overrides,
  }
}

export function report(overrides: Partial<NicheReport> = {}): NicheReport {
  return {
    nicheKeyword: 'chess',
    channelsCount: 0,
    totalVideosScanned: 0,
    quotaUnitsConsumed: 0,
    topBreakoutVideos: [],
    underperformingVideos: [],
    channelsSummary: [],
    dominantThumbnailStyles: [],
    ...overrides,
  }
}
