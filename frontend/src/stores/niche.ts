// The niche store: the web UI's one place for YouTube intelligence results.
// It holds the report, the creator's channel videos, the last diagnostic and
// growth brief on screen, the busy flags and cache statuses the dashboard
// shows, and a result cache that survives restarts in local storage.
//
// Every get-or-fetch action first looks for a fresh cached result (keys fold
// case and surrounding spaces) and otherwise runs the producing operation.
// A failed audit never reaches the caller: the demo report stands in and the
// error text lands in `auditErrorMessage`. Live runs write what they spent to
// the daily usage ledger; cached and demo results spend nothing.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { browserStorage } from '@/lib/browserStorage'
import { fetchCreatorChannelVideos, runFloppedDiagnostic, DEFAULT_CREATOR_HANDLE } from '@/lib/creatorAnalysis'
import { buildDemoNicheReport, DEFAULT_RECENCY, fetchCompetitorScan, fetchKeywordAudit } from '@/lib/nicheAudit'
import type { CacheSource, CacheStatus, FloppedVideoDiagnostic, GrowthBrief, NicheReport, VideoRecord } from '@/lib/nicheTypes'
import { readSearchAllowance, recordUsage, type SearchAllowance } from '@/lib/usage'
import { newQuotaMeter, type QuotaMeter } from '@/lib/youtube'
import { isRecord } from '@/lib/jsonValue'

export const NICHE_CACHE_STORAGE_KEY = 'moonbrick_niche_cache_v1'

/** The keyword audited when the search box is empty. */
export const DEFAULT_AUDIT_KEYWORD = 'Solopreneur SaaS & Tech'

export const REPORT_LIFETIME_MS = 1_800_000
export const CHANNEL_LIFETIME_MS = 900_000
export const DIAGNOSTIC_LIFETIME_MS = 3_600_000
export const BRIEF_LIFETIME_MS = 7_200_000

export const AUDIT_FALLBACK_ERROR = 'Error communicating with YouTube API'
export const CONSOLE_AUDIT_NOTICE = 'Niche discovery scan notice:'
export const CONSOLE_LOAD_FAILED = 'Failed to load niche cache from localStorage:'
export const CONSOLE_SAVE_FAILED = 'Failed to save niche cache to localStorage:'

export interface ReportEntry {
  report: NicheReport
  timestamp: number
  /** "live" when the audit ran with a YouTube key, "fallback" when without. */
  source: 'live' | 'fallback'
}

export interface ChannelEntry {
  videos: VideoRecord[]
  channelTitle: string
  medianViews: number
  timestamp: number
}

export interface DiagnosticEntry {
  diagnostic: FloppedVideoDiagnostic
  timestamp: number
}

export interface BriefEntry {
  brief: GrowthBrief
  timestamp: number
}

/** The persistent form under `moonbrick_niche_cache_v1`. */
export interface StoredNicheCache {
  reports: Record<string, ReportEntry>
  channels: Record<string, ChannelEntry>
  diagnostics: Record<string, DiagnosticEntry>
  briefs: Record<string, BriefEntry>
  savedAt: number
}

/** The store's outside world, replaceable by tests. */
export interface NicheEnvironment {
  /** Milliseconds since the epoch. */
  now: () => number
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
  warn: (message: string, error: unknown) => void
}

const defaultEnvironment: NicheEnvironment = {
  now: () => Date.now(),
  storage: browserStorage,
  warn: (message, error) => console.warn(message, error),
}

export const nicheEnvironment: NicheEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); no argument restores the defaults. */
export function setNicheEnvironment(overrides: Partial<NicheEnvironment> = {}): void {
  Object.assign(nicheEnvironment, defaultEnvironment, overrides)
}

/** The report cache key: handles when any are given, else the folded keyword; both with the recency. */
export function reportCacheKey(keyword: string, handles: readonly string[] | undefined, recency: string): string {
  if (handles && handles.length > 0) return `handles:${handles.join(',').toLowerCase()}:${recency}`
  return `niche:${(keyword || DEFAULT_AUDIT_KEYWORD).trim().toLowerCase()}:${recency}`
}

/** The channel cache key: the folded handle, the default handle when blank. */
export function channelCacheKey(handle: string): string {
  // Blank falls back after trimming, so the key names the channel the fetch reads.
  return (handle.trim() || DEFAULT_CREATOR_HANDLE).toLowerCase()
}

