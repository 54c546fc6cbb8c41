// The global route guard. It restores the signed-in state before every
// navigation and keeps signed-out users (and non-administrators) away from the
// guarded areas. The prefix tests are plain text tests on the path.

export interface GuardTarget {
  path: string
  /** Path with query and fragment. */
  fullPath: string
}

/** The part of the auth store the guard needs. */
export interface GuardAuth {
  readonly isAuthenticated: boolean
  readonly isAdmin: boolean
  loadAuth: () => void
}

function toSignIn(target: GuardTarget): string {
  return `/login?redirect=${encodeURIComponent(target.fullPath)}`
}

/** Returns nothing to let the navigation proceed, or the path to redirect to. */
export function authGuard(to: GuardTarget, auth: GuardAuth): string | undefined {
  auth.loadAuth()
  if (to.path === '/onboarding') return '/vault'
  if (to.path.startsWith('/admin')) {
    if (!auth.isAuthenticated) return toSignIn(to)
    if (!auth.isAdmin) return '/dashboard'
    return undefined
  }
  if ((to.path.startsWith('/dashboard') || to.path.startsWith('/vault')) && !auth.isAuthenticated) {
    return toSignIn(to)
  }
  return undefined
}
