import { afterEach, describe, expect, it } from 'vitest'
import { browserSessionStorage, browserStorage } from '@/lib/browserStorage'

describe.each([
  ['browserStorage', 'localStorage', browserStorage],
  ['browserSessionStorage', 'sessionStorage', browserSessionStorage],
] as const)('%s', (_name, property, reach) => {
  const original = Object.getOwnPropertyDescriptor(globalThis, property)

  function replaceStorage(get: () => unknown): void {
    Object.defineProperty(globalThis, property, { configurable: true, get })
  }

  afterEach(() => {
    if (original) Object.defineProperty(globalThis, property, original)
    else delete (globalThis as { localStorage?: unknown; sessionStorage?: unknown })[property]
  })

  it(`is the web view's ${property}`, () => {
    const storage = reach()
    expect(storage).toBe(globalThis[property])
    storage!.setItem('browser-storage-test', 'kept')
    expect(globalThis[property].getItem('browser-storage-test')).toBe('kept')
    storage!.removeItem('browser-storage-test')
  })

  it('is null where reaching the storage throws', () => {
    replaceStorage(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError')
    })
    expect(reach()).toBeNull()
  })

  it('is null where there is no storage', () => {
    replaceStorage(() => undefined)
    expect(reach()).toBeNull()
  })
})
