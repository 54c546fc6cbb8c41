import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { browserNavigation } from '@/lib/browserNavigation'
import LoginPage from '@/pages/login.vue'
import RegisterPage from '@/pages/register.vue'
import CallbackPage from '@/pages/auth/callback.vue'
import { setAuthEnvironment, useAuthStore } from '@/stores/auth'
import { memoryStorage } from './support/memoryStorage'

const Blank = { template: '<div />' }

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

let pinia: Pinia
let router: Router
let fetchMock: ReturnType<typeof vi.fn>
let vault: { loadVault: Mock<() => Promise<void>>; clearVault: Mock<() => void> }

async function mountAt(path: string, page: object) {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Blank },
      { path: '/login', component: path === '/login' ? page : Blank },
      { path: '/register', component: path === '/register' ? page : Blank },
      { path: '/auth/callback', component: path.startsWith('/auth/callback') ? page : Blank },
      { path: '/dashboard', component: Blank },
      { path: '/admin', component: Blank },
      { path: '/onboarding', redirect: '/vault' },
      { path: '/vault', component: Blank },
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [pinia, router] } })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  fetchMock = vi.fn()
  vault = { loadVault: vi.fn(async () => {}), clearVault: vi.fn<() => void>() }
  const storage = memoryStorage()
  setAuthEnvironment({ fetch: fetchMock as unknown as typeof fetch, storage: () => storage, vault: async () => vault })
})

afterEach(() => {
  setAuthEnvironment()
  vi.restoreAllMocks()
})

async function fillLogin(wrapper: Awaited<ReturnType<typeof mountAt>>, email: string, password = 'secret123') {
  await wrapper.find('#login-email').setValue(email)
  await wrapper.find('#login-password').setValue(password)
}

