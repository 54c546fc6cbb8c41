import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import {
  COLOR_MODE_STORAGE_KEY,
  createColorMode,
  MissingColorModeBootstrapError,
  type ColorModeBootstrap,
  type ColorModeEnvironment,
} from '@/lib/colorMode'

/** A bootstrap object like the entry document's, over a class list and a switchable system scheme. */
function setup(options: { preference?: string; system?: 'light' | 'dark'; storageFails?: boolean } = {}) {
  let system = options.system ?? 'light'
  const listeners = new Set<() => void>()
  const classes = new Set<string>()
  const stored = new Map<string, string>()
  const value = options.preference === 'light' || options.preference === 'dark' ? options.preference : system
  classes.add(value)
  const bootstrap: ColorModeBootstrap = {
    preference: options.preference ?? 'system',
    value,
    getColorScheme: () => system,
    addColorScheme: (v) => classes.add(v),
    removeColorScheme: (v) => classes.delete(v),
  }
  const query = {
    get matches() {
      return system === 'dark'
    },
    addEventListener: vi.fn((_type: string, listener: () => void) => listeners.add(listener)),
    removeEventListener: vi.fn((_type: string, listener: () => void) => listeners.delete(listener)),
  }
  const env: ColorModeEnvironment = {
    bootstrap,
    storage: () => ({
      setItem: (key: string, v: string) => {
        if (options.storageFails) throw new Error('QuotaExceededError')
        stored.set(key, v)
      },
    }),
    darkQuery: () => query as unknown as MediaQueryList,
    document,
  }
  const setSystem = (next: 'light' | 'dark') => {
    system = next
    for (const listener of listeners) listener()
  }
  return { env, classes, stored, setSystem, listeners }
}

let stop: (() => void) | undefined
afterEach(() => stop?.())

describe('colour mode', () => {
  it('starts from the bootstrap object and stores the preference at once', () => {
    const { env, stored } = setup({ preference: 'dark', system: 'light' })
    const handle = createColorMode(env)
    stop = handle.stop
    expect(handle.mode).toMatchObject({ preference: 'dark', value: 'dark', forced: false })
    expect(stored.get(COLOR_MODE_STORAGE_KEY)).toBe('dark')
  })

  it('fails without the bootstrap object', () => {
    const { env } = setup()
    expect(() => createColorMode({ ...env, bootstrap: undefined })).toThrow(MissingColorModeBootstrapError)
  })

  it.each<[string, 'light' | 'dark', 'light' | 'dark']>([
    ['system', 'dark', 'dark'],
    ['system', 'light', 'light'],
    ['light', 'dark', 'light'],
    ['dark', 'light', 'dark'],
  ])('preference %s on a %s system resolves to %s', (preference, system, expected) => {
    const { env, classes } = setup({ system })
    const handle = createColorMode(env)
    stop = handle.stop
    handle.mode.preference = preference as 'system'
    expect(handle.mode.value).toBe(expected)
    expect([...classes]).toEqual([expected])
  })

  it('follows the system while the preference is "system", and stops following after a choice', () => {
    const { env, classes, setSystem, listeners, stored } = setup({ system: 'light' })
    const handle = createColorMode(env)
    stop = handle.stop
    setSystem('dark')
    expect(handle.mode.value).toBe('dark')
    expect([...classes]).toEqual(['dark'])
    expect(handle.mode.preference).toBe('system')

    handle.mode.preference = 'light'
    expect(listeners.size).toBe(0)
    setSystem('dark')
    expect(handle.mode.value).toBe('light')
    expect(stored.get(COLOR_MODE_STORAGE_KEY)).toBe('light')
  })

  it('keeps changing the scheme when the preference cannot be stored', () => {
    const { env, classes } = setup({ system: 'light', storageFails: true })
    const handle = createColorMode(env)
    stop = handle.stop
    handle.mode.preference = 'dark'
    expect(handle.mode.value).toBe('dark')
    expect([...classes]).toEqual(['dark'])
  })

  it('switches without transitions: a blocking style is present during the class swap and gone afterwards', () => {
    const { env } = setup({ system: 'light' })
    const seen: boolean[] = []
    const bootstrap = env.bootstrap!
    const add = bootstrap.addColorScheme
    bootstrap.addColorScheme = (v) => {
      seen.push([...document.head.querySelectorAll('style')].some((s) => s.textContent?.includes('transition:none')))
      add(v)
    }
    const handle = createColorMode(env)
    stop = handle.stop
    handle.mode.preference = 'dark'
    expect(seen).toEqual([true])
    expect([...document.head.querySelectorAll('style')].some((s) => s.textContent?.includes('transition:none'))).toBe(false)
  })

  it('recomputes the value from the preference on refresh (after a navigation)', async () => {
    const { env, setSystem } = setup({ system: 'light' })
    const handle = createColorMode(env)
    stop = handle.stop
    // The system changed while nobody listened (e.g. the page was in the background).
    handle.stop()
    setSystem('dark')
    handle.refresh()
    await nextTick()
    expect(handle.mode.value).toBe('dark')
  })

  it('treats an unknown stored preference as "system"', () => {
    const { env } = setup({ preference: 'purple', system: 'dark' })
    const handle = createColorMode(env)
    stop = handle.stop
    expect(handle.mode.preference).toBe('system')
  })
})

describe('installColorMode', () => {
  it('recomputes the scheme after every navigation', async () => {
    const { createMemoryHistory, createRouter } = await import('vue-router')
    const { installColorMode, resetColorMode, useColorMode } = await import('@/lib/colorMode')
    const { env, setSystem } = setup({ system: 'light' })
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: { render: () => null } },
        { path: '/b', component: { render: () => null } },
      ],
    })
    // No change events from this system: only navigations pick the change up.
    const mode = installColorMode(router, { ...env, darkQuery: () => null })
    expect(useColorMode()).toBe(mode)
    await router.push('/')
    expect(mode.value).toBe('light')
    setSystem('dark')
    expect(mode.value).toBe('light')
    await router.push('/b')
    expect(mode.value).toBe('dark')
    resetColorMode()
  })
})
