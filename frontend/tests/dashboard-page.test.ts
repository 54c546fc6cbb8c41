// The dashboard page with its real stores: start-up audit, tabs, event wiring,
// banner, explorer narrowing and the growth blueprint. Outside services are
// never reached: without a key the stores answer with demo data, and where a
// key is needed the store's audit action is replaced.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import Icon from '@/components/Icon.vue'
import DashboardBrandDnaTab from '@/components/dashboard/DashboardBrandDnaTab.vue'
import DashboardChannelStatsOverview from '@/components/dashboard/DashboardChannelStatsOverview.vue'
import DashboardHeader from '@/components/dashboard/DashboardHeader.vue'
import DashboardImproveVideosTab from '@/components/dashboard/DashboardImproveVideosTab.vue'
import DashboardOutlierExplorer from '@/components/dashboard/DashboardOutlierExplorer.vue'
import type { NicheReport } from '@/lib/nicheTypes'
import DashboardPage from '@/pages/dashboard.vue'
import { setUsageEnvironment } from '@/lib/usage'
import { useBrandStore } from '@/stores/brand'
import { useNicheStore } from '@/stores/niche'
import { setVaultEnvironment, useVaultStore } from '@/stores/vault'
import { channel, report, video } from './support/dashboardRecords'

let wrapper: VueWrapper | undefined

