import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  analyzeSingleVideo,
  buildDemoCreatorVideos,
  defaultFloppedDiagnostic,
  fetchCreatorChannelVideos,
  floppedDiagnosticPrompt,
  parseVideoId,
  runFloppedDiagnostic,
  trueMedian,
} from '@/lib/creatorAnalysis'
import { setGenerativeEnvironment } from '@/lib/generative'
import type { VideoRecord } from '@/lib/nicheTypes'
import { newQuotaMeter, setYouTubeEnvironment } from '@/lib/youtube'
import { fakeFetch, type FakeFetch, type Route } from './support/fakeFetch'
import { geminiText, geminiUrl } from './support/geminiAnswers'
import { channelItem, KEY, list, ok, playlistItem, url, videoItem } from './support/youtubeAnswers'
import keyInvalid from './fixtures/youtube/error-key-invalid.json'

const NOW = new Date('2026-06-15T12:00:00.000Z')
const DAY = 86_400_000
const GEMINI = geminiUrl('GEM')
let fake: FakeFetch
let warn = vi.fn()

function serve(routes: Record<string, Route>): FakeFetch {
  fake = fakeFetch(routes)
  warn = vi.fn()
  setYouTubeEnvironment({ fetch: fake.fetch, now: () => NOW, warn })
  setGenerativeEnvironment({ fetch: fake.fetch })
  return fake
}

beforeEach(() => serve({}))
afterEach(() => {
  setYouTubeEnvironment()
  setGenerativeEnvironment()
})

