// The admin console in Chromium against a real moonbrick_server: the true
// figures of accounts and vaults made through the API, the directory search by
// a piece of a PID, the PID copy, who is kept out, and the backend's refusals.
import { randomBytes } from 'node:crypto'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createAdministrator, startHarness, type Harness } from './harness'

const ADMIN_EMAIL = 'admin@moonbrick.video'
const PASSWORD = 'correct horse battery'

interface Account {
  email: string
  name: string
  pid: string
  token: string
  role: string
}

let h: Harness
/** Accounts with stored keys, as the test made them. */
let vaults = 0

async function api(path: string, init: { method?: string; token?: string; body?: unknown } = {}) {
  const headers: Record<string, string> = {}
  if (init.body !== undefined) headers['Content-Type'] = 'application/json'
  if (init.token) headers.Authorization = `Bearer ${init.token}`
  const response = await fetch(h.url(path), {
    method: init.method ?? 'GET',
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  })
  const text = await response.text()
  return { status: response.status, body: text ? (JSON.parse(text) as unknown) : null }
}

async function createAccount(email: string, name: string): Promise<Account> {
  const registered = await api('/api/auth/register', { method: 'POST', body: { name, email, password: PASSWORD } })
  expect(registered.status).toBeLessThan(300)
  const login = await api('/api/auth/login', { method: 'POST', body: { email, password: PASSWORD } })
  expect(login.status).toBe(200)
  const answer = login.body as Account
  return { email, name, pid: answer.pid, token: answer.token, role: answer.role }
}

/** Stores sealed keys for an account; the backend keeps such text opaque, so random Base64 stands in for a sealed key. */
async function storeVault(account: Account): Promise<void> {
  const sealed = () => randomBytes(48).toString('base64')
  const saved = await api('/api/vault/keys', {
    method: 'POST',
    token: account.token,
    body: { youtube_key: sealed(), gemini_key: sealed(), deepseek_key: null },
  })
  expect(saved.status).toBeLessThan(300)
  vaults += 1
}

/** A page whose local storage already holds this account's sign-in, as the web UI writes it. */
async function signedInPage(account: Account, options = {}): Promise<Page> {
  const page = await h.newPage(options)
  const user = { pid: account.pid, email: account.email, name: account.name, role: account.role }
  await page.addInitScript(
    ([token, record]) => {
      localStorage.setItem('tarnix_auth_token', token)
      localStorage.setItem('tarnix_auth_user', record)
    },
    [account.token, JSON.stringify(user)] as const,
  )
  return page
}

// Pages load on a shared, busy machine: waits are generous and end as soon as the condition holds.
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 })

const byTestId = (page: Page, id: string) => page.locator(`[data-testid="${id}"]`)

let admin: Account
let creators: Account[]

beforeAll(async () => {
  h = await startHarness()
  // The operator creates the administrator on the server machine; sign-up refuses the address.
  createAdministrator(h.databasePath, PASSWORD)
  const login = await api('/api/auth/login', { method: 'POST', body: { email: ADMIN_EMAIL, password: PASSWORD } })
  expect(login.status).toBe(200)
  const answer = login.body as Account
  admin = { email: ADMIN_EMAIL, name: 'Administrator', pid: answer.pid, token: answer.token, role: answer.role }
  expect(admin.role).toBe('admin')
  creators = [
    await createAccount('ada@example.com', 'Ada Lovelace'),
    await createAccount('grace@example.com', 'Grace Hopper'),
    await createAccount('linus@example.com', ''),
  ]
  await storeVault(creators[0]!)
  await storeVault(creators[2]!)
})

afterAll(async () => {
  await h?.stop()
})

