import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setAuthEnvironment, useAuthStore } from '../src/stores/auth'
import { deriveVaultKey, openSecret, sealSecret } from '../src/lib/sealing'
import {
  CONSOLE_DELETE_FAILED,
  CONSOLE_LOAD_FAILED,
  CONSOLE_SAVE_FAILED,
  setVaultEnvironment,
  useVaultStore,
} from '../src/stores/vault'

const YT = 'https://yt.test'
const GEM = 'https://gem.test'
const TOKEN = 'tok-123'

interface Call {
  url: string
  init: RequestInit | undefined
}

type Answer = Response | Error | (() => Response | Error | Promise<Response>)

/** A fetch that records every call and answers from a queue of recorded answers. */
function recordedFetch(...answers: Answer[]) {
  const calls: Call[] = []
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, init })
    const next = answers.shift()
    if (next === undefined) throw new Error(`unexpected request ${url}`)
    const answer = typeof next === 'function' ? await next() : next
    if (answer instanceof Error) throw answer
    return answer
  })
  setVaultEnvironment({ fetch, youtubeRoot: YT, geminiRoot: GEM })
  return { fetch, calls }
}

function json(body: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(JSON.stringify(body), { status, statusText, headers: { 'Content-Type': 'application/json' } })
}

function signIn(token = TOKEN) {
  localStorage.setItem('tarnix_auth_token', token)
  localStorage.setItem('tarnix_auth_user', JSON.stringify({ email: 'a@b.c', name: 'A' }))
}

function bodyOf(call: Call): Record<string, unknown> {
  return JSON.parse(String(call.init?.body)) as Record<string, unknown>
}

function headerOf(call: Call, name: string): string | undefined {
  return (call.init?.headers as Record<string, string> | undefined)?.[name]
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  setAuthEnvironment({ vault: async () => null, fetch: async () => new Response('{}') })
})

