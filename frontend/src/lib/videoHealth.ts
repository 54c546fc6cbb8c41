// Health of a creator's own video against its channel median, as the improve
// tab shows it: underperforming below 0.8x, an outlier from 2x, healthy between.
import type { VideoRecord } from './nicheTypes'
import { videoMultiplier } from './format'

/** Below this multiplier a video counts as underperforming. */
export const UNDERPERFORMING_BELOW = 0.8
/** From this multiplier on a video is an outlier of its own channel. */
export const OUTLIER_FROM = 2

export type VideoHealth = 'under' | 'healthy' | 'outlier'

export function videoHealth(multiplier: number): VideoHealth {
  if (multiplier < UNDERPERFORMING_BELOW) return 'under'
  return multiplier >= OUTLIER_FROM ? 'outlier' : 'healthy'
}

/**
 * The multiplier shown for one of the creator's videos: its ratio, 1 when the
 * ratio is missing. A ratio of exactly 0 is what a video far below its median
 * gets once rounded (0 views, or 4 views against 1,000); read as the neutral
 * 1.0 it would pass as healthy, so it is measured from the views and the
 * median when both are there.
 */
export function improveMultiplier(video: Pick<VideoRecord, 'outlierRatio' | 'views' | 'medianChannelViews'>): number {
  const median = video.medianChannelViews
  const views = video.views
  if (video.outlierRatio === 0 && Number.isFinite(median) && median > 0 && Number.isFinite(views) && views >= 0) {
    return views / median
  }
  return videoMultiplier(video)
}
