// Noticing a new build. Where the web UI is served by moonbrick_server, the
// server can be updated while a tab stays open; page modules are loaded lazily,
// so the old page would then ask for module files that no longer exist. The
// watch polls the build manifest and, once the build changed, the next
// navigation loads the whole document afresh instead of a page module.
import { shallowRef, type ShallowRef } from 'vue'

export const BUILD_POLL_INTERVAL_MS = 60 * 60 * 1000

export interface BuildWatchEnvironment {
  fetch: typeof fetch
  /** The id of the build this page runs (from the runtime configuration). */
  buildId: string
  /** Assets directory with a trailing "/", e.g. "/_assets/". */
  assetsDir: string
  now: () => number
}

export interface BuildWatch {
  /** True once the manifest names a build other than this page's. */
  readonly stale: ShallowRef<boolean>
  /** Asks the manifest once; never fails. */
  check: () => Promise<boolean>
}

export function createBuildWatch(env: BuildWatchEnvironment): BuildWatch {
  const stale = shallowRef(false)
  async function check(): Promise<boolean> {
    if (stale.value || !env.buildId) return stale.value
    try {
      // The time-stamp query keeps caches out of the way; the server ignores it.
      const response = await env.fetch(`${env.assetsDir}builds/latest.json?t=${env.now()}`)
      if (!response.ok) return false
      const latest = (await response.json()) as { id?: unknown }
      if (typeof latest?.id === 'string' && latest.id !== '' && latest.id !== env.buildId) stale.value = true
    } catch {
      // Offline or a broken answer: keep running the current build.
    }
    return stale.value
  }
  return { stale, check }
}

const CHUNK_ERROR = /Failed to fetch dynamically imported module|Importing a module script failed|error loading dynamically imported module/i

/** Whether a navigation error is a page module that could not be loaded. */
export function isModuleLoadError(error: unknown): boolean {
  return error instanceof Error && CHUNK_ERROR.test(error.message)
}

const RELOAD_KEY = 'moonbrick_reload_path'

/**
 * Loads `path` as a whole new document, once: if the same path was already
 * reloaded for this reason in this tab, gives up (returns false) so that a
 * module that is really missing cannot cause a reload loop.
 */
export function reloadOnce(
  path: string,
  storage: Pick<Storage, 'getItem' | 'setItem'> | null,
  assign: (path: string) => void,
): boolean {
  try {
    if (storage?.getItem(RELOAD_KEY) === path) return false
    storage?.setItem(RELOAD_KEY, path)
  } catch {
    // Without session storage a second failure could reload again; still better than a dead page.
  }
  assign(path)
  return true
}

/** Forgets the reload mark after a page loaded fine. */
export function clearReloadMark(storage: Pick<Storage, 'removeItem'> | null): void {
  try {
    storage?.removeItem(RELOAD_KEY)
  } catch {
    // Nothing to forget.
  }
}
