import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import TheNavbar from '@/components/TheNavbar.vue'
import { COLOR_MODE_STORAGE_KEY, resetColorMode } from '@/lib/colorMode'
import { deriveVaultKey, sealSecret } from '@/lib/sealing'
import { setUsageEnvironment, USAGE_STORAGE_KEY } from '@/lib/usage'
import { setAuthEnvironment, TOKEN_KEY, USER_KEY, useAuthStore } from '@/stores/auth'
import { setVaultEnvironment } from '@/stores/vault'
import { memoryStorage } from './support/memoryStorage'

const Blank = { template: '<div />' }

let stored: Map<string, string>
let vaultFetch: ReturnType<typeof vi.fn>
let router: Router
let now: Date
let wrapper: VueWrapper | undefined

const storage = () => memoryStorage(stored)

function signIn(user: Record<string, unknown>) {
  stored.set(TOKEN_KEY, 'tok-1')
  stored.set(USER_KEY, JSON.stringify(user))
}

function recordUsage(dateStr: string, fields: Record<string, unknown>) {
  stored.set(USAGE_STORAGE_KEY, JSON.stringify({ dateStr, ...fields }))
}

async function mountBar() {
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/login', '/register', '/dashboard', '/vault', '/admin'].map((path) => ({ path, component: Blank })),
  })
  await router.push('/')
  await router.isReady()
  wrapper = mount(
    { components: { TheNavbar }, template: '<div><TheNavbar /><p data-testid="page-body">page</p></div>' },
    { global: { plugins: [router] }, attachTo: document.body },
  )
  await flushPromises()
  return wrapper
}

const find = (testid: string) => wrapper!.find(`[data-testid="${testid}"]`)

async function openMenu() {
  await find('account-button').trigger('click')
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  stored = new Map()
  now = new Date('2026-12-12T10:00:00Z')
  vaultFetch = vi.fn(async () => new Response('{}', { status: 404 }))
  setAuthEnvironment({ storage, fetch: vi.fn(async () => new Response('{}')) as unknown as typeof fetch })
  setVaultEnvironment({ fetch: vaultFetch as never, storage })
  setUsageEnvironment({ now: () => now, storage })
  resetColorMode()
  localStorage.clear()
  document.documentElement.className = ''
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  setAuthEnvironment()
  setVaultEnvironment()
  setUsageEnvironment()
  resetColorMode()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('links by sign-in and role', () => {
  it('offers sign-in and sign-up to a signed-out visitor', async () => {
    await mountBar()
    const text = wrapper!.text()
    expect(text).toContain('MOONBRICKVIDEO')
    expect(text).toContain('Dedurudav Irozare Raze')
    expect(wrapper!.find('a[href="/login"]').text()).toBe('Sign In')
    expect(wrapper!.find('a[href="/register"]').text()).toBe('Get Started')
    expect(find('main-links').text()).toBe('Home')
    expect(find('account-button').exists()).toBe(false)
    expect(find('role-pill').exists()).toBe(false)
  })

  it('shows a creator the studio and vault links, the amber dot and the creator pill', async () => {
    signIn({ pid: 'p', email: 'ann@example.com', name: 'ann', role: 'creator' })
    await mountBar()
    expect(find('main-links').text()).toContain('Competitor Studio')
    expect(find('main-links').text()).toContain('BYOK Vault')
    expect(find('main-links').text()).not.toContain('Admin')
    expect(find('vault-dot').attributes('title')).toBe('Setup Keys')
    expect(find('role-pill').text()).toBe('Rurovadiz Creator')
    expect(find('account-initial').text()).toBe('A')
    expect(find('account-name').text()).toBe('ann')
    expect(find('account-button').attributes('aria-label')).toBe('User Account Menu')
    expect(find('account-button').attributes('title')).toBe('Open Account Menu')
    expect(wrapper!.find('a[href="/login"]').exists()).toBe(false)
  })

  it('shows the administrator (address in another case) the admin links and pills', async () => {
    signIn({ email: 'Admin@Moonbrick.Video', name: 'Boss', role: 'creator' })
    await mountBar()
    expect(find('main-links').find('a[href="/admin"]').text()).toBe('👑 Admin Command')
    expect(find('role-pill').text()).toBe('👑 Superadmin')
    await openMenu()
    expect(find('account-menu').text()).toContain('👑 Admin Command Center')
    expect(find('account-menu-header').text()).toContain('👑 Superadmin')
  })

  it('loads the sealed keys on mount and turns dot and vault cell green', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    const key = deriveVaultKey()
    vaultFetch.mockResolvedValue(
      new Response(
        JSON.stringify({ youtube_key: sealSecret('yt-key', key), gemini_key: sealSecret('gm-key', key), deepseek_key: '' }),
        { status: 200, headers: { 'Content-Type': 'application/json' } },
      ),
    )
    await mountBar()
    await vi.waitFor(() => expect(find('vault-dot').attributes('title')).toBe('Keys Configured'))
    expect(vaultFetch.mock.calls[0]![1].headers.Authorization).toBe('Bearer tok-1')
    await openMenu()
    expect(find('vault-cell').text()).toBe('Keys Ready')
  })
})

