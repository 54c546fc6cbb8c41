// The dashboard in real Chromium against moonbrick_server: the demo report on a
// first visit without keys, the live start-up audit with a YouTube key (answered
// by the test in the service's own shape) and its cached repeat, narrowing to a
// competitor, the growth blueprint and the CSV export.
import { readFileSync } from 'node:fs'
import quotaExceeded from '../tests/fixtures/youtube/error-quota-exceeded.json'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Page } from 'playwright-core'
import { parseCsv } from '../tests/support/csv'
import { startHarness, type Harness } from './harness'
import { createAccount, seedSignIn } from './support/accounts'
import { buildNicheFixture, placeholderImage, youtubeRoute } from './support/youtubeNiche'

let stack: Harness

const YOUTUBE_KEY = 'AIzaSyDashboard-0123456789_abcdefghijk'
const fixture = buildNicheFixture(50)

interface Session {
  context: BrowserContext
  page: Page
  youtube: string[]
  violations: string[]
}

/** A fresh account, signed in before any page loads; with `youtubeKey` its vault holds that key. */
async function openSession(youtubeKey?: string): Promise<Session> {
  const account = await createAccount(stack, { prefix: 'dash', name: 'Dash Tester', vault: youtubeKey ? { youtube: youtubeKey } : undefined })
  const context = await stack.newContext({ viewport: { width: 1280, height: 840 }, acceptDownloads: true })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.origin })
  await seedSignIn(context, account)
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      ;(window as unknown as { __violations: string[] }).__violations ??= []
      ;(window as unknown as { __violations: string[] }).__violations.push(`${event.violatedDirective} ${event.blockedURI}`)
    })
  })
  const youtube: string[] = []
  // Registered after the harness's refusal of outside hosts, so they are asked first.
  await context.route(/^https:\/\/www\.googleapis\.com\/youtube\/v3\//, youtubeRoute(fixture, youtube))
  await context.route(/^https:\/\/(i\.ytimg\.com|yt3\.ggpht\.com|images\.unsplash\.com)\//, (route) =>
    route.fulfill({ status: 200, contentType: 'image/svg+xml', body: placeholderImage(route.request().url()) }),
  )
  const page = await context.newPage()
  return { context, page, youtube, violations: [] }
}

async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])
}

const text = (page: Page, id: string) => page.getByTestId(id).first().innerText()

beforeAll(async () => {
  stack = await startHarness()
}, 120_000)

afterAll(async () => {
  await stack?.stop()
})

