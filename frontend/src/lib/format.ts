// Display formatting shared by the dashboard's report views and tabs: compact
// view counts, multipliers and publication dates. Pure functions, no DOM.

/**
 * A count in compact form: millions with one decimal and "M" from 1,000,000 up,
 * thousands with one decimal and "K" from 1,000 up, else the plain number.
 * 25,000 reads "25.0K", 8,500 "8.5K", 420 "420". Something that is not a finite
 * number reads as 0, so a broken answer never shows "NaN".
 */
export function formatCompactCount(value: number): string {
  const n = Number.isFinite(value) ? value : 0
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`
  return String(n)
}

/** A video's multiplier: its `outlierRatio`, or 1 when that is 0, missing or not a number. */
export function videoMultiplier(video: { outlierRatio?: number | null }): number {
  const ratio = video.outlierRatio
  return typeof ratio === 'number' && Number.isFinite(ratio) && ratio !== 0 ? ratio : 1
}

/** A multiplier with one decimal, as every view shows it ("12.8", "1.0"). */
export function formatMultiplier(value: number): string {
  return value.toFixed(1)
}

const dateFormats = new Map<string, Intl.DateTimeFormat>()

/**
 * A publication instant as US English abbreviated month, day and year
 * ("Jan 5, 2026"), in the viewer's time zone unless one is given. Empty for an
 * empty or unreadable instant.
 */
export function formatPublishedDate(iso: string | null | undefined, timeZone?: string): string {
  if (!iso) return ''
  const date = new Date(iso)
  if (Number.isNaN(date.getTime())) return ''
  const key = timeZone ?? ''
  let format = dateFormats.get(key)
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric', ...(timeZone ? { timeZone } : {}) })
    dateFormats.set(key, format)
  }
  return format.format(date)
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", apos: "'" }

/**
 * A service's message as plain text: the YouTube API writes links into its
 * error messages as HTML. Tags are dropped and the common entities decoded;
 * the result is still shown through text interpolation only.
 */
export function plainMessage(message: string): string {
  return message
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|quot|#39|apos);/g, (_, name: string) => ENTITIES[name] ?? '')
    .trim()
}
