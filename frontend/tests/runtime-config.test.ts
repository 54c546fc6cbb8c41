import { describe, expect, it } from 'vitest'
import { adminEmailOf, DEFAULT_ADMIN_EMAIL, takeRuntimeConfig } from '@/lib/runtimeConfig'

describe('runtime configuration', () => {
  it('takes the object over and removes it from the window', () => {
    const host: { __MOONBRICK_CONFIG__?: unknown } = {
      __MOONBRICK_CONFIG__: {
        app: { baseURL: '/', buildAssetsDir: '/_assets/', cdnURL: '', buildId: 'abc' },
        public: { adminEmail: 'boss@example.org' },
      },
    }
    const config = takeRuntimeConfig(host)
    expect('__MOONBRICK_CONFIG__' in host).toBe(false)
    expect(config?.app).toEqual({ baseURL: '/', buildAssetsDir: '/_assets/', cdnURL: '', buildId: 'abc' })
    expect(adminEmailOf(config)).toBe('boss@example.org')
    expect(Object.isFrozen(config?.public)).toBe(true)
  })

  it.each([
    ['missing object', {}],
    ['not an object', { __MOONBRICK_CONFIG__: 'x' }],
  ])('gives null for a %s', (_label, host) => {
    expect(takeRuntimeConfig(host)).toBeNull()
  })

  it.each([
    [undefined, DEFAULT_ADMIN_EMAIL],
    ['', DEFAULT_ADMIN_EMAIL],
    ['   ', DEFAULT_ADMIN_EMAIL],
    [42, DEFAULT_ADMIN_EMAIL],
    [' chief@example.org ', 'chief@example.org'],
  ])('administrator address from %o is %s', (adminEmail, expected) => {
    const config = takeRuntimeConfig({ __MOONBRICK_CONFIG__: { app: {}, public: { adminEmail } } })
    expect(adminEmailOf(config)).toBe(expected)
  })

  it('fills missing app fields with the defaults', () => {
    expect(takeRuntimeConfig({ __MOONBRICK_CONFIG__: { public: {} } })?.app).toEqual({
      baseURL: '/',
      buildAssetsDir: '/_assets/',
      cdnURL: '',
      buildId: '',
    })
  })

  it('uses the default address when there is no configuration', () => {
    expect(DEFAULT_ADMIN_EMAIL).toBe('admin@moonbrick.video')
    expect(adminEmailOf(null)).toBe(DEFAULT_ADMIN_EMAIL)
  })
})
