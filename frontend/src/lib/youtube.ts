// The YouTube Data API v3 client: how every request URL is written, how an
// answer is judged and read, how quota units are counted, and how a channel
// handle becomes a channel id.
//
//   const meter = newQuotaMeter()
//   const url = youtubeRequestUrl('/youtube/v3/channels', [['part', 'id'], ['forHandle', '@me']], key)
//   const answer = await sendYouTubeRequest(url, meter)
//   if (!answer.ok) throw new Error(youtubeErrorText('YouTube API Error: ', answer))
//
// The meter is owned by one run of an operation and only ever grows. It is
// raised before the request leaves, so a request that fails still counts.
import { member } from './jsonValue'

/** The outside world of every YouTube request, replaceable by tests. */
export interface YouTubeEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  /** The service root, without a trailing slash. */
  youtubeRoot: string
  /** The clock of every date the operations write or compare. */
  now: () => Date
  /** The developer-console warning of the operations that fall back quietly. */
  warn: (message: string, error: unknown) => void
}

const defaultEnvironment: YouTubeEnvironment = {
  fetch: (input, init) => globalThis.fetch(input, init),
  youtubeRoot: 'https://www.googleapis.com',
  now: () => new Date(),
  warn: (message, error) => console.warn(message, error),
}

export const youtubeEnvironment: YouTubeEnvironment = { ...defaultEnvironment }

/** Replaces parts of the client's outside world (tests); no argument restores the defaults. */
export function setYouTubeEnvironment(overrides: Partial<YouTubeEnvironment> = {}): void {
  Object.assign(youtubeEnvironment, defaultEnvironment, overrides)
}

export const SEARCH_PATH = '/youtube/v3/search'
export const VIDEOS_PATH = '/youtube/v3/videos'
export const CHANNELS_PATH = '/youtube/v3/channels'
export const PLAYLIST_ITEMS_PATH = '/youtube/v3/playlistItems'

/** Units a search costs against the common pool; every other request costs 1. */
export const SEARCH_UNITS = 100

/** Quota spent by one run of an operation. */
export interface QuotaMeter {
  /** Units at the counting rates (100 per search, 1 per other request). */
  units: number
  /** Search requests sent (they draw on their own daily allowance as well). */
  searchCalls: number
  /** The last search answer refused for quota: true; a search that succeeded: false; no search answered: undefined. */
  searchQuotaExceeded?: boolean
}

export function newQuotaMeter(): QuotaMeter {
  return { units: 0, searchCalls: 0 }
}

/** A query pair: key and value, written in the order given. */
export type QueryPair = readonly [string, string]

// Free text goes through the URI-component rules; ids, part lists and the key
// are written as they are (ids are joined by plain commas, the key as stored).
const ENCODED_KEYS = new Set(['q', 'forHandle', 'publishedAfter'])

/** The full request URL: service root, path, the pairs in order, `key` last. */
export function youtubeRequestUrl(path: string, query: readonly QueryPair[], key: string): string {
  const pairs = query.map(([name, value]) => `${name}=${ENCODED_KEYS.has(name) ? encodeURIComponent(value) : value}`)
  pairs.push(`key=${key}`)
  return `${youtubeEnvironment.youtubeRoot}${path}?${pairs.join('&')}`
}

export interface YouTubeSuccess {
  ok: true
  status: number
  /** The parsed body. */
  data: unknown
}

export interface YouTubeFailure {
  ok: false
  status: number
  /** `error.message` of the body, else the HTTP status text. */
  message: string
  /** `error.errors[0].reason` of the body (such as "quotaExceeded"), else empty. */
  reason: string
}

export type YouTubeAnswer = YouTubeSuccess | YouTubeFailure

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

async function failure(response: Response): Promise<YouTubeFailure> {
  let body: unknown = {}
  try {
    body = JSON.parse(await response.text())
  } catch {
    // A body that is not JSON counts as an empty object.
  }
  const error = member(body, 'error')
  const errors = member(error, 'errors')
  const message = text(member(error, 'message'))
  return {
    ok: false,
    status: response.status,
    message: message !== '' ? message : response.statusText,
    reason: text(member(Array.isArray(errors) ? errors[0] : undefined, 'reason')),
  }
}

