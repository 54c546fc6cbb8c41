import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { fitHook, CURATED_FILTERS, CURATED_SCENES, PRESETS, findCuratedScene, scenesForFilter, curatedFilterLabel } from '../src/lib/thumbnailCatalog'
import { initialThumbnailState, useThumbnailStore, type ThumbnailState } from '../src/stores/thumbnail'

type Store = ReturnType<typeof useThumbnailStore>

function snapshot(store: Store): ThumbnailState {
  const start = initialThumbnailState()
  const out: Record<string, unknown> = {}
  for (const key of Object.keys(start)) out[key] = JSON.parse(JSON.stringify((store as unknown as Record<string, unknown>)[key]))
  return out as unknown as ThumbnailState
}

/** Sets every field to a value no preset and no start value uses. */
function scramble(store: Store): void {
  Object.assign(store, {
    titleOverlay: 'X', twoToneStyle: 'none', textStylePreset: 'minimal-white', textPlacement: 'bottom',
    showActionArrow: false, arrowStyle: 'x-style', arrowColor: 'white', arrowScale: 2, arrowAngle: 45,
    arrowOffsetX: 10, arrowOffsetY: -10, arrowFlipX: 'kept', showReticleBadge: 'kept', showMetricCards: 'kept',
    metricLeftBadge: 'L', metricLeftValue: 'LV', metricLeftSub: 'LS', metricRightBadge: 'R', metricRightValue: 'RV',
    metricRightSub: 'RS', metricRightBadgeColor: 'purple', showSplitDivider: false, uploadedCreatorImage: 'data:x',
    faceGlowColor: 'purple', faceFrameStyle: 'raw', facePlacement: 'logo', faceFocalPanX: 0.5, backgroundMode: 'vault',
    thumbnailModel: 'Midjourney v6', visualArchetype: 'x-arch', cameraFraming: 'x-frame', lightingMood: 'x-light',
    negativeSpaceAnchor: 'top', customPromptInput: 'P', aiBackgroundImageUrl: 'data:bg', selectedCuratedSceneId: 'x-scene',
    curatedCategoryFilter: 'tech', activeTab: 'face', showRuleOfThirds: true,
  })
}

