// Scene prompts for AI backgrounds: the subject of a title and archetype, the
// lighting and framing phrases, the three model templates, the studio's
// composed prompt, and the five "magic" scene concepts (from the generative
// service, or built locally when it is unavailable).
import { extractJsonSpan, requestGeminiText } from './generative'
import { classifyVideoTheme, DEFAULT_THEME_TITLE } from './themeClassifier'
import { recordUsage } from './usage'

export interface MagicConcept {
  id: string
  title: string
  concept: string
  prompt: string
  archetype: string
  cameraFraming: string
  lightingMood: string
  negativeSpaceAnchor: string
  badge: string
}

export const LIGHTING_PHRASES: Record<string, string> = {
  'amber-slate': 'dramatic cinematic lighting with electric cyberpunk amber rim light and clean dark slate background',
  'cyan-emerald':
    'dual-tone studio lighting with cool cyan key light on left and warm emerald green edge highlight on right, dark matte backdrop',
  'dark-matte': 'moody dark matte studio blackout lighting with soft focused key light on subject and subtle dark gradient',
  'warm-sunrise': 'warm golden sunrise authority edge lighting, rich cinematic contrast with dark deep background',
  'high-key-tech': 'clean high-key futuristic tech studio lighting with ultra-soft fill and vibrant cyan edge glow',
}
const DEFAULT_LIGHTING_PHRASE = 'cinematic dual-tone studio lighting with amber edge highlights'

export const FRAMING_PHRASES: Record<string, string> = {
  'close-up-left':
    'Shot on 35mm f/1.8 lens, subject positioned on right side of frame with 45% clear spacious negative space on the left side, shallow depth of field',
  'mid-desk':
    'Medium shot on 50mm lens of creator seated at a modern minimalist studio desk, clean negative space across upper half',
  'low-angle-power':
    'Dynamic low-angle wide shot on 24mm lens looking upward with imposing authority and clean dark studio ceiling backdrop',
  'over-shoulder':
    'Over-the-shoulder cinematic perspective focusing sharply on the screen in front with soft foreground silhouette',
}
const DEFAULT_FRAMING_PHRASE = 'Shot on 35mm f/1.8 lens with clear negative space on left side for text graphics'

export function lightingPhrase(lighting: string): string {
  return Object.hasOwn(LIGHTING_PHRASES, lighting) ? LIGHTING_PHRASES[lighting]! : DEFAULT_LIGHTING_PHRASE
}

export function framingPhrase(framing: string): string {
  return Object.hasOwn(FRAMING_PHRASES, framing) ? FRAMING_PHRASES[framing]! : DEFAULT_FRAMING_PHRASE
}

/**
 * A model's prompt template around the subject S, the lighting phrase L and,
 * when given, the framing phrase. Any model other than the two named ones
 * (Midjourney among them) gets the Midjourney-style template.
 */
export function applyModelTemplate(model: string, subject: string, lighting: string, framing?: string): string {
  const f = framing === undefined ? '' : `. Framing: ${framing}`
  if (model === 'Google Imagen 3') {
    return `${subject}. Lighting: ${lighting}${f}. Shot on 35mm lens f/1.8, 8k resolution, ultra-sharp focus, photorealistic studio photography, 16:9 aspect ratio. ZERO TEXT, NO WORDS, NO LETTERS, NO NUMBERS, NO LOGOS, NO WATERMARKS.`
  }
  if (model === 'fal Flux Ultra') {
    return `Photorealistic cinematic 8k photograph, 16:9 ratio, ${subject}. ${lighting}${f}. Highly detailed, 35mm lens f/1.8, raytraced subsurface scattering, clean dark backdrop. NO TEXT, NO WRITTEN WORDS, NO LETTERS, NO WATERMARK.`
  }
  return `Cinematic studio photography, 16:9, ${subject}, ${lighting}${f}, 8k resolution --ar 16:9 --style raw --v 6.0 --no text words letters watermark logo font numbers`
}

/** `value` when it is a non-empty text, else `fallback`. */
function or(value: string | undefined, fallback: string): string {
  return value ? value : fallback
}

