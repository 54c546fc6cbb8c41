// The web UI root in a real browser, served by moonbrick_server from its asset table.
import { createHash } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Page } from 'playwright-core'
import { startHarness, type Harness } from './harness'

let h: Harness

beforeAll(async () => {
  h = await startHarness()
})

afterAll(async () => {
  await h?.stop()
})

async function open(path: string, options: Parameters<Harness['newPage']>[0] = {}): Promise<Page> {
  const page = await h.newPage(options)
  await page.goto(h.url(path))
  return page
}

/**
 * A fresh browser context that receives the entry document as `edit` rewrites it
 * (a broken build's document). Its policy names the edited inline scripts, as
 * the build would have hashed that document's own.
 */
async function contextWithEntryDocument(edit: (html: string) => string): Promise<BrowserContext> {
  const context = await h.newContext()
  await context.route(h.url('/'), async (route) => {
    const response = await route.fetch()
    const body = edit(await response.text())
    const hashes = [...body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
      (m) => `'sha256-${createHash('sha256').update(m[1]!).digest('base64')}'`,
    )
    const headers = response.headers()
    headers['content-security-policy'] = headers['content-security-policy']!.replace(
      /script-src 'self'( 'sha256-[^']+')*/,
      `script-src 'self' ${hashes.join(' ')}`,
    )
    await route.fulfill({ response, body, headers })
  })
  return context
}

/** The paths of the documents `page` loads from now on: full loads, not in-place navigations. */
function documentLoads(page: Page): string[] {
  const documents: string[] = []
  page.on('request', (request) => {
    if (request.resourceType() === 'document') documents.push(new URL(request.url()).pathname)
  })
  return documents
}

describe('start', () => {
  it('boots from the asset table: placeholder gone, configuration taken over, default head applied', async () => {
    const page = await open('/login')
    await page.getByTestId('navbar').waitFor()
    await page.locator('#moonbrick-loading').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => '__MOONBRICK_CONFIG__' in window)).toBe(false)
    expect(await page.title()).toBe('Moonbrick Video - Rurovadiz BYOK YouTube Intelligence')
    expect(await page.locator('meta[name="description"]').getAttribute('content')).toBe(
      'Unlimited BYOK YouTube competitor intelligence, Studio dock integration, and AI growth engine.',
    )
    // The fonts stylesheet link must not hold the page: it is not a blocking sheet.
    const fontsLink = page.locator('link[rel="stylesheet"][href*="/css2?"]')
    expect(await fontsLink.getAttribute('media')).toBe('print')
    await page.context().close()
  })

  it('serves the build manifests for the id the entry document carries, and the page icon', async () => {
    const html = await (await fetch(h.url('/'))).text()
    const id = /buildId: '([0-9a-f-]{36})'/.exec(html)?.[1]
    expect(id).toBeTruthy()
    const latest = await (await fetch(h.url(`/_assets/builds/latest.json?t=${Date.now()}`))).json()
    expect(latest).toEqual({ id, timestamp: expect.any(Number) })
    const meta = await (await fetch(h.url(`/_assets/builds/meta/${id}.json`))).json()
    expect(meta).toEqual({ id, timestamp: latest.timestamp, prerendered: [] })
    const icon = await fetch(h.url('/favicon.ico'))
    expect(icon.headers.get('content-type')).toBe('image/vnd.microsoft.icon')
    expect((await icon.arrayBuffer()).byteLength).toBe(4286)
  })

  it('loads the self-hosted faces from /_fonts/', async () => {
    const page = await open('/')
    await page.getByTestId('navbar').waitFor()
    const fontRequests: string[] = []
    page.on('requestfinished', (request) => {
      if (request.url().endsWith('.woff2')) fontRequests.push(new URL(request.url()).pathname)
    })
    const loaded = await page.evaluate(async () => {
      await document.fonts.load('16px Inter', 'Hello')
      await document.fonts.load('600 24px Outfit', 'Hello')
      return [document.fonts.check('16px Inter', 'Hello'), document.fonts.check('600 24px Outfit', 'Hello')]
    })
    expect(loaded).toEqual([true, true])
    const faces = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, '')),
    )
    expect(faces).toEqual(expect.arrayContaining(['Inter', 'Outfit']))
    await page.context().close()
  })

  it('lays text out in the fallback faces at the size of the web fonts (no shift when they arrive)', async () => {
    const page = await open('/login')
    await page.getByTestId('navbar').waitFor()
    const boxes = await page.evaluate(async () => {
      await document.fonts.load('16px Inter')
      await document.fonts.load('16px Outfit')
      const sample = 'Moonbrick Video grows YouTube channels: 1,234 outliers found in 42 niches today.'
      const measure = (family: string) => {
        const el = document.createElement('span')
        el.style.cssText = `font: 400 20px ${family}; white-space: nowrap; position: absolute; line-height: normal`
        el.textContent = sample
        document.body.appendChild(el)
        const rect = el.getBoundingClientRect()
        el.remove()
        return [rect.width, rect.height]
      }
      return {
        inter: measure("'Inter'"),
        interFallback: measure("'Inter Fallback Arial'"),
        outfit: measure("'Outfit'"),
        outfitFallback: measure("'Outfit Fallback Arial'"),
      }
    })
    const close = (a: number[], b: number[]) => [Math.abs(a[0]! / b[0]! - 1), Math.abs(a[1]! - b[1]!)]
    const [interWidth, interHeight] = close(boxes.inter, boxes.interFallback)
    const [outfitWidth, outfitHeight] = close(boxes.outfit, boxes.outfitFallback)
    // Within 2 % of the width and 1 px of the line box.
    expect(interWidth).toBeLessThan(0.02)
    expect(outfitWidth).toBeLessThan(0.02)
    expect(interHeight).toBeLessThanOrEqual(1)
    expect(outfitHeight).toBeLessThanOrEqual(1)
    await page.context().close()
  })

  it('reloads a deep link through the entry document and applies the guard', async () => {
    const page = await open('/dashboard?tab=brand')
    await page.waitForURL((url) => url.pathname === '/login')
    expect(new URL(page.url()).search).toBe('?redirect=%2Fdashboard%3Ftab%3Dbrand')
    await page.context().close()
  })

  it('ends on the 500 page, not a blank window, when the runtime configuration is missing', async () => {
    const context = await contextWithEntryDocument((html) => html.replace('window.__MOONBRICK_CONFIG__ =', 'window.__unused__ ='))
    const page = await context.newPage()
    await page.goto(h.url('/'))
    await page.locator('[data-error-status="500"]').waitFor()
    expect(await page.locator('.error-page__description').textContent()).toBe(
      'The runtime configuration is missing from the entry document.',
    )
    expect(await page.getByTestId('navbar').count()).toBe(0)
    await context.close()
  })

  it('ends on the 500 page when the entry document lacks the colour-mode bootstrap', async () => {
    const context = await contextWithEntryDocument((html) => html.replace('window.__MOONBRICK_COLOR_MODE__ = mode', ''))
    const page = await context.newPage()
    await page.goto(h.url('/'))
    const status = page.locator('[data-error-status]')
    await status.waitFor()
    expect(await status.getAttribute('data-error-status')).toBe('500')
    expect(await page.getByText('Internal Server Error').count()).toBe(1)
    expect(await page.getByTestId('navbar').count()).toBe(0)
    await page.locator('#moonbrick-loading').waitFor({ state: 'detached' })
    await context.close()
  })
})

