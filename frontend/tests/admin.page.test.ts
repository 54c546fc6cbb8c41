import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent, h } from 'vue'
import AdminPage from '@/pages/admin.vue'
import { setAdminEnvironment } from '@/stores/admin'
import { setUsageEnvironment } from '@/lib/usage'
import { setAuthEnvironment, useAuthStore } from '@/stores/auth'

const LEDGER_KEY = 'tarnix_rurovadiz_byok_quota_v1'
const ADMIN = { pid: 'a0a0a0a0-0000-4000-8000-000000000000', email: 'admin@moonbrick.video', name: 'Admin', role: 'admin' }
const CREATOR = { pid: 'c1c1c1c1-1111-4111-8111-111111111111', email: 'sam@example.com', name: 'Sam', role: 'creator' }

const STATS = { total_users: 3, verified_users: 1, total_vault_keys: 2, database: 'PostgreSQL' }
const USERS = [
  { ...ADMIN, is_verified: true, created_at: '2026-12-10T12:00:00Z' },
  { ...CREATOR, is_verified: false, created_at: '2026-11-03T12:00:00Z' },
  { pid: 'ffffeeee-2222-4222-8222-222222222222', email: 'alex@example.com', name: '', role: 'creator', is_verified: true, sign_in: 'google' },
]

const NOW = new Date(Date.UTC(2026, 11, 12, 9, 30))
const TODAY = '2026-12-12'

function signIn(user: object): void {
  localStorage.setItem('tarnix_auth_token', 'tok')
  localStorage.setItem('tarnix_auth_user', JSON.stringify(user))
}

type Answer = () => Response | Promise<Response>
function serve(stats: Answer, users: Answer): void {
  setAdminEnvironment({
    fetch: async (url) => (url.endsWith('/stats') ? stats() : users()),
    warn: () => {},
  })
}
const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status })