/** The scene subject of a title and an archetype. */
export function sceneSubject(title: string, archetype: string): string {
  const theme = classifyVideoTheme(title.trim() || DEFAULT_THEME_TITLE)
  const entity = theme.entities[0]
  switch (archetype) {
    case 'case-study-split':
      return `Photorealistic portrait of a 25-year-old creator looking directly at the camera, holding a vertical reflective glass book slicing down the exact center of his face showing a second facial reflection with subtle ${or(entity, 'growth')} elements`
    case 'faceless-automation':
    case 'tech-software-breakthrough':
    case 'tech-core':
      return `Photorealistic portrait of a focused creator sitting at a modern dark desk with an exploded glowing holographic computer hardware interface and futuristic glowing UI floating in front for ${or(entity, 'automated software')}`
    case 'arrow-focal-reveal':
      return `A creator holding up an intense glowing high-tech ${or(theme.recommendedProp, 'custom device')} directly towards the camera in sharp focus on the right side, surprised facial expression`
    case 'danger-hazard-reveal':
    case 'shocked-hazard-reveal':
      return `A creator with an intense wide-eyed shocked reaction looking at a smoking red warning beacon on a dark studio table regarding ${or(entity, 'critical mistake')}`
    case 'versus-dual-split':
    case 'versus':
      return `Cinematic split-screen studio environment divided down the exact center, dark gritty desaturated room on the left half and an ultra-modern glowing neon workstation on the right half representing ${or(entity, 'comparison')}`
    case 'transformation':
    case 'disruption':
      return `A creator seated at a desk mid-transformation with freeze-framed glowing particle bursts separating a basic amateur laptop on left into a high-end glowing workstation on right for ${or(entity, 'breakthrough')}`
    case 'minimal-studio':
      return `A minimalist sleek metallic geometric hardware device floating over a dark matte studio pedestal on the right side with ambient ${or(entity, 'tech')} highlights`
    default:
      return theme.subjectScene
  }
}

export interface ScenePromptInput {
  /** The active video's title, if a video is loaded. */
  videoTitle?: string | undefined
  titleOverlay: string
  customPromptInput: string
  thumbnailModel: string
  visualArchetype: string
  lightingMood: string
  cameraFraming: string
}

export interface ScenePromptResult {
  /** The prompt that is rendered and copied. */
  finalPrompt: string
  /** The title the subject was built from. */
  title: string
  /** True when the user's own prompt is in force. */
  isCustom: boolean
}

/** The studio's scene prompt: the user's own prompt when there is one, else the model's template. */
export function composeScenePrompt(input: ScenePromptInput): ScenePromptResult {
  const title = input.videoTitle || input.titleOverlay || 'AI Video Strategy'
  const custom = input.customPromptInput.trim()
  if (custom) return { finalPrompt: custom, title, isCustom: true }
  const finalPrompt = applyModelTemplate(
    input.thumbnailModel,
    sceneSubject(title, input.visualArchetype),
    lightingPhrase(input.lightingMood),
    framingPhrase(input.cameraFraming),
  )
  return { finalPrompt, title, isCustom: false }
}

/** The custom prompt after injecting one keyword; an empty one starts from the composed prompt. */
export function injectKeywordInto(customPrompt: string, finalPrompt: string, word: string): string {
  return customPrompt.trim() ? `${customPrompt}, ${word}` : `${finalPrompt}, ${word}`
}

// ---------------------------------------------------------------------------
// Magic concepts

export const MAGIC_DEFAULT_TITLE = DEFAULT_THEME_TITLE
export const MAGIC_DEFAULT_NICHE = 'AI Engineering & Creator Tech'
export const CONSOLE_MAGIC_FALLBACK = 'Gemini magic prompt error, using rich fallbacks:'

