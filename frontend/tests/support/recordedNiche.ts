// The recorded keyword audit of a 50-video, 15-channel niche, as routes for
// the fake fetch (see fixtures/youtube/make-niche.mjs).
import recording from '../fixtures/youtube/niche-keyword-audit.json'
import type { RecordedAnswer } from './fakeFetch'

export const NICHE = {
  keyword: recording.keyword,
  key: recording.key,
  recency: recording.recency,
  now: new Date(recording.now),
  root: 'https://www.googleapis.com',
}

export interface RecordedRequest {
  url: string
  status: number
  body: unknown
}

export const NICHE_REQUESTS: readonly RecordedRequest[] = recording.requests as RecordedRequest[]

/** The recorded answers by URL, copied so a test may change them. */
export function nicheRoutes(): Record<string, RecordedAnswer> {
  return Object.fromEntries(NICHE_REQUESTS.map((r) => [r.url, { status: r.status, body: structuredClone(r.body) }]))
}

/** The URL of the n-th recorded request (0: search, 1: statistics, 2: channel batch, then uploads and their views per channel). */
export function nicheUrl(n: number): string {
  const request = NICHE_REQUESTS[n]
  if (!request) throw new Error(`no recorded request ${n}`)
  return request.url
}
