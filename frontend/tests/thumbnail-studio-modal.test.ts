import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import Icon from '@/components/Icon.vue'
import ThumbnailStudioModal from '@/components/thumbnail/ThumbnailStudioModal.vue'
import {
  MEDIA_VAULT_STORAGE_KEY,
  VAULT_SESSION_ONLY_NOTICE,
  setMediaVaultEnvironment,
  useMediaVaultStore,
} from '@/stores/mediaVault'
import { useThumbnailStore } from '@/stores/thumbnail'

let wrapper: VueWrapper | undefined
let opener: HTMLButtonElement

function mountStudio() {
  opener = document.createElement('button')
  opener.textContent = 'open'
  document.body.appendChild(opener)
  wrapper = mount(ThumbnailStudioModal, {
    attachTo: document.body,
    global: { components: { Icon }, stubs: { ThumbnailCanvasStage: { template: '<div data-stage-stub />' } } },
  })
  return wrapper
}

async function openStudio(video?: { title: string }) {
  opener.focus()
  useThumbnailStore().openStudio(video)
  await flushPromises()
}

function key(target: EventTarget, keyName: string, shiftKey = false) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: keyName, shiftKey, bubbles: true, cancelable: true }))
}

/** A local storage with a byte budget that throws like the web view's when a value does not fit. */
function budgetStorage(budget: number) {
  const data = new Map<string, string>()
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (v.length > budget) throw new DOMException('quota', 'QuotaExceededError')
      data.set(k, v)
    },
  }
}

/** Chooses a file in a file input and waits (reading is asynchronous) until `done` holds. */
async function upload(input: HTMLInputElement, file: File, done: () => void) {
  Object.defineProperty(input, 'files', { value: [file], configurable: true })
  input.dispatchEvent(new Event('change'))
  await vi.waitFor(done, { timeout: 5_000, interval: 20 })
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  setMediaVaultEnvironment({ storage: () => budgetStorage(1e6), warn: () => {} })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  opener?.remove()
  document.body.innerHTML = ''
  setMediaVaultEnvironment()
})

