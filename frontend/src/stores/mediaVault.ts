// The media vault: up to five pictures the user uploaded (backgrounds and
// creator photos), newest first, kept in local storage as `data:` URLs.
//
// A full vault evicts nothing: a further upload is still used by the studio but
// not kept. Local storage is small, so a picture may not fit: the stored vault
// is then left exactly as it was, the picture stays in the vault for this
// session only, and `saveNotice` tells the studio to say so.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { browserStorage } from '@/lib/browserStorage'

export const MAX_VAULT_SLOTS = 5
export const MEDIA_VAULT_STORAGE_KEY = 'tarnix_media_vault_v1'
export const CONSOLE_VAULT_LOAD_FAILED = 'Failed to load media vault:'
export const CONSOLE_VAULT_SAVE_FAILED = 'Failed to save media vault:'
export const VAULT_SESSION_ONLY_NOTICE =
  '⚠️ This picture is too large for the app\'s local storage: it stays in your Media Vault until you close the app, and your saved pictures are kept.'

export interface MediaItem {
  id: string
  name: string
  dataUrl: string
  category: string
  createdAt: number
}

/** The store's outside world, replaceable by tests. */
export interface MediaVaultEnvironment {
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null
  now: () => number
  random: () => number
  warn: (message: string, error: unknown) => void
}

const defaultEnvironment: MediaVaultEnvironment = {
  storage: browserStorage,
  now: () => Date.now(),
  random: () => Math.random(),
  warn: (message, error) => console.warn(message, error),
}

export const mediaVaultEnvironment: MediaVaultEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); no argument restores the defaults. */
export function setMediaVaultEnvironment(overrides: Partial<MediaVaultEnvironment> = {}): void {
  Object.assign(mediaVaultEnvironment, defaultEnvironment, overrides)
}

function isMediaItem(value: unknown): value is MediaItem {
  if (typeof value !== 'object' || value === null) return false
  const item = value as Record<string, unknown>
  return (
    typeof item.id === 'string' &&
    typeof item.name === 'string' &&
    typeof item.dataUrl === 'string' &&
    item.dataUrl.startsWith('data:') &&
    typeof item.category === 'string' &&
    typeof item.createdAt === 'number'
  )
}

export const useMediaVaultStore = defineStore('mediaVault', () => {
  const items = ref<MediaItem[]>([])
  /** Ids of items kept in memory only, because storing them failed. */
  const sessionOnlyIds = ref<string[]>([])
  /** What the studio shows after a picture could not be stored; empty when all is well. */
  const saveNotice = ref('')
  const loaded = ref(false)

  const isFull = computed(() => items.value.length >= MAX_VAULT_SLOTS)

  function loadVault(): void {
    loaded.value = true
    try {
      const text = mediaVaultEnvironment.storage()?.getItem(MEDIA_VAULT_STORAGE_KEY)
      if (text == null || text === '') return
      const parsed: unknown = JSON.parse(text)
      if (!Array.isArray(parsed)) throw new Error('the stored vault is not a list')
      // Keep the session's own uploads (none when loading on first open) ahead of the stored ones.
      const stored = parsed.filter(isMediaItem)
      const session = items.value.filter((item) => !stored.some((s) => s.id === item.id))
      items.value = [...session, ...stored]
    } catch (error) {
      mediaVaultEnvironment.warn(CONSOLE_VAULT_LOAD_FAILED, error)
    }
  }

  /** Loads the stored vault once per page, before the first read or write. */
  function ensureLoaded(): void {
    if (!loaded.value) loadVault()
  }

  /** Writes every item that can be stored; true when the write succeeded. */
  function saveVault(): boolean {
    const storable = items.value.filter((item) => !sessionOnlyIds.value.includes(item.id))
    try {
      mediaVaultEnvironment.storage()?.setItem(MEDIA_VAULT_STORAGE_KEY, JSON.stringify(storable))
      return true
    } catch (error) {
      mediaVaultEnvironment.warn(CONSOLE_VAULT_SAVE_FAILED, error)
      return false
    }
  }

  function newId(createdAt: number): string {
    const suffix = mediaVaultEnvironment.random().toString(36).slice(2, 7)
    return `media_${createdAt}_${suffix}`
  }

  /** Adds a picture at the front; nothing (and no change) when the vault is full. */
  function addMedia(name: string, dataUrl: string, category = 'face'): MediaItem | undefined {
    ensureLoaded()
    if (items.value.length >= MAX_VAULT_SLOTS) return undefined
    const createdAt = mediaVaultEnvironment.now()
    const item: MediaItem = {
      id: newId(createdAt),
      name: name || `Asset #${items.value.length + 1}`,
      dataUrl,
      category,
      createdAt,
    }
    items.value = [item, ...items.value]
    if (saveVault()) {
      saveNotice.value = ''
    } else {
      // A failed write leaves the stored vault as it was; this picture lives in memory only.
      sessionOnlyIds.value = [...sessionOnlyIds.value, item.id]
      saveNotice.value = VAULT_SESSION_ONLY_NOTICE
    }
    return item
  }

  /**
   * Takes a picture out of the vault (and out of storage), freeing its slot.
   * The vault never evicts on its own, so without this a full vault would stay
   * full for good.
   */
  function removeMedia(id: string): void {
    ensureLoaded()
    if (!items.value.some((item) => item.id === id)) return
    items.value = items.value.filter((item) => item.id !== id)
    sessionOnlyIds.value = sessionOnlyIds.value.filter((other) => other !== id)
    saveVault()
  }

  function isSessionOnly(id: string): boolean {
    return sessionOnlyIds.value.includes(id)
  }

  function dismissNotice(): void {
    saveNotice.value = ''
  }

  return { items, saveNotice, loaded, isFull, loadVault, ensureLoaded, addMedia, removeMedia, isSessionOnly, dismissNotice }
})
