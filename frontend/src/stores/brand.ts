// The brand store: the creator's brand DNA profile, kept in local storage, and
// a one-hour cache of extractions per handle so a repeated extraction costs no
// quota. Extraction failures never raise (the profile falls back to rules);
// only a failed write of the profile itself reaches the caller.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { browserStorage } from '../lib/browserStorage'
import {
  EXTRACTED_VISUAL_STYLE,
  VOICE_TONES,
  buildBrandDna,
  defaultBrandProfile,
  type BrandDnaResult,
  type BrandProfile,
} from '../lib/brandDna'
import { recordUsage } from '../lib/usage'
import { isRecord } from '../lib/jsonValue'

export const BRAND_PROFILE_STORAGE_KEY = 'tarnix_brand_profile'
export const BRAND_CACHE_STORAGE_KEY = 'tarnix_brand_cache'

/** An extraction stays fresh for one hour. */
export const BRAND_CACHE_TTL_MS = 3_600_000

export const CONSOLE_PROFILE_PARSE_FAILED = 'Failed to parse brand profile from localStorage:'
export const CONSOLE_CACHE_PARSE_FAILED = 'Failed to parse brand cache from localStorage:'
export const CONSOLE_CACHE_SAVE_FAILED = 'Failed to save brand cache to localStorage'

export interface BrandCacheEntry {
  profile: BrandProfile
  timestamp: number
}

/** The store's outside world, replaceable by tests. */
export interface BrandEnvironment {
  now: () => number
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
  extract: (handle: string, youtubeKey: string, geminiKey: string) => Promise<BrandDnaResult>
}

const defaultEnvironment: BrandEnvironment = {
  now: () => Date.now(),
  storage: browserStorage,
  extract: buildBrandDna,
}

export const brandEnvironment: BrandEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); no argument restores the defaults. */
export function setBrandEnvironment(overrides: Partial<BrandEnvironment> = {}): void {
  Object.assign(brandEnvironment, defaultEnvironment, overrides)
}

/** The cache key of a handle: trimmed, "@" in front, lower case. */
export function brandCacheKey(handle: string): string {
  const trimmed = handle.trim()
  return (trimmed.startsWith('@') ? trimmed : `@${trimmed}`).toLowerCase()
}

// A stored profile from an older build may lack fields; the defaults fill them
// so no view meets a missing list.
function restoredProfile(value: Record<string, unknown>): BrandProfile {
  const profile = { ...defaultBrandProfile(), ...value } as BrandProfile
  if (!Array.isArray(profile.dynamicNiches)) profile.dynamicNiches = []
  if (!Array.isArray(profile.recommendedTones)) profile.recommendedTones = [...VOICE_TONES]
  return profile
}

