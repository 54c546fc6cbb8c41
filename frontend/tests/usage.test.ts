import { afterEach, describe, expect, it } from 'vitest'
import { readDailyUsage, setUsageEnvironment, USAGE_STORAGE_KEY, usageDayKey } from '@/lib/usage'

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  let reads = 0
  return {
    getItem(key: string) {
      reads++
      return data.get(key) ?? null
    },
    setItem(key: string, value: string) {
      data.set(key, value)
    },
    get reads() {
      return reads
    },
  }
}

function at(iso: string) {
  return () => new Date(iso)
}

afterEach(() => setUsageEnvironment())

describe('usageDayKey', () => {
  it.each([
    ['2026-12-12T10:00:00Z', '2026-12-12'],
    ['2026-12-12T23:59:59.999Z', '2026-12-12'],
    ['2026-12-13T00:00:00Z', '2026-12-13'],
    // 01:30 at UTC+2 is still the previous UTC day.
    ['2026-12-13T01:30:00+02:00', '2026-12-12'],
  ])('%s → %s', (instant, day) => {
    setUsageEnvironment({ now: at(instant) })
    expect(usageDayKey()).toBe(day)
  })
})

describe('readDailyUsage', () => {
  const fresh = (dateStr: string) => ({ dateStr, youtubeUnitsUsed: 0, geminiCalls: 0, geminiEstTokens: 0, imageRenders: 0 })

  it('gives a fresh zero record when nothing is stored, without storing it', () => {
    const storage = memoryStorage()
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    expect(readDailyUsage()).toEqual(fresh('2026-12-12'))
    expect(storage.getItem(USAGE_STORAGE_KEY)).toBeNull()
  })

  it.each<[string, string | undefined, ReturnType<typeof fresh>]>([
    [
      "today's record",
      JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 4200, geminiCalls: 3, geminiEstTokens: 900, imageRenders: 2 }),
      { dateStr: '2026-12-12', youtubeUnitsUsed: 4200, geminiCalls: 3, geminiEstTokens: 900, imageRenders: 2 },
    ],
    [
      "yesterday's record",
      JSON.stringify({ dateStr: '2026-12-11', youtubeUnitsUsed: 500, geminiCalls: 1, geminiEstTokens: 0, imageRenders: 0 }),
      fresh('2026-12-12'),
    ],
    [
      'a record missing counters',
      JSON.stringify({ dateStr: '2026-12-12', geminiCalls: 7 }),
      { ...fresh('2026-12-12'), geminiCalls: 7 },
    ],
    [
      'a record with a non-numeric counter',
      JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 'lots', imageRenders: 4 }),
      { ...fresh('2026-12-12'), imageRenders: 4 },
    ],
    ['unparsable text', '{not json', fresh('2026-12-12')],
    ['JSON that is not a record', '42', fresh('2026-12-12')],
    ['JSON null', 'null', fresh('2026-12-12')],
  ])('%s', (_label, stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [USAGE_STORAGE_KEY]: stored })
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    expect(readDailyUsage()).toEqual(expected)
  })

  it('keeps the record in memory for the rest of the day', () => {
    const storage = memoryStorage({ [USAGE_STORAGE_KEY]: JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 100 }) })
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    const first = readDailyUsage()
    storage.setItem(USAGE_STORAGE_KEY, JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 999 }))
    const second = readDailyUsage()
    expect(second).toBe(first)
    expect(second.youtubeUnitsUsed).toBe(100)
    expect(storage.reads).toBe(1)
  })

  it('holds a fresh record too, so an empty store is read once a day', () => {
    const storage = memoryStorage()
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    expect(readDailyUsage()).toBe(readDailyUsage())
    expect(storage.reads).toBe(1)
  })

  it('starts again at 00:00 UTC', () => {
    let now = new Date('2026-12-12T23:59:00Z')
    const storage = memoryStorage({ [USAGE_STORAGE_KEY]: JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 4200 }) })
    setUsageEnvironment({ now: () => now, storage: () => storage })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(4200)
    now = new Date('2026-12-13T00:00:01Z')
    expect(readDailyUsage()).toEqual(fresh('2026-12-13'))
    // The earlier day's stored record is left alone.
    expect(JSON.parse(storage.getItem(USAGE_STORAGE_KEY) ?? '{}').dateStr).toBe('2026-12-12')
  })

  it.each([
    ['storage that throws on read', () => ({ getItem: () => { throw new Error('denied') } })],
    ['storage that throws when reached', () => { throw new Error('blocked') }],
    ['no storage at all', () => null],
  ])('never fails: %s', (_label, storage) => {
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: storage as never })
    expect(readDailyUsage()).toEqual(fresh('2026-12-12'))
  })
})
