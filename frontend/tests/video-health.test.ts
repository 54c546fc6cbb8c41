import { describe, expect, it } from 'vitest'
import { improveMultiplier, videoHealth } from '@/lib/videoHealth'

describe('videoHealth', () => {
  it.each([
    [0, 'under'],
    [0.79, 'under'],
    [0.7999, 'under'],
    [0.8, 'healthy'],
    [1.99, 'healthy'],
    [2, 'outlier'],
    [12.5, 'outlier'],
  ] as const)('%f is %s', (multiplier, health) => {
    expect(videoHealth(multiplier)).toBe(health)
  })
})

describe('improveMultiplier', () => {
  it.each([
    ['its ratio', { outlierRatio: 0.79, views: 5, medianChannelViews: 1_000 }, 0.79],
    ['1 without a ratio', { outlierRatio: undefined as unknown as number, views: 5, medianChannelViews: 1_000 }, 1],
    ['1 for a ratio of 0 without a median', { outlierRatio: 0, views: 5, medianChannelViews: 0 }, 1],
    ['views over median for a ratio rounded to 0', { outlierRatio: 0, views: 4, medianChannelViews: 1_000 }, 0.004],
    ['0 for a video without views', { outlierRatio: 0, views: 0, medianChannelViews: 1_000 }, 0],
  ])('is %s', (_, video, expected) => {
    expect(improveMultiplier(video)).toBe(expected)
  })
})
