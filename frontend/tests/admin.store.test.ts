import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  PID_COPIED_MESSAGE,
  PID_COPY_FAILED_MESSAGE,
  STATUS_MESSAGE_MS,
  setAdminEnvironment,
  useAdminStore,
} from '@/stores/admin'
import { useAuthStore } from '@/stores/auth'

type Handler = (url: string, init: RequestInit) => Response | Promise<Response>

interface Call {
  url: string
  authorization: string | undefined
}

function json(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  })
}

let calls: Call[]
let warnings: Array<[string, unknown]>

function backend(handler: Handler) {
  setAdminEnvironment({
    fetch: async (url, init = {}) => {
      calls.push({ url, authorization: (init.headers as Record<string, string>).Authorization })
      return handler(url, init)
    },
    warn: (message, error) => warnings.push([message, error]),
  })
}

const STATS = { total_users: 5, verified_users: 2, total_vault_keys: 3, database: 'SQLite' }
const USERS = [
  { pid: 'p-1', email: 'admin@moonbrick.video', name: 'Admin', role: 'admin', is_verified: true, created_at: '2026-12-10T10:00:00Z' },
  { pid: 'p-2', email: 'alex@example.com', name: 'alex', role: 'creator', is_verified: false, created_at: '2026-12-11T10:00:00Z' },
]

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  warnings = []
})

afterEach(() => {
  setAdminEnvironment()
  vi.useRealTimers()
})

describe('admin store', () => {
  it('starts with the documented values', () => {
    const admin = useAdminStore()
    expect(admin.dbStats).toEqual({ total_users: 1, verified_users: 1, total_vault_keys: 1 })
    expect(admin.realUsers).toEqual([])
    expect(admin.isLoadingStats).toBe(false)
    expect(admin.isLoadingUsers).toBe(false)
    expect(admin.activeAdminTab).toBe('telemetry')
    expect(admin.userSearchQuery).toBe('')
    expect(admin.actionStatusMessage).toBe('')
    expect(admin.actionStatusSuccess).toBe(false)
  })

  it('carries the signed-in user’s bearer on both admin calls', async () => {
    useAuthStore().token = 'admin-token'
    backend((url) => json(url.endsWith('/stats') ? STATS : USERS))
    const admin = useAdminStore()
    await admin.refreshAllAdminData()
    expect(calls.map((c) => c.url).sort()).toEqual(['/api/admin/stats', '/api/admin/users'])
    expect(calls.every((c) => c.authorization === 'Bearer admin-token')).toBe(true)
    expect(admin.dbStats).toEqual(STATS)
    expect(admin.realUsers).toEqual(USERS)
    expect(warnings).toEqual([])
  })

  it('sends no credential when nobody is signed in', async () => {
    backend(() => json({ error: 'Sign-in required.' }, 401))
    await useAdminStore().fetchAdminStats()
    expect(calls).toHaveLength(1)
    expect(calls[0]!.authorization).toBeUndefined()
  })

  it.each([
    ['null', 'null'],
    ['an empty body', ''],
    ['an empty object', '{}'],
    ['an array', JSON.stringify([STATS])],
  ])('keeps the figures on a stats answer of %s', async (_label, body) => {
    const admin = useAdminStore()
    backend(() => json(STATS))
    await admin.fetchAdminStats()
    backend(() => json(body))
    await admin.fetchAdminStats()
    expect(admin.dbStats).toEqual(STATS)
    expect(admin.isLoadingStats).toBe(false)
    expect(warnings).toEqual([])
  })

  it.each([
    ['an object', JSON.stringify({ users: USERS })],
    ['null', 'null'],
    ['an empty body', ''],
  ])('keeps the list on a users answer of %s', async (_label, body) => {
    const admin = useAdminStore()
    backend(() => json(USERS))
    await admin.fetchAdminUsers()
    backend(() => json(body))
    await admin.fetchAdminUsers()
    expect(admin.realUsers).toEqual(USERS)
    expect(admin.isLoadingUsers).toBe(false)
  })

  it('takes an empty array as an empty directory', async () => {
    const admin = useAdminStore()
    backend(() => json(USERS))
    await admin.fetchAdminUsers()
    backend(() => json([]))
    await admin.fetchAdminUsers()
    expect(admin.realUsers).toEqual([])
  })

  it.each([
    ['a refusal', () => json({ error: 'Administrator access required.' }, 403)],
    ['a body that is not JSON', () => new Response('<html></html>', { status: 200 })],
    [
      'an unreachable server',
      () => {
        throw new TypeError('Failed to fetch')
      },
    ],
  ])('logs %s, keeps earlier data and clears the flags', async (_label, failing) => {
    const admin = useAdminStore()
    backend((url) => json(url.endsWith('/stats') ? STATS : USERS))
    await admin.refreshAllAdminData()
    backend(failing as Handler)
    await admin.refreshAllAdminData()
    expect(admin.dbStats).toEqual(STATS)
    expect(admin.realUsers).toEqual(USERS)
    expect(admin.isLoadingStats).toBe(false)
    expect(admin.isLoadingUsers).toBe(false)
    expect(warnings.map(([m]) => m).sort()).toEqual(['Admin stats fetch warning:', 'Admin users fetch warning:'])
    expect(warnings.every(([, e]) => e instanceof Error)).toBe(true)
  })

  it('runs both calls at once, each flag set only while its call runs', async () => {
    const pending = new Map<string, (r: Response) => void>()
    backend((url) => new Promise<Response>((resolve) => pending.set(url, resolve)))
    const admin = useAdminStore()
    let done = false
    const refresh = admin.refreshAllAdminData().then(() => (done = true))
    await Promise.resolve()
    expect([...pending.keys()].sort()).toEqual(['/api/admin/stats', '/api/admin/users'])
    expect(admin.isLoadingStats).toBe(true)
    expect(admin.isLoadingUsers).toBe(true)

    pending.get('/api/admin/users')!(json(USERS))
    await vi.waitFor(() => expect(admin.isLoadingUsers).toBe(false))
    expect(admin.isLoadingStats).toBe(true)
    expect(done).toBe(false)

    pending.get('/api/admin/stats')!(json(STATS))
    await refresh
    expect(admin.isLoadingStats).toBe(false)
    expect(admin.dbStats.total_users).toBe(5)
  })

  it('filters the loaded users through the search text', async () => {
    const admin = useAdminStore()
    backend(() => json([...USERS, { pid: 'p-3', email: 'x@y.z' }]))
    await admin.fetchAdminUsers()
    admin.userSearchQuery = 'ALEX'
    expect(admin.filteredUsers.map((u) => u.pid)).toEqual(['p-2'])
    admin.userSearchQuery = 'alex '
    expect(admin.filteredUsers).toEqual([])
    admin.userSearchQuery = '  '
    expect(admin.filteredUsers).toHaveLength(3)
  })

  it('searches the newest list after a refresh', async () => {
    const admin = useAdminStore()
    backend(() => json(USERS))
    await admin.fetchAdminUsers()
    admin.userSearchQuery = 'ZOE'
    expect(admin.filteredUsers).toEqual([])
    backend(() => json([...USERS, { pid: 'p-9', email: 'zoe@example.com', name: 'Zoë' }]))
    await admin.fetchAdminUsers()
    expect(admin.filteredUsers.map((u) => u.pid)).toEqual(['p-9'])
  })
})

