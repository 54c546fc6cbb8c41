// Google sign-in end to end in a real browser against moonbrick_server, with a
// stand-in provider on loopback in Google's place (the server's ordinary
// GOOGLE_ISSUER setting points at it): first sign-in, the same account again,
// a password account taken over by its Google identity, and every way the
// return can be bad, each ending on its failure text with no account made.
import { execFileSync } from 'node:child_process'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './harness'
import { startOAuthProvider, type Fault, type OAuthProvider } from './oauth-provider'

let h: Harness
let provider: OAuthProvider
let people = 0

const FLOW_GONE = 'This Google sign-in has expired or was already used. Please start again.'

beforeAll(async () => {
  provider = await startOAuthProvider()
  h = await startHarness({
    env: {
      GOOGLE_CLIENT_ID: provider.clientId,
      GOOGLE_CLIENT_SECRET: provider.clientSecret,
      GOOGLE_ISSUER: provider.issuer,
    },
    allowOrigins: [provider.issuer],
  })
})
afterAll(async () => {
  await h?.stop()
  await provider?.stop()
})

function sqlite(sql: string): string {
  return execFileSync('sqlite3', [h.databasePath, sql], { encoding: 'utf8' }).trim()
}

const userCount = () => Number(sqlite('SELECT count(*) FROM users'))
const quote = (text: string) => `'${text.replaceAll("'", "''")}'`

function nextPerson(name?: string, verified = true) {
  people += 1
  const identity = { sub: `sub-${process.pid}-${people}`, email: `g${people}-${process.pid}@example.com`, name, email_verified: verified }
  provider.nextIdentity = identity
  return identity
}

async function continueWithGoogle(page: Page, from: '/register' | '/login' = '/register') {
  await page.goto(h.url(from))
  const label = from === '/register' ? 'Continue with Google' : 'Sign In with Google'
  await page.getByRole('button', { name: label }).click()
}

async function signedInName(page: Page): Promise<string | null> {
  await page.waitForURL((url) => url.pathname === '/dashboard', { timeout: 20_000 })
  await expect.poll(() => page.getByTestId('account-name').count(), { timeout: 20_000 }).toBe(1)
  return page.getByTestId('account-name').textContent()
}

const storedUser = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tarnix_auth_user') ?? 'null') as { pid?: string; email?: string } | null)

// The consent address through the API, followed by hand to the provider, which
// answers with the redirect back: the code and state a browser would carry.
async function codeAndState(): Promise<{ code: string; state: string; consent: URL }> {
  const answer = await fetch(h.url('/api/auth/google/url'))
  expect(answer.status).toBe(200)
  const consent = new URL(((await answer.json()) as { url: string }).url)
  const back = await fetch(consent, { redirect: 'manual' })
  const location = new URL(back.headers.get('location')!)
  return { code: location.searchParams.get('code')!, state: location.searchParams.get('state')!, consent }
}

