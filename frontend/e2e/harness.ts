// Browser-test harness: moonbrick_server on a free loopback port with a fresh
// SQLite file (the web UI comes from its compiled-in asset table), and Debian's
// Chromium driven by playwright-core. Everything started here is stopped by `stop`.
//
//   const h = await startHarness()
//   const page = await h.newPage()
//   await page.goto(h.url('/'))
//   ...
//   await h.stop()
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core'

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '..', '..')

/** Chromium flags for tests other than the headless mode, which depends on the launch. */
export const CHROMIUM_BASE_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/** Chromium flags for tests (playwright adds --headless and a fresh profile directory itself). */
export const CHROMIUM_ARGS = ['--headless', ...CHROMIUM_BASE_ARGS]

export const CHROMIUM_PATH = '/usr/bin/chromium'

/** The server binary: MOONBRICK_SERVER, else the lead's build. */
export function serverPath(): string {
  return process.env.MOONBRICK_SERVER ?? join(repo, 'build', 'bin', 'moonbrick_server')
}

const READY_LINE = /moonbrick_server listening on (http:\/\/[^\s]+:\d+)/

/** Resolves with the origin printed by the server once it listens; rejects when it exits first or takes too long. */
/**
 * Creates (or resets) the administrator account of the server whose SQLite
 * file is `databasePath`, as an operator does: `moonbrick_server admin` with the
 * password on standard input. Sign-up through /api refuses the address.
 */
export function createAdministrator(databasePath: string, password: string, env: NodeJS.ProcessEnv = process.env): void {
  const run = spawnSync(serverPath(), ['admin', '--database', `sqlite:${databasePath}`], {
    input: `${password}\n`,
    env,
    encoding: 'utf8',
  })
  if (run.status !== 0) throw new Error(`moonbrick_server admin failed (${run.status}): ${run.stderr}`)
}

export function waitForListening(server: ChildProcess, timeoutMs = 30_000): Promise<string> {
  return new Promise((resolveOrigin, reject) => {
    let output = ''
    const timer = setTimeout(() => finish(new Error(`moonbrick_server did not report listening in ${timeoutMs} ms: ${output}`)), timeoutMs)
    const onData = (chunk: Buffer) => {
      output += chunk.toString('utf8')
      const match = READY_LINE.exec(output)
      if (match) finish(null, match[1]!)
    }
    const onExit = (code: number | null, signal: NodeJS.Signals | null) =>
      finish(new Error(`moonbrick_server exited (${code ?? signal}) before listening: ${output}`))
    const onError = (error: Error) => finish(error)
    function finish(error: Error | null, origin?: string) {
      clearTimeout(timer)
      server.stdout?.off('data', onData)
      server.off('exit', onExit)
      server.off('error', onError)
      // Keep draining its output so the server never blocks on a full pipe.
      server.stdout?.resume()
      server.stderr?.resume()
      if (error) reject(error)
      else resolveOrigin(origin!)
    }
    server.stdout?.on('data', onData)
    server.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')))
    server.once('exit', onExit)
    server.once('error', onError)
  })
}

export interface Harness {
  /** The server's origin, e.g. http://127.0.0.1:40123 */
  origin: string
  databasePath: string
  browser: Browser
  url(path: string): string
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>
  /** A page in a fresh context; outside hosts are refused so nothing leaves the machine. */
  newPage(options?: BrowserContextOptions): Promise<Page>
  /**
   * Content-Security-Policy violations reported by any page so far. A test that
   * provokes one on purpose takes it out with `splice`; any left fail `stop`.
   */
  cspViolations: string[]
  /** Stops everything; rejects when a page reported a policy violation. */
  stop(): Promise<void>
}

/**
 * Reports every `securitypolicyviolation` event of every page of `context`
 * (frames and workers' documents included) into `sink`. The listener is
 * installed through the browser's own channel, so the page's policy does not
 * apply to it.
 */
export async function watchPolicyViolations(context: BrowserContext, sink: string[]): Promise<void> {
  await context.exposeBinding('__moonbrickPolicyViolation', (_source, text: string) => {
    sink.push(text)
  })
  await context.addInitScript(() => {
    const report = (window as unknown as { __moonbrickPolicyViolation: (text: string) => void })
      .__moonbrickPolicyViolation
    document.addEventListener('securitypolicyviolation', (event) => {
      report(`${event.effectiveDirective} refused ${event.blockedURI || '(inline)'} on ${event.documentURI}` +
        (event.sample ? ` (${event.sample})` : ''))
    })
  })
}

function stopServer(server: ChildProcess): Promise<void> {
  if (server.exitCode !== null || server.signalCode !== null) return Promise.resolve()
  return new Promise((done) => {
    const timer = setTimeout(() => server.kill('SIGKILL'), 5_000)
    server.once('exit', () => {
      clearTimeout(timer)
      done()
    })
    server.kill('SIGTERM')
  })
}

export interface HarnessOptions {
  /** Extra environment for moonbrick_server (e.g. the Google sign-in settings). */
  env?: Record<string, string>
  /** Origins besides the server's that pages may reach (a local stand-in provider). */
  allowOrigins?: string[]
}

export async function startHarness(options: HarnessOptions = {}): Promise<Harness> {
  const dir = mkdtempSync(join(tmpdir(), 'moonbrick-e2e-'))
  const databasePath = join(dir, 'moonbrick.db')
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dir }
  // The default administrator address applies, and Google sign-in is off
  // unless the test configures it.
  delete env.ADMIN_EMAIL
  for (const name of ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET', 'GOOGLE_ISSUER', 'GOOGLE_REDIRECT_URI']) delete env[name]
  Object.assign(env, options.env)
  const reachable = new Set(options.allowOrigins ?? [])
  const server = spawn(serverPath(), ['--listen', '127.0.0.1:0', '--database', `sqlite:${databasePath}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env,
  })
  const contexts = new Set<BrowserContext>()
  const cspViolations: string[] = []
  let browser: Browser | undefined
  const cleanUp = async () => {
    for (const context of contexts) await context.close().catch(() => {})
    await browser?.close().catch(() => {})
    await stopServer(server)
    rmSync(dir, { recursive: true, force: true })
  }
  try {
    const origin = await waitForListening(server)
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS })
    const openBrowser = browser
    const newContext = async (options?: BrowserContextOptions) => {
      const context = await openBrowser.newContext(options)
      contexts.add(context)
      context.once('close', () => contexts.delete(context))
      await watchPolicyViolations(context, cspViolations)
      // Only the app origin answers; outside services are unreachable in tests.
      await context.route(
        (url) => url.origin !== origin && !reachable.has(url.origin),
        (route) => route.abort('internetdisconnected'),
      )
      return context
    }
    return {
      origin,
      databasePath,
      browser: openBrowser,
      url: (path) => new URL(path, origin).toString(),
      newContext,
      newPage: async (options) => (await newContext(options)).newPage(),
      cspViolations,
      stop: async () => {
        await cleanUp()
        if (cspViolations.length > 0) {
          throw new Error(`Content-Security-Policy violations:\n${cspViolations.join('\n')}`)
        }
      },
    }
  } catch (error) {
    await cleanUp()
    throw error
  }
}
