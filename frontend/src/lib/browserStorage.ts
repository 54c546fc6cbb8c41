function reach(name: 'localStorage' | 'sessionStorage'): Storage | null {
  try {
    return globalThis[name] ?? null
  } catch {
    return null
  }
}

/**
 * The web view's local storage, or null where there is none or reaching it
 * throws (storage switched off, an opaque origin): callers then keep their
 * state in memory only instead of failing.
 */
export function browserStorage(): Storage | null {
  return reach('localStorage')
}

/** The web view's session storage (this window only), or null on the same terms. */
export function browserSessionStorage(): Storage | null {
  return reach('sessionStorage')
}
