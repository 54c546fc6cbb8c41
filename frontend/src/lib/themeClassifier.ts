// The video theme classifier: reads a video title and derives the studio's
// visual theme from fixed keyword rules (first rule that matches wins). Pure:
// no outside call, no state.
//
// Matching is case-insensitive and, unless a rule says otherwise, a keyword
// matches anywhere, also inside longer words ("os" matches "most"). Where a
// rule allows a keyword "with or without spaces" any run of white space, or
// none, may stand between its parts. Extracted spans (the money figure, the
// period, the time span) are the leftmost match, in the title's own case.
import type { CameraFraming, LightingMood, VisualArchetype } from './thumbnailTypes'

export interface VideoTheme {
  niche: string
  entities: string[]
  recommendedProp: string
  facialExpression: string
  subjectScene: string
  suggestedLighting: LightingMood
  suggestedFraming: CameraFraming
  suggestedArchetype: VisualArchetype
  punchyTitle: string
}

export interface NicheArchetype {
  niche: string
  archetype: VisualArchetype
}

/** The title the classifier reads when the given one is blank. */
export const DEFAULT_THEME_TITLE = 'Rurovadiz YouTube AI Engine'

/** A keyword: plain text matched anywhere, or a pattern for whole words and optional spaces. */
type Keyword = string | RegExp

function matchesAny(text: string, keywords: readonly Keyword[]): boolean {
  const lower = text.toLowerCase()
  return keywords.some((k) => (typeof k === 'string' ? lower.includes(k) : k.test(text)))
}

function contains(text: string, keyword: string): boolean {
  return text.toLowerCase().includes(keyword)
}

function leftmost(text: string, pattern: RegExp): string {
  return pattern.exec(text)?.[0] ?? ''
}

// Shared patterns. `\b` before a digit means the number begins a word.
const THOUSANDS_WORD = /\b\d+k\b/i
const DAY_THEN_NUMBER = /day\s*\d/i

const GAMEDEV_KEYWORDS: Keyword[] = [
  'godot', 'unreal', 'unity', /game\s*dev/i, 'gamedev', 'game in', 'dream game', '3d game', 'indie game',
  'rpg', 'steam', 'pixel art', 'shaders', 'blender', 'voxel',
]
/** A number beginning a word, then an "h" (3h, 48 hours), or 7 days. */
const TIMED_PATTERNS = [/\b\d+\s*h/i, /\b(?:24|48)h\b/i, /\b7\s*days?\b/i]
const TIME_SPAN = /\b\d+\s*(?:hours?|days?)\b|\b(?:24|48)h\b/i

const SAAS_KEYWORDS: Keyword[] = [
  '$', THOUSANDS_WORD, 'revenue', 'mrr', 'arr', 'stripe', 'monetiz', 'subs', DAY_THEN_NUMBER, 'cash cow',
  'millionaire', 'passive income', 'dropship', 'client',
]
const MONEY = /\$[\d,]+[kmb]?|\b\d+[kmb]\b/i
const PERIOD = /\b\d+\s*(?:days?|hours?|months?)\b/i

const AI_AGENT_KEYWORDS: Keyword[] = [
  /ai\s*agent/i, 'deepseek', 'chatgpt', 'claude', 'llm', 'automation', 'python', 'bot', 'crawler', 'scraper',
  'rust', 'script', 'api', 'vibe coding', 'autonomous', 'os', 'replace',
]

const HARDWARE_KEYWORDS: Keyword[] = [
  'ssd', 'gpu', 'nvidia', 'rtx', 'apple', 'macbook', 'm3', 'm4', 'cpu', 'pc build', 'overclock', 'custom pc',
  'setup', 'keyboard', 'monitor', 'hardware',
]

const DANGER_KEYWORDS: Keyword[] = [
  'died', 'danger', 'hazard', 'warning', 'mistake', 'ruin', 'shock', 'secret', 'never do', 'banned', 'exposed',
  'worst', 'fail', 'scam', 'trap',
]

const VERSUS_KEYWORDS: Keyword[] = [
  'vs', 'versus', '$0 vs', 'sober', 'tested', 'comparison', 'battle', 'cheap vs expensive', '1 hour vs',
]

