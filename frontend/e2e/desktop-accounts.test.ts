// Accounts inside the real desktop window (WebKitGTK under Xvfb, driven through
// WebKitWebDriver): sign-up and sign-in against the app's own backend, and the
// sign-in surviving a restart with the same data directory.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startDesktop, startXvfb, type DesktopSession, type Xvfb } from './desktop/harness'

const ORIGIN = 'moonbrick://localhost'

let xvfb: Xvfb
let dataHome: string
let app: DesktopSession | undefined

const email = `desktop-${process.pid}-${Date.now()}@example.com`
const password = 'a long desktop passphrase'

beforeAll(async () => {
  xvfb = await startXvfb()
  dataHome = mkdtempSync(join(tmpdir(), 'accounts-desktop-'))
})

afterAll(async () => {
  await app?.quit()
  await xvfb?.stop()
  if (dataHome) rmSync(dataHome, { recursive: true, force: true })
})

const pathname = () => app!.executeScript<string>('return location.pathname + location.search;')

async function waitForPath(path: string) {
  await app!.waitFor(`location.pathname === ${JSON.stringify(path)}`, 30_000)
}

async function waitForSelector(css: string) {
  await app!.waitFor(`document.querySelector(${JSON.stringify(css)}) !== null`, 30_000)
}

describe('accounts in the desktop window', () => {
  it('signs up, lands on the vault page, signs out and signs in again', async () => {
    // The data directory outlives this session: the next test restarts on it.
    app = await startDesktop({ xdgDataHome: dataHome, xvfb })
    await app.navigate(`${ORIGIN}/register`)
    await waitForSelector('#register-name')
    await app.sendKeys('#register-name', 'Desk Top')
    await app.sendKeys('#register-email', email)
    await app.sendKeys('#register-password', password)
    await app.click('button[type="submit"]')
    await waitForPath('/vault')
    await waitForSelector('[data-testid="account-button"]')
    expect(await app.executeScript<string | null>('return localStorage.getItem("tarnix_auth_token");')).toBeTruthy()

    await app.click('[data-testid="account-button"]')
    await waitForSelector('[data-testid="sign-out"]')
    await app.click('[data-testid="sign-out"]')
    await waitForPath('/login')
    expect(await app.executeScript('return localStorage.getItem("tarnix_auth_token");')).toBeNull()

    await app.sendKeys('#login-email', email)
    await app.sendKeys('#login-password', password)
    await app.click('button[type="submit"]')
    await waitForPath('/dashboard')
    await waitForSelector('[data-testid="account-name"]')
    expect(await app.executeScript<string>('return document.querySelector("[data-testid=account-name]").textContent.trim();')).toBe(
      'Desk Top',
    )
  })

  it('is still signed in after a restart with the same data directory', async () => {
    await app?.quit()
    app = await startDesktop({ xdgDataHome: dataHome, xvfb })
    await waitForSelector('[data-testid="account-button"]')
    await app.navigate(`${ORIGIN}/vault`)
    await waitForSelector('[data-testid="account-button"]')
    expect(await pathname()).toBe('/vault')

    // The token kept in the window's storage still opens the user's keys at the backend.
    const status = await app.executeAsyncScript<number>(async () => {
      const token = localStorage.getItem('tarnix_auth_token')
      const response = await fetch('/api/vault/keys', { headers: { Authorization: `Bearer ${token}` } })
      return response.status
    })
    expect(status).toBe(200)
  })
})
