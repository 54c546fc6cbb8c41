// The thumbnail studio in real Chromium against moonbrick_server: opened from
// the dashboard's outlier explorer (demo report, no keys), every tab walked,
// Escape closes it and focus returns to the button that opened it. Outside
// hosts (catalogue photos among them) are refused by the harness.
import { randomBytes } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Page } from 'playwright-core'
import { startHarness, type Harness } from './harness'

let stack: Harness
let context: BrowserContext
let page: Page

/** Creates a fresh account and signs the context in as it before any page loads. */
async function signIn(target: BrowserContext): Promise<void> {
  const email = `studio-${process.pid}@example.test`
  const password = 'correct horse battery'
  const post = (path: string, body: unknown) =>
    fetch(stack.url(path), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  const register = await post('/api/auth/register', { name: 'Studio Tester', email, password })
  if (!register.ok) throw new Error(`register: ${register.status} ${await register.text()}`)
  const login = await post('/api/auth/login', { email, password })
  if (!login.ok) throw new Error(`login: ${login.status} ${await login.text()}`)
  const answer = (await login.json()) as { token: string; pid?: string; role?: string }
  const user = { pid: answer.pid, email, name: 'Studio Tester', role: answer.role ?? 'creator' }
  await target.addInitScript(
    ([token, record]) => {
      localStorage.setItem('tarnix_auth_token', token)
      localStorage.setItem('tarnix_auth_user', record)
    },
    [answer.token, JSON.stringify(user)] as const,
  )
}

beforeAll(async () => {
  stack = await startHarness()
  context = await stack.newContext({ viewport: { width: 1280, height: 840 } })
  await signIn(context)
  page = await context.newPage()
})

afterAll(async () => {
  await stack?.stop()
})

describe('thumbnail studio', () => {
  it('opens from the outlier explorer, walks its six tabs and closes on Escape', async () => {
    await page.goto(stack.url('/dashboard'))
    await page.getByTestId('tab-discovery').click()
    const opener = page.getByTestId('open-studio').first()
    await opener.waitFor({ timeout: 30_000 })
    const videoTitle = ((await opener.getAttribute('aria-label')) ?? '').replace('Open Thumbnail Studio for ', '')
    await opener.click()

    const dialog = page.getByRole('dialog', { name: 'AI Thumbnail Studio' })
    await dialog.waitFor()
    await expect(dialog.locator('[data-studio-video-chip]').getAttribute('title')).resolves.toBe(videoTitle)
    // The stage is mounted on the left.
    await expect(dialog.locator('canvas').count()).resolves.toBeGreaterThan(0)

    const tabs = [
      ['scene', 'AI Scene'],
      ['typography', 'Typography'],
      ['arrows', 'Arrows'],
      ['metrics', 'Proof'],
      ['face', 'Face'],
      ['presets', 'Presets'],
    ] as const
    for (const [id, label] of tabs) {
      const tab = dialog.getByRole('tab', { name: label })
      await tab.click()
      await expect(tab.getAttribute('aria-selected')).resolves.toBe('true')
      await dialog.locator(`[data-tab-panel="${id}"]`).waitFor()
    }

    // A control edits the store and the overlay shows it: the preset sets the hook.
    await dialog.locator('[data-preset="versus"]').click()
    await dialog.getByRole('tab', { name: 'Typography' }).click()
    await expect(dialog.locator('#studio-title-overlay').inputValue()).resolves.toBe('AMATEUR VS PRO')

    // Tab never leaves the studio.
    for (let i = 0; i < 40; i++) await page.keyboard.press('Tab')
    await expect(dialog.evaluate((el) => el.contains(document.activeElement))).resolves.toBe(true)

    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await expect(opener.evaluate((el) => el === document.activeElement)).resolves.toBe(true)

    // Reopening from the card loads its video again.
    await opener.click()
    await dialog.waitFor()
    await dialog.getByRole('tab', { name: 'Typography' }).click()
    await expect(dialog.locator('#studio-title-overlay').inputValue()).resolves.not.toBe('')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  })

  it("keeps the stored vault when a picture is too big for the browser's local storage", async () => {
    await page.goto(stack.url('/dashboard'))
    await page.getByTestId('tab-discovery').click()
    await page.getByTestId('open-studio').first().click()
    const dialog = page.getByRole('dialog', { name: 'AI Thumbnail Studio' })
    await dialog.waitFor()
    await dialog.getByRole('tab', { name: 'AI Scene' }).click()
    await dialog.locator('[data-background-mode="vault"]').click()
    const input = dialog.locator('[data-vault-upload]')
    const vaultNames = () =>
      page.evaluate(() => (JSON.parse(localStorage.getItem('tarnix_media_vault_v1') ?? '[]') as { name: string }[]).map((i) => i.name))

    await input.setInputFiles({ name: 'small.png', mimeType: 'image/png', buffer: randomBytes(2_000) })
    await expect.poll(vaultNames).toEqual(['small.png'])
    // About 13 MB as a data: URL: more than any browser's local storage holds.
    await input.setInputFiles({ name: 'huge.png', mimeType: 'image/png', buffer: randomBytes(10_000_000) })
    await dialog.locator('[data-vault-notice]').waitFor({ timeout: 30_000 })
    await expect(vaultNames()).resolves.toEqual(['small.png'])
    await expect(dialog.locator('[data-vault-grid] img').count()).resolves.toBe(2)
    await expect(dialog.locator('[data-vault-grid]').textContent()).resolves.toContain('SESSION')
    await page.keyboard.press('Escape')
  })
})