/** The concept request's prompt, byte for byte. */
export function magicConceptPrompt(title: string, niche: string, model: string): string {
  return [
    'You are an elite YouTube Thumbnail Visual Creative Director & Image Prompt Engineer.',
    `TARGET VIDEO TITLE: "${title}"`,
    `NICHE: "${niche}"`,
    `TARGET AI MODEL: "${model}"`,
    '',
    'Create 5 DISTINCT, PHOTOREALISTIC visual scene concepts for a 16:9 YouTube thumbnail background.',
    'CRITICAL RULES:',
    '1. Every prompt MUST have ZERO TEXT, NO WORDS, NO LETTERS. All typography is rendered by our canvas engine.',
    '2. Must specify clear negative space on the LEFT or RIGHT for floating metric cards or bold typography.',
    '3. Must use real physical creator props, high-contrast studio rim lighting, 35mm lens, photorealistic studio photography.',
    '',
    'Return JSON ONLY with a root array named "suggestions" containing 5 objects:',
    '[',
    '  {',
    '    "id": "magic-1",',
    '    "title": "Short 2-3 word concept title",',
    '    "concept": "1-sentence description of the visual scene",',
    `    "prompt": "Full photorealistic image prompt ready for ${model} ending with: ZERO TEXT, NO WORDS, NO LETTERS",`,
    '    "archetype": "case-study-split" | "faceless-automation" | "arrow-focal-reveal" | "versus-dual-split" | "danger-hazard-reveal",',
    '    "cameraFraming": "close-up-left" | "mid-desk" | "low-angle-power" | "over-shoulder",',
    '    "lightingMood": "amber-slate" | "cyan-emerald" | "dark-matte" | "warm-sunrise" | "high-key-tech",',
    '    "negativeSpaceAnchor": "left" | "right" | "center",',
    '    "badge": "⚡ Recommended / 🔥 High CTR / 🏆 Authority / 🚀 Explosive / 🩹 Flop Fix"',
    '  }',
    ']',
  ].join('\n')
}

/** The five concepts built locally from the title's theme. */
export function fallbackConcepts(title: string, model: string): MagicConcept[] {
  const theme = classifyVideoTheme(title)
  const entity = theme.entities[0]
  const prompt = (subject: string, lighting: string, framing: string) =>
    applyModelTemplate(model, subject, lightingPhrase(lighting), framingPhrase(framing))
  return [
    {
      id: 'magic-1',
      title: `${or(entity, 'Theme')} Core Scene`,
      concept: theme.subjectScene,
      prompt: prompt(theme.subjectScene, theme.suggestedLighting, theme.suggestedFraming),
      archetype: theme.suggestedArchetype,
      cameraFraming: theme.suggestedFraming,
      lightingMood: theme.suggestedLighting,
      negativeSpaceAnchor: 'left',
      badge: '⚡ Top Recommendation',
    },
    {
      id: 'magic-2',
      title: `${or(entity, 'Prop')} Focal Reveal`,
      concept: `Creator holding ${theme.recommendedProp} directly towards camera in razor-sharp focus`,
      prompt: prompt(
        `A creator holding up ${theme.recommendedProp} directly towards the camera in sharp focus on the right side, ${theme.facialExpression}`,
        'amber-slate',
        'close-up-left',
      ),
      archetype: 'arrow-focal-reveal',
      cameraFraming: 'close-up-left',
      lightingMood: 'amber-slate',
      negativeSpaceAnchor: 'left',
      badge: '🎯 Niche Prop',
    },
    {
      id: 'magic-3',
      title: 'Dark Studio Workstation',
      concept: `Creator at minimalist studio desk with holographic reflections for ${or(entity, 'creation')}`,
      prompt: prompt(
        `Photorealistic portrait of a focused creator sitting at a modern dark desk with illuminated monitors displaying ${or(entity, 'work')} with ambient particle glow`,
        'cyan-emerald',
        'mid-desk',
      ),
      archetype: 'faceless-automation',
      cameraFraming: 'mid-desk',
      lightingMood: 'cyan-emerald',
      negativeSpaceAnchor: 'left',
      badge: '🚀 High CTR',
    },
    {
      id: 'magic-4',
      title: 'Split-Screen Contrast Challenge',
      concept: `Cinematic split-screen studio showing amateur beginning vs pro mastery for ${or(entity, 'breakthrough')}`,
      prompt: prompt(
        `Cinematic split-screen studio environment divided down the exact center, dark gritty desaturated room on the left half and an ultra-modern glowing neon workstation on the right half representing ${or(entity, 'challenge')}`,
        'amber-slate',
        'mid-desk',
      ),
      archetype: 'versus-dual-split',
      cameraFraming: 'mid-desk',
      lightingMood: 'amber-slate',
      negativeSpaceAnchor: 'center',
      badge: '⚔️ Versus Contrast',
    },
    {
      id: 'magic-5',
      title: 'Minimal Floating Artifact',
      concept: `Minimalist sleek geometric hardware or artifact representing ${or(entity, 'concept')} floating over dark matte pedestal`,
      prompt: prompt(
        `A minimalist sleek metallic geometric hardware device representing ${or(entity, 'tech')} floating over a dark matte studio pedestal on the right side`,
        'dark-matte',
        'close-up-left',
      ),
      archetype: 'minimal-studio',
      cameraFraming: 'close-up-left',
      lightingMood: 'dark-matte',
      negativeSpaceAnchor: 'left',
      badge: '✨ Minimal Studio',
    },
  ]
}