function postCallback(body: unknown) {
  return fetch(h.url('/api/auth/google/callback'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
}

describe('signing in with Google', () => {
  it('signs a new creator in on the dashboard, then into the same account again', async () => {
    const person = nextPerson('Gale Google')
    const before = userCount()
    const page = await h.newPage()
    await continueWithGoogle(page)
    expect(await signedInName(page)).toBe('Gale Google')
    const first = await storedUser(page)
    expect(first?.email).toBe(person.email)
    expect(userCount()).toBe(before + 1)
    expect(sqlite(`SELECT is_verified, google_id IS NOT NULL, password_hash FROM users WHERE email = ${quote(person.email)}`)).toBe('1|1|')
    // The provider saw the PKCE verifier that matches the challenge it was given.
    expect(provider.tokenRequests.at(-1)?.verifierMatched).toBe(true)

    // Again, from the sign-in page in a fresh browser: the same account.
    provider.nextIdentity = person
    const again = await h.newPage()
    await continueWithGoogle(again, '/login')
    expect(await signedInName(again)).toBe('Gale Google')
    expect((await storedUser(again))?.pid).toBe(first?.pid)
    expect(userCount()).toBe(before + 1)
  })

  it('names a Google account without a name "Creator" and keeps the client secret away from the page', async () => {
    nextPerson(undefined)
    const page = await h.newPage()
    const seen: string[] = []
    page.on('response', async (response) => {
      if (response.url().includes('/api/')) seen.push(await response.text().catch(() => ''))
    })
    await continueWithGoogle(page)
    expect(await signedInName(page)).toBe('Creator')
    expect(seen.join('\n')).not.toContain(provider.clientSecret)
    const consent = provider.lastAuthorization!
    expect(consent.get('code_challenge_method')).toBe('S256')
    expect(consent.get('client_secret')).toBeNull()
    expect(consent.get('redirect_uri')).toBe(h.url('/auth/callback'))
  })

  it('turns a password account with the same address into the Google account: password off, old sessions ended', async () => {
    const person = nextPerson('Pat Password')
    const password = 'a long passphrase'
    const registered = await fetch(h.url('/api/auth/register'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Pat Password', email: person.email, password }),
    })
    expect(registered.status).toBe(201)
    const { pid } = (await registered.json()) as { pid: string }
    const login = () =>
      fetch(h.url('/api/auth/login'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: person.email, password }),
      })
    const { token: oldToken } = (await (await login()).json()) as { token: string }
    const keys = (token: string) => fetch(h.url('/api/vault/keys'), { headers: { Authorization: `Bearer ${token}` } })
    expect((await keys(oldToken)).status).toBe(200)
    const before = userCount()

    const page = await h.newPage()
    await continueWithGoogle(page, '/login')
    expect(await signedInName(page)).toBe('Pat Password')
    expect((await storedUser(page))?.pid).toBe(pid)
    expect(userCount()).toBe(before)
    // Whoever registered the address before cannot get back in.
    expect((await keys(oldToken)).status).toBe(401)
    expect((await login()).status).toBe(401)
    expect(sqlite(`SELECT is_verified, google_id IS NOT NULL FROM users WHERE pid = ${quote(pid)}`)).toBe('1|1')
    // The Google session works.
    const token = await page.evaluate(() => localStorage.getItem('tarnix_auth_token'))
    expect((await keys(token!)).status).toBe(200)
  })

  const faults: [string, () => void][] = [
    ['a code the provider refuses', () => void (provider.fault = 'refuse-code')],
    ['a token signed with an unpublished key', () => void (provider.fault = 'bad-signature')],
    ['a token for another audience', () => void (provider.fault = 'wrong-audience')],
    ['a token from another issuer', () => void (provider.fault = 'wrong-issuer')],
    ['an expired token', () => void (provider.fault = 'expired-token')],
    ['a token with another nonce', () => void (provider.fault = 'wrong-nonce')],
    ['a provider that cannot be reached', () => void (provider.fault = 'unreachable')],
    ['an unverified address', () => void nextPerson('Una Verified', false)],
  ]
  it.each(faults)('fails on %s with the failure text and makes no account', async (_label, arrange) => {
    const person = nextPerson('Should Not Exist')
    arrange()
    const email = provider.nextIdentity.email
    const before = userCount()
    const page = await h.newPage()
    await continueWithGoogle(page)
    await page.waitForURL((url) => url.pathname === '/auth/callback')
    await expect.poll(() => page.getByTestId('auth-error').textContent(), { timeout: 20_000 }).toBe(
      'Failed to verify Google login token with backend server.',
    )
    expect(await page.getByText('Authentication Failed').count()).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('tarnix_auth_token'))).toBeNull()
    expect(userCount()).toBe(before)
    expect(sqlite(`SELECT count(*) FROM users WHERE email IN (${quote(email)}, ${quote(person.email)})`)).toBe('0')
    provider.fault = 'none'
  })

  it('refuses a return carrying a state this tab did not start, without asking the backend', async () => {
    const { code, state } = await codeAndState()
    const page = await h.newPage()
    const calls: string[] = []
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/api/auth/google')) calls.push(request.url())
    })
    await page.goto(h.url(`/auth/callback?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`))
    await expect.poll(() => page.getByTestId('auth-error').textContent()).toBe('Failed to verify Google login token with backend server.')
    expect(calls).toEqual([])
  })

  it('shows the failure text when the same return is opened a second time', async () => {
    nextPerson('Rita Replay')
    const page = await h.newPage()
    await continueWithGoogle(page)
    await signedInName(page)
    // The address the provider sent the browser back to, opened again after signing out.
    const back = new URL(h.url('/auth/callback'))
    const auth = provider.lastAuthorization!
    back.searchParams.set('state', auth.get('state')!)
    back.searchParams.set('code', 'whatever')
    await page.evaluate(() => localStorage.clear())
    await page.goto(back.toString())
    await expect.poll(() => page.getByTestId('auth-error').textContent()).toBe('Failed to verify Google login token with backend server.')
    expect(await page.evaluate(() => localStorage.getItem('tarnix_auth_token'))).toBeNull()
  })
})

