// The dashboard's brand DNA tab in real Chromium against moonbrick_server: a
// signed-in creator with YouTube and Gemini keys in the vault extracts their
// channel. YouTube and Gemini are answered by the test from recorded answers;
// nothing leaves the machine.
import { describe, expect, it } from 'vitest'
import quotaExceeded from '../tests/fixtures/youtube/error-quota-exceeded.json'
import type { BrowserContext, Page, Route } from 'playwright-core'
import type { Harness } from './harness'
import { createAccount, seedSignIn } from './support/accounts'
import { answerGoogleInFreshPages } from './support/recordedGoogle'

let stack: Harness
let context: BrowserContext
let page: Page
const outside: string[] = []

const KEYS = { youtube: 'AIzaSyBrand-YouTube-0123456789abcdef', gemini: 'AIzaSyBrand-Gemini-fedcba9876543210' }
const CHANNEL_PART = 'part=snippet,brandingSettings,statistics,contentDetails'

// Recorded answers, shaped as the services send them (trimmed to what matters).
const CHANNEL_ANSWER = {
  kind: 'youtube#channelListResponse',
  pageInfo: { totalResults: 1, resultsPerPage: 5 },
  items: [
    {
      kind: 'youtube#channel',
      id: 'UCpixelforge0000000000000',
      snippet: {
        title: 'Pixel Forge Studio',
        description: 'Weekly pixel art tutorials for indie game developers.',
        customUrl: '@pixelforge',
        thumbnails: {
          default: { url: 'https://yt3.ggpht.com/pixelforge=s88', width: 88, height: 88 },
          medium: { url: 'https://yt3.ggpht.com/pixelforge=s240', width: 240, height: 240 },
        },
      },
      statistics: { viewCount: '98765432', subscriberCount: '1250000', hiddenSubscriberCount: false, videoCount: '312' },
      contentDetails: { relatedPlaylists: { likes: '', uploads: 'UUpixelforge0000000000000' } },
      brandingSettings: { channel: { title: 'Pixel Forge Studio' } },
    },
  ],
}

const UPLOADS_ANSWER = {
  kind: 'youtube#playlistItemListResponse',
  items: ['Drawing Pixel Trees in 5 Minutes', 'Shading Metal Armor Like a Pro', 'My Entire Sprite Workflow (2026)'].map((title, i) => ({
    kind: 'youtube#playlistItem',
    snippet: { title, position: i, resourceId: { kind: 'youtube#video', videoId: `vid${i}` } },
  })),
}

const GEMINI_TEXT = [
  'Here is the brand DNA you asked for:',
  '```json',
  JSON.stringify(
    {
      nichePositioning: 'Pixel Art for Indie Games',
      voiceTone: 'Analytical & Data-Driven',
      targetAudience: 'Indie Game Artists & Devs',
      dynamicNiches: [
        { id: 'niche-1', label: 'Pixel Art Tree Techniques', query: 'pixel art trees tutorial', icon: 'palette', category: 'Core Craft', description: 'Fast foliage techniques that break out.' },
        { id: 'niche-2', label: 'Sprite Animation Workflows', query: 'sprite animation workflow', icon: 'film', category: 'Workflows', description: 'End-to-end sprite pipelines.' },
        { id: 'niche-3', label: 'Metal and Armor Shading', query: 'pixel art armor shading', icon: 'sparkles', category: 'Technique', description: 'Material rendering deep dives.' },
        { id: 'niche-4', label: 'Indie Devlog Breakdowns', query: 'indie game devlog', icon: 'code-2', category: 'Case Studies', description: 'Devlogs that outperform.' },
      ],
    },
    null,
    2,
  ),
  '```',
].join('\n')

/** A fresh account with both keys sealed at the backend, signed in before any page loads. */
async function signInWithKeys(context: BrowserContext): Promise<void> {
  const account = await createAccount(stack, { prefix: 'brand', name: 'Brand Tester', vault: KEYS })
  // Only on the first load of the context: a reload must find what the page stored.
  await seedSignIn(context, account, { firstLoadOnly: true })
}

const json = (route: Route, status: number, body: unknown) =>
  route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) })

const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='

async function answerOutside(route: Route): Promise<void> {
  const url = route.request().url()
  outside.push(url)
  const parsed = new URL(url)
  if (parsed.pathname === '/youtube/v3/channels' && url.includes(CHANNEL_PART)) {
    if (parsed.searchParams.get('forHandle') === 'pixelforge') return json(route, 200, CHANNEL_ANSWER)
    return json(route, 200, { kind: 'youtube#channelListResponse', items: [] })
  }
  if (parsed.pathname === '/youtube/v3/playlistItems' && parsed.searchParams.get('playlistId') === 'UUpixelforge0000000000000') {
    return json(route, 200, UPLOADS_ANSWER)
  }
  if (parsed.pathname.endsWith('gemini-1.5-flash:generateContent')) {
    return json(route, 200, { candidates: [{ content: { parts: [{ text: GEMINI_TEXT }], role: 'model' }, finishReason: 'STOP' }] })
  }
  // Every other request (the dashboard's own audits) is refused as over quota.
  return json(route, 403, quotaExceeded)
}

