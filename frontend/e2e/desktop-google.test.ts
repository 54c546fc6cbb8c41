// Google sign-in in the real desktop window (WebKitGTK under Xvfb, driven by
// WebKitWebDriver), with a stand-in provider on loopback in Google's place.
// The window hands the consent page to the system browser; here the test is
// that browser: it follows the consent address with an HTTP client, and the
// provider's redirect reaches the app's one-time loopback listener, which
// brings the window to the dashboard, signed in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startDesktop, startXvfb, type DesktopSession, type Xvfb } from './desktop/harness'
import { startOAuthProvider, type OAuthProvider } from './oauth-provider'

const ORIGIN = 'moonbrick://localhost'

let xvfb: Xvfb
let provider: OAuthProvider
let app: DesktopSession

beforeAll(async () => {
  xvfb = await startXvfb()
  provider = await startOAuthProvider()
  app = await startDesktop({
    xvfb,
    env: {
      GOOGLE_CLIENT_ID: provider.clientId,
      GOOGLE_CLIENT_SECRET: provider.clientSecret,
      GOOGLE_ISSUER: provider.issuer,
    },
  })
})

afterAll(async () => {
  await app?.quit()
  await provider?.stop()
  await xvfb?.stop()
})

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

async function waitForPath(path: string) {
  await app.waitFor(`location.pathname === ${JSON.stringify(path)}`, 30_000)
}

/** Clicks the Google button in the window and returns the address it handed to the system browser. */
async function consentFromWindow(): Promise<URL> {
  const before = app.externalOpens().length
  await app.navigate(`${ORIGIN}/register`)
  await app.waitFor(`document.querySelector('[data-testid="google-button"]') !== null`, 30_000)
  await app.click('[data-testid="google-button"]')
  const deadline = Date.now() + 20_000
  while (app.externalOpens().length === before) {
    if (Date.now() > deadline) throw new Error(`the consent page was not handed to the browser: ${app.output}`)
    await sleep(50)
  }
  return new URL(app.externalOpens().at(-1)!)
}

/** What the system browser does with the consent address: the provider's redirect back. */
async function providerRedirect(consent: URL): Promise<URL> {
  const answer = await fetch(consent, { redirect: 'manual' })
  expect(answer.status).toBe(302)
  return new URL(answer.headers.get('location')!)
}

const statusOf = (url: string) =>
  fetch(url).then(
    (r) => r.status,
    () => 'no answer',
  )

const storedUser = () =>
  app.executeScript<{ pid?: string; email?: string; name?: string } | null>(
    'return JSON.parse(localStorage.getItem("tarnix_auth_user") || "null");',
  )

describe('Google sign-in in the desktop window', () => {
  it('returns through the loopback listener to the dashboard, signed in; forged requests change nothing', async () => {
    provider.nextIdentity = { sub: 'desk-1', email: `desk-${process.pid}@example.com`, name: 'Desk Google' }
    const consent = await consentFromWindow()
    expect(consent.origin).toBe(provider.issuer)
    const redirect = new URL(consent.searchParams.get('redirect_uri')!)
    expect(redirect.hostname).toBe('127.0.0.1')
    expect(Number(redirect.port)).toBeGreaterThan(0)
    // The window waits on its page meanwhile; nothing was loaded in it.
    expect(await app.executeScript<string>('return location.href;')).toBe(`${ORIGIN}/register`)

    // A forged return with another state, and a stray request, are turned away.
    expect(await statusOf(`${redirect.origin}/?code=forged&state=not-the-state`)).toBe(400)
    expect(await statusOf(`${redirect.origin}/favicon.ico`)).toBe(404)
    await sleep(300)
    expect(await app.executeScript<string>('return location.pathname;')).toBe('/register')

    const back = await providerRedirect(consent)
    expect(back.origin).toBe(redirect.origin)
    const returned = await fetch(back)
    expect(returned.status).toBe(200)
    const page = await returned.text()
    expect(page).toContain('Return to <b>Moonbrick Video</b>')
    expect(returned.headers.get('referrer-policy')).toBe('no-referrer')

    await waitForPath('/dashboard')
    await app.waitFor(`document.querySelector('[data-testid="account-name"]') !== null`, 30_000)
    expect(
      await app.executeScript<string>('return document.querySelector("[data-testid=account-name]").textContent.trim();'),
    ).toBe('Desk Google')
    const user = await storedUser()
    expect(user?.email).toBe(provider.nextIdentity.email)
    const token = await app.executeScript<string>('return localStorage.getItem("tarnix_auth_token");')

    // The listener took its one request: the same return again, or a forged
    // one, reaches nothing and the window stays as it is.
    expect(await statusOf(back.toString())).not.toBe(200)
    const forged = new URL(back)
    forged.searchParams.set('code', 'forged-code')
    expect(await statusOf(forged.toString())).not.toBe(200)
    await sleep(300)
    expect(await app.executeScript<string>('return location.pathname;')).toBe('/dashboard')
    expect(await app.executeScript<string>('return localStorage.getItem("tarnix_auth_token");')).toBe(token)
  })

  it('signs into the same account the next time, and a refused consent ends on the failure text', async () => {
    const first = await storedUser()
    await app.executeScript('localStorage.clear(); return null;')
    const consent = await consentFromWindow()
    await fetch(await providerRedirect(consent))
    await waitForPath('/dashboard')
    await app.waitFor(`document.querySelector('[data-testid="account-name"]') !== null`, 30_000)
    expect((await storedUser())?.pid).toBe(first?.pid)

    // The user refuses consent: the provider returns an error instead of a code.
    await app.executeScript('localStorage.clear(); return null;')
    const refused = await consentFromWindow()
    const redirect = new URL(refused.searchParams.get('redirect_uri')!)
    redirect.searchParams.set('error', 'access_denied')
    redirect.searchParams.set('state', refused.searchParams.get('state')!)
    expect(await statusOf(redirect.toString())).toBe(200)
    await waitForPath('/auth/callback')
    await app.waitFor(`document.querySelector('[data-testid="auth-error"]') !== null`, 30_000)
    expect(await app.text('[data-testid="auth-error"]')).toBe('No OAuth authorization code received from provider.')
  })
})
