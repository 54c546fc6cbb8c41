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

let accounts = 0

/** Creates a fresh account and signs the context in as it before any page loads. */
async function signIn(target: BrowserContext): Promise<void> {
  accounts += 1
  const email = `studio${accounts}-${process.pid}@example.test`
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

    // Without keys: the concepts are built locally, and a render says why nothing changed.
    await dialog.getByRole('tab', { name: 'AI Scene' }).click()
    await dialog.locator('[data-magic-concepts]').click()
    await dialog.locator('[data-magic-box]').waitFor()
    await expect(dialog.locator('[data-magic-box] > button').count()).resolves.toBe(5)
    await dialog.getByRole('button', { name: 'Render Clean AI BG' }).click()
    await expect(dialog.locator('[data-studio-render-error]').textContent()).resolves.toContain(
      'Google Gemini API Key is required for Imagen 3 generation.',
    )

    // A control edits the store and the overlay shows it: the preset sets the hook.
    await dialog.getByRole('tab', { name: 'Presets' }).click()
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
    // About 11 MB as a data: URL: more than a browser's local storage holds (10 MiB at most).
    await input.setInputFiles({ name: 'huge.png', mimeType: 'image/png', buffer: randomBytes(8_200_000) }, { timeout: 120_000 })
    await dialog.locator('[data-vault-notice]').waitFor({ timeout: 60_000 })
    await expect(vaultNames()).resolves.toEqual(['small.png'])
    await expect(dialog.locator('[data-vault-grid] img').count()).resolves.toBe(2)
    await expect(dialog.locator('[data-vault-grid]').textContent()).resolves.toContain('SESSION')
    await page.keyboard.press('Escape')
  }, 240_000)

  it('with a Gemini key: concepts from a recorded answer, then an Imagen render into the background', async () => {
    const keyed = await stack.newContext({ viewport: { width: 1280, height: 840 } })
    await signIn(keyed)
    const requests: { url: string; body: string }[] = []
    // A 1×1 PNG stands in for the service's JPEG.
    const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='
    await keyed.route(
      (url) => url.hostname === 'generativelanguage.googleapis.com',
      async (route) => {
        const url = route.request().url()
        requests.push({ url, body: route.request().postData() ?? '' })
        if (url.includes(':generateContent')) {
          const text = 'Here you go:\n```json\n' + JSON.stringify({ suggestions: [{ id: 'n1', title: 'Neon Desk', prompt: 'a neon desk, ZERO TEXT', archetype: 'minimal-studio', badge: '🚀 Explosive' }] }) + '\n```'
          return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ candidates: [{ content: { parts: [{ text }] } }] }) })
        }
        if (url.includes(':predict')) {
          return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ predictions: [{ bytesBase64Encoded: pixel }] }) })
        }
        return route.fulfill({ status: 200, contentType: 'application/json', body: '{"models":[]}' })
      },
    )
    const keyedPage = await keyed.newPage()
    await keyedPage.goto(stack.url('/vault'))
    await keyedPage.locator('#vault-gemini-key').fill('AIzaSyStudio-0123456789')
    await keyedPage.getByRole('button', { name: 'Save Encrypted Keys to DB' }).click()
    await expect.poll(() => keyedPage.locator('[data-role="toast"]').textContent()).toBeTruthy()

    // The report (and its studio buttons) may show before the dashboard has
    // opened the stored keys; asking for concepts before that gets the local ones.
    const keysLoaded = keyedPage.waitForResponse(
      (r) => new URL(r.url()).pathname === '/api/vault/keys' && r.request().method() === 'GET' && r.ok(),
    )
    await keyedPage.goto(stack.url('/dashboard'))
    await keysLoaded
    // The navigation bar and the page each load the keys; both must have landed.
    await keyedPage.waitForLoadState('networkidle')
    await keyedPage.getByTestId('tab-discovery').click()
    await keyedPage.getByTestId('open-studio').first().click()
    const dialog = keyedPage.getByRole('dialog', { name: 'AI Thumbnail Studio' })
    await dialog.waitFor()
    await dialog.locator('[data-magic-concepts]').click()
    const concept = dialog.locator('[data-magic-box] > button')
    await concept.first().waitFor()
    await expect(concept.count()).resolves.toBe(1)
    await expect(concept.first().textContent()).resolves.toContain('Neon Desk')
    await concept.first().click()
    await expect(dialog.locator('#studio-scene-prompt').inputValue()).resolves.toBe('a neon desk, ZERO TEXT')

    await dialog.getByRole('button', { name: 'Render Clean AI BG' }).click()
    await expect.poll(() => requests.filter((r) => r.url.includes(':predict')).length).toBe(1)
    const render = requests.find((r) => r.url.includes(':predict'))!
    expect(new URL(render.url).searchParams.get('key')).toBe('AIzaSyStudio-0123456789')
    expect(JSON.parse(render.body)).toEqual({
      instances: [{ prompt: 'a neon desk, ZERO TEXT' }],
      parameters: { sampleCount: 1, aspectRatio: '16:9', outputOptions: { mimeType: 'image/jpeg' } },
    })
    await expect.poll(() =>
      keyedPage.evaluate(() => (JSON.parse(localStorage.getItem('tarnix_rurovadiz_byok_quota_v1') ?? '{}') as { imageRenders?: number }).imageRenders),
    ).toBe(1)
    await expect(dialog.locator('[data-studio-render-error]').count()).resolves.toBe(0)
    await dialog.locator('[data-background-mode="ai-gen"][aria-pressed="true"]').waitFor()
    await keyed.close()
  }, 180_000)
})
