// The Chromium companion package loaded into real Chromium, on a local page
// standing in for YouTube Studio (the Studio address is answered by the test,
// so the content script's match applies without any network).
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { CHROMIUM_BASE_ARGS, CHROMIUM_PATH } from './harness'

const repo = resolve(__dirname, '..', '..')
const STUDIO_URL = 'https://studio.youtube.com/channel/UC123/videos'

// Studio re-renders its page constantly; this stand-in re-renders on demand.
const STUDIO_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Channel content - YouTube Studio</title>
<style>body { color: red; font: 30px serif; } div { border: 5px solid blue; }</style></head>
<body><main id="app"><p>Studio</p></main>
<script>
  window.rerender = (times) => {
    const app = document.getElementById('app')
    for (let i = 0; i < times; i++) {
      app.replaceChildren(...Array.from({ length: 5 }, (_, j) => {
        const row = document.createElement('div')
        row.textContent = 'video ' + i + '-' + j
        return row
      }))
    }
  }
</script></body></html>`

let work: string
let unpackedDir: string
let context: BrowserContext
let page: Page
const consoleLines: string[] = []

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'companion-dock-'))
  const packages = join(work, 'packages')
  const unpacked = join(work, 'extension')
  unpackedDir = unpacked
  execFileSync(process.execPath, [join(repo, 'companion', 'build.mjs'), packages], { stdio: 'pipe' })
  execFileSync('unzip', ['-q', join(packages, 'tarnix-creator-dock-chrome.zip'), '-d', unpacked])

  // Extensions need the new headless mode (or a display); the browser's own
  // flag is passed and Playwright's old-mode flag left out.
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: CHROMIUM_PATH,
    headless: false,
    args: ['--headless=new', ...CHROMIUM_BASE_ARGS, `--disable-extensions-except=${unpacked}`, `--load-extension=${unpacked}`],
  })
  // Nothing leaves the machine: the Studio address gets the local page, everything else fails.
  await context.route('**/*', (route) => {
    const url = route.request().url()
    if (url.startsWith('https://studio.youtube.com/')) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: STUDIO_PAGE })
    }
    // The extension's own files are local.
    if (url.startsWith('chrome-extension://')) return route.continue()
    return route.abort()
  })
  page = await context.newPage()
  page.on('console', (message) => consoleLines.push(message.text()))
  await page.goto(STUDIO_URL)
}, 60_000)

afterAll(async () => {
  await context?.close()
  if (work) rmSync(work, { recursive: true, force: true })
})

const hostCount = () => page.evaluate(() => document.querySelectorAll('#tarnix-creator-dock-host').length)

describe('Chromium companion package', () => {
  it('mounts the dock once, in an open shadow root, fixed bottom-right above the page', async () => {
    await page.waitForSelector('#tarnix-creator-dock-host', { state: 'attached', timeout: 15_000 })
    expect(await hostCount()).toBe(1)
    const look = await page.evaluate(() => {
      const host = document.getElementById('tarnix-creator-dock-host')!
      const style = getComputedStyle(host)
      const root = host.shadowRoot
      const panel = root?.querySelector('.panel') as HTMLElement | null
      const panelStyle = panel ? getComputedStyle(panel) : null
      return {
        open: root !== null,
        position: style.position,
        bottom: style.bottom,
        right: style.right,
        zIndex: style.zIndex,
        text: root?.textContent ?? '',
        width: panelStyle?.width,
        background: panelStyle?.backgroundColor,
        // The page's serif font and red text must not reach the dock.
        fontFamily: panelStyle?.fontFamily ?? '',
        color: panelStyle?.color,
      }
    })
    expect(look).toMatchObject({
      open: true,
      position: 'fixed',
      bottom: '24px',
      right: '24px',
      zIndex: '999999',
      width: '320px',
      background: 'rgb(9, 9, 11)',
      color: 'rgb(244, 244, 245)',
    })
    expect(look.fontFamily).toContain('system-ui')
    for (const text of [
      'TARNIX DOCK',
      'SHADOW-DOM BYOK',
      'Gemini Title Score:',
      '96 / 100 (High CTR)',
      '50-Channel Outliers:',
      '14 Breakouts Found',
      'Quota Used:',
      '<150 / 10K Units',
      'Predict CTR & Generate Concepts',
    ]) {
      expect(look.text).toContain(text)
    }
    expect(consoleLines.some((line) => line.startsWith('[Tarnix Creator Dock]'))).toBe(true)
  })

  it('survives many re-renders of the page with exactly one dock', async () => {
    for (let round = 0; round < 20; round++) {
      await page.evaluate(() => (window as unknown as { rerender: (n: number) => void }).rerender(25))
    }
    await page.waitForTimeout(200)
    expect(await hostCount()).toBe(1)
  })

  it('mounts the dock again after the page removes it', async () => {
    await page.evaluate(() => document.getElementById('tarnix-creator-dock-host')!.remove())
    // The removal itself is a change of the body, which brings the dock back.
    await page.waitForSelector('#tarnix-creator-dock-host', { state: 'attached', timeout: 5_000 })
    expect(await hostCount()).toBe(1)
  })

  it("the dock's button shows the two-line alert", async () => {
    // The alert blocks the page until answered, so it is answered as it opens.
    const shown: { type: string; message: string }[] = []
    page.once('dialog', (dialog) => {
      shown.push({ type: dialog.type(), message: dialog.message() })
      void dialog.accept()
    })
    await page.locator('#predict-btn').click()
    await expect.poll(() => shown.length, { timeout: 10_000 }).toBe(1)
    expect(shown[0]).toEqual({
      type: 'alert',
      message:
        '[Tarnix Creator Dock] Multi-Browser Shadow-DOM BYOK Analysis:\n' +
        'Current title outperforms 50 competitor channel medians by 4.8x (High Viral Potential)!',
    })
  })

  it('the popup shows its panel and links to the dashboard served by moonbrick_server', async () => {
    // An unpacked extension's id: SHA-256 of its path, first 32 hex digits spelled a-p.
    const id = createHash('sha256')
      .update(unpackedDir)
      .digest('hex')
      .slice(0, 32)
      .replace(/[0-9a-f]/g, (d) => String.fromCharCode(97 + parseInt(d, 16)))
    const popup = await context.newPage()
    const failures: string[] = []
    popup.on('pageerror', (error) => failures.push(error.message))
    popup.on('requestfailed', (request) => failures.push(request.url()))
    await popup.goto(`chrome-extension://${id}/popup.html`)
    const look = await popup.evaluate(async () => {
      const body = getComputedStyle(document.body)
      const link = document.querySelector('a')!
      return {
        title: document.title,
        lang: document.documentElement.lang,
        width: body.width,
        padding: body.padding,
        background: body.backgroundColor,
        color: body.color,
        text: document.body.innerText,
        href: link.href,
        target: link.target,
        // The module script the popup references is inside the package.
        chunk: (await fetch(document.querySelector('script[type="module"]')!.getAttribute('src')!)).ok,
      }
    })
    expect(look).toMatchObject({
      title: 'Tarnix Creator Dock',
      lang: 'en',
      width: '320px',
      padding: '16px',
      background: 'rgb(9, 9, 11)',
      color: 'rgb(244, 244, 245)',
      href: 'http://127.0.0.1:5150/dashboard',
      target: '_blank',
      chunk: true,
    })
    for (const text of ['TARNIX CREATOR DOCK', 'Universal BYOK Engine', 'studio.youtube.com', 'Open Creator Web Dashboard 🚀']) {
      expect(look.text).toContain(text)
    }
    expect(failures).toEqual([])
    await popup.close()
  })
})