describe('new builds', () => {
  it('loads the whole document again when a page module cannot be fetched', async () => {
    const context = await h.newContext()
    let refused = 0
    await context.route(/\/_assets\/login-[^/]+\.js$/, async (route) => {
      // The first request fails as if the file were gone; the reloaded document gets it.
      if (refused++ === 0) await route.abort('failed')
      else await route.continue()
    })
    const page = await context.newPage()
    await page.goto(h.url('/'))
    await page.getByTestId('navbar').waitFor()
    const documents = documentLoads(page)
    await page.getByTestId('navbar').locator('a[href="/login"]').click()
    await page.waitForURL((url) => url.pathname === '/login')
    await page.locator('input[type="password"]').waitFor()
    expect(documents).toEqual(['/login'])
    expect(refused).toBe(2)
    expect(await page.locator('[data-error-status]').count()).toBe(0)
    await context.close()
  })
})

describe('new builds, noticed', () => {
  it('makes the next navigation a full load once the manifest names another build', async () => {
    const context = await h.newContext()
    let manifestAsked = 0
    await context.route(/\/_assets\/builds\/latest\.json/, async (route) => {
      manifestAsked++
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ id: 'another-build', timestamp: 1 }) })
    })
    const page = await context.newPage()
    await page.goto(h.url('/'))
    await page.getByTestId('navbar').waitFor()
    const documents = documentLoads(page)
    // The tab comes back to the foreground: the manifest is asked.
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    await expect.poll(() => manifestAsked).toBe(1)
    await page.getByTestId('navbar').locator('a[href="/login"]').click()
    await page.waitForURL((url) => url.pathname === '/login')
    await page.locator('input[type="password"]').waitFor()
    expect(documents).toEqual(['/login'])
    await context.close()
  })

  it('keeps navigating in place while the build is the same', async () => {
    const page = await open('/')
    await page.getByTestId('navbar').waitFor()
    const documents = documentLoads(page)
    const asked = page.waitForResponse((response) => response.url().includes('/_assets/builds/latest.json'))
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    expect((await asked).status()).toBe(200)
    await page.getByTestId('navbar').locator('a[href="/login"]').click()
    await page.locator('input[type="password"]').waitFor()
    expect(documents).toEqual([])
    await page.context().close()
  })
})

