// The vault store: the user's three API keys in memory for the whole web UI,
// stored at the backend only as sealed texts, loaded and opened again after
// sign-in, deleted, and tested against their services.
//
// Nothing here raises to its caller: loads fall back to empty keys, saves and
// deletes give false, tests give an invalid result with a message (or false).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAuthStore } from './auth'
import { browserStorage } from '../lib/browserStorage'
import { deriveVaultKey, openSecret, sealSecret, type RandomSource } from '../lib/sealing'

export interface VaultKeys {
  youtubeApiKey: string
  geminiApiKey: string
  imageApiKey: string
}

export type KeyTestState = 'untested' | 'testing' | 'valid' | 'invalid'

export interface KeyStatus {
  youtube: KeyTestState
  gemini: KeyTestState
  image: KeyTestState
}

export interface KeyTestResult {
  valid: boolean
  error?: string
}

/** Storage keys of earlier builds; nothing writes them now and every load removes them. */
export const LEGACY_STORAGE_KEYS = ['tarnix_chacha_vault_keys', 'tarnix_vault_keys'] as const

export const VAULT_KEYS_PATH = '/api/vault/keys'

/** A public channel that any working key can read. */
export const PROBE_CHANNEL_ID = 'UC_x5XG1OV2P6uZZ5FSM9Ttw'

/** The image key is only checked for length; the status settles after this delay. */
export const IMAGE_TEST_DELAY_MS = 500
export const IMAGE_KEY_MIN_LENGTH = 8

export const CONSOLE_LOAD_FAILED = 'Failed to load encrypted keys from database:'
export const CONSOLE_SAVE_FAILED = 'Failed to save encrypted keys to database:'
export const CONSOLE_DELETE_FAILED = 'Failed to delete encrypted keys from database:'

/** The store's outside world, replaceable by tests. */
export interface VaultEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  storage: () => Pick<Storage, 'removeItem'> | null
  youtubeRoot: string
  geminiRoot: string
  /** Nonce source for sealing; undefined means the web view's own. */
  random: RandomSource | undefined
}

const defaultEnvironment: VaultEnvironment = {
  fetch: (input, init) => globalThis.fetch(input, init),
  storage: browserStorage,
  youtubeRoot: 'https://www.googleapis.com',
  geminiRoot: 'https://generativelanguage.googleapis.com',
  random: undefined,
}

export const vaultEnvironment: VaultEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); call with no argument to restore the defaults. */
export function setVaultEnvironment(overrides: Partial<VaultEnvironment> = {}): void {
  Object.assign(vaultEnvironment, defaultEnvironment, overrides)
}

function emptyKeys(): VaultKeys {
  return { youtubeApiKey: '', geminiApiKey: '', imageApiKey: '' }
}

function untested(): KeyStatus {
  return { youtube: 'untested', gemini: 'untested', image: 'untested' }
}

function field(answer: unknown, name: string): string {
  if (typeof answer !== 'object' || answer === null) return ''
  const value = (answer as Record<string, unknown>)[name]
  return typeof value === 'string' ? value : ''
}

/** The key under test: a non-empty candidate, else the stored key; trimmed. */
function keyUnderTest(candidate: unknown, stored: string): string {
  const chosen = typeof candidate === 'string' && candidate !== '' ? candidate : stored
  return chosen.trim()
}

/** The error message of a failed key test answer: the service's own when it gave one. */
async function answerError(response: Response): Promise<string> {
  try {
    const body: unknown = JSON.parse(await response.text())
    const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined
    const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined
    if (typeof message === 'string' && message !== '') return message
  } catch {
    // Not JSON: fall through to the status line.
  }
  return `HTTP ${response.status}: ${response.statusText}`
}

function networkMessage(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : ''
  return message !== '' ? message : fallback
}

