import { flushPromises, mount } from '@vue/test-utils'
import { createHead } from '@unhead/vue/client'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { savedHoursPerMonth } from '@/lib/savings'
import LandingPage from '@/pages/index.vue'
import { setAuthEnvironment, TOKEN_KEY, USER_KEY, useAuthStore } from '@/stores/auth'

describe('savedHoursPerMonth', () => {
  it.each([
    [5, 2],
    [10, 4],
    [25, 10],
    [35, 14],
    [45, 18],
    [50, 20],
  ])('%i channels save %i hours', (channels, hours) => {
    expect(savedHoursPerMonth(channels)).toBe(hours)
  })
})

describe('landing page', () => {
  const stored = new Map<string, string>()

  beforeEach(() => {
    setActivePinia(createPinia())
    stored.clear()
    setAuthEnvironment({
      storage: () => ({
        getItem: (k) => stored.get(k) ?? null,
        setItem: (k, v) => void stored.set(k, v),
        removeItem: (k) => void stored.delete(k),
      }),
      vault: async () => null,
    })
  })
  afterEach(() => setAuthEnvironment())

  async function mountLanding() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/', component: LandingPage }, { path: '/:rest(.*)', component: { template: '<div />' } }],
    })
    await router.push('/')
    await router.isReady()
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [createHead(), router] } })
    await flushPromises()
    return wrapper
  }

  it('moves the hours figure with the slider and keeps the savings amount', async () => {
    const wrapper = await mountLanding()
    const slider = wrapper.find('#channel-slider')
    expect(slider.attributes()).toMatchObject({ min: '5', max: '50', step: '5' })
    expect(wrapper.find('[data-testid="channel-count"]').text()).toBe('25')
    expect(wrapper.find('[data-testid="hours-saved"]').text()).toBe('+ ~10 Hours Saved/Month on manual competitor research')
    const savings = wrapper.find('[data-testid="annual-savings"]').text()
    expect(savings).toMatch(/€/)

    for (const [channels, hours] of [
      [5, 2],
      [50, 20],
    ]) {
      await slider.setValue(String(channels))
      expect(wrapper.find('[data-testid="channel-count"]').text()).toBe(String(channels))
      expect(wrapper.find('[data-testid="hours-saved"]').text()).toContain(`~${hours} Hours`)
      expect(wrapper.find('[data-testid="annual-savings"]').text()).toBe(savings)
    }
  })

  it('shows the hero, the stat cards and the demo card with their links', async () => {
    const wrapper = await mountLanding()
    const text = wrapper.text()
    expect(text).toContain('Unlimited YouTube AI & 50-Channel Intelligence.')
    expect(text).toContain('Bring Your Own Key (BYOK). Scan 50 competitor channels for under 150 free YouTube Data API v3 units.')
    expect(wrapper.findAll('[data-testid="stat-card"]').map((card) => card.findAll('p').map((p) => p.text()))).toEqual([
      ['50 Channels', 'Simultaneous Tracking'],
      ['<150 Units', 'Of 10K Daily Quota'],
      ['0 Credits', 'Zero Artificial Limits'],
    ])
    expect(wrapper.find('a[href="/dashboard"]').text()).toBe('Try Live Demo')
    expect(wrapper.find('a[href="/register"]').text()).toContain('→')
    expect(wrapper.find('a[href="/vault"]').text()).toBe('Start Saving Now')
    expect(wrapper.find('[data-testid="demo-card"]').text()).toContain('Live 50-Channel Competitor Audit Demo')
    expect(text).toContain('See Tarnix Creator Dock In Action')
  })

  it('restores the signed-in state when it mounts', async () => {
    stored.set(TOKEN_KEY, 'tok')
    stored.set(USER_KEY, '{"email":"ann@example.com"}')
    await mountLanding()
    expect(useAuthStore().isAuthenticated).toBe(true)
  })
})
