import { afterEach, describe, expect, it } from 'vitest'
import {
  countAt,
  newQuotaMeter,
  resolveChannelId,
  sendYouTubeRequest,
  setYouTubeEnvironment,
  YouTubeApiError,
  youtubeRequestUrl,
} from '@/lib/youtube'
import { fakeFetch } from './support/fakeFetch'
import quotaExceeded from './fixtures/youtube/error-quota-exceeded.json'
import keyInvalid from './fixtures/youtube/error-key-invalid.json'
import apiDisabled from './fixtures/youtube/error-api-disabled.json'

const ROOT = 'https://yt.test'

afterEach(() => setYouTubeEnvironment())

describe('youtubeRequestUrl', () => {
  it.each<[string, string, [string, string][], string, string]>([
    [
      'search with a keyword needing encoding',
      '/youtube/v3/search',
      [['part', 'snippet'], ['type', 'video'], ['q', 'AI & automation: 100% "real"/€'], ['maxResults', '50'], ['publishedAfter', '2026-01-01T00:00:00.000Z']],
      'AIza-key_1',
      `${ROOT}/youtube/v3/search?part=snippet&type=video&q=AI%20%26%20automation%3A%20100%25%20%22real%22%2F%E2%82%AC&maxResults=50&publishedAfter=2026-01-01T00%3A00%3A00.000Z&key=AIza-key_1`,
    ],
    [
      'the unreserved marks stay as they are',
      '/youtube/v3/search',
      [['q', "a-b_c.d!e~f*g'h(i)j"]],
      'k',
      `${ROOT}/youtube/v3/search?q=a-b_c.d!e~f*g'h(i)j&key=k`,
    ],
    [
      'ids joined by plain commas, part lists unencoded',
      '/youtube/v3/videos',
      [['part', 'statistics,snippet'], ['id', 'aaaaaaaaaaa,bbbbbbbbbbb']],
      'k',
      `${ROOT}/youtube/v3/videos?part=statistics,snippet&id=aaaaaaaaaaa,bbbbbbbbbbb&key=k`,
    ],
    ['a handle is encoded', '/youtube/v3/channels', [['part', 'id'], ['forHandle', '@café crème']], 'k', `${ROOT}/youtube/v3/channels?part=id&forHandle=%40caf%C3%A9%20cr%C3%A8me&key=k`],
    ['the key is inserted as stored', '/youtube/v3/channels', [['part', 'id'], ['id', 'UC1']], 'a b&c=d', `${ROOT}/youtube/v3/channels?part=id&id=UC1&key=a b&c=d`],
  ])('%s', (_label, path, query, key, expected) => {
    setYouTubeEnvironment({ youtubeRoot: ROOT })
    expect(youtubeRequestUrl(path, query, key)).toBe(expected)
  })
})

describe('sendYouTubeRequest', () => {
  const search = `${ROOT}/youtube/v3/search?part=snippet&key=k`
  const videos = `${ROOT}/youtube/v3/videos?part=statistics&id=x&key=k`

  it('reads a success body as data and counts 100 units per search, 1 per other request', async () => {
    const fake = fakeFetch({ [search]: { body: { items: [] } }, [videos]: { body: { items: [{ id: 'x' }] } } })
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    const meter = newQuotaMeter()
    expect(await sendYouTubeRequest(search, meter)).toEqual({ ok: true, status: 200, data: { items: [] } })
    expect(await sendYouTubeRequest(videos, meter)).toEqual({ ok: true, status: 200, data: { items: [{ id: 'x' }] } })
    expect(meter).toEqual({ units: 101, searchCalls: 1, searchQuotaExceeded: false })
  })

  it.each<[string, { status: number; statusText?: string; body?: unknown; text?: string }, string, string]>([
    ['quota exceeded', { status: 403, body: quotaExceeded }, quotaExceeded.error.message, 'quotaExceeded'],
    ['invalid key', { status: 400, body: keyInvalid }, 'API key not valid. Please pass a valid API key.', 'keyInvalid'],
    ['API not enabled', { status: 403, body: apiDisabled }, apiDisabled.error.message, 'accessNotConfigured'],
    ['a body that is not JSON', { status: 502, statusText: 'Bad Gateway', text: '<html>upstream</html>' }, 'Bad Gateway', ''],
    ['an empty message', { status: 500, body: { error: { message: '' } } }, 'Internal Server Error', ''],
    ['JSON without an error member', { status: 404, body: [1, 2] }, 'Not Found', ''],
  ])('a non-success answer (%s) gives the message to prefix', async (_label, answer, message, reason) => {
    const fake = fakeFetch({ [search]: answer })
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    const meter = newQuotaMeter()
    const result = await sendYouTubeRequest(search, meter)
    expect(result).toEqual({ ok: false, status: answer.status, message, reason })
    expect(meter.units).toBe(100)
    expect(meter.searchQuotaExceeded).toBe(reason === 'quotaExceeded')
    if (!result.ok) expect(new YouTubeApiError('YouTube API Error: ', result).message).toBe(`YouTube API Error: ${message}`)
  })

  it('counts a request that fails at the network level, and raises the failure', async () => {
    const failure = new TypeError('Failed to fetch')
    const fake = fakeFetch({ [videos]: failure })
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    const meter = newQuotaMeter()
    await expect(sendYouTubeRequest(videos, meter)).rejects.toBe(failure)
    expect(meter).toEqual({ units: 1, searchCalls: 0 })
  })

  it('raises on a success body that is not JSON', async () => {
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fakeFetch({ [videos]: { text: 'not json' } }).fetch })
    await expect(sendYouTubeRequest(videos)).rejects.toBeInstanceOf(SyntaxError)
  })
})

