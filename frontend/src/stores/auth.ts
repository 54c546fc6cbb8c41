// The auth store: who is signed in (the backend's token and the user record),
// restored from local storage, signed up and in against the backend under /api,
// and signed out. Every user-bound backend call proves the user with
// `Authorization: Bearer <token>` (see `bearerHeaders`).
//
// Nothing here raises to its caller: backend failures come back as false or null.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { browserSessionStorage, browserStorage } from '@/lib/browserStorage'
import {
  DEFAULT_ADMIN_EMAIL,
  isAdminUser,
  readSignInAnswer,
  resolveAdminEmail,
  type UserRecord,
} from '@/lib/identity'
import { adminEmail as configuredAdminEmail } from '@/lib/runtimeConfig'

export { DEFAULT_ADMIN_EMAIL, type UserRecord }

export const TOKEN_KEY = 'tarnix_auth_token'
export const USER_KEY = 'tarnix_auth_user'
/** Session-storage key: the `state` of the Google sign-in this tab started. */
export const GOOGLE_STATE_KEY = 'moonbrick_google_state'

/** The part of the vault store that signing in and out drives. */
export interface VaultHooks {
  loadVault(): Promise<unknown> | unknown
  clearVault(): void
}

/**
 * The outside world of the store, replaceable by tests: the fetch function, the
 * storage, the configured administrator address and the vault store.
 */
export interface AuthEnvironment {
  fetch: typeof fetch
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
  /** Per-tab storage: binds a Google sign-in's return to the tab that started it. */
  sessionStorage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
  configuredAdminEmail: () => unknown
  vault: () => Promise<VaultHooks | null>
}

// The vault store is imported on first use, which keeps its crypto out of the
// first page's bundle (and breaks the import cycle: the vault store reads this one).
async function vaultFromModule(): Promise<VaultHooks | null> {
  const { useVaultStore } = await import('./vault')
  return useVaultStore()
}

const defaultEnvironment: AuthEnvironment = {
  fetch: (...args) => globalThis.fetch(...args),
  storage: browserStorage,
  sessionStorage: browserSessionStorage,
  configuredAdminEmail: () => configuredAdminEmail,
  vault: vaultFromModule,
}

export const authEnvironment: AuthEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); call with no argument to restore the defaults. */
export function setAuthEnvironment(overrides: Partial<AuthEnvironment> = {}): void {
  Object.assign(authEnvironment, defaultEnvironment, overrides)
}

/** Headers of a call made on behalf of the signed-in user. */
export function bearerHeaders(token: string | null): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {}
}

