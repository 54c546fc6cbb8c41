import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultBrandProfile, type BrandDnaResult } from '@/lib/brandDna'
import { setGenerativeEnvironment } from '@/lib/generative'
import { readDailyUsage, setUsageEnvironment } from '@/lib/usage'
import { setYouTubeEnvironment } from '@/lib/youtube'
import {
  BRAND_CACHE_STORAGE_KEY,
  BRAND_PROFILE_STORAGE_KEY,
  setBrandEnvironment,
  useBrandStore,
} from '@/stores/brand'
import { fakeFetch } from './support/fakeFetch'

let stored: Map<string, string>
let clock: number
let failWrites: Set<string>

function storage() {
  return {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (failWrites.has(k)) throw new DOMException('quota exceeded', 'QuotaExceededError')
      stored.set(k, v)
    },
    removeItem: (k: string) => void stored.delete(k),
  }
}

beforeEach(() => {
  setActivePinia(createPinia())
  stored = new Map()
  failWrites = new Set()
  clock = Date.UTC(2026, 4, 1, 12)
  setBrandEnvironment({ now: () => clock, storage })
  setUsageEnvironment({ now: () => new Date(clock), storage })
})

afterEach(() => {
  setBrandEnvironment()
  setUsageEnvironment()
  setYouTubeEnvironment()
  setGenerativeEnvironment()
  vi.restoreAllMocks()
})

describe('setBrandProfile and loadBrandProfile', () => {
  it('merges fields and stores the whole profile', () => {
    const brand = useBrandStore()
    brand.setBrandProfile({ voiceTone: 'Provocative & Contrarian' })
    expect(brand.brandProfile.voiceTone).toBe('Provocative & Contrarian')
    expect(JSON.parse(stored.get(BRAND_PROFILE_STORAGE_KEY)!)).toEqual({ ...defaultBrandProfile(), voiceTone: 'Provocative & Contrarian' })
  })

  it('raises a storage failure to the caller', () => {
    failWrites.add(BRAND_PROFILE_STORAGE_KEY)
    expect(() => useBrandStore().setBrandProfile({ channelTitle: 'X' })).toThrow('quota exceeded')
  })

  it('restores the stored profile and cache, filling fields an older profile lacks', () => {
    stored.set(BRAND_PROFILE_STORAGE_KEY, JSON.stringify({ channelTitle: 'Saved', dynamicNiches: [{ id: 'a', label: 'A', query: 'a q' }] }))
    stored.set(BRAND_CACHE_STORAGE_KEY, JSON.stringify({ '@saved': { profile: { channelTitle: 'Saved' }, timestamp: clock } }))
    const brand = useBrandStore()
    brand.loadBrandProfile()
    expect(brand.brandProfile.channelTitle).toBe('Saved')
    expect(brand.brandProfile.dynamicNiches).toHaveLength(1)
    expect(brand.brandProfile.recommendedTones).toHaveLength(4)
    expect(brand.isBrandCached('  @SAVED ')).toBe(true)
    expect(brand.isBrandCached('saved')).toBe(true)
  })

  it.each([
    ['text that is not JSON', '{oops', 'Failed to parse brand profile from localStorage:'],
    ['JSON that is not an object', 'null', 'Failed to parse brand profile from localStorage:'],
  ])('keeps the state after a stored profile of %s', (_, text, message) => {
    stored.set(BRAND_PROFILE_STORAGE_KEY, text)
    stored.set(BRAND_CACHE_STORAGE_KEY, '[not json')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const brand = useBrandStore()
    brand.setBrandProfile({ channelTitle: 'In memory' })
    stored.set(BRAND_PROFILE_STORAGE_KEY, text)
    brand.loadBrandProfile()
    expect(brand.brandProfile.channelTitle).toBe('In memory')
    expect(brand.cachedBrandProfiles).toEqual({})
    expect(error).toHaveBeenCalledWith(message, expect.anything())
    expect(error).toHaveBeenCalledWith('Failed to parse brand cache from localStorage:', expect.anything())
  })
})