describe('parseVideoId', () => {
  it.each<[string, string | undefined]>([
    ['dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['  dQw4w9WgXcQ  ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?feature=share&v=a-b_c1234XY&t=10s', 'a-b_c1234XY'],
    ['https://youtu.be/dQw4w9WgXcQ?si=abc', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/embed/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtube.com/shorts/dQw4w9WgXcQ?feature=share', 'dQw4w9WgXcQ'],
    // Eleven id characters are taken whatever follows them.
    ['https://youtu.be/dQw4w9WgXcQextra', 'dQw4w9WgXcQ'],
    // The "v=" form comes first even when a short link appears earlier in the text.
    ['https://youtu.be/AAAAAAAAAAA?v=BBBBBBBBBBB', 'BBBBBBBBBBB'],
    ['https://www.youtube.com/watch?xv=dQw4w9WgXcQ', undefined],
    ['dQw4w9WgXc', undefined],
    ['dQw4w9WgXcQQ', undefined],
    ['https://www.youtube.com/channel/UC_x5XG1OV2P6uZZ5FSM9Ttw', undefined],
    ['https://www.youtube.com/watch?v=short', undefined],
    ['   ', undefined],
    ['', undefined],
  ])('%j → %j', (input, expected) => {
    expect(parseVideoId(input)).toBe(expected)
  })
})

describe('analyzeSingleVideo', () => {
  const ID = 'dQw4w9WgXcQ'

  it.each<[number, number]>([
    [10_000, 28_000],
    [100, 1_000],
    [357, 1_000],
    [358, 1_002],
  ])('a video with %d views gets the baseline %d and the fixed ratio 0.35', async (views, baseline) => {
    serve({ [url.singleVideo(ID)]: ok(list('video', [videoItem(ID, 'UCme', views, { title: 'My flop', channelTitle: 'Me' })])) })
    const meter = newQuotaMeter()
    expect(await analyzeSingleVideo(`https://youtu.be/${ID}`, KEY, { meter })).toEqual<VideoRecord>({
      id: ID,
      title: 'My flop',
      channelId: 'UCme',
      channelTitle: 'Me',
      publishedAt: '2026-06-01T10:00:00Z',
      views,
      medianChannelViews: baseline,
      outlierRatio: 0.35,
      thumbnailUrl: `https://i.ytimg.com/vi/${ID}/hqdefault.jpg`,
      isBreakout: false,
      performanceCategory: 'underperformer',
    })
    expect(fake.urls).toEqual([url.singleVideo(ID)])
    expect(meter.units).toBe(1)
  })

  it('fills the missing fields with their defaults', async () => {
    serve({ [url.singleVideo(ID)]: ok(list('video', [{ kind: 'youtube#video', id: ID, snippet: { thumbnails: { medium: { url: 'm' } } } }])) })
    expect(await analyzeSingleVideo(ID, KEY)).toMatchObject({
      title: 'Target Video',
      channelId: '',
      channelTitle: 'Target Channel',
      publishedAt: NOW.toISOString(),
      views: 0,
      medianChannelViews: 1000,
      thumbnailUrl: 'm',
    })
  })

  it.each<[string, string, string, Route | undefined, string]>([
    ['no id can be parsed (checked before the key)', 'https://example.com', '', undefined, 'Invalid YouTube video link or ID provided.'],
    ['the key is empty', ID, '', undefined, 'YouTube API Key is required to analyze single video details.'],
    ['the answer is not a success', ID, KEY, { status: 400, body: keyInvalid }, 'YouTube API Error: API key not valid. Please pass a valid API key.'],
    ['the answer has no items', ID, KEY, ok({ kind: 'youtube#videoListResponse', items: [] }), `Video not found or is private (ID: ${ID}).`],
    ['the request fails at the network level', ID, KEY, new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('raises when %s', async (_label, input, key, answer, message) => {
    serve(answer === undefined ? {} : { [url.singleVideo(ID)]: answer })
    await expect(analyzeSingleVideo(input, key)).rejects.toThrow(message)
    if (answer === undefined) expect(fake.urls).toEqual([])
  })
})

describe('trueMedian', () => {
  it.each<[number[], number]>([
    [[100, 200, 300, 1000], 250],
    [[10, 20, 30, 40], 25],
    [[1, 2], 2],
    [[5, 1, 3], 3],
    [[0, 0, 0], 1],
    [[7], 7],
  ])('%j → %d', (views, expected) => {
    expect(trueMedian(views)).toBe(expected)
  })
})

describe('fetchCreatorChannelVideos', () => {
  const ME = 'UCmmmmmmmmmmmmmmmmmmmmmm'

  function channel(views: number[]): Record<string, Route> {
    const ids = views.map((_, i) => `vid${i}`)
    return {
      [url.handle('me')]: ok(list('channel', [{ kind: 'youtube#channel', id: ME }])),
      [url.creatorChannel(ME)]: ok(list('channel', [channelItem(ME, 'UUme', '5000', 'My Channel')])),
      [url.creatorUploads('UUme')]: ok(list('playlistItem', ids.map((id) => playlistItem(id, true)))),
      [url.creatorStats(ids)]: ok(list('video', ids.map((id, i) => videoItem(id, ME, views[i])))),
    }
  }

  it('scores the latest uploads against their true median', async () => {
    serve(channel([100, 200, 300, 1000]))
    const meter = newQuotaMeter()
    const result = await fetchCreatorChannelVideos(' @me ', KEY, { meter })
    expect(fake.urls).toEqual([url.handle('me'), url.creatorChannel(ME), url.creatorUploads('UUme'), url.creatorStats(['vid0', 'vid1', 'vid2', 'vid3'])])
    expect(meter.units).toBe(4)
    expect(result.channelTitle).toBe('My Channel')
    expect(result.medianViews).toBe(250)
    expect(result.videos.map((v) => [v.outlierRatio, v.performanceCategory, v.isBreakout])).toEqual([
      [0.4, 'underperformer', false],
      [0.8, 'median', false],
      [1.2, 'median', false],
      [4, 'breakout', true],
    ])
    expect(result.videos[0]).toEqual<VideoRecord>({
      id: 'vid0',
      title: 'Video vid0',
      channelId: ME,
      channelTitle: 'My Channel',
      publishedAt: '2026-06-01T10:00:00Z',
      views: 100,
      medianChannelViews: 250,
      outlierRatio: 0.4,
      thumbnailUrl: 'https://i.ytimg.com/vi/vid0/hqdefault.jpg',
      isBreakout: false,
      performanceCategory: 'underperformer',
    })
  })

  it.each<[number[], number[], string[]]>([
    [[0, 0, 0], [0, 0, 0], ['underperformer', 'underperformer', 'underperformer']],
    [[74, 100, 175], [0.74, 1, 1.75], ['underperformer', 'median', 'breakout']],
    [[75, 100, 174], [0.75, 1, 1.74], ['median', 'median', 'median']],
  ])('views %j give ratios %j', async (views, ratios, categories) => {
    serve(channel(views))
    const result = await fetchCreatorChannelVideos('@me', KEY)
    expect(result.videos.map((v) => v.outlierRatio)).toEqual(ratios)
    expect(result.videos.map((v) => v.performanceCategory)).toEqual(categories)
  })

  it('uses the handle as title when the channel has none, and the 11-character id as is', async () => {
    const routes = channel([5])
    delete routes[url.handle('me')]
    routes[url.creatorChannel(ME)] = ok(list('channel', [channelItem(ME, 'UUme', undefined, null)]))
    serve(routes)
    const result = await fetchCreatorChannelVideos(ME, KEY)
    expect(result.channelTitle).toBe(ME)
    expect(fake.urls[0]).toBe(url.creatorChannel(ME))
  })

  const mutations: [string, (r: Record<string, Route>) => void, number][] = [
    ['the handle does not resolve', (r) => void (r[url.handle('me')] = ok(list('channel', []))), 1],
    ['the channel answer fails', (r) => void (r[url.creatorChannel(ME)] = { status: 403, body: keyInvalid }), 2],
    ['the channel answer is empty', (r) => void (r[url.creatorChannel(ME)] = ok(list('channel', []))), 2],
    ['the channel has no uploads playlist', (r) => void (r[url.creatorChannel(ME)] = ok(list('channel', [channelItem(ME, undefined)]))), 2],
    ['the uploads answer fails', (r) => void (r[url.creatorUploads('UUme')] = { status: 404, text: '' }), 3],
    ['the uploads have no video ids', (r) => void (r[url.creatorUploads('UUme')] = ok(list('playlistItem', [playlistItem('x')]))), 3],
    ['the statistics answer fails', (r) => void (r[url.creatorStats(['vid0', 'vid1'])] = { status: 500, body: {} }), 4],
    ['the statistics answer is empty', (r) => void (r[url.creatorStats(['vid0', 'vid1'])] = ok({})), 4],
  ]

  it.each(mutations)('falls back to the demo videos silently when %s', async (_label, change, sent) => {
    const routes = channel([1, 2])
    change(routes)
    serve(routes)
    expect(await fetchCreatorChannelVideos('@me', KEY)).toEqual(buildDemoCreatorVideos('@me'))
    expect(fake.urls).toHaveLength(sent)
    expect(warn).not.toHaveBeenCalled()
  })

  it.each<[string, Route]>([
    ['a network failure', new TypeError('Failed to fetch')],
    ['an unreadable answer', { text: '<html>' }],
  ])('falls back with the warning after %s', async (_label, answer) => {
    serve({ ...channel([1]), [url.creatorChannel(ME)]: answer })
    expect(await fetchCreatorChannelVideos('@me', KEY)).toEqual(buildDemoCreatorVideos('@me'))
    expect(warn).toHaveBeenCalledWith('API fetchCreatorChannelVideos warning, falling back to mock:', expect.any(Error))
  })

  it('gives the demo videos without a key, under "@viravodudor" for an empty handle, sending nothing', async () => {
    const photo = (id: string) => `https://images.unsplash.com/${id}?auto=format&fit=crop&w=600&q=80`
    const at = (days: number) => new Date(NOW.getTime() - days * DAY).toISOString()
    const base = { channelId: 'UC_rurivirad', channelTitle: '@viravodudor', medianChannelViews: 420 }
    expect(await fetchCreatorChannelVideos('  ', '')).toEqual({
      channelTitle: '@viravodudor',
      medianViews: 420,
      videos: [
        { ...base, id: 'xn9PBWKoaV8', title: 'Rurivirad OS: New builder is illegal how fast it makes animations', publishedAt: at(3), views: 13, outlierRatio: 0.03, isBreakout: false, performanceCategory: 'underperformer', thumbnailUrl: photo('photo-1618005182384-a83a8bd57fbe') },
        { ...base, id: 'mock_vid_2', title: 'How I Built a Full Stack Video Engine in 48 Hours', publishedAt: at(7), views: 89, outlierRatio: 0.21, isBreakout: false, performanceCategory: 'underperformer', thumbnailUrl: photo('photo-1550745165-9bc0b252726f') },
        { ...base, id: 'mock_vid_3', title: 'Stop Using Cloud Renderers: Local ChaCha20 + WebGPU Architecture', publishedAt: at(14), views: 520, outlierRatio: 1.24, isBreakout: false, performanceCategory: 'median', thumbnailUrl: photo('photo-1526374965328-7f61d4dc18c5') },
        { ...base, id: 'mock_vid_4', title: 'The $0 Rurovadiz Creator Stack (No Subscriptions Required)', publishedAt: at(21), views: 3840, outlierRatio: 9.14, isBreakout: true, performanceCategory: 'breakout', thumbnailUrl: photo('photo-1579546929518-9e396f3cc809') },
        { ...base, id: 'mock_vid_5', title: 'My Video Workflow Tutorial 2026', publishedAt: at(28), views: 45, outlierRatio: 0.11, isBreakout: false, performanceCategory: 'underperformer', thumbnailUrl: photo('photo-1518770660439-4636190af475') },
      ],
    })
    expect(fake.urls).toEqual([])
  })
})

describe('runFloppedDiagnostic', () => {
  const flop: VideoRecord = {
    id: 'dQw4w9WgXcQ',
    title: 'My "Big" Launch',
    channelId: 'UCme',
    channelTitle: 'Me & Co',
    publishedAt: '2026-06-01T10:00:00Z',
    views: 137,
    medianChannelViews: 0,
    outlierRatio: 0.1,
    thumbnailUrl: '',
    isBreakout: false,
    performanceCategory: 'underperformer',
  }
  const answer = geminiText

  it('asks with the exact prompt', () => {
    expect(floppedDiagnosticPrompt(flop)).toBe(
      'You are an elite YouTube Video Post-Mortem & 10k+ Views Reconstruction Coach.\n' +
        'TARGET VIDEO UNDERPERFORMED AT 137 VIEWS (Channel Median Benchmark: 420 views):\n' +
        'Title: "My "Big" Launch"\n' +
        'Channel: "Me & Co"\n' +
        '\n' +
        'Return JSON ONLY with 4 keys:\n' +
        '1. "rootCauses": (Array of 3 specific empirical reasons why this title/topic flopped vs channel median)\n' +
        '2. "remakeAngles": (Array of 5 high-CTR title hooks designed to hit 10k+ views)\n' +
        '3. "hookScript": (30s retention hook script: [0:00-0:05] Hook... [0:05-0:15] Intercept... [0:15-0:30] Payoff...)\n' +
        '4. "thumbnailConcept": (Visual thumbnail concept description max 1 sentence)',
    )
    expect(floppedDiagnosticPrompt({ ...flop, medianChannelViews: 900 })).toContain('(Channel Median Benchmark: 900 views):')
  })

  it('gives the defaults without a Gemini key and sends nothing', async () => {
    const onGeminiCall = vi.fn()
    expect(await runFloppedDiagnostic(flop, KEY, '', { onGeminiCall })).toEqual({
      targetVideo: flop,
      rootCauses: [
        'Generic title without curiosity interrupt or high-stakes payoff.',
        'Low visual contrast thumbnail lacking focal contrast ring.',
        'Slow 15-second opening without instant value proposition.',
      ],
      remakeAngles: [
        'I Replaced My "Big" Launch With a $0 BYOK Engine',
        'Why Nobody Watched My "Big" Launch (And How I Fixed It)',
        'How to Get 10,000+ Views on Me & Co Strategy',
        'The 1 Secret YouTube Trick Behind My "Big" Launch',
        'Remaking My Flop Video Into a 10K View Breakout',
      ],
      hookScript:
        '[0:00-0:05] My last video flopped. Here is why...\n[0:05-0:15] In the next 30 seconds, I am changing everything...\n[0:15-0:30] Here is the exact proof.',
      thumbnailConcept: 'High contrast Amber focal ring. Text: "REMAKING MY FLOP VIDEO".',
    })
    expect(fake.urls).toEqual([])
    expect(onGeminiCall).not.toHaveBeenCalled()
  })

  it('sends the prompt once and takes every qualifying field of the answer', async () => {
    serve({
      [GEMINI]: answer(
        'Here it is:\n```json\n{"rootCauses": ["a", "b"], "remakeAngles": [], "hookScript": "[0:00] New", "thumbnailConcept": "Red arrow."}\n```',
      ),
    })
    const onGeminiCall = vi.fn()
    const result = await runFloppedDiagnostic(flop, KEY, 'GEM', { onGeminiCall })
    expect(result).toEqual({ targetVideo: flop, rootCauses: ['a', 'b'], remakeAngles: [], hookScript: '[0:00] New', thumbnailConcept: 'Red arrow.' })
    expect(fake.requests).toHaveLength(1)
    expect(JSON.parse(fake.requests[0]?.body ?? '')).toEqual({ contents: [{ parts: [{ text: floppedDiagnosticPrompt(flop) }] }] })
    expect(onGeminiCall).toHaveBeenCalledTimes(1)
  })

  it.each<[string, string, Partial<ReturnType<typeof defaultFloppedDiagnostic>>]>([
    ['rootCauses as a single string', '{"rootCauses": "too long", "remakeAngles": ["x"], "hookScript": "h", "thumbnailConcept": "t"}', { remakeAngles: ['x'], hookScript: 'h', thumbnailConcept: 't' }],
    ['empty texts', '{"hookScript": "", "thumbnailConcept": ""}', {}],
    ['texts that are not strings', '{"hookScript": 5, "thumbnailConcept": {"a": 1}}', {}],
    ['a bare array without braces', '["a", "b"]', {}],
    ['an object inside an array, cut out by the braces', '[{"rootCauses": ["x"]}]', { rootCauses: ['x'] }],
    ['no braces at all', 'I cannot help with that.', {}],
  ])('keeps the defaults field by field for %s', async (_label, text, taken) => {
    serve({ [GEMINI]: answer(text) })
    expect(await runFloppedDiagnostic(flop, KEY, 'GEM')).toEqual({ ...defaultFloppedDiagnostic(flop), ...taken })
    expect(warn).not.toHaveBeenCalled()
  })

  it('keeps the defaults without a warning on a non-success answer', async () => {
    serve({ [GEMINI]: { status: 429, body: { error: { message: 'Resource exhausted' } } } })
    expect(await runFloppedDiagnostic(flop, KEY, 'GEM')).toEqual(defaultFloppedDiagnostic(flop))
    expect(warn).not.toHaveBeenCalled()
  })

  it.each<[string, Route]>([
    ['unparsable JSON', answer('{"rootCauses": [1, 2,]}')],
    ['two objects', answer('{"a": 1} then {"b": 2}')],
    ['a network failure', new TypeError('Failed to fetch')],
  ])('logs the warning and keeps the defaults for %s', async (_label, route) => {
    serve({ [GEMINI]: route })
    expect(await runFloppedDiagnostic(flop, KEY, 'GEM')).toEqual(defaultFloppedDiagnostic(flop))
    expect(warn).toHaveBeenCalledWith('Gemini diagnostic fetch warning:', expect.any(Error))
  })

  it('analyses a link first, and raises what the analysis raises', async () => {
    serve({ [url.singleVideo('dQw4w9WgXcQ')]: ok(list('video', [videoItem('dQw4w9WgXcQ', 'UCme', 10_000)])) })
    const result = await runFloppedDiagnostic('https://www.youtube.com/watch?v=dQw4w9WgXcQ', KEY, '')
    expect(result.targetVideo).toMatchObject({ id: 'dQw4w9WgXcQ', medianChannelViews: 28_000, outlierRatio: 0.35 })
    await expect(runFloppedDiagnostic('nope', KEY, 'GEM')).rejects.toThrow('Invalid YouTube video link or ID provided.')
  })
})
