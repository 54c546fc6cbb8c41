import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  brandDnaPrompt,
  buildBrandDna,
  buildFallbackNiches,
  formatSubscriberText,
  parseChannelInput,
  personaFromKeywords,
  titleQueryWords,
} from '@/lib/brandDna'
import { setGenerativeEnvironment } from '@/lib/generative'
import { setYouTubeEnvironment } from '@/lib/youtube'
import { fakeFetch, type FakeFetch, type Route } from './support/fakeFetch'
import { geminiText, geminiUrl } from './support/geminiAnswers'

const YT = 'https://yt.test'
const GEMINI = 'https://gemini.test'
const CHANNEL_PART = 'part=snippet,brandingSettings,statistics,contentDetails'
const byHandle = (handle: string, key = 'yt-key') => `${YT}/youtube/v3/channels?${CHANNEL_PART}&forHandle=${handle}&key=${key}`
const byId = (id: string, key = 'yt-key') => `${YT}/youtube/v3/channels?${CHANNEL_PART}&id=${id}&key=${key}`
const uploadsUrl = (playlist: string, key = 'yt-key') =>
  `${YT}/youtube/v3/playlistItems?part=snippet&playlistId=${playlist}&maxResults=8&key=${key}`
const GEMINI_URL = geminiUrl('gm-key', GEMINI)

const CHANNEL_ID = 'UCabcdefghijklmnopqrstuv'

function channelAnswer(fields: { title?: string; description?: string; subscribers?: string; uploads?: string; medium?: string; small?: string } = {}) {
  return {
    body: {
      items: [
        {
          id: CHANNEL_ID,
          snippet: {
            title: fields.title ?? 'Pixel Forge',
            description: fields.description ?? '',
            thumbnails: {
              ...(fields.medium ? { medium: { url: fields.medium } } : {}),
              ...(fields.small ? { default: { url: fields.small } } : {}),
            },
          },
          statistics: fields.subscribers === undefined ? {} : { subscriberCount: fields.subscribers },
          contentDetails: fields.uploads ? { relatedPlaylists: { uploads: fields.uploads } } : {},
        },
      ],
    },
  }
}

function uploadsAnswer(titles: string[]) {
  return { body: { items: titles.map((title) => ({ snippet: { title } })) } }
}

let fake: FakeFetch

function serve(routes: Record<string, Route>) {
  fake = fakeFetch(routes)
  setYouTubeEnvironment({ youtubeRoot: YT, fetch: fake.fetch })
  setGenerativeEnvironment({ geminiRoot: GEMINI, fetch: fake.fetch })
}

beforeEach(() => serve({}))
afterEach(() => {
  setYouTubeEnvironment()
  setGenerativeEnvironment()
  vi.restoreAllMocks()
})

describe('parseChannelInput', () => {
  it.each([
    ['@creator', 'creator', ''],
    ['  creator  ', 'creator', ''],
    ['@@double', '@double', ''],
    ['https://www.youtube.com/@SomeName', 'SomeName', ''],
    ['youtube.com/@name/videos', 'name', ''],
    ['https://youtube.com/@name?si=abc123', 'name', ''],
    [`https://www.youtube.com/channel/${CHANNEL_ID}`, `https://www.youtube.com/channel/${CHANNEL_ID}`, CHANNEL_ID],
    [`https://m.youtube.com/channel/${CHANNEL_ID}/featured`, `https://m.youtube.com/channel/${CHANNEL_ID}/featured`, CHANNEL_ID],
    // A /channel/ link without an id is no id; the link stays the handle.
    ['https://youtube.com/channel/', 'https://youtube.com/channel/', ''],
    [CHANNEL_ID, CHANNEL_ID, ''],
  ])('%s → handle %s, id %s', (input, handle, channelId) => {
    expect(parseChannelInput(input)).toEqual({ handle, channelId })
  })
})

describe('formatSubscriberText', () => {
  it.each([
    [1_250_000, '1.3M Subs'],
    [1_000_000, '1.0M Subs'],
    [1_049_999, '1.0M Subs'],
    [1_050_000, '1.1M Subs'],
    [12_345_678, '12.3M Subs'],
    [999_999, '1000K Subs'],
    [45_000, '45K Subs'],
    [1_500, '2K Subs'],
    [1_499, '1K Subs'],
    [400, '0K Subs'],
    [500, '1K Subs'],
    [0, '0K Subs'],
  ])('%i reads %s', (count, text) => {
    expect(formatSubscriberText(count)).toBe(text)
  })
})

