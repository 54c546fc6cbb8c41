import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  CONSOLE_VAULT_LOAD_FAILED,
  CONSOLE_VAULT_SAVE_FAILED,
  MAX_VAULT_SLOTS,
  MEDIA_VAULT_STORAGE_KEY,
  VAULT_SESSION_ONLY_NOTICE,
  setMediaVaultEnvironment,
  useMediaVaultStore,
  type MediaItem,
} from '../src/stores/mediaVault'
import { useThumbnailStore } from '../src/stores/thumbnail'

/** A local storage with a byte budget, throwing like the web view's when a value does not fit. */
function budgetStorage(budget: number) {
  const data = new Map<string, string>()
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: vi.fn((key: string, value: string) => {
      const others = [...data].filter(([k]) => k !== key).reduce((n, [, v]) => n + v.length, 0)
      if (others + value.length > budget) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      data.set(key, value)
    }),
  }
}

function stored(storage: ReturnType<typeof budgetStorage>): MediaItem[] {
  return JSON.parse(storage.data.get(MEDIA_VAULT_STORAGE_KEY) ?? '[]') as MediaItem[]
}

let clock = 1_700_000_000_000
let warn: ReturnType<typeof vi.fn<(message: string, error: unknown) => void>>

beforeEach(() => {
  setActivePinia(createPinia())
  warn = vi.fn<(message: string, error: unknown) => void>()
  clock = 1_700_000_000_000
})

afterEach(() => setMediaVaultEnvironment())

describe('media vault', () => {
  it('adds newest first with named or numbered items and stores them all', () => {
    const storage = budgetStorage(1e6)
    setMediaVaultEnvironment({ storage: () => storage, now: () => clock++, random: () => 0.123456789, warn })
    const vault = useMediaVaultStore()
    const first = vault.addMedia('', 'data:image/png;base64,AA')
    const second = vault.addMedia('bg.png', 'data:image/png;base64,BB', 'asset')
    expect(first).toMatchObject({ name: 'Asset #1', category: 'face', createdAt: 1_700_000_000_000 })
    expect(first!.id).toMatch(/^media_1700000000000_[0-9a-z]{1,5}$/)
    expect(second).toMatchObject({ name: 'bg.png', category: 'asset' })
    expect(vault.items.map((i) => i.name)).toEqual(['bg.png', 'Asset #1'])
    expect(stored(storage).map((i) => i.name)).toEqual(['bg.png', 'Asset #1'])
    expect(warn).not.toHaveBeenCalled()
  })

  it('restores the stored vault when the studio first opens, so the next upload keeps it', () => {
    const storage = budgetStorage(1e6)
    const old: MediaItem = { id: 'media_1_a', name: 'old.png', dataUrl: 'data:image/png;base64,OLD', category: 'asset', createdAt: 1 }
    storage.data.set(MEDIA_VAULT_STORAGE_KEY, JSON.stringify([old]))
    setMediaVaultEnvironment({ storage: () => storage, warn })
    const vault = useMediaVaultStore()
    expect(vault.items).toEqual([])
    useThumbnailStore().openStudio()
    expect(vault.items).toEqual([old])
    vault.addMedia('new.png', 'data:image/png;base64,NEW', 'asset')
    expect(stored(storage).map((i) => i.name)).toEqual(['new.png', 'old.png'])
  })

  it.each([
    ['unparsable text', '{nope'],
    ['a value that is not a list', '{"a":1}'],
  ])('a stored vault of %s logs and leaves the vault empty', (_name, text) => {
    const storage = budgetStorage(1e6)
    storage.data.set(MEDIA_VAULT_STORAGE_KEY, text)
    setMediaVaultEnvironment({ storage: () => storage, warn })
    const vault = useMediaVaultStore()
    vault.loadVault()
    expect(vault.items).toEqual([])
    expect(warn).toHaveBeenCalledWith(CONSOLE_VAULT_LOAD_FAILED, expect.anything())
  })

  it('a sixth upload becomes the background but the vault keeps its five', async () => {
    const storage = budgetStorage(1e6)
    setMediaVaultEnvironment({ storage: () => storage, now: () => clock++, warn })
    const vault = useMediaVaultStore()
    const studio = useThumbnailStore()
    for (let i = 1; i <= MAX_VAULT_SLOTS; i++) vault.addMedia(`p${i}.png`, `data:image/png;base64,${i}`, 'asset')
    const before = storage.data.get(MEDIA_VAULT_STORAGE_KEY)
    // The scene tab's upload: the picture becomes the background, then goes to the vault.
    studio.selectVaultBackground('data:image/png;base64,SIXTH')
    expect(vault.addMedia('p6.png', 'data:image/png;base64,SIXTH', 'asset')).toBeUndefined()
    expect(studio.renderOptions.aiBackgroundImageUrl).toBe('data:image/png;base64,SIXTH')
    expect(vault.items).toHaveLength(5)
    expect(vault.items.map((i) => i.name)).toEqual(['p5.png', 'p4.png', 'p3.png', 'p2.png', 'p1.png'])
    expect(storage.data.get(MEDIA_VAULT_STORAGE_KEY)).toBe(before)
    expect(vault.isFull).toBe(true)
  })

  it('a picture too big for storage stays for the session, keeps the stored vault and sets the notice', () => {
    const storage = budgetStorage(2_000)
    setMediaVaultEnvironment({ storage: () => storage, now: () => clock++, warn })
    const vault = useMediaVaultStore()
    vault.addMedia('small.png', 'data:image/png;base64,' + 'A'.repeat(200), 'asset')
    const before = storage.data.get(MEDIA_VAULT_STORAGE_KEY)
    const big = vault.addMedia('big.png', 'data:image/png;base64,' + 'B'.repeat(5_000), 'asset')
    expect(big).toBeDefined()
    expect(warn).toHaveBeenCalledWith(CONSOLE_VAULT_SAVE_FAILED, expect.any(DOMException))
    expect(storage.data.get(MEDIA_VAULT_STORAGE_KEY)).toBe(before)
    expect(vault.items.map((i) => i.name)).toEqual(['big.png', 'small.png'])
    expect(vault.isSessionOnly(big!.id)).toBe(true)
    expect(vault.saveNotice).toBe(VAULT_SESSION_ONLY_NOTICE)
    // A later small picture is still stored, without the one that did not fit.
    vault.addMedia('tiny.png', 'data:image/png;base64,CC', 'asset')
    expect(stored(storage).map((i) => i.name)).toEqual(['tiny.png', 'small.png'])
    expect(vault.saveNotice).toBe('')
    expect(vault.items.map((i) => i.name)).toEqual(['tiny.png', 'big.png', 'small.png'])
  })
})

describe('removing from the media vault', () => {
  it('frees a slot of a full vault and rewrites storage without the picture', () => {
    const storage = budgetStorage(1e6)
    setMediaVaultEnvironment({ storage: () => storage, now: () => clock++, warn })
    const vault = useMediaVaultStore()
    for (let i = 1; i <= MAX_VAULT_SLOTS; i++) vault.addMedia(`p${i}.png`, `data:image/png;base64,${i}`, 'asset')
    const third = vault.items.find((i) => i.name === 'p3.png')!
    vault.removeMedia(third.id)
    expect(stored(storage).map((i) => i.name)).toEqual(['p5.png', 'p4.png', 'p2.png', 'p1.png'])
    expect(vault.addMedia('p6.png', 'data:image/png;base64,6', 'asset')).toBeDefined()
    expect(vault.items).toHaveLength(5)
    vault.removeMedia('no-such-id')
    expect(vault.items).toHaveLength(5)
  })
})
