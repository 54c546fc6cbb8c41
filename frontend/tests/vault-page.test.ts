import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import VaultPage from '../src/pages/vault.vue'
import { deriveVaultKey, sealSecret } from '../src/lib/sealing'
import { setAuthEnvironment } from '../src/stores/auth'
import { setVaultEnvironment, useVaultStore } from '../src/stores/vault'

type Handler = (url: string, init?: RequestInit) => Response | Promise<Response>

let handler: Handler
const requests: { url: string; init?: RequestInit }[] = []
let wrapper: VueWrapper | undefined

function json(body: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(JSON.stringify(body), { status, statusText, headers: { 'Content-Type': 'application/json' } })
}

function signIn() {
  localStorage.setItem('tarnix_auth_token', 'tok')
  localStorage.setItem('tarnix_auth_user', JSON.stringify({ email: 'c@d.e' }))
}

async function mountPage() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/vault', component: { template: '<div />' } },
      { path: '/dashboard', component: { template: '<div />' } },
    ],
  })
  await router.push('/vault')
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(VaultPage, { global: { plugins: [router, pinia] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

/** The confirmation dialog, answering with the given answers in turn. */
function stubConfirm(...answers: boolean[]) {
  const confirm = vi.fn(() => answers.shift() ?? false)
  Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true })
  return confirm
}

function toast(): HTMLElement | null {
  return document.body.querySelector('[data-role="toast"]')
}

function section(w: VueWrapper, key: string) {
  return w.find(`[data-key="${key}"]`)
}

beforeEach(() => {
  localStorage.clear()
  requests.length = 0
  handler = () => json({})
  setAuthEnvironment({ vault: async () => null, fetch: async () => json({}) })
  setVaultEnvironment({
    youtubeRoot: 'https://yt.test',
    geminiRoot: 'https://gem.test',
    fetch: async (url, init) => {
      requests.push({ url, init })
      return handler(url, init)
    },
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  setVaultEnvironment()
  setAuthEnvironment()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('vault page', () => {
  it('shows the header, info cards, three key sections and the companion card', async () => {
    const w = await mountPage()
    const text = w.text()
    for (const expected of [
      'ChaCha20-Poly1305 Client-Side AEAD Encrypted',
      'BYOK API Credentials Vault',
      'You retain 100% sovereign ownership with zero software artificial limits.',
      '🚀 Launch Audit',
      'Zero Server Exposure',
      'Encrypted client-side before DB save',
      '10,000 Free Daily Units',
      'Rurovadiz LLM Coach',
      'Gemini 1.5 Flash / DeepSeek R1',
      '1. Google YouTube Data API v3 Key',
      '(Free 10,000 units/day)',
      '2. AI Growth Coach Key',
      '(Google Gemini / DeepSeek LLM)',
      '3. AI Thumbnail & Image Generation Key',
      'Engine:',
      'ChaCha20-Poly1305 DB Encrypted',
      '⚡ Test All Credentials',
      'Save Encrypted Keys to DB',
      'Universal Studio Dock & Desktop App',
      '✓ Multi-Browser Ready',
      'MV3 Package',
      '📦 Download Chrome (.ZIP)',
      'Full Gecko/Firefox extension package. Load in about:debugging or install .zip.',
      '🦊 Download Firefox (.ZIP)',
      'Mac / Win / Linux',
      'Ultra-fast ~12MB native app with hardware-accelerated 4K canvas thumbnail rendering.',
      '🚀 Launch Studio Dock',
    ]) {
      expect(text).toContain(expected)
    }
    for (const link of w.findAll('[data-role="outside-link"]')) {
      expect(link.attributes('target')).toBe('_blank')
      expect(link.attributes('rel')).toContain('noopener')
      expect(link.attributes('href')).toMatch(/^https:\/\//)
    }
    expect(w.findAll('[data-role="outside-link"]').map((l) => l.text())).toEqual([
      'Get Free Key ↗',
      'Get Gemini Key ↗',
      'Get fal.ai Key ↗',
    ])
    expect(w.findAll('a[href="/dashboard"]').map((a) => a.text())).toEqual(['🚀 Launch Audit', '🚀 Launch Studio Dock'])
  })

  it('fills the fields from the keys loaded on mount, masked until the eye is clicked', async () => {
    signIn()
    const key = deriveVaultKey()
    handler = () => json({ youtube_key: sealSecret('yt-stored', key), gemini_key: sealSecret('gem-stored', key), deepseek_key: '' })
    const w = await mountPage()
    const input = section(w, 'youtube').find('input')
    expect((input.element as HTMLInputElement).value).toBe('yt-stored')
    expect((section(w, 'gemini').find('input').element as HTMLInputElement).value).toBe('gem-stored')
    expect(input.attributes('type')).toBe('password')
    const eye = section(w, 'youtube').find('[data-role="eye"]')
    expect(eye.text()).toBe('👁️')
    expect(eye.attributes('title')).toBe('Toggle visibility')
    await eye.trigger('click')
    expect(input.attributes('type')).toBe('text')
    expect(eye.text()).toBe('🙈')
    expect(section(w, 'gemini').find('input').attributes('type')).toBe('password')
    expect(requests[0]!.url).toBe('/api/vault/keys')
  })

  it('typing does not change the store until Save; Save sends the three fields', async () => {
    signIn()
    const w = await mountPage()
    const vault = useVaultStore()
    await section(w, 'youtube').find('input').setValue('typed-yt ')
    expect(vault.keys.youtubeApiKey).toBe('')
    handler = () => json({})
    await w.find('[data-role="save"]').trigger('click')
    await flushPromises()
    expect(vault.keys.youtubeApiKey).toBe('typed-yt ')
    const post = requests.find((r) => r.init?.method === 'POST')!
    const body = JSON.parse(String(post.init!.body)) as Record<string, unknown>
    expect(body.gemini_key).toBeNull()
    expect(typeof body.youtube_key).toBe('string')
    expect(toast()?.textContent).toContain('Encrypted BYOK Credentials saved in Rurovadiz DB! 🔒')
  })

  it.each([
    ['signed out', false, () => json({})],
    ['a refused answer', true, () => json({ error: 'expired' }, 401, 'Unauthorized')],
  ])('Save %s asks to sign in', async (_label, signedIn, answer) => {
    if (signedIn) signIn()
    const w = await mountPage()
    handler = answer
    await w.find('[data-role="save"]').trigger('click')
    await flushPromises()
    expect(toast()?.textContent).toContain('Please sign in to save encrypted keys to DB.')
    expect(toast()?.textContent).toContain('✨')
    expect(requests.filter((r) => r.init?.method === 'POST')).toHaveLength(signedIn ? 1 : 0)
  })

  it('shows Delete only while both YouTube and Gemini keys are in the store', async () => {
    const w = await mountPage()
    const vault = useVaultStore()
    vault.keys.youtubeApiKey = 'yt'
    await flushPromises()
    expect(w.find('[data-role="delete"]').exists()).toBe(false)
    vault.keys.geminiApiKey = 'gem'
    await flushPromises()
    expect(w.find('[data-role="delete"]').exists()).toBe(true)
  })

  it('Delete asks first; a cancelled confirmation sends nothing; a confirmed one empties the fields', async () => {
    signIn()
    const key = deriveVaultKey()
    handler = () => json({ youtube_key: sealSecret('y', key), gemini_key: sealSecret('g', key), deepseek_key: sealSecret('i', key) })
    const w = await mountPage()
    const confirm = stubConfirm(false, true)
    await w.find('[data-role="delete"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith(
      'Are you sure you want to permanently delete your encrypted API keys from the database?',
    )
    expect(requests.some((r) => r.init?.method === 'DELETE')).toBe(false)
    expect(toast()).toBeNull()
    handler = () => json({})
    await w.find('[data-role="delete"]').trigger('click')
    await flushPromises()
    expect(requests.filter((r) => r.init?.method === 'DELETE')).toHaveLength(1)
    for (const name of ['youtube', 'gemini', 'image']) {
      expect((section(w, name).find('input').element as HTMLInputElement).value).toBe('')
    }
    expect(w.find('[data-role="delete"]').exists()).toBe(false)
    expect(toast()?.textContent).toContain('Encrypted API keys permanently deleted from DB! 🗑️')
  })

  it('a failed delete changes nothing and shows nothing', async () => {
    signIn()
    const key = deriveVaultKey()
    handler = () => json({ youtube_key: sealSecret('y', key), gemini_key: sealSecret('g', key) })
    const w = await mountPage()
    stubConfirm(true)
    handler = () => json({}, 500, 'Internal Server Error')
    await w.find('[data-role="delete"]').trigger('click')
    await flushPromises()
    expect((section(w, 'youtube').find('input').element as HTMLInputElement).value).toBe('y')
    expect(toast()).toBeNull()
  })

  it.each([
    ['YouTube Data API v3 has not been used in project 1 before or it is disabled.', true],
    ['API key not valid. Please pass a valid API key.', false],
  ])('a YouTube error "%s" shows the error box (enabling link: %s)', async (message, link) => {
    const w = await mountPage()
    handler = () => json({ error: { message } }, 403, 'Forbidden')
    await section(w, 'youtube').find('input').setValue('AIza-bad')
    await section(w, 'youtube').find('[data-role="test"]').trigger('click')
    await flushPromises()
    const box = w.find('[data-role="youtube-error"]')
    expect(box.text()).toContain('🚨 Google Cloud API Error:')
    expect(box.text()).toContain(message)
    expect(box.find('[data-role="enable-link"]').exists()).toBe(link)
    if (link) {
      expect(box.find('[data-role="enable-link"]').text()).toBe('Enable YouTube Data API v3 in Google Cloud Console ↗')
      expect(box.find('[data-role="enable-link"]').attributes('target')).toBe('_blank')
    }
    expect(section(w, 'youtube').find('[data-role="chip"]').text()).toBe('✗ Invalid Key')
    expect(toast()).toBeNull()
    expect(requests.at(-1)!.url).toBe(
      'https://yt.test/youtube/v3/channels?part=snippet&id=UC_x5XG1OV2P6uZZ5FSM9Ttw&key=AIza-bad',
    )
  })

  it('a valid Gemini test shows the chip and toast; a failing one the Gemini box', async () => {
    const w = await mountPage()
    await section(w, 'gemini').find('input').setValue('gem-good')
    await section(w, 'gemini').find('[data-role="test"]').trigger('click')
    await flushPromises()
    expect(section(w, 'gemini').find('[data-role="chip"]').text()).toBe('✓ Connected')
    expect(toast()?.textContent).toContain('Google Gemini AI Studio Key Connected! 🤖')
    handler = () => json({ error: { message: 'API key expired.' } }, 400, 'Bad Request')
    await section(w, 'gemini').find('[data-role="test"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-role="gemini-error"]').text()).toBe('🚨 Gemini API Error: API key expired.')
  })

  it('a test in progress shows "Testing..." on the chip and the disabled button', async () => {
    const w = await mountPage()
    let release!: () => void
    handler = () => new Promise<Response>((resolve) => (release = () => resolve(json({}))))
    await section(w, 'youtube').find('input').setValue('k')
    await section(w, 'youtube').find('[data-role="test"]').trigger('click')
    const button = section(w, 'youtube').find('[data-role="test"]')
    expect(button.text()).toBe('Testing...')
    expect(button.attributes('disabled')).toBeDefined()
    expect(section(w, 'youtube').find('[data-role="chip"]').text()).toBe('Testing...')
    release()
    await flushPromises()
    expect(button.text()).toBe('Test Connection')
    expect(toast()?.textContent).toContain('YouTube Data API Key Connected & Valid! 📺')
  })

  it('image test with empty field and nothing stored shows no toast and leaves the chip', async () => {
    const w = await mountPage()
    await section(w, 'image').find('[data-role="test"]').trigger('click')
    await flushPromises()
    expect(toast()).toBeNull()
    expect(section(w, 'image').find('[data-role="chip"]').exists()).toBe(false)
  })

  it('image test with a long enough key shows the toast and then "✓ Connected"', async () => {
    vi.useFakeTimers()
    const w = await mountPage()
    await section(w, 'image').find('input').setValue('fal-12345678')
    await section(w, 'image').find('[data-role="test"]').trigger('click')
    await flushPromises()
    expect(toast()?.textContent).toContain('AI Thumbnail Image API Key Connected! 🖼️')
    expect(section(w, 'image').find('[data-role="chip"]').text()).toBe('Testing...')
    await vi.advanceTimersByTimeAsync(500)
    expect(section(w, 'image').find('[data-role="chip"]').text()).toBe('✓ Connected')
  })

  it('Test All with everything empty: two invalid chips, the YouTube box, no image chip, the toast', async () => {
    const w = await mountPage()
    await w.find('[data-role="test-all"]').trigger('click')
    await flushPromises()
    expect(section(w, 'youtube').find('[data-role="chip"]').text()).toBe('✗ Invalid Key')
    expect(section(w, 'gemini').find('[data-role="chip"]').text()).toBe('✗ Invalid Key')
    expect(section(w, 'image').find('[data-role="chip"]').exists()).toBe(false)
    expect(w.find('[data-role="youtube-error"]').text()).toContain('API key is empty')
    expect(toast()?.textContent).toContain('Credentials Validation Complete! ⚡')
    expect(requests.filter((r) => !r.url.startsWith('/api/'))).toHaveLength(0)
  })

  it('Test All shows its busy label while the tests run', async () => {
    const w = await mountPage()
    let release!: () => void
    handler = () => new Promise<Response>((resolve) => (release = () => resolve(json({}))))
    await section(w, 'youtube').find('input').setValue('k')
    await section(w, 'gemini').find('input').setValue('') // empty: no request
    await w.find('[data-role="test-all"]').trigger('click')
    const button = w.find('[data-role="test-all"]')
    expect(button.text()).toContain('🌀')
    expect(button.text()).toContain('Testing All...')
    expect(button.attributes('disabled')).toBeDefined()
    release()
    await flushPromises()
    expect(button.text()).toBe('⚡ Test All Credentials')
  })

  it('a second toast within 2.5 s is shown for a full 2,500 ms', async () => {
    vi.useFakeTimers()
    const w = await mountPage()
    await w.find('[data-role="save"]').trigger('click')
    await flushPromises()
    expect(toast()).not.toBeNull()
    await vi.advanceTimersByTimeAsync(2000)
    await w.find('[data-role="save"]').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(2499)
    expect(toast()).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(toast()).toBeNull()
  })

  it.each([
    ['download-chrome', '/tarnix-creator-dock-chrome.zip', 'tarnix-creator-dock-chrome.zip', 'Downloading Chrome & Brave MV3 Extension Dock (.ZIP)... 🧩'],
    ['download-firefox', '/tarnix-creator-dock-firefox.zip', 'tarnix-creator-dock-firefox.zip', 'Downloading Mozilla Firefox Add-on (.ZIP)... 🦊'],
  ])('%s clicks a temporary download link and shows its toast', async (role, href, name, message) => {
    const w = await mountPage()
    const clicked: { href: string; download: string; attached: boolean }[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.getAttribute('href') ?? '', download: this.download, attached: this.isConnected })
    })
    await w.find(`[data-role="${role}"]`).trigger('click')
    expect(clicked).toEqual([{ href, download: name, attached: true }])
    expect(document.body.querySelector(`a[download="${name}"]`)).toBeNull()
    expect(toast()?.textContent).toContain(message)
  })
})
