// Brand DNA of a creator's channel: its live figures, a persona from keyword
// rules or from one generative answer, and the competitor sub-niches the
// dashboard offers as ready-made searches. No Vue and no DOM in here: the
// outside world is reached only through the YouTube client and the generative
// call, whose environments tests replace.
//
//   const dna = await buildBrandDna('@creator', youtubeKey, geminiKey)
//   dna.dynamicNiches // at least the rule-based ones, never empty
import { extractJsonSpan, requestGeminiText } from './generative'
import {
  CHANNELS_PATH,
  PLAYLIST_ITEMS_PATH,
  answerItems,
  isChannelId,
  newQuotaMeter,
  sendYouTubeRequest,
  textAt,
  youtubeRequestUrl,
  type QueryPair,
} from './youtube'
import { member } from './jsonValue'

/** The four script voice tones, in the order every view lists them. */
export const VOICE_TONES = [
  'Fast-Paced & Direct',
  'Analytical & Data-Driven',
  'Conversational & Storytelling',
  'Provocative & Contrarian',
] as const

export type VoiceTone = (typeof VOICE_TONES)[number]

export interface DynamicNiche {
  id: string
  label: string
  query: string
  /** An icon name of the web UI's line-icon set. */
  icon: string
  category: string
  description: string
}

export interface BrandProfile {
  channelHandle: string
  channelTitle: string
  avatarUrl: string
  subscriberCount: string
  nichePositioning: string
  /** One of the four tones, or whatever an answer or rule put there. */
  voiceTone: string
  targetAudience: string
  visualStyle: string
  recommendedTones: string[]
  isCustomExtracted: boolean
  dynamicNiches: DynamicNiche[]
}

export const DEFAULT_VOICE_TONE: VoiceTone = 'Conversational & Storytelling'
export const DEFAULT_VISUAL_STYLE = 'High-Contrast Studio Lighting with Clean Negative Space'
export const EXTRACTED_VISUAL_STYLE = 'High-Contrast Studio Lighting with Minimalist Clean Negative Space'

export function defaultBrandProfile(): BrandProfile {
  return {
    channelHandle: '',
    channelTitle: '',
    avatarUrl: '',
    subscriberCount: '',
    nichePositioning: '',
    voiceTone: DEFAULT_VOICE_TONE,
    targetAudience: '',
    visualStyle: DEFAULT_VISUAL_STYLE,
    recommendedTones: [...VOICE_TONES],
    isCustomExtracted: false,
    dynamicNiches: [],
  }
}

/** What one extraction yields; the store keeps everything but the two counters. */
export interface BrandDnaResult extends Omit<BrandProfile, 'visualStyle' | 'isCustomExtracted'> {
  /** YouTube requests sent, one unit each (0 to 2). */
  quotaUnitsConsumed: number
  /** Generative requests sent (0 or 1). */
  geminiCallsMade: number
}

export const CHANNEL_NOTICE = 'Live YouTube channel fetch notice:'
export const GEMINI_NOTICE = 'Gemini Brand DNA AI extraction notice:'

export const FALLBACK_SUBSCRIBERS = '10K+ Subs'
export const DEFAULT_AUDIENCE = 'Subscribers, Creators & Passionate Community'

/** Where a typed handle or link points: a handle (without "@") and, from a /channel/ link, an id. */
export interface ChannelTarget {
  handle: string
  channelId: string
}