/** The diagnostic cache key: a record's id; for text, the 11 characters after "v=", else the text. */
export function diagnosticCacheKey(video: VideoRecord | string): string {
  if (typeof video !== 'string') return (video.id || 'video').trim()
  const at = video.indexOf('v=')
  const raw = at >= 0 ? video.slice(at + 2, at + 13) : video
  return (raw || 'video').trim()
}

type Entry = { timestamp: number }

function freshEntries<T extends Entry>(
  stored: unknown,
  lifetime: number,
  now: number,
  wellFormed: (entry: Record<string, unknown>) => boolean,
): Record<string, T> {
  const fresh: Record<string, T> = {}
  if (!isRecord(stored)) return fresh
  for (const [key, entry] of Object.entries(stored)) {
    // Entries that lost their shape are skipped: serving one would break the page.
    if (!isRecord(entry) || typeof entry.timestamp !== 'number' || !wellFormed(entry)) continue
    if (now - entry.timestamp < lifetime) fresh[key] = entry as unknown as T
  }
  return fresh
}

/**
 * Copies loaded entries into a map. Where the map already holds a newer result
 * under the same key (its save failed, say), the newer one stays.
 */
function adopt<T extends Entry>(map: Record<string, T>, loaded: Record<string, T>): void {
  for (const [key, entry] of Object.entries(loaded)) {
    const held = map[key]
    if (held === undefined || held.timestamp <= entry.timestamp) map[key] = entry
  }
}

function isFresh(entry: Entry | undefined, lifetime: number, now: number): entry is Entry {
  return entry !== undefined && now - entry.timestamp < lifetime
}

