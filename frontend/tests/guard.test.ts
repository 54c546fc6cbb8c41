import { describe, expect, it, vi } from 'vitest'
import { authGuard, type GuardAuth } from '@/router/guard'

function auth(signedIn: boolean, admin: boolean): GuardAuth & { loadAuth: ReturnType<typeof vi.fn<() => void>> } {
  return { isAuthenticated: signedIn, isAdmin: admin, loadAuth: vi.fn<() => void>() }
}

function target(fullPath: string) {
  const path = fullPath.split(/[?#]/)[0] ?? fullPath
  return { path, fullPath }
}

describe('authGuard', () => {
  // (full path, signed in, administrator) → redirect, or undefined to proceed
  it.each<[string, boolean, boolean, string | undefined]>([
    ['/', false, false, undefined],
    ['/login', false, false, undefined],
    ['/register', false, false, undefined],
    ['/auth/callback?code=abc', false, false, undefined],
    ['/nowhere', false, false, undefined],
    ['/dashboard?tab=brand', false, false, '/login?redirect=%2Fdashboard%3Ftab%3Dbrand'],
    ['/dashboard', true, false, undefined],
    ['/vault', false, false, '/login?redirect=%2Fvault'],
    ['/vault', true, false, undefined],
    ['/vaults', false, false, '/login?redirect=%2Fvaults'],
    ['/dashboard-old', false, false, '/login?redirect=%2Fdashboard-old'],
    ['/admin', false, false, '/login?redirect=%2Fadmin'],
    ['/admin?x=1#top', false, false, '/login?redirect=%2Fadmin%3Fx%3D1%23top'],
    ['/admin', true, false, '/dashboard'],
    ['/administrator', true, false, '/dashboard'],
    ['/admin', true, true, undefined],
    ['/onboarding', false, false, '/vault'],
    ['/onboarding', true, true, '/vault'],
    ['/onboarding/step', false, false, undefined],
  ])('%s (signed in %s, admin %s) → %s', (fullPath, signedIn, admin, expected) => {
    expect(authGuard(target(fullPath), auth(signedIn, admin))).toBe(expected)
  })

  it('restores the signed-in state before deciding', () => {
    const state = { isAuthenticated: false, isAdmin: false }
    const store: GuardAuth = {
      get isAuthenticated() {
        return state.isAuthenticated
      },
      get isAdmin() {
        return state.isAdmin
      },
      loadAuth: () => {
        state.isAuthenticated = true
      },
    }
    expect(authGuard(target('/vault'), store)).toBeUndefined()
  })

  it('runs loadAuth on open paths too', () => {
    const store = auth(false, false)
    authGuard(target('/'), store)
    expect(store.loadAuth).toHaveBeenCalledTimes(1)
  })
})