describe('keyword rules', () => {
  it.each([
    ['my daily ai workflow', 'AI Automation, Coding & Software Development'],
    ['ai_tools channel', 'AI Automation, Coding & Software Development'],
    // Inside other words the keywords do not count.
    ['she said the brain remains', 'Pixel Content & Creator Workflows'],
    ['painting and decoding old maps', 'Pixel Content & Creator Workflows'],
    ['Color  Grading secrets', 'DaVinci Resolve, Fusion VFX & Video Post-Production'],
    ['building a second brain', 'Productivity Systems, Deep Work & Solopreneur Business'],
    ['a secondbrain app', 'Pixel Content & Creator Workflows'],
    // The first rule in table order wins over later ones.
    ['python for money', 'AI Automation, Coding & Software Development'],
    ['the sovereign coder learns rust', 'Rurivirad OS, Rurovadiz Creator Tech & Systems'],
    ['CRYPTO weekly', 'Personal Finance, Crypto & Wealth Building'],
  ])('%s → %s', (corpus, positioning) => {
    expect(personaFromKeywords(corpus, 'Pixel', '').nichePositioning).toBe(positioning)
  })

  it('replaces all three values with the matched rule', () => {
    expect(personaFromKeywords('davinci resolve tips', 'X', 'desc')).toEqual({
      nichePositioning: 'DaVinci Resolve, Fusion VFX & Video Post-Production',
      voiceTone: 'Educational Storyteller',
      targetAudience: 'Video Editors, Filmmakers & Creators',
    })
  })

  it('defaults depend on whether the channel has a description', () => {
    expect(personaFromKeywords('cats', 'Cat Land', 'cute cats')).toEqual({
      nichePositioning: 'Cat Land & Core Niche',
      voiceTone: 'Conversational & Storytelling',
      targetAudience: 'Subscribers, Creators & Passionate Community',
    })
    expect(personaFromKeywords('cats', 'Cat Land', '').nichePositioning).toBe('Cat Land Content & Creator Workflows')
  })
})

describe('brandDnaPrompt', () => {
  it('is the fixed prompt byte for byte', () => {
    const expected = `You are an elite YouTube Rurovadiz Channel Strategist.
Analyze this REAL creator's channel and recent uploads:
Title: "Pixel Forge"
Handle: "@pixelforge"
Description: "We build "things"
on two lines"
Recent Video Uploads: ["First upload","Quote \\"here\\""]

Return JSON ONLY with 4 fields:
1. "nichePositioning": (Concise 4-6 word description of their real content niche)
2. "voiceTone": (Must be one of: "Fast-Paced & Direct", "Analytical & Data-Driven", "Conversational & Storytelling", "Provocative & Contrarian")
3. "targetAudience": (Concise 4-6 word description of their audience avatar)
4. "dynamicNiches": (Array of 4-6 high-potential competitor sub-niches derived directly from their real video topics. Each item MUST have:
   - "id": string (e.g. "niche-1")
   - "label": string (e.g. "DaVinci Resolve 19 Fusion VFX Workflows")
   - "query": string (precise YouTube search query for finding viral competitor outliers, e.g. "DaVinci Resolve Fusion VFX")
   - "icon": string (Lucide icon name like "film", "palette", "bot", "code-2", "zap", "trending-up", "sparkles")
   - "category": string (2-3 words, e.g. "VFX & Motion")
   - "description": string (1 concise sentence explaining the competitor outlier angle)
)`
    expect(brandDnaPrompt('Pixel Forge', 'pixelforge', 'We build "things"\non two lines', ['First upload', 'Quote "here"'])).toBe(expected)
  })

  it('writes no titles as an empty array', () => {
    expect(brandDnaPrompt('T', 'h', '', [])).toContain('\nRecent Video Uploads: []\n')
  })
})

