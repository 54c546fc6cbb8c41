// The discovery tab's views as components: the telemetry strip, the channel
// switcher in its two forms, the explorer's filters, cards, actions and CSV
// export, and the growth blueprint dialog.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import Icon from '@/components/Icon.vue'
import DashboardChannelStatsOverview from '@/components/dashboard/DashboardChannelStatsOverview.vue'
import DashboardGrowthBlueprintModal from '@/components/dashboard/DashboardGrowthBlueprintModal.vue'
import DashboardOutlierExplorer from '@/components/dashboard/DashboardOutlierExplorer.vue'
import DashboardTelemetryBar from '@/components/dashboard/DashboardTelemetryBar.vue'
import { fixedGrowthBrief, telemetrySummary } from '@/lib/reportViews'
import { useThumbnailStore } from '@/stores/thumbnail'
import { parseCsv } from './support/csv'
import { channel, report, video } from './support/dashboardRecords'

let wrapper: VueWrapper | undefined
const global = { components: { Icon } }

beforeEach(() => {
  setActivePinia(createPinia())
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('DashboardTelemetryBar', () => {
  it('shows the figures as they are, and the search calls left when given', () => {
    wrapper = mount(DashboardTelemetryBar, { props: { quotaSummary: telemetrySummary(report({ quotaUnitsConsumed: 3 })) }, global })
    // The chips' parts, as separate pieces of text.
    const text = (id: string) =>
      wrapper!
        .find(`[data-testid="${id}"]`)
        .findAll('span, strong')
        .map((part) => part.text())
        .filter((part) => part !== '')
        .join(' ') || wrapper!.find(`[data-testid="${id}"]`).text()
    expect(wrapper.text()).toContain('Rurovadiz BYOK Live Telemetry:')
    expect(text('telemetry-youtube')).toBe('YouTube Quota: 3 / 10,000 (9997 Free)')
    expect(text('telemetry-gemini')).toBe('Gemini AI: 3 calls ($0.0004)')
    expect(text('telemetry-images')).toBe('Images: 2 renders ($0.0400)')
    expect(wrapper.find('[data-testid="telemetry-savings"]').text()).toBe('Saved $149.00 vs SaaS')
    expect(wrapper.find('[data-testid="telemetry-searches"]').exists()).toBe(false)
    wrapper.unmount()
    wrapper = mount(DashboardTelemetryBar, { props: { quotaSummary: telemetrySummary(null), searchCallsLeft: 97 }, global })
    expect(text('telemetry-youtube')).toBe('YouTube Quota: 102 / 10,000 (9898 Free)')
    expect(text('telemetry-searches')).toBe('Search Calls: 97 / 100 left today')
  })
})

describe('DashboardChannelStatsOverview', () => {
  it('shows nothing without a report', () => {
    wrapper = mount(DashboardChannelStatsOverview, { props: { report: null, activeChannelIndex: -1 }, global })
    expect(wrapper.find('[data-testid="channel-stats-overview"]').exists()).toBe(false)
  })

  it('offers a tab strip for one channel', async () => {
    const r = report({ channelsSummary: [channel({ channelTitle: 'Solo Channel' })] })
    wrapper = mount(DashboardChannelStatsOverview, { props: { report: r, activeChannelIndex: -1 }, global })
    const tabs = wrapper.findAll('[role="tab"]')
    expect(wrapper.find('[role="tablist"]').attributes('aria-label')).toBe('Competitor Channels')
    expect(tabs.map((t) => t.text())).toEqual(['All (1)', 'Solo Channel'])
    expect(tabs.map((t) => t.attributes('aria-label'))).toEqual(['View All Competitors', 'Switch to Solo Channel'])
    expect(tabs[0]!.attributes('aria-selected')).toBe('true')
    expect(wrapper.find('#channel-select').exists()).toBe(false)
    await tabs[1]!.trigger('click')
    await tabs[0]!.trigger('click')
    expect(wrapper.emitted('switch-channel')).toEqual([[0], [-1]])
    await wrapper.setProps({ activeChannelIndex: 0 })
    expect(wrapper.findAll('[role="tab"]')[1]!.attributes('aria-selected')).toBe('true')
    expect(wrapper.find('[data-testid="overview-title"]').text()).toBe('Solo Channel')
  })

  it('offers the drop-down for three channels and emits numbers', async () => {
    const r = report({
      totalVideosScanned: 0,
      channelsSummary: [
        channel({ channelTitle: 'One', subscribersEstimate: '240K Subs' }),
        channel({ channelTitle: 'Two', subscribersEstimate: '' }),
        channel({ channelTitle: 'Three' }),
      ],
    })
    wrapper = mount(DashboardChannelStatsOverview, { props: { report: r, activeChannelIndex: -1 }, global })
    const select = wrapper.find('#channel-select')
    expect(select.attributes('aria-label')).toBe('Select Competitor Channel')
    expect(select.findAll('option').map((o) => o.text())).toEqual([
      '★ All Competitors (3 Channels, 50 Videos)',
      '#1 One (240K Subs)',
      '#2 Two (10K)',
      '#3 Three (12K Subs)',
    ])
    await select.setValue('2')
    await select.setValue('-1')
    expect(wrapper.emitted('switch-channel')).toEqual([[2], [-1]])
  })

  it('follows the selected channel only in the header block and the baseline card', async () => {
    const r = report({
      totalVideosScanned: 150,
      channelsCount: 3,
      topBreakoutVideos: [video({ outlierRatio: 12.8 })],
      channelsSummary: [channel({ channelTitle: 'One', medianViews: 35_000 }), channel({ channelTitle: 'Two', medianViews: 40_000 }), channel({ channelTitle: 'Three', medianViews: 30_000 })],
    })
    wrapper = mount(DashboardChannelStatsOverview, { props: { report: r, activeChannelIndex: 1 }, global })
    const cards = () => wrapper!.findAll('[data-testid="card-figure"]').map((c) => c.text())
    expect(cards()).toEqual(['150', '40.0K', '1', '12.8x'])
    expect(wrapper.find('[data-testid="overview-card-baseline"]').text()).toContain('Channel View Median')
    await wrapper.setProps({ activeChannelIndex: -1 })
    expect(cards()).toEqual(['150', '35.0K', '1', '12.8x'])
    expect(wrapper.find('[data-testid="overview-title"]').text()).toBe('All Niche Competitors (3 Top Channels)')
  })
})

describe('DashboardOutlierExplorer', () => {
  const list = [
    video({ id: 'super', title: 'Super', outlierRatio: 4 }),
    video({ id: 'viral', title: 'Viral', outlierRatio: 2, views: 0, medianChannelViews: 0 }),
    video({ id: 'mild', title: 'Mild', outlierRatio: 1.2, thumbnailUrl: 'https://i.ytimg.com/vi/mild/mqdefault.jpg' }),
    video({ id: 'zero', title: 'Zero', outlierRatio: 0, publishedAt: '' }),
    video({ id: 'flop', title: 'Flop', outlierRatio: 0.79 }),
    video({ id: 'edge', title: 'Edge', outlierRatio: 0.8 }),
  ]

  const visibleCards = () => wrapper!.findAll('[data-testid="outlier-card"]').filter((card) => (card.element as HTMLElement).style.display !== 'none')
  const titles = () => visibleCards().map((card) => card.find('[data-testid="card-title"]').text())

  it('filters at the exact thresholds and keeps the filter when the list changes', async () => {
    wrapper = mount(DashboardOutlierExplorer, { props: { videos: list }, global })
    expect(wrapper.find('[data-testid="explorer-count"]').text()).toBe('(6 videos)')
    await wrapper.find('[data-testid="filter-viral"]').trigger('click')
    expect(titles()).toEqual(['Super', 'Viral'])
    await wrapper.find('[data-testid="filter-super"]').trigger('click')
    expect(titles()).toEqual(['Super'])
    await wrapper.find('[data-testid="filter-flopped"]').trigger('click')
    expect(titles()).toEqual(['Flop'])
    expect(wrapper.find('[data-testid="filter-flopped"]').attributes('aria-label')).toBe('Filter by <0.8x Flopped')
    await wrapper.setProps({ videos: list.slice(0, 3) })
    expect(wrapper.find('[data-testid="filter-flopped"]').attributes('aria-selected')).toBe('true')
    expect(wrapper.find('[data-testid="explorer-empty"]').text()).toContain('No outlier videos found matching this filter')
    expect(wrapper.find('[data-testid="explorer-empty"]').text()).toContain(
      'Try selecting "All Outliers" or searching for a broader niche query.',
    )
  })

  it('draws badges, counts, dates and lazy thumbnails', async () => {
    wrapper = mount(DashboardOutlierExplorer, { props: { videos: list }, global })
    const cards = wrapper.findAll('[data-testid="outlier-card"]')
    const badge = (i: number) => cards[i]!.find('[data-testid="multiplier-badge"]')
    expect(badge(0).text()).toBe('4.0x Outlier')
    expect(badge(0).classes()).toContain('bg-purple-600')
    expect(badge(1).classes()).toContain('bg-[#FF5F1F]')
    expect(badge(2).classes()).toContain('bg-emerald-600')
    expect(badge(3).text()).toBe('1.0x Outlier')
    expect(badge(3).classes()).toContain('bg-zinc-600')
    expect(cards[1]!.find('[data-testid="card-views"]').text()).toBe('0 views')
    expect(cards[1]!.find('[data-testid="card-median"]').text()).toBe('Median: 10.0K')
    expect(cards[3]!.find('[data-testid="card-date"]').exists()).toBe(false)
    const img = cards[2]!.find('img')
    expect(img.attributes('loading')).toBe('lazy')
    expect(img.attributes('alt')).toBe('Thumbnail for Mild')
    expect(cards[0]!.find('[data-testid="card-title"]').attributes('title')).toBe('Super')

    // A thumbnail that cannot load (outside hosts may be out of reach) gives way to the placeholder.
    await img.trigger('error')
    const mild = wrapper.findAll('[data-testid="outlier-card"]')[2]!
    expect(mild.find('img').exists()).toBe(false)
    expect(mild.find('[role="img"]').attributes('aria-label')).toBe('Thumbnail for Mild')
  })

  it('opens the studio with the video and emits the brief request', async () => {
    wrapper = mount(DashboardOutlierExplorer, { props: { videos: list }, global })
    const studio = useThumbnailStore()
    const open = vi.spyOn(studio, 'openStudio').mockImplementation(() => {})
    const card = wrapper.findAll('[data-testid="outlier-card"]')[1]!
    expect(card.find('[data-testid="open-studio"]').attributes('aria-label')).toBe('Open Thumbnail Studio for Viral')
    await card.find('[data-testid="open-studio"]').trigger('click')
    expect(open).toHaveBeenCalledWith(list[1])
    await card.find('[data-testid="synthesize-brief"]').trigger('click')
    expect(wrapper.emitted('synthesize-brief')).toEqual([[list[1]]])
  })

  it('exports the list as filtered as a UTF-8 CSV download', async () => {
    let saved: Blob | undefined
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      saved = blob as Blob
      return 'blob:test/1'
    })
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicks: HTMLAnchorElement[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this)
    })
    wrapper = mount(DashboardOutlierExplorer, { props: { videos: list, nicheKeyword: 'Chess, Openings' }, global, attachTo: document.body })
    await wrapper.find('[data-testid="filter-viral"]').trigger('click')
    await wrapper.find('[data-testid="export-csv"]').trigger('click')
    expect(clicks).toHaveLength(1)
    expect(clicks[0]!.download).toBe('outliers-chess-openings.csv')
    expect(clicks[0]!.getAttribute('href')).toBe('blob:test/1')
    expect(saved!.type).toBe('text/csv;charset=utf-8')
    const bytes = new Uint8Array(await saved!.arrayBuffer())
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    const rows = parseCsv(new TextDecoder().decode(bytes.slice(3)))
    expect(rows.slice(1).map((r) => r[0])).toEqual(['Super', 'Viral'])
    // Nothing to export with an empty list.
    await wrapper.find('[data-testid="filter-super"]').trigger('click')
    await wrapper.setProps({ videos: [] })
    expect(wrapper.find('[data-testid="export-csv"]').attributes('disabled')).toBeDefined()
  })
})

