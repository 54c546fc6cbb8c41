import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import embedded from 'virtual:moonbrick-icons'
import { EMBEDDED_ICON_NAMES, loadLucideSet, pickIcons } from '../build/icons'
import Icon from '@/components/Icon.vue'
import {
  clearFetchedIcons,
  fetchIcon,
  iconMaskUrl,
  LOCAL_ICON_ENDPOINT,
  parseIconName,
  PUBLIC_ICON_SERVICE,
} from '@/components/icon'

afterEach(() => {
  clearFetchedIcons()
  vi.unstubAllGlobals()
})

describe('embedded icons', () => {
  it('holds exactly the 95 listed icons, each a stroked drawing', () => {
    expect(EMBEDDED_ICON_NAMES).toHaveLength(95)
    expect(Object.keys(embedded).sort()).toEqual([...EMBEDDED_ICON_NAMES].sort())
    for (const body of Object.values(embedded)) expect(body).toContain('stroke="currentColor"')
  })

  it('follows aliases to the drawing they name', () => {
    const set = loadLucideSet()
    expect(pickIcons(set, ['trash-2'])['trash-2']).toBe(set.icons.trash?.body)
    expect(embedded['alert-circle']).toBe(embedded['circle-alert'])
  })

  it('refuses a name the set does not have', () => {
    expect(() => pickIcons(loadLucideSet(), ['no-such-icon-anywhere'])).toThrow(/no-such-icon-anywhere/)
  })
})

describe('parseIconName', () => {
  it.each([
    ['zap', { prefix: 'lucide', name: 'zap' }],
    ['lucide:zap', { prefix: 'lucide', name: 'zap' }],
    ['i-lucide-zap', { prefix: 'lucide', name: 'zap' }],
    ['mdi:home', { prefix: 'mdi', name: 'home' }],
    ['arrow-up-right', { prefix: 'lucide', name: 'arrow-up-right' }],
    ['<svg onload=x>', null],
    ['', null],
    ['../etc', null],
  ])('%s', (raw, expected) => {
    expect(parseIconName(raw)).toEqual(expected)
  })
})

function answer(body: unknown, ok = true): Response {
  return { ok, json: async () => body } as Response
}

describe('fetchIcon', () => {
  it('asks the local endpoint first, then the public service', async () => {
    const fetchImpl = vi.fn(async (url: string) =>
      url.startsWith(LOCAL_ICON_ENDPOINT) ? answer({}, false) : answer({ icons: { home: { body: '<path d="M0"/>' } }, width: 24, height: 24 }),
    )
    const found = await fetchIcon({ prefix: 'mdi', name: 'home' }, fetchImpl as unknown as typeof fetch)
    expect(found).toEqual({ body: '<path d="M0"/>', width: 24, height: 24 })
    expect(fetchImpl.mock.calls.map(([url]) => url)).toEqual([
      `${LOCAL_ICON_ENDPOINT}/mdi.json?icons=home`,
      `${PUBLIC_ICON_SERVICE}/mdi.json?icons=home`,
    ])
  })

  it('gives null when neither answers, and asks only once per name', async () => {
    const fetchImpl = vi.fn(async () => {
      throw new TypeError('Failed to fetch')
    })
    const icon = { prefix: 'mdi', name: 'cloud' }
    expect(await fetchIcon(icon, fetchImpl as unknown as typeof fetch)).toBeNull()
    expect(await fetchIcon(icon, fetchImpl as unknown as typeof fetch)).toBeNull()
    expect(fetchImpl).toHaveBeenCalledTimes(2)
  })

  it('ignores answers without a drawing for the name', async () => {
    const fetchImpl = vi.fn(async () => answer({ icons: { other: { body: '<path/>' } } }))
    expect(await fetchIcon({ prefix: 'mdi', name: 'home' }, fetchImpl as unknown as typeof fetch)).toBeNull()
  })
})

describe('Icon component', () => {
  it('draws an embedded icon at once, hidden from assistive technology, sized as asked', () => {
    const wrapper = mount(Icon, { props: { name: 'zap', size: 20 } })
    const el = wrapper.element as HTMLElement
    expect(el.getAttribute('aria-hidden')).toBe('true')
    expect(el.style.fontSize).toBe('20px')
    expect(el.style.getPropertyValue('--icon')).toBe(iconMaskUrl(embedded.zap!))
    expect(el.classList.contains('moonbrick-icon--empty')).toBe(false)
  })

  it('uses a text size unchanged', () => {
    const wrapper = mount(Icon, { props: { name: 'zap', size: '2rem' } })
    expect((wrapper.element as HTMLElement).style.fontSize).toBe('2rem')
  })

  it('stays empty for an unknown icon when nothing answers', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('offline') }))
    const wrapper = mount(Icon, { props: { name: 'mdi:unknown-thing' } })
    await flushPromises()
    expect(wrapper.classes()).toContain('moonbrick-icon--empty')
    expect((wrapper.element as HTMLElement).style.getPropertyValue('--icon')).toBe('')
  })

  it('shows a fetched icon once it arrives, and never as markup', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer({ icons: { rocket: { body: '<path d="M1 1"/>' } } })))
    const wrapper = mount(Icon, { props: { name: 'mdi:rocket' } })
    expect(wrapper.classes()).toContain('moonbrick-icon--empty')
    await flushPromises()
    await nextTick()
    expect(wrapper.classes()).not.toContain('moonbrick-icon--empty')
    expect(wrapper.element.innerHTML).toBe('')
  })
})
