// The studio's fixed data: value vocabularies with the labels (and swatches) the
// controls show, the curated scene catalogue with its filters, and the presets.
import type {
  ArrowColor,
  ArrowStyle,
  BadgeColor,
  CameraFraming,
  FaceFrameStyle,
  FaceGlowColor,
  FacePlacement,
  LightingMood,
  NegativeSpaceAnchor,
  TextPlacement,
  TextStylePreset,
  ThumbnailModel,
  TwoToneStyle,
  VisualArchetype,
} from './thumbnailTypes'

export interface VocabularyEntry<V extends string> {
  value: V
  label: string
  /** A hexadecimal RGB colour shown as a swatch beside the label. */
  swatch?: string
}

export const ARCHETYPES: VocabularyEntry<VisualArchetype>[] = [
  { value: 'case-study-split', label: 'Revenue / Split Identity' },
  { value: 'faceless-automation', label: 'Faceless AI Automation' },
  { value: 'arrow-focal-reveal', label: 'Arrow Focal Reveal' },
  { value: 'versus-dual-split', label: 'Versus Dual Split' },
  { value: 'danger-hazard-reveal', label: 'Danger / Hazard Warning' },
  { value: 'transformation', label: 'Transformation Shock' },
  { value: 'tech-software-breakthrough', label: 'High-Tech Core' },
  { value: 'minimal-studio', label: 'Minimal Dark Studio' },
]

export const FRAMINGS: VocabularyEntry<CameraFraming>[] = [
  { value: 'close-up-left', label: 'Close-Up (Right Hero)' },
  { value: 'mid-desk', label: 'Mid Desk Studio' },
  { value: 'low-angle-power', label: 'Low Angle Authority' },
  { value: 'over-shoulder', label: 'Over Shoulder' },
]

export const LIGHTINGS: VocabularyEntry<LightingMood>[] = [
  { value: 'amber-slate', label: 'Amber Rim + Slate' },
  { value: 'cyan-emerald', label: 'Cyan + Emerald' },
  { value: 'dark-matte', label: 'Dark Matte Studio' },
  { value: 'warm-sunrise', label: 'Warm Sunrise' },
  { value: 'high-key-tech', label: 'High-Key Tech' },
]

export const NEGATIVE_SPACES: VocabularyEntry<NegativeSpaceAnchor>[] = [
  { value: 'left', label: 'Left 45% (Text & Proof)' },
  { value: 'right', label: 'Right Side Clear' },
  { value: 'top', label: 'Top 45% Header' },
  { value: 'center', label: 'Center Split' },
]

export const TWO_TONES: VocabularyEntry<TwoToneStyle>[] = [
  { value: 'yellow-white', label: 'Yellow + White', swatch: '#FFE600' },
  { value: 'white-red', label: 'White + Neon Red', swatch: '#FF0033' },
  { value: 'green-white', label: 'Emerald + White', swatch: '#10B981' },
  { value: 'cyan-white', label: 'Cyan + White', swatch: '#00F3FF' },
  { value: 'amber-white', label: 'Amber + White', swatch: '#FF5F1F' },
  { value: 'none', label: 'Solid White', swatch: '#FFFFFF' },
]

export const TEXT_STYLES: VocabularyEntry<TextStylePreset>[] = [
  { value: 'floating-3d', label: '3D Floating (10px Shadow)' },
  { value: 'dark-pill', label: 'Dark Pill Capsule' },
  { value: 'amber-pill', label: 'Amber Neon Pill' },
  { value: 'yellow-bold', label: 'Yellow Bold Cutout' },
  { value: 'minimal-white', label: 'Minimal Clean White' },
]

export const TEXT_PLACEMENTS: VocabularyEntry<TextPlacement>[] = [
  { value: 'top-left', label: 'Top-Left (Default)' },
  { value: 'bottom-left', label: 'Bottom-Left' },
  { value: 'top', label: 'Top Center' },
  { value: 'bottom', label: 'Bottom Center' },
]

