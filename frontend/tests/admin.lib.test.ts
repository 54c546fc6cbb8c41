import { describe, expect, it } from 'vitest'
import { BackendError, backendFetch, bearerHeader } from '@/lib/backend'
import {
  createUserSearch,
  filterAdminUsers,
  formatJoinDate,
  initialAdminStats,
  mergeAdminStats,
  quotaFigures,
  readAdminUsers,
  shortPid,
  type AdminUser,
} from '@/lib/admin'

interface Seen {
  url: string
  init: RequestInit
}

function answering(status: number, body: string, seen: Seen[] = []) {
  return async (url: string, init: RequestInit = {}) => {
    seen.push({ url, init })
    return new Response(body, { status, headers: { 'Content-Type': 'application/json' } })
  }
}

describe('backendFetch', () => {
  it('sends JSON with the bearer and reads the JSON answer', async () => {
    const seen: Seen[] = []
    const answer = await backendFetch('/api/vault/keys', {
      method: 'POST',
      body: { youtube_key: null },
      token: 'tok-1',
      fetch: answering(200, '{"ok":true}', seen),
    })
    expect(answer).toEqual({ ok: true })
    expect(seen).toHaveLength(1)
    const headers = seen[0]!.init.headers as Record<string, string>
    expect(seen[0]!.url).toBe('/api/vault/keys')
    expect(seen[0]!.init.method).toBe('POST')
    expect(headers.Authorization).toBe('Bearer tok-1')
    expect(headers['Content-Type']).toBe('application/json')
    expect(seen[0]!.init.body).toBe('{"youtube_key":null}')
  })

  it('sends no Authorization and no body without a token or a body', async () => {
    const seen: Seen[] = []
    await backendFetch('/api/admin/stats', { fetch: answering(200, '{}', seen) })
    const headers = seen[0]!.init.headers as Record<string, string>
    expect(seen[0]!.init.method).toBe('GET')
    expect(headers).not.toHaveProperty('Authorization')
    expect(headers).not.toHaveProperty('Content-Type')
    expect(seen[0]!.init.body).toBeUndefined()
  })

  it('reads an empty body as null', async () => {
    await expect(backendFetch('/x', { fetch: answering(200, '') })).resolves.toBeNull()
    await expect(backendFetch('/x', { fetch: answering(200, '  \n') })).resolves.toBeNull()
  })

  it('refuses a success answer that is not JSON', async () => {
    const error = await backendFetch('/api/admin/users', {
      fetch: answering(200, '<!doctype html><title>app</title>'),
    }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(BackendError)
    expect((error as BackendError).status).toBe(200)
  })

  it.each([
    [401, '{"error":"Sign-in required."}', 'Sign-in required.'],
    [403, '{"message":"Administrator access required."}', 'Administrator access required.'],
    [500, 'boom', 'Backend answered 500'],
    [404, '', 'Backend answered 404'],
  ])('turns status %i into a BackendError', async (status, body, message) => {
    const error = await backendFetch('/api/admin/stats', { fetch: answering(status, body) }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(BackendError)
    expect((error as BackendError).status).toBe(status)
    expect((error as BackendError).message).toContain(message)
  })

  it('lets a network failure through as an error', async () => {
    const failing = async () => {
      throw new TypeError('Failed to fetch')
    }
    await expect(backendFetch('/api/admin/stats', { fetch: failing })).rejects.toThrow('Failed to fetch')
  })

  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    ['   ', null],
    ['abc', 'Bearer abc'],
  ])('bearerHeader(%j) is %j', (token, expected) => {
    expect(bearerHeader(token)).toBe(expected)
  })
})

