import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { GOOGLE_STATE_KEY, setAuthEnvironment, TOKEN_KEY, USER_KEY, useAuthStore, type VaultHooks } from '@/stores/auth'

class MemoryStorage {
  items = new Map<string, string>()
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value))
  }
  removeItem(key: string) {
    this.items.delete(key)
  }
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

let storage: MemoryStorage
let session: MemoryStorage
let vault: VaultHooks & { loadVault: Mock<() => Promise<void>>; clearVault: Mock<() => void> }
let fetchMock: ReturnType<typeof vi.fn>
let configuredAdmin: unknown

function flush() {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

beforeEach(() => {
  setActivePinia(createPinia())
  storage = new MemoryStorage()
  session = new MemoryStorage()
  vault = { loadVault: vi.fn(async () => {}), clearVault: vi.fn<() => void>() }
  fetchMock = vi.fn()
  configuredAdmin = undefined
  setAuthEnvironment({
    fetch: fetchMock as unknown as typeof fetch,
    storage: () => storage,
    sessionStorage: () => session,
    configuredAdminEmail: () => configuredAdmin,
    vault: async () => vault,
  })
})

afterEach(() => setAuthEnvironment())

describe('loadAuth', () => {
  it('restores token and record when both keys are present', () => {
    storage.setItem(TOKEN_KEY, 'tok')
    storage.setItem(USER_KEY, JSON.stringify({ email: 'a@b.c', name: 'Ann', role: 'creator' }))
    const auth = useAuthStore()
    auth.loadAuth()
    expect(auth.token).toBe('tok')
    expect(auth.user).toEqual({ email: 'a@b.c', name: 'Ann', role: 'creator' })
    expect(auth.isAuthenticated).toBe(true)
  })

  it.each([
    ['only the token', { [TOKEN_KEY]: 'tok' }],
    ['only the record', { [USER_KEY]: '{"email":"a@b.c"}' }],
    ['an empty token', { [TOKEN_KEY]: '', [USER_KEY]: '{"email":"a@b.c"}' }],
    ['an empty record', { [TOKEN_KEY]: 'tok', [USER_KEY]: '' }],
  ])('with %s stays signed out', (_label, stored) => {
    for (const [key, value] of Object.entries(stored)) storage.setItem(key, value)
    const auth = useAuthStore()
    auth.loadAuth()
    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(auth.isAuthenticated).toBe(false)
  })

  it('keeps the state in memory when storage holds nothing', () => {
    const auth = useAuthStore()
    auth.token = 'in-memory'
    auth.user = { email: 'm@x.y' }
    auth.loadAuth()
    expect(auth.token).toBe('in-memory')
    expect(auth.user).toEqual({ email: 'm@x.y' })
  })

  it.each([['not JSON', '{broken'], ['JSON that is no record', '"text"']])(
    'with a stored record that is %s keeps the token and drops the record',
    (_label, stored) => {
      storage.setItem(TOKEN_KEY, 'tok')
      storage.setItem(USER_KEY, stored)
      const auth = useAuthStore()
      auth.loadAuth()
      expect(auth.token).toBe('tok')
      expect(auth.user).toBeNull()
      expect(auth.isAuthenticated).toBe(true)
      expect(auth.isAdmin).toBe(false)
    },
  )

  it('survives a storage that throws', () => {
    setAuthEnvironment({
      storage: () => {
        throw new Error('denied')
      },
      vault: async () => vault,
    })
    const auth = useAuthStore()
    expect(() => auth.loadAuth()).not.toThrow()
    expect(auth.isAuthenticated).toBe(false)
  })
})

describe('adminEmail and isAdmin', () => {
  it.each([
    ['a configured mixed-case address matches ignoring case', 'Boss@Example.com', { email: 'boss@EXAMPLE.com' }, true],
    ['the configured address replaces the default', 'Boss@Example.com', { email: 'admin@moonbrick.video' }, false],
    ['the default applies without configuration', undefined, { email: 'Admin@Moonbrick.Video' }, true],
    ['an empty configured address falls back to the default', '', { email: 'admin@moonbrick.video' }, true],
    ['role admin is the administrator', undefined, { email: 'x@y.z', role: 'admin' }, true],
    ['role admin with an empty e-mail is not', undefined, { email: '', role: 'admin' }, false],
    ['a creator is not', undefined, { email: 'x@y.z', role: 'creator' }, false],
  ])('%s', (_label, configured, user, expected) => {
    configuredAdmin = configured
    const auth = useAuthStore()
    auth.user = user
    expect(auth.isAdmin).toBe(expected)
  })

  it('falls back to the default when the configuration cannot be read', () => {
    setAuthEnvironment({
      configuredAdminEmail: () => {
        throw new Error('gone')
      },
    })
    expect(useAuthStore().adminEmail).toBe('admin@moonbrick.video')
  })
})

describe('login', () => {
  it('posts the credentials without a bearer, stores token and record and starts a vault load', async () => {
    fetchMock.mockResolvedValue(json({ token: 'tok-1', user: { pid: 'p', email: 'a@b.c', name: 'Ann', role: 'creator' }, role: 'admin' }))
    const auth = useAuthStore()
    expect(await auth.login({ email: 'a@b.c', password: 'secret123' })).toBe(true)

    expect(fetchMock).toHaveBeenCalledTimes(1)
    const [url, init] = fetchMock.mock.calls[0]!
    expect(url).toBe('/api/auth/login')
    expect(init.method).toBe('POST')
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(JSON.parse(init.body)).toEqual({ email: 'a@b.c', password: 'secret123' })

    expect(auth.token).toBe('tok-1')
    expect(auth.user).toEqual({ pid: 'p', email: 'a@b.c', name: 'Ann', role: 'creator' })
    expect(auth.isAdmin).toBe(false)
    expect(storage.getItem(TOKEN_KEY)).toBe('tok-1')
    expect(JSON.parse(storage.getItem(USER_KEY)!)).toEqual(auth.user)
    await flush()
    expect(vault.loadVault).toHaveBeenCalledTimes(1)
  })

  it('builds the record from flat fields with the form address and "User"', async () => {
    fetchMock.mockResolvedValue(json({ token: 'tok', pid: 'p-9', api_key: 'k' }))
    const auth = useAuthStore()
    expect(await auth.login({ email: 'typed@x.y', password: 'pw' })).toBe(true)
    expect(auth.user).toEqual({ pid: 'p-9', email: 'typed@x.y', name: 'User', role: 'creator', api_key: 'k' })
  })

  it('gives the role admin when the server e-mail is the configured address in another case', async () => {
    configuredAdmin = 'Chief@Studio.TV'
    fetchMock.mockResolvedValue(json({ token: 'tok', email: 'chief@studio.tv' }))
    const auth = useAuthStore()
    expect(await auth.login({ email: 'chief@studio.tv', password: 'pw' })).toBe(true)
    expect(auth.user?.role).toBe('admin')
    expect(auth.isAdmin).toBe(true)
  })

  it.each([
    ['a refusal', () => Promise.resolve(json({ error: 'nope' }, 401))],
    ['a server error', () => Promise.resolve(json({}, 500))],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an answer that is not JSON', () => Promise.resolve(new Response('<html>', { status: 200 }))],
    ['an answer without a token', () => Promise.resolve(json({ user: { email: 'a@b.c' } }))],
  ])('gives false on %s and leaves the stored state untouched', async (_label, answer) => {
    storage.setItem(TOKEN_KEY, 'earlier')
    storage.setItem(USER_KEY, '{"email":"earlier@x.y"}')
    fetchMock.mockImplementation(answer)
    const auth = useAuthStore()
    expect(await auth.login({ email: 'a@b.c', password: 'pw' })).toBe(false)
    expect(auth.token).toBeNull()
    expect(storage.getItem(TOKEN_KEY)).toBe('earlier')
    expect(storage.getItem(USER_KEY)).toBe('{"email":"earlier@x.y"}')
    await flush()
    expect(vault.loadVault).not.toHaveBeenCalled()
  })
})

describe('register', () => {
  it.each([
    [201, true],
    [200, true],
    [409, false],
    [500, false],
  ])('answer %i gives %s', async (status, expected) => {
    fetchMock.mockResolvedValue(new Response('not read', { status }))
    const auth = useAuthStore()
    const form = { name: 'Ann', email: 'a@b.c', password: 'secret123' }
    expect(await auth.register(form)).toBe(expected)
    const [url, init] = fetchMock.mock.calls[0]!
    expect(url).toBe('/api/auth/register')
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(JSON.parse(init.body)).toEqual(form)
    expect(auth.isAuthenticated).toBe(false)
  })

  it('gives false on a network failure', async () => {
    fetchMock.mockRejectedValue(new TypeError('offline'))
    expect(await useAuthStore().register({ name: 'A', email: 'a@b.c', password: '12345678' })).toBe(false)
  })
})

describe('Google sign-in', () => {
  it.each([
    ['the consent address', () => json({ url: 'https://consent.example/auth?x=1' }), 'https://consent.example/auth?x=1'],
    ['none without a url field', () => json({}), null],
    ['none on an error status', () => json({ url: 'https://consent.example' }, 503), null],
    ['none on a non-JSON answer', () => new Response('oops'), null],
  ])('getGoogleOAuthUrl gives %s', async (_label, answer, expected) => {
    fetchMock.mockImplementation(async () => answer())
    expect(await useAuthStore().getGoogleOAuthUrl()).toBe(expected)
    expect(fetchMock.mock.calls[0]![0]).toBe('/api/auth/google/url')
  })

  it('getGoogleOAuthUrl gives none on a network failure', async () => {
    fetchMock.mockRejectedValue(new TypeError('offline'))
    expect(await useAuthStore().getGoogleOAuthUrl()).toBeNull()
  })

  it('loginWithGoogleCode posts the code and names a user without name "Creator"', async () => {
    fetchMock.mockResolvedValue(json({ token: 'g-tok', pid: 'g-1', email: 'g@x.y' }))
    const auth = useAuthStore()
    expect(await auth.loginWithGoogleCode('abc/123')).toBe(true)
    const [url, init] = fetchMock.mock.calls[0]!
    expect(url).toBe('/api/auth/google/callback')
    expect(init.method).toBe('POST')
    expect(JSON.parse(init.body)).toEqual({ code: 'abc/123' })
    expect(auth.token).toBe('g-tok')
    expect(auth.user).toEqual({ pid: 'g-1', email: 'g@x.y', name: 'Creator', role: 'creator' })
  })

  it('remembers the state of the consent address in this tab and sends it back with the code', async () => {
    fetchMock.mockResolvedValueOnce(json({ url: 'https://accounts.example/auth?client_id=c&state=s%2F1&nonce=n' }))
    const auth = useAuthStore()
    expect(await auth.getGoogleOAuthUrl()).toContain('state=s%2F1')
    expect(session.getItem(GOOGLE_STATE_KEY)).toBe('s/1')
    fetchMock.mockResolvedValueOnce(json({ token: 'g-tok', email: 'g@x.y' }))
    expect(await auth.loginWithGoogleCode('c0de', 's/1')).toBe(true)
    expect(JSON.parse(fetchMock.mock.calls[1]![1].body)).toEqual({ code: 'c0de', state: 's/1' })
    // The state is used up with the return.
    expect(session.getItem(GOOGLE_STATE_KEY)).toBeNull()
  })

  it.each([
    ['another state', 'theirs'],
    ['no sign-in started in this tab', null],
  ])('refuses a return with %s without calling the backend', async (_label, stored) => {
    if (stored !== null) session.setItem(GOOGLE_STATE_KEY, stored)
    const auth = useAuthStore()
    expect(await auth.loginWithGoogleCode('c0de', 'mine')).toBe(false)
    expect(fetchMock).not.toHaveBeenCalled()
    expect(auth.isAuthenticated).toBe(false)
  })

  it('leaves the state check to the backend where the tab has no session storage', async () => {
    setAuthEnvironment({
      fetch: fetchMock as unknown as typeof fetch,
      storage: () => storage,
      sessionStorage: () => null,
      vault: async () => vault,
    })
    fetchMock.mockResolvedValue(json({ token: 'g-tok', email: 'g@x.y' }))
    expect(await useAuthStore().loginWithGoogleCode('c0de', 'mine')).toBe(true)
    expect(JSON.parse(fetchMock.mock.calls[0]![1].body)).toEqual({ code: 'c0de', state: 'mine' })
  })

  it('loginWithGoogleCode gives false when the code is refused', async () => {
    fetchMock.mockResolvedValue(json({ error: 'bad code' }, 400))
    const auth = useAuthStore()
    expect(await auth.loginWithGoogleCode('x')).toBe(false)
    expect(auth.isAuthenticated).toBe(false)
  })
})

describe('logout', () => {
  it('revokes the token at the backend, clears state and storage and empties the vault', async () => {
    fetchMock.mockResolvedValue(json({ token: 'tok', user: { email: 'a@b.c' } }))
    const auth = useAuthStore()
    await auth.login({ email: 'a@b.c', password: 'pw' })
    await flush()
    fetchMock.mockReset()
    fetchMock.mockRejectedValue(new TypeError('backend down'))

    auth.logout()

    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(auth.isAuthenticated).toBe(false)
    expect(storage.getItem(TOKEN_KEY)).toBeNull()
    expect(storage.getItem(USER_KEY)).toBeNull()
    expect(vault.clearVault).toHaveBeenCalledTimes(1)
    const [url, init] = fetchMock.mock.calls[0]!
    expect(url).toBe('/api/auth/logout')
    expect(init.method).toBe('POST')
    expect(init.headers.Authorization).toBe('Bearer tok')
    await flush() // the refused revocation must not surface as an unhandled rejection

    auth.loadAuth()
    expect(auth.isAuthenticated).toBe(false)
  })

  it('without a token clears the vault and calls no backend', async () => {
    const auth = useAuthStore()
    auth.logout()
    await flush()
    expect(fetchMock).not.toHaveBeenCalled()
    expect(vault.clearVault).toHaveBeenCalledTimes(1)
  })
})