const NICHE_TABLE: ReadonlyArray<{ keywords: Keyword[]; niche: string; archetype: VisualArchetype }> = [
  {
    keywords: [
      '$', THOUSANDS_WORD, 'revenue', 'monetiz', 'subscriber', 'subs', DAY_THEN_NUMBER, 'channel', 'faceless',
      'cash cow', 'tiktok', 'view', 'growth', 'scale', 'millionaire', 'passive income',
    ],
    niche: 'YouTube Automation & Revenue Case Study',
    archetype: 'case-study-split',
  },
  {
    keywords: [
      'ai', 'os', 'builder', 'system', 'software', 'app', 'tool', 'code', 'coding', 'python', 'rust', 'saas', 'api',
      'bot', 'agent', 'deepseek', 'chatgpt', 'vidiq', 'replac',
    ],
    niche: 'AI Engineering & Software Automation',
    archetype: 'faceless-automation',
  },
  { keywords: VERSUS_KEYWORDS, niche: 'High-Stakes Comparison & Versus Challenge', archetype: 'versus-dual-split' },
  {
    keywords: [
      'died', 'danger', 'hazard', 'warning', 'mistake', 'ruin', 'shock', 'secret', 'never do', 'banned', 'exposed',
    ],
    niche: 'Hazard Warning & Secret Exposure',
    archetype: 'danger-hazard-reveal',
  },
]

/** The niche name and default archetype of a title (the last rule of `classifyVideoTheme` uses it). */
export function classifyNicheArchetype(title: string): NicheArchetype {
  for (const row of NICHE_TABLE) {
    if (matchesAny(title, row.keywords)) return { niche: row.niche, archetype: row.archetype }
  }
  return { niche: 'High-Impact Niche Authority', archetype: 'arrow-focal-reveal' }
}

function gamedevTheme(t: string): VideoTheme {
  const engine = contains(t, 'godot')
    ? 'Godot 4 Engine'
    : contains(t, 'unreal')
      ? 'Unreal Engine 5'
      : contains(t, 'unity')
        ? 'Unity 6'
        : '3D Game Engine'
  const timed = TIMED_PATTERNS.some((p) => p.test(t))
  const span = leftmost(t, TIME_SPAN) || '24 Hours'
  return {
    niche: 'Indie Game Development & 3D Engineering',
    entities: [engine, timed ? span : 'Indie Game', '3D Viewport'],
    recommendedProp:
      'glowing holographic 3D low-poly game world projecting out of a curved monitor with dynamic particle sparks',
    facialExpression: 'focused and intensely passionate expression looking towards the holographic game world',
    subjectScene: `Photorealistic portrait of a 24-year-old indie game developer sitting at a dark ambient studio workstation, with a vibrant glowing 3D voxel game world projecting from the curved ultra-wide monitor in ${engine} interface`,
    suggestedLighting: 'cyan-emerald',
    suggestedFraming: 'mid-desk',
    suggestedArchetype: 'faceless-automation',
    punchyTitle: timed ? `MADE IN ${span.toUpperCase()}` : '3D GAME DEV',
  }
}

function saasTheme(t: string): VideoTheme {
  const money = leftmost(t, MONEY) || '$10,000'
  const period = leftmost(t, PERIOD)
  return {
    niche: 'SaaS Business & Revenue Case Study',
    entities: [money, period || 'Stripe MRR', 'SaaS Growth'],
    recommendedProp:
      'vertical reflective glass mirror slicing down face center revealing dual identity from broke to high-earning creator with floating glowing emerald Stripe revenue metric cards',
    facialExpression: 'confident direct gaze looking straight into camera with quiet authority',
    subjectScene:
      'Photorealistic portrait of a 25-year-old SaaS founder looking directly at camera, holding a vertical reflective glass tablet slicing down center of frame with subtle floating green revenue dashboard reflections',
    suggestedLighting: 'cyan-emerald',
    suggestedFraming: 'close-up-left',
    suggestedArchetype: 'case-study-split',
    // The money figure keeps its own case; the store upper-cases the whole hook when it applies it.
    punchyTitle: period ? `${money} IN ${period.toUpperCase()}` : `${money} MRR`,
  }
}

function aiAgentTheme(t: string): VideoTheme {
  const tool = contains(t, 'deepseek')
    ? 'DeepSeek AI'
    : contains(t, 'python')
      ? 'Python Script Automation'
      : contains(t, 'rust')
        ? 'Rust Systems'
        : 'Autonomous AI Agents'
  return {
    niche: 'AI Engineering & Software Automation',
    entities: [tool, 'Terminal Pipeline', 'Autonomous AI'],
    recommendedProp:
      'floating glowing neural network node diagram and illuminated code terminal executing automated scripts with amber glow',
    facialExpression: 'intensely focused expression seated behind a high-tech glowing workspace',
    subjectScene: `Photorealistic portrait of a software engineer sitting at a minimalist dark matte desk with glowing transparent holographic code terminal running automated ${tool} pipelines`,
    suggestedLighting: 'amber-slate',
    suggestedFraming: 'mid-desk',
    suggestedArchetype: 'faceless-automation',
    punchyTitle: contains(t, 'python') ? 'PYTHON AUTOMATION' : contains(t, 'agent') ? 'AI AGENTS' : 'AI AUTOMATION',
  }
}