// Query and fragment never belong to a handle or an id; links copied from the
// browser's address bar often carry "?si=…".
function pathSegment(segment: string): string {
  return segment.split(/[?#]/, 1)[0] ?? ''
}

/** Reads a typed handle, "@handle", or a YouTube link to a handle or a /channel/ id. */
export function parseChannelInput(input: string): ChannelTarget {
  const trimmed = input.trim()
  let handle = trimmed.startsWith('@') ? trimmed.slice(1) : trimmed
  let channelId = ''
  const marker = 'youtube.com/'
  const at = trimmed.toLowerCase().indexOf(marker)
  if (at >= 0) {
    const segments = trimmed.slice(at + marker.length).split('/')
    const first = pathSegment(segments[0] ?? '')
    const second = pathSegment(segments[1] ?? '')
    if (first.startsWith('@')) handle = first.slice(1)
    else if (first === 'channel' && second !== '') channelId = second
  }
  return { handle, channelId }
}

/**
 * The subscriber figure as shown on the profile: "1.3M Subs" from a million up
 * (one decimal), else whole thousands ("45K Subs", "0K Subs"), halves rounded up.
 */
export function formatSubscriberText(count: number): string {
  if (count >= 1_000_000) {
    const tenths = Math.floor((count + 50_000) / 100_000)
    return `${Math.floor(tenths / 10)}.${tenths % 10}M Subs`
  }
  return `${Math.floor((count + 500) / 1_000)}K Subs`
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1)
}

interface KeywordRule {
  words: readonly string[]
  positioning: string
  tone: string
  audience: string
}

/** First match wins; each word (or two-word phrase) must stand as a whole word. */
export const KEYWORD_RULES: readonly KeywordRule[] = [
  {
    words: ['tarnixway', 'sovereign', 'university'],
    positioning: 'Rurivirad OS, Rurovadiz Creator Tech & Systems',
    tone: 'Contrarian Tech Maverick',
    audience: 'Creators, Business Owners & Universities',
  },
  {
    words: ['davinci', 'fusion', 'resolve', 'color grading'],
    positioning: 'DaVinci Resolve, Fusion VFX & Video Post-Production',
    tone: 'Educational Storyteller',
    audience: 'Video Editors, Filmmakers & Creators',
  },
  {
    words: ['productivity', 'notion', 'routine', 'habit', 'study', 'second brain'],
    positioning: 'Productivity Systems, Deep Work & Solopreneur Business',
    tone: 'Conversational & Storytelling',
    audience: 'High-Performers, Solopreneurs & Knowledge Workers',
  },
  {
    words: ['ai', 'agent', 'agents', 'llm', 'coding', 'code', 'software', 'developer', 'python', 'rust'],
    positioning: 'AI Automation, Coding & Software Development',
    tone: 'Fast-Paced & Direct',
    audience: 'Developers, Tech Builders & Founders',
  },
  {
    words: ['finance', 'money', 'crypto', 'invest', 'trading', 'wealth'],
    positioning: 'Personal Finance, Crypto & Wealth Building',
    tone: 'Analytical & Data-Driven',
    audience: 'Investors, Traders & Business Builders',
  },
]

// A word stands alone when no letter or digit touches it, so "ai" is found in
// "ai_tools" and "my-ai" but not in "said" or "brain".
const wordPatterns = new Map<string, RegExp>()
function wholeWord(word: string): RegExp {
  let pattern = wordPatterns.get(word)
  if (!pattern) {
    const body = word
      .split(' ')
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
      .join('\\s+')
    pattern = new RegExp(`(?<![\\p{L}\\p{N}])${body}(?![\\p{L}\\p{N}])`, 'iu')
    wordPatterns.set(word, pattern)
  }
  return pattern
}

export interface Persona {
  nichePositioning: string
  voiceTone: string
  targetAudience: string
}

/** The rule-based persona for a corpus of handle, title, description and recent titles. */
export function personaFromKeywords(corpus: string, title: string, description: string): Persona {
  const text = corpus.toLowerCase()
  for (const rule of KEYWORD_RULES) {
    if (rule.words.some((word) => wholeWord(word).test(text))) {
      return { nichePositioning: rule.positioning, voiceTone: rule.tone, targetAudience: rule.audience }
    }
  }
  return {
    nichePositioning: description !== '' ? `${title} & Core Niche` : `${title} Content & Creator Workflows`,
    voiceTone: DEFAULT_VOICE_TONE,
    targetAudience: DEFAULT_AUDIENCE,
  }
}

/** The name of the icon set as the prompt offers it to the model. */
export const ICON_SET_NAME = 'Lucide'
const PROMPT_ICON_EXAMPLES = ['film', 'palette', 'bot', 'code-2', 'zap', 'trending-up', 'sparkles']

/** The generative prompt, line for line. */
export function brandDnaPrompt(title: string, handle: string, description: string, recentTitles: readonly string[]): string {
  const icons = PROMPT_ICON_EXAMPLES.map((name) => `"${name}"`).join(', ')
  return [
    'You are an elite YouTube Rurovadiz Channel Strategist.',
    "Analyze this REAL creator's channel and recent uploads:",
    `Title: "${title}"`,
    `Handle: "@${handle}"`,
    `Description: "${description}"`,
    `Recent Video Uploads: ${JSON.stringify(recentTitles)}`,
    '',
    'Return JSON ONLY with 4 fields:',
    '1. "nichePositioning": (Concise 4-6 word description of their real content niche)',
    '2. "voiceTone": (Must be one of: "Fast-Paced & Direct", "Analytical & Data-Driven", "Conversational & Storytelling", "Provocative & Contrarian")',
    '3. "targetAudience": (Concise 4-6 word description of their audience avatar)',
    '4. "dynamicNiches": (Array of 4-6 high-potential competitor sub-niches derived directly from their real video topics. Each item MUST have:',
    '   - "id": string (e.g. "niche-1")',
    '   - "label": string (e.g. "DaVinci Resolve 19 Fusion VFX Workflows")',
    '   - "query": string (precise YouTube search query for finding viral competitor outliers, e.g. "DaVinci Resolve Fusion VFX")',
    `   - "icon": string (${ICON_SET_NAME} icon name like ${icons})`,
    '   - "category": string (2-3 words, e.g. "VFX & Motion")',
    '   - "description": string (1 concise sentence explaining the competitor outlier angle)',
    ')',
  ].join('\n')
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined
}

/** The fields of a parsed generative answer that replace the rule-based ones. */
export interface AcceptedAnswer {
  nichePositioning?: string
  voiceTone?: string
  targetAudience?: string
  dynamicNiches?: DynamicNiche[]
}

/**
 * Field by field: a text replaces its default only when it is a non-empty
 * string; niches only as a non-empty array. Niche fields are taken as they
 * come, but entries that are not objects are dropped, since every view reads
 * fields off each entry.
 */
export function acceptBrandAnswer(parsed: unknown): AcceptedAnswer {
  const accepted: AcceptedAnswer = {}
  const positioning = nonEmptyText(member(parsed, 'nichePositioning'))
  const tone = nonEmptyText(member(parsed, 'voiceTone'))
  const audience = nonEmptyText(member(parsed, 'targetAudience'))
  if (positioning !== undefined) accepted.nichePositioning = positioning
  if (tone !== undefined) accepted.voiceTone = tone
  if (audience !== undefined) accepted.targetAudience = audience
  const niches = member(parsed, 'dynamicNiches')
  if (Array.isArray(niches)) {
    const objects = niches.filter((entry) => typeof entry === 'object' && entry !== null && !Array.isArray(entry))
    if (objects.length > 0) accepted.dynamicNiches = objects as DynamicNiche[]
  }
  return accepted
}

interface LiveChannel {
  title: string
  description: string
  avatarUrl: string
  subscriberText: string
  recentTitles: string[]
}

async function fetchLiveChannel(target: ChannelTarget, youtubeKey: string, meter: ReturnType<typeof newQuotaMeter>, live: LiveChannel): Promise<void> {
  const byId = target.channelId !== '' ? target.channelId : isChannelId(target.handle) ? target.handle : ''
  const selector: QueryPair = byId !== '' ? ['id', byId] : ['forHandle', target.handle]
  const channelAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(CHANNELS_PATH, [['part', 'snippet,brandingSettings,statistics,contentDetails'], selector], youtubeKey),
    meter,
  )
  if (!channelAnswer.ok) return
  const channel = answerItems(channelAnswer.data)[0]
  if (channel === undefined) return
  const title = textAt(channel, 'snippet.title')
  if (title !== '') live.title = title
  live.description = textAt(channel, 'snippet.description')
  live.avatarUrl = textAt(channel, 'snippet.thumbnails.medium.url') || textAt(channel, 'snippet.thumbnails.default.url')
  const subscribers = member(member(channel, 'statistics'), 'subscriberCount')
  if (subscribers !== undefined && subscribers !== null) {
    const count = Number.parseInt(String(subscribers), 10)
    // A hidden or unreadable figure keeps the placeholder rather than showing "NaN".
    if (Number.isFinite(count)) live.subscriberText = formatSubscriberText(count)
  }
  const uploads = textAt(channel, 'contentDetails.relatedPlaylists.uploads')
  if (uploads === '') return
  const uploadsAnswer = await sendYouTubeRequest(
    youtubeRequestUrl(PLAYLIST_ITEMS_PATH, [['part', 'snippet'], ['playlistId', uploads], ['maxResults', '8']], youtubeKey),
    meter,
  )
  if (!uploadsAnswer.ok) return
  for (const item of answerItems(uploadsAnswer.data)) {
    const title = textAt(item, 'snippet.title')
    if (title !== '') live.recentTitles.push(title)
  }
}