async function mountAt(path: string): Promise<{ wrapper: VueWrapper; router: Router }> {
  const Stub = defineComponent({ render: () => h('div', 'elsewhere') })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/admin', component: AdminPage },
      { path: '/dashboard', component: Stub },
    ],
  })
  await router.push(path)
  await router.isReady()
  const Root = defineComponent({ render: () => h(AdminPage) })
  const wrapper = mount(Root, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const text = (w: VueWrapper, id: string) => w.get(`[data-testid="${id}"]`).text().replace(/\s+/g, ' ').trim()

beforeEach(() => {
  // A fresh ledger reader per case, on a fixed UTC day.
  setUsageEnvironment({ now: () => NOW })
  setActivePinia(createPinia())
  localStorage.clear()
})

afterEach(() => {
  setAdminEnvironment()
  setUsageEnvironment()
  document.body.innerHTML = ''
})

describe('admin page', () => {
  it.each([
    ['a creator', CREATOR],
    ['a signed-out visitor', null],
    ['a record with role "admin" but no e-mail', { ...ADMIN, email: '' }],
  ])('sends %s to /dashboard without calling the backend', async (_label, user) => {
    if (user) signIn(user)
    const fetch = vi.fn()
    setAdminEnvironment({ fetch })
    const { wrapper, router } = await mountAt('/admin')
    expect(router.currentRoute.value.path).toBe('/dashboard')
    expect(fetch).not.toHaveBeenCalled()
    expect(wrapper.find('[data-testid="admin-restricted"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('Access Restricted - Admin Authorization Required')
    expect(wrapper.text()).toContain('restricted to authorized superadmin email (admin@moonbrick.video)')
    expect(wrapper.find('[data-testid="admin-telemetry"]').exists()).toBe(false)
  })

  it('lets in a user whose role is "admin" under another address', async () => {
    signIn({ ...CREATOR, role: 'admin' })
    serve(json(STATS), json(USERS))
    const { wrapper, router } = await mountAt('/admin')
    expect(router.currentRoute.value.path).toBe('/admin')
    expect(text(wrapper, 'admin-total-users')).toBe('3 Creators')
    expect(text(wrapper, 'admin-account-line')).toContain('Authorized Account: sam@example.com')
  })

  it('hides the console as soon as the administrator signs out', async () => {
    setAuthEnvironment({ fetch: async () => new Response('{}'), vault: async () => null })
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    expect(wrapper.find('[data-testid="admin-telemetry"]').exists()).toBe(true)
    useAuthStore().logout()
    await flushPromises()
    expect(wrapper.find('[data-testid="admin-telemetry"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="admin-restricted"]').exists()).toBe(true)
    setAuthEnvironment()
  })

  it('shows the start figures of 1 while the backend refuses', async () => {
    signIn(ADMIN)
    serve(json({ error: 'nope' }, 403), json({ error: 'nope' }, 403))
    const { wrapper } = await mountAt('/admin')
    expect(text(wrapper, 'admin-total-users')).toBe('1 Creators')
    expect(text(wrapper, 'admin-verified-users')).toBe('1 verified')
    expect(text(wrapper, 'admin-vault-count')).toBe('1 Vaults Initialized')
    expect(text(wrapper, 'admin-user-count')).toBe('0 Users')
  })

  it('shows the backend figures, the engine and the environment', async () => {
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    expect(text(wrapper, 'admin-total-users')).toBe('3 Creators')
    expect(text(wrapper, 'admin-verified-users')).toBe('1 verified')
    expect(text(wrapper, 'admin-vault-count')).toBe('2 Vaults Initialized')
    expect(text(wrapper, 'admin-database')).toBe('PostgreSQL')
    expect(text(wrapper, 'admin-account-line')).toContain('Authorized Account: admin@moonbrick.video • Database:')
    expect(text(wrapper, 'admin-env-email')).toBe('ADMIN_EMAIL=admin@moonbrick.video')
    expect(text(wrapper, 'admin-backend-address')).toBe('http://127.0.0.1:5150/api')
    expect(text(wrapper, 'admin-user-count')).toBe('3 Users')
  })

  it.each([
    ['no ledger record', null, '0 / 10,000', '10000 units', '0%'],
    ['4,200 units', 4200, '4200 / 10,000', '5800 units', '42%'],
    ['12,500 units', 12500, '12500 / 10,000', '-2500 units', '100%'],
  ])('quota card with %s', async (_label, units, used, remaining, width) => {
    if (units !== null) {
      localStorage.setItem(LEDGER_KEY, JSON.stringify({ dateStr: TODAY, youtubeUnitsUsed: units, geminiCalls: 4, imageRenders: 1 }))
    }
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    expect(text(wrapper, 'admin-quota-used')).toBe(used)
    expect(text(wrapper, 'admin-quota-remaining')).toBe(remaining)
    expect((wrapper.get('[data-testid="admin-quota-bar"]').element as HTMLElement).style.width).toBe(width)
  })

  it('ignores a ledger record of an earlier day', async () => {
    const yesterday = '2026-12-11'
    localStorage.setItem(LEDGER_KEY, JSON.stringify({ dateStr: yesterday, youtubeUnitsUsed: 500 }))
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    expect(text(wrapper, 'admin-quota-used')).toBe('0 / 10,000')
  })

  it('reset removes the telemetry counters and keeps the ledger figure', async () => {
    localStorage.setItem(LEDGER_KEY, JSON.stringify({ dateStr: TODAY, youtubeUnitsUsed: 4200 }))
    localStorage.setItem('tarnix_quota_telemetry', '{"calls":9}')
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    await wrapper.get('[data-testid="admin-reset"]').trigger('click')
    expect(localStorage.getItem('tarnix_quota_telemetry')).toBeNull()
    expect(localStorage.getItem(LEDGER_KEY)).not.toBeNull()
    expect(text(wrapper, 'admin-quota-used')).toBe('4200 / 10,000')
  })

  it('flips the display toggles', async () => {
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const { wrapper } = await mountAt('/admin')
    const buttons = wrapper.get('[data-testid="admin-toggles"]').findAll('li button')
    expect(buttons.map((b) => b.text())).toEqual(['ACTIVE (Strict)', 'ACTIVE (Auto)', 'PASSED 🛡️'])
    await buttons[1]!.trigger('click')
    expect(buttons.map((b) => b.text())).toEqual(['ACTIVE (Strict)', 'OFF', 'PASSED 🛡️'])
    await buttons[1]!.trigger('click')
    expect(buttons[1]!.text()).toBe('ACTIVE (Auto)')
  })

  it('disables and spins the refresh button while either call runs', async () => {
    signIn(ADMIN)
    let releaseUsers: (r: Response) => void = () => {}
    let calls = 0
    setAdminEnvironment({
      warn: () => {},
      fetch: (url) => {
        calls += 1
        if (url.endsWith('/stats')) return Promise.resolve(json(STATS)())
        return new Promise<Response>((resolve) => (releaseUsers = resolve))
      },
    })
    const { wrapper } = await mountAt('/admin')
    const button = wrapper.get('[data-testid="admin-refresh"]')
    expect(calls).toBe(2)
    expect(button.attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="admin-refresh-icon"]').classes()).toContain('animate-spin')
    releaseUsers(json(USERS)())
    await flushPromises()
    expect(button.attributes('disabled')).toBeUndefined()
    expect(wrapper.get('[data-testid="admin-refresh-icon"]').classes()).not.toContain('animate-spin')
    await button.trigger('click')
    expect(calls).toBe(4)
  })
})

describe('admin user directory', () => {
  async function openDirectory() {
    signIn(ADMIN)
    serve(json(STATS), json(USERS))
    const mounted = await mountAt('/admin')
    await mounted.wrapper.get('[data-testid="admin-tab-users"]').trigger('click')
    return mounted.wrapper
  }
  const rows = (w: VueWrapper) => w.findAll('[data-testid="admin-user-row"]')

  it('lists every user with role, verification, name and short id', async () => {
    const wrapper = await openDirectory()
    expect(wrapper.get('[data-testid="admin-tab-users"]').classes()).toContain('bg-amber-500')
    expect(text(wrapper, 'admin-directory-subtitle')).toContain('PostgreSQL')
    const all = rows(wrapper)
    expect(all).toHaveLength(3)
    const [admin, creator, anonymous] = all.map((r) => r.text().replace(/\s+/g, ' '))
    expect(admin).toContain('👑')
    expect(admin).toContain('admin@moonbrick.video✓')
    expect(admin).toContain('Admin • a0a0a0a0...')
    expect(admin).toContain('Superadmin')
    expect(creator).toContain('👤')
    expect(creator).not.toContain('✓')
    expect(creator).toContain('Creator')
    expect(anonymous).toContain('Anonymous Creator • ffffeeee...')
    expect(anonymous).toContain('N/A')
    // An account that signs in through Google says so beside its address.
    expect(anonymous).toContain('alex@example.com✓Google')
    expect(all[2]!.get('[data-testid="admin-user-google"]').attributes('title')).toBe('Signs in with Google')
    expect(all[0]!.find('[data-testid="admin-user-google"]').exists()).toBe(false)
    expect(all[0]!.get('[data-testid="admin-user-pid"]').attributes('title')).toBe('Click to copy PID')
  })

  it('writes join dates as abbreviated US-English dates', async () => {
    const wrapper = await openDirectory()
    const joined = wrapper.findAll('[data-testid="admin-user-joined"]').map((c) => c.text())
    expect(joined[0]).toMatch(/^(Dec 10|Dec 11|Dec 9), 2026$/)
    expect(joined[1]).toMatch(/^Nov [2-4], 2026$/)
    expect(joined[2]).toBe('N/A')
  })

  it('searches e-mail, name and PID ignoring case, with an empty-result row', async () => {
    const wrapper = await openDirectory()
    const search = wrapper.get('[data-testid="admin-search"]')
    expect(search.attributes('placeholder')).toBe('Search by email / name...')
    const cases: Array<[string, string[]]> = [
      ['ALEX', ['alex@example.com']],
      ['c1C1c1', ['sam@example.com']],
      ['sam ', []],
      ['', USERS.map((u) => u.email)],
    ]
    for (const [query, expected] of cases) {
      await search.setValue(query)
      expect(rows(wrapper).map((r) => r.get('[data-testid="admin-user-email"]').text())).toEqual(expected)
      expect(wrapper.find('[data-testid="admin-no-users"]').exists()).toBe(expected.length === 0)
    }
    await search.setValue('nobody-here')
    expect(text(wrapper, 'admin-no-users')).toBe('No registered users matched the query.')
  })

  it('copies the whole PID and shows the status line', async () => {
    const written: string[] = []
    const wrapper = await openDirectory()
    setAdminEnvironment({ clipboard: () => ({ writeText: async (t: string) => void written.push(t) }) })
    await rows(wrapper)[1]!.get('[data-testid="admin-user-pid"]').trigger('click')
    await flushPromises()
    expect(written).toEqual([CREATOR.pid])
    expect(text(wrapper, 'admin-status')).toBe('User PID copied!')
    expect(wrapper.get('[data-testid="admin-status"]').classes()).toContain('text-emerald-500')
  })

  it.each(['Enter', ' '])('copies the PID from the keyboard with %j, as a button does', async (key) => {
    const written: string[] = []
    const wrapper = await openDirectory()
    setAdminEnvironment({ clipboard: () => ({ writeText: async (t: string) => void written.push(t) }) })
    const pid = rows(wrapper)[1]!.get('[data-testid="admin-user-pid"]')
    expect(pid.attributes('tabindex')).toBe('0')
    expect(pid.attributes('role')).toBe('button')
    await pid.trigger('keydown', { key })
    await flushPromises()
    expect(written).toEqual([CREATOR.pid])
    expect(text(wrapper, 'admin-status')).toBe('User PID copied!')
  })
})