export const useVaultStore = defineStore('vault', () => {
  const keys = ref<VaultKeys>(emptyKeys())
  const status = ref<KeyStatus>(untested())
  const youtubeError = ref('')
  const geminiError = ref('')

  const isConfigured = computed(() => keys.value.youtubeApiKey !== '' && keys.value.geminiApiKey !== '')

  function clearVault(): void {
    keys.value = emptyKeys()
    status.value = untested()
    youtubeError.value = ''
    geminiError.value = ''
  }

  /** Restores the signed-in state and gives the token, or null when nobody is signed in. */
  function signedInToken(): string | null {
    const auth = useAuthStore()
    auth.loadAuth()
    const token = auth.token
    return typeof token === 'string' && token !== '' && auth.isAuthenticated ? token : null
  }

  function currentToken(): string | null {
    const token = useAuthStore().token
    return typeof token === 'string' && token !== '' ? token : null
  }

  function removeLegacyKeys(): void {
    for (const name of LEGACY_STORAGE_KEYS) {
      try {
        vaultEnvironment.storage()?.removeItem(name)
      } catch {
        // A refused storage holds nothing we could leak.
      }
    }
  }

  async function loadVault(): Promise<void> {
    const token = signedInToken()
    removeLegacyKeys()
    if (!token) {
      clearVault()
      return
    }
    // Several loads may overlap (navigation bar and page at start); each one
    // replaces the keys when it completes, so the last to finish wins. A load
    // that finishes after the user changed (sign-out, another account) must not
    // bring the earlier user's keys back, so it is dropped.
    const stillCurrent = () => currentToken() === token
    try {
      const response = await vaultEnvironment.fetch(VAULT_KEYS_PATH, {
        method: 'GET',
        headers: { Authorization: `Bearer ${token}` },
      })
      if (!response.ok) {
        if (stillCurrent()) clearVault()
        return
      }
      const answer: unknown = await response.json()
      if (!stillCurrent()) return
      const vaultKey = deriveVaultKey()
      const open = (name: string) => {
        const sealed = field(answer, name)
        return sealed === '' ? '' : openSecret(sealed, vaultKey)
      }
      keys.value = {
        youtubeApiKey: open('youtube_key'),
        geminiApiKey: open('gemini_key'),
        imageApiKey: open('deepseek_key'),
      }
    } catch (error) {
      console.error(CONSOLE_LOAD_FAILED, error)
      if (stillCurrent()) clearVault()
    }
  }

  async function saveVault(partial: Partial<VaultKeys>): Promise<boolean> {
    const merged: VaultKeys = { ...keys.value }
    for (const name of ['youtubeApiKey', 'geminiApiKey', 'imageApiKey'] as const) {
      const value = partial[name]
      if (typeof value === 'string') merged[name] = value
    }
    keys.value = merged

    const token = signedInToken()
    if (!token) return false

    const vaultKey = deriveVaultKey()
    // Only the stored copies are trimmed; memory keeps what was typed.
    const seal = (value: string): string | null =>
      value === '' ? null : sealSecret(value.trim(), vaultKey, vaultEnvironment.random)
    const body = {
      youtube_key: seal(merged.youtubeApiKey),
      gemini_key: seal(merged.geminiApiKey),
      deepseek_key: seal(merged.imageApiKey),
    }
    try {
      const response = await vaultEnvironment.fetch(VAULT_KEYS_PATH, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
      })
      return response.ok
    } catch (error) {
      console.error(CONSOLE_SAVE_FAILED, error)
      return false
    }
  }

  async function deleteVault(): Promise<boolean> {
    const token = signedInToken()
    if (!token) return false
    try {
      const response = await vaultEnvironment.fetch(VAULT_KEYS_PATH, {
        method: 'DELETE',
        headers: { Authorization: `Bearer ${token}` },
      })
      if (!response.ok) return false
      clearVault()
      return true
    } catch (error) {
      console.error(CONSOLE_DELETE_FAILED, error)
      return false
    }
  }

  async function runKeyTest(
    key: string,
    probeUrl: (key: string) => string,
    setState: (state: KeyTestState) => void,
    setError: (message: string) => void,
    networkFallback: string,
  ): Promise<KeyTestResult> {
    if (key === '') {
      setError('API key is empty')
      setState('invalid')
      return { valid: false, error: 'API key is empty' }
    }
    const url = probeUrl(key)
    setState('testing')
    setError('')
    let message: string
    try {
      const response = await vaultEnvironment.fetch(url, { method: 'GET' })
      if (response.ok) {
        setState('valid')
        setError('')
        return { valid: true }
      }
      message = await answerError(response)
    } catch (error) {
      message = networkMessage(error, networkFallback)
    }
    setState('invalid')
    setError(message)
    return { valid: false, error: message }
  }

  async function testYouTubeKey(candidate?: string): Promise<KeyTestResult> {
    return runKeyTest(
      keyUnderTest(candidate, keys.value.youtubeApiKey),
      // The key goes into the query exactly as typed, not URL-encoded.
      (key) => `${vaultEnvironment.youtubeRoot}/youtube/v3/channels?part=snippet&id=${PROBE_CHANNEL_ID}&key=${key}`,
      (state) => (status.value.youtube = state),
      (message) => (youtubeError.value = message),
      'Network error testing API key',
    )
  }

  async function testGeminiKey(candidate?: string): Promise<KeyTestResult> {
    return runKeyTest(
      keyUnderTest(candidate, keys.value.geminiApiKey),
      (key) => `${vaultEnvironment.geminiRoot}/v1beta/models?key=${key}`,
      (state) => (status.value.gemini = state),
      (message) => (geminiError.value = message),
      'Network error testing Gemini API key',
    )
  }

  async function testImageKey(candidate?: string): Promise<boolean> {
    const key = keyUnderTest(candidate, keys.value.imageApiKey)
    if (key === '') return false
    // The image service offers no free probe, so the key is judged by its form;
    // the short "testing" phase keeps the chip's behaviour like the others'.
    const valid = key.length >= IMAGE_KEY_MIN_LENGTH
    status.value.image = 'testing'
    setTimeout(() => {
      status.value.image = valid ? 'valid' : 'invalid'
    }, IMAGE_TEST_DELAY_MS)
    return valid
  }

  return {
    keys,
    status,
    youtubeError,
    geminiError,
    isConfigured,
    loadVault,
    clearVault,
    saveVault,
    deleteVault,
    testYouTubeKey,
    testGeminiKey,
    testImageKey,
  }
})