export const ARROW_STYLES: VocabularyEntry<ArrowStyle>[] = [
  { value: 'curved-swoop', label: 'Curved Swoop (Text➔Hero)' },
  { value: 'under-swoop', label: 'Under-Swoop (Bottom Up)' },
  { value: 'point-down', label: 'Point Down Plunge' },
  { value: 'dual-split', label: 'Dual-Split Contrast' },
  { value: 'target-reticle', label: 'Target Reticle Ring' },
]

export const ARROW_COLORS: VocabularyEntry<ArrowColor>[] = [
  { value: 'red', label: 'Vivid Red', swatch: '#FF0033' },
  { value: 'yellow', label: 'Neon Yellow', swatch: '#FFE600' },
  { value: 'amber', label: 'Cyber Amber', swatch: '#FF5F1F' },
  { value: 'cyan', label: 'Electric Cyan', swatch: '#00F3FF' },
  { value: 'emerald', label: 'Emerald Green', swatch: '#10B981' },
  { value: 'white', label: 'Pure White', swatch: '#FFFFFF' },
]

export const BADGE_COLORS: VocabularyEntry<BadgeColor>[] = [
  { value: 'green', label: 'Emerald Green' },
  { value: 'cyan', label: 'Cyan Blue' },
  { value: 'amber', label: 'Amber Gold' },
  { value: 'purple', label: 'Cyber Purple' },
]

export const FACE_GLOWS: VocabularyEntry<FaceGlowColor>[] = [
  { value: 'amber', label: 'Amber Cyber Glow' },
  { value: 'emerald', label: 'Emerald Green Edge' },
  { value: 'cyan', label: 'Neon Cyan Rim' },
  { value: 'purple', label: 'Electric Purple' },
]

export const FRAME_STYLES: VocabularyEntry<FaceFrameStyle>[] = [
  { value: 'duo', label: 'Duo Glass Frame' },
  { value: 'capsule', label: 'Capsule Oval' },
  { value: 'circle', label: 'Circle Avatar' },
  { value: 'gradient', label: 'Gradient Edge' },
  { value: 'raw', label: 'Raw Cutout' },
]

export const FACE_PLACEMENTS: VocabularyEntry<FacePlacement>[] = [
  { value: 'right', label: 'Right Side Hero (Standard)' },
  { value: 'left', label: 'Left Side' },
  { value: 'center', label: 'Center Focus' },
  { value: 'logo', label: 'Logo Badge' },
]

export const THUMBNAIL_MODELS: VocabularyEntry<ThumbnailModel>[] = [
  { value: 'Google Imagen 3', label: 'Google Imagen 3 (Direct API)' },
  { value: 'fal Flux Ultra', label: 'fal Flux Ultra' },
  { value: 'Midjourney v6', label: 'Midjourney v6 Blueprint' },
]

/** The label of a value, or the value itself when a vocabulary does not hold it (values from the generative service are unchecked). */
export function labelOf<V extends string>(vocabulary: VocabularyEntry<V>[], value: string): string {
  return vocabulary.find((entry) => entry.value === value)?.label ?? value
}

// ---------------------------------------------------------------------------
// Curated scene catalogue

export type CuratedFilter =
  | 'all'
  | 'amber-dark'
  | 'cyber-terminal'
  | 'revenue-split'
  | 'gaming-voxel'
  | 'hardware-macro'
  | 'danger-warning'

export interface CuratedScene {
  id: string
  title: string
  category: string
  archetype: VisualArchetype
  cameraFraming: CameraFraming
  lightingMood: LightingMood
  negativeSpaceAnchor: NegativeSpaceAnchor
  /** The scene's photo; empty for a scene painted by the compositor's procedural backdrop. */
  imageUrl: string
  /** The curated filters (besides `all`) that list this scene. */
  filters: Exclude<CuratedFilter, 'all'>[]
}

const PHOTO_QUERY = 'auto=format&fit=crop&w=1280&h=720&q=85'

function unsplash(photo: string): string {
  return `https://images.unsplash.com/${photo}?${PHOTO_QUERY}`
}