describe('dashboard in Chromium', () => {
  it('shows the demo report with its badge and telemetry figures on a first visit without keys', async () => {
    const { page, youtube, context } = await openSession()
    await page.goto(stack.url('/dashboard'))
    await expect.poll(() => text(page, 'telemetry-youtube')).toContain('3 / 10,000')
    expect(await text(page, 'telemetry-youtube')).toContain('(9997 Free)')
    expect(await page.getByTestId('tab-brand').getAttribute('aria-selected')).toBe('true')
    await page.getByTestId('tab-discovery').click()
    expect(await text(page, 'cache-badge')).toBe('Live API')
    expect(await text(page, 'quota-badge')).toBe('3 Quota Units')
    expect(await page.getByTestId('outlier-card').count()).toBe(3)
    expect(await text(page, 'overview-title')).toBe('All Niche Competitors (3 Top Channels)')
    expect(youtube).toEqual([])
    expect(await violations(page)).toEqual([])
    await context.close()
  })

  it('runs the start-up audit live with a key, serves the repeat from the cache and narrows to a competitor', async () => {
    const { page, youtube, context } = await openSession(YOUTUBE_KEY)
    await page.goto(stack.url('/dashboard'))
    await page.getByTestId('tab-discovery').click()
    await expect.poll(() => page.getByTestId('outlier-card').count(), { timeout: 20_000 }).toBeGreaterThan(3)
    const searches = () => youtube.filter((u) => u.startsWith('/youtube/v3/search')).length
    expect(searches()).toBe(1)
    expect(youtube.every((u) => u.includes(`key=${YOUTUBE_KEY}`))).toBe(true)
    expect(await text(page, 'cache-badge')).toBe('Live API')
    // 100 for the search, 1 for the statistics, 1 for the channels, 2 per channel for its baseline.
    expect(await text(page, 'quota-badge')).toBe('110 Quota Units')
    expect(await text(page, 'telemetry-searches')).toContain('99 / 100')

    await page.getByTestId('search-submit').click()
    await expect.poll(() => text(page, 'cache-badge')).toMatch(/^Cached \(\d+s ago\)$/)
    expect(searches()).toBe(1)

    const all = await page.getByTestId('outlier-card').count()
    await page.locator('#channel-select').selectOption({ label: '#1 Notion Nerd (100K+ Subs)' })
    await expect.poll(() => page.getByTestId('outlier-card').count()).toBeLessThan(all)
    const channels = await page.locator('[data-testid="outlier-card"] p span.truncate').allInnerTexts()
    expect(new Set(channels)).toEqual(new Set(['Notion Nerd']))
    expect(await text(page, 'overview-title')).toBe('Notion Nerd')
    await page.locator('#channel-select').selectOption('-1')
    await expect.poll(() => page.getByTestId('outlier-card').count()).toBe(all)
    expect(await violations(page)).toEqual([])
    await context.close()
  })

  it('marks the demo figures after a failed live audit, until a live audit succeeds', async () => {
    const { page, context, youtube } = await openSession(YOUTUBE_KEY)
    let refuse = true
    // Asked before the session's recorded answers: the first searches hit an exhausted quota.
    await context.route(/^https:\/\/www\.googleapis\.com\/youtube\/v3\/search/, (route) =>
      refuse ? route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify(quotaExceeded) }) : route.fallback(),
    )
    await page.goto(stack.url('/dashboard'))
    await page.getByTestId('demo-figures-mark').waitFor({ timeout: 20_000 })
    const banner = await text(page, 'dashboard-banner')
    expect(banner).toContain('YouTube API Error: The request cannot be completed because you have exceeded your quota.')
    expect(banner).toContain('until the next successful live audit')
    expect(banner).not.toContain('<a')
    expect(await text(page, 'telemetry-youtube')).toContain('3 / 10,000')
    expect(await text(page, 'telemetry-searches')).toContain('0 / 100')

    refuse = false
    await page.getByTestId('tab-discovery').click()
    await page.getByTestId('force-refresh').click()
    await expect.poll(() => text(page, 'quota-badge'), { timeout: 20_000 }).toBe('110 Quota Units')
    expect(await page.getByTestId('dashboard-banner').count()).toBe(0)
    // A search that went through again clears the service's refusal.
    expect(await text(page, 'telemetry-searches')).toMatch(/^Search Calls:\s*9\d \/ 100/)
    expect(youtube.some((u) => u.startsWith('/youtube/v3/search'))).toBe(true)
    await context.close()
  })

  it('opens the blueprint and copies its script; the CSV export parses back to the list shown', async () => {
    const { page, context } = await openSession()
    await page.goto(stack.url('/dashboard'))
    await page.getByTestId('tab-discovery').click()
    await page.getByTestId('outlier-card').first().waitFor()

    await page.getByTestId('synthesize-brief').first().click()
    const dialog = page.getByRole('dialog')
    await expect.poll(() => dialog.getByTestId('blueprint-pattern').innerText()).toContain('High velocity outlier performing at 12.8x')
    await dialog.getByTestId('blueprint-copy').click()
    await expect.poll(() => dialog.getByTestId('blueprint-copy').innerText()).toContain('Script Copied!')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^In the next 8 minutes/)
    await dialog.getByTestId('blueprint-close').click()
    await expect.poll(() => dialog.count()).toBe(0)

    await page.getByTestId('filter-super').click()
    const shown = await page.locator('[data-testid="outlier-card"]:visible [data-testid="card-title"]').allInnerTexts()
    expect(shown.length).toBeGreaterThan(0)
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-csv').click()])
    expect(download.suggestedFilename()).toBe('outliers-viral-video-outliers.csv')
    const bytes = readFileSync((await download.path())!)
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    const rows = parseCsv(bytes.subarray(3).toString('utf8'))
    expect(rows[0]).toEqual(['Title', 'Channel', 'Views', 'Channel Median', 'Multiplier', 'Published', 'Video Link'])
    expect(rows.slice(1).map((r) => r[0])).toEqual(shown)
    expect(rows[1]![6]).toBe('https://www.youtube.com/watch?v=dQw4w9WgXcQ')
    expect(await violations(page)).toEqual([])
    await context.close()
  })
})
