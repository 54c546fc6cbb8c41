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