describe('sign-in page', () => {
  it('shows its texts', async () => {
    const wrapper = await mountAt('/login', LoginPage)
    const text = wrapper.text()
    for (const expected of [
      'Creator Sign In',
      'Access your sovereign BYOK YouTube Intelligence Dock',
      'Email Address',
      'Password',
      'Sign In to Dock',
      'OR RUROVADIZ OAUTH',
      'Sign In with Google',
      "Don't have an account?",
      'Create Account',
    ]) {
      expect(text).toContain(expected)
    }
    expect(wrapper.find('#login-password').attributes('placeholder')).toBe('••••••••')
    expect(wrapper.find('#login-email').attributes('required')).toBeDefined()
    expect(wrapper.find('a[href="/register"]').text()).toBe('Create Account')
  })

  it('disables the submit button while busy so a second submit starts no second call', async () => {
    let answer!: (response: Response) => void
    fetchMock.mockReturnValue(new Promise<Response>((resolve) => (answer = resolve)))
    const wrapper = await mountAt('/login', LoginPage)
    await fillLogin(wrapper, 'ann@example.com')
    await wrapper.find('form').trigger('submit')
    const button = wrapper.find('button[type="submit"]')
    expect(button.text()).toBe('Signing In...')
    expect(button.attributes('disabled')).toBeDefined()
    await wrapper.find('form').trigger('submit')
    expect(fetchMock).toHaveBeenCalledTimes(1)

    answer(json({ error: 'no' }, 401))
    await flushPromises()
    expect(button.text()).toBe('Sign In to Dock')
    expect(button.attributes('disabled')).toBeUndefined()
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe(
      'Invalid credentials or connection error. Please try again.',
    )
  })

  it('shows the failure text when the backend is unreachable and clears it on the next submit', async () => {
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    const wrapper = await mountAt('/login', LoginPage)
    await fillLogin(wrapper, 'ann@example.com')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[data-testid="auth-error"]').exists()).toBe(true)

    let answer!: (response: Response) => void
    fetchMock.mockReturnValueOnce(new Promise<Response>((resolve) => (answer = resolve)))
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('[data-testid="auth-error"]').exists()).toBe(false)
    answer(json({ token: 't', user: { email: 'ann@example.com', role: 'creator' } }))
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/dashboard')
  })

  it.each([
    ['a creator', 'ann@example.com', { email: 'ann@example.com', role: 'creator' }, '/dashboard'],
    ['the default admin address exactly', 'admin@moonbrick.video', { email: 'admin@moonbrick.video', role: 'creator' }, '/admin'],
    ['the admin address in another case', 'Admin@Moonbrick.Video', { email: 'Admin@Moonbrick.Video', role: 'creator' }, '/dashboard'],
    ['role admin', 'boss@example.com', { email: 'boss@example.com', role: 'admin' }, '/admin'],
  ])('after signing in as %s goes to the right page', async (_label, typed, user, target) => {
    fetchMock.mockResolvedValue(json({ token: 'tok', user }))
    const wrapper = await mountAt('/login', LoginPage)
    await fillLogin(wrapper, typed)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(target)
    expect(useAuthStore().token).toBe('tok')
  })

  it('leaves for the consent page and stays connecting', async () => {
    const assign = vi.spyOn(browserNavigation, 'assign').mockImplementation(() => {})
    fetchMock.mockResolvedValue(json({ url: 'https://consent.example/o?state=1' }))
    const wrapper = await mountAt('/login', LoginPage)
    await wrapper.find('[data-testid="google-button"]').trigger('click')
    await flushPromises()
    expect(assign).toHaveBeenCalledWith('https://consent.example/o?state=1')
    const button = wrapper.find('[data-testid="google-button"]')
    expect(button.text()).toBe('Connecting...')
    expect(button.attributes('disabled')).toBeDefined()
  })

  it('frees the Google button when the user comes back to a page that stayed (the desktop app)', async () => {
    vi.spyOn(browserNavigation, 'assign').mockImplementation(() => {})
    fetchMock.mockResolvedValue(json({ url: 'https://consent.example/o?state=1' }))
    const wrapper = await mountAt('/login', LoginPage)
    await wrapper.find('[data-testid="google-button"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="google-button"]').text()).toBe('Connecting...')
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    const button = wrapper.find('[data-testid="google-button"]')
    expect(button.text()).toBe('Sign In with Google')
    expect(button.attributes('disabled')).toBeUndefined()
  })

  it('says so when no consent address comes back', async () => {
    const assign = vi.spyOn(browserNavigation, 'assign').mockImplementation(() => {})
    fetchMock.mockResolvedValue(json({}, 503))
    const wrapper = await mountAt('/login', LoginPage)
    await wrapper.find('[data-testid="google-button"]').trigger('click')
    await flushPromises()
    expect(assign).not.toHaveBeenCalled()
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe('Failed to initiate Google OAuth login.')
    expect(wrapper.find('[data-testid="google-button"]').text()).toBe('Sign In with Google')
  })
})

