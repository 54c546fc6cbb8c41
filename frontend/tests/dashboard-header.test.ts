// The discovery tab's search header: typed text, recency, recent searches,
// the topic drop-down with its groups, filter and keyboard, the pills and the
// badges.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import Icon from '@/components/Icon.vue'
import DashboardHeader from '@/components/dashboard/DashboardHeader.vue'
import type { CacheStatus } from '@/lib/nicheTypes'
import { RECENT_SEARCHES_KEY } from '@/lib/recentSearches'
import { useBrandStore } from '@/stores/brand'

let wrapper: VueWrapper | undefined

async function mountHeader(props: Partial<{ activeNicheQuery: string; isAuditing: boolean; quotaUnits: number; cacheStatus: CacheStatus }> = {}) {
  wrapper = mount(DashboardHeader, {
    props: { activeNicheQuery: 'Chess Openings', isAuditing: false, quotaUnits: 102, cacheStatus: { isCached: false }, ...props },
    global: { components: { Icon } },
    attachTo: document.body,
  })
  // The recent searches are read at mount.
  await flushPromises()
  return wrapper
}

const find = (id: string) => wrapper!.find(`[data-testid="${id}"]`)
const stored = () => JSON.parse(localStorage.getItem(RECENT_SEARCHES_KEY) ?? 'null') as string[] | null

