// The route table: history-mode routes under "/", one lazily loaded page module
// per route, in a fixed order. A path without a route shows the 404 page.
import {
  createRouter,
  createWebHistory,
  START_LOCATION,
  type LocationQueryRaw,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from 'vue-router'
import { clearError, showError } from '@/lib/appError'
import { useAuthStore } from '@/stores/auth'
import { authGuard } from './guard'

// `/onboarding` has no page of its own: the guard always sends it to `/vault`.
const Redirected = { render: () => null }

export const routes: RouteRecordRaw[] = [
  { name: 'auth-callback', path: '/auth/callback', component: () => import('@/pages/auth/callback.vue') },
  { name: 'admin', path: '/admin', component: () => import('@/pages/admin.vue') },
  { name: 'dashboard', path: '/dashboard', component: () => import('@/pages/dashboard.vue') },
  { name: 'login', path: '/login', component: () => import('@/pages/login.vue') },
  { name: 'onboarding', path: '/onboarding', component: Redirected },
  { name: 'register', path: '/register', component: () => import('@/pages/register.vue') },
  { name: 'vault', path: '/vault', component: () => import('@/pages/vault.vue') },
  { name: 'index', path: '/', component: () => import('@/pages/index.vue') },
]

/**
 * Query text with every key and value encoded as a URI component, so that a
 * path carried in a query (the sign-in redirect) keeps its "/", "?" and "="
 * escaped, as the guard wrote it.
 */
export function stringifyQuery(query: LocationQueryRaw | undefined): string {
  const parts: string[] = []
  for (const [key, raw] of Object.entries(query ?? {})) {
    const values = Array.isArray(raw) ? raw : [raw]
    for (const value of values) {
      if (value === undefined) continue
      parts.push(value === null ? encodeURIComponent(key) : `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
    }
  }
  return parts.join('&')
}

/** Builds the router with the guard and the 404 handling; `history` is injectable for tests. */
export function createAppRouter(history: RouterHistory = createWebHistory('/')): Router {
  const router = createRouter({ history, routes, stringifyQuery })
  router.beforeEach((to) => authGuard(to, useAuthStore()))
  router.afterEach((to, _from, failure) => {
    if (failure) return
    if (to.matched.length === 0) {
      const text = `Page not found: ${to.fullPath}`
      showError({ statusCode: 404, statusMessage: text, message: text })
    } else if (_from !== START_LOCATION) {
      // A completed navigation to a real page brings the layout back. The first
      // navigation does not: an error raised while starting must stay on screen.
      clearError()
    }
  })
  return router
}
