// Accounts in a real browser against moonbrick_server: sign-up, sign-in by role,
// the guard's sign-in redirect, the landing page head, the theme button, the
// account menu and sign-out with the token revoked at the backend.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { BrowserContext, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createAdministrator, serverPath, startHarness, waitForListening, type Harness } from './harness'

let h: Harness
let accounts = 0

beforeAll(async () => {
  h = await startHarness()
})
afterAll(async () => {
  await h?.stop()
})

function uniqueEmail(prefix: string): string {
  accounts += 1
  return `${prefix}-${process.pid}-${accounts}@example.com`
}

async function registerAccount(origin: string, account: { name: string; email: string; password: string }) {
  const response = await fetch(new URL('/api/auth/register', origin), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(account),
  })
  expect(response.status).toBe(201)
}

async function signInThroughPage(page: Page, origin: string, email: string, password: string) {
  await page.goto(new URL('/login', origin).toString())
  await page.getByLabel('Email Address').fill(email)
  await page.getByLabel('Password').fill(password)
  await page.getByRole('button', { name: 'Sign In to Dock' }).click()
}

async function pathOf(page: Page): Promise<string> {
  const url = new URL(page.url())
  return url.pathname + url.search
}

describe('signing up and in', () => {
  it('signs a new creator up and lands on the vault page, signed in', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/register'))
    await page.getByLabel('Full Name / Creator Name').fill('Nora Newcomer')
    await page.getByLabel('Email Address').fill(uniqueEmail('newcomer'))
    await page.getByLabel('Password').fill('a long passphrase')
    await page.getByRole('button', { name: 'Create Free Account' }).click()
    await page.waitForURL((url) => url.pathname === '/vault')
    await expect.poll(() => page.getByTestId('account-name').textContent()).toBe('Nora Newcomer')
    expect(await page.evaluate(() => localStorage.getItem('tarnix_auth_token'))).toBeTruthy()
  })

  it('refuses a second sign-up with the same address with the sign-up failure text', async () => {
    const email = uniqueEmail('twice')
    await registerAccount(h.origin, { name: 'First', email, password: 'a long passphrase' })
    const page = await h.newPage()
    await page.goto(h.url('/register'))
    await page.getByLabel('Full Name / Creator Name').fill('Second')
    await page.getByLabel('Email Address').fill(email)
    await page.getByLabel('Password').fill('a long passphrase')
    await page.getByRole('button', { name: 'Create Free Account' }).click()
    await expect
      .poll(() => page.getByRole('alert').textContent())
      .toBe('Failed to register account. Ensure email matches valid format or domain.')
    expect(await pathOf(page)).toBe('/register')
  })

  it('sends a creator to the dashboard without admin links', async () => {
    const email = uniqueEmail('creator')
    await registerAccount(h.origin, { name: 'Cora Creator', email, password: 'a long passphrase' })
    const page = await h.newPage()
    await signInThroughPage(page, h.origin, email, 'a long passphrase')
    await page.waitForURL((url) => url.pathname === '/dashboard')
    await expect.poll(() => page.getByTestId('role-pill').textContent()).toContain('Rurovadiz Creator')
    expect(await page.getByRole('link', { name: '👑 Admin Command' }).count()).toBe(0)
  })

  it('shows the failure text for a wrong password and stays on the page', async () => {
    const email = uniqueEmail('wrong')
    await registerAccount(h.origin, { name: 'W', email, password: 'a long passphrase' })
    const page = await h.newPage()
    await signInThroughPage(page, h.origin, email, 'not the passphrase')
    await expect
      .poll(() => page.getByRole('alert').textContent())
      .toBe('Invalid credentials or connection error. Please try again.')
    expect(await pathOf(page)).toBe('/login')
    expect(await page.getByRole('button', { name: 'Sign In to Dock' }).isEnabled()).toBe(true)
  })

  it('signs the administrator in with the address typed in another case and shows the admin links', async () => {
    // The operator made the administrator on the server machine (sign-up refuses
    // the address); the sign-in page sends the account on to the admin console.
    createAdministrator(h.databasePath, 'a long passphrase')
    const page = await h.newPage()
    await signInThroughPage(page, h.origin, 'Admin@Moonbrick.Video', 'a long passphrase')
    await page.waitForURL((url) => url.pathname === '/admin')
    await expect.poll(() => page.getByRole('link', { name: '👑 Admin Command' }).count()).toBe(1)
    await expect.poll(() => page.getByTestId('role-pill').textContent()).toContain('👑 Superadmin')

    // At the desktop window's smallest width the administrator's bar still fits on one line:
    // no link wraps and nothing runs past the bar; the account button names the role there.
    const bar = async () =>
      page.evaluate(() => {
        const links = [...document.querySelectorAll<HTMLElement>('[data-testid="main-links"] > a')]
        const nav = document.querySelector<HTMLElement>('[data-testid="navbar"] nav')!
        return {
          wrapped: links.filter((a) => a.getBoundingClientRect().height > 28).map((a) => a.textContent!.trim()),
          overflows: nav.scrollWidth > nav.clientWidth,
        }
      })
    await page.setViewportSize({ width: 1024, height: 720 })
    expect(await bar()).toEqual({ wrapped: [], overflows: false })
    expect(await page.getByTestId('role-pill').isVisible()).toBe(false)
    expect(await page.getByTestId('account-name').isVisible()).toBe(true)
    await page.setViewportSize({ width: 1280, height: 840 })
    expect(await bar()).toEqual({ wrapped: [], overflows: false })
    expect(await page.getByTestId('role-pill').isVisible()).toBe(true)
  })

  it('says so when the server offers no Google sign-in', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/login'))
    await page.getByRole('button', { name: 'Sign In with Google' }).click()
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Failed to initiate Google OAuth login.')
    expect(await page.getByRole('button', { name: 'Sign In with Google' }).isEnabled()).toBe(true)
  })

  it('fails the Google return without a code at once and without a backend call', async () => {
    const page = await h.newPage()
    const apiCalls: string[] = []
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/api/auth')) apiCalls.push(request.url())
    })
    await page.goto(h.url('/auth/callback'))
    await expect.poll(() => page.getByText('Authentication Failed').count()).toBe(1)
    expect(await page.getByText('No OAuth authorization code received from provider.').count()).toBe(1)
    expect(apiCalls).toEqual([])
  })
})