describe('error pages', () => {
  it('shows the 404 page without the bar; "Go back home" brings the landing page with the bar', async () => {
    const page = await open('/nowhere')
    const heading = page.getByRole('heading', { level: 2 })
    await heading.waitFor()
    expect(await heading.textContent()).toBe('Page not found: /nowhere')
    expect(await page.locator('h1').textContent()).toBe('404')
    expect(await page.getByTestId('navbar').count()).toBe(0)
    expect(await page.title()).toBe('404 - Page not found: /nowhere | Moonbrick Video')

    await page.getByRole('link', { name: 'Go back home' }).click()
    await page.getByTestId('navbar').waitFor()
    expect(new URL(page.url()).pathname).toBe('/')
    expect(await page.locator('[data-error-status]').count()).toBe(0)
    expect(await page.title()).not.toContain('404')
    await page.context().close()
  })

  it.each([
    ['light', 'rgb(255, 255, 255)'],
    ['dark', 'rgb(2, 4, 32)'],
  ] as const)('follows the system scheme (%s), not the web UI colour mode', async (scheme, background) => {
    const context = await h.newContext({ colorScheme: scheme })
    // The web UI's own preference says the opposite.
    await context.addInitScript((stored) => localStorage.setItem('moonbrick_color_mode', stored), scheme === 'dark' ? 'light' : 'dark')
    const page = await context.newPage()
    await page.goto(h.url('/nowhere'))
    const root = page.locator('.error-page')
    await root.waitFor()
    expect(await root.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(background)
    await context.close()
  })
})

describe('colour mode', () => {
  const schemeClass = (page: Page) =>
    page.evaluate(() => ['light', 'dark'].filter((c) => document.documentElement.classList.contains(c)))

  it('follows the system while the preference is "system", live', async () => {
    const page = await open('/', { colorScheme: 'dark' })
    await page.getByTestId('navbar').waitFor()
    expect(await schemeClass(page)).toEqual(['dark'])
    expect(await page.evaluate(() => localStorage.getItem('moonbrick_color_mode'))).toBe('system')
    await page.emulateMedia({ colorScheme: 'light' })
    await page.waitForFunction(() => document.documentElement.classList.contains('light'))
    expect(await schemeClass(page)).toEqual(['light'])
    expect(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim()),
    ).toBe('#fafafa')
    await page.context().close()
  })

  it('stores the choice after a click on the theme button and stops following the system', async () => {
    const page = await open('/', { colorScheme: 'light' })
    await page.getByTestId('theme-button').click()
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'))
    expect(await page.evaluate(() => localStorage.getItem('moonbrick_color_mode'))).toBe('dark')
    await page.emulateMedia({ colorScheme: 'light' })
    await page.goto(h.url('/login'))
    await page.getByTestId('navbar').waitFor()
    expect(await schemeClass(page)).toEqual(['dark'])
    await page.context().close()
  })

  it('starts in the stored scheme before the web UI runs (no flash)', async () => {
    const context = await h.newContext({ colorScheme: 'light' })
    await context.addInitScript(() => localStorage.setItem('moonbrick_color_mode', 'dark'))
    // Hold the entry module back: the class must already be there.
    await context.route(/\/_assets\/index-[^/]+\.js$/, () => {})
    const page = await context.newPage()
    await page.goto(h.url('/'), { waitUntil: 'commit' })
    await page.locator('#moonbrick-loading').waitFor({ state: 'attached' })
    expect(await schemeClass(page)).toEqual(['dark'])
    expect(await page.getByTestId('navbar').count()).toBe(0)
    await context.close()
  })

  it('shows a visible focus outline in the accent colour on keyboard focus', async () => {
    const page = await open('/', { colorScheme: 'light' })
    await page.getByTestId('navbar').waitFor()
    await page.keyboard.press('Tab')
    const outline = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement
      const style = getComputedStyle(el)
      return [style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset]
    })
    expect(outline).toEqual(['solid', '2px', 'rgb(234, 88, 12)', '2px'])
    await page.context().close()
  })
})