describe('account menu', () => {
  it.each([
    ['nothing recorded', null, '0 / 10K Units', '0%'],
    ['4200 units today', { youtubeUnitsUsed: 4200 }, '4200 / 10K Units', '42%'],
    ['15000 units today', { youtubeUnitsUsed: 15000 }, '15000 / 10K Units', '100%'],
    ['a record without the field', { geminiCalls: 3 }, '0 / 10K Units', '0%'],
    ['500 units yesterday', 'yesterday', '0 / 10K Units', '0%'],
  ])('shows the quota with %s', async (_label, fields, figure, width) => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    if (fields === 'yesterday') recordUsage('2026-12-11', { youtubeUnitsUsed: 500 })
    else if (fields) recordUsage('2026-12-12', fields as Record<string, unknown>)
    await mountBar()
    await openMenu()
    expect(find('quota-figure').text()).toBe(figure)
    expect((find('quota-bar').element as HTMLElement).style.width).toBe(width)
  })

  it('reads the ledger at each opening, not while open', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    recordUsage('2026-12-12', { youtubeUnitsUsed: 4200 })
    await mountBar()
    await openMenu()
    expect(find('quota-figure').text()).toBe('4200 / 10K Units')
    now = new Date('2026-12-13T00:00:05Z')
    await flushPromises()
    expect(find('quota-figure').text()).toBe('4200 / 10K Units')
    await openMenu() // closes
    expect(find('account-menu').exists()).toBe(false)
    await openMenu() // opens after midnight UTC
    expect(find('quota-figure').text()).toBe('0 / 10K Units')
  })

  it('shows the header and a shortened PID, and copies the full PID for 2 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const pid = '0b9f1c2e-7a4d-4f8e-9c3b-5d6e7f8a9b0c'
    signIn({ pid, email: 'ann@example.com', name: 'Ann Creator', role: 'creator' })
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await mountBar()
    await openMenu()
    const header = find('account-menu-header').text()
    expect(header).toContain('Ann Creator')
    expect(header).toContain('⚡ Creator')
    expect(header).toContain('ann@example.com')
    expect(find('account-pid').text()).toBe('PID: 0b9f1c2e-7a4d...')

    await find('copy-pid').trigger('click')
    expect(writeText).toHaveBeenCalledWith(pid)
    expect(find('copy-pid').text()).toBe('✓ Copied')
    expect(find('account-menu').exists()).toBe(true)
    vi.advanceTimersByTime(1999)
    await flushPromises()
    expect(find('copy-pid').text()).toBe('✓ Copied')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(find('copy-pid').text()).toBe('Copy')
  })

  it('does not claim a copy the clipboard refused, and raises nothing', async () => {
    signIn({ pid: 'p-123', email: 'ann@example.com' })
    const writeText = vi.fn(async () => Promise.reject(new Error('denied')))
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await mountBar()
    await openMenu()
    await find('copy-pid').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('p-123')
    expect(find('copy-pid').text()).toBe('Copy')
    expect(find('account-menu').exists()).toBe(true)
  })

  it('shows "Anonymous" and no copy button without a PID, and the fallbacks of an empty name', async () => {
    signIn({ email: 'zoe@example.com', name: '' })
    await mountBar()
    expect(find('account-initial').text()).toBe('Z')
    expect(find('account-name').text()).toBe('zoe@example.com')
    await openMenu()
    expect(find('account-pid').text()).toBe('PID: Anonymous')
    expect(find('copy-pid').exists()).toBe(false)
    expect(find('account-menu-header').text()).toContain('Rurovadiz Creator')
  })

  it('shows the product initial for a token whose stored record is unreadable', async () => {
    stored.set(TOKEN_KEY, 'tok-1')
    stored.set(USER_KEY, '{not json')
    await mountBar()
    expect(find('account-initial').text()).toBe('M')
  })

  it('closes on a click outside, stays open on a click in its header, closes on a link', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    await mountBar()
    await openMenu()
    expect(find('account-button').attributes('aria-expanded')).toBe('true')

    await find('account-menu-header').trigger('click')
    expect(find('account-menu').exists()).toBe(true)

    ;(find('page-body').element as HTMLElement).click()
    await flushPromises()
    expect(find('account-menu').exists()).toBe(false)

    await openMenu()
    await find('account-menu').find('a[href="/dashboard"]').trigger('click')
    await flushPromises()
    expect(find('account-menu').exists()).toBe(false)
    expect(router.currentRoute.value.path).toBe('/dashboard')
  })

  it('closes on Escape and gives the focus back to the account button', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    await mountBar()
    await openMenu()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(find('account-menu').exists()).toBe(false)
    expect(document.activeElement).toBe(find('account-button').element)
  })

  it('signs out: closes the menu, forgets the user and goes to the sign-in page', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    await mountBar()
    await openMenu()
    await find('sign-out').trigger('click')
    await flushPromises()
    expect(useAuthStore().isAuthenticated).toBe(false)
    expect(stored.has(TOKEN_KEY)).toBe(false)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(find('account-button').exists()).toBe(false)
    expect(wrapper!.find('a[href="/register"]').text()).toBe('Get Started')
  })

  it('stops listening for clicks after it unmounts', async () => {
    signIn({ email: 'ann@example.com', name: 'Ann' })
    const remove = vi.spyOn(window, 'removeEventListener')
    await mountBar()
    wrapper!.unmount()
    wrapper = undefined
    expect(remove.mock.calls.map(([type]) => type)).toContain('click')
  })
})

describe('theme button', () => {
  it('from "system" on a light system stores "light" after two clicks', async () => {
    await mountBar()
    const button = find('theme-button')
    expect(button.attributes('title')).toBe('Toggle Light/Dark Theme')
    expect(button.text()).toBe('🌙')
    await button.trigger('click')
    expect(localStorage.getItem(COLOR_MODE_STORAGE_KEY)).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(button.text()).toBe('☀️')
    await button.trigger('click')
    expect(localStorage.getItem(COLOR_MODE_STORAGE_KEY)).toBe('light')
    expect(document.documentElement.classList.contains('light')).toBe(true)
    expect(button.text()).toBe('🌙')
  })
})
