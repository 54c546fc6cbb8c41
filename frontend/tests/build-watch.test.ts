import { describe, expect, it, vi } from 'vitest'
import { createBuildWatch, isModuleLoadError } from '@/lib/buildWatch'
import { memoryStorage } from './support/memoryStorage'

function answering(body: unknown, ok = true) {
  return vi.fn(async (_url: string) => ({ ok, json: async () => body }) as Response)
}

function watch(fetchImpl: ReturnType<typeof vi.fn>, buildId = 'build-a') {
  return createBuildWatch({ fetch: fetchImpl as unknown as typeof fetch, buildId, assetsDir: '/_assets/', now: () => 1234 })
}

describe('build watch', () => {
  it('asks the manifest with a time-stamp query', async () => {
    const fetchImpl = answering({ id: 'build-a', timestamp: 1 })
    expect(await watch(fetchImpl).check()).toBe(false)
    expect(fetchImpl).toHaveBeenCalledWith('/_assets/builds/latest.json?t=1234')
  })

  it.each<[string, ReturnType<typeof vi.fn>, boolean]>([
    ['another build', answering({ id: 'build-b', timestamp: 2 }), true],
    ['the same build', answering({ id: 'build-a' }), false],
    ['a failed answer', answering({ id: 'build-b' }, false), false],
    ['an answer without id', answering({ timestamp: 3 }), false],
    ['an empty id', answering({ id: '' }), false],
    ['JSON null', answering(null), false],
    ['a network failure', vi.fn(async () => { throw new TypeError('Failed to fetch') }), false],
  ])('%s → stale %s', async (_label, fetchImpl, expected) => {
    const w = watch(fetchImpl)
    expect(await w.check()).toBe(expected)
    expect(w.stale.value).toBe(expected)
  })

  it('stops asking once the build changed', async () => {
    const fetchImpl = answering({ id: 'build-b' })
    const w = watch(fetchImpl)
    await w.check()
    await w.check()
    expect(fetchImpl).toHaveBeenCalledTimes(1)
  })

  it('does not ask at all without a build id', async () => {
    const fetchImpl = answering({ id: 'build-b' })
    expect(await watch(fetchImpl, '').check()).toBe(false)
    expect(fetchImpl).not.toHaveBeenCalled()
  })

  it.each([
    [new TypeError('Failed to fetch dynamically imported module: http://x/_assets/a.js'), true],
    [new TypeError('Importing a module script failed.'), true],
    [new Error('boom'), false],
    ['Failed to fetch dynamically imported module', false],
  ])('recognises a page module that failed to load: %s', (error, expected) => {
    expect(isModuleLoadError(error)).toBe(expected)
  })
})

describe('reloadOnce', () => {
  it('reloads a path once, then gives up until the mark is cleared', async () => {
    const { clearReloadMark, reloadOnce } = await import('@/lib/buildWatch')
    const storage = memoryStorage()
    const assign = vi.fn()
    expect(reloadOnce('/login', storage, assign)).toBe(true)
    expect(reloadOnce('/login', storage, assign)).toBe(false)
    expect(reloadOnce('/vault', storage, assign)).toBe(true)
    clearReloadMark(storage)
    expect(reloadOnce('/vault', storage, assign)).toBe(true)
    expect(assign.mock.calls).toEqual([['/login'], ['/vault'], ['/vault']])
  })

  it('still reloads when session storage is blocked', async () => {
    const { reloadOnce } = await import('@/lib/buildWatch')
    const assign = vi.fn()
    const blocked = { getItem: () => { throw new Error('denied') }, setItem: () => { throw new Error('denied') } }
    expect(reloadOnce('/x', blocked, assign)).toBe(true)
    expect(assign).toHaveBeenCalledWith('/x')
  })
})
