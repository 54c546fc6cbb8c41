/**
 * The web UI's one way of calling the backend server with JSON: a JSON body
 * goes out, the answer is read as JSON, and a non-success status becomes a
 * thrown `BackendError` that carries the status and the server's answer.
 *
 *   const stats = await backendFetch<AdminStats>('/api/admin/stats', { token })
 *
 * An answer with an empty body resolves to `null`, so callers can tell
 * "nothing came back" apart from a real value. A body that is not JSON is an
 * error too: the caller asked for JSON, and a page of HTML (what a static
 * host answers for an unknown path) must never be mistaken for data.
 */

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>

export interface BackendFetchOptions {
  method?: string
  /** Sent as JSON text; `undefined` sends no body. */
  body?: unknown
  /** The signed-in user's token; when present it goes out as a bearer credential. */
  token?: string | null
  headers?: Record<string, string>
  signal?: AbortSignal
  /** Injected in tests; the global `fetch` otherwise. */
  fetch?: FetchLike
}

export class BackendError extends Error {
  readonly status: number
  /** The parsed error answer when it was JSON, its text otherwise, `null` without one. */
  readonly data: unknown

  constructor(message: string, status: number, data: unknown = null) {
    super(message)
    this.name = 'BackendError'
    this.status = status
    this.data = data
  }
}

/** The `Authorization` value for a token, or `null` when there is no usable token. */
export function bearerHeader(token: string | null | undefined): string | null {
  if (typeof token !== 'string') return null
  const trimmed = token.trim()
  return trimmed ? `Bearer ${trimmed}` : null
}

function parseBody(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.trim() === '') return { ok: true, value: null }
  try {
    return { ok: true, value: JSON.parse(text) as unknown }
  } catch {
    return { ok: false }
  }
}

function errorMessage(status: number, statusText: string, data: unknown): string {
  if (data && typeof data === 'object' && !Array.isArray(data)) {
    const record = data as Record<string, unknown>
    for (const field of ['error', 'message']) {
      const value = record[field]
      if (typeof value === 'string' && value.trim()) return value
    }
  }
  return `Backend answered ${status}${statusText ? ` ${statusText}` : ''}`
}

export async function backendFetch<T = unknown>(
  path: string,
  options: BackendFetchOptions = {},
): Promise<T | null> {
  const doFetch: FetchLike = options.fetch ?? ((input, init) => globalThis.fetch(input, init))
  const headers: Record<string, string> = { Accept: 'application/json', ...options.headers }
  const init: RequestInit = { method: options.method ?? 'GET', headers }
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json'
    init.body = JSON.stringify(options.body)
  }
  const authorization = bearerHeader(options.token)
  if (authorization) headers.Authorization = authorization
  if (options.signal) init.signal = options.signal

  const response = await doFetch(path, init)
  const text = await response.text()
  const parsed = parseBody(text)

  if (!response.ok) {
    const data = parsed.ok ? parsed.value : text
    throw new BackendError(errorMessage(response.status, response.statusText, data), response.status, data)
  }
  if (!parsed.ok) {
    throw new BackendError(`Backend answer to ${path} is not JSON`, response.status, text)
  }
  return parsed.value as T | null
}
