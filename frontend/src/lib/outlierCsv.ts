// The outlier explorer's CSV export: the list as filtered, one row per video,
// as RFC 4180 text (CRLF line ends, fields quoted when they hold a comma, a
// double quote or a line break, inner quotes doubled). Pure; the download
// itself is lib/download.ts.
import { videoMultiplier } from './format'

/** The fields of a video the export reads. */
export interface ExportedVideo {
  id: string
  title: string
  channelTitle: string
  views: number
  medianChannelViews: number
  outlierRatio: number
  publishedAt: string
}

export const OUTLIER_CSV_HEADER = ['Title', 'Channel', 'Views', 'Channel Median', 'Multiplier', 'Published', 'Video Link'] as const

export const WATCH_URL_PREFIX = 'https://www.youtube.com/watch?v='

/** Media type of the exported file; the text is UTF-8. */
export const CSV_MEDIA_TYPE = 'text/csv;charset=utf-8'

// Titles are other people's text: one that starts like a formula would be
// evaluated by a spreadsheet that opens the file. A leading apostrophe makes
// spreadsheets read it as text.
const FORMULA_START = /^[=+\-@\t\r]/

function textCell(value: string): string {
  return FORMULA_START.test(value) ? `'${value}` : value
}

/** One field, quoted only when it has to be. */
export function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replaceAll('"', '""')}"` : value
}

function wholeNumber(value: number): string {
  return Number.isFinite(value) ? String(Math.round(value)) : '0'
}

/** The calendar day (UTC) of a publication instant, YYYY-MM-DD; empty when there is none. */
function publishedDay(iso: string): string {
  if (!iso) return ''
  const date = new Date(iso)
  return Number.isNaN(date.getTime()) ? '' : date.toISOString().slice(0, 10)
}

export function outlierCsvRow(video: ExportedVideo): string[] {
  const id = video.id.trim()
  return [
    textCell(video.title),
    textCell(video.channelTitle),
    wholeNumber(video.views),
    wholeNumber(video.medianChannelViews),
    String(videoMultiplier(video)),
    publishedDay(video.publishedAt),
    id ? WATCH_URL_PREFIX + encodeURIComponent(id) : '',
  ]
}

/** The whole file: the header row, then one row per video in the given order, each line ended by CRLF. */
export function buildOutlierCsv(videos: readonly ExportedVideo[]): string {
  const rows = [[...OUTLIER_CSV_HEADER], ...videos.map(outlierCsvRow)]
  return rows.map((row) => row.map(csvField).join(',') + '\r\n').join('')
}

/** A file name from the niche keyword: "outliers-<words>.csv", plain "outliers.csv" without one. */
export function outlierCsvFileName(keyword: string): string {
  const slug = keyword
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '')
  return slug ? `outliers-${slug}.csv` : 'outliers.csv'
}