function niches(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    id: `niche-${i}`,
    label: i === 0 ? 'A very long generated niche label here' : `Niche ${i}`,
    query: i === 0 ? 'Chess Openings' : `niche query ${i}`,
    icon: i === 1 ? '' : 'lucide:zap',
    category: 'Strategy Games',
    description: 'One sentence.',
  }))
}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('DashboardHeader', () => {
  it('follows the prop, records submitted searches case-folded and newest first', async () => {
    await mountHeader()
    const input = find('search-input')
    expect((input.element as HTMLInputElement).value).toBe('Chess Openings')
    await wrapper!.setProps({ activeNicheQuery: 'Cooking' })
    expect((input.element as HTMLInputElement).value).toBe('Cooking')
    await input.setValue('  Home Baking ')
    await find('search-submit').trigger('submit')
    await input.setValue('home baking')
    await wrapper!.find('form').trigger('submit')
    expect(wrapper!.emitted('search')).toEqual([
      ['Home Baking', 'current-year'],
      ['home baking', 'current-year'],
    ])
    expect(stored()).toEqual(['home baking'])
    await input.setValue('   ')
    await wrapper!.find('form').trigger('submit')
    expect(wrapper!.emitted('search')).toHaveLength(2)
  })

  it('re-runs a non-empty search on a recency change without recording it', async () => {
    await mountHeader()
    const select = find('recency-select')
    expect(select.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['current-year', '📅 2026 (Current Year)'],
      ['12-months', 'Past 12 Months'],
      ['90-days', 'Past 90 Days'],
      ['all-time', 'All Time'],
    ])
    await select.setValue('90-days')
    expect(wrapper!.emitted('search')).toEqual([['Chess Openings', '90-days']])
    expect(stored()).toBeNull()
    await find('search-input').setValue('  ')
    await select.setValue('all-time')
    expect(wrapper!.emitted('search')).toHaveLength(1)
    await find('force-refresh').trigger('click')
    expect(wrapper!.emitted('force-refresh')).toEqual([['all-time']])
  })

  it('groups generated niches and recent searches, filters them and says when nothing matches', async () => {
    vi.useFakeTimers()
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(['knitting', 'chess openings']))
    const brand = useBrandStore()
    brand.brandProfile = { ...brand.brandProfile, channelTitle: '', dynamicNiches: niches(2) }
    await mountHeader()
    await find('topic-button').trigger('click')
    expect(find('topic-group-brand').attributes('aria-label')).toBe('✨ Your Channel (Auto-Generated Niches)')
    expect(find('topic-group-recent').attributes('aria-label')).toBe('🕒 Recent Topic Searches')
    expect(find('topic-item-niche-1').find('[data-icon]').attributes('data-icon')).toBe('lucide:flame')
    expect(find('topic-item-recent-0').find('[data-icon]').attributes('data-icon')).toBe('lucide:history')
    // Exact case marks the item; "chess openings" in recents differs in case.
    expect(find('topic-item-niche-0').find('[data-testid="topic-check"]').exists()).toBe(true)
    expect(find('topic-item-recent-1').find('[data-testid="topic-check"]').exists()).toBe(false)
    // The button shows the first item whose query matches ignoring case.
    expect(find('topic-button').text()).toContain('A very long generated niche label here')

    expect(document.activeElement).not.toBe(find('topic-filter').element)
    await vi.advanceTimersByTimeAsync(50)
    expect(document.activeElement).toBe(find('topic-filter').element)
    await find('topic-filter').setValue('  KNIT ')
    expect(find('topic-group-brand').exists()).toBe(false)
    expect(wrapper!.findAll('[data-topic-item]').map((i) => i.text())).toEqual(['knitting'])
    await find('topic-filter').setValue('zzz')
    expect(find('topic-no-match').text()).toBe('No matching topic found. Type custom query in search bar.')

    // Reopening clears the filter.
    await find('topic-button').trigger('click')
    await find('topic-button').trigger('click')
    expect((find('topic-filter').element as HTMLInputElement).value).toBe('')
  })

  it('chooses an item: closes, takes its query, records it and emits select-niche', async () => {
    const brand = useBrandStore()
    brand.brandProfile = { ...brand.brandProfile, channelTitle: 'My Channel', dynamicNiches: niches(3) }
    await mountHeader({ activeNicheQuery: 'something else' })
    expect(find('topic-button').text()).toContain('something else')
    await find('topic-button').trigger('click')
    await find('topic-item-niche-2').trigger('click')
    expect(find('topic-menu').exists()).toBe(false)
    expect((find('search-input').element as HTMLInputElement).value).toBe('niche query 2')
    expect(stored()).toEqual(['niche query 2'])
    expect(wrapper!.emitted('select-niche')).toEqual([['niche query 2', 'current-year']])
  })

  it('shows the first six niches as pills, cut after 25 characters', async () => {
    const brand = useBrandStore()
    brand.brandProfile = { ...brand.brandProfile, dynamicNiches: niches(8) }
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(['ignored while niches exist']))
    await mountHeader()
    const pills = find('topic-pills')
    expect(pills.text()).toContain('Channel Niches:')
    const buttons = pills.findAll('button')
    expect(buttons).toHaveLength(6)
    expect(buttons[0]!.text()).toBe('A very long generated ...')
    expect(buttons[0]!.attributes('aria-pressed')).toBe('true')
    expect(buttons[1]!.text()).toBe('Niche 1')
  })

  it('shows the first five recent searches as pills, cut after 20 characters, and picks one', async () => {
    const recents = ['exactly twenty chars', 'twenty-one characters', 'c', 'd', 'e', 'f']
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(recents))
    await mountHeader({ activeNicheQuery: '' })
    expect(find('topic-button').text()).toContain('Select Topic')
    const pills = find('topic-pills')
    expect(pills.text()).toContain('Recent Searches:')
    expect(pills.findAll('button').map((b) => b.text())).toEqual(['exactly twenty chars', 'twenty-one charact...', 'c', 'd', 'e'])
    await find('topic-pill-recent-pill-2').trigger('click')
    expect(wrapper!.emitted('select-niche')).toEqual([['c', 'current-year']])
    expect(stored()).toEqual(['c', 'exactly twenty chars', 'twenty-one characters', 'd', 'e', 'f'])
  })

  it('has no pills and no menu groups with nothing to offer; an unreadable list reads as empty', async () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, 'not json')
    await mountHeader()
    expect(find('topic-pills').exists()).toBe(false)
    await find('topic-button').trigger('click')
    expect(find('topic-no-match').exists()).toBe(true)
  })

  it('moves focus with Down, closes on Escape and on an outside click', async () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(['alpha', 'beta']))
    await mountHeader()
    await find('topic-button').trigger('click')
    await find('topic-button').trigger('keydown', { key: 'ArrowDown' })
    await flushPromises()
    expect(document.activeElement).toBe(find('topic-item-recent-0').element)
    await find('topic-filter').trigger('keydown', { key: 'ArrowDown' })
    await flushPromises()
    expect(document.activeElement).toBe(find('topic-item-recent-0').element)
    await find('topic-item-recent-0').trigger('keydown', { key: 'Escape' })
    expect(find('topic-menu').exists()).toBe(false)

    await find('topic-button').trigger('click')
    find('topic-menu').element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(find('topic-menu').exists()).toBe(true)
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(find('topic-menu').exists()).toBe(false)
    await find('topic-button').trigger('click')
    await find('topic-button').trigger('keydown', { key: 'Escape' })
    expect(find('topic-menu').exists()).toBe(false)
  })

  it('shows the cache or live badge, the quota badge and the busy states', async () => {
    await mountHeader({ cacheStatus: { isCached: true, ageFormatted: '5m ago', source: 'live' }, quotaUnits: 3 })
    expect(find('cache-badge').text()).toBe('Cached (5m ago)')
    expect(find('cache-badge').attributes('title')).toBe('Served from Rurovadiz Cache (5m ago)')
    expect(find('quota-badge').text()).toBe('3 Quota Units')
    expect(find('quota-badge').attributes('aria-label')).toBe('YouTube Quota Units Consumed: 3')
    expect(find('quota-badge').attributes('title')).toBe('YouTube Quota Units Consumed')
    await wrapper!.setProps({ cacheStatus: { isCached: true, ageFormatted: '' } })
    expect(find('cache-badge').text()).toBe('Cached (Active)')
    expect(find('cache-badge').attributes('title')).toBe('Served from Rurovadiz Cache (Recent)')
    await wrapper!.setProps({ cacheStatus: { isCached: false, source: 'fallback' } })
    expect(find('cache-badge').text()).toBe('Live API')

    expect(find('search-submit').text()).toBe('Analyze Niche')
    await wrapper!.setProps({ isAuditing: true })
    expect(find('search-submit').text()).toBe('Auditing Niche...')
    expect(find('search-submit').attributes('disabled')).toBeDefined()
    expect(find('force-refresh').attributes('disabled')).toBeDefined()
    expect(find('force-refresh').attributes('aria-label')).toBe('Force Live YouTube API Audit')
    expect(find('force-refresh').find('.animate-spin').exists()).toBe(true)
  })
})
