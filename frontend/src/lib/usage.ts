// The daily usage ledger: one record of today's usage counters (UTC day) kept in
// local storage. The reader keeps the last record it returned for the rest of
// the page's life; the writer adds to that same record and stores it, so the
// readers see every write at once. An earlier day's record is replaced by the
// first write of a new day.
//
// Beside the common pool of units, YouTube gives searches their own small daily
// allowance; the record also counts search calls and notes when the service
// refused a search for quota, so the dashboard can say how many are left.
import { browserStorage } from './browserStorage'

export const USAGE_STORAGE_KEY = 'tarnix_rurovadiz_byok_quota_v1'

export interface DailyUsage {
  dateStr: string
  youtubeUnitsUsed: number
  geminiCalls: number
  geminiEstTokens: number
  imageRenders: number
}

/** The daily YouTube Data API allowance the web UI measures use against. */
export const YOUTUBE_DAILY_UNITS = 10_000

/** Searches the service allows per day, apart from the unit pool. */
export const SEARCH_DAILY_CALLS = 100

export interface UsageEnvironment {
  now: () => Date
  /** Where the record lives; a storage without `setItem` keeps writes in memory only. */
  storage: () => (Pick<Storage, 'getItem'> & Partial<Pick<Storage, 'setItem'>>) | null
}

/** Today's search figures. */
export interface SearchAllowance {
  dateStr: string
  /** Search requests sent today (records written before this field existed read 0). */
  searchCalls: number
  /** The service refused a search today for quota. */
  searchAllowanceExhausted: boolean
  /** Searches left today by our own count: 0 once the service refused one. */
  searchCallsLeft: number
}

/** What one write adds; missing counters add nothing. */
export interface UsageDelta {
  youtubeUnits?: number
  searchCalls?: number
  geminiCalls?: number
  imageRenders?: number
  /** true marks today's search allowance used up, false clears the mark, absent leaves it. */
  searchAllowanceExhausted?: boolean
}

const defaultEnvironment: UsageEnvironment = { now: () => new Date(), storage: browserStorage }
const environment: UsageEnvironment = { ...defaultEnvironment }
let held: DailyUsage | null = null
// The search fields of the held record, kept apart so the record the readers
// get keeps exactly its documented fields.
let heldSearch: { dateStr: string; searchCalls: number; searchAllowanceExhausted: boolean } | null = null

/** Replaces the clock and storage (tests) and forgets the held record; no argument restores the defaults. */
export function setUsageEnvironment(overrides: Partial<UsageEnvironment> = {}): void {
  Object.assign(environment, defaultEnvironment, overrides)
  held = null
  heldSearch = null
}

/** The ledger's day key: the current instant as ISO 8601 UTC text, cut before its "T". */
export function usageDayKey(): string {
  return dayOf(environment.now())
}

function dayOf(instant: Date): string {
  return instant.toISOString().split('T')[0] ?? ''
}

function freshRecord(dateStr: string): DailyUsage {
  return { dateStr, youtubeUnitsUsed: 0, geminiCalls: 0, geminiEstTokens: 0, imageRenders: 0 }
}

function counter(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

function storedFields(day: string): Record<string, unknown> | null {
  try {
    const text = environment.storage()?.getItem(USAGE_STORAGE_KEY)
    if (text == null) return null
    const parsed: unknown = JSON.parse(text)
    if (parsed && typeof parsed === 'object' && (parsed as { dateStr?: unknown }).dateStr === day) {
      return parsed as Record<string, unknown>
    }
  } catch {
    // An unreadable or unparsable record counts as none.
  }
  return null
}

function storedRecord(day: string): DailyUsage | null {
  const record = storedFields(day)
  if (!record) return null
  // A counter that is missing or not a number reads as 0.
  return {
    dateStr: day,
    youtubeUnitsUsed: counter(record.youtubeUnitsUsed),
    geminiCalls: counter(record.geminiCalls),
    geminiEstTokens: counter(record.geminiEstTokens),
    imageRenders: counter(record.imageRenders),
  }
}

/** Today's record: the held one, else today's stored one, else a fresh zero record (not stored). Never fails. */
export function readDailyUsage(): DailyUsage {
  const day = usageDayKey()
  if (held && held.dateStr === day) return held
  held = storedRecord(day) ?? freshRecord(day)
  return held
}

function searchFields(day: string): NonNullable<typeof heldSearch> {
  if (heldSearch && heldSearch.dateStr === day) return heldSearch
  const stored = storedFields(day)
  heldSearch = {
    dateStr: day,
    searchCalls: counter(stored?.searchCalls),
    searchAllowanceExhausted: stored?.searchAllowanceExhausted === true,
  }
  return heldSearch
}

/** Today's search calls and whether the allowance is used up. Never fails. */
export function readSearchAllowance(): SearchAllowance {
  const day = usageDayKey()
  readDailyUsage()
  const search = searchFields(day)
  return {
    dateStr: day,
    searchCalls: search.searchCalls,
    searchAllowanceExhausted: search.searchAllowanceExhausted,
    searchCallsLeft: search.searchAllowanceExhausted ? 0 : Math.max(0, SEARCH_DAILY_CALLS - search.searchCalls),
  }
}

function amount(value: number | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0
}

/**
 * Adds to the record of the UTC day of `now` (default: the clock) and stores
 * it. The held record is updated in place, so readers see the write. A write
 * for another day than the held one starts from that day's stored record, or
 * from zero, replacing an earlier day's record. Never fails: when storage is
 * missing or full the counts stay in memory.
 */
export function recordUsage(delta: UsageDelta, now: Date = environment.now()): void {
  const day = dayOf(now)
  if (!held || held.dateStr !== day) held = storedRecord(day) ?? freshRecord(day)
  const record = held
  const search = searchFields(day)
  record.youtubeUnitsUsed += amount(delta.youtubeUnits)
  record.geminiCalls += amount(delta.geminiCalls)
  record.imageRenders += amount(delta.imageRenders)
  search.searchCalls += amount(delta.searchCalls)
  if (delta.searchAllowanceExhausted !== undefined) search.searchAllowanceExhausted = delta.searchAllowanceExhausted
  try {
    environment.storage()?.setItem?.(
      USAGE_STORAGE_KEY,
      JSON.stringify({
        ...record,
        searchCalls: search.searchCalls,
        searchAllowanceExhausted: search.searchAllowanceExhausted,
      }),
    )
  } catch {
    // Storage full or switched off: the counts stay in memory for this page.
  }
}