export const useBrandStore = defineStore('brand', () => {
  const brandProfile = ref<BrandProfile>(defaultBrandProfile())
  const cachedBrandProfiles = ref<Record<string, BrandCacheEntry>>({})

  /** Merges fields into the profile and stores the whole profile; a storage failure is raised. */
  function setBrandProfile(fields: Partial<BrandProfile>): void {
    brandProfile.value = { ...brandProfile.value, ...fields }
    brandEnvironment.storage()?.setItem(BRAND_PROFILE_STORAGE_KEY, JSON.stringify(brandProfile.value))
  }

  /** Restores the stored profile and cache; what does not parse leaves the state as it was. */
  function loadBrandProfile(): void {
    let storage: ReturnType<BrandEnvironment['storage']> = null
    let profileText: string | null = null
    let cacheText: string | null = null
    try {
      storage = brandEnvironment.storage()
      profileText = storage?.getItem(BRAND_PROFILE_STORAGE_KEY) ?? null
      cacheText = storage?.getItem(BRAND_CACHE_STORAGE_KEY) ?? null
    } catch {
      // Unreadable storage: start from what is in memory.
      return
    }
    if (profileText) {
      try {
        const parsed: unknown = JSON.parse(profileText)
        if (!isRecord(parsed)) throw new TypeError('stored brand profile is not an object')
        brandProfile.value = restoredProfile(parsed)
      } catch (error) {
        console.error(CONSOLE_PROFILE_PARSE_FAILED, error)
      }
    }
    if (cacheText) {
      try {
        const parsed: unknown = JSON.parse(cacheText)
        if (!isRecord(parsed)) throw new TypeError('stored brand cache is not an object')
        const entries: Record<string, BrandCacheEntry> = {}
        for (const [key, entry] of Object.entries(parsed)) {
          if (isRecord(entry) && isRecord(entry.profile) && typeof entry.timestamp === 'number') {
            entries[key] = { profile: restoredProfile(entry.profile), timestamp: entry.timestamp }
          }
        }
        cachedBrandProfiles.value = entries
      } catch (error) {
        console.error(CONSOLE_CACHE_PARSE_FAILED, error)
      }
    }
  }

  function freshEntry(key: string): BrandCacheEntry | undefined {
    const entry = cachedBrandProfiles.value[key]
    return entry && brandEnvironment.now() - entry.timestamp < BRAND_CACHE_TTL_MS ? entry : undefined
  }

  /** True when an extraction of the handle is cached and less than an hour old. */
  function isBrandCached(handle: string): boolean {
    return freshEntry(brandCacheKey(handle)) !== undefined
  }

  /**
   * The brand profile of a handle or channel link, from the cache when fresh
   * (unless forced), else extracted, applied, cached and returned. The quota
   * and the generative call of a real extraction go to the usage ledger.
   */
  async function extractChannelBrandDna(handle: string, youtubeKey: string, geminiKey: string, force = false): Promise<BrandProfile> {
    const trimmed = handle.trim()
    const prefixed = trimmed.startsWith('@') ? trimmed : `@${trimmed}`
    const key = prefixed.toLowerCase()
    if (!force) {
      const cached = freshEntry(key)
      if (cached) {
        setBrandProfile({ ...cached.profile, dynamicNiches: [...cached.profile.dynamicNiches] })
        return cached.profile
      }
    }
    const result = await brandEnvironment.extract(prefixed, youtubeKey ?? '', geminiKey ?? '')
    if (result.quotaUnitsConsumed > 0 || result.geminiCallsMade > 0) {
      recordUsage({ youtubeUnits: result.quotaUnitsConsumed, geminiCalls: result.geminiCallsMade })
    }
    const profile: BrandProfile = {
      channelHandle: result.channelHandle || prefixed,
      channelTitle: result.channelTitle,
      avatarUrl: result.avatarUrl,
      subscriberCount: result.subscriberCount,
      nichePositioning: result.nichePositioning,
      voiceTone: result.voiceTone,
      targetAudience: result.targetAudience,
      visualStyle: EXTRACTED_VISUAL_STYLE,
      recommendedTones: result.recommendedTones,
      isCustomExtracted: true,
      dynamicNiches: result.dynamicNiches,
    }
    setBrandProfile(profile)
    // The cache saves quota. A profile built without a single request (no keys
    // yet, or the vault still loading) saves nothing, and caching it would keep
    // the live extraction away for an hour once the keys are there.
    if (result.quotaUnitsConsumed === 0 && result.geminiCallsMade === 0) return profile
    cachedBrandProfiles.value = { ...cachedBrandProfiles.value, [key]: { profile, timestamp: brandEnvironment.now() } }
    try {
      brandEnvironment.storage()?.setItem(BRAND_CACHE_STORAGE_KEY, JSON.stringify(cachedBrandProfiles.value))
    } catch (error) {
      console.error(CONSOLE_CACHE_SAVE_FAILED, error)
    }
    return profile
  }

  /** Forgets every cached extraction, in memory and in storage. */
  function clearBrandCache(): void {
    cachedBrandProfiles.value = {}
    try {
      brandEnvironment.storage()?.removeItem(BRAND_CACHE_STORAGE_KEY)
    } catch {
      // Storage switched off: the memory copy is already empty.
    }
  }

  return { brandProfile, cachedBrandProfiles, setBrandProfile, loadBrandProfile, isBrandCached, extractChannelBrandDna, clearBrandCache }
})