describe('admin console', () => {
  it('signs the administrator in and shows the true figures', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/login'))
    await page.locator('#login-email').fill(ADMIN_EMAIL)
    await page.locator('#login-password').fill(PASSWORD)
    await page.locator('button[type="submit"]').click()
    await page.waitForURL((url) => url.pathname === '/admin')

    await poll(() => byTestId(page, 'admin-total-users').innerText()).toBe('4 Creators')
    expect(await byTestId(page, 'admin-verified-users').innerText()).toBe('1 verified')
    expect(await byTestId(page, 'admin-vault-count').innerText()).toBe('2 Vaults Initialized')
    expect(await byTestId(page, 'admin-database').innerText()).toBe('SQLite')
    expect(await byTestId(page, 'admin-account-line').innerText()).toContain(`Authorized Account: ${ADMIN_EMAIL}`)
    expect(await byTestId(page, 'admin-user-count').innerText()).toBe('4 Users')
    expect(await byTestId(page, 'admin-quota-used').innerText()).toBe('0 / 10,000')
  })

  it('refreshes the figures after a new account and a new vault', async () => {
    const page = await signedInPage(admin)
    await page.goto(h.url('/admin'))
    const before = 1 + creators.length
    await poll(() => byTestId(page, 'admin-total-users').innerText()).toBe(`${before} Creators`)
    await poll(() => byTestId(page, 'admin-vault-count').innerText()).toBe(`${vaults} Vaults Initialized`)
    const vaultsBefore = vaults

    const newcomer = await createAccount(`new-${Date.now()}@example.com`, 'Newcomer')
    await storeVault(newcomer)
    creators.push(newcomer)
    await byTestId(page, 'admin-refresh').click()
    await poll(() => byTestId(page, 'admin-total-users').innerText()).toBe(`${before + 1} Creators`)
    await poll(() => byTestId(page, 'admin-vault-count').innerText()).toBe(`${vaultsBefore + 1} Vaults Initialized`)
    await poll(() => byTestId(page, 'admin-refresh').isDisabled()).toBe(false)
  })

  it('finds a user by a piece of the PID and copies the whole PID', async () => {
    const page = await signedInPage(admin)
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin })
    await page.goto(h.url('/admin'))
    await byTestId(page, 'admin-tab-users').click()
    await poll(() => byTestId(page, 'admin-user-row').count()).toBe(1 + creators.length)

    const grace = creators[1]!
    // A piece from the middle of the id, in upper case: the search ignores case.
    const piece = grace.pid.slice(9, 18).toUpperCase()
    await byTestId(page, 'admin-search').fill(piece)
    await poll(() => byTestId(page, 'admin-user-row').count()).toBe(1)
    const row = byTestId(page, 'admin-user-row').first()
    expect(await row.locator('[data-testid="admin-user-email"]').innerText()).toBe(grace.email)
    expect(await row.innerText()).toContain('Creator')

    const shortId = row.locator('[data-testid="admin-user-pid"]')
    expect(await shortId.innerText()).toBe(`${grace.pid.slice(0, 8)}...`)
    await shortId.click()
    await poll(() => byTestId(page, 'admin-status').innerText()).toBe('User PID copied!')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(grace.pid)

    await byTestId(page, 'admin-search').fill('no-such-user-anywhere')
    expect(await byTestId(page, 'admin-no-users').innerText()).toBe('No registered users matched the query.')
  })

  it('shows the administrator as Superadmin and a nameless user as Anonymous Creator', async () => {
    const page = await signedInPage(admin)
    await page.goto(h.url('/admin'))
    await byTestId(page, 'admin-tab-users').click()
    await byTestId(page, 'admin-search').fill(ADMIN_EMAIL.toUpperCase())
    await poll(() => byTestId(page, 'admin-user-row').count()).toBe(1)
    const adminRow = await byTestId(page, 'admin-user-row').first().innerText()
    expect(adminRow).toContain('Superadmin')
    expect(adminRow).toContain('✓')
    expect(adminRow).toMatch(/[A-Z][a-z]{2} \d{1,2}, \d{4}/)

    await byTestId(page, 'admin-search').fill('linus@')
    await poll(() => byTestId(page, 'admin-user-row').count()).toBe(1)
    expect(await byTestId(page, 'admin-user-row').first().innerText()).toContain('Anonymous Creator')
  })

  it('sends a creator who opens /admin to /dashboard', async () => {
    const page = await signedInPage(creators[0]!)
    await page.goto(h.url('/admin'))
    await page.waitForURL((url) => url.pathname === '/dashboard')
    expect(await byTestId(page, 'admin-telemetry').count()).toBe(0)
  })

  it('sends a signed-out visitor to the sign-in page with the redirect parameter', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/admin'))
    await page.waitForURL((url) => url.pathname === '/login')
    expect(new URL(page.url()).search).toBe('?redirect=%2Fadmin')
  })
})

describe('backend admin calls', () => {
  it.each([
    ['without a token', () => undefined, 401],
    ['with an unknown token', () => 'not-a-real-token', 401],
    ['with a creator token', () => creators[0]!.token, 403],
    ['with the administrator token', () => admin.token, 200],
  ])('answer %s with %i', async (_label, token, status) => {
    for (const path of ['/api/admin/stats', '/api/admin/users']) {
      const answer = await api(path, { token: token() })
      expect(answer.status, path).toBe(status)
      if (status !== 200) expect(JSON.stringify(answer.body)).not.toContain('@example.com')
    }
  })

  it('keeps the console figures when the administrator token is revoked', async () => {
    const second = await api('/api/auth/login', { method: 'POST', body: { email: ADMIN_EMAIL, password: PASSWORD } })
    const revoked = { ...admin, token: (second.body as Account).token }
    const page = await signedInPage(revoked)
    await page.goto(h.url('/admin'))
    await poll(() => byTestId(page, 'admin-total-users').innerText()).not.toBe('1 Creators')
    const shown = await byTestId(page, 'admin-total-users').innerText()

    const out = await api('/api/auth/logout', { method: 'POST', token: revoked.token, body: {} })
    expect(out.status).toBe(200)
    const warnings: string[] = []
    page.on('console', (message) => warnings.push(message.text()))
    await byTestId(page, 'admin-refresh').click()
    await poll(() => warnings.some((w) => w.startsWith('Admin stats fetch warning:'))).toBe(true)
    await poll(() => warnings.some((w) => w.startsWith('Admin users fetch warning:'))).toBe(true)
    expect(await byTestId(page, 'admin-total-users').innerText()).toBe(shown)
  })
})