describe('filterAdminUsers', () => {
  const users: AdminUser[] = [
    { pid: '9f1c2ab0-1111-4aaa-8bbb-000000000001', email: 'Alex@Example.com', name: 'alex', role: 'creator' },
    { pid: 'b7e4d3c2-2222-4ccc-9ddd-000000000002', email: 'sam@example.com', name: 'Sam Lee', role: 'creator' },
    { pid: 'ADMIN-3333', email: 'admin@moonbrick.video', name: '', role: 'admin' },
    { email: 'nopid@example.com' },
    { pid: 'only-pid-4444' },
  ]
  const emails = (q: string) => filterAdminUsers(users, q).map((u) => u.email ?? u.pid)

  it.each([
    ['', users.map((u) => u.email ?? u.pid)],
    ['   ', users.map((u) => u.email ?? u.pid)],
    ['ALEX', ['Alex@Example.com']],
    ['alex ', []],
    ['Sam ', ['sam@example.com']],
    ['lee', ['sam@example.com']],
    ['b7E4d3', ['sam@example.com']],
    ['admin-33', ['admin@moonbrick.video']],
    ['4444', ['only-pid-4444']],
    ['nopid', ['nopid@example.com']],
    ['example.com', ['Alex@Example.com', 'sam@example.com', 'nopid@example.com']],
    ['zzz', []],
  ])('query %j finds %j', (query, expected) => {
    expect(emails(query)).toEqual(expected)
  })

  it('answers many queries from one prepared list', () => {
    const search = createUserSearch(users)
    expect(search('SAM').map((u) => u.email)).toEqual(['sam@example.com'])
    expect(search('alex').map((u) => u.email)).toEqual(['Alex@Example.com'])
    expect(search('')).toHaveLength(users.length)
  })

  it('treats fields that are not text as empty', () => {
    const odd = [{ pid: 42, email: null, name: undefined }] as unknown as AdminUser[]
    expect(filterAdminUsers(odd, '42')).toEqual([])
  })
})

describe('mergeAdminStats', () => {
  const start = initialAdminStats()

  it.each([
    ['null', null],
    ['an empty body', ''],
    ['an empty object', {}],
    ['an array', [{ total_users: 5 }]],
    ['a number', 7],
    ['fields of the wrong type', { total_users: '9', verified_users: -1, total_vault_keys: Number.NaN }],
  ])('ignores %s', (_label, answer) => {
    expect(mergeAdminStats(start, answer)).toBeNull()
  })

  it('takes a full answer', () => {
    expect(
      mergeAdminStats(start, { total_users: 7, verified_users: 2, total_vault_keys: 3, database: 'PostgreSQL' }),
    ).toEqual({ total_users: 7, verified_users: 2, total_vault_keys: 3, database: 'PostgreSQL' })
  })

  it('keeps the figures an answer lacks', () => {
    const current = { total_users: 4, verified_users: 2, total_vault_keys: 1, database: 'SQLite' }
    expect(mergeAdminStats(current, { total_users: 0 })).toEqual({ ...current, total_users: 0 })
  })

  it('starts every figure at 1', () => {
    expect(start).toEqual({ total_users: 1, verified_users: 1, total_vault_keys: 1 })
  })
})

describe('readAdminUsers', () => {
  it.each([null, '', {}, { users: [] }, 'text', 3])('ignores %j', (answer) => {
    expect(readAdminUsers(answer)).toBeNull()
  })

  it('takes an array, dropping elements that are not records', () => {
    expect(readAdminUsers([{ pid: 'a' }, null, 'x', [1], { pid: 'b' }])).toEqual([{ pid: 'a' }, { pid: 'b' }])
    expect(readAdminUsers([])).toEqual([])
  })
})

describe('display helpers', () => {
  it.each([
    ['2026-12-10T15:04:05Z', 'Dec 10, 2026'],
    ['2025-01-02T00:00:00Z', 'Jan 2, 2025'],
    [undefined, 'N/A'],
    [null, 'N/A'],
    ['', 'N/A'],
    ['not a date', 'N/A'],
  ])('formatJoinDate(%j) is %j', (createdAt, expected) => {
    expect(formatJoinDate(createdAt, 'UTC')).toBe(expected)
  })

  it.each([
    ['9f1c2ab0-1111-4aaa-8bbb-000000000001', '9f1c2ab0...'],
    ['abc', 'abc...'],
    [undefined, '...'],
  ])('shortPid(%j) is %j', (pid, expected) => {
    expect(shortPid(pid)).toBe(expected)
  })

  it.each([
    ['no ledger value', undefined, { used: 0, remaining: 10000, percent: 0 }],
    ['4,200 units', 4200, { used: 4200, remaining: 5800, percent: 42 }],
    ['12,500 units', 12500, { used: 12500, remaining: -2500, percent: 100 }],
    ['exactly the allowance', 10000, { used: 10000, remaining: 0, percent: 100 }],
    ['a value that is not a number', '300', { used: 0, remaining: 10000, percent: 0 }],
  ])('quotaFigures for %s', (_label, units, expected) => {
    expect(quotaFigures(units)).toEqual(expected)
  })
})