afterEach(() => {
  setVaultEnvironment()
  setAuthEnvironment()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('start state', () => {
  it('has empty keys, untested statuses, no errors and is not configured', () => {
    const vault = useVaultStore()
    expect(vault.keys).toEqual({ youtubeApiKey: '', geminiApiKey: '', imageApiKey: '' })
    expect(vault.status).toEqual({ youtube: 'untested', gemini: 'untested', image: 'untested' })
    expect(vault.youtubeError).toBe('')
    expect(vault.geminiError).toBe('')
    expect(vault.isConfigured).toBe(false)
  })

  it.each([
    [{ youtubeApiKey: 'y', geminiApiKey: 'g', imageApiKey: '' }, true],
    [{ youtubeApiKey: 'y', geminiApiKey: '', imageApiKey: 'i' }, false],
    [{ youtubeApiKey: '', geminiApiKey: 'g', imageApiKey: 'i' }, false],
  ])('isConfigured follows the YouTube and Gemini keys only (%o → %s)', (keys, expected) => {
    const vault = useVaultStore()
    vault.keys = keys
    expect(vault.isConfigured).toBe(expected)
  })
})

describe('saveVault', () => {
  it('sends null for the two unset keys when only the image key is given', async () => {
    signIn()
    const { calls } = recordedFetch(json({ ok: true }))
    const vault = useVaultStore()
    expect(await vault.saveVault({ imageApiKey: 'fal-key-123' })).toBe(true)
    expect(calls).toHaveLength(1)
    const call = calls[0]!
    expect(call.url).toBe('/api/vault/keys')
    expect(call.init?.method).toBe('POST')
    expect(headerOf(call, 'Content-Type')).toBe('application/json')
    expect(headerOf(call, 'Authorization')).toBe(`Bearer ${TOKEN}`)
    const body = bodyOf(call)
    expect(Object.keys(body)).toEqual(['youtube_key', 'gemini_key', 'deepseek_key'])
    expect(body.youtube_key).toBeNull()
    expect(body.gemini_key).toBeNull()
    expect(openSecret(body.deepseek_key as string, deriveVaultKey())).toBe('fal-key-123')
    expect(String(call.init?.body)).not.toContain('fal-key-123')
  })

  it('stores a trimmed copy but keeps the typed key in memory', async () => {
    signIn()
    const { calls } = recordedFetch(json({}))
    const vault = useVaultStore()
    await vault.saveVault({ youtubeApiKey: 'AIza-youtube ', geminiApiKey: '  AIza-gemini\t' })
    expect(vault.keys.youtubeApiKey).toBe('AIza-youtube ')
    expect(vault.keys.geminiApiKey).toBe('  AIza-gemini\t')
    const body = bodyOf(calls[0]!)
    expect(openSecret(body.youtube_key as string, deriveVaultKey())).toBe('AIza-youtube')
    expect(openSecret(body.gemini_key as string, deriveVaultKey())).toBe('AIza-gemini')
    expect(body.deepseek_key).toBeNull()
  })

  it('merges the given fields over the keys in memory before sealing', async () => {
    signIn()
    const { calls } = recordedFetch(json({}))
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'old-yt', geminiApiKey: 'old-gem', imageApiKey: 'old-img' }
    await vault.saveVault({ geminiApiKey: 'new-gem' })
    expect(vault.keys).toEqual({ youtubeApiKey: 'old-yt', geminiApiKey: 'new-gem', imageApiKey: 'old-img' })
    const body = bodyOf(calls[0]!)
    const key = deriveVaultKey()
    expect([body.youtube_key, body.gemini_key, body.deepseek_key].map((s) => openSecret(s as string, key))).toEqual([
      'old-yt',
      'new-gem',
      'old-img',
    ])
  })

  it('seals a key of white space only to an empty text', async () => {
    signIn()
    const { calls } = recordedFetch(json({}))
    await useVaultStore().saveVault({ youtubeApiKey: '   ' })
    expect(bodyOf(calls[0]!).youtube_key).toBe('')
  })

  it('signed out: merges into memory, sends nothing and gives false', async () => {
    const { fetch } = recordedFetch()
    const vault = useVaultStore()
    expect(await vault.saveVault({ youtubeApiKey: 'yt' })).toBe(false)
    expect(vault.keys.youtubeApiKey).toBe('yt')
    expect(fetch).not.toHaveBeenCalled()
  })

  it('gives false on a refused answer, and false with a console line on a network failure', async () => {
    signIn()
    const failure = new TypeError('Failed to fetch')
    recordedFetch(json({ error: 'no' }, 401, 'Unauthorized'), failure)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const vault = useVaultStore()
    expect(await vault.saveVault({ youtubeApiKey: 'yt' })).toBe(false)
    expect(log).not.toHaveBeenCalled()
    expect(await vault.saveVault({ youtubeApiKey: 'yt' })).toBe(false)
    expect(log).toHaveBeenCalledExactlyOnceWith(CONSOLE_SAVE_FAILED, failure)
  })
})

describe('loadVault', () => {
  const key = deriveVaultKey()

  it('opens the three sealed keys with the bearer header and keeps the statuses', async () => {
    signIn()
    const { calls } = recordedFetch(
      json({ youtube_key: sealSecret('yt-key', key), gemini_key: sealSecret('gem-key', key), deepseek_key: '' }),
    )
    const vault = useVaultStore()
    vault.status.youtube = 'valid'
    vault.youtubeError = 'kept'
    await vault.loadVault()
    expect(vault.keys).toEqual({ youtubeApiKey: 'yt-key', geminiApiKey: 'gem-key', imageApiKey: '' })
    expect(vault.status.youtube).toBe('valid')
    expect(vault.youtubeError).toBe('kept')
    expect(calls[0]!.url).toBe('/api/vault/keys')
    expect(calls[0]!.init?.method ?? 'GET').toBe('GET')
    expect(headerOf(calls[0]!, 'Authorization')).toBe(`Bearer ${TOKEN}`)
  })

  it('removes both legacy storage keys on every load, signed in or not', async () => {
    recordedFetch(json({}))
    const vault = useVaultStore()
    for (const signedIn of [false, true]) {
      if (signedIn) signIn()
      localStorage.setItem('tarnix_chacha_vault_keys', 'x')
      localStorage.setItem('tarnix_vault_keys', 'y')
      localStorage.setItem('tarnix_other', 'z')
      await vault.loadVault()
      expect(localStorage.getItem('tarnix_chacha_vault_keys')).toBeNull()
      expect(localStorage.getItem('tarnix_vault_keys')).toBeNull()
      expect(localStorage.getItem('tarnix_other')).toBe('z')
    }
  })

  it('signed out: clears the vault without a request', async () => {
    const { fetch } = recordedFetch()
    const vault = useVaultStore()
    vault.keys.youtubeApiKey = 'yt'
    vault.status.gemini = 'valid'
    await vault.loadVault()
    expect(vault.keys.youtubeApiKey).toBe('')
    expect(vault.status.gemini).toBe('untested')
    expect(fetch).not.toHaveBeenCalled()
  })

  it('a key that does not open becomes empty; the others are unaffected', async () => {
    signIn()
    recordedFetch(json({ youtube_key: 'garbage!!', gemini_key: sealSecret('gem', key), deepseek_key: null }))
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const vault = useVaultStore()
    await vault.loadVault()
    expect(vault.keys).toEqual({ youtubeApiKey: '', geminiApiKey: 'gem', imageApiKey: '' })
    expect(log).toHaveBeenCalledTimes(1)
    expect(log.mock.calls[0]![0]).toBe('ChaCha20-Poly1305 Decryption Failed:')
  })

  it.each([
    ['an error status', () => json({ error: 'expired' }, 401), false],
    ['an answer that is not JSON', () => new Response('<html>', { status: 200 }), true],
    ['a network failure', () => new TypeError('Failed to fetch'), true],
  ])('falls back to empty keys on %s', async (_label, answer, logged) => {
    signIn()
    recordedFetch(answer)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'y', geminiApiKey: 'g', imageApiKey: 'i' }
    vault.status.image = 'valid'
    await vault.loadVault()
    expect(vault.keys).toEqual({ youtubeApiKey: '', geminiApiKey: '', imageApiKey: '' })
    expect(vault.status.image).toBe('untested')
    if (logged) {
      expect(log).toHaveBeenCalledTimes(1)
      expect(log.mock.calls[0]![0]).toBe(CONSOLE_LOAD_FAILED)
    } else {
      expect(log).not.toHaveBeenCalled()
    }
  })

  it('of two overlapping loads, the one that finishes last wins', async () => {
    signIn()
    let releaseFirst!: () => void
    const first = new Promise<Response>((resolve) => {
      releaseFirst = () => resolve(json({ youtube_key: sealSecret('from-first', key) }))
    })
    recordedFetch(
      () => first,
      json({ youtube_key: sealSecret('from-second', key) }),
    )
    const vault = useVaultStore()
    const a = vault.loadVault()
    const b = vault.loadVault()
    await b
    expect(vault.keys.youtubeApiKey).toBe('from-second')
    releaseFirst()
    await a
    expect(vault.keys.youtubeApiKey).toBe('from-first')
  })

  it('drops a load that finishes after the user signed out', async () => {
    signIn()
    let release!: () => void
    const pending = new Promise<Response>((resolve) => {
      release = () => resolve(json({ youtube_key: sealSecret('stale', key) }))
    })
    recordedFetch(() => pending)
    const vault = useVaultStore()
    const load = vault.loadVault()
    useAuthStore().logout()
    release()
    await load
    expect(vault.keys.youtubeApiKey).toBe('')
  })
})