describe('PID copy', () => {
  it('writes the whole PID and shows the status for 2,500 ms', async () => {
    vi.useFakeTimers()
    const written: string[] = []
    setAdminEnvironment({ clipboard: () => ({ writeText: async (t: string) => void written.push(t) }) })
    const admin = useAdminStore()
    await expect(admin.copyUserPid('9f1c2ab0-1111-4aaa-8bbb-000000000001')).resolves.toBe(true)
    expect(written).toEqual(['9f1c2ab0-1111-4aaa-8bbb-000000000001'])
    expect(admin.actionStatusMessage).toBe(PID_COPIED_MESSAGE)
    expect(admin.actionStatusSuccess).toBe(true)
    vi.advanceTimersByTime(STATUS_MESSAGE_MS - 1)
    expect(admin.actionStatusMessage).toBe(PID_COPIED_MESSAGE)
    vi.advanceTimersByTime(1)
    expect(admin.actionStatusMessage).toBe('')
  })

  it('gives a second copy its full time', async () => {
    vi.useFakeTimers()
    setAdminEnvironment({ clipboard: () => ({ writeText: async () => {} }) })
    const admin = useAdminStore()
    await admin.copyUserPid('a')
    vi.advanceTimersByTime(2000)
    await admin.copyUserPid('b')
    vi.advanceTimersByTime(1000)
    expect(admin.actionStatusMessage).toBe(PID_COPIED_MESSAGE)
    vi.advanceTimersByTime(1500)
    expect(admin.actionStatusMessage).toBe('')
  })

  it.each([
    ['no clipboard', () => null],
    [
      'a refusing clipboard',
      () => ({
        writeText: async () => {
          throw new DOMException('denied', 'NotAllowedError')
        },
      }),
    ],
  ])('reports a failure with %s instead of claiming a copy', async (_label, clipboard) => {
    vi.useFakeTimers()
    setAdminEnvironment({ clipboard })
    const admin = useAdminStore()
    await expect(admin.copyUserPid('p-1')).resolves.toBe(false)
    expect(admin.actionStatusMessage).toBe(PID_COPY_FAILED_MESSAGE)
    expect(admin.actionStatusSuccess).toBe(false)
    vi.advanceTimersByTime(STATUS_MESSAGE_MS)
    expect(admin.actionStatusMessage).toBe('')
  })
})
