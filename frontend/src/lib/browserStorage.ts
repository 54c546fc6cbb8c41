/**
 * The web view's local storage, or null where there is none or reaching it
 * throws (storage switched off, an opaque origin): callers then keep their
 * state in memory only instead of failing.
 */
export function browserStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}
