// Layout of the title text: wrapping into the title block, the two-tone split
// of each line, and the box behind it. Text widths come from `measure`, so the
// layout is a pure function of the title, the block and the font metrics.
import { CANVAS_HEIGHT, CANVAS_WIDTH } from './scene'
import type { TitleBlock } from './palette'

/** Width in pixels of `text` drawn in the canvas font `font`. */
export type Measure = (text: string, font: string) => number

export const TITLE_FONT_SIZE = 46
export const titleFont = (size: number) => `900 ${size}px font-display, system-ui, sans-serif`

export interface TitleWord {
  text: string
  x: number
  /** 0: first colour of the two-tone pair, 1: the second. */
  tone: 0 | 1
}

export interface TitleLine {
  baseline: number
  words: TitleWord[]
}

export interface TitleLayout {
  font: string
  /** Font size relative to the designed 46 px (1 unless a long title had to shrink). */
  scale: number
  box: { x: number; y: number; w: number; h: number; r: number }
  lines: TitleLine[]
  /** Width of the black outline under each word. */
  outline: number
}

/** Splits at single spaces (so doubled spaces keep their gap) and wraps greedily: a word joins the line while the line stays narrower than `limit`. */
export function wrapWords(words: readonly string[], limit: number, width: (text: string) => number): string[] {
  const lines: string[] = []
  let line: string | undefined
  for (const word of words) {
    if (line === undefined) line = word
    else if (width(`${line} ${word}`) < limit) line = `${line} ${word}`
    else {
      lines.push(line)
      line = word
    }
  }
  if (line !== undefined) lines.push(line)
  return lines
}

/** Number of words of a line drawn in the first colour: the first half, rounded up. */
export function firstToneCount(wordCount: number): number {
  return Math.ceil(wordCount / 2)
}

/** Cuts words wider than `limit` into pieces that fit, so no single word can leave the block. */
function breakLongWords(words: readonly string[], limit: number, width: (text: string) => number): string[] {
  const out: string[] = []
  for (const word of words) {
    if (width(word) < limit) {
      out.push(word)
      continue
    }
    let piece = ''
    for (const ch of Array.from(word)) {
      if (piece !== '' && width(piece + ch) >= limit) {
        out.push(piece)
        piece = ch
      } else piece += ch
    }
    if (piece !== '') out.push(piece)
  }
  return out
}

const MIN_SCALE = 0.5
const SCALE_STEP = 0.05

/**
 * The title's layout. T is the trimmed title in upper case, wrapped into the
 * block at 46 px; line k has its baseline at y + 58 + 56k and starts at x
 * (floating style) or x + 20 (boxed styles).
 *
 * The designed layout has no bound: a word wider than the block, or more lines
 * than fit below the block's top, would run out of the box or off the canvas.
 * Only then is the whole title scaled down (every metric alike) in small steps
 * until it fits; at the smallest size over-long words are cut and lines that
 * still do not fit are dropped, the last one ending in "…".
 */
export function layoutTitle(title: string, block: TitleBlock, boxed: boolean, measure: Measure): TitleLayout | null {
  const text = title.trim().toUpperCase()
  if (text === '') return null
  const words = text.split(' ')
  const bottomLimit = CANVAS_HEIGHT
  const rightLimit = CANVAS_WIDTH - block.x

  const attempt = (scale: number, hardBreak: boolean) => {
    const size = Math.round(TITLE_FONT_SIZE * scale * 10) / 10
    const font = titleFont(size)
    const width = (t: string) => measure(t, font)
    const limit = block.width - 48 * scale
    const pieces = hardBreak ? breakLongWords(words, limit, width) : words
    const lines = wrapWords(pieces, limit, width)
    const lineHeight = 56 * scale
    const height = lineHeight * lines.length + 28 * scale
    const widest = Math.max(...lines.map(width))
    // Wrapped lines of several words are always narrower than the limit; only a
    // single word can be wider than the box's inner width or the canvas.
    const fits = widest <= Math.min(block.width - 40 * scale, rightLimit) && block.y + height <= bottomLimit
    return { scale, size, font, width, lines, lineHeight, height, fits }
  }

  let chosen = attempt(1, false)
  for (let scale = 1 - SCALE_STEP; !chosen.fits && scale >= MIN_SCALE - 1e-9; scale -= SCALE_STEP) {
    chosen = attempt(Math.round(scale * 100) / 100, false)
  }
  if (!chosen.fits) {
    chosen = attempt(MIN_SCALE, true)
    const maxLines = Math.max(1, Math.floor((bottomLimit - block.y - 28 * MIN_SCALE) / chosen.lineHeight))
    if (chosen.lines.length > maxLines) {
      const kept = chosen.lines.slice(0, maxLines)
      const limit = block.width - 48 * MIN_SCALE
      let last = kept[maxLines - 1]!
      while (last.length > 1 && chosen.width(`${last}…`) >= limit) last = last.slice(0, -1).trimEnd()
      kept[maxLines - 1] = `${last}…`
      chosen = { ...chosen, lines: kept, height: chosen.lineHeight * kept.length + 28 * MIN_SCALE }
    }
  }

  const { scale, font, width, lines, lineHeight, height } = chosen
  const left = boxed ? block.x + 20 * scale : block.x
  return {
    font,
    scale,
    box: { x: block.x, y: block.y, w: block.width, h: height, r: 18 },
    outline: 10 * scale,
    lines: lines.map((line, k) => {
      const lineWords = line.split(' ')
      const firstTone = firstToneCount(lineWords.length)
      let x = left
      return {
        baseline: block.y + 58 * scale + lineHeight * k,
        words: lineWords.map((word, i) => {
          const placed: TitleWord = { text: word, x, tone: i < firstTone ? 0 : 1 }
          x += width(`${word} `)
          return placed
        }),
      }
    }),
  }
}