/**
 * Extracts the brand DNA of a handle or channel link. Never raises: without a
 * YouTube key or live answer the profile comes from the handle alone, without a
 * Gemini key or usable answer from the keyword rules and the fallback niches.
 */
export async function buildBrandDna(handle: string, youtubeKey: string, geminiKey: string): Promise<BrandDnaResult> {
  const target = parseChannelInput(handle)
  const workingHandle = target.handle
  const live: LiveChannel = {
    title: capitalise(workingHandle),
    description: '',
    avatarUrl: '',
    subscriberText: FALLBACK_SUBSCRIBERS,
    recentTitles: [],
  }
  const meter = newQuotaMeter()
  if (youtubeKey !== '') {
    try {
      await fetchLiveChannel(target, youtubeKey, meter, live)
    } catch (error) {
      console.warn(CHANNEL_NOTICE, error)
    }
  }

  const corpus = [workingHandle, live.title, live.description, ...live.recentTitles].join(' ')
  let persona: Persona = personaFromKeywords(corpus, live.title, live.description)
  let niches: DynamicNiche[] = []
  let geminiCallsMade = 0
  if (geminiKey !== '' && (live.description !== '' || live.recentTitles.length > 0 || live.title !== '')) {
    try {
      geminiCallsMade = 1
      const answer = await requestGeminiText(brandDnaPrompt(live.title, workingHandle, live.description, live.recentTitles), geminiKey)
      const span = answer === undefined ? undefined : extractJsonSpan(answer)
      if (span !== undefined) {
        const accepted = acceptBrandAnswer(JSON.parse(span))
        persona = {
          nichePositioning: accepted.nichePositioning ?? persona.nichePositioning,
          voiceTone: accepted.voiceTone ?? persona.voiceTone,
          targetAudience: accepted.targetAudience ?? persona.targetAudience,
        }
        niches = accepted.dynamicNiches ?? []
      }
    } catch (error) {
      console.warn(GEMINI_NOTICE, error)
    }
  }
  if (niches.length === 0) niches = buildFallbackNiches(live.title, workingHandle, live.recentTitles)

  return {
    channelHandle: workingHandle.startsWith('@') ? workingHandle : `@${workingHandle}`,
    channelTitle: live.title,
    avatarUrl: live.avatarUrl,
    subscriberCount: live.subscriberText,
    nichePositioning: persona.nichePositioning,
    voiceTone: persona.voiceTone,
    targetAudience: persona.targetAudience,
    recommendedTones: [...VOICE_TONES],
    dynamicNiches: niches,
    quotaUnitsConsumed: meter.units,
    geminiCallsMade,
  }
}