export const CURATED_SCENES: CuratedScene[] = [
  {
    id: 'studio-dark-amber', title: 'Dual Identity Studio Mirror', category: 'transformation',
    archetype: 'case-study-split', cameraFraming: 'close-up-left', lightingMood: 'cyan-emerald', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1534528741775-53994a69daeb'), filters: ['amber-dark', 'revenue-split'],
  },
  {
    id: 'scene-dark-tech-desk', title: 'Dark Matte Tech Workstation', category: 'tech',
    archetype: 'faceless-automation', cameraFraming: 'mid-desk', lightingMood: 'amber-slate', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1550751827-4bd374c3f58b'), filters: ['cyber-terminal', 'hardware-macro'],
  },
  {
    id: 'scene-amber-spotlight', title: 'Cyberpunk Amber Spotlight', category: 'studio',
    archetype: 'minimal-studio', cameraFraming: 'low-angle-power', lightingMood: 'amber-slate', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1507679799987-c73779587ccf'), filters: ['amber-dark'],
  },
  {
    id: 'scene-cyan-emerald-portrait', title: 'Dual-Tone Cyber Key', category: 'studio',
    archetype: 'arrow-focal-reveal', cameraFraming: 'close-up-left', lightingMood: 'cyan-emerald', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1511707171634-5f897ff02aa9'), filters: ['hardware-macro'],
  },
  {
    id: 'scene-versus-split', title: '50/50 Split Battle Room', category: 'versus',
    archetype: 'versus-dual-split', cameraFraming: 'mid-desk', lightingMood: 'cyan-emerald', negativeSpaceAnchor: 'center',
    imageUrl: unsplash('photo-1550745165-9bc0b252726f'), filters: ['revenue-split', 'gaming-voxel'],
  },
  {
    id: 'scene-minimal-pedestal', title: 'Floating Hardware Pedestal', category: 'minimal',
    archetype: 'minimal-studio', cameraFraming: 'close-up-left', lightingMood: 'dark-matte', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1618005182384-a83a8bd57fbe'), filters: ['hardware-macro'],
  },
  {
    id: 'scene-chart-desk', title: 'Analytics & Revenue Desk', category: 'tech',
    archetype: 'case-study-split', cameraFraming: 'mid-desk', lightingMood: 'amber-slate', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1526374965328-7f61d4dc18c5'), filters: ['revenue-split', 'cyber-terminal'],
  },
  {
    id: 'scene-danger-hazard', title: 'Red Alert Hazard Studio', category: 'studio',
    archetype: 'danger-hazard-reveal', cameraFraming: 'close-up-left', lightingMood: 'amber-slate', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1509198397868-475647b2a1e5'), filters: ['danger-warning'],
  },
  {
    id: 'scene-gradient-slate', title: 'Dark Slate Studio Gradient', category: 'minimal',
    archetype: 'minimal-studio', cameraFraming: 'close-up-left', lightingMood: 'dark-matte', negativeSpaceAnchor: 'center',
    imageUrl: unsplash('photo-1579783902614-a3fb3927b675'), filters: ['danger-warning'],
  },
  {
    id: 'scene-gradient-amber', title: 'Cyberpunk Charcoal & Amber Fog', category: 'studio',
    archetype: 'tech-software-breakthrough', cameraFraming: 'over-shoulder', lightingMood: 'amber-slate', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1550745165-9bc0b252726f'), filters: ['amber-dark', 'cyber-terminal', 'gaming-voxel'],
  },
  {
    id: 'scene-gradient-emerald', title: 'Emerald Aurora Studio Void', category: 'studio',
    archetype: 'transformation', cameraFraming: 'close-up-left', lightingMood: 'cyan-emerald', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1526374965328-7f61d4dc18c5'), filters: ['cyber-terminal'],
  },
  {
    id: 'scene-gold-authority', title: 'Golden Sunrise Authority Studio', category: 'studio',
    archetype: 'minimal-studio', cameraFraming: 'low-angle-power', lightingMood: 'warm-sunrise', negativeSpaceAnchor: 'left',
    imageUrl: unsplash('photo-1507679799987-c73779587ccf'), filters: ['amber-dark'],
  },
  // The game-dev preset's scene: the compositor's own amber-lit grid backdrop,
  // so it needs no photo and works offline.
  {
    id: 'scene-cyber-amber-grid', title: 'Cyber Amber Voxel Grid', category: 'gaming',
    archetype: 'tech-software-breakthrough', cameraFraming: 'mid-desk', lightingMood: 'high-key-tech', negativeSpaceAnchor: 'left',
    imageUrl: '', filters: ['gaming-voxel', 'amber-dark'],
  },
]

