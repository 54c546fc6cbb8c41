// Colour mode: the user's preference ("system", "light" or "dark") and the scheme
// in force, shown as the class `light` or `dark` on the root element. It starts
// from the bootstrap object that the entry document's head script provides, so
// the first paint already has the right scheme.
import { reactive, watch } from 'vue'
import type { Router } from 'vue-router'

export type ColorPreference = 'system' | 'light' | 'dark'
export type ColorScheme = 'light' | 'dark'

export const COLOR_MODE_STORAGE_KEY = 'moonbrick_color_mode'

/** What the entry document's head script offers (see index.html). */
export interface ColorModeBootstrap {
  preference: string
  value: string
  getColorScheme: () => string
  addColorScheme: (value: string) => void
  removeColorScheme: (value: string) => void
}

export interface ColorMode {
  preference: ColorPreference
  value: ColorScheme
  readonly forced: boolean
}

export interface ColorModeEnvironment {
  bootstrap: ColorModeBootstrap | undefined
  storage: () => Pick<Storage, 'setItem'> | null
  /** The system's dark-scheme query, or null where there is none. */
  darkQuery: () => Pick<MediaQueryList, 'matches' | 'addEventListener' | 'removeEventListener'> | null
  document: Document | null
}

export class MissingColorModeBootstrapError extends Error {
  constructor() {
    super('The colour-mode bootstrap object is missing from the entry document.')
    this.name = 'MissingColorModeBootstrapError'
  }
}

function asPreference(value: unknown): ColorPreference {
  return value === 'light' || value === 'dark' ? value : 'system'
}

function asScheme(value: unknown): ColorScheme {
  return value === 'dark' ? 'dark' : 'light'
}

/** The scheme a preference stands for, resolving "system" through the bootstrap's `getColorScheme`. */
export function resolveScheme(preference: ColorPreference, systemScheme: () => string): ColorScheme {
  return preference === 'system' ? asScheme(systemScheme()) : preference
}

/** Swaps the scheme class on the root element without animating anything. */
export function applySchemeClass(
  bootstrap: ColorModeBootstrap,
  doc: Document | null,
  previous: ColorScheme | undefined,
  next: ColorScheme,
): void {
  // A style that turns every transition off keeps the colour change from easing.
  const style = doc?.createElement('style')
  if (doc && style) {
    style.appendChild(
      doc.createTextNode('*,*::before,*::after{-webkit-transition:none!important;transition:none!important}'),
    )
    doc.head.appendChild(style)
  }
  if (previous) bootstrap.removeColorScheme(previous)
  bootstrap.addColorScheme(next)
  if (doc && style) {
    // Reading a computed style forces the new colours in before transitions return.
    void globalThis.getComputedStyle?.(style).opacity
    style.remove()
  }
}

export interface ColorModeHandle {
  mode: ColorMode
  /** Recomputes the value from the preference (after each navigation). */
  refresh: () => void
  stop: () => void
}

/** Creates the colour-mode record from the bootstrap object and keeps class, storage and system in step. */
export function createColorMode(env: ColorModeEnvironment): ColorModeHandle {
  const bootstrap = env.bootstrap
  if (!bootstrap) throw new MissingColorModeBootstrapError()

  const mode = reactive({
    preference: asPreference(bootstrap.preference),
    value: asScheme(bootstrap.value),
    forced: false,
  }) as ColorMode

  const store = (preference: ColorPreference) => {
    try {
      env.storage()?.setItem(COLOR_MODE_STORAGE_KEY, preference)
    } catch {
      // A full or blocked storage only means the choice is not remembered.
    }
  }
  store(mode.preference)

  const query = env.darkQuery()
  const onSystemChange = () => {
    if (mode.preference === 'system') mode.value = resolveScheme('system', bootstrap.getColorScheme)
  }
  let following = false
  const follow = (on: boolean) => {
    if (!query || on === following) return
    following = on
    if (on) query.addEventListener('change', onSystemChange)
    else query.removeEventListener('change', onSystemChange)
  }
  follow(mode.preference === 'system')

  const stopPreference = watch(
    () => mode.preference,
    (preference) => {
      const normal = asPreference(preference)
      if (normal !== preference) mode.preference = normal
      mode.value = resolveScheme(normal, bootstrap.getColorScheme)
      follow(normal === 'system')
      store(normal)
    },
    { flush: 'sync' },
  )
  const stopValue = watch(
    () => mode.value,
    (next, previous) => applySchemeClass(bootstrap, env.document, previous, asScheme(next)),
    { flush: 'sync' },
  )

  return {
    mode,
    refresh: () => {
      mode.value = resolveScheme(mode.preference, bootstrap.getColorScheme)
    },
    stop: () => {
      stopPreference()
      stopValue()
      follow(false)
    },
  }
}

function browserEnvironment(): ColorModeEnvironment {
  const win = typeof window === 'undefined' ? undefined : window
  return {
    bootstrap: win?.__MOONBRICK_COLOR_MODE__,
    storage: () => {
      try {
        return win?.localStorage ?? null
      } catch {
        return null
      }
    },
    darkQuery: () => win?.matchMedia?.('(prefers-color-scheme: dark)') ?? null,
    document: win?.document ?? null,
  }
}

let active: ColorModeHandle | null = null

/** Sets up the shared colour mode: recomputed after every navigation. Throws without the bootstrap object. */
export function installColorMode(router: Router, env: ColorModeEnvironment = browserEnvironment()): ColorMode {
  active?.stop()
  active = createColorMode(env)
  const handle = active
  router.afterEach(() => handle.refresh())
  return handle.mode
}

/** A bootstrap object equivalent to the entry document's, for pages started without one (component tests). */
export function documentBootstrap(win: Window | undefined): ColorModeBootstrap {
  const getColorScheme = () => (win?.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light')
  const root = win?.document.documentElement
  return {
    preference: 'system',
    value: getColorScheme(),
    getColorScheme,
    addColorScheme: (value) => root?.classList.add(value),
    removeColorScheme: (value) => root?.classList.remove(value),
  }
}

/**
 * The shared colour-mode record. Outside an installed app (component tests) it is
 * created on first use from the document itself.
 */
export function useColorMode(): ColorMode {
  if (active) return active.mode
  const env = browserEnvironment()
  active = createColorMode({ ...env, bootstrap: documentBootstrap(typeof window === 'undefined' ? undefined : window) })
  return active.mode
}

/** Forgets the shared record (tests). */
export function resetColorMode(): void {
  active?.stop()
  active = null
}
