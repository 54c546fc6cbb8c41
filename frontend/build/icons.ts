// Build step: the line icons the web UI embeds, taken from the lucide set at
// build time. Only these are bundled (the whole set is ~800 kB); any other name
// is fetched at run time (see src/components/Icon.vue).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'

export const EMBEDDED_ICON_NAMES = [
  'activity', 'alert-circle', 'alert-triangle', 'arrow-down', 'arrow-left', 'arrow-right', 'arrow-up',
  'arrow-up-right', 'at-sign', 'bar-chart-2', 'bar-chart-3', 'book-open', 'bot', 'calendar', 'camera', 'check',
  'check-circle-2', 'chevron-down', 'chevron-left', 'chevron-right', 'chevron-up', 'chevrons-left',
  'chevrons-right', 'circle-alert', 'circle-check', 'circle-x', 'clock', 'columns-2', 'copy', 'copy-check',
  'database', 'dna', 'download', 'ellipsis', 'eye', 'eye-off', 'file', 'file-text', 'flame', 'flip-horizontal',
  'folder', 'folder-open', 'gamepad-2', 'grid', 'grip-vertical', 'hash', 'history', 'image', 'info', 'layers',
  'lightbulb', 'loader-2', 'loader-circle', 'menu', 'mic', 'minus', 'monitor', 'moon', 'palette',
  'panel-left-close', 'panel-left-open', 'pencil', 'piggy-bank', 'plus', 'radar', 'radio', 'rocket',
  'rotate-ccw', 'rotate-cw', 'search', 'settings', 'shield-check', 'smartphone', 'sparkles', 'square', 'star',
  'stethoscope', 'sun', 'swords', 'target', 'trash-2', 'trending-down', 'trending-up', 'triangle-alert', 'type',
  'upload', 'user', 'user-plus', 'video', 'x', 'youtube', 'zap',
  // Icons the brand niches name (rule-based and as the generative prompt suggests
  // them), so niche cards keep their icons without a network.
  'film', 'code', 'code-2',
] as const

interface IconSet {
  icons: Record<string, { body: string; width?: number; height?: number }>
  aliases?: Record<string, { parent: string; hFlip?: boolean; vFlip?: boolean; rotate?: number }>
  width?: number
  height?: number
}

/** Name → SVG body for the given names, following the set's aliases; throws on an unknown name. */
export function pickIcons(set: IconSet, names: readonly string[]): Record<string, string> {
  const picked: Record<string, string> = {}
  for (const name of names) {
    let current = name
    for (let depth = 0; depth < 8 && !set.icons[current]; depth++) {
      const alias = set.aliases?.[current]
      if (!alias) break
      if (alias.hFlip || alias.vFlip || alias.rotate) throw new Error(`icon alias with a transformation: ${name}`)
      current = alias.parent
    }
    const icon = set.icons[current]
    if (!icon) throw new Error(`icon not in the lucide set: ${name}`)
    picked[name] = icon.body
  }
  return picked
}

export function loadLucideSet(): IconSet {
  const require = createRequire(import.meta.url)
  return JSON.parse(readFileSync(require.resolve('@iconify-json/lucide/icons.json'), 'utf8')) as IconSet
}

const VIRTUAL_ID = 'virtual:moonbrick-icons'
const RESOLVED_ID = '\0' + VIRTUAL_ID

/** Vite plugin serving `virtual:moonbrick-icons`: the embedded icons as one object. */
export function embeddedIconsPlugin(): Plugin {
  return {
    name: 'moonbrick-embedded-icons',
    resolveId: (id) => (id === VIRTUAL_ID ? RESOLVED_ID : undefined),
    load(id) {
      if (id !== RESOLVED_ID) return undefined
      const icons = pickIcons(loadLucideSet(), EMBEDDED_ICON_NAMES)
      return `export default ${JSON.stringify(icons)}\n`
    },
  }
}
