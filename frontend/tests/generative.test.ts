import { afterEach, describe, expect, it } from 'vitest'
import { extractJsonSpan, requestGeminiText, setGenerativeEnvironment } from '@/lib/generative'
import { fakeFetch } from './support/fakeFetch'
import { geminiUrl } from './support/geminiAnswers'

const ROOT = 'https://gemini.test'
const URL_FOR = (key: string) => geminiUrl(key, ROOT)

afterEach(() => setGenerativeEnvironment())

describe('requestGeminiText', () => {
  it('posts the prompt as the only content, the key as held, and reads the first part of the first candidate', async () => {
    const fake = fakeFetch({
      [URL_FOR(' key with spaces ')]: {
        body: {
          candidates: [
            { content: { parts: [{ text: 'first' }, { text: 'second part' }], role: 'model' }, finishReason: 'STOP' },
            { content: { parts: [{ text: 'other candidate' }] } },
          ],
          usageMetadata: { promptTokenCount: 10 },
        },
      },
    })
    setGenerativeEnvironment({ geminiRoot: ROOT, fetch: fake.fetch })
    expect(await requestGeminiText('Line one\nLine "two"', ' key with spaces ')).toBe('first')
    expect(fake.requests).toEqual([
      {
        url: URL_FOR(' key with spaces '),
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{"contents":[{"parts":[{"text":"Line one\\nLine \\"two\\""}]}]}',
      },
    ])
  })

  it.each<[string, unknown]>([
    ['no candidates', { promptFeedback: { blockReason: 'SAFETY' } }],
    ['an empty candidate list', { candidates: [] }],
    ['a candidate without content', { candidates: [{ finishReason: 'SAFETY' }] }],
    ['no parts', { candidates: [{ content: { parts: [] } }] }],
    ['a text that is not a string', { candidates: [{ content: { parts: [{ text: 7 }] } }] }],
  ])('gives the empty text for %s', async (_label, body) => {
    setGenerativeEnvironment({ geminiRoot: ROOT, fetch: fakeFetch({ [URL_FOR('k')]: { body } }).fetch })
    expect(await requestGeminiText('p', 'k')).toBe('')
  })

  it('gives nothing on a non-success status without reading the body', async () => {
    setGenerativeEnvironment({ geminiRoot: ROOT, fetch: fakeFetch({ [URL_FOR('k')]: { status: 429, text: 'not json at all' } }).fetch })
    expect(await requestGeminiText('p', 'k')).toBeUndefined()
  })

  it('raises a network failure and a success body that is not JSON', async () => {
    const failure = new TypeError('Failed to fetch')
    setGenerativeEnvironment({ geminiRoot: ROOT, fetch: fakeFetch({ [URL_FOR('a')]: failure, [URL_FOR('b')]: { text: '<html>' } }).fetch })
    await expect(requestGeminiText('p', 'a')).rejects.toBe(failure)
    await expect(requestGeminiText('p', 'b')).rejects.toBeInstanceOf(SyntaxError)
  })
})

describe('extractJsonSpan', () => {
  it.each<[string, string, boolean, string | undefined]>([
    ['prose around a fenced object', 'Here you go:\n```json\n{"a": [1, 2],\n "b": "x"}\n```\nEnjoy!', false, '{"a": [1, 2],\n "b": "x"}'],
    ['two objects give one unparsable span', 'A {"a":1} and {"b":2} end', false, '{"a":1} and {"b":2}'],
    ['no braces', 'nothing to see', false, undefined],
    ['a closing brace only before the opening one', '} then {', false, undefined],
    ['an array is ignored by the object form', '[{"a":1}]', false, '{"a":1}'],
    ['object-or-array: a bare array of objects', '[{"id":1},{"id":2}] trailing', true, '[{"id":1},{"id":2}]'],
    ['object-or-array: an object holding suggestions', 'Sure! {"suggestions":[{"id":1}]}', true, '{"suggestions":[{"id":1}]}'],
    ['object-or-array: a "[" without "]" after it is passed over', 'see [note {"a":1}', true, '{"a":1}'],
    ['object-or-array: a "{" without "}" after it is passed over', 'x { y [1,2]', true, '[1,2]'],
    ['object-or-array: nothing', 'plain text', true, undefined],
  ])('%s', (_label, text, allowArray, expected) => {
    expect(extractJsonSpan(text, allowArray)).toBe(expected)
  })

  it('leaves the span as it is: a parsed object of a fenced answer', () => {
    const span = extractJsonSpan('```json\n{"rootCauses": ["a"], "hookScript": "[0:00] go"}\n```')
    expect(JSON.parse(span ?? '')).toEqual({ rootCauses: ['a'], hookScript: '[0:00] go' })
  })
})