/**
 * Sends one GET. The meter (when given) is raised before the request leaves.
 * A network failure or an unreadable success body is thrown; a non-success
 * answer comes back as a failure with its message.
 */
export async function sendYouTubeRequest(url: string, meter?: QuotaMeter): Promise<YouTubeAnswer> {
  const isSearch = url.startsWith(`${youtubeEnvironment.youtubeRoot}${SEARCH_PATH}?`)
  if (meter) {
    meter.units += isSearch ? SEARCH_UNITS : 1
    if (isSearch) meter.searchCalls += 1
  }
  const response = await youtubeEnvironment.fetch(url)
  if (!response.ok) {
    const refused = await failure(response)
    if (meter && isSearch) meter.searchQuotaExceeded = refused.reason === 'quotaExceeded'
    return refused
  }
  if (meter && isSearch) meter.searchQuotaExceeded = false
  return { ok: true, status: response.status, data: JSON.parse(await response.text()) as unknown }
}

/** The error text of a non-success answer: the prefix, then the service's message. */
export function youtubeErrorText(prefix: string, answer: YouTubeFailure): string {
  return `${prefix}${answer.message}`
}

/** An error raised for a non-success answer; keeps the service's reason for callers that care. */
export class YouTubeApiError extends Error {
  readonly status: number
  readonly reason: string
  constructor(prefix: string, answer: YouTubeFailure) {
    super(youtubeErrorText(prefix, answer))
    this.name = 'YouTubeApiError'
    this.status = answer.status
    this.reason = answer.reason
  }
}

// Reading answers: a missing `items` is an empty list, a missing field is empty.

/** The `items` array of an answer, or an empty list. */
export function answerItems(data: unknown): unknown[] {
  const items = member(data, 'items')
  return Array.isArray(items) ? items : []
}

// Reports read the same few paths of thousands of items: split each path once.
const splitPaths = new Map<string, string[]>()

function valueAt(value: unknown, path: string): unknown {
  let steps = splitPaths.get(path)
  if (steps === undefined) {
    steps = path.split('.')
    splitPaths.set(path, steps)
  }
  let current = value
  for (const step of steps) current = member(current, step)
  return current
}

/** The string at a dotted path, or "" when any step is missing or it is not a string. */
export function textAt(value: unknown, path: string): string {
  return text(valueAt(value, path))
}

/** The non-empty texts at a path of every item of an answer, in answer order (video ids, say). */
export function itemTexts(data: unknown, path: string): string[] {
  return answerItems(data)
    .map((item) => textAt(item, path))
    .filter((value) => value !== '')
}

/** A decimal count such as `statistics.viewCount`: base-10 integer, missing, empty or unreadable gives 0. */
export function countAt(value: unknown, path: string): number {
  const current = valueAt(value, path)
  const raw = typeof current === 'number' ? String(current) : text(current)
  const parsed = Number.parseInt(raw, 10)
  return Number.isFinite(parsed) ? parsed : 0
}

/** True for a 24-character text beginning with "UC": a channel id, used without a look-up. */
export function isChannelId(trimmed: string): boolean {
  return trimmed.length === 24 && trimmed.startsWith('UC')
}

/**
 * The channel id for an id or a handle; nothing for blank input or any
 * failure. Never raises. A look-up is counted on the meter when one is given.
 */
export async function resolveChannelId(input: string, apiKey: string, meter?: QuotaMeter): Promise<string | undefined> {
  const trimmed = input.trim()
  if (trimmed === '') return undefined
  if (isChannelId(trimmed)) return trimmed
  const handle = trimmed.startsWith('@') ? trimmed.slice(1) : trimmed
  try {
    const answer = await sendYouTubeRequest(
      youtubeRequestUrl(CHANNELS_PATH, [['part', 'id'], ['forHandle', handle]], apiKey),
      meter,
    )
    if (!answer.ok) return undefined
    const id = textAt(answerItems(answer.data)[0], 'id')
    return id !== '' ? id : undefined
  } catch {
    return undefined
  }
}
