// Builders of Gemini text-generation requests and answers, in the service's
// own shape, for the fake fetch.
import type { RecordedAnswer } from './fakeFetch'

export const GEMINI_ROOT = 'https://generativelanguage.googleapis.com'

/** The exact address of a text generation request sent with `key`. */
export function geminiUrl(key: string, root: string = GEMINI_ROOT): string {
  return `${root}/v1beta/models/gemini-1.5-flash:generateContent?key=${key}`
}

/** A successful answer whose first candidate's first part is `text`. */
export function geminiText(text: string): RecordedAnswer {
  return { status: 200, body: { candidates: [{ content: { parts: [{ text }], role: 'model' }, finishReason: 'STOP' }] } }
}
