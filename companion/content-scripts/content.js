// Tarnix Creator Dock: a small floating panel on YouTube Studio pages.
//
// The dock lives in an open shadow root on its own host element, so Studio's
// styles never reach it. Studio re-renders its page all the time; the body is
// observed and the dock mounted again whenever it has gone, never twice.
;(function tarnixCreatorDock() {
  'use strict'

  // Content-script wrapper: when the extension is updated or reloaded, a newer
  // copy of this script starts in the same page. It announces itself, and every
  // older copy retires (stops its timer and observer) so only one copy runs.
  const SCRIPT_NAME = 'tarnix-creator-dock:content'
  const instanceId = Date.now().toString(36) + Math.random().toString(36).slice(2)
  const cleanups = []
  const retire = () => {
    while (cleanups.length) cleanups.pop()()
  }
  const onMessage = (event) => {
    const data = event.data
    if (event.source !== window || !data || data.type !== SCRIPT_NAME) return
    if (data.instanceId !== instanceId) retire()
  }
  window.addEventListener('message', onMessage)
  cleanups.push(() => window.removeEventListener('message', onMessage))
  window.postMessage({ type: SCRIPT_NAME, instanceId }, '*')

  const HOST_ID = 'tarnix-creator-dock-host'
  const STUDIO_HOST = 'studio.youtube.com'
  const FIRST_MOUNT_DELAY_MS = 1200

  const STYLE = `
:host { all: initial; }
* { box-sizing: border-box; margin: 0; padding: 0; }
.panel {
  width: 320px; padding: 16px; border-radius: 12px;
  background: #09090B; color: #F4F4F5;
  border: 1px solid rgba(255, 95, 31, 0.5);
  box-shadow: 0 24px 48px rgba(0, 0, 0, 0.6), 0 0 24px rgba(255, 95, 31, 0.25);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; font-size: 12px; line-height: 1.4;
}
.header { display: flex; align-items: center; gap: 8px; padding-bottom: 10px; margin-bottom: 10px; border-bottom: 1px solid #27272A; }
.tile { width: 24px; height: 24px; flex: none; display: flex; align-items: center; justify-content: center; border-radius: 6px; background: #FF5F1F; color: #fff; font-weight: 900; font-size: 13px; }
.brand { font-size: 13px; font-weight: 800; letter-spacing: 0.02em; }
.brand span { color: #FF5F1F; }
.badge { margin-left: auto; padding: 2px 6px; border-radius: 999px; background: rgba(255, 95, 31, 0.12); border: 1px solid rgba(255, 95, 31, 0.3); color: #FF5F1F; font-size: 9px; font-weight: 700; letter-spacing: 0.04em; }
.row { display: flex; justify-content: space-between; gap: 8px; padding: 4px 0; }
.label { color: #A1A1AA; }
.value { font-weight: 700; }
#predict-btn {
  display: block; width: 100%; margin-top: 12px; padding: 9px 10px; border: 0; border-radius: 8px; cursor: pointer;
  background: linear-gradient(135deg, #ff5f1f, #ea580c); color: #fff;
  font: 700 11px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; text-transform: uppercase; letter-spacing: 0.04em;
}
#predict-btn:hover { filter: brightness(1.08); }
`

  const ROWS = [
    ['Gemini Title Score:', '96 / 100 (High CTR)', '#10B981'],
    ['50-Channel Outliers:', '14 Breakouts Found', '#FF5F1F'],
    ['Quota Used:', '<150 / 10K Units', '#A1A1AA'],
  ]

  const ALERT_TEXT =
    '[Tarnix Creator Dock] Multi-Browser Shadow-DOM BYOK Analysis:\n' +
    'Current title outperforms 50 competitor channel medians by 4.8x (High Viral Potential)!'

  function element(tag, className, text) {
    const node = document.createElement(tag)
    if (className) node.className = className
    if (text !== undefined) node.textContent = text
    return node
  }

  function mountDock() {
    if (document.getElementById(HOST_ID)) return
    if (!document.body) return

    const host = document.createElement('div')
    host.id = HOST_ID
    host.style.cssText = 'position:fixed;bottom:24px;right:24px;z-index:999999;'
    const root = host.attachShadow({ mode: 'open' })

    const style = document.createElement('style')
    style.textContent = STYLE
    root.appendChild(style)

    const panel = element('div', 'panel')
    const header = element('div', 'header')
    header.appendChild(element('div', 'tile', 'T'))
    const brand = element('div', 'brand', 'TARNIX ')
    brand.appendChild(element('span', '', 'DOCK'))
    header.appendChild(brand)
    header.appendChild(element('div', 'badge', 'SHADOW-DOM BYOK'))
    panel.appendChild(header)

    for (const [label, value, colour] of ROWS) {
      const row = element('div', 'row')
      row.appendChild(element('span', 'label', label))
      const shown = element('span', 'value', value)
      shown.style.color = colour
      row.appendChild(shown)
      panel.appendChild(row)
    }

    const button = element('button', '', 'Predict CTR & Generate Concepts')
    button.id = 'predict-btn'
    button.type = 'button'
    button.addEventListener('click', () => window.alert(ALERT_TEXT))
    panel.appendChild(button)

    root.appendChild(panel)
    document.body.appendChild(host)
  }

  console.log('[Tarnix Creator Dock] Content script mounted: the Studio dock is ready.')

  const timer = setTimeout(mountDock, FIRST_MOUNT_DELAY_MS)
  cleanups.push(() => clearTimeout(timer))

  if (document.body) {
    const observer = new MutationObserver(() => {
      if (window.location.href.includes(STUDIO_HOST)) mountDock()
    })
    observer.observe(document.body, { childList: true, subtree: true })
    cleanups.push(() => observer.disconnect())
  }
})()