describe('a server whose administrator is another address', () => {
  // The sign-in page compares against the built-in address case-sensitively,
  // while the bar's isAdmin ignores case. An account under the web UI's admin
  // address in another case, which this server treats as a creator, lands on
  // the dashboard and still gets the admin links.
  let dir: string
  let origin: string
  let stopServer: () => Promise<void>
  let context: BrowserContext

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'accounts-e2e-'))
    const server = spawn(serverPath(), ['--listen', '127.0.0.1:0', '--database', `sqlite:${join(dir, 'm.db')}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, XDG_DATA_HOME: dir, ADMIN_EMAIL: 'chief@example.com' },
    })
    stopServer = () =>
      new Promise((done) => {
        if (server.exitCode !== null) return done()
        server.once('exit', () => done())
        server.kill('SIGTERM')
      })
    origin = await waitForListening(server)
    context = await h.browser.newContext()
    await context.route(
      (url) => url.origin !== origin,
      (route) => route.abort('internetdisconnected'),
    )
  })
  afterAll(async () => {
    await context?.close()
    await stopServer?.()
    rmSync(dir, { recursive: true, force: true })
  })

  it('sends Admin@Moonbrick.Video to the dashboard with the admin links shown', async () => {
    await registerAccount(origin, { name: 'Mixed Case', email: 'Admin@Moonbrick.Video', password: 'a long passphrase' })
    const page = await context.newPage()
    await signInThroughPage(page, origin, 'Admin@Moonbrick.Video', 'a long passphrase')
    await page.waitForURL((url) => url.pathname === '/dashboard')
    await expect.poll(() => page.getByRole('link', { name: '👑 Admin Command' }).count()).toBe(1)
    expect(await page.getByTestId('role-pill').textContent()).toContain('👑 Superadmin')
  })
})

describe('guard and landing page', () => {
  it('sends a signed-out visit of a dashboard tab to the sign-in page with the redirect', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/dashboard?tab=brand'))
    await page.waitForURL((url) => url.pathname === '/login')
    expect(await pathOf(page)).toBe('/login?redirect=%2Fdashboard%3Ftab%3Dbrand')
  })

  it('sets its own head while shown and leaves the defaults behind', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/'))
    await expect.poll(() => page.title()).toBe('Moonbrick Video - Rurovadiz BYOK YouTube Intelligence & Studio Dock')
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      canonical: document.querySelector('link[rel="canonical"]')?.getAttribute('href'),
      ogTitle: document.querySelector('meta[property="og:title"]')?.getAttribute('content'),
      twitterCard: document.querySelector('meta[name="twitter:card"]')?.getAttribute('content'),
      robots: document.querySelector('meta[name="robots"]')?.getAttribute('content'),
      description: document.querySelector('meta[name="description"]')?.getAttribute('content'),
      jsonLd: [...document.querySelectorAll('script[type="application/ld+json"]')].map((s) => JSON.parse(s.textContent ?? '')),
    }))
    expect(head.lang).toBe('en')
    expect(head.canonical).toMatch(/^https:\/\//)
    expect(head.ogTitle).toBe('Moonbrick Video - Unlimited BYOK YouTube Competitor Intelligence')
    expect(head.twitterCard).toBe('summary_large_image')
    expect(head.robots).toBe('index, follow, max-image-preview:large, max-snippet:-1, max-video-preview:-1')
    expect(head.description).toContain('Scan 50 YouTube competitor channels for under 150 API units.')
    expect(head.jsonLd).toHaveLength(1)
    expect(head.jsonLd[0]).toMatchObject({
      '@type': 'SoftwareApplication',
      name: 'Moonbrick Video',
      operatingSystem: 'Web, Chrome Extension',
      applicationCategory: 'MultimediaApplication',
    })
    expect(head.jsonLd[0].featureList).toHaveLength(6)

    await page.getByRole('link', { name: 'Try Live Demo' }).click()
    await page.waitForURL((url) => url.pathname === '/login')
    expect(await pathOf(page)).toBe('/login?redirect=%2Fdashboard')
    await expect.poll(() => page.title()).toBe('Moonbrick Video - Rurovadiz BYOK YouTube Intelligence')
    expect(await page.evaluate(() => document.querySelectorAll('script[type="application/ld+json"], link[rel="canonical"]').length)).toBe(0)
    // The document language is a default too, not only the landing page's.
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en')
  })

  it('keeps brand and controls apart on a phone-sized window', async () => {
    const page = await h.newPage({ viewport: { width: 360, height: 740 } })
    await page.goto(h.url('/'))
    const brand = await page.getByRole('link', { name: 'Moonbrick Video home' }).boundingBox()
    const theme = await page.getByTestId('theme-button').boundingBox()
    const getStarted = await page.getByRole('link', { name: 'Get Started' }).first().boundingBox()
    expect(brand && theme && getStarted).toBeTruthy()
    expect(brand!.x + brand!.width).toBeLessThanOrEqual(theme!.x)
    expect(getStarted!.x + getStarted!.width).toBeLessThanOrEqual(360)
  })

  it('moves the hours figure with the slider', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/'))
    const slider = page.getByLabel(/Competitor Channels Monitored/)
    await slider.fill('50')
    await expect.poll(() => page.getByTestId('hours-saved').textContent()).toContain('~20 Hours')
    await slider.fill('5')
    await expect.poll(() => page.getByTestId('hours-saved').textContent()).toContain('~2 Hours')
  })

  it('stores "light" after two clicks on the theme button from "system"', async () => {
    const page = await h.newPage({ colorScheme: 'light' })
    await page.goto(h.url('/'))
    await page.getByTestId('theme-button').waitFor()
    expect(await page.evaluate(() => localStorage.getItem('moonbrick_color_mode'))).toBe('system')
    await page.getByTestId('theme-button').click()
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toContain('dark')
    await page.getByTestId('theme-button').click()
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('light'))).toBe(true)
    expect(await page.evaluate(() => localStorage.getItem('moonbrick_color_mode'))).toBe('light')
  })
})

describe('account menu and sign-out', () => {
  async function signedInPage(): Promise<{ page: Page; email: string }> {
    const email = uniqueEmail('menu')
    await registerAccount(h.origin, { name: 'Mia Menu', email, password: 'a long passphrase' })
    const page = await h.newPage()
    await signInThroughPage(page, h.origin, email, 'a long passphrase')
    await page.waitForURL((url) => url.pathname === '/dashboard')
    return { page, email }
  }

  it('closes on a click in the page body but not on a click in its header', async () => {
    const { page, email } = await signedInPage()
    await page.getByRole('button', { name: 'User Account Menu' }).click()
    const menu = page.getByTestId('account-menu')
    await menu.waitFor()
    expect(await menu.textContent()).toContain(email)
    await page.getByTestId('account-menu-header').click()
    expect(await menu.isVisible()).toBe(true)
    await page.mouse.click(5, 400)
    await menu.waitFor({ state: 'detached' })
  })

  it('hides the main links, the role pill and the name below their breakpoints', async () => {
    const { page } = await signedInPage()
    const shown = async () => ({
      links: await page.getByTestId('main-links').isVisible(),
      pill: await page.getByTestId('role-pill').isVisible(),
      name: await page.getByTestId('account-name').isVisible(),
      account: await page.getByRole('button', { name: 'User Account Menu' }).isVisible(),
      wordmark: await page.getByTestId('wordmark').isVisible(),
    })
    for (const [width, expected] of [
      [600, { links: false, pill: false, name: false, account: true, wordmark: false }],
      [700, { links: false, pill: true, name: false, account: true, wordmark: true }],
      [800, { links: true, pill: true, name: false, account: true, wordmark: true }],
      [1100, { links: true, pill: true, name: true, account: true, wordmark: true }],
    ] as const) {
      await page.setViewportSize({ width, height: 800 })
      expect({ width, ...(await shown()) }).toEqual({ width, ...expected })
    }
  })

  it('opens from the keyboard and closes on Escape', async () => {
    const { page } = await signedInPage()
    const button = page.getByRole('button', { name: 'User Account Menu' })
    await button.focus()
    await page.keyboard.press('Enter')
    await page.getByTestId('account-menu').waitFor()
    expect(await button.getAttribute('aria-expanded')).toBe('true')
    await page.keyboard.press('Escape')
    await page.getByTestId('account-menu').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('User Account Menu')
  })

  it('signs out for good: a reload stays signed out and the old token is refused', async () => {
    const { page } = await signedInPage()
    const token = await page.evaluate(() => localStorage.getItem('tarnix_auth_token'))
    expect(token).toBeTruthy()
    const keysWith = (bearer: string) =>
      fetch(h.url('/api/vault/keys'), { headers: { Authorization: `Bearer ${bearer}` } }).then((r) => r.status)
    expect(await keysWith(token!)).toBe(200)

    const revoked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/auth/logout')
    await page.getByRole('button', { name: 'User Account Menu' }).click()
    await page.getByRole('button', { name: '🚪 Sign Out' }).click()
    await page.waitForURL((url) => url.pathname === '/login')
    expect((await revoked).status()).toBe(200)

    await page.reload()
    await page.getByRole('button', { name: 'Sign In to Dock' }).waitFor()
    expect(await page.getByRole('link', { name: 'Get Started' }).count()).toBe(1)
    expect(await page.evaluate(() => [localStorage.getItem('tarnix_auth_token'), localStorage.getItem('tarnix_auth_user')])).toEqual([
      null,
      null,
    ])
    expect(await keysWith(token!)).toBe(401)
  })
})
