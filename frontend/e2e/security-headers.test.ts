// The pages' security headers as a browser meets them: the policy lets the web
// UI run untouched and refuses what it does not name, pages cannot be framed,
// and the harness notices every violation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './harness'

let h: Harness

beforeAll(async () => {
  h = await startHarness()
})

afterAll(async () => {
  await h?.stop()
})

describe('security headers of the web UI', () => {
  it('serves every page with the policy, nosniff and no referrer', async () => {
    for (const path of ['/', '/login', '/vault', '/dashboard?tab=brand']) {
      const response = await fetch(h.url(path))
      expect(response.status, path).toBe(200)
      const policy = response.headers.get('content-security-policy') ?? ''
      expect(policy, path).toContain("frame-ancestors 'none'")
      expect(policy, path).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/)
      expect(policy, path).not.toContain('unsafe-eval')
      expect(response.headers.get('x-content-type-options'), path).toBe('nosniff')
      expect(response.headers.get('referrer-policy'), path).toBe('no-referrer')
    }
    // Not an HTML answer: no page policy, still nosniff.
    const script = await fetch(h.url('/favicon.ico'))
    expect(script.headers.get('content-security-policy')).toBeNull()
    expect(script.headers.get('x-content-type-options')).toBe('nosniff')
  })

  it('starts the web UI with no violation and refuses what the policy does not name', async () => {
    const page = await h.newPage()
    await page.goto(h.url('/'))
    await page.waitForSelector('nav')
    // The inline head scripts ran (their hashes are in the policy).
    expect(await page.evaluate(() => document.documentElement.classList.contains('light') || document.documentElement.classList.contains('dark'))).toBe(true)
    expect(h.cspViolations).toEqual([])

    const injected = await page.evaluate(async () => {
      const script = document.createElement('script')
      script.textContent = 'window.__injected = true'
      document.head.appendChild(script)
      const img = document.createElement('img')
      img.src = 'https://tracker.invalid/pixel.png'
      document.body.appendChild(img)
      await new Promise((r) => setTimeout(r, 200))
      return (window as unknown as { __injected?: boolean }).__injected === true
    })
    expect(injected).toBe(false)
    await expect.poll(() => h.cspViolations.length).toBeGreaterThanOrEqual(2)
    const seen = h.cspViolations.splice(0)
    expect(seen.some((v) => /^script-src(-elem)? refused inline /.test(v)), seen.join('\n')).toBe(true)
    expect(seen.some((v) => v.startsWith('img-src refused https://tracker.invalid/pixel.png')), seen.join('\n')).toBe(true)
    await page.context().close()
  })

  it('cannot be framed by another page', async () => {
    const page = await h.newPage()
    await page.setContent(`<iframe id="f" src="${h.url('/login')}"></iframe>`)
    await page.waitForTimeout(1000)
    const frame = page.frames().find((f) => f !== page.mainFrame())
    // The frame exists but never shows the sign-in page.
    const text = frame ? await frame.evaluate(() => document.body?.innerText ?? '').catch(() => '') : ''
    expect(text).not.toMatch(/sign in|password/i)
    await page.context().close()
    h.cspViolations.splice(0)
  })
})