async function openDashboard(): Promise<void> {
  await page.goto(stack.url('/dashboard'))
  await page.locator('[data-tab="brand"]').waitFor()
}

answerGoogleInFreshPages(answerOutside, (fresh) => {
  ;({ stack, context, page } = fresh)
  outside.length = 0
})

describe('brand DNA tab', () => {
  it('extracts the channel from recorded answers, fills the profile and niches, and keeps them after a reload', async () => {
    // The channel's avatar is a real picture here, so the profile shows it
    // (an avatar that cannot load gives way to the placeholder).
    await context.route('https://yt3.ggpht.com/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from(PIXEL_PNG, 'base64') }),
    )
    await signInWithKeys(context)
    await openDashboard()
    expect(await page.locator('[data-role="profile-empty"]').textContent()).toContain('No Channel DNA Extracted Yet')
    // The vault keys arrive after the page mounts.
    await page.waitForLoadState('networkidle')

    await page.locator('[data-role="handle-input"]').fill('https://www.youtube.com/@pixelforge')
    await page.locator('[data-role="handle-input"]').press('Enter')
    await page.locator('[data-role="channel-title"]').waitFor()

    expect(await page.locator('[data-role="channel-title"]').textContent()).toBe('Pixel Forge Studio')
    expect(await page.locator('[data-role="subscribers"]').textContent()).toBe('(1.3M Subs)')
    expect(await page.locator('[data-role="avatar"]').getAttribute('src')).toBe('https://yt3.ggpht.com/pixelforge=s240')
    expect(await page.locator('[data-role="niche-line"]').textContent()).toBe('Niche: Pixel Art for Indie Games')
    expect(await page.locator('[data-role="audience-line"]').textContent()).toBe('Target Audience: Indie Game Artists & Devs')
    expect(await page.locator('[data-role="profile-chip"]').textContent()).toBe('Live Extracted')
    expect(await page.locator('[data-role="selected-tone"]').textContent()).toBe('Selected: Analytical & Data-Driven')
    expect(await page.locator('[data-role="niche-label"]').allTextContents()).toEqual([
      'Pixel Art Tree Techniques',
      'Sprite Animation Workflows',
      'Metal and Armor Shading',
      'Indie Devlog Breakdowns',
    ])
    expect(await page.locator('[data-role="niche-count"]').textContent()).toBe('4 Tailored Angles')

    // Exactly the two YouTube requests and one generative request of the extraction, with the vault's keys.
    const brandRequests = outside.filter((url) => url.includes(CHANNEL_PART) || url.includes('/playlistItems') || url.includes('generateContent'))
    expect(brandRequests).toEqual([
      `https://www.googleapis.com/youtube/v3/channels?${CHANNEL_PART}&forHandle=pixelforge&key=${KEYS.youtube}`,
      `https://www.googleapis.com/youtube/v3/playlistItems?part=snippet&playlistId=UUpixelforge0000000000000&maxResults=8&key=${KEYS.youtube}`,
      `https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:generateContent?key=${KEYS.gemini}`,
    ])
    const ledger = await page.evaluate(() => JSON.parse(localStorage.getItem('tarnix_rurovadiz_byok_quota_v1') ?? '{}') as { geminiCalls?: number })
    expect(ledger.geminiCalls).toBeGreaterThanOrEqual(1)

    await page.reload()
    await page.locator('[data-role="channel-title"]').waitFor()
    expect(await page.locator('[data-role="channel-title"]').textContent()).toBe('Pixel Forge Studio')
    expect(await page.locator('[data-role="niche-label"]').count()).toBe(4)
    expect(await page.locator('[data-role="selected-tone"]').textContent()).toBe('Selected: Analytical & Data-Driven')

    // Extracting the same link again within the hour (case and spaces aside) is served from the cache.
    const sent = outside.length
    await page.locator('[data-role="handle-input"]').fill('  https://www.youtube.com/@PixelForge ')
    await page.locator('[data-role="extract-button"]').click()
    await expect.poll(() => page.locator('[data-role="extract-button"]').textContent()).toContain('Extract Brand DNA')
    expect(outside.slice(sent).filter((url) => url.includes(CHANNEL_PART))).toEqual([])
  })

  it('scanning a generated niche switches to the discovery tab with that query', async () => {
    await signInWithKeys(context)
    await openDashboard()
    await page.waitForLoadState('networkidle')
    await page.locator('[data-role="handle-input"]').fill('@pixelforge')
    await page.locator('[data-role="extract-button"]').click()
    await page.locator('[data-role="niche-card"]').first().waitFor()

    await page.locator('[data-role="scan-niche"]').nth(1).click()
    await page.locator('[data-tab="brand"]').waitFor({ state: 'detached' })
    expect(await page.locator('[data-testid="tab-discovery"]').getAttribute('aria-selected')).toBe('true')
    // The audit runs for the niche's query (the recorded service refuses it, so the demo report stands in).
    await expect
      .poll(() => outside.some((url) => url.includes('/youtube/v3/search') && url.includes('q=sprite%20animation%20workflow')))
      .toBe(true)
    await expect.poll(() => page.locator('[data-testid="search-input"]').inputValue()).toBe('sprite animation workflow')
  })
})