describe('countAt', () => {
  it.each<[unknown, number]>([
    [{ statistics: { viewCount: '1234567' } }, 1234567],
    [{ statistics: { viewCount: '0012' } }, 12],
    [{ statistics: { viewCount: '' } }, 0],
    [{ statistics: {} }, 0],
    [{}, 0],
    [{ statistics: { viewCount: 'many' } }, 0],
    [{ statistics: { viewCount: 42 } }, 42],
  ])('%j → %d', (value, expected) => {
    expect(countAt(value, 'statistics.viewCount')).toBe(expected)
  })
})

describe('resolveChannelId', () => {
  const lookUp = (handle: string) => `${ROOT}/youtube/v3/channels?part=id&forHandle=${encodeURIComponent(handle)}&key=k`
  const found = { body: { kind: 'youtube#channelListResponse', items: [{ kind: 'youtube#channel', id: 'UCfound0000000000000000' }] } }

  it.each<[string, string, string | undefined, string[]]>([
    ['a 24-character id beginning "UC", even one naming no channel', '  UCxxxxxxxxxxxxxxxxxxxxxx ', 'UCxxxxxxxxxxxxxxxxxxxxxx', []],
    ['23 characters beginning "UC" is a handle', 'UCxxxxxxxxxxxxxxxxxxxxx', 'UCfound0000000000000000', [lookUp('UCxxxxxxxxxxxxxxxxxxxxx')]],
    ['25 characters beginning "UC" is a handle', 'UCxxxxxxxxxxxxxxxxxxxxxxx', 'UCfound0000000000000000', [lookUp('UCxxxxxxxxxxxxxxxxxxxxxxx')]],
    ['lower-case "uc" is a handle', 'ucxxxxxxxxxxxxxxxxxxxxxx', 'UCfound0000000000000000', [lookUp('ucxxxxxxxxxxxxxxxxxxxxxx')]],
    ['a handle with its at-sign', '@moonbrick', 'UCfound0000000000000000', [lookUp('moonbrick')]],
    ['the same handle without it', 'moonbrick', 'UCfound0000000000000000', [lookUp('moonbrick')]],
    ['two at-signs keep one', '@@moonbrick', 'UCfound0000000000000000', [lookUp('@moonbrick')]],
    ['only spaces', '   ', undefined, []],
  ])('%s', async (_label, input, expected, urls) => {
    const fake = fakeFetch(Object.fromEntries(urls.map((url) => [url, found])))
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    expect(await resolveChannelId(input, 'k')).toBe(expected)
    expect(fake.urls).toEqual(urls)
  })

  it.each<[string, ConstructorParameters<typeof Error>[0] | { status?: number; body?: unknown; text?: string }]>([
    ['no items', { body: { kind: 'youtube#channelListResponse', pageInfo: { totalResults: 0, resultsPerPage: 5 } } }],
    ['an error answer', { status: 400, body: keyInvalid }],
    ['an unreadable body', { text: '<html>' }],
    ['an item without an id', { body: { items: [{}] } }],
  ])('yields nothing for %s', async (_label, answer) => {
    const fake = fakeFetch({ [lookUp('ghost')]: answer as never })
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    expect(await resolveChannelId('@ghost', 'k')).toBeUndefined()
  })

  it('yields nothing on a network failure, counting the look-up on a meter it is given', async () => {
    const fake = fakeFetch({ [lookUp('ghost')]: new TypeError('Failed to fetch') })
    setYouTubeEnvironment({ youtubeRoot: ROOT, fetch: fake.fetch })
    const meter = newQuotaMeter()
    expect(await resolveChannelId('ghost', 'k', meter)).toBeUndefined()
    expect(meter.units).toBe(1)
  })
})
