import { flushPromises, mount } from '@vue/test-utils'
import { createHead } from '@unhead/vue/client'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import App from '@/App.vue'
import LandingPage from '@/pages/index.vue'
import { clearError, showError } from '@/lib/appError'

const Page = defineComponent({ render: () => h('p', { 'data-testid': 'page' }, 'a page') })

async function mountApp(routes: RouteRecordRaw[] = [{ path: '/', component: Page }]) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push('/')
  const head = createHead()
  const wrapper = mount(App, {
    global: {
      plugins: [router, pinia, head],
      stubs: { TheNavbar: { template: '<header data-testid="navbar" />' } },
    },
  })
  await flushPromises()
  return { wrapper, head, router }
}

beforeEach(() => clearError())
afterEach(() => {
  clearError()
  document.documentElement.removeAttribute('lang')
})

describe('root layout', () => {
  it('puts the bar above the page inside main', async () => {
    const { wrapper } = await mountApp()
    expect(wrapper.find('[data-testid="navbar"]').exists()).toBe(true)
    expect(wrapper.find('main [data-testid="page"]').exists()).toBe(true)
    expect(wrapper.find('.app-root').classes()).toEqual(expect.arrayContaining(['min-h-screen', 'antialiased']))
  })

  it.each([
    [{ statusCode: 404, statusMessage: 'Page not found: /x', message: 'Page not found: /x' }, '404', 'Page not found: /x', true],
    [new Error('start failed'), '500', 'Internal Server Error', false],
  ])('an error replaces the whole layout (%#)', async (error, status, text, homeLink) => {
    const { wrapper } = await mountApp()
    showError(error)
    await flushPromises()
    await vi.waitFor(() => expect(wrapper.find('[data-error-status]').exists()).toBe(true))
    expect(wrapper.find('[data-error-status]').attributes('data-error-status')).toBe(status)
    expect(wrapper.find('h2').text()).toBe(text)
    expect(wrapper.find('[data-testid="navbar"]').exists()).toBe(false)
    expect(wrapper.find('main').exists()).toBe(false)
    expect(wrapper.find('a').exists() && wrapper.find('a').text() === 'Go back home').toBe(homeLink)

    clearError()
    await flushPromises()
    expect(wrapper.find('[data-testid="navbar"]').exists()).toBe(true)
  })
})

describe('default head', () => {
  it('keeps the document language after the landing page, which sets its own, has gone', async () => {
    const { router } = await mountApp([
      { path: '/', component: LandingPage },
      { path: '/login', component: Page },
    ])
    await vi.waitFor(() => expect(document.title).toBe('Moonbrick Video - Rurovadiz BYOK YouTube Intelligence & Studio Dock'))
    expect(document.documentElement.lang).toBe('en')

    await router.push('/login')
    await flushPromises()
    await vi.waitFor(() => expect(document.title).toBe('Moonbrick Video - Rurovadiz BYOK YouTube Intelligence'))
    expect(document.documentElement.lang).toBe('en')
  })
})