describe('the Google endpoints of /api', () => {
  it('take a state once: wrong, missing, replayed and expired states get one fixed answer', async () => {
    nextPerson('Api Person')
    const before = userCount()
    const { code, state } = await codeAndState()
    for (const body of [{ code, state: 'forged-state' }, { code }, { code, state: '' }]) {
      const refused = await postCallback(body)
      expect(refused.status).toBe(400)
      expect(await refused.json()).toEqual({ error: FLOW_GONE })
    }
    // Wrong states used nothing up: the real one still signs in, once.
    const ok = await postCallback({ code, state })
    expect(ok.status).toBe(200)
    const answer = (await ok.json()) as Record<string, unknown>
    expect(Object.keys(answer).sort()).toEqual(['email', 'name', 'pid', 'role', 'token'])
    expect(answer.role).toBe('creator')
    const replay = await postCallback({ code, state })
    expect(replay.status).toBe(400)
    expect(await replay.json()).toEqual({ error: FLOW_GONE })
    expect(userCount()).toBe(before + 1)

    // A flow past its lifetime is refused before the provider is asked.
    const late = await codeAndState()
    sqlite('UPDATE oauth_flows SET expires_at = 0')
    const requests = provider.tokenRequests.length
    const expired = await postCallback({ code: late.code, state: late.state })
    expect(expired.status).toBe(400)
    expect(await expired.json()).toEqual({ error: FLOW_GONE })
    expect(provider.tokenRequests.length).toBe(requests)
  })

  it.each([
    ['refuse-code', 401, 'Google refused the sign-in. Please start again.'],
    ['bad-signature', 401, 'The Google sign-in could not be verified.'],
    ['wrong-audience', 401, 'The Google sign-in could not be verified.'],
    ['wrong-issuer', 401, 'The Google sign-in could not be verified.'],
    ['expired-token', 401, 'The Google sign-in could not be verified.'],
    ['wrong-nonce', 401, 'The Google sign-in could not be verified.'],
    ['unreachable', 502, 'Google sign-in is unreachable right now. Try again later.'],
  ] as [Fault, number, string][])('answer %s with %i and a fixed error', async (fault, status, error) => {
    const person = nextPerson('Nobody')
    const { code, state } = await codeAndState()
    provider.fault = fault
    const refused = await postCallback({ code, state })
    expect(refused.status).toBe(status)
    expect(await refused.json()).toEqual({ error })
    expect(sqlite(`SELECT count(*) FROM users WHERE email = ${quote(person.email)}`)).toBe('0')
  })

  it('answers an unverified address with 403', async () => {
    const person = nextPerson('Una', false)
    const { code, state } = await codeAndState()
    const refused = await postCallback({ code, state })
    expect(refused.status).toBe(403)
    expect(await refused.json()).toEqual({ error: "The Google account's email address is not verified." })
    expect(sqlite(`SELECT count(*) FROM users WHERE email = ${quote(person.email)}`)).toBe('0')
  })
})