function hardwareTheme(t: string): VideoTheme {
  const device = contains(t, 'ssd')
    ? 'High-Performance NVMe SSD'
    : contains(t, 'gpu') || contains(t, 'rtx')
      ? 'Nvidia RTX Graphics Card'
      : contains(t, 'macbook') || contains(t, 'apple')
        ? 'Apple Silicon MacBook'
        : 'Custom Hardware Component'
  return {
    niche: 'Hardware Engineering & Tech Benchmarks',
    entities: [device, 'Macro Hardware', 'Tech Studio'],
    recommendedProp: `illuminated ${device} held towards camera in razor-sharp focus with glowing amber internal circuitry`,
    facialExpression: 'surprised and analytical expression holding up the custom hardware component',
    subjectScene: `Photorealistic studio shot of a tech creator holding up an illuminated ${device} directly towards camera in razor-sharp foreground focus with glowing ambient studio workbench`,
    suggestedLighting: 'amber-slate',
    suggestedFraming: 'close-up-left',
    suggestedArchetype: 'arrow-focal-reveal',
    punchyTitle: contains(t, 'ssd')
      ? 'SSD WARNING'
      : contains(t, 'rtx') || contains(t, 'gpu')
        ? 'RTX BENCHMARK'
        : 'HARDWARE ALERT',
  }
}

const DANGER_THEME: VideoTheme = {
  niche: 'Hazard Warning & Secret Exposure',
  entities: ['Critical Mistake', 'Warning Beacon', 'Exposed Flaw'],
  recommendedProp: 'glowing warning beacon with intense red edge glow on a dark studio table',
  facialExpression: 'shocked and concerned expression reacting to alarming data on screen',
  subjectScene:
    'Photorealistic portrait of a creator with an intense wide-eyed shocked reaction looking at a glowing red illuminated warning beacon on a dark slate studio table',
  suggestedLighting: 'amber-slate',
  suggestedFraming: 'close-up-left',
  suggestedArchetype: 'danger-hazard-reveal',
  punchyTitle: 'DO NOT DO THIS',
}

const VERSUS_THEME: VideoTheme = {
  niche: 'High-Stakes Comparison & Versus Challenge',
  entities: ['Split Comparison', 'Cheap vs Pro', 'Dual Setup'],
  recommendedProp:
    'contrasting split studio environment with amateur messy setup on left and high-end futuristic glowing workstation on right',
  facialExpression: 'inquisitive analytical expression looking between the two contrasting environments',
  subjectScene:
    'Cinematic split-screen studio environment divided down the exact center, dark gritty desaturated room on the left half and an ultra-modern glowing neon workstation on the right half',
  suggestedLighting: 'cyan-emerald',
  suggestedFraming: 'mid-desk',
  suggestedArchetype: 'versus-dual-split',
  punchyTitle: 'CHEAP VS PRO',
}

function generalTheme(t: string): VideoTheme {
  const { niche, archetype } = classifyNicheArchetype(t)
  const firstThree = t.split(' ').slice(0, 3).join(' ')
  return {
    niche,
    entities: [firstThree, 'Studio Setup'],
    recommendedProp:
      'custom glowing hardware device or glass mirror slice held towards camera with rich amber highlights',
    facialExpression: 'authoritative and confident direct gaze',
    subjectScene:
      'Photorealistic portrait of a 25-year-old creator in a sleek dark modern studio holding up a glowing custom device in sharp focus on the right side of frame',
    suggestedLighting: 'amber-slate',
    suggestedFraming: 'close-up-left',
    suggestedArchetype: archetype,
    punchyTitle: firstThree.toUpperCase(),
  }
}

/** The visual theme of a video title; a blank title reads as `DEFAULT_THEME_TITLE`. */
export function classifyVideoTheme(title: string): VideoTheme {
  const t = title.trim() || DEFAULT_THEME_TITLE
  if (matchesAny(t, GAMEDEV_KEYWORDS)) return gamedevTheme(t)
  if (matchesAny(t, SAAS_KEYWORDS)) return saasTheme(t)
  if (matchesAny(t, AI_AGENT_KEYWORDS)) return aiAgentTheme(t)
  if (matchesAny(t, HARDWARE_KEYWORDS)) return hardwareTheme(t)
  if (matchesAny(t, DANGER_KEYWORDS)) return { ...DANGER_THEME, entities: [...DANGER_THEME.entities] }
  if (matchesAny(t, VERSUS_KEYWORDS)) return { ...VERSUS_THEME, entities: [...VERSUS_THEME.entities] }
  return generalTheme(t)
}
