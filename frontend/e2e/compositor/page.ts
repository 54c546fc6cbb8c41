// A browser page holding the compositor and a thumbnail store: Debian's
// Chromium with no network (every address but data: URLs fails, as the
// catalogue photos do offline), used by the compositor tests and its benchmark.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type Page } from 'playwright-core'
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../harness'

const here = fileURLToPath(new URL('.', import.meta.url))
const repo = resolve(here, '..', '..', '..')

/** The compositor and the store as one classic script that sets `globalThis.compositor`. */
export function bundleCompositor(): string {
  const dir = mkdtempSync(join(tmpdir(), 'moonbrick-compositor-'))
  try {
    const out = join(dir, 'compositor.js')
    execFileSync(
      join(repo, 'node_modules', '.bin', 'rolldown'),
      [join(here, 'entry.ts'), '--format', 'iife', '--file', out, '--platform', 'browser'],
      { cwd: repo, stdio: ['ignore', 'ignore', 'pipe'] },
    )
    return readFileSync(out, 'utf8')
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

const PAGE_URL = 'http://compositor.test/'

export interface CompositorPage {
  browser: Browser
  page: Page
  close(): Promise<void>
}

export async function openCompositorPage(script = bundleCompositor()): Promise<CompositorPage> {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS })
  try {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } })
    // The page needs an origin of its own (local storage); it is answered here.
    await context.route(
      (url) => url.protocol !== 'data:',
      (route) =>
        route.request().url() === PAGE_URL
          ? route.fulfill({
              contentType: 'text/html',
              body: '<!doctype html><body style="margin:0;background:#000"><canvas id="c"></canvas></body>',
            })
          : route.abort('internetdisconnected'),
    )
    const page = await context.newPage()
    await page.goto(PAGE_URL)
    await page.addScriptTag({ content: script })
    return { browser, page, close: () => browser.close() }
  } catch (error) {
    await browser.close()
    throw error
  }
}