describe('deleteVault', () => {
  it('clears the vault after a success answer', async () => {
    signIn()
    const { calls } = recordedFetch(json({}))
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'y', geminiApiKey: 'g', imageApiKey: 'i' }
    expect(await vault.deleteVault()).toBe(true)
    expect(vault.keys).toEqual({ youtubeApiKey: '', geminiApiKey: '', imageApiKey: '' })
    expect(calls[0]!.init?.method).toBe('DELETE')
    expect(calls[0]!.url).toBe('/api/vault/keys')
    expect(headerOf(calls[0]!, 'Authorization')).toBe(`Bearer ${TOKEN}`)
  })

  it('keeps memory on a refused answer or a network failure, and false when signed out', async () => {
    const failure = new TypeError('offline')
    const { fetch } = recordedFetch(json({}, 500, 'Internal Server Error'), failure)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'y', geminiApiKey: 'g', imageApiKey: 'i' }
    expect(await vault.deleteVault()).toBe(false)
    expect(fetch).not.toHaveBeenCalled()
    signIn()
    expect(await vault.deleteVault()).toBe(false)
    expect(await vault.deleteVault()).toBe(false)
    expect(vault.keys.youtubeApiKey).toBe('y')
    expect(log).toHaveBeenCalledExactlyOnceWith(CONSOLE_DELETE_FAILED, failure)
  })
})