describe('buildFallbackNiches', () => {
  it('without titles gives the four templates, ids from the base name with its spaces', () => {
    const niches = buildFallbackNiches('', 'my_channel', [])
    expect(niches.map((n) => n.id)).toEqual(['dyn-my channel-1', 'dyn-my channel-2', 'dyn-my channel-3', 'dyn-my channel-4'])
    expect(niches.map((n) => n.query)).toEqual([
      'my channel Outliers',
      'my channel Beginner to Pro',
      'my channel Best Tools',
      'my channel Mistakes to Avoid',
    ])
    expect(niches.map((n) => n.icon)).toEqual(['flame', 'sparkles', 'bot', 'alert-triangle'])
    expect(niches.map((n) => n.category)).toEqual(['Core Niche', 'Tutorials', 'Tools & Speed', 'Contrarian Truths'])
    expect(niches[0]).toMatchObject({
      label: 'my channel Viral Outliers & Case Studies',
      description: 'High-performing viral outlier videos and breakout topics dominating my channel.',
    })
    expect(niches[2]!.label).toBe('Top Tools & Software for my channel')
  })

  it('removes the first "@" only and turns ".", "_" and "-" into spaces', () => {
    const [first] = buildFallbackNiches('', '@a.b-c_d@e', [])
    expect(first!.id).toBe('dyn-a b c d@e-1')
  })

  it('names the creator "Creator" when title and handle are empty', () => {
    expect(buildFallbackNiches('', '', [])[0]!.query).toBe('Creator Outliers')
  })

  it('builds one niche per recent title, at most six, with the k-th icon and category', () => {
    const titles = Array.from({ length: 8 }, (_, i) => `Upload number ${i + 1} about gardening`)
    const niches = buildFallbackNiches('Green Thumb', 'green', titles)
    expect(niches.map((n) => n.id)).toEqual(['dyn-real-1', 'dyn-real-2', 'dyn-real-3', 'dyn-real-4', 'dyn-real-5', 'dyn-real-6'])
    expect(niches.map((n) => n.icon)).toEqual(['film', 'sparkles', 'palette', 'code', 'bot', 'zap'])
    expect(niches.map((n) => n.category)).toEqual([
      'Deep Dive',
      'Workflows & Tools',
      'Core Topic',
      'Technique & Mastery',
      'Case Studies',
      'Strategy & Scale',
    ])
    expect(niches[0]).toMatchObject({
      label: 'Upload number 1 about gardening',
      query: 'Upload number about gardening',
      description: 'Discovered from recent uploads: Competitor radar and outlier opportunities for "Upload number about gardening".',
    })
  })

  it.each([
    ['How I Built My First SaaS in 7 Days!', 'Built First SaaS'],
    ['The Best Video of ALL time', 'time'],
    ['Rust + WASM: a guide (2026)', 'Rust WASM guide'],
    ['my-first_app ships', 'my-first_app ships'],
  ])('query words of %s are %s', (title, words) => {
    expect(titleQueryWords(title)).toBe(words)
  })

  it('falls back to "{name} Tutorial" when the query words are three characters or fewer', () => {
    const [stops, short] = buildFallbackNiches('Chef Mo', 'chefmo', ['How to cook in 10 minutes with you', 'The best of the best'])
    // "cook" is four characters, so it stands.
    expect(stops!.query).toBe('cook')
    expect(short!.query).toBe('Chef Mo Tutorial')
  })

  it('cuts a label longer than 48 characters to 45 and "..." without splitting an emoji', () => {
    const exactly48 = 'x'.repeat(48)
    const long = `${'y'.repeat(44)}🚀 and more words`
    const [a, b] = buildFallbackNiches('T', 't', [exactly48, long])
    expect(a!.label).toBe(exactly48)
    expect(b!.label).toBe(`${'y'.repeat(44)}🚀...`)
  })
})