/** A field of a generated element when it is a non-empty text (numbers count as their text). */
function field(element: unknown, name: string): string | undefined {
  if (typeof element !== 'object' || element === null) return undefined
  const value = (element as Record<string, unknown>)[name]
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return typeof value === 'string' && value.trim() !== '' ? value : undefined
}

/** One concept from one generated element, each missing field filled in; k counts from 1. */
export function conceptFromElement(element: unknown, k: number, model: string): MagicConcept {
  const title = field(element, 'title')
  const concept = field(element, 'concept') ?? title ?? 'High-CTR Visual Scene'
  return {
    id: field(element, 'id') ?? `magic-${k}`,
    title: title ?? `Concept ${k}`,
    concept,
    prompt: field(element, 'prompt') ?? applyModelTemplate(model, concept, 'cinematic studio lighting'),
    archetype: field(element, 'archetype') ?? 'case-study-split',
    cameraFraming: field(element, 'cameraFraming') ?? field(element, 'camera') ?? 'close-up-left',
    lightingMood: field(element, 'lightingMood') ?? field(element, 'lighting') ?? 'amber-slate',
    negativeSpaceAnchor: field(element, 'negativeSpaceAnchor') ?? field(element, 'negativeSpace') ?? 'left',
    badge: field(element, 'badge') ?? '🔥 High CTR',
  }
}

export interface MagicConceptEnvironment {
  warn: (message: string, error: unknown) => void
}

export const magicConceptEnvironment: MagicConceptEnvironment = {
  warn: (message, error) => console.warn(message, error),
}

/**
 * Five (or, from the service, as many as it sent) scene concepts for a title.
 * Without a key, or when the service fails or sends nothing usable, the local
 * concepts follow; nothing of a failure reaches the user.
 */
export async function buildMagicConcepts(
  title: string,
  niche: string,
  model: string,
  geminiKey: string,
): Promise<MagicConcept[]> {
  const t = title.trim() || MAGIC_DEFAULT_TITLE
  const n = niche.trim() || MAGIC_DEFAULT_NICHE
  if (geminiKey) {
    try {
      recordUsage({ geminiCalls: 1 })
      const answer = await requestGeminiText(magicConceptPrompt(t, n, model), geminiKey)
      const span = answer === undefined ? undefined : extractJsonSpan(answer, true)
      if (span !== undefined) {
        const parsed: unknown = JSON.parse(span)
        const list = Array.isArray(parsed)
          ? parsed
          : typeof parsed === 'object' && parsed !== null
            ? (parsed as { suggestions?: unknown }).suggestions
            : undefined
        if (Array.isArray(list) && list.length > 0) {
          return list.map((element, i) => conceptFromElement(element, i + 1, model))
        }
      }
    } catch (error) {
      magicConceptEnvironment.warn(CONSOLE_MAGIC_FALLBACK, error)
    }
  }
  return fallbackConcepts(t, model)
}