describe('extractChannelBrandDna', () => {
  function result(overrides: Partial<BrandDnaResult> = {}): BrandDnaResult {
    return {
      channelHandle: '@creator',
      channelTitle: 'Creator',
      avatarUrl: '',
      subscriberCount: '10K+ Subs',
      nichePositioning: 'P',
      voiceTone: 'Fast-Paced & Direct',
      targetAudience: 'A',
      recommendedTones: ['t'],
      dynamicNiches: [{ id: 'n', label: 'N', query: 'q', icon: 'flame', category: 'c', description: 'd' }],
      quotaUnitsConsumed: 2,
      geminiCallsMade: 1,
      ...overrides,
    }
  }

  it('extracts, applies, caches, stores and counts the usage once; a repeat within the hour is served from the cache', async () => {
    const extract = vi.fn(async () => result())
    setBrandEnvironment({ now: () => clock, storage, extract })
    const brand = useBrandStore()
    const profile = await brand.extractChannelBrandDna('  @Creator ', 'yt', 'gm')
    expect(extract).toHaveBeenCalledWith('@Creator', 'yt', 'gm')
    expect(profile).toMatchObject({ channelTitle: 'Creator', isCustomExtracted: true, visualStyle: 'High-Contrast Studio Lighting with Minimalist Clean Negative Space' })
    expect(profile).not.toHaveProperty('quotaUnitsConsumed')
    expect(brand.brandProfile).toEqual(profile)
    expect(JSON.parse(stored.get(BRAND_PROFILE_STORAGE_KEY)!)).toEqual(profile)
    expect(JSON.parse(stored.get(BRAND_CACHE_STORAGE_KEY)!)).toEqual({ '@creator': { profile, timestamp: clock } })
    expect(readDailyUsage()).toMatchObject({ youtubeUnitsUsed: 2, geminiCalls: 1 })

    brand.setBrandProfile({ channelTitle: 'Edited' })
    clock += 3_599_999
    await brand.extractChannelBrandDna('creator', 'yt', 'gm')
    expect(extract).toHaveBeenCalledTimes(1)
    expect(brand.brandProfile.channelTitle).toBe('Creator')
    expect(readDailyUsage()).toMatchObject({ youtubeUnitsUsed: 2, geminiCalls: 1 })

    clock += 1
    expect(brand.isBrandCached('@creator')).toBe(false)
    await brand.extractChannelBrandDna('creator', 'yt', 'gm')
    expect(extract).toHaveBeenCalledTimes(2)
    await brand.extractChannelBrandDna('creator', 'yt', 'gm', true)
    expect(extract).toHaveBeenCalledTimes(3)
    expect(readDailyUsage()).toMatchObject({ youtubeUnitsUsed: 6, geminiCalls: 3 })
  })

  it('does not cache a profile built without any request, so a later extraction with keys runs live', async () => {
    const extract = vi.fn(async (_handle: string, youtubeKey: string) =>
      result(youtubeKey === '' ? { quotaUnitsConsumed: 0, geminiCallsMade: 0, channelTitle: 'Creator' } : { channelTitle: 'Live Creator' }),
    )
    setBrandEnvironment({ now: () => clock, storage, extract })
    const brand = useBrandStore()
    await brand.extractChannelBrandDna('@creator', '', '')
    expect(brand.isBrandCached('@creator')).toBe(false)
    expect(stored.has(BRAND_CACHE_STORAGE_KEY)).toBe(false)
    expect(JSON.parse(stored.get(BRAND_PROFILE_STORAGE_KEY)!)).toMatchObject({ channelTitle: 'Creator', isCustomExtracted: true })
    const live = await brand.extractChannelBrandDna('@creator', 'yt', '')
    expect(extract).toHaveBeenCalledTimes(2)
    expect(live.channelTitle).toBe('Live Creator')
    expect(brand.isBrandCached('@creator')).toBe(true)
  })

  it('uses the prefixed handle when the result carries none', async () => {
    setBrandEnvironment({ now: () => clock, storage, extract: async () => result({ channelHandle: '' }) })
    expect((await useBrandStore().extractChannelBrandDna('solo', '', '')).channelHandle).toBe('@solo')
  })

  it('a failed profile write reaches the caller; a failed cache write is only logged', async () => {
    setBrandEnvironment({ now: () => clock, storage, extract: async () => result() })
    const brand = useBrandStore()
    failWrites.add(BRAND_CACHE_STORAGE_KEY)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await brand.extractChannelBrandDna('creator', '', '')
    expect(error).toHaveBeenCalledWith('Failed to save brand cache to localStorage', expect.any(DOMException))
    expect(brand.isBrandCached('creator')).toBe(true)

    failWrites.add(BRAND_PROFILE_STORAGE_KEY)
    await expect(brand.extractChannelBrandDna('other', '', '')).rejects.toThrow('quota exceeded')
  })

  it('clearBrandCache empties the cache and its storage', async () => {
    setBrandEnvironment({ now: () => clock, storage, extract: async () => result() })
    const brand = useBrandStore()
    await brand.extractChannelBrandDna('creator', '', '')
    brand.clearBrandCache()
    expect(brand.cachedBrandProfiles).toEqual({})
    expect(stored.has(BRAND_CACHE_STORAGE_KEY)).toBe(false)
    expect(brand.isBrandCached('creator')).toBe(false)
  })

  it('runs the real extraction end to end against recorded answers', async () => {
    const YT = 'https://yt.test'
    const fake = fakeFetch({
      [`${YT}/youtube/v3/channels?part=snippet,brandingSettings,statistics,contentDetails&forHandle=creator&key=yt`]: {
        body: { items: [{ snippet: { title: 'The Creator' }, statistics: { subscriberCount: '45000' } }] },
      },
    })
    setYouTubeEnvironment({ youtubeRoot: YT, fetch: fake.fetch })
    const brand = useBrandStore()
    const profile = await brand.extractChannelBrandDna('@creator', 'yt', '')
    expect(profile).toMatchObject({ channelHandle: '@creator', channelTitle: 'The Creator', subscriberCount: '45K Subs' })
    expect(readDailyUsage()).toMatchObject({ youtubeUnitsUsed: 1, geminiCalls: 0 })
    await brand.extractChannelBrandDna('@CREATOR', 'yt', '')
    expect(fake.urls).toHaveLength(1)
  })
})
