import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import Icon from '@/components/Icon.vue'
import DashboardBrandDnaTab from '@/components/dashboard/DashboardBrandDnaTab.vue'
import DashboardImproveVideosTab from '@/components/dashboard/DashboardImproveVideosTab.vue'
import DashboardProductionStudioTab from '@/components/dashboard/DashboardProductionStudioTab.vue'
import type { BrandDnaResult } from '@/lib/brandDna'
import type { VideoRecord } from '@/lib/nicheTypes'
import { PRODUCTION_SCRIPT } from '@/lib/productionScript'
import { setUsageEnvironment } from '@/lib/usage'
import { BRAND_PROFILE_STORAGE_KEY, setBrandEnvironment, useBrandStore } from '@/stores/brand'
import { useThumbnailStore } from '@/stores/thumbnail'
import { useVaultStore } from '@/stores/vault'
import { memoryStorage } from './support/memoryStorage'

let stored: Map<string, string>
let wrapper: VueWrapper | undefined

const storage = () => memoryStorage(stored)

function mountTab(component: Component, props: Record<string, unknown> = {}) {
  wrapper = mount(component, { props, global: { components: { Icon } }, attachTo: document.body })
  return wrapper
}

const role = (name: string) => wrapper!.find(`[data-role="${name}"]`)
const roles = (name: string) => wrapper!.findAll(`[data-role="${name}"]`)

