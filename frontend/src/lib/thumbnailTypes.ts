// Shared types of the thumbnail studio: the value vocabularies the store holds
// and the render options the compositor draws from. Kept free of Vue so the
// compositor, the prompt composer and the store can all import them.

export type StudioTab = 'scene' | 'typography' | 'arrows' | 'metrics' | 'face' | 'presets'

export type VisualArchetype =
  | 'case-study-split'
  | 'faceless-automation'
  | 'arrow-focal-reveal'
  | 'versus-dual-split'
  | 'danger-hazard-reveal'
  | 'transformation'
  | 'tech-software-breakthrough'
  | 'minimal-studio'

export type CameraFraming = 'close-up-left' | 'mid-desk' | 'low-angle-power' | 'over-shoulder'

export type LightingMood = 'amber-slate' | 'cyan-emerald' | 'dark-matte' | 'warm-sunrise' | 'high-key-tech'

export type NegativeSpaceAnchor = 'left' | 'right' | 'top' | 'center'

export type TwoToneStyle = 'yellow-white' | 'white-red' | 'green-white' | 'cyan-white' | 'amber-white' | 'none'

export type TextStylePreset = 'floating-3d' | 'dark-pill' | 'amber-pill' | 'yellow-bold' | 'minimal-white'

export type TextPlacement = 'top-left' | 'bottom-left' | 'top' | 'bottom'

export type ArrowStyle = 'curved-swoop' | 'under-swoop' | 'point-down' | 'dual-split' | 'target-reticle'

export type ArrowColor = 'red' | 'yellow' | 'amber' | 'cyan' | 'emerald' | 'white'

export type BadgeColor = 'green' | 'cyan' | 'amber' | 'purple'

export type FaceGlowColor = 'amber' | 'emerald' | 'cyan' | 'purple'

export type FaceFrameStyle = 'duo' | 'capsule' | 'circle' | 'gradient' | 'raw'

export type FacePlacement = 'right' | 'left' | 'center' | 'logo'

export type BackgroundMode = 'ai-gen' | 'curated' | 'vault'

export type ThumbnailModel = 'Google Imagen 3' | 'fal Flux Ultra' | 'Midjourney v6'

/**
 * Everything the compositor needs to paint one 1280×720 thumbnail.
 *
 * Values that came from the generative service (archetype, framing, lighting of a
 * magic concept) are passed through unchecked, so the compositor must treat any
 * unknown text as its documented fall-back rather than trust the unions above;
 * that is why the vocabulary fields are widened with `string`.
 */
export interface ThumbnailRenderOptions {
  title: string
  archetype: VisualArchetype | (string & {})
  textPlacement: TextPlacement | (string & {})
  textStylePreset: TextStylePreset | (string & {})
  twoToneStyle: TwoToneStyle | (string & {})
  /** Glow colour name of the title boxes and focal elements; always `amber` today. */
  glowColor: string
  showActionArrow: boolean
  arrowStyle: ArrowStyle | (string & {})
  arrowColor: ArrowColor | (string & {})
  arrowScale: number
  arrowAngle: number
  arrowFlipX: boolean
  arrowOffsetX: number
  arrowOffsetY: number
  showReticleBadge: boolean
  /** The creator photo as a `data:` URL, or empty for none. */
  uploadedCreatorImage: string
  facePlacement: FacePlacement | (string & {})
  faceFrameStyle: FaceFrameStyle | (string & {})
  faceFocalPanX: number
  /**
   * Colour name of the face panel's frame and glow (`amber`, `emerald`, `cyan`,
   * `purple`). The face tab's "Face Glow Ring" choice must show on the picture,
   * so the compositor strokes the face frame and casts its shadow in this colour
   * (same colour table as the glow colour) instead of in `glowColor`.
   */
  faceGlowColor: FaceGlowColor | (string & {})
  showMetricCards: boolean
  metricLeftBadge: string
  metricLeftSub: string
  metricLeftValue: string
  metricRightBadge: string
  metricRightBadgeColor: BadgeColor | (string & {})
  metricRightSub: string
  metricRightValue: string
  showSplitDivider: boolean
  /** The background picture's address (`data:` URL or image address), or empty for the procedural backdrop. */
  aiBackgroundImageUrl: string
}

/** The part of a scored video the studio reads; a full `VideoRecord` fits it. */
export interface StudioVideo {
  id?: string
  title: string
  channelTitle?: string
}