describe('buildBrandDna', () => {
  it('@creator without keys: rule-based profile and the four templates, no request', async () => {
    const result = await buildBrandDna('@creator', '', '')
    expect(fake.urls).toEqual([])
    expect(result).toMatchObject({
      channelHandle: '@creator',
      channelTitle: 'Creator',
      avatarUrl: '',
      subscriberCount: '10K+ Subs',
      nichePositioning: 'Creator Content & Creator Workflows',
      voiceTone: 'Conversational & Storytelling',
      targetAudience: 'Subscribers, Creators & Passionate Community',
      recommendedTones: ['Fast-Paced & Direct', 'Analytical & Data-Driven', 'Conversational & Storytelling', 'Provocative & Contrarian'],
      quotaUnitsConsumed: 0,
      geminiCallsMade: 0,
    })
    expect(result.dynamicNiches.map((n) => n.id)).toEqual(['dyn-creator-1', 'dyn-creator-2', 'dyn-creator-3', 'dyn-creator-4'])
    expect(result.dynamicNiches.every((n) => n.query.startsWith('Creator'))).toBe(true)
  })

  it('my_channel keeps the underscore in the title and a space in the ids', async () => {
    const result = await buildBrandDna('my_channel', '', '')
    expect(result.channelTitle).toBe('My_channel')
    expect(result.channelHandle).toBe('@my_channel')
    expect(result.dynamicNiches[0]!.id).toBe('dyn-my channel-1')
    expect(result.dynamicNiches[0]!.query).toBe('My_channel Outliers')
  })

  it.each([
    ['a /channel/ link', `https://www.youtube.com/channel/${CHANNEL_ID}`, byId(CHANNEL_ID)],
    ['an /@name link', 'https://www.youtube.com/@name', byHandle('name')],
    ['a bare channel id', CHANNEL_ID, byId(CHANNEL_ID)],
    ['a handle with an at-sign', '@Name', byHandle('Name')],
    ['a handle needing encoding', '@café ü', byHandle('caf%C3%A9%20%C3%BC')],
    ['23 characters beginning UC', 'UCabcdefghijklmnopqrstu', byHandle('UCabcdefghijklmnopqrstu')],
  ])('looks up %s with the right selector', async (_, input, url) => {
    serve({ [url]: { body: { items: [] } } })
    const result = await buildBrandDna(input, 'yt-key', '')
    expect(fake.urls).toEqual([url])
    expect(result.quotaUnitsConsumed).toBe(1)
  })

  it('reads the live channel and its uploads, two units', async () => {
    serve({
      [byHandle('pixelforge')]: channelAnswer({
        title: 'Pixel Forge',
        description: 'Indie game art',
        subscribers: '1250000',
        uploads: 'UUpixel',
        medium: 'https://img.test/medium.jpg',
        small: 'https://img.test/default.jpg',
      }),
      [uploadsUrl('UUpixel')]: uploadsAnswer(['Drawing Trees Fast', '', 'Shading Metal Armor']),
    })
    const result = await buildBrandDna('@pixelforge', 'yt-key', '')
    expect(result).toMatchObject({
      channelHandle: '@pixelforge',
      channelTitle: 'Pixel Forge',
      avatarUrl: 'https://img.test/medium.jpg',
      subscriberCount: '1.3M Subs',
      nichePositioning: 'Pixel Forge & Core Niche',
      quotaUnitsConsumed: 2,
    })
    // Empty titles are not collected.
    expect(result.dynamicNiches.map((n) => n.label)).toEqual(['Drawing Trees Fast', 'Shading Metal Armor'])
    expect(result.dynamicNiches.map((n) => n.id)).toEqual(['dyn-real-1', 'dyn-real-2'])
  })

  it('takes live fields one by one: empty title and missing figures keep their defaults', async () => {
    serve({ [byHandle('quiet')]: channelAnswer({ title: '', small: 'https://img.test/default.jpg' }) })
    const result = await buildBrandDna('quiet', 'yt-key', '')
    expect(result).toMatchObject({ channelTitle: 'Quiet', avatarUrl: 'https://img.test/default.jpg', subscriberCount: '10K+ Subs', quotaUnitsConsumed: 1 })
  })

  it('a channel with ten uploads (eight fetched) gets six niches', async () => {
    const titles = Array.from({ length: 8 }, (_, i) => `Episode ${i + 1} gardening journal`)
    serve({ [byHandle('garden')]: channelAnswer({ uploads: 'UUg' }), [uploadsUrl('UUg')]: uploadsAnswer(titles) })
    const result = await buildBrandDna('garden', 'yt-key', '')
    expect(result.dynamicNiches).toHaveLength(6)
  })

  it('goes on silently after a refused channel answer and logs a network failure', async () => {
    serve({ [byHandle('gone')]: { status: 403, body: { error: { message: 'quota' } } } })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const refused = await buildBrandDna('gone', 'yt-key', '')
    expect(refused).toMatchObject({ channelTitle: 'Gone', subscriberCount: '10K+ Subs', quotaUnitsConsumed: 1 })
    expect(warn).not.toHaveBeenCalled()

    const failure = new TypeError('Failed to fetch')
    serve({ [byHandle('gone')]: channelAnswer({ uploads: 'UUx' }), [uploadsUrl('UUx')]: failure })
    const broken = await buildBrandDna('gone', 'yt-key', '')
    expect(warn).toHaveBeenCalledWith('Live YouTube channel fetch notice:', failure)
    // What arrived before the failure is kept.
    expect(broken).toMatchObject({ channelTitle: 'Pixel Forge', quotaUnitsConsumed: 2 })
  })

  it('sends the prompt once with the Gemini key and takes the answer field by field', async () => {
    serve({
      [byHandle('pixelforge')]: channelAnswer({ description: 'Indie game art', uploads: 'UUp' }),
      [uploadsUrl('UUp')]: uploadsAnswer(['Drawing Trees Fast']),
      [GEMINI_URL]: geminiText(
        'Sure! ```json\n' +
          JSON.stringify({
            nichePositioning: 'Indie Pixel Art Tutorials',
            voiceTone: 'Whispered ASMR',
            targetAudience: '',
            dynamicNiches: [{ id: 'niche-1', label: 'Pixel Trees', query: 'pixel art trees' }, 'not a niche'],
          }) +
          '\n``` Enjoy.',
      ),
    })
    const result = await buildBrandDna('@pixelforge', 'yt-key', 'gm-key')
    const sent = fake.requests.find((r) => r.url === GEMINI_URL)
    expect(JSON.parse(sent!.body!)).toEqual({ contents: [{ parts: [{ text: brandDnaPrompt('Pixel Forge', 'pixelforge', 'Indie game art', ['Drawing Trees Fast']) }] }] })
    expect(result).toMatchObject({
      nichePositioning: 'Indie Pixel Art Tutorials',
      // A tone outside the four is kept as it came.
      voiceTone: 'Whispered ASMR',
      // An empty audience keeps the rule-based one.
      targetAudience: 'Subscribers, Creators & Passionate Community',
      geminiCallsMade: 1,
      quotaUnitsConsumed: 2,
    })
    expect(result.dynamicNiches).toEqual([{ id: 'niche-1', label: 'Pixel Trees', query: 'pixel art trees' }])
  })

  it.each<[string, Route]>([
    ['an empty niche list', geminiText('{"dynamicNiches": [], "nichePositioning": "Kept"}')],
    ['a refused answer', { status: 429, body: { error: { message: 'slow down' } } }],
    ['an answer without a JSON span', geminiText('I cannot help with that.')],
    ['no candidates', { body: { promptFeedback: {} } }],
  ])('keeps the fallback niches after %s, without a warning', async (_, answer) => {
    serve({ [GEMINI_URL]: answer })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const result = await buildBrandDna('creator', '', 'gm-key')
    expect(result.dynamicNiches.map((n) => n.id)).toEqual(['dyn-creator-1', 'dyn-creator-2', 'dyn-creator-3', 'dyn-creator-4'])
    expect(result.geminiCallsMade).toBe(1)
    expect(warn).not.toHaveBeenCalled()
  })

  it('logs an unparsable span and keeps the rule-based persona', async () => {
    serve({ [GEMINI_URL]: geminiText('{"a": 1} and {"b": 2}') })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const result = await buildBrandDna('ai-builder', '', 'gm-key')
    expect(warn).toHaveBeenCalledWith('Gemini Brand DNA AI extraction notice:', expect.any(SyntaxError))
    expect(result.nichePositioning).toBe('AI Automation, Coding & Software Development')
  })

  it('sends no generative request for an empty handle', async () => {
    const result = await buildBrandDna('@', 'yt-key', 'gm-key')
    // The empty handle is still looked up (the store never passes one), but nothing is asked of Gemini.
    expect(fake.urls.some((url) => url.startsWith(GEMINI))).toBe(false)
    expect(result.geminiCallsMade).toBe(0)
  })
})