/** Words that say nothing about a topic; dropped from queries built from titles. */
export const STOP_WORDS: ReadonlySet<string> = new Set([
  'i', 'how', 'why', 'the', 'in', 'my', 'to', 'a', 'and', 'with', 'for', 'of', 'on', 'is', 'this', 'what',
  'every', 'hours', 'days', 'minutes', 'new', 'full', 'complete', 'best', 'top', 'vs', 'after', 'before',
  'from', 'you', 'your', 'we', 'they', 'our', 'all', 'video', 'youtube', '2025', '2026',
])

/** Up to four telling words of a title, for a search query. */
export function titleQueryWords(title: string): string {
  return title
    .replace(/[^A-Za-z0-9_\s-]/g, '')
    .split(/\s+/)
    .filter((word) => word.length > 2 && !STOP_WORDS.has(word.toLowerCase()))
    .slice(0, 4)
    .join(' ')
}

const TITLE_NICHE_ICONS = ['film', 'sparkles', 'palette', 'code', 'bot', 'zap'] as const
const TITLE_NICHE_CATEGORIES = ['Deep Dive', 'Workflows & Tools', 'Core Topic', 'Technique & Mastery', 'Case Studies', 'Strategy & Scale'] as const

// Counted in characters, so a title never ends in half an emoji.
function shortLabel(title: string): string {
  const chars = Array.from(title)
  return chars.length <= 48 ? title : `${chars.slice(0, 45).join('')}...`
}