beforeEach(() => {
  setActivePinia(createPinia())
  stored = new Map()
  setBrandEnvironment({ storage, now: () => 1_000 })
  setUsageEnvironment({ storage })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  setBrandEnvironment()
  setUsageEnvironment()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('DashboardBrandDnaTab', () => {
  function extraction(overrides: Partial<BrandDnaResult> = {}): BrandDnaResult {
    return {
      channelHandle: '@pixelforge',
      channelTitle: 'Pixel Forge',
      avatarUrl: 'https://img.test/a.jpg',
      subscriberCount: '45K Subs',
      nichePositioning: 'Indie Pixel Art',
      voiceTone: 'Analytical & Data-Driven',
      targetAudience: 'Game Artists',
      recommendedTones: [],
      dynamicNiches: [
        { id: 'n1', label: 'Pixel Trees', query: 'pixel art trees', icon: ' Film ', category: 'Core Topic', description: 'Trees.' },
        // A generated niche without a query scans its label; one without a label shows its query.
        { id: 'n2', label: 'Armor Shading' } as never,
        { id: 'n3', query: 'metal armor' } as never,
      ],
      quotaUnitsConsumed: 0,
      geminiCallsMade: 0,
      ...overrides,
    }
  }

  it('shows the empty profile, the fixed texts and the four tones with the default selected', () => {
    mountTab(DashboardBrandDnaTab)
    const text = wrapper!.text()
    expect(text).toContain('YouTube Channel Brand DNA Extractor')
    expect(text).toContain('On-The-Fly Niche Synthesis')
    expect(role('handle-input').attributes('placeholder')).toBe('Enter your YouTube handle or URL (e.g. @YourChannelHandle)...')
    expect(role('profile-chip').text()).toBe('Editable Persona')
    expect(role('editor-toggle').text()).toBe('Custom Edit Persona')
    expect(role('profile-empty').text()).toContain('No Channel DNA Extracted Yet')
    expect(role('profile-empty').text()).toContain(
      'Type your YouTube channel handle above and click Extract Brand DNA to load your live profile, avatar, subscriber count, and dynamic competitor niches.',
    )
    expect(role('profile-empty').find('strong').text()).toBe('Extract Brand DNA')
    expect(role('selected-tone').text()).toBe('Selected: Conversational & Storytelling')
    const tones = roles('tone-option')
    expect(tones.map((t) => t.attributes('data-tone'))).toEqual([
      'Fast-Paced & Direct',
      'Analytical & Data-Driven',
      'Conversational & Storytelling',
      'Provocative & Contrarian',
    ])
    expect(tones[0]!.text()).toContain('"No fluff, sharp punchy delivery, concise technical takeaways."')
    expect(tones.map((t) => t.attributes('aria-pressed'))).toEqual(['false', 'false', 'true', 'false'])
    expect(role('niche-section').exists()).toBe(false)
  })

  it('does nothing for a blank handle, extracts with the vault keys, and shows the profile and its niches', async () => {
    let finish!: (value: BrandDnaResult) => void
    const extract = vi.fn(() => new Promise<BrandDnaResult>((resolve) => (finish = resolve)))
    setBrandEnvironment({ storage, now: () => 1_000, extract })
    const vault = useVaultStore()
    vault.keys = { youtubeApiKey: 'yt-key', geminiApiKey: 'gm-key', imageApiKey: '' }
    mountTab(DashboardBrandDnaTab)

    await role('handle-input').setValue('   ')
    await role('extract-button').trigger('submit')
    await role('handle-input').trigger('keydown.enter')
    expect(extract).not.toHaveBeenCalled()

    await role('handle-input').setValue('  @pixelforge ')
    await wrapper!.find('form').trigger('submit')
    expect(extract).toHaveBeenCalledWith('@pixelforge', 'yt-key', 'gm-key')
    expect(role('extract-button').text()).toBe('Extracting DNA...')
    expect(role('extract-button').attributes('disabled')).toBeDefined()
    finish(extraction())
    await flushPromises()

    expect(role('extract-button').text()).toBe('Extract Brand DNA')
    expect(role('profile-chip').text()).toBe('Live Extracted')
    expect(role('avatar').attributes('src')).toBe('https://img.test/a.jpg')
    // An avatar that cannot load gives way to the person icon.
    await role('avatar').trigger('error')
    expect(role('avatar').exists()).toBe(false)
    expect(role('avatar-placeholder').exists()).toBe(true)
    expect(role('channel-title').text()).toBe('Pixel Forge')
    expect(role('subscribers').text()).toBe('(45K Subs)')
    expect(role('channel-handle').text()).toBe('@pixelforge')
    expect(role('niche-line').text()).toBe('Niche: Indie Pixel Art')
    expect(role('audience-line').text()).toBe('Target Audience: Game Artists')
    expect(wrapper!.text()).toContain('Generated Competitor Niches for Pixel Forge')
    expect(role('niche-count').text()).toBe('3 Tailored Angles')
    expect(roles('niche-label').map((l) => l.text())).toEqual(['Pixel Trees', 'Armor Shading', 'metal armor'])
    expect(role('niche-category').text()).toBe('Core Topic')
    // Icon names are read case-blind; a niche without one gets the flame.
    expect(roles('niche-card').map((card) => card.find('[data-icon]').attributes('data-icon'))).toEqual(['film', 'flame', 'flame'])

    const scans = roles('scan-niche')
    expect(scans[0]!.text()).toBe('Scan Outliers in Radar')
    for (const scan of scans) await scan.trigger('click')
    expect(wrapper!.emitted('scan-niche')).toEqual([['pixel art trees'], ['Armor Shading'], ['metal armor']])
  })

  it('shows fall-back texts and the person icon for a profile without figures', () => {
    useBrandStore().brandProfile.channelTitle = 'Bare'
    mountTab(DashboardBrandDnaTab)
    expect(role('avatar-placeholder').exists()).toBe(true)
    expect(role('subscribers').exists()).toBe(false)
    expect(role('niche-line').text()).toBe('Niche: Custom Creator Topic')
    expect(role('audience-line').text()).toBe('Target Audience: Target Audience')
  })

  it.each([
    ['its own message', new Error('The quota of this browser storage is full.'), 'The quota of this browser storage is full.'],
    ['the fixed text without a message', new Error(''), 'Failed to extract channel Brand DNA.'],
  ])('shows a failed extraction with %s in a dismissible banner', async (_, error, text) => {
    setBrandEnvironment({ storage, now: () => 1_000, extract: () => Promise.reject(error) })
    mountTab(DashboardBrandDnaTab)
    await role('handle-input').setValue('@x')
    await wrapper!.find('form').trigger('submit')
    await flushPromises()
    expect(role('brand-error').text()).toBe(text)
    await role('dismiss-error').trigger('click')
    expect(role('brand-error').exists()).toBe(false)
  })

  it('edits the persona in memory and stores it with the next tone choice', async () => {
    mountTab(DashboardBrandDnaTab)
    await role('editor-toggle').trigger('click')
    expect(role('editor-toggle').text()).toBe('Close Editor')
    const labels = role('persona-editor').findAll('label').map((l) => l.find('span').text())
    expect(labels).toEqual(['Target Channel Handle', 'Channel Name', 'Niche Positioning', 'Target Audience'])
    await wrapper!.find('[data-field="channelTitle"]').setValue('Renamed')
    await wrapper!.find('[data-field="targetAudience"]').setValue('Makers')
    const brand = useBrandStore()
    expect(brand.brandProfile.channelTitle).toBe('Renamed')
    expect(stored.has(BRAND_PROFILE_STORAGE_KEY)).toBe(false)

    await roles('tone-option')[3]!.trigger('click')
    expect(brand.brandProfile.voiceTone).toBe('Provocative & Contrarian')
    expect(JSON.parse(stored.get(BRAND_PROFILE_STORAGE_KEY)!)).toMatchObject({
      channelTitle: 'Renamed',
      targetAudience: 'Makers',
      voiceTone: 'Provocative & Contrarian',
    })
    expect(role('selected-tone').text()).toBe('Selected: Provocative & Contrarian')
    expect(roles('tone-option')[3]!.attributes('aria-pressed')).toBe('true')

    await role('editor-toggle').trigger('click')
    expect(role('channel-title').text()).toBe('Renamed')
  })
})

function video(overrides: Partial<VideoRecord> = {}): VideoRecord {
  return {
    id: 'v1',
    title: 'A video',
    channelId: 'UC1',
    channelTitle: 'Me',
    publishedAt: '2026-01-05T10:00:00Z',
    views: 420,
    medianChannelViews: 1000,
    outlierRatio: 1,
    thumbnailUrl: 'https://img.test/v1.jpg',
    isBreakout: false,
    performanceCategory: 'median',
    ...overrides,
  }
}

describe('DashboardImproveVideosTab', () => {
  it('with no videos shows only the scan card, whatever the median', () => {
    mountTab(DashboardImproveVideosTab, { videos: [], medianViews: 12_000, isLoading: false })
    expect(wrapper!.text()).toContain('Underperforming Video Diagnostic & Remake Studio')
    expect(wrapper!.text()).toContain('Post-Mortem Engine')
    expect(role('handle-input').attributes('placeholder')).toBe('Enter your channel handle or URL (e.g. @viravodudor)...')
    expect(role('health-audit').exists()).toBe(false)
  })

  it('emits the handle as typed, even empty, and ignores Enter', async () => {
    mountTab(DashboardImproveVideosTab, { videos: [], medianViews: 0, isLoading: false })
    await role('scan-button').trigger('click')
    await role('handle-input').setValue('  @me ')
    await role('handle-input').trigger('keydown.enter')
    await role('scan-button').trigger('click')
    expect(wrapper!.emitted('fetch-channel-videos')).toEqual([[''], ['  @me ']])
  })

  it('shows the busy label and disables the button while loading', () => {
    mountTab(DashboardImproveVideosTab, { videos: [], medianViews: 0, isLoading: true })
    expect(role('scan-button').text()).toBe('Diagnosing Channel...')
    expect(role('scan-button').attributes('disabled')).toBeDefined()
  })

  it('badges health at its boundaries and counts views compactly', async () => {
    const videos = [
      video({ id: 'a', outlierRatio: 0.79, views: 999 }),
      video({ id: 'b', outlierRatio: 0.8, views: 1_000 }),
      // Without a median a ratio of 0 reads as the neutral 1.0.
      video({ id: 'c', outlierRatio: 0, views: 8_500, medianChannelViews: 0 }),
      video({ id: 'd', outlierRatio: undefined as unknown as number, views: 25_000 }),
      video({ id: 'e', outlierRatio: 1.99, views: 999_999 }),
      video({ id: 'f', outlierRatio: 2, views: 1_250_000 }),
      // A ratio rounded down to 0 against a known median is measured again: 0 or 4 views are no healthy 1.0x.
      video({ id: 'g', outlierRatio: 0, views: 0, medianChannelViews: 1_000 }),
      video({ id: 'h', outlierRatio: 0, views: 4, medianChannelViews: 1_000 }),
    ]
    mountTab(DashboardImproveVideosTab, { videos, medianViews: 8_500, isLoading: false })
    expect(wrapper!.text()).toContain('Channel Video Health Audit')
    expect(role('median').text()).toBe('Median: 8.5K views')
    const cards = roles('video-card')
    expect(cards.map((c) => c.attributes('data-health'))).toEqual(['under', 'healthy', 'healthy', 'healthy', 'healthy', 'outlier', 'under', 'under'])
    expect(cards.map((c) => c.find('[data-role="health-badge"]').text())).toEqual([
      '0.8x Baseline',
      '0.8x Baseline',
      '1.0x Baseline',
      '1.0x Baseline',
      '2.0x Baseline',
      '2.0x Baseline',
      '0.0x Baseline',
      '0.0x Baseline',
    ])
    expect(cards.map((c) => c.find('[data-role="health-status"]').text())).toEqual([
      'Underperforming',
      'Healthy',
      'Healthy',
      'Healthy',
      'Healthy',
      'Healthy',
      'Underperforming',
      'Underperforming',
    ])
    expect(cards.map((c) => c.find('[data-role="video-views"]').text())).toEqual([
      '999 views',
      '1.0K views',
      '8.5K views',
      '25.0K views',
      '1000.0K views',
      '1.3M views',
      '0 views',
      '4 views',
    ])
    const badge = (i: number) => cards[i]!.find('[data-role="health-badge"]').classes()
    expect(badge(0)).toContain('bg-rose-600')
    expect(badge(0)).toContain('text-white')
    expect(badge(1)).not.toContain('bg-rose-600')
    expect(badge(4)).not.toContain('text-black')
    expect(badge(5)).toContain('text-black')
    expect(badge(5)).toContain('to-orange-500')
    expect(cards[0]!.classes()).toContain('border-rose-500/70')
    expect(cards[1]!.classes()).not.toContain('border-rose-500/70')
    expect(cards[0]!.find('[data-role="video-views"]').classes()).toEqual(expect.arrayContaining(['font-bold', 'text-rose-500']))
    expect(cards[0]!.find('[data-icon]').attributes('data-icon')).toBe('alert-circle')
    expect(cards[1]!.find('[data-icon]').attributes('data-icon')).toBe('zap')
    const img = cards[0]!.find('img')
    expect(img.attributes()).toMatchObject({ src: 'https://img.test/v1.jpg', alt: 'A video', loading: 'lazy' })

    // A thumbnail that cannot load gives way to the placeholder (all cards share this address).
    await img.trigger('error')
    expect(roles('video-card')[0]!.find('img').exists()).toBe(false)
    expect(roles('no-thumbnail')).toHaveLength(videos.length)
  })

  it('opens the studio with the video and emits diagnose for a remake', async () => {
    const target = video({ id: 'x', title: 'Fix me', thumbnailUrl: '' })
    mountTab(DashboardImproveVideosTab, { videos: [target], medianViews: 1000, isLoading: false })
    const studio = useThumbnailStore()
    const open = vi.spyOn(studio, 'openStudio')
    expect(role('no-thumbnail').exists()).toBe(true)
    await role('fix-thumbnail').trigger('click')
    expect(open).toHaveBeenCalledWith(target)
    await role('ai-remake').trigger('click')
    expect(wrapper!.emitted('diagnose')).toEqual([[target]])
  })
})

describe('DashboardProductionStudioTab', () => {
  it('offers the lengths and tones with their labels and start values', () => {
    mountTab(DashboardProductionStudioTab)
    const lengths = role('target-length').findAll('option')
    expect(lengths.map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['shorts', 'YouTube Short (30-60s)'],
      ['5-8min', 'Mid-Form (5-8 Minutes)'],
      ['10-15min', 'Standard High-Retention (10-15 Minutes)'],
      ['deep-dive', 'Deep-Dive Documentary (20+ Minutes)'],
    ])
    expect((role('target-length').element as HTMLSelectElement).value).toBe('10-15min')
    const tones = role('voice-tone').findAll('option')
    expect(tones.map((o) => o.text())).toEqual([
      'Fast-Paced & Direct (No Fluff)',
      'Analytical & Data-Driven',
      'Conversational & Storytelling',
      'Provocative & Contrarian',
    ])
    expect((role('voice-tone').element as HTMLSelectElement).value).toBe('Fast-Paced & Direct')
    expect(role('topic').attributes('placeholder')).toBe('e.g. How I Built an Autonomous AI Coding Agent in 24 Hours...')
    expect(role('script-empty').text()).toBe('Configure your topic on the left and synthesize your viral video script.')
    expect(role('copy-script').exists()).toBe(false)
  })

  it('synthesizes nothing for a blank topic and the fixed script after 600 ms otherwise', async () => {
    vi.useFakeTimers()
    mountTab(DashboardProductionStudioTab)
    await role('topic').setValue('   ')
    await role('synthesize').trigger('click')
    expect(role('synthesize').text()).toBe('Synthesize Production Script')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(role('script').exists()).toBe(false)

    await role('topic').setValue('My topic')
    await role('target-length').setValue('shorts')
    await role('voice-tone').setValue('Provocative & Contrarian')
    await role('synthesize').trigger('click')
    expect(role('synthesize').text()).toBe('Synthesizing Script...')
    expect(role('synthesize').attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(599)
    expect(role('script').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(role('script').element.textContent).toBe(PRODUCTION_SCRIPT)
    expect(role('synthesize').text()).toBe('Synthesize Production Script')
  })

  it('the fixed script is six blocks of heading and quoted spoken line', () => {
    const blocks = PRODUCTION_SCRIPT.split('\n\n')
    expect(blocks).toHaveLength(6)
    expect(blocks[0]).toBe(
      '[0:00 - THE 5-SECOND RETENTION HOOK]\n"Most creators make this fatal mistake when scaling: they focus on output volume instead of outlier leverage."',
    )
    expect(blocks[5]).toBe(
      `[8:30 - THE VIRAL CTA]\n"If you want this exact framework, check the sovereign dock link in the description. Hit subscribe for next week's deep-dive."`,
    )
    expect(blocks.map((b) => b.split('\n')[0])).toEqual([
      '[0:00 - THE 5-SECOND RETENTION HOOK]',
      '[0:30 - THE PATTERN INTERRUPT & PROOF]',
      '[1:30 - BEAT 1: THE CORE ARCHITECTURE]',
      '[4:00 - BEAT 2: THE 2-TONE THUMBNAIL SYSTEM]',
      '[7:00 - BEAT 3: THE RETENTION SCRIPT FORMULA]',
      '[8:30 - THE VIRAL CTA]',
    ])
  })

  it('copies the script, reads "Copied!" for two seconds, and logs a failed copy', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async (_text: string) => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    mountTab(DashboardProductionStudioTab)
    await role('topic').setValue('Topic')
    await role('synthesize').trigger('click')
    await vi.advanceTimersByTimeAsync(600)

    await role('copy-script').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(PRODUCTION_SCRIPT)
    expect(role('copy-script').text()).toBe('Copied!')
    await vi.advanceTimersByTimeAsync(1_999)
    expect(role('copy-script').text()).toBe('Copied!')
    await vi.advanceTimersByTimeAsync(1)
    expect(role('copy-script').text()).toBe('Copy Script')

    const denied = new DOMException('denied', 'NotAllowedError')
    writeText.mockRejectedValueOnce(denied)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await role('copy-script').trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to copy script:', denied)
    expect(role('copy-script').text()).toBe('Copy Script')
  })
})
