// The daily usage ledger: one record of today's usage counters (UTC day) kept in
// local storage. The web UI only reads it; the reader keeps the last record it
// returned for the rest of the page's life.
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

export interface UsageEnvironment {
  now: () => Date
  storage: () => Pick<Storage, 'getItem'> | null
}

const defaultEnvironment: UsageEnvironment = { now: () => new Date(), storage: browserStorage }
const environment: UsageEnvironment = { ...defaultEnvironment }
let held: DailyUsage | null = null

/** Replaces the clock and storage (tests) and forgets the held record; no argument restores the defaults. */
export function setUsageEnvironment(overrides: Partial<UsageEnvironment> = {}): void {
  Object.assign(environment, defaultEnvironment, overrides)
  held = null
}

/** The ledger's day key: the current instant as ISO 8601 UTC text, cut before its "T". */
export function usageDayKey(): string {
  return environment.now().toISOString().split('T')[0] ?? ''
}

function freshRecord(dateStr: string): DailyUsage {
  return { dateStr, youtubeUnitsUsed: 0, geminiCalls: 0, geminiEstTokens: 0, imageRenders: 0 }
}

function counter(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

function storedRecord(day: string): DailyUsage | null {
  try {
    const text = environment.storage()?.getItem(USAGE_STORAGE_KEY)
    if (text == null) return null
    const parsed: unknown = JSON.parse(text)
    if (parsed && typeof parsed === 'object' && (parsed as { dateStr?: unknown }).dateStr === day) {
      // A counter that is missing or not a number reads as 0.
      const record = parsed as Record<string, unknown>
      return {
        dateStr: day,
        youtubeUnitsUsed: counter(record.youtubeUnitsUsed),
        geminiCalls: counter(record.geminiCalls),
        geminiEstTokens: counter(record.geminiEstTokens),
        imageRenders: counter(record.imageRenders),
      }
    }
  } catch {
    // An unreadable or unparsable record counts as none.
  }
  return null
}

/** Today's record: the held one, else today's stored one, else a fresh zero record (not stored). Never fails. */
export function readDailyUsage(): DailyUsage {
  const day = usageDayKey()
  if (held && held.dateStr === day) return held
  held = storedRecord(day) ?? freshRecord(day)
  return held
}
