// Warms the module-preload links of the document so their modules are fetched
// early; the popup itself needs no script.
;(function preloadModules() {
  const supportsPreload = (() => {
    const list = document.createElement('link').relList
    return !!(list && list.supports && list.supports('modulepreload'))
  })()
  if (supportsPreload) return
  const fetched = new Set()
  const preload = (link) => {
    if (!link.href || fetched.has(link.href)) return
    fetched.add(link.href)
    const init = { credentials: link.crossOrigin === 'use-credentials' ? 'include' : link.crossOrigin === 'anonymous' ? 'omit' : 'same-origin' }
    if (link.integrity) init.integrity = link.integrity
    if (link.referrerPolicy) init.referrerPolicy = link.referrerPolicy
    fetch(link.href, init).catch(() => {})
  }
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) preload(link)
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') preload(node)
      }
    }
  }).observe(document, { childList: true, subtree: true })
})()