async function mountPage(before?: () => void) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/dashboard', component: { template: '<div />' } },
      { path: '/vault', component: { template: '<div />' } },
    ],
  })
  await router.push('/dashboard')
  await router.isReady()
  before?.()
  wrapper = mount(DashboardPage, { global: { plugins: [router], components: { Icon } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const find = (id: string) => wrapper!.find(`[data-testid="${id}"]`)

async function showTab(id: string) {
  await find(`tab-${id}`).trigger('click')
  await flushPromises()
}

function withYouTubeKey(key = 'AIzaSyTestKey') {
  const vault = useVaultStore()
  vi.spyOn(vault, 'loadVault').mockImplementation(async () => {
    vault.keys = { youtubeApiKey: key, geminiApiKey: '', imageApiKey: '' }
  })
}

/** Replaces the store's audit with one that installs `next` as the live report. */
function liveAudit(next: (keyword: string) => NicheReport) {
  const niche = useNicheStore()
  return vi.spyOn(niche, 'getOrFetchNicheAudit').mockImplementation(async (keyword: string) => {
    const r = next(keyword)
    niche.currentReport = r
    niche.auditErrorMessage = ''
    niche.auditCacheStatus = { isCached: false, timestamp: Date.now(), ageSeconds: 0, ageFormatted: 'just now', source: 'live' }
    return { report: r, fromCache: false }
  })
}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  setVaultEnvironment({ fetch: vi.fn(async () => new Response('{}', { status: 401 })) as never })
  setUsageEnvironment({ now: () => new Date(), storage: () => localStorage })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  setVaultEnvironment()
  setUsageEnvironment()
  vi.restoreAllMocks()
})

describe('dashboard page', () => {
  it('opens on the brand tab and, without a key, shows the demo report with its figures', async () => {
    await mountPage()
    expect(find('tab-brand').attributes('aria-selected')).toBe('true')
    expect(find('tab-brand').classes()).toContain('bg-emerald-600')
    expect(wrapper!.findComponent(DashboardBrandDnaTab).exists()).toBe(true)
    expect(wrapper!.text()).toContain('YouTube Rurovadiz Intelligence')
    expect(wrapper!.text()).toContain('BYOK Engine Active')
    expect(wrapper!.text()).toContain(
      'Search any niche or keyword to isolate viral outlier videos, match brand voice, and synthesize AI scripts.',
    )
    expect(find('telemetry-youtube').text()).toContain('3 / 10,000')
    expect(find('telemetry-youtube').text()).toContain('(9997 Free)')
    expect(find('telemetry-searches').text()).toContain('100 / 100')

    await showTab('discovery')
    expect(find('tab-discovery').classes()).toContain('bg-[#FF5F1F]')
    expect(find('cache-badge').text()).toBe('Live API')
    expect(find('quota-badge').text()).toBe('3 Quota Units')
    expect(useNicheStore().currentReport?.nicheKeyword).toBe('Viral Video Outliers')
    expect(wrapper!.findAll('[data-testid="outlier-card"]').length).toBeGreaterThan(0)
    expect(find('dashboard-banner').exists()).toBe(false)
  })

  it.each([
    ['improve', 'bg-rose-600', '3. Improve My Videos'],
    ['production', 'bg-purple-600', '4. Production Studio'],
  ])('creates the %s tab on selection and drops the header state on leaving', async (id, colour, label) => {
    await mountPage()
    await showTab('discovery')
    await find('search-input').setValue('typed but not sent')
    await showTab(id)
    expect(find(`tab-${id}`).classes()).toContain(colour)
    expect(find(`tab-${id}`).text()).toBe(label)
    expect(wrapper!.findComponent(DashboardHeader).exists()).toBe(false)
    await showTab('discovery')
    expect((find('search-input').element as HTMLInputElement).value).toBe('Viral Video Outliers')
  })

  it('takes the initial query from the stored brand profile', async () => {
    localStorage.setItem(
      'tarnix_brand_profile',
      JSON.stringify({ channelTitle: 'Chess Lab', dynamicNiches: [{ id: 'n1', label: 'Endgames', query: 'chess endgame tricks', icon: '', category: 'Chess', description: '.' }] }),
    )
    await mountPage()
    expect(useBrandStore().brandProfile.channelTitle).toBe('Chess Lab')
    expect(useNicheStore().currentReport?.nicheKeyword).toBe('chess endgame tricks')
  })

  it('with a key forces a live audit at start-up past a cached demo report', async () => {
    withYouTubeKey()
    const audit = liveAudit((keyword) => report({ nicheKeyword: keyword, quotaUnitsConsumed: 154 }))
    await mountPage(() => {
      const niche = useNicheStore()
      niche.currentReport = report({ quotaUnitsConsumed: 3 })
      niche.auditCacheStatus = { isCached: true, source: 'fallback' }
    })
    expect(audit).toHaveBeenCalledWith('Viral Video Outliers', 'AIzaSyTestKey', true, undefined, 'current-year')
    expect(find('telemetry-youtube').text()).toContain('154 / 10,000')
  })

  it('runs no start-up audit over a live report already on screen', async () => {
    withYouTubeKey()
    const audit = liveAudit(() => report())
    await mountPage(() => {
      const niche = useNicheStore()
      niche.currentReport = report({ quotaUnitsConsumed: 200 })
      niche.auditCacheStatus = { isCached: false, source: 'live' }
    })
    expect(audit).not.toHaveBeenCalled()
  })

  it('wires the header: search, niche choice with its recency, forced refresh', async () => {
    await mountPage()
    const audit = liveAudit((keyword) => report({ nicheKeyword: keyword }))
    await showTab('discovery')
    const header = wrapper!.findComponent(DashboardHeader)
    header.vm.$emit('search', 'cooking', '90-days')
    header.vm.$emit('select-niche', 'baking', 'all-time')
    await flushPromises()
    header.vm.$emit('force-refresh', '12-months')
    await flushPromises()
    expect(audit.mock.calls).toEqual([
      ['cooking', '', false, undefined, '90-days'],
      ['baking', '', false, undefined, 'all-time'],
      ['baking', '', true, undefined, '12-months'],
    ])
  })

  it('narrows the explorer to a competitor, shows all when it has no outlier, and a new audit resets the choice', async () => {
    const r = report({
      topBreakoutVideos: [video({ id: 'a', channelTitle: 'Alpha', channelId: 'UCa' }), video({ id: 'b', channelTitle: 'Beta', channelId: 'UCb' })],
      channelsSummary: [channel({ channelTitle: 'Alpha', channelId: 'UCa' }), channel({ channelTitle: 'Beta', channelId: 'UCb' }), channel({ channelTitle: 'Gamma', channelId: 'UCg' })],
    })
    await mountPage()
    liveAudit(() => r)
    await showTab('discovery')
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'x', 'current-year')
    await flushPromises()
    const ids = () => wrapper!.findComponent(DashboardOutlierExplorer).props('videos').map((v: { id: string }) => v.id)
    expect(ids()).toEqual(['a', 'b'])
    await find('channel-stats-overview').find('#channel-select').setValue('1')
    expect(ids()).toEqual(['b'])
    wrapper!.findComponent(DashboardChannelStatsOverview).vm.$emit('switch-channel', 2)
    await flushPromises()
    expect(ids()).toEqual(['a', 'b'])
    wrapper!.findComponent(DashboardChannelStatsOverview).vm.$emit('switch-channel', 1)
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'y', 'current-year')
    await flushPromises()
    expect(wrapper!.findComponent(DashboardChannelStatsOverview).props('activeChannelIndex')).toBe(-1)
  })

  it('switches to discovery for a brand niche scan with the current-year window', async () => {
    await mountPage()
    const audit = liveAudit((keyword) => report({ nicheKeyword: keyword }))
    wrapper!.findComponent(DashboardBrandDnaTab).vm.$emit('scan-niche', 'retro gaming')
    await flushPromises()
    expect(find('tab-discovery').attributes('aria-selected')).toBe('true')
    expect(audit).toHaveBeenCalledWith('retro gaming', '', false, undefined, 'current-year')
    expect((find('search-input').element as HTMLInputElement).value).toBe('retro gaming')
  })

  it('shows a raised error in the banner, with the vault link and a close button', async () => {
    await mountPage()
    const niche = useNicheStore()
    const audit = vi.spyOn(niche, 'getOrFetchNicheAudit').mockRejectedValueOnce(new Error('Boom from the store'))
    await showTab('discovery')
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'x', 'current-year')
    await flushPromises()
    expect(find('banner-text').text()).toBe('Boom from the store')
    expect(find('dashboard-banner').find('a').attributes('href')).toBe('/vault')
    expect(find('dashboard-banner').find('a').text()).toBe('Check BYOK Vault Key')
    await find('banner-close').trigger('click')
    expect(find('dashboard-banner').exists()).toBe(false)
    audit.mockRejectedValueOnce(new Error(''))
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'x', 'current-year')
    await flushPromises()
    expect(find('banner-text').text()).toBe('Failed to analyze niche.')
  })

  it('marks the demo figures after a failed live audit until an audit succeeds', async () => {
    await mountPage()
    const niche = useNicheStore()
    const failed = vi.spyOn(niche, 'getOrFetchNicheAudit').mockImplementationOnce(async () => {
      niche.auditErrorMessage = 'YouTube API Error: The request cannot be completed because you have exceeded your quota.'
      niche.auditCacheStatus = { isCached: false, timestamp: Date.now(), ageSeconds: 0, ageFormatted: 'just now', source: 'fallback' }
      return { report: niche.currentReport!, fromCache: false }
    })
    await showTab('discovery')
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'x', 'current-year')
    await flushPromises()
    expect(failed).toHaveBeenCalled()
    expect(find('demo-figures-mark').text()).toBe('Demo figures')
    expect(find('banner-audit-error').text()).toContain('exceeded your quota')
    expect(find('dashboard-banner').text()).toContain('until the next successful live audit')
    // Closing hides it for this failure only.
    await find('banner-close').trigger('click')
    expect(find('dashboard-banner').exists()).toBe(false)
    niche.auditCacheStatus = { ...niche.auditCacheStatus, timestamp: Date.now() + 1 }
    await flushPromises()
    expect(find('demo-figures-mark').exists()).toBe(true)

    liveAudit(() => report({ quotaUnitsConsumed: 120 }))
    wrapper!.findComponent(DashboardHeader).vm.$emit('search', 'x', 'current-year')
    await flushPromises()
    expect(find('dashboard-banner').exists()).toBe(false)
  })

  it('opens the growth blueprint from the explorer and serves a repeat from the brief cache', async () => {
    await mountPage()
    await showTab('discovery')
    const explorer = wrapper!.findComponent(DashboardOutlierExplorer)
    const first = explorer.props('videos')[0]!
    explorer.vm.$emit('synthesize-brief', first)
    await flushPromises()
    const pattern = () => document.querySelector('[data-testid="blueprint-pattern"]')!.textContent
    expect(pattern()).toContain(`performing at ${first.outlierRatio.toFixed(1)}x`)
    ;(document.querySelector('[data-testid="blueprint-close"]') as HTMLElement).click()
    await flushPromises()
    expect(document.querySelector('[data-testid="growth-blueprint"]')).toBeNull()
    // The same id again within two hours keeps the first brief, multiplier and all.
    explorer.vm.$emit('synthesize-brief', { ...first, outlierRatio: 99 })
    await flushPromises()
    expect(pattern()).toContain(`performing at ${first.outlierRatio.toFixed(1)}x`)
  })

  it('fetches creator videos only for a non-empty handle and opens the blueprint for a remake', async () => {
    await mountPage()
    const niche = useNicheStore()
    const fetchVideos = vi.spyOn(niche, 'getOrFetchChannelVideos').mockResolvedValue({ videos: [], channelTitle: '', medianViews: 1, fromCache: false })
    await showTab('improve')
    const tab = wrapper!.findComponent(DashboardImproveVideosTab)
    tab.vm.$emit('fetch-channel-videos', '   ')
    tab.vm.$emit('fetch-channel-videos', '  @chesslab ')
    await flushPromises()
    expect(fetchVideos.mock.calls).toEqual([['@chesslab', '']])
    tab.vm.$emit('diagnose', video({ id: 'mine', title: 'My flop' }))
    await flushPromises()
    expect(document.querySelector('[data-testid="blueprint-video-title"]')!.textContent!.trim()).toBe('My flop')
  })
})
