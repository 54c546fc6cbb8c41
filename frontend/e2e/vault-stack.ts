// What the vault browser tests run against: moonbrick_server on a free
// loopback port with a throw-away SQLite file, and Debian's Chromium.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { chromium, type Browser, type BrowserContext } from 'playwright-core'

const repo = resolve(__dirname, '..', '..')

// Playwright adds --headless itself and gives every launch a fresh profile.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export interface Account {
  email: string
  password: string
  token: string
}

export interface Stack {
  origin: string
  databasePath: string
  newContext(): Promise<BrowserContext>
  /** Creates a fresh account and signs the context in as it (before any page loads). */
  signIn(context: BrowserContext): Promise<Account>
  stop(): Promise<void>
}

function serverBinary(): string {
  return process.env.MOONBRICK_SERVER_BIN ?? join(repo, 'build', 'bin', 'moonbrick_server')
}

function waitForOrigin(server: ChildProcess): Promise<string> {
  return new Promise((resolveOrigin, reject) => {
    let seen = ''
    const onData = (chunk: Buffer) => {
      seen += chunk.toString('utf8')
      const match = /listening on (http:\/\/[0-9.]+:\d+)/.exec(seen)
      if (match) {
        server.stdout?.off('data', onData)
        // Keep draining the request log so the server never blocks on a full pipe.
        server.stdout?.resume()
        resolveOrigin(match[1]!)
      }
    }
    server.stdout?.on('data', onData)
    server.stderr?.on('data', (chunk: Buffer) => (seen += chunk.toString('utf8')))
    server.once('exit', (code) => reject(new Error(`moonbrick_server exited (${code}) before listening: ${seen}`)))
  })
}

let accounts = 0

export async function startStack(): Promise<Stack> {
  const dir = mkdtempSync(join(tmpdir(), 'vault-e2e-'))
  const databasePath = join(dir, 'moonbrick.db')
  const server = spawn(serverBinary(), ['--listen', '127.0.0.1:0', '--database', `sqlite:${databasePath}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: dir },
  })
  let browser: Browser | undefined
  try {
    const origin = await waitForOrigin(server)
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
    })
    const openBrowser = browser
    return {
      origin,
      databasePath,
      newContext: () => openBrowser.newContext(),
      async signIn(context) {
        accounts += 1
        const email = `creator${accounts}-${process.pid}@example.test`
        const password = 'correct horse battery'
        const register = await fetch(`${origin}/api/auth/register`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ name: 'Vault Tester', email, password }),
        })
        if (!register.ok) throw new Error(`register: ${register.status} ${await register.text()}`)
        const login = await fetch(`${origin}/api/auth/login`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ email, password }),
        })
        if (!login.ok) throw new Error(`login: ${login.status} ${await login.text()}`)
        const answer = (await login.json()) as { token: string; pid?: string; name?: string; role?: string }
        const user = { pid: answer.pid, email, name: answer.name ?? 'Vault Tester', role: answer.role ?? 'creator' }
        await context.addInitScript(
          ([token, record]) => {
            // Only once per tab: a later sign-out in the page must stick.
            if (sessionStorage.getItem('vault-e2e-signed-in')) return
            sessionStorage.setItem('vault-e2e-signed-in', '1')
            localStorage.setItem('tarnix_auth_token', token)
            localStorage.setItem('tarnix_auth_user', record)
          },
          [answer.token, JSON.stringify(user)] as const,
        )
        return { email, password, token: answer.token }
      },
      async stop() {
        await openBrowser.close().catch(() => {})
        server.kill('SIGTERM')
        rmSync(dir, { recursive: true, force: true })
      },
    }
  } catch (error) {
    await browser?.close().catch(() => {})
    server.kill('SIGTERM')
    rmSync(dir, { recursive: true, force: true })
    throw error
  }
}