describe('ThumbnailStudioModal', () => {
  it('shows nothing while closed, then the header with the video chip and the stage', async () => {
    const w = mountStudio()
    expect(w.find('[role="dialog"]').exists()).toBe(false)
    await openStudio({ title: 'How I Hit $5k MRR in 30 Days' })
    expect(w.find('#thumbnail-studio-title').text()).toBe('AI Thumbnail Studio')
    expect(w.text()).toContain('1280x720 PRO')
    const chip = w.find('[data-studio-video-chip]')
    expect(chip.text()).toContain('SaaS Business & Revenue Case Study:')
    expect(chip.attributes('title')).toBe('How I Hit $5k MRR in 30 Days')
    expect(w.find('[data-stage-stub]').exists()).toBe(true)
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Close thumbnail studio')
    expect(document.documentElement.style.overflow).toBe('hidden')
  })

  it('Escape closes and gives focus back to the opener', async () => {
    const w = mountStudio()
    await openStudio()
    key(document.activeElement!, 'Escape')
    await flushPromises()
    expect(useThumbnailStore().isOpen).toBe(false)
    expect(w.find('[role="dialog"]').exists()).toBe(false)
    expect(document.activeElement).toBe(opener)
    expect(document.documentElement.style.overflow).toBe('')
  })

  it('keeps Tab focus inside the studio, both ways', async () => {
    const w = mountStudio()
    await openStudio()
    const dialog = w.find('[role="dialog"]').element as HTMLElement
    const focusables = [...dialog.querySelectorAll<HTMLElement>('button:not([disabled]), input, select, textarea, [tabindex="0"]')]
    const first = focusables[0]!
    const last = focusables[focusables.length - 1]!
    last.focus()
    key(last, 'Tab')
    expect(document.activeElement).toBe(first)
    key(first, 'Tab', true)
    expect(document.activeElement).toBe(last)
    // Focus that escapes to the page behind is pulled back in.
    opener.focus()
    expect(dialog.contains(document.activeElement)).toBe(true)
  })

  it.each([
    ['scene', 'AI Scene'],
    ['typography', 'Typography'],
    ['arrows', 'Arrows'],
    ['metrics', 'Proof'],
    ['face', 'Face'],
    ['presets', 'Presets'],
  ])('the %s tab shows its panel', async (id, label) => {
    const w = mountStudio()
    await openStudio()
    const tab = w.find(`[data-studio-tab="${id}"]`)
    expect(tab.text()).toBe(label)
    await tab.trigger('click')
    expect(useThumbnailStore().activeTab).toBe(id)
    expect(w.find(`[data-tab-panel="${id}"]`).exists()).toBe(true)
    expect(tab.attributes('aria-selected')).toBe('true')
  })

  it('typography: 36-character hook, counter and the one-click hooks', async () => {
    const w = mountStudio()
    await openStudio({ title: 'How I Built a Game Engine in 24 Hours' })
    const studio = useThumbnailStore()
    studio.activeTab = 'typography'
    await flushPromises()
    const input = w.find('#studio-title-overlay')
    expect(input.attributes('maxlength')).toBe('36')
    expect(input.attributes('placeholder')).toBe('e.g. MADE IN 24 HOURS')
    expect(w.find('[data-title-counter]').text()).toBe(`${studio.titleOverlay.length}/36 chars`)
    const hooks = w.findAll('button').filter((b) => ['Formula Hook', 'WHY 99% FAIL?', 'HOW I BUILT'].includes(b.text()))
    expect(hooks.map((b) => b.text())).toEqual(['HOW I BUILT', 'Formula Hook', 'WHY 99% FAIL?'])
    await hooks[2]!.trigger('click')
    expect(studio.titleOverlay).toBe('WHY 99% FAIL?')
    await hooks[1]!.trigger('click')
    expect(studio.titleOverlay).toBe('HOW I BUILT')
    studio.activeVideo = { title: 'Four Word Title Here' }
    await flushPromises()
    await hooks[1]!.trigger('click')
    expect(studio.titleOverlay).toBe('FOUR WORD TITLE HERE')
    await w.find('[aria-label="Clear text hook"]').trigger('click')
    expect(studio.titleOverlay).toBe('')
    expect(w.find('[data-title-counter]').text()).toBe('0/36 chars')
  })

  it('arrows: sliders store numbers and read out with their units', async () => {
    const w = mountStudio()
    await openStudio()
    const studio = useThumbnailStore()
    studio.activeTab = 'arrows'
    await flushPromises()
    const scale = w.find('#studio-arrowScale')
    expect([scale.attributes('min'), scale.attributes('max'), scale.attributes('step')]).toEqual(['0.5', '2.5', '0.05'])
    await scale.setValue('1.75')
    expect(studio.arrowScale).toBe(1.75)
    await w.find('#studio-arrowAngle').setValue('-45')
    await w.find('#studio-arrowOffsetX').setValue('120')
    await w.find('#studio-arrowOffsetY').setValue('-250')
    expect([studio.arrowAngle, studio.arrowOffsetX, studio.arrowOffsetY]).toEqual([-45, 120, -250])
    expect(w.find('[data-readout="arrowScale"]').text()).toBe('1.75x')
    expect(w.find('[data-readout="arrowAngle"]').text()).toBe('-45°')
    expect(w.find('[data-readout="arrowOffsetX"]').text()).toBe('120px')
    const flip = w.findAll('button').find((b) => b.text().startsWith('Flip'))!
    expect(flip.text()).toBe('Flip (Normal)')
    await flip.trigger('click')
    expect(flip.text()).toBe('Flip (Flipped)')
    expect(studio.arrowFlipX).toBe(true)
  })

  it('presets tab applies a preset', async () => {
    const w = mountStudio()
    await openStudio()
    useThumbnailStore().activeTab = 'presets'
    await flushPromises()
    expect(w.text()).toContain('1-Click 2026 YouTube Meta Presets:')
    expect(w.findAll('[data-preset]')).toHaveLength(7)
    await w.find('[data-preset="hazard"]').trigger('click')
    expect(useThumbnailStore().titleOverlay).toBe("DON'T DO THIS")
  })

  it('a sixth upload becomes the background while the vault grid keeps five pictures', async () => {
    const w = mountStudio()
    await openStudio()
    const media = useMediaVaultStore()
    for (let i = 1; i <= 5; i++) media.addMedia(`p${i}.png`, `data:image/png;base64,${i}`, 'asset')
    const studio = useThumbnailStore()
    studio.backgroundMode = 'vault'
    await flushPromises()
    await upload(w.find('[data-vault-upload]').element as HTMLInputElement, new File(['sixth'], 'six.png', { type: 'image/png' }), () =>
      expect(studio.aiBackgroundImageUrl).not.toBe(''),
    )
    expect(studio.backgroundMode).toBe('vault')
    expect(studio.renderOptions.aiBackgroundImageUrl).toMatch(/^data:image\/png;base64,/)
    expect(studio.renderOptions.aiBackgroundImageUrl).toBe(`data:image/png;base64,${btoa('sixth')}`)
    expect(media.items).toHaveLength(5)
    expect(w.findAll('[data-vault-grid] img')).toHaveLength(5)
  })

  it('a picture too big for storage shows the notice and keeps the stored vault', async () => {
    const storage = budgetStorage(300)
    storage.data.set(
      MEDIA_VAULT_STORAGE_KEY,
      JSON.stringify([{ id: 'media_1_a', name: 'old.png', dataUrl: 'data:image/png;base64,OLD', category: 'asset', createdAt: 1 }]),
    )
    const before = storage.data.get(MEDIA_VAULT_STORAGE_KEY)
    setMediaVaultEnvironment({ storage: () => storage, warn: () => {} })
    const w = mountStudio()
    await openStudio()
    useThumbnailStore().backgroundMode = 'vault'
    await flushPromises()
    expect(w.findAll('[data-vault-grid] img')).toHaveLength(1)
    await upload(w.find('[data-vault-upload]').element as HTMLInputElement, new File(['x'.repeat(600)], 'huge.png', { type: 'image/png' }), () =>
      expect(useMediaVaultStore().items).toHaveLength(2),
    )
    expect(w.find('[data-vault-notice]').text()).toBe(VAULT_SESSION_ONLY_NOTICE)
    expect(storage.data.get(MEDIA_VAULT_STORAGE_KEY)).toBe(before)
    expect(w.findAll('[data-vault-grid] img')).toHaveLength(2)
    expect(w.text()).toContain('SESSION')
  })

  it('a failed render is shown with its reason until dismissed', async () => {
    const w = mountStudio()
    await openStudio()
    useThumbnailStore().renderError = 'Google Gemini API Key is required for Imagen 3 generation.'
    await flushPromises()
    const banner = w.find('[data-studio-render-error]')
    expect(banner.text()).toContain('Google Gemini API Key is required for Imagen 3 generation.')
    await banner.find('button').trigger('click')
    expect(w.find('[data-studio-render-error]').exists()).toBe(false)
  })

  it('curated filters: every one lists scenes, selection rings the scene', async () => {
    const w = mountStudio()
    await openStudio()
    const filters = w.findAll('[aria-label="Scene filter"] button')
    expect(filters.map((f) => f.text())).toEqual([
      'All', 'Amber Dark', 'Cyber Terminal', 'Revenue Split', 'Gaming Voxel', 'Hardware Macro', 'Danger Warning',
    ])
    for (const filter of filters) {
      await filter.trigger('click')
      expect(w.findAll('[data-curated-grid] [data-scene-id]').length).toBeGreaterThan(0)
    }
    await w.find('[data-scene-id="scene-danger-hazard"]').trigger('click')
    expect(useThumbnailStore().selectedCuratedSceneId).toBe('scene-danger-hazard')
    expect(w.find('[data-scene-id="scene-danger-hazard"]').attributes('aria-pressed')).toBe('true')
  })

  it('Re-Craft Prompt brings back the video theme after a preset; mode buttons only switch the mode', async () => {
    const w = mountStudio()
    await openStudio({ title: 'How I Hit $5k MRR in 30 Days' })
    const studio = useThumbnailStore()
    studio.applyPreset('hazard')
    studio.customPromptInput = 'mine'
    await flushPromises()
    await w.findAll('button').find((b) => b.text() === 'Re-Craft Prompt')!.trigger('click')
    expect([studio.visualArchetype, studio.cameraFraming, studio.lightingMood]).toEqual(['case-study-split', 'close-up-left', 'cyan-emerald'])
    expect(studio.titleOverlay).toBe('$5K IN 30 DAYS')
    expect(studio.customPromptInput).toBe('')

    studio.selectVaultBackground('data:image/png;base64,V')
    await flushPromises()
    await w.find('[data-background-mode="curated"]').trigger('click')
    expect(studio.backgroundMode).toBe('curated')
    expect(studio.aiBackgroundImageUrl).toBe('data:image/png;base64,V')
    expect(studio.renderOptions.aiBackgroundImageUrl).toContain('photo-1534528741775')
    await w.find('[data-background-mode="ai-gen"]').trigger('click')
    expect(w.find('#studio-scene-prompt').attributes('placeholder')).toBe(studio.synthesizedPromptResult.finalPrompt)
    await w.findAll('button').find((b) => b.text() === '+ Amber Rim')!.trigger('click')
    expect(studio.customPromptInput.endsWith(', Amber Rim')).toBe(true)
    await w.findAll('button').find((b) => b.text() === 'Reset Prompt')!.trigger('click')
    expect(studio.customPromptInput).toBe('')
  })
})