describe('key tests against recorded answers', () => {
  const youtubeUrl = (key: string) => `${YT}/youtube/v3/channels?part=snippet&id=UC_x5XG1OV2P6uZZ5FSM9Ttw&key=${key}`
  const geminiUrl = (key: string) => `${GEM}/v1beta/models?key=${key}`

  const cases = [
    {
      name: 'YouTube',
      run: (v: ReturnType<typeof useVaultStore>, c?: string) => v.testYouTubeKey(c),
      url: youtubeUrl,
      state: (v: ReturnType<typeof useVaultStore>) => v.status.youtube,
      error: (v: ReturnType<typeof useVaultStore>) => v.youtubeError,
      stored: 'youtubeApiKey' as const,
      networkFallback: 'Network error testing API key',
    },
    {
      name: 'Gemini',
      run: (v: ReturnType<typeof useVaultStore>, c?: string) => v.testGeminiKey(c),
      url: geminiUrl,
      state: (v: ReturnType<typeof useVaultStore>) => v.status.gemini,
      error: (v: ReturnType<typeof useVaultStore>) => v.geminiError,
      stored: 'geminiApiKey' as const,
      networkFallback: 'Network error testing Gemini API key',
    },
  ]

  describe.each(cases)('$name', (c) => {
    it('a success answer makes the key valid; the request carries the key unencoded', async () => {
      const { calls } = recordedFetch(json({ items: [] }))
      const vault = useVaultStore()
      const pending = c.run(vault, ' AIza/+x=y ')
      expect(c.state(vault)).toBe('testing')
      expect(await pending).toEqual({ valid: true })
      expect(c.state(vault)).toBe('valid')
      expect(c.error(vault)).toBe('')
      expect(calls.map((x) => x.url)).toEqual([c.url('AIza/+x=y')])
      expect(vault.keys[c.stored]).toBe('')
    })

    it('an error answer with error.message gives that message', async () => {
      const message = 'YouTube Data API v3 has not been used in project 123 before or it is disabled.'
      recordedFetch(json({ error: { code: 403, message } }, 403, 'Forbidden'))
      const vault = useVaultStore()
      expect(await c.run(vault, 'k1')).toEqual({ valid: false, error: message })
      expect(c.state(vault)).toBe('invalid')
      expect(c.error(vault)).toBe(message)
    })

    it.each([
      ['a non-JSON error answer', () => new Response('<html>bad</html>', { status: 502, statusText: 'Bad Gateway' }), 'HTTP 502: Bad Gateway'],
      ['a JSON error answer without a message', () => json({ error: {} }, 400, 'Bad Request'), 'HTTP 400: Bad Request'],
      ['a network failure', () => new TypeError('Failed to fetch'), 'Failed to fetch'],
      ['a network failure without a message', () => new Error(''), c.networkFallback],
    ])('%s gives its message', async (_label, answer, message) => {
      const { calls } = recordedFetch(answer)
      const vault = useVaultStore()
      expect(await c.run(vault, 'k2')).toEqual({ valid: false, error: message })
      expect(c.state(vault)).toBe('invalid')
      expect(c.error(vault)).toBe(message)
      expect(calls[0]!.url).toBe(c.url('k2'))
    })

    it('an empty candidate tests the stored key; with both empty no request is made', async () => {
      const { calls } = recordedFetch(json({}))
      const vault = useVaultStore()
      vault.keys[c.stored] = 'stored-key '
      await c.run(vault, '')
      expect(calls[0]!.url).toBe(c.url('stored-key'))
      vault.keys[c.stored] = ''
      expect(await c.run(vault)).toEqual({ valid: false, error: 'API key is empty' })
      expect(c.state(vault)).toBe('invalid')
      expect(c.error(vault)).toBe('API key is empty')
      expect(calls).toHaveLength(1)
    })

    it('a new test clears the previous error while it runs', async () => {
      let release!: () => void
      recordedFetch(json({ error: { message: 'bad key' } }, 400, 'Bad Request'), () =>
        new Promise<Response>((resolve) => (release = () => resolve(json({})))),
      )
      const vault = useVaultStore()
      await c.run(vault, 'k')
      expect(c.error(vault)).toBe('bad key')
      const pending = c.run(vault, 'k')
      await Promise.resolve()
      expect(c.error(vault)).toBe('')
      expect(c.state(vault)).toBe('testing')
      release()
      await pending
      expect(c.state(vault)).toBe('valid')
    })
  })

  it('of two overlapping tests of one key, the one that ends last sets the status', async () => {
    let releaseSlow!: () => void
    recordedFetch(
      () => new Promise<Response>((resolve) => (releaseSlow = () => resolve(json({ error: { message: 'slow says no' } }, 400, 'Bad Request')))),
      json({}),
    )
    const vault = useVaultStore()
    const slow = vault.testYouTubeKey('first')
    await vault.testYouTubeKey('second')
    expect(vault.status.youtube).toBe('valid')
    releaseSlow()
    await slow
    expect(vault.status.youtube).toBe('invalid')
    expect(vault.youtubeError).toBe('slow says no')
  })

  it('testImageKey: 7 characters give false at once, "testing" for 500 ms, then "invalid"', async () => {
    vi.useFakeTimers()
    const { fetch } = recordedFetch()
    const vault = useVaultStore()
    expect(await vault.testImageKey('1234567')).toBe(false)
    expect(vault.status.image).toBe('testing')
    vi.advanceTimersByTime(499)
    expect(vault.status.image).toBe('testing')
    vi.advanceTimersByTime(1)
    expect(vault.status.image).toBe('invalid')
    expect(fetch).not.toHaveBeenCalled()
  })

  it('testImageKey: 8 characters give true at once, then "valid"; the stored key is used for an empty candidate', async () => {
    vi.useFakeTimers()
    recordedFetch()
    const vault = useVaultStore()
    vault.keys.imageApiKey = ' 12345678 '
    expect(await vault.testImageKey('')).toBe(true)
    expect(vault.status.image).toBe('testing')
    vi.advanceTimersByTime(500)
    expect(vault.status.image).toBe('valid')
    expect(vault.keys.imageApiKey).toBe(' 12345678 ')
  })

  it('testImageKey with nothing to test gives false and leaves the status alone', async () => {
    vi.useFakeTimers()
    const vault = useVaultStore()
    vault.status.image = 'valid'
    expect(await vault.testImageKey('')).toBe(false)
    vi.advanceTimersByTime(1000)
    expect(vault.status.image).toBe('valid')
  })
})

describe('clearVault', () => {
  it('resets keys, statuses and both errors', () => {
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'y', geminiApiKey: 'g', imageApiKey: 'i' }
    vault.status = { youtube: 'valid', gemini: 'invalid', image: 'testing' }
    vault.youtubeError = 'e1'
    vault.geminiError = 'e2'
    vault.clearVault()
    expect(vault.keys).toEqual({ youtubeApiKey: '', geminiApiKey: '', imageApiKey: '' })
    expect(vault.status).toEqual({ youtube: 'untested', gemini: 'untested', image: 'untested' })
    expect([vault.youtubeError, vault.geminiError]).toEqual(['', ''])
  })
})