describe('thumbnail store', () => {
  let store: Store
  beforeEach(() => {
    setActivePinia(createPinia())
    store = useThumbnailStore()
  })

  it('starts on the specified design, with the catalogue scene as background', () => {
    expect(snapshot(store)).toEqual(initialThumbnailState())
    expect(store.renderOptions.title).toBe('MADE IN 24 HOURS')
    expect(store.renderOptions.archetype).toBe('case-study-split')
    expect(store.renderOptions.aiBackgroundImageUrl).toBe(
      'https://images.unsplash.com/photo-1534528741775-53994a69daeb?auto=format&fit=crop&w=1280&h=720&q=85',
    )
    expect(store.renderOptions.faceGlowColor).toBe('amber')
  })

  it.each(PRESETS.map((p) => [p.id, p] as const))('preset %s sets exactly its fields', (_id, preset) => {
    scramble(store)
    const before = snapshot(store)
    store.applyPreset(preset.id)
    const after = snapshot(store)
    const changed = Object.keys(after).filter(
      (k) => JSON.stringify(after[k as keyof ThumbnailState]) !== JSON.stringify(before[k as keyof ThumbnailState]),
    )
    expect(changed.sort()).toEqual(Object.keys(preset.fields).sort())
    expect(store.showActionArrow).toBe(true)
  })

  it('keeps the preset table exactly as the studio defines it', () => {
    const byId = Object.fromEntries(PRESETS.map((p) => [p.id, p.fields]))
    expect(byId['hazard']).toMatchObject({ titleOverlay: "DON'T DO THIS", showReticleBadge: true, arrowStyle: 'point-down' })
    expect(byId['hazard']).not.toHaveProperty('selectedCuratedSceneId')
    expect(byId['transformation']).not.toHaveProperty('cameraFraming')
    expect(byId['reticle']).not.toHaveProperty('arrowFlipX')
    expect(byId['faceless-automation']).toMatchObject({ arrowFlipX: true, selectedCuratedSceneId: 'scene-dark-tech-desk' })
    expect(byId['day1-day7-revenue']).toMatchObject({ metricRightSub: 'Surge proof', metricRightBadgeColor: 'green' })
  })

  it('an unknown preset changes nothing', () => {
    scramble(store)
    const before = snapshot(store)
    store.applyPreset('nope')
    expect(snapshot(store)).toEqual(before)
  })

  it('the dream-game scene is in the catalogue and draws the procedural backdrop', () => {
    store.applyPreset('dream-game')
    expect(findCuratedScene('scene-cyber-amber-grid')).toBeDefined()
    expect(store.renderOptions.aiBackgroundImageUrl).toBe('')
    expect(CURATED_SCENES.slice(0, 12).map((s) => s.id)).toContain('scene-gold-authority')
  })

  it('resetStudio restores the design but keeps the video, its theme and the scene settings', () => {
    store.openStudio({ title: 'I Made a Dream Game in 48 Hours with Godot', channelTitle: 'Dev' })
    expect(store.titleOverlay).toBe('MADE IN 48 HOURS')
    scramble(store)
    store.visualArchetype = 'minimal-studio'
    store.magicSuggestions = [{ id: 'm', title: '', concept: '', prompt: '', archetype: '', cameraFraming: '', lightingMood: '', negativeSpaceAnchor: '', badge: '' }]
    store.isRendering = true
    const before = snapshot(store)
    store.resetStudio()
    const after = snapshot(store)
    const start = initialThumbnailState()
    expect(after.titleOverlay).toBe('MADE IN 24 HOURS')
    expect(after.magicSuggestions).toEqual([])
    expect(after.uploadedCreatorImage).toBe('')
    expect(after.backgroundMode).toBe('curated')
    expect(after.selectedCuratedSceneId).toBe(start.selectedCuratedSceneId)
    for (const kept of [
      'activeVideo', 'themeDetails', 'activeTab', 'showRuleOfThirds', 'glowColor', 'thumbnailModel', 'visualArchetype',
      'cameraFraming', 'lightingMood', 'negativeSpaceAnchor', 'curatedCategoryFilter', 'isRendering', 'isOpen',
    ] as const) {
      expect(after[kept], kept).toEqual(before[kept])
    }
    expect(store.activeVideo?.title).toBe('I Made a Dream Game in 48 Hours with Godot')
  })

  it('openStudio with a video applies its theme; without one it reopens the last design', () => {
    store.customPromptInput = 'old prompt'
    store.openStudio({ title: 'How I Hit $5k MRR in 30 Days' })
    expect(store.isOpen).toBe(true)
    expect(store.titleOverlay).toBe('$5K IN 30 DAYS')
    expect([store.visualArchetype, store.cameraFraming, store.lightingMood]).toEqual(['case-study-split', 'close-up-left', 'cyan-emerald'])
    expect(store.customPromptInput).toBe('')
    expect(store.themeDetails?.niche).toBe('SaaS Business & Revenue Case Study')
    store.titleOverlay = 'MINE'
    store.closeStudio()
    expect(store.isOpen).toBe(false)
    store.openStudio()
    expect(store.titleOverlay).toBe('MINE')
    expect(store.activeVideo?.title).toBe('How I Hit $5k MRR in 30 Days')
  })

  it('a punchy title longer than the field takes whole words up to 36 characters', () => {
    store.openStudio({ title: 'Photographing Extraordinarily Magnificent Hummingbirds' })
    expect(store.titleOverlay).toBe('PHOTOGRAPHING EXTRAORDINARILY')
    expect(fitHook('X'.repeat(50))).toBe('X'.repeat(36))
    expect(fitHook('SHORT HOOK')).toBe('SHORT HOOK')
  })

  it('switching modes keeps the AI picture; selecting a scene replaces it', () => {
    store.aiBackgroundImageUrl = 'data:image/jpeg;base64,AI'
    store.backgroundMode = 'ai-gen'
    expect(store.renderOptions.aiBackgroundImageUrl).toBe('data:image/jpeg;base64,AI')
    store.backgroundMode = 'curated'
    expect(store.renderOptions.aiBackgroundImageUrl).toContain('photo-1534528741775')
    store.backgroundMode = 'ai-gen'
    expect(store.renderOptions.aiBackgroundImageUrl).toBe('data:image/jpeg;base64,AI')
    const scene = findCuratedScene('scene-danger-hazard')!
    store.selectCuratedScene(scene)
    expect(store.aiBackgroundImageUrl).toBe(scene.imageUrl)
    expect([store.backgroundMode, store.visualArchetype, store.negativeSpaceAnchor]).toEqual(['curated', 'danger-hazard-reveal', 'left'])
    store.selectVaultBackground('data:image/png;base64,V')
    expect(store.renderOptions.aiBackgroundImageUrl).toBe('data:image/png;base64,V')
    store.selectedCuratedSceneId = 'gone'
    store.backgroundMode = 'curated'
    expect(store.renderOptions.aiBackgroundImageUrl).toBe('')
  })

  it('every curated filter lists scenes; all lists the whole catalogue in order', () => {
    for (const filter of CURATED_FILTERS) {
      store.curatedCategoryFilter = filter
      expect(store.filteredCuratedScenes.length, filter).toBeGreaterThan(0)
    }
    expect(scenesForFilter('all')).toEqual(CURATED_SCENES)
    expect(scenesForFilter('danger-warning').map((s) => s.id)).toContain('scene-danger-hazard')
    expect(scenesForFilter('gaming-voxel').map((s) => s.id)).toContain('scene-cyber-amber-grid')
    expect(curatedFilterLabel('amber-dark')).toBe('Amber Dark')
    expect(curatedFilterLabel('all')).toBe('All')
  })
})
