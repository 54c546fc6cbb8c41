// Accounts for browser tests: made at moonbrick_server through its own API and
// signed in by writing the session to local storage the way the web UI stores
// it, before any page of the context loads. Signing in through the login page
// is what the accounts tests check; every other test starts signed in.
import type { BrowserContext } from 'playwright-core'
import { deriveVaultKey, sealSecret } from '../../src/lib/sealing'
import type { Harness } from '../harness'

export const TEST_PASSWORD = 'correct horse battery'

export interface TestAccount {
  email: string
  token: string
  /** The record the web UI keeps next to the token. */
  user: { pid?: string; email: string; name: string; role: string }
}

export interface AccountOptions {
  /** Starts the address, so a failure names the test file that made the account. */
  prefix: string
  name: string
  /** Plain keys the account's vault holds, sealed here as the web UI seals them. */
  vault?: { youtube?: string; gemini?: string }
}

let made = 0

async function post(stack: Harness, path: string, body: unknown, token?: string): Promise<Response> {
  return fetch(stack.url(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  })
}

/** Registers a fresh account, logs it in and, with `vault`, stores its sealed keys; throws on any refusal. */
export async function createAccount(stack: Harness, options: AccountOptions): Promise<TestAccount> {
  made += 1
  const email = `${options.prefix}${made}-${process.pid}@example.test`
  const register = await post(stack, '/api/auth/register', { name: options.name, email, password: TEST_PASSWORD })
  if (!register.ok) throw new Error(`register: ${register.status} ${await register.text()}`)
  const login = await post(stack, '/api/auth/login', { email, password: TEST_PASSWORD })
  if (!login.ok) throw new Error(`login: ${login.status} ${await login.text()}`)
  const answer = (await login.json()) as { token: string; pid?: string; role?: string }
  if (options.vault) {
    const key = deriveVaultKey()
    const seal = (plain: string | undefined) => (plain === undefined ? null : sealSecret(plain, key))
    const saved = await post(
      stack,
      '/api/vault/keys',
      { youtube_key: seal(options.vault.youtube), gemini_key: seal(options.vault.gemini), deepseek_key: null },
      answer.token,
    )
    if (!saved.ok) throw new Error(`vault: ${saved.status} ${await saved.text()}`)
  }
  return { email, token: answer.token, user: { pid: answer.pid, email, name: options.name, role: answer.role ?? 'creator' } }
}

/**
 * Signs every page of `context` in as `account` before it loads. With
 * `firstLoadOnly` a reload finds whatever the page itself stored (a sign-out,
 * a profile) instead of a fresh copy of the session.
 */
export async function seedSignIn(context: BrowserContext, account: TestAccount, { firstLoadOnly = false } = {}): Promise<void> {
  await context.addInitScript(
    ([token, record, once]) => {
      if (once) {
        if (sessionStorage.getItem('e2e-sign-in-seeded')) return
        sessionStorage.setItem('e2e-sign-in-seeded', '1')
      }
      localStorage.setItem('tarnix_auth_token', token)
      localStorage.setItem('tarnix_auth_user', record)
    },
    [account.token, JSON.stringify(account.user), firstLoadOnly] as const,
  )
}