export const CURATED_FILTERS: CuratedFilter[] = [
  'all',
  'amber-dark',
  'cyber-terminal',
  'revenue-split',
  'gaming-voxel',
  'hardware-macro',
  'danger-warning',
]

/** "amber-dark" → "Amber Dark": the first "-" becomes a space, each word capitalised. */
export function curatedFilterLabel(filter: string): string {
  return filter.replace('-', ' ').replace(/(^|\s)(\S)/g, (_m, space: string, letter: string) => space + letter.toUpperCase())
}

/** The catalogue scenes a filter lists, in catalogue order; `all` lists every scene. */
export function scenesForFilter(filter: string): CuratedScene[] {
  if (filter === 'all') return CURATED_SCENES
  return CURATED_SCENES.filter((scene) => (scene.filters as string[]).includes(filter) || scene.category === filter)
}

export function findCuratedScene(id: string): CuratedScene | undefined {
  return CURATED_SCENES.find((scene) => scene.id === id)
}

// ---------------------------------------------------------------------------
// Presets

export type PresetId =
  | 'day1-day7-revenue'
  | 'faceless-automation'
  | 'dream-game'
  | 'hazard'
  | 'versus'
  | 'transformation'
  | 'reticle'

/** The store fields a preset may set. */
export interface PresetFields {
  visualArchetype?: VisualArchetype
  titleOverlay?: string
  twoToneStyle?: TwoToneStyle
  showMetricCards?: boolean
  showActionArrow?: boolean
  arrowStyle?: ArrowStyle
  arrowColor?: ArrowColor
  arrowFlipX?: boolean
  showReticleBadge?: boolean
  cameraFraming?: CameraFraming
  lightingMood?: LightingMood
  selectedCuratedSceneId?: string
  backgroundMode?: 'curated'
  metricLeftBadge?: string
  metricLeftValue?: string
  metricLeftSub?: string
  metricRightBadge?: string
  metricRightValue?: string
  metricRightSub?: string
  metricRightBadgeColor?: BadgeColor
}

export interface PresetEntry {
  id: PresetId
  label: string
  tag: string
  icon: string
  /** Tailwind text colour class of the icon. */
  tone: string
  fields: PresetFields
}

