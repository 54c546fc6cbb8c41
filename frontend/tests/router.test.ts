import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { clearError, currentError } from '@/lib/appError'
import { createAppRouter, routes, stringifyQuery } from '@/router'
import { setAuthEnvironment } from '@/stores/auth'

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  clearError()
})

afterEach(() => setAuthEnvironment())

describe('route table', () => {
  it('has the routes in their order, each page loaded on first visit', () => {
    expect(routes.map((r) => [r.name, r.path])).toEqual([
      ['auth-callback', '/auth/callback'],
      ['admin', '/admin'],
      ['dashboard', '/dashboard'],
      ['login', '/login'],
      ['onboarding', '/onboarding'],
      ['register', '/register'],
      ['vault', '/vault'],
      ['index', '/'],
    ])
    for (const route of routes) {
      if (route.name === 'onboarding') continue
      expect(typeof route.component).toBe('function')
      expect(route.meta).toBeUndefined()
    }
  })
})

describe('stringifyQuery', () => {
  it.each([
    [{ redirect: '/dashboard?tab=brand' }, 'redirect=%2Fdashboard%3Ftab%3Dbrand'],
    [{ a: ['1', '2'], b: null }, 'a=1&a=2&b'],
    [{ q: 'a b&c', skip: undefined }, 'q=a%20b%26c'],
    [undefined, ''],
  ])('%o → %s', (query, text) => {
    expect(stringifyQuery(query as never)).toBe(text)
  })
})

describe('router', () => {
  it('sends a signed-out visitor of /onboarding on to the sign-in page for the vault', async () => {
    const router = createAppRouter(createMemoryHistory())
    await router.push('/onboarding')
    expect(router.currentRoute.value.fullPath).toBe('/login?redirect=%2Fvault')
  })

  it('raises a 404 for a path without a route and clears it on the next navigation', async () => {
    const router = createAppRouter(createMemoryHistory())
    await router.push('/login')
    await router.push('/nowhere?x=1')
    expect(currentError.value).toEqual({
      statusCode: 404,
      statusMessage: 'Page not found: /nowhere?x=1',
      message: 'Page not found: /nowhere?x=1',
    })
    await router.push('/')
    expect(currentError.value).toBeNull()
  })

  it('keeps an error raised during start through the first navigation', async () => {
    const router = createAppRouter(createMemoryHistory())
    currentError.value = { statusCode: 500, statusMessage: '', message: 'start failed' }
    await router.push('/')
    expect(currentError.value?.message).toBe('start failed')
  })
})