/** The niches used when the generative service gave none: from recent titles, else four templates. */
export function buildFallbackNiches(title: string, handle: string, recentTitles: readonly string[]): DynamicNiche[] {
  const base = handle.replace('@', '').replace(/[._-]/g, ' ').trim()
  const name = title || base || 'Creator'
  if (recentTitles.length === 0) {
    return [
      {
        id: `dyn-${base}-1`,
        label: `${name} Viral Outliers & Case Studies`,
        query: `${name} Outliers`,
        icon: 'flame',
        category: 'Core Niche',
        description: `High-performing viral outlier videos and breakout topics dominating ${name}.`,
      },
      {
        id: `dyn-${base}-2`,
        label: `${name} Step-by-Step Beginner to Pro Guide`,
        query: `${name} Beginner to Pro`,
        icon: 'sparkles',
        category: 'Tutorials',
        description: `Structured step-by-step masterclasses and complete beginner breakdowns in ${name}.`,
      },
      {
        id: `dyn-${base}-3`,
        label: `Top Tools & Software for ${name}`,
        query: `${name} Best Tools`,
        icon: 'bot',
        category: 'Tools & Speed',
        description: `Best software, automation tools, and productivity accelerators for ${name}.`,
      },
      {
        id: `dyn-${base}-4`,
        label: `${name} Contrarian Truths & Costly Mistakes`,
        query: `${name} Mistakes to Avoid`,
        icon: 'alert-triangle',
        category: 'Contrarian Truths',
        description: `Common traps, misconceptions, and contrarian perspectives in ${name}.`,
      },
    ]
  }
  return recentTitles.slice(0, 6).map((recent, index) => {
    const words = titleQueryWords(recent)
    const query = words.length > 3 ? words : `${name} Tutorial`
    return {
      id: `dyn-real-${index + 1}`,
      label: shortLabel(recent),
      query,
      icon: TITLE_NICHE_ICONS[index]!,
      category: TITLE_NICHE_CATEGORIES[index]!,
      description: `Discovered from recent uploads: Competitor radar and outlier opportunities for "${query}".`,
    }
  })
}
