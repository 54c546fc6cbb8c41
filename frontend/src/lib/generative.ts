// The generative-text call to Gemini and the one cleaning applied to its
// answer: cutting the JSON span out of the text. Callers check their key,
// send, cut, parse and then accept the parsed fields one by one.
//
//   const answer = await requestGeminiText(prompt, geminiKey)   // undefined: non-success
//   const span = answer === undefined ? undefined : extractJsonSpan(answer)
//   const parsed: unknown = span === undefined ? undefined : JSON.parse(span)
import { member } from './jsonValue'

/** The outside world of the generative calls, replaceable by tests. */
export interface GenerativeEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  /** The Gemini generative-language service root, without a trailing slash. */
  geminiRoot: string
}

const defaultEnvironment: GenerativeEnvironment = {
  fetch: (input, init) => globalThis.fetch(input, init),
  geminiRoot: 'https://generativelanguage.googleapis.com',
}

export const generativeEnvironment: GenerativeEnvironment = { ...defaultEnvironment }

/** Replaces parts of the generative calls' outside world (tests); no argument restores the defaults. */
export function setGenerativeEnvironment(overrides: Partial<GenerativeEnvironment> = {}): void {
  Object.assign(generativeEnvironment, defaultEnvironment, overrides)
}

export const GEMINI_TEXT_MODEL = 'gemini-1.5-flash'
export const GEMINI_TEXT_PATH = `/v1beta/models/${GEMINI_TEXT_MODEL}:generateContent`

/** The text request URL; the key is inserted as the vault holds it. */
export function geminiTextUrl(geminiKey: string): string {
  return `${generativeEnvironment.geminiRoot}${GEMINI_TEXT_PATH}?key=${geminiKey}`
}

/**
 * Sends the prompt and yields the answer text ("" when the answer carries
 * none), or undefined on a non-success status, which is not examined further
 * (the body is left unread). A network failure or a success body that is not
 * JSON is thrown for the caller to log.
 */
export async function requestGeminiText(prompt: string, geminiKey: string): Promise<string | undefined> {
  const response = await generativeEnvironment.fetch(geminiTextUrl(geminiKey), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ contents: [{ parts: [{ text: prompt }] }] }),
  })
  if (!response.ok) return undefined
  const body: unknown = JSON.parse(await response.text())
  const answer = member(member(member(member(member(member(body, 'candidates'), 0), 'content'), 'parts'), 0), 'text')
  return typeof answer === 'string' ? answer : ''
}

function spanFrom(text: string, start: number, close: string): string | undefined {
  const end = text.lastIndexOf(close)
  return end > start ? text.slice(start, end + 1) : undefined
}

/**
 * The JSON span of an answer text, or nothing. Object form: from the first
 * "{" through the last "}". With `allowArray`, the first "{" or "[" that has
 * its closing kind somewhere after it starts the span, which runs to the last
 * closing bracket of that kind. Nothing inside the span is repaired.
 */
export function extractJsonSpan(text: string, allowArray = false): string | undefined {
  if (!allowArray) {
    const start = text.indexOf('{')
    return start < 0 ? undefined : spanFrom(text, start, '}')
  }
  const lastBrace = text.lastIndexOf('}')
  const lastBracket = text.lastIndexOf(']')
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (c === '{' && lastBrace > i) return text.slice(i, lastBrace + 1)
    if (c === '[' && lastBracket > i) return text.slice(i, lastBracket + 1)
  }
  return undefined
}
