// Icons in a real browser, with the web UI's own stylesheet: a lucide drawing
// used as the icon's mask is painted in the text colour, and an empty icon
// (unknown name, no answer) paints nothing.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { iconMaskUrl } from '../src/lib/iconMask'
import { startHarness, type Harness } from './harness'

const require = createRequire(import.meta.url)
const lucide = JSON.parse(readFileSync(require.resolve('@iconify-json/lucide/icons.json'), 'utf8')) as {
  icons: Record<string, { body: string }>
}

let h: Harness
let page: Page

beforeAll(async () => {
  h = await startHarness()
  page = await h.newPage({ viewport: { width: 400, height: 300 } })
  await page.goto(h.url('/login'))
  await page.getByTestId('navbar').waitFor()
})

afterAll(async () => {
  await h?.stop()
})

/** Red and other non-background pixels of an icon drawn 64 px large in red on white. */
async function paintedPixels(mask: string | null): Promise<{ red: number; other: number }> {
  await page.evaluate((maskImage) => {
    document.getElementById('icon-probe')?.remove()
    const box = document.createElement('div')
    box.id = 'icon-probe'
    box.style.cssText = 'position:fixed;left:0;top:0;z-index:9999;padding:8px;background:#fff;color:#f00;font-size:64px;line-height:0'
    const icon = document.createElement('span')
    // The same class and custom property as the Icon component.
    icon.className = maskImage ? 'moonbrick-icon' : 'moonbrick-icon moonbrick-icon--empty'
    if (maskImage) icon.style.setProperty('--icon', maskImage)
    box.appendChild(icon)
    document.body.appendChild(box)
  }, mask)
  const png = await page.locator('#icon-probe').screenshot({ type: 'png' })
  return page.evaluate(async (b64) => {
    const img = new Image()
    img.src = `data:image/png;base64,${b64}`
    await img.decode()
    const canvas = document.createElement('canvas')
    canvas.width = img.width
    canvas.height = img.height
    const ctx = canvas.getContext('2d')!
    ctx.drawImage(img, 0, 0)
    const data = ctx.getImageData(0, 0, img.width, img.height).data
    let red = 0
    let other = 0
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!]
      if (r > 200 && g < 60 && b < 60) red++
      else if (!(r > 240 && g > 240 && b > 240)) other++
    }
    return { red, other }
  }, png.toString('base64'))
}

describe('icon drawing', () => {
  it('paints the strokes of a lucide icon in the text colour, not a filled box', async () => {
    const { red } = await paintedPixels(iconMaskUrl(lucide.icons.square!.body))
    expect(red).toBeGreaterThan(200)
    expect(red).toBeLessThan(64 * 64 * 0.5)
  })

  it('paints nothing for an empty icon', async () => {
    expect(await paintedPixels(null)).toEqual({ red: 0, other: 0 })
  })
})
