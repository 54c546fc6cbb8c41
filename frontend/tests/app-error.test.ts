import { describe, expect, it } from 'vitest'
import { chooseErrorPage, toAppError } from '@/lib/appError'

describe('error page choice', () => {
  it.each([
    [
      { statusCode: 404, statusMessage: 'Page not found: /nowhere', message: 'Page not found: /nowhere' },
      { page: '404', statusCode: 404, statusMessage: 'Page not found: /nowhere', description: 'Page not found: /nowhere' },
    ],
    [{ statusCode: 404 }, { page: '404', statusCode: 404, statusMessage: 'Page Not Found', description: '[object Object]' }],
    [new Error('boom'), { page: '500', statusCode: 500, statusMessage: 'Internal Server Error', description: 'boom' }],
    [
      { statusCode: 403, statusMessage: 'Forbidden', message: 'no' },
      { page: '500', statusCode: 403, statusMessage: 'Forbidden', description: 'no' },
    ],
    [{ status: 502, message: 'bad gateway' }, { page: '500', statusCode: 502, statusMessage: 'Internal Server Error', description: 'bad gateway' }],
    ['plain text', { page: '500', statusCode: 500, statusMessage: 'Internal Server Error', description: 'plain text' }],
    [{ statusCode: 'abc', message: 'x' }, { page: '500', statusCode: 500, statusMessage: 'Internal Server Error', description: 'x' }],
  ])('%o', (error, expected) => {
    expect(chooseErrorPage(toAppError(error))).toEqual(expected)
  })
})

describe('unhandled errors', () => {
  it.each<[string, unknown, boolean, boolean]>([
    ['before the start', new Error('setup failed'), false, true],
    ['after the start', new Error('page failed'), true, false],
    ['after the start, marked fatal', Object.assign(new Error('fatal'), { fatal: true }), true, true],
    ['marked fatal with a non-boolean', { fatal: 'yes', message: 'x' }, true, false],
  ])('%s → error page %s', async (_label, error, started, shown) => {
    const { clearError, currentError, reportUnhandledError } = await import('@/lib/appError')
    clearError()
    const logged: unknown[] = []
    expect(reportUnhandledError(error, started, (_text, e) => logged.push(e))).toBe(shown)
    expect(currentError.value !== null).toBe(shown)
    expect(logged).toEqual(shown ? [] : [error])
    clearError()
  })
})