export const useNicheStore = defineStore('niche', () => {
  const cachedReports = ref<Record<string, ReportEntry>>({})
  const cachedChannelVideos = ref<Record<string, ChannelEntry>>({})
  const cachedDiagnostics = ref<Record<string, DiagnosticEntry>>({})
  const cachedGrowthBriefs = ref<Record<string, BriefEntry>>({})

  const currentReport = ref<NicheReport | null>(null)
  const currentChannelVideos = ref<VideoRecord[]>([])
  const currentChannelTitle = ref('')
  const currentMedianViews = ref(0)
  const currentDiagnostic = ref<FloppedVideoDiagnostic | null>(null)
  const currentGrowthBrief = ref<GrowthBrief | null>(null)

  const isAuditing = ref(false)
  const isFetchingChannelVideos = ref(false)
  const isDiagnosing = ref(false)
  const isSynthesizingBrief = ref(false)

  const auditErrorMessage = ref('')
  const auditCacheStatus = ref<CacheStatus>({ isCached: false })
  const channelCacheStatus = ref<CacheStatus>({ isCached: false })

  /** Today's search calls and whether the service refused one; refreshed after every audit. */
  const searchAllowance = ref<SearchAllowance>(readSearchAllowance())

  function formatAge(timestamp?: number | null): string {
    if (timestamp === undefined || timestamp === null || !Number.isFinite(timestamp)) return ''
    const seconds = Math.floor((nicheEnvironment.now() - timestamp) / 1000)
    if (seconds < 60) return `${seconds}s ago`
    const minutes = Math.floor(seconds / 60)
    if (minutes < 60) return `${minutes}m ago`
    return `${Math.floor(minutes / 60)}h ago`
  }

  function loadFromStorage(): void {
    try {
      const text = nicheEnvironment.storage()?.getItem(NICHE_CACHE_STORAGE_KEY)
      if (text == null) return
      const stored: unknown = JSON.parse(text)
      if (!isRecord(stored)) throw new TypeError('the stored niche cache is not an object')
      const now = nicheEnvironment.now()
      adopt(cachedReports.value, freshEntries<ReportEntry>(stored.reports, REPORT_LIFETIME_MS, now, (e) => isRecord(e.report)))
      adopt(cachedChannelVideos.value, freshEntries<ChannelEntry>(stored.channels, CHANNEL_LIFETIME_MS, now, (e) => Array.isArray(e.videos)))
      adopt(
        cachedDiagnostics.value,
        freshEntries<DiagnosticEntry>(stored.diagnostics, DIAGNOSTIC_LIFETIME_MS, now, (e) => isRecord(e.diagnostic)),
      )
      adopt(cachedGrowthBriefs.value, freshEntries<BriefEntry>(stored.briefs, BRIEF_LIFETIME_MS, now, (e) => isRecord(e.brief)))
    } catch (error) {
      nicheEnvironment.warn(CONSOLE_LOAD_FAILED, error)
    }
  }

  function saveToStorage(): void {
    const value: StoredNicheCache = {
      reports: cachedReports.value,
      channels: cachedChannelVideos.value,
      diagnostics: cachedDiagnostics.value,
      briefs: cachedGrowthBriefs.value,
      savedAt: nicheEnvironment.now(),
    }
    try {
      nicheEnvironment.storage()?.setItem(NICHE_CACHE_STORAGE_KEY, JSON.stringify(value))
    } catch (error) {
      nicheEnvironment.warn(CONSOLE_SAVE_FAILED, error)
    }
  }

  function clearAllCache(): void {
    cachedReports.value = {}
    cachedChannelVideos.value = {}
    cachedDiagnostics.value = {}
    cachedGrowthBriefs.value = {}
    try {
      nicheEnvironment.storage()?.removeItem(NICHE_CACHE_STORAGE_KEY)
    } catch (error) {
      nicheEnvironment.warn(CONSOLE_SAVE_FAILED, error)
    }
    auditCacheStatus.value = { isCached: false }
    channelCacheStatus.value = { isCached: false }
  }

  function servedStatus(timestamp: number, source: CacheSource): CacheStatus {
    return {
      isCached: true,
      timestamp,
      ageSeconds: Math.floor((nicheEnvironment.now() - timestamp) / 1000),
      ageFormatted: formatAge(timestamp),
      source,
    }
  }

  function producedStatus(timestamp: number, source: CacheSource): CacheStatus {
    return { isCached: false, timestamp, ageSeconds: 0, ageFormatted: 'just now', source }
  }

  /** Writes what one run sent to the ledger; a run that sent nothing writes nothing. */
  function recordSpent(meter: QuotaMeter): void {
    if (meter.units === 0 && meter.searchCalls === 0) return
    recordUsage({
      youtubeUnits: meter.units,
      searchCalls: meter.searchCalls,
      ...(meter.searchQuotaExceeded === undefined ? {} : { searchAllowanceExhausted: meter.searchQuotaExceeded }),
    })
  }

  async function getOrFetchNicheAudit(
    keyword: string,
    youtubeKey: string,
    force = false,
    handles?: readonly string[],
    recency: string = DEFAULT_RECENCY,
  ): Promise<{ report: NicheReport; fromCache: boolean }> {
    const key = reportCacheKey(keyword, handles, recency)
    const entry = cachedReports.value[key]
    const now = nicheEnvironment.now()
    // A demo report cached without a key never hides a live audit once a key is set.
    if (!force && isFresh(entry, REPORT_LIFETIME_MS, now) && !(entry.source === 'fallback' && youtubeKey !== '')) {
      currentReport.value = entry.report
      auditCacheStatus.value = servedStatus(entry.timestamp, entry.source ?? 'cache')
      return { report: entry.report, fromCache: true }
    }

    isAuditing.value = true
    auditErrorMessage.value = ''
    const meter = newQuotaMeter()
    try {
      let report: NicheReport
      if (handles && handles.length > 0) {
        report = await fetchCompetitorScan(handles, youtubeKey ?? '', { meter })
        report.nicheKeyword = keyword
      } else {
        report = await fetchKeywordAudit(keyword || DEFAULT_AUDIT_KEYWORD, youtubeKey, recency, { meter })
      }
      const timestamp = nicheEnvironment.now()
      const source = youtubeKey !== '' ? 'live' : 'fallback'
      currentReport.value = report
      cachedReports.value[key] = { report, timestamp, source }
      saveToStorage()
      auditCacheStatus.value = producedStatus(timestamp, source)
      return { report, fromCache: false }
    } catch (error) {
      nicheEnvironment.warn(CONSOLE_AUDIT_NOTICE, error)
      const message = error instanceof Error ? error.message : ''
      auditErrorMessage.value = message !== '' ? message : AUDIT_FALLBACK_ERROR
      const report = buildDemoNicheReport(keyword || DEFAULT_AUDIT_KEYWORD)
      currentReport.value = report
      auditCacheStatus.value = producedStatus(nicheEnvironment.now(), 'fallback')
      return { report, fromCache: false }
    } finally {
      recordSpent(meter)
      searchAllowance.value = readSearchAllowance()
      isAuditing.value = false
    }
  }

  async function getOrFetchChannelVideos(
    handle: string,
    youtubeKey: string,
    force = false,
  ): Promise<{ videos: VideoRecord[]; channelTitle: string; medianViews: number; fromCache: boolean }> {
    const key = channelCacheKey(handle)
    const entry = cachedChannelVideos.value[key]
    if (!force && isFresh(entry, CHANNEL_LIFETIME_MS, nicheEnvironment.now())) {
      currentChannelVideos.value = entry.videos
      currentChannelTitle.value = entry.channelTitle
      currentMedianViews.value = entry.medianViews
      channelCacheStatus.value = servedStatus(entry.timestamp, 'cache')
      return { videos: entry.videos, channelTitle: entry.channelTitle, medianViews: entry.medianViews, fromCache: true }
    }

    isFetchingChannelVideos.value = true
    const meter = newQuotaMeter()
    try {
      const result = await fetchCreatorChannelVideos(handle, youtubeKey, { meter })
      const timestamp = nicheEnvironment.now()
      currentChannelVideos.value = result.videos
      currentChannelTitle.value = result.channelTitle
      currentMedianViews.value = result.medianViews
      cachedChannelVideos.value[key] = { ...result, timestamp }
      saveToStorage()
      channelCacheStatus.value = producedStatus(timestamp, 'live')
      return { ...result, fromCache: false }
    } finally {
      recordSpent(meter)
      isFetchingChannelVideos.value = false
    }
  }

  async function getOrRunFloppedDiagnostic(
    video: VideoRecord | string,
    youtubeKey: string,
    geminiKey: string,
    force = false,
  ): Promise<{ diagnostic: FloppedVideoDiagnostic; fromCache: boolean }> {
    const key = diagnosticCacheKey(video)
    const entry = cachedDiagnostics.value[key]
    if (!force && isFresh(entry, DIAGNOSTIC_LIFETIME_MS, nicheEnvironment.now())) {
      currentDiagnostic.value = entry.diagnostic
      return { diagnostic: entry.diagnostic, fromCache: true }
    }

    isDiagnosing.value = true
    const meter = newQuotaMeter()
    try {
      const diagnostic = await runFloppedDiagnostic(video, youtubeKey, geminiKey, {
        meter,
        onGeminiCall: () => recordUsage({ geminiCalls: 1 }),
      })
      currentDiagnostic.value = diagnostic
      cachedDiagnostics.value[key] = { diagnostic, timestamp: nicheEnvironment.now() }
      saveToStorage()
      return { diagnostic, fromCache: false }
    } finally {
      recordSpent(meter)
      isDiagnosing.value = false
    }
  }

  async function getOrSynthesizeGrowthBrief(
    videoId: string,
    producer: () => Promise<GrowthBrief>,
    force = false,
  ): Promise<{ brief: GrowthBrief; fromCache: boolean }> {
    const key = videoId.trim()
    const entry = cachedGrowthBriefs.value[key]
    if (!force && isFresh(entry, BRIEF_LIFETIME_MS, nicheEnvironment.now())) {
      currentGrowthBrief.value = entry.brief
      return { brief: entry.brief, fromCache: true }
    }

    isSynthesizingBrief.value = true
    try {
      const brief = await producer()
      currentGrowthBrief.value = brief
      cachedGrowthBriefs.value[key] = { brief, timestamp: nicheEnvironment.now() }
      saveToStorage()
      return { brief, fromCache: false }
    } finally {
      isSynthesizingBrief.value = false
    }
  }

  loadFromStorage()

  return {
    cachedReports,
    cachedChannelVideos,
    cachedDiagnostics,
    cachedGrowthBriefs,
    currentReport,
    currentChannelVideos,
    currentChannelTitle,
    currentMedianViews,
    currentDiagnostic,
    currentGrowthBrief,
    isAuditing,
    isFetchingChannelVideos,
    isDiagnosing,
    isSynthesizingBrief,
    auditErrorMessage,
    auditCacheStatus,
    channelCacheStatus,
    searchAllowance,
    formatAge,
    loadFromStorage,
    saveToStorage,
    clearAllCache,
    getOrFetchNicheAudit,
    getOrFetchChannelVideos,
    getOrRunFloppedDiagnostic,
    getOrSynthesizeGrowthBrief,
  }
})
