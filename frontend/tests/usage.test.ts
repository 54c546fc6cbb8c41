import { afterEach, describe, expect, it } from 'vitest'
import {
  readDailyUsage,
  readSearchAllowance,
  recordUsage,
  setUsageEnvironment,
  USAGE_STORAGE_KEY,
  usageDayKey,
} from '@/lib/usage'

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

describe('recordUsage', () => {
  const stored = (storage: ReturnType<typeof memoryStorage>) => JSON.parse(storage.getItem(USAGE_STORAGE_KEY) ?? 'null') as unknown

  it("adds to today's stored record and the record the readers hold", () => {
    const storage = memoryStorage({
      [USAGE_STORAGE_KEY]: JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 300, geminiCalls: 1, geminiEstTokens: 50, imageRenders: 2 }),
    })
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    const held = readDailyUsage()
    recordUsage({ youtubeUnits: 104, searchCalls: 1 })
    recordUsage({ geminiCalls: 1 })
    recordUsage({ imageRenders: 3 })
    expect(readDailyUsage()).toBe(held)
    expect(held).toEqual({ dateStr: '2026-12-12', youtubeUnitsUsed: 404, geminiCalls: 2, geminiEstTokens: 50, imageRenders: 5 })
    expect(stored(storage)).toEqual({ ...held, searchCalls: 1, searchAllowanceExhausted: false })
  })

  it("replaces an earlier day's record with a fresh one for today", () => {
    const storage = memoryStorage({
      [USAGE_STORAGE_KEY]: JSON.stringify({ dateStr: '2026-12-11', youtubeUnitsUsed: 9000, searchCalls: 90, searchAllowanceExhausted: true }),
    })
    setUsageEnvironment({ now: at('2026-12-12T00:00:00Z'), storage: () => storage })
    recordUsage({ youtubeUnits: 1 })
    expect(stored(storage)).toEqual({
      dateStr: '2026-12-12',
      youtubeUnitsUsed: 1,
      geminiCalls: 0,
      geminiEstTokens: 0,
      imageRenders: 0,
      searchCalls: 0,
      searchAllowanceExhausted: false,
    })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(1)
  })

  it('writes the day of the instant it is given and moves the readers on at 00:00 UTC', () => {
    let now = new Date('2026-12-12T23:59:59Z')
    const storage = memoryStorage()
    setUsageEnvironment({ now: () => now, storage: () => storage })
    recordUsage({ youtubeUnits: 100 })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(100)
    now = new Date('2026-12-13T00:00:01Z')
    recordUsage({ youtubeUnits: 5 }, new Date('2026-12-13T00:00:00Z'))
    expect(readDailyUsage()).toEqual({ dateStr: '2026-12-13', youtubeUnitsUsed: 5, geminiCalls: 0, geminiEstTokens: 0, imageRenders: 0 })
  })

  it.each<[string, Parameters<typeof recordUsage>[0]]>([
    ['negative', { youtubeUnits: -5, geminiCalls: -1 }],
    ['not a number', { youtubeUnits: Number.NaN, imageRenders: Number.POSITIVE_INFINITY }],
    ['empty', {}],
  ])('ignores %s amounts', (_label, delta) => {
    const storage = memoryStorage()
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    recordUsage(delta)
    expect(readDailyUsage()).toEqual({ dateStr: '2026-12-12', youtubeUnitsUsed: 0, geminiCalls: 0, geminiEstTokens: 0, imageRenders: 0 })
  })

  it('keeps counting in memory when storage refuses the write', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError')
      },
    }
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    recordUsage({ youtubeUnits: 7 })
    recordUsage({ youtubeUnits: 3 })
    expect(readDailyUsage().youtubeUnitsUsed).toBe(10)
  })
})

describe('readSearchAllowance', () => {
  it.each<[string, string | undefined, { searchCalls: number; searchAllowanceExhausted: boolean; searchCallsLeft: number }]>([
    ['nothing stored', undefined, { searchCalls: 0, searchAllowanceExhausted: false, searchCallsLeft: 100 }],
    [
      'a record written before search calls were counted',
      JSON.stringify({ dateStr: '2026-12-12', youtubeUnitsUsed: 4200 }),
      { searchCalls: 0, searchAllowanceExhausted: false, searchCallsLeft: 100 },
    ],
    [
      'a record with search calls',
      JSON.stringify({ dateStr: '2026-12-12', searchCalls: 37 }),
      { searchCalls: 37, searchAllowanceExhausted: false, searchCallsLeft: 63 },
    ],
    [
      'more calls than the allowance',
      JSON.stringify({ dateStr: '2026-12-12', searchCalls: 130 }),
      { searchCalls: 130, searchAllowanceExhausted: false, searchCallsLeft: 0 },
    ],
    [
      'a refused search',
      JSON.stringify({ dateStr: '2026-12-12', searchCalls: 4, searchAllowanceExhausted: true }),
      { searchCalls: 4, searchAllowanceExhausted: true, searchCallsLeft: 0 },
    ],
    [
      "yesterday's refusal",
      JSON.stringify({ dateStr: '2026-12-11', searchCalls: 100, searchAllowanceExhausted: true }),
      { searchCalls: 0, searchAllowanceExhausted: false, searchCallsLeft: 100 },
    ],
    ['a flag that is not true', JSON.stringify({ dateStr: '2026-12-12', searchAllowanceExhausted: 'yes' }), { searchCalls: 0, searchAllowanceExhausted: false, searchCallsLeft: 100 }],
  ])('%s', (_label, stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [USAGE_STORAGE_KEY]: stored })
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    expect(readSearchAllowance()).toEqual({ dateStr: '2026-12-12', ...expected })
  })

  it('sees writes at once: a refusal marks the day, a later successful search clears it', () => {
    const storage = memoryStorage()
    setUsageEnvironment({ now: at('2026-12-12T08:00:00Z'), storage: () => storage })
    recordUsage({ youtubeUnits: 100, searchCalls: 1, searchAllowanceExhausted: true })
    expect(readSearchAllowance()).toMatchObject({ searchCalls: 1, searchAllowanceExhausted: true, searchCallsLeft: 0 })
    recordUsage({ youtubeUnits: 100, searchCalls: 1, searchAllowanceExhausted: false })
    expect(readSearchAllowance()).toMatchObject({ searchCalls: 2, searchAllowanceExhausted: false, searchCallsLeft: 98 })
  })
})
