// The set-up of browser tests whose pages call Google's APIs (YouTube Data,
// Gemini) with keys from the vault: one harness for the test file and, before
// every test, a fresh context whose requests to those hosts the test answers
// from recorded answers. Nothing leaves the machine.
import { afterAll, beforeAll, beforeEach } from 'vitest'
import type { BrowserContext, Page, Route } from 'playwright-core'
import { startHarness, type Harness } from '../harness'

export const GOOGLE_API_HOSTS = /^https:\/\/(www\.googleapis\.com|generativelanguage\.googleapis\.com)\//

export interface FreshPage {
  stack: Harness
  context: BrowserContext
  page: Page
}

/** Registers the file's hooks; `use` receives each test's context and page before the test runs. */
export function answerGoogleInFreshPages(answer: (route: Route) => Promise<void>, use: (fresh: FreshPage) => void): void {
  let stack: Harness | undefined
  let context: BrowserContext | undefined

  beforeAll(async () => {
    stack = await startHarness()
  }, 120_000)

  afterAll(async () => {
    await stack?.stop()
  })

  beforeEach(async () => {
    await context?.close().catch(() => {})
    context = await stack!.newContext()
    // Registered after the harness's refusal of outside hosts, so it is asked first.
    await context.route(GOOGLE_API_HOSTS, answer)
    use({ stack: stack!, context, page: await context.newPage() })
  })
}
