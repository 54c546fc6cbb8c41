// The canvas stage as a user meets it: simulators and layer toggles edit the
// store, the mobile preview shows the feed card, the busy layer and the render
// button follow a render, the download is named from the title, the prompt copy
// confirms for two seconds or logs its failure.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import Icon from '@/components/Icon.vue'
import ThumbnailCanvasStage from '@/components/thumbnail/ThumbnailCanvasStage.vue'
import { useThumbnailStore } from '@/stores/thumbnail'
import { useVaultStore } from '@/stores/vault'

let wrapper: VueWrapper | undefined

function mountStage() {
  wrapper = mount(ThumbnailCanvasStage, { attachTo: document.body, global: { components: { Icon } } })
  return wrapper
}

const button = (label: string) => {
  const found = wrapper!.findAll('button').find((b) => b.text().includes(label))
  if (!found) throw new Error(`no button ${label}`)
  return found
}

beforeEach(() => {
  setActivePinia(createPinia())
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('ThumbnailCanvasStage', () => {
  it('the simulators switch the grid, the timestamp badge and the mobile preview', async () => {
    const store = useThumbnailStore()
    mountStage()
    expect(wrapper!.find('[data-stage-timestamp]').text()).toBe('14:28')
    expect(wrapper!.find('[data-stage-grid]').exists()).toBe(false)
    await button('Duration (14:28)').trigger('click')
    await button('Grid').trigger('click')
    expect([store.showTimestampSimulator, store.showRuleOfThirds]).toEqual([false, true])
    expect(wrapper!.find('[data-stage-timestamp]').exists()).toBe(false)
    expect(wrapper!.findAll('[data-stage-grid] > div')).toHaveLength(9)
    expect(button('Grid').attributes('title')).toBe('Align subject and text with high-CTR focal points')

    await button('Mobile Feed').trigger('click')
    const card = wrapper!.find('[data-stage-mobile]')
    expect(card.text()).toContain('YouTube Mobile Feed Preview')
    expect(card.find('[data-stage-mobile-title]').text()).toBe('MADE IN 24 HOURS')
    expect(card.text()).toContain('Moonbrick Creator • 142K views • 3d ago')
    expect(card.find('canvas').attributes()).toMatchObject({ width: '320', height: '180' })
    await card.find('button[aria-label="Close mobile preview"]').trigger('click')
    expect(store.showMobileMockupPreview).toBe(false)
  })

  it('the feed card shows the video title and channel, or the fallback title when there is no text', async () => {
    const store = useThumbnailStore()
    store.showMobileMockupPreview = true
    store.titleOverlay = ''
    mountStage()
    expect(wrapper!.find('[data-stage-mobile-title]').text()).toBe('High-CTR YouTube Video Title')
    store.activeVideo = { title: 'How I Built a Game in 48 Hours', channelTitle: 'Indie Forge' }
    await flushPromises()
    expect(wrapper!.find('[data-stage-mobile-title]').text()).toBe('How I Built a Game in 48 Hours')
    expect(wrapper!.find('[data-stage-mobile]').text()).toContain('Indie Forge')
  })

  it('the layer toggles: text empties and restores the hook, arrow and cards flip, off is struck through', async () => {
    const store = useThumbnailStore()
    mountStage()
    await button('Text').trigger('click')
    expect(store.titleOverlay).toBe('')
    expect(button('Text').classes()).toContain('line-through')
    await button('Text').trigger('click')
    expect(store.titleOverlay).toBe('NEW HOOK')
    expect(button('Text').classes()).not.toContain('line-through')

    store.syncFromVideo({ title: 'Godot game made in 48 hours' })
    store.titleOverlay = ''
    await flushPromises()
    await button('Text').trigger('click')
    expect(store.titleOverlay).toBe(store.themeDetails!.punchyTitle)

    await button('Arrow').trigger('click')
    await button('Cards').trigger('click')
    expect([store.showActionArrow, store.showMetricCards]).toEqual([false, false])
    expect(button('Arrow').classes()).toContain('line-through')
    expect(button('Cards').attributes('title')).toBe('Toggle proof metric cards')
  })

  it('renders the AI background with the vault keys, showing the busy layer meanwhile', async () => {
    const store = useThumbnailStore()
    useVaultStore().keys = { youtubeApiKey: '', geminiApiKey: 'gem-key', imageApiKey: '' }
    let finish!: () => void
    const render = vi.spyOn(store, 'renderAiBackground').mockImplementation(() => {
      store.isRendering = true
      return new Promise<void>((resolve) => (finish = () => ((store.isRendering = false), resolve())))
    })
    mountStage()
    await button('Render Clean AI BG').trigger('click')
    expect(render).toHaveBeenCalledWith('gem-key', '')
    await flushPromises()
    expect(wrapper!.find('[data-stage-busy]').text()).toBe('Generating Clean AI Scene Background...')
    expect(button('Rendering Scene...').attributes('disabled')).toBeDefined()
    finish()
    await flushPromises()
    expect(wrapper!.find('[data-stage-busy]').exists()).toBe(false)
    expect(button('Render Clean AI BG').attributes('disabled')).toBeUndefined()
  })

  it('downloads the canvas as a PNG named from the video title, else the hook text', async () => {
    const store = useThumbnailStore()
    const names: string[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download)
      expect(document.body.contains(this)).toBe(true)
    })
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,AAAA')
    mountStage()
    await button('Download 1280x720 PNG').trigger('click')
    store.activeVideo = { title: 'Épique Été' }
    await flushPromises()
    await button('Download 1280x720 PNG').trigger('click')
    expect(names).toEqual(['made-in-24-hours-1280x720.png', 'pique-t-1280x720.png'])
    expect(document.querySelectorAll('a[download]')).toHaveLength(0)
  })

  it('copies the scene prompt and says so for two seconds; a failed copy is logged', async () => {
    vi.useFakeTimers()
    const store = useThumbnailStore()
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    mountStage()
    await button('Copy Prompt').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(store.synthesizedPromptResult.finalPrompt)
    expect(button('Prompt Copied!').exists()).toBe(true)
    vi.advanceTimersByTime(1999)
    await flushPromises()
    expect(wrapper!.text()).toContain('Prompt Copied!')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(wrapper!.text()).toContain('Copy Prompt')

    const failure = new Error('denied')
    writeText.mockRejectedValueOnce(failure)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await button('Copy Prompt').trigger('click')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Clipboard write failed:', failure)
    expect(wrapper!.text()).not.toContain('Prompt Copied!')
  })
})