function readKey(key: string): string | null {
  try {
    return authEnvironment.storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

function writeKey(key: string, value: string): void {
  try {
    authEnvironment.storage()?.setItem(key, value)
  } catch {
    // A full or refused storage only costs the sign-in surviving a reload.
  }
}

function removeKey(key: string): void {
  try {
    authEnvironment.storage()?.removeItem(key)
  } catch {
    // Nothing to undo: the in-memory state is already cleared.
  }
}

// The `state` query value of a consent-page address.
function consentState(url: string): string | null {
  try {
    return new URL(url).searchParams.get('state')
  } catch {
    return null
  }
}

function postJson(path: string, body: unknown, headers: Record<string, string> = {}): Promise<Response> {
  return authEnvironment.fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  })
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const user = ref<UserRecord | null>(null)

  const isAuthenticated = computed(() => typeof token.value === 'string' && token.value !== '')
  const adminEmail = computed(() => {
    try {
      return resolveAdminEmail(authEnvironment.configuredAdminEmail())
    } catch {
      return DEFAULT_ADMIN_EMAIL
    }
  })
  const isAdmin = computed(() => isAdminUser(user.value, adminEmail.value))

  // Once the vault store has been reached it is kept, so that signing out
  // clears the keys at once rather than a tick later.
  let vaultHooks: VaultHooks | null = null
  function withVault(use: (vault: VaultHooks) => unknown): void {
    const run = (vault: VaultHooks) => {
      try {
        const result = use(vault)
        if (result instanceof Promise) result.catch(() => {})
      } catch {
        // The vault store reports its own failures; signing in or out stands without it.
      }
    }
    if (vaultHooks) {
      run(vaultHooks)
      return
    }
    authEnvironment
      .vault()
      .then((vault) => {
        if (!vault) return
        vaultHooks = vault
        run(vault)
      })
      .catch(() => {})
  }

  function loadAuth(): void {
    const storedToken = readKey(TOKEN_KEY)
    const storedUser = readKey(USER_KEY)
    // Both keys always change together; one without the other is a half-written
    // state, and whatever is already in memory is kept.
    if (!storedToken || !storedUser) return
    token.value = storedToken
    try {
      const parsed: unknown = JSON.parse(storedUser)
      user.value = typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as UserRecord) : null
    } catch {
      user.value = null
    }
  }

  function setAuth(newToken: string, newUser: UserRecord): void {
    token.value = newToken
    user.value = newUser
    writeKey(TOKEN_KEY, newToken)
    writeKey(USER_KEY, JSON.stringify(newUser))
    withVault((vault) => vault.loadVault())
  }

  function logout(): void {
    const oldToken = token.value
    if (oldToken) {
      // Revoke the token at the backend so it stops working; the local sign-out
      // does not wait for it and does not depend on it.
      postJson('/api/auth/logout', {}, bearerHeaders(oldToken)).catch(() => {})
    }
    token.value = null
    user.value = null
    removeKey(TOKEN_KEY)
    removeKey(USER_KEY)
    withVault((vault) => vault.clearVault())
  }

  async function register(form: { name: string; email: string; password: string }): Promise<boolean> {
    try {
      const response = await postJson('/api/auth/register', form)
      return response.ok
    } catch {
      return false
    }
  }

  async function signInWith(request: Promise<Response>, fallback: { email: string; name: string }): Promise<boolean> {
    try {
      const response = await request
      if (!response.ok) return false
      const answer: unknown = await response.json()
      const signedIn = readSignInAnswer(answer, fallback, adminEmail.value)
      if (!signedIn) return false
      setAuth(signedIn.token, signedIn.user)
      return true
    } catch {
      return false
    }
  }

  function login(credentials: { email: string; password: string }): Promise<boolean> {
    return signInWith(
      postJson('/api/auth/login', { email: credentials.email, password: credentials.password }),
      { email: credentials.email, name: 'User' },
    )
  }

  async function getGoogleOAuthUrl(): Promise<string | null> {
    try {
      const response = await authEnvironment.fetch('/api/auth/google/url')
      if (!response.ok) return null
      const answer: unknown = await response.json()
      const url = typeof answer === 'object' && answer !== null ? (answer as { url?: unknown }).url : undefined
      if (typeof url !== 'string' || url === '') return null
      // Remembered per tab, so that only a return to this tab can finish this
      // sign-in: a crafted link carrying someone else's code and state is refused.
      const state = consentState(url)
      try {
        if (state) authEnvironment.sessionStorage()?.setItem(GOOGLE_STATE_KEY, state)
      } catch {
        // Without session storage the backend's single-use state still guards the return.
      }
      return url
    } catch {
      return null
    }
  }

  /**
   * Redeems the code the consent page returned. With the return's `state`, the
   * tab must be the one that started that sign-in, and the backend checks the
   * state against its single-use record.
   */
  async function loginWithGoogleCode(code: string, state?: string): Promise<boolean> {
    if (state !== undefined) {
      let expected: string | null | undefined
      try {
        const session = authEnvironment.sessionStorage()
        if (session) {
          expected = session.getItem(GOOGLE_STATE_KEY)
          session.removeItem(GOOGLE_STATE_KEY)
        }
      } catch {
        expected = undefined
      }
      if (expected !== undefined && expected !== state) return false
    }
    const body = state === undefined ? { code } : { code, state }
    return signInWith(postJson('/api/auth/google/callback', body), { email: '', name: 'Creator' })
  }

  return {
    token,
    user,
    isAuthenticated,
    adminEmail,
    isAdmin,
    loadAuth,
    setAuth,
    logout,
    register,
    login,
    getGoogleOAuthUrl,
    loginWithGoogleCode,
  }
})