describe('DashboardGrowthBlueprintModal', () => {
  const target = video({ title: 'Target video', outlierRatio: 6.5 })

  it('shows nothing while closed and the placeholders without a brief', async () => {
    wrapper = mount(DashboardGrowthBlueprintModal, { props: { isOpen: false, brief: null, targetVideo: null }, global, attachTo: document.body })
    expect(document.querySelector('[data-testid="growth-blueprint"]')).toBeNull()
    await wrapper.setProps({ isOpen: true })
    const dialog = document.querySelector('[data-testid="growth-blueprint"]')!
    expect(dialog.textContent).toContain('Analyzing underlying pattern...')
    expect(dialog.textContent).toContain('Drafting hook script...')
    expect(document.querySelector('[data-testid="blueprint-thumbnail"]')).toBeNull()
    expect(document.querySelectorAll('[data-testid="blueprint-angles"] li')).toHaveLength(0)
    const write = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true })
    ;(document.querySelector('[data-testid="blueprint-copy"]') as HTMLButtonElement).click()
    expect(write).not.toHaveBeenCalled()
  })

  it('copies the script with a two-second confirmation and launches the studio', async () => {
    vi.useFakeTimers()
    const write = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true })
    const brief = { ...fixedGrowthBrief(target), hookScript: 'Line one\nLine two' }
    wrapper = mount(DashboardGrowthBlueprintModal, { props: { isOpen: true, brief, targetVideo: target }, global, attachTo: document.body })
    const q = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement
    expect(q('blueprint-pattern').textContent).toContain('High velocity outlier performing at 6.5x channel baseline')
    expect([...document.querySelectorAll('[data-testid="blueprint-angles"] li')].map((li) => [...li.children].map((c) => c.textContent))[0]).toEqual([
      '1.',
      'How 1 simple tool replaced a 5-person team in 24 hours',
    ])
    expect(q('blueprint-hook-text').textContent!.trim()).toBe('"Line one\nLine two"')
    q('blueprint-copy').click()
    await flushPromises()
    expect(write).toHaveBeenCalledWith('Line one\nLine two')
    expect(q('blueprint-copy').textContent).toContain('Script Copied!')
    await vi.advanceTimersByTimeAsync(2000)
    expect(q('blueprint-copy').textContent).toContain('Copy Script')

    const studio = useThumbnailStore()
    const open = vi.spyOn(studio, 'openStudio').mockImplementation(() => {})
    q('blueprint-launch-studio').click()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(open).toHaveBeenCalledWith(target)
    q('blueprint-close').click()
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  it('logs a refused copy and keeps the button', async () => {
    const error = new Error('denied')
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(async () => Promise.reject(error)) }, configurable: true })
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    wrapper = mount(DashboardGrowthBlueprintModal, { props: { isOpen: true, brief: fixedGrowthBrief(target), targetVideo: target }, global, attachTo: document.body })
    ;(document.querySelector('[data-testid="blueprint-copy"]') as HTMLElement).click()
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to copy script:', error)
    expect(document.querySelector('[data-testid="blueprint-copy"]')!.textContent).toContain('Copy Script')
  })
})
