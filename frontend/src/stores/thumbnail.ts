// The thumbnail studio's store: every design choice of the studio overlay, the
// render options the canvas stage paints from, and the plain operations of the
// overlay, the presets and the curated catalogue. Nothing here is saved: the
// store lives as long as the page.
import { defineStore } from 'pinia'
import { computed, reactive, toRefs } from 'vue'
import { classifyVideoTheme, type VideoTheme } from '@/lib/themeClassifier'
import { PRESETS, findCuratedScene, scenesForFilter, type CuratedScene } from '@/lib/thumbnailCatalog'
import type {
  ArrowColor,
  ArrowStyle,
  BackgroundMode,
  BadgeColor,
  CameraFraming,
  FaceFrameStyle,
  FaceGlowColor,
  FacePlacement,
  LightingMood,
  NegativeSpaceAnchor,
  StudioTab,
  StudioVideo,
  TextPlacement,
  TextStylePreset,
  ThumbnailModel,
  ThumbnailRenderOptions,
  TwoToneStyle,
  VisualArchetype,
} from '@/lib/thumbnailTypes'

/** A scene concept offered by the "5 Concepts" button. */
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

export const TITLE_MAX_LENGTH = 36

export interface ThumbnailState {
  isOpen: boolean
  activeVideo: StudioVideo | null
  themeDetails: VideoTheme | null
  activeTab: StudioTab
  showTimestampSimulator: boolean
  showRuleOfThirds: boolean
  showMobileMockupPreview: boolean
  titleOverlay: string
  twoToneStyle: TwoToneStyle
  textStylePreset: TextStylePreset
  textPlacement: TextPlacement
  glowColor: string
  showActionArrow: boolean
  arrowStyle: ArrowStyle
  arrowColor: ArrowColor
  arrowScale: number
  arrowAngle: number
  arrowOffsetX: number
  arrowOffsetY: number
  arrowFlipX: boolean
  showReticleBadge: boolean
  showMetricCards: boolean
  metricLeftBadge: string
  metricLeftValue: string
  metricLeftSub: string
  metricRightBadge: string
  metricRightValue: string
  metricRightSub: string
  metricRightBadgeColor: BadgeColor
  showSplitDivider: boolean
  uploadedCreatorImage: string
  faceGlowColor: FaceGlowColor
  faceFrameStyle: FaceFrameStyle
  facePlacement: FacePlacement
  faceFocalPanX: number
  backgroundMode: BackgroundMode
  thumbnailModel: ThumbnailModel | (string & {})
  // Concepts from the generative service carry unchecked values, so the scene
  // fields may hold text outside their vocabularies.
  visualArchetype: VisualArchetype | (string & {})
  cameraFraming: CameraFraming | (string & {})
  lightingMood: LightingMood | (string & {})
  negativeSpaceAnchor: NegativeSpaceAnchor | (string & {})
  customPromptInput: string
  aiBackgroundImageUrl: string
  selectedCuratedSceneId: string
  curatedCategoryFilter: string
  isRendering: boolean
  isLoadingMagicPrompts: boolean
  magicSuggestions: MagicConcept[]
}

/** The studio's start values. */
export function initialThumbnailState(): ThumbnailState {
  return {
    isOpen: false,
    activeVideo: null,
    themeDetails: null,
    activeTab: 'scene',
    showTimestampSimulator: true,
    showRuleOfThirds: false,
    showMobileMockupPreview: false,
    titleOverlay: 'MADE IN 24 HOURS',
    twoToneStyle: 'yellow-white',
    textStylePreset: 'floating-3d',
    textPlacement: 'top-left',
    glowColor: 'amber',
    showActionArrow: true,
    arrowStyle: 'curved-swoop',
    arrowColor: 'red',
    arrowScale: 1,
    arrowAngle: 0,
    arrowOffsetX: 0,
    arrowOffsetY: 0,
    arrowFlipX: false,
    showReticleBadge: false,
    showMetricCards: true,
    metricLeftBadge: 'DAY 1',
    metricLeftValue: '$0.00',
    metricLeftSub: 'Zero traction',
    metricRightBadge: 'DAY 7',
    metricRightValue: '$4,116.25',
    metricRightSub: 'Viral outlier surge',
    metricRightBadgeColor: 'green',
    showSplitDivider: true,
    uploadedCreatorImage: '',
    faceGlowColor: 'amber',
    faceFrameStyle: 'duo',
    facePlacement: 'right',
    faceFocalPanX: 0,
    backgroundMode: 'curated',
    thumbnailModel: 'Google Imagen 3',
    visualArchetype: 'case-study-split',
    cameraFraming: 'close-up-left',
    lightingMood: 'amber-slate',
    negativeSpaceAnchor: 'left',
    customPromptInput: '',
    aiBackgroundImageUrl: '',
    selectedCuratedSceneId: 'studio-dark-amber',
    curatedCategoryFilter: 'all',
    isRendering: false,
    isLoadingMagicPrompts: false,
    magicSuggestions: [],
  }
}

