// A fake `fetch` serving recorded answers by exact URL, and remembering every
// request it was sent. An unknown URL is answered 404 with a body that names
// it, so a wrong request shows up in the failing assertion.

export interface RecordedAnswer {
  status?: number
  statusText?: string
  /** JSON value (serialised) or raw text (sent as is). */
  body?: unknown
  /** Raw body text; wins over `body`. */
  text?: string
}

export type Route = RecordedAnswer | Error | ((url: string, init?: RequestInit) => RecordedAnswer | Error | Promise<RecordedAnswer | Error>)

export interface SentRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: string | undefined
}

export interface FakeFetch {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  /** URLs in the order they were sent. */
  urls: string[]
  requests: SentRequest[]
  /** Replaces or adds routes. */
  route: (url: string, answer: Route) => void
}

const STATUS_TEXT: Record<number, string> = { 200: 'OK', 400: 'Bad Request', 403: 'Forbidden', 404: 'Not Found', 500: 'Internal Server Error', 503: 'Service Unavailable' }

export function respond(answer: RecordedAnswer): Response {
  const status = answer.status ?? 200
  const text = answer.text ?? (answer.body === undefined ? '' : JSON.stringify(answer.body))
  return new Response(text, { status, statusText: answer.statusText ?? STATUS_TEXT[status] ?? '' })
}

export function fakeFetch(routes: Record<string, Route> = {}): FakeFetch {
  const table = new Map(Object.entries(routes))
  const urls: string[] = []
  const requests: SentRequest[] = []
  return {
    urls,
    requests,
    route: (url, answer) => void table.set(url, answer),
    async fetch(input, init) {
      urls.push(input)
      requests.push({
        url: input,
        method: init?.method ?? 'GET',
        headers: { ...((init?.headers as Record<string, string> | undefined) ?? {}) },
        body: typeof init?.body === 'string' ? init.body : undefined,
      })
      const route = table.get(input)
      const answer = typeof route === 'function' ? await route(input, init) : route
      if (answer instanceof Error) throw answer
      if (answer === undefined) return respond({ status: 404, body: { error: { message: `no recorded answer for ${input}` } } })
      return respond(answer)
    },
  }
}