describe('sign-up page', () => {
  async function fill(wrapper: Awaited<ReturnType<typeof mountAt>>) {
    await wrapper.find('#register-name').setValue('Ann Creator')
    await wrapper.find('#register-email').setValue('ann@example.com')
    await wrapper.find('#register-password').setValue('secret123')
  }

  it('shows its texts and field rules', async () => {
    const wrapper = await mountAt('/register', RegisterPage)
    const text = wrapper.text()
    for (const expected of ['Full Name / Creator Name', 'Email Address', 'Password', 'OR 1-CLICK OAUTH', 'Continue with Google', 'Already have an account?']) {
      expect(text).toContain(expected)
    }
    expect(wrapper.find('#register-name').attributes('placeholder')).toBe('Alex Creator')
    expect(wrapper.find('#register-password').attributes('minlength')).toBe('8')
    expect(wrapper.find('a[href="/login"]').text()).toBe('Sign In')
  })

  it('registers, signs in with the same credentials and ends on the vault page', async () => {
    fetchMock
      .mockResolvedValueOnce(new Response(null, { status: 201 }))
      .mockResolvedValueOnce(json({ token: 'tok', user: { email: 'ann@example.com', role: 'creator' } }))
    const wrapper = await mountAt('/register', RegisterPage)
    await fill(wrapper)
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('button[type="submit"]').text()).toBe('Creating Account...')
    expect(wrapper.find('button[type="submit"]').attributes('disabled')).toBeDefined()
    await flushPromises()
    expect(JSON.parse(fetchMock.mock.calls[0]![1].body)).toEqual({ name: 'Ann Creator', email: 'ann@example.com', password: 'secret123' })
    expect(fetchMock.mock.calls[1]![0]).toBe('/api/auth/login')
    expect(JSON.parse(fetchMock.mock.calls[1]![1].body)).toEqual({ email: 'ann@example.com', password: 'secret123' })
    expect(router.currentRoute.value.path).toBe('/vault')
  })

  it('opens the sign-in page without a text when the automatic sign-in is refused', async () => {
    fetchMock.mockResolvedValueOnce(new Response(null, { status: 201 })).mockResolvedValueOnce(json({}, 401))
    const wrapper = await mountAt('/register', RegisterPage)
    await fill(wrapper)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('shows the failure text when the sign-up is refused', async () => {
    fetchMock.mockResolvedValueOnce(json({ error: 'taken' }, 409))
    const wrapper = await mountAt('/register', RegisterPage)
    await fill(wrapper)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.path).toBe('/register')
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe(
      'Failed to register account. Ensure email matches valid format or domain.',
    )
    expect(wrapper.find('button[type="submit"]').attributes('disabled')).toBeUndefined()
  })

  it('says so when no consent address comes back', async () => {
    fetchMock.mockRejectedValue(new TypeError('offline'))
    const wrapper = await mountAt('/register', RegisterPage)
    await wrapper.find('[data-testid="google-button"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe('Failed to initiate Google OAuth.')
    expect(wrapper.find('[data-testid="google-button"]').attributes('disabled')).toBeUndefined()
  })
})

describe('Google return page', () => {
  it('fails at once without a code and calls no backend', async () => {
    const wrapper = await mountAt('/auth/callback', CallbackPage)
    expect(fetchMock).not.toHaveBeenCalled()
    expect(wrapper.text()).toContain('Authentication Failed')
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe('No OAuth authorization code received from provider.')
    expect(wrapper.find('a[href="/login"]').text()).toBe('Back to Login')
  })

  it('shows the spinner while the code is exchanged, then the failure text when it is refused', async () => {
    let answer!: (response: Response) => void
    fetchMock.mockReturnValue(new Promise<Response>((resolve) => (answer = resolve)))
    const wrapper = await mountAt('/auth/callback?code=4%2Fabc', CallbackPage)
    expect(wrapper.text()).toContain('Authenticating Google Session...')
    expect(wrapper.text()).toContain('Exchanging tokens with sovereign auth server')
    expect(JSON.parse(fetchMock.mock.calls[0]![1].body)).toEqual({ code: '4/abc' })
    answer(json({ error: 'bad' }, 400))
    await flushPromises()
    expect(wrapper.find('[data-testid="auth-error"]').text()).toBe('Failed to verify Google login token with backend server.')
  })

  it('sends the return\'s state with the code when the tab started that sign-in', async () => {
    sessionStorage.setItem('moonbrick_google_state', 's-1')
    fetchMock.mockResolvedValue(json({ token: 'g', user: { email: 'g@example.com', role: 'creator' } }))
    await mountAt('/auth/callback?code=xyz&state=s-1', CallbackPage)
    await flushPromises()
    expect(JSON.parse(fetchMock.mock.calls[0]![1].body)).toEqual({ code: 'xyz', state: 's-1' })
    expect(router.currentRoute.value.path).toBe('/dashboard')
  })

  it.each([
    ['a creator', { email: 'g@example.com', role: 'creator' }, '/dashboard'],
    ['the administrator in another case', { email: 'ADMIN@moonbrick.video', role: 'creator' }, '/admin'],
  ])('signs %s in and routes by isAdmin', async (_label, user, target) => {
    fetchMock.mockResolvedValue(json({ token: 'g', user }))
    await mountAt('/auth/callback?code=xyz', CallbackPage)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(target)
  })
})
