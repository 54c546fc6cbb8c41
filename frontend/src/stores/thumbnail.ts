// The thumbnail studio's store: every design choice of the studio overlay, the
// render options the canvas stage paints from, and the plain operations of the
// overlay, the presets and the curated catalogue. Nothing here is saved: the
// store lives as long as the page.
import { defineStore } from 'pinia'
import { computed, reactive, toRefs } from 'vue'
import { classifyVideoTheme, type VideoTheme } from '@/lib/themeClassifier'
import { renderFluxScene, renderImagenScene } from '@/lib/imageGeneration'
import { buildMagicConcepts, composeScenePrompt, injectKeywordInto, type MagicConcept } from '@/lib/scenePrompts'
import { useMediaVaultStore } from '@/stores/mediaVault'
import { PRESETS, TITLE_MAX_LENGTH, findCuratedScene, fitHook, scenesForFilter, type CuratedScene } from '@/lib/thumbnailCatalog'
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

export type { MagicConcept }

export const CONSOLE_MAGIC_FAILED = 'Failed to generate AI magic prompt suggestions:'
export const CONSOLE_RENDER_FAILED = 'Error generating AI scene background:'

/** The store's outside world, replaceable by tests. */
export interface ThumbnailEnvironment {
  warn: (message: string, error: unknown) => void
}

const defaultEnvironment: ThumbnailEnvironment = { warn: (message, error) => console.warn(message, error) }
export const thumbnailEnvironment: ThumbnailEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); no argument restores the defaults. */
export function setThumbnailEnvironment(overrides: Partial<ThumbnailEnvironment> = {}): void {
  Object.assign(thumbnailEnvironment, defaultEnvironment, overrides)
}

export { TITLE_MAX_LENGTH }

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
  /** The last AI render's error text, shown in the studio until the next render; empty when none. */
  renderError: string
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
    renderError: '',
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
  'renderError',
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

  const synthesizedPromptResult = computed(() =>
    composeScenePrompt({
      videoTitle: state.activeVideo?.title,
      titleOverlay: state.titleOverlay,
      customPromptInput: state.customPromptInput,
      thumbnailModel: state.thumbnailModel,
      visualArchetype: state.visualArchetype,
      lightingMood: state.lightingMood,
      cameraFraming: state.cameraFraming,
    }),
  )

  function syncFromVideo(video: StudioVideo): void {
    const theme = classifyVideoTheme(video.title)
    state.activeVideo = video
    state.themeDetails = theme
    if (theme.punchyTitle) state.titleOverlay = fitHook(theme.punchyTitle.toUpperCase())
    state.visualArchetype = theme.suggestedArchetype
    state.cameraFraming = theme.suggestedFraming
    state.lightingMood = theme.suggestedLighting
    state.customPromptInput = ''
  }

  function openStudio(video?: StudioVideo | null): void {
    if (video) syncFromVideo(video)
    // The vault's stored pictures are restored the first time the studio shows.
    useMediaVaultStore().ensureLoaded()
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

  function injectKeyword(word: string): void {
    state.customPromptInput = injectKeywordInto(
      state.customPromptInput,
      synthesizedPromptResult.value.finalPrompt,
      word,
    )
  }

  async function fetchMagicSuggestions(geminiKey: string): Promise<void> {
    state.isLoadingMagicPrompts = true
    try {
      state.magicSuggestions = await buildMagicConcepts(
        state.activeVideo?.title || state.titleOverlay || 'YouTube Growth Case Study',
        state.themeDetails?.niche || 'Digital Creator',
        state.thumbnailModel,
        geminiKey,
      )
    } catch (error) {
      thumbnailEnvironment.warn(CONSOLE_MAGIC_FAILED, error)
    } finally {
      state.isLoadingMagicPrompts = false
    }
  }

  function applyMagicSuggestion(concept: MagicConcept): void {
    state.customPromptInput = concept.prompt
    if (concept.cameraFraming) state.cameraFraming = concept.cameraFraming
    if (concept.lightingMood) state.lightingMood = concept.lightingMood
    if (concept.archetype) state.visualArchetype = concept.archetype
    state.backgroundMode = 'ai-gen'
  }

  async function renderAiBackground(geminiKey: string, imageKey: string): Promise<void> {
    state.isRendering = true
    state.renderError = ''
    try {
      const prompt = synthesizedPromptResult.value.finalPrompt
      const result =
        state.thumbnailModel === 'Google Imagen 3'
          ? await renderImagenScene(prompt, geminiKey || '')
          : await renderFluxScene(prompt, imageKey || '')
      if (result.imageUrl) {
        state.aiBackgroundImageUrl = result.imageUrl
        state.backgroundMode = 'ai-gen'
      }
    } catch (error) {
      thumbnailEnvironment.warn(CONSOLE_RENDER_FAILED, error)
      // The previous background stays; the studio says why nothing changed.
      state.renderError = error instanceof Error && error.message ? error.message : String(error)
    } finally {
      state.isRendering = false
    }
  }

  return {
    ...toRefs(state),
    synthesizedPromptResult,
    injectKeyword,
    fetchMagicSuggestions,
    applyMagicSuggestion,
    renderAiBackground,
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
