// The dashboard inside the real desktop window (WebKitGTK under Xvfb, driven
// through WebKitWebDriver): it opens with the demo report when no key is set,
// and the explorer's CSV export lands in the user's download directory.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { parseCsv } from '../tests/support/csv'
import { startDesktop, startXvfb, type DesktopSession, type Xvfb } from './desktop/harness'

const ORIGIN = 'moonbrick://localhost'

let xvfb: Xvfb
let home: string
let app: DesktopSession | undefined

beforeAll(async () => {
  xvfb = await startXvfb()
  home = mkdtempSync(join(tmpdir(), 'dashboard-desktop-'))
})

afterAll(async () => {
  await app?.quit()
  await xvfb?.stop()
  if (home) rmSync(home, { recursive: true, force: true })
})

async function waitUntil(check: () => boolean, timeoutMs = 20_000): Promise<void> {
  const end = Date.now() + timeoutMs
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out')
    await new Promise((r) => setTimeout(r, 100))
  }
}

describe('dashboard in the desktop window', () => {
  it('shows the demo report without keys and saves the CSV export into the download directory', async () => {
    app = await startDesktop({ xvfb, env: { HOME: home } })
    // An account at the app's own backend, signed in the way the sign-in page leaves it.
    const signedIn = await app.executeAsyncScript<boolean>(async () => {
      const email = `desk-dash-${Date.now()}@example.com`
      const body = (o: unknown) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(o) })
      await fetch('/api/auth/register', body({ name: 'Desk Dash', email, password: 'a long desktop passphrase' }))
      const login = await fetch('/api/auth/login', body({ email, password: 'a long desktop passphrase' }))
      if (!login.ok) return false
      const answer = (await login.json()) as { token: string; pid?: string; role?: string }
      localStorage.setItem('tarnix_auth_token', answer.token)
      localStorage.setItem('tarnix_auth_user', JSON.stringify({ pid: answer.pid, email, name: 'Desk Dash', role: answer.role ?? 'creator' }))
      return true
    })
    expect(signedIn).toBe(true)

    await app.navigate(`${ORIGIN}/dashboard`)
    await app.waitFor(`document.querySelector('[data-testid="telemetry-youtube"]')?.textContent.includes('3 / 10,000')`, 30_000)
    await app.click('[data-testid="tab-discovery"]')
    await app.waitFor(`document.querySelectorAll('[data-testid="outlier-card"]').length === 3`)
    expect(await app.text('[data-testid="cache-badge"]')).toBe('Live API')
    expect(await app.text('[data-testid="quota-badge"]')).toBe('3 Quota Units')
    const titles = await app.executeScript<string[]>(
      'return [...document.querySelectorAll("[data-testid=card-title]")].map((e) => e.textContent.trim());',
    )

    await app.click('[data-testid="export-csv"]')
    const dir = join(home, 'Downloads')
    const file = join(dir, 'outliers-viral-video-outliers.csv')
    await waitUntil(() => existsSync(file) && readdirSync(dir).every((f) => !f.endsWith('.wkdownload')) && readFileSync(file).length > 0)
    const bytes = readFileSync(file)
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    const rows = parseCsv(bytes.subarray(3).toString('utf8'))
    expect(rows[0]).toEqual(['Title', 'Channel', 'Views', 'Channel Median', 'Multiplier', 'Published', 'Video Link'])
    expect(rows.slice(1).map((r) => r[0])).toEqual(titles)
    // The window still shows the dashboard.
    expect(await app.executeScript<string>('return location.pathname;')).toBe('/dashboard')
  })
})