export const PRESETS: PresetEntry[] = [
  {
    id: 'day1-day7-revenue', label: 'Day 1 vs Day 7 ($4.1K Case Study)', tag: 'Split Proof', icon: 'trending-up', tone: 'text-emerald-500',
    fields: {
      visualArchetype: 'case-study-split', titleOverlay: 'HOW I MADE $4,116', twoToneStyle: 'yellow-white', showMetricCards: true,
      showActionArrow: true, arrowStyle: 'curved-swoop', arrowColor: 'emerald', arrowFlipX: false, showReticleBadge: false,
      cameraFraming: 'close-up-left', lightingMood: 'cyan-emerald', selectedCuratedSceneId: 'studio-dark-amber', backgroundMode: 'curated',
      metricLeftBadge: 'DAY 1', metricLeftValue: '$0.00', metricLeftSub: 'Zero traction', metricRightBadge: 'DAY 7',
      metricRightValue: '$4,116.25', metricRightSub: 'Surge proof', metricRightBadgeColor: 'green',
    },
  },
  {
    id: 'faceless-automation', label: 'Faceless AI Automation Channel', tag: 'Cyan & Amber', icon: 'bot', tone: 'text-indigo-500',
    fields: {
      visualArchetype: 'faceless-automation', titleOverlay: '100% AUTOMATED', twoToneStyle: 'cyan-white', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'under-swoop', arrowColor: 'cyan', arrowFlipX: true, showReticleBadge: false,
      cameraFraming: 'mid-desk', lightingMood: 'amber-slate', selectedCuratedSceneId: 'scene-dark-tech-desk', backgroundMode: 'curated',
    },
  },
  {
    id: 'dream-game', label: 'Dream Game AI (Yellow Swoop)', tag: 'Game Dev', icon: 'gamepad-2', tone: 'text-yellow-500',
    fields: {
      visualArchetype: 'tech-software-breakthrough', titleOverlay: 'MADE IN 24 HOURS', twoToneStyle: 'yellow-white', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'curved-swoop', arrowColor: 'yellow', arrowFlipX: false, showReticleBadge: false,
      cameraFraming: 'mid-desk', lightingMood: 'high-key-tech', selectedCuratedSceneId: 'scene-cyber-amber-grid', backgroundMode: 'curated',
    },
  },
  {
    id: 'hazard', label: 'Danger / Hazard (3D Red Down)', tag: 'Warning', icon: 'alert-triangle', tone: 'text-red-500',
    fields: {
      visualArchetype: 'danger-hazard-reveal', titleOverlay: "DON'T DO THIS", twoToneStyle: 'white-red', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'point-down', arrowColor: 'red', arrowFlipX: false, showReticleBadge: true,
      cameraFraming: 'low-angle-power', lightingMood: 'dark-matte',
    },
  },
  {
    id: 'versus', label: 'Sober vs High (Dual Split)', tag: 'Versus', icon: 'swords', tone: 'text-cyan-500',
    fields: {
      visualArchetype: 'versus-dual-split', titleOverlay: 'AMATEUR VS PRO', twoToneStyle: 'cyan-white', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'dual-split', arrowColor: 'cyan', arrowFlipX: false, showReticleBadge: false,
      cameraFraming: 'close-up-left', lightingMood: 'cyan-emerald', selectedCuratedSceneId: 'scene-versus-split', backgroundMode: 'curated',
    },
  },
  {
    id: 'transformation', label: 'Transformation (Red Under-Swoop)', tag: 'Shock', icon: 'zap', tone: 'text-rose-500',
    fields: {
      visualArchetype: 'transformation', titleOverlay: 'THE FULL SECRET', twoToneStyle: 'amber-white', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'under-swoop', arrowColor: 'amber', arrowFlipX: false, showReticleBadge: false,
    },
  },
  {
    id: 'reticle', label: 'Shocked Face Reticle', tag: 'Reticle', icon: 'target', tone: 'text-amber-500',
    fields: {
      visualArchetype: 'arrow-focal-reveal', titleOverlay: 'LOOK CLOSER', twoToneStyle: 'yellow-white', showMetricCards: false,
      showActionArrow: true, arrowStyle: 'target-reticle', arrowColor: 'amber', showReticleBadge: true,
    },
  },
]

/**
 * The "Formula Hook" of a title: the title itself when it has four words or
 * fewer, else its first three words (split at runs of white space).
 */
export function formulaHook(title: string): string {
  const trimmed = title.trim()
  const words = trimmed.split(/\s+/).filter(Boolean)
  return words.length <= 4 ? trimmed : words.slice(0, 3).join(' ')
}

/**
 * The options a select shows for a vocabulary: the vocabulary itself, plus the
 * current value labelled as it is when the vocabulary lacks it (values of a
 * generated concept are used unchecked), so the control never shows a blank.
 */
export function optionsWithCurrent<V extends string>(vocabulary: VocabularyEntry<V>[], current: string): VocabularyEntry<string>[] {
  if (!current || vocabulary.some((entry) => entry.value === current)) return vocabulary
  return [...vocabulary, { value: current, label: `${current} (custom)` }]
}

/** The longest hook the text field accepts. */
export const TITLE_MAX_LENGTH = 36

/**
 * A hook cut to what the text field accepts: whole words up to 36 characters
 * (a single longer word is cut hard), so a long video title never leaves the
 * field over its own limit.
 */
export function fitHook(text: string): string {
  if (text.length <= TITLE_MAX_LENGTH) return text
  const head = text.slice(0, TITLE_MAX_LENGTH + 1)
  const cut = head.lastIndexOf(' ')
  return (cut > 0 ? head.slice(0, cut) : text.slice(0, TITLE_MAX_LENGTH)).trimEnd()
}