/** The fields `resetStudio` puts back to their start values; everything else is kept. */
export const RESET_FIELDS = [
  'titleOverlay',
  'twoToneStyle',
  'textStylePreset',
  'textPlacement',
  'showActionArrow',
  'arrowStyle',
  'arrowColor',
  'arrowScale',
  'arrowAngle',
  'arrowOffsetX',
  'arrowOffsetY',
  'arrowFlipX',
  'showReticleBadge',
  'showMetricCards',
  'metricLeftBadge',
  'metricLeftValue',
  'metricLeftSub',
  'metricRightBadge',
  'metricRightValue',
  'metricRightSub',
  'metricRightBadgeColor',
  'showSplitDivider',
  'uploadedCreatorImage',
  'faceGlowColor',
  'faceFrameStyle',
  'facePlacement',
  'faceFocalPanX',
  'backgroundMode',
  'selectedCuratedSceneId',
  'customPromptInput',
  'aiBackgroundImageUrl',
  'magicSuggestions',
] as const satisfies readonly (keyof ThumbnailState)[]

export const useThumbnailStore = defineStore('thumbnail', () => {
  const state = reactive(initialThumbnailState())

  const filteredCuratedScenes = computed(() => scenesForFilter(state.curatedCategoryFilter))

  const renderOptions = computed<ThumbnailRenderOptions>(() => ({
    title: state.titleOverlay,
    archetype: state.visualArchetype,
    textPlacement: state.textPlacement,
    textStylePreset: state.textStylePreset,
    twoToneStyle: state.twoToneStyle,
    glowColor: state.glowColor,
    showActionArrow: state.showActionArrow,
    arrowStyle: state.arrowStyle,
    arrowColor: state.arrowColor,
    arrowScale: state.arrowScale,
    arrowAngle: state.arrowAngle,
    arrowFlipX: state.arrowFlipX,
    arrowOffsetX: state.arrowOffsetX,
    arrowOffsetY: state.arrowOffsetY,
    showReticleBadge: state.showReticleBadge,
    uploadedCreatorImage: state.uploadedCreatorImage,
    facePlacement: state.facePlacement,
    faceFrameStyle: state.faceFrameStyle,
    faceFocalPanX: state.faceFocalPanX,
    faceGlowColor: state.faceGlowColor,
    showMetricCards: state.showMetricCards,
    metricLeftBadge: state.metricLeftBadge,
    metricLeftSub: state.metricLeftSub,
    metricLeftValue: state.metricLeftValue,
    metricRightBadge: state.metricRightBadge,
    metricRightBadgeColor: state.metricRightBadgeColor,
    metricRightSub: state.metricRightSub,
    metricRightValue: state.metricRightValue,
    showSplitDivider: state.showSplitDivider,
    aiBackgroundImageUrl:
      state.backgroundMode === 'curated'
        ? (findCuratedScene(state.selectedCuratedSceneId)?.imageUrl ?? '')
        : state.aiBackgroundImageUrl,
  }))

  function syncFromVideo(video: StudioVideo): void {
    const theme = classifyVideoTheme(video.title)
    state.activeVideo = video
    state.themeDetails = theme
    if (theme.punchyTitle) state.titleOverlay = theme.punchyTitle.toUpperCase()
    state.visualArchetype = theme.suggestedArchetype
    state.cameraFraming = theme.suggestedFraming
    state.lightingMood = theme.suggestedLighting
    state.customPromptInput = ''
  }

  function openStudio(video?: StudioVideo | null): void {
    if (video) syncFromVideo(video)
    state.isOpen = true
  }

  function closeStudio(): void {
    state.isOpen = false
  }

  function selectCuratedScene(scene: CuratedScene): void {
    state.selectedCuratedSceneId = scene.id
    state.backgroundMode = 'curated'
    state.aiBackgroundImageUrl = scene.imageUrl
    state.visualArchetype = scene.archetype
    state.cameraFraming = scene.cameraFraming
    state.lightingMood = scene.lightingMood
    state.negativeSpaceAnchor = scene.negativeSpaceAnchor
  }

  function selectVaultBackground(dataUrl: string): void {
    state.backgroundMode = 'vault'
    state.aiBackgroundImageUrl = dataUrl
  }

  function applyPreset(id: string): void {
    const preset = PRESETS.find((entry) => entry.id === id)
    if (preset) Object.assign(state, preset.fields)
  }

  function resetStudio(): void {
    const start = initialThumbnailState()
    for (const field of RESET_FIELDS) (state as Record<string, unknown>)[field] = start[field]
  }

  return {
    ...toRefs(state),
    filteredCuratedScenes,
    renderOptions,
    openStudio,
    closeStudio,
    syncFromVideo,
    selectCuratedScene,
    selectVaultBackground,
    applyPreset,
    resetStudio,
  }
})
