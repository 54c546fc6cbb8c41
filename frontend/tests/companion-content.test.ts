// @vitest-environment happy-dom
// @vitest-environment-options {"url": "https://studio.youtube.com/channel/UC123/videos"}
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const source = readFileSync(resolve(__dirname, '..', '..', 'companion', 'content-scripts', 'content.js'), 'utf8')

/** Starts one copy of the content script in this page. */
function startCopy(): void {
  new Function(source)()
}

const hosts = () => document.querySelectorAll('#tarnix-creator-dock-host')

beforeEach(() => {
  vi.useFakeTimers()
  document.body.replaceChildren()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('content script', () => {
  it('announces itself and mounts the dock 1,200 ms after it starts', async () => {
    startCopy()
    expect(console.log).toHaveBeenCalledTimes(1)
    expect(String(vi.mocked(console.log).mock.calls[0]![0])).toMatch(/^\[Tarnix Creator Dock\]/)
    await vi.advanceTimersByTimeAsync(1199)
    expect(hosts()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(hosts()).toHaveLength(1)
    const host = hosts()[0] as HTMLElement
    expect(host.style.position).toBe('fixed')
    expect(host.style.bottom).toBe('24px')
    expect(host.style.right).toBe('24px')
    expect(host.style.zIndex).toBe('999999')
    const root = host.shadowRoot!
    expect(root.mode).toBe('open')
    expect(root.querySelector('#predict-btn')?.textContent).toBe('Predict CTR & Generate Concepts')
    const rows = Array.from(root.querySelectorAll('.row'), (row) => row.textContent)
    expect(rows).toEqual([
      'Gemini Title Score:96 / 100 (High CTR)',
      '50-Channel Outliers:14 Breakouts Found',
      'Quota Used:<150 / 10K Units',
    ])
  })

  it('mounts on a change of the page, once however often the page changes, and again after removal', async () => {
    startCopy()
    for (let i = 0; i < 50; i++) document.body.appendChild(document.createElement('section'))
    await vi.advanceTimersByTimeAsync(0)
    expect(hosts()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(hosts()).toHaveLength(1)
    hosts()[0]!.remove()
    await vi.advanceTimersByTimeAsync(0)
    expect(hosts()).toHaveLength(1)
  })

  it('the button alerts the two lines', async () => {
    const alert = vi.fn()
    vi.stubGlobal('alert', alert)
    Object.defineProperty(window, 'alert', { value: alert, configurable: true, writable: true })
    startCopy()
    await vi.advanceTimersByTimeAsync(1200)
    ;(hosts()[0] as HTMLElement).shadowRoot!.querySelector<HTMLButtonElement>('#predict-btn')!.click()
    expect(alert).toHaveBeenCalledExactlyOnceWith(
      '[Tarnix Creator Dock] Multi-Browser Shadow-DOM BYOK Analysis:\n' +
        'Current title outperforms 50 competitor channel medians by 4.8x (High Viral Potential)!',
    )
    vi.unstubAllGlobals()
  })

  it('a newer copy of the script retires the older one', async () => {
    // The announcement travels by window.postMessage. A browser delivers it with
    // the window itself as its source; this test page does not, so delivery is
    // done here the way the browser does it.
    vi.useRealTimers()
    vi.spyOn(window, 'postMessage').mockImplementation((data: unknown) => {
      setTimeout(() => window.dispatchEvent(new MessageEvent('message', { data, source: window })), 0)
    })
    const settle = () => new Promise((done) => setTimeout(done, 30))
    const observe = vi.spyOn(MutationObserver.prototype, 'observe')
    const disconnect = vi.spyOn(MutationObserver.prototype, 'disconnect')
    startCopy()
    const older = observe.mock.contexts.at(-1)
    await settle()
    expect(disconnect.mock.contexts).not.toContain(older)
    startCopy()
    const newer = observe.mock.contexts.at(-1)
    expect(newer).not.toBe(older)
    await settle()
    expect(disconnect.mock.contexts).toContain(older)
    expect(disconnect.mock.contexts).not.toContain(newer)
  })
})
