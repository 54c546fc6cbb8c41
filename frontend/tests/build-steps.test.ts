import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { drawIcon, encodeIco, FAVICON_PATH } from '../build/favicon.mjs'
import { FONTS_CSS_PATH, generateFontsCss } from '../build/fonts.mjs'
import { buildIdFrom, buildTimestamp } from '../build/manifest'

describe('fonts stylesheet', () => {
  const css = readFileSync(FONTS_CSS_PATH, 'utf8')

  it('is what the generator gives for the installed font packages', () => {
    expect(css).toBe(generateFontsCss())
  })

  it('declares Inter regular and italic in seven subsets and Outfit regular in two, all swapping', () => {
    const faces = [...css.matchAll(/@font-face \{([^}]*)\}/g)].map((m) => m[1] ?? '')
    const real = faces.filter((f) => f.includes('woff2'))
    const count = (family: string, style: string) =>
      real.filter((f) => f.includes(`font-family: '${family}';`) && f.includes(`font-style: ${style};`)).length
    expect([count('Inter', 'normal'), count('Inter', 'italic'), count('Outfit', 'normal')]).toEqual([7, 7, 2])
    for (const face of real) {
      expect(face).toContain('font-display: swap;')
      expect(face).toMatch(/unicode-range: U\+[0-9A-F]/)
    }
  })

  it('declares size-matched local fallbacks for both faces', () => {
    expect(css).toMatch(/font-family: 'Inter Fallback Arial';\s*src: local\('Arial'\)/)
    expect(css).toMatch(/font-family: 'Outfit Fallback Arial';[^}]*size-adjust: \d+\.\d+%;[^}]*ascent-override/)
  })
})

describe('favicon', () => {
  const ico = readFileSync(FAVICON_PATH)

  it('is the generated icon: one 32 × 32 image at 32 bits per pixel', () => {
    expect(Buffer.compare(ico, encodeIco(drawIcon()))).toBe(0)
    expect(ico.length).toBe(4286)
    expect([ico.readUInt16LE(2), ico.readUInt16LE(4), ico[6], ico[7], ico.readUInt16LE(12)]).toEqual([1, 1, 32, 32, 32])
  })

  it('is transparent in the corners and opaque in the middle', () => {
    const pixels = drawIcon()
    const alpha = (x: number, y: number) => pixels[(y * 32 + x) * 4 + 3]
    expect(alpha(0, 0)).toBe(0)
    expect(alpha(16, 16)).toBe(255)
  })
})

describe('build id and time stamp', () => {
  it('depends only on the files, not on their order', () => {
    const a = buildIdFrom([['a.js', 'x'], ['b.css', 'y']])
    expect(buildIdFrom([['b.css', 'y'], ['a.js', 'x']])).toBe(a)
    expect(buildIdFrom([['a.js', 'x'], ['b.css', 'z']])).not.toBe(a)
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })

  it('takes the time stamp from SOURCE_DATE_EPOCH, else the commit, else 0', () => {
    expect(buildTimestamp({ SOURCE_DATE_EPOCH: '1789784293' }, '/')).toBe(1789784293000)
    expect(buildTimestamp({}, '/')).toBe(0)
  })
})
