import { afterEach, describe, expect, it } from 'vitest'
import { browserStorage } from '@/lib/browserStorage'

const original = Object.getOwnPropertyDescriptor(globalThis, 'localStorage')

function replaceLocalStorage(get: () => unknown): void {
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get })
}

afterEach(() => {
  if (original) Object.defineProperty(globalThis, 'localStorage', original)
  else delete (globalThis as { localStorage?: unknown }).localStorage
})

describe('browserStorage', () => {
  it("is the web view's local storage", () => {
    const storage = browserStorage()
    expect(storage).toBe(globalThis.localStorage)
    storage!.setItem('browser-storage-test', 'kept')
    expect(globalThis.localStorage.getItem('browser-storage-test')).toBe('kept')
    storage!.removeItem('browser-storage-test')
  })

  it('is null where reaching the storage throws', () => {
    replaceLocalStorage(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError')
    })
    expect(browserStorage()).toBeNull()
  })

  it('is null where there is no storage', () => {
    replaceLocalStorage(() => undefined)
    expect(browserStorage()).toBeNull()
  })
})
