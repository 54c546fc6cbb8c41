// Icon look-up: the embedded lucide icons first; any other name is asked of the
// app origin's icon endpoint and then of the public icon service. Offline both
// fail and the icon stays empty.
import type { App } from 'vue'
import embedded from 'virtual:moonbrick-icons'
import Icon from './Icon.vue'

export { iconMaskUrl } from '@/lib/iconMask'

export const LOCAL_ICON_ENDPOINT = '/api/_icons'
export const PUBLIC_ICON_SERVICE = 'https://api.iconify.design'
const DEFAULT_PREFIX = 'lucide'

export interface IconName {
  prefix: string
  name: string
}

/** Splits "lucide:zap", "i-lucide-zap", "lucide-zap" or "zap" into set prefix and icon name. */
export function parseIconName(raw: string): IconName | null {
  const text = raw.trim()
  const colon = /^([a-z0-9]+(?:-[a-z0-9]+)*):([a-z0-9]+(?:-[a-z0-9]+)*)$/.exec(text)
  if (colon) return { prefix: colon[1]!, name: colon[2]! }
  const dashed = /^(?:i-)?(lucide)-([a-z0-9]+(?:-[a-z0-9]+)*)$/.exec(text)
  if (dashed && !(text in embedded)) return { prefix: dashed[1]!, name: dashed[2]! }
  if (/^[a-z0-9]+(?:-[a-z0-9]+)*$/.test(text)) return { prefix: DEFAULT_PREFIX, name: text }
  return null
}

export function embeddedIcon(icon: IconName): string | undefined {
  return icon.prefix === DEFAULT_PREFIX ? embedded[icon.name] : undefined
}

export interface FetchedIcon {
  body: string
  width: number
  height: number
}

const fetched = new Map<string, Promise<FetchedIcon | null>>()

async function askSource(base: string, icon: IconName, fetchImpl: typeof fetch): Promise<FetchedIcon | null> {
  const response = await fetchImpl(`${base}/${icon.prefix}.json?icons=${encodeURIComponent(icon.name)}`)
  if (!response.ok) return null
  const data = (await response.json()) as {
    icons?: Record<string, { body?: unknown; width?: number; height?: number }>
    width?: number
    height?: number
  }
  const entry = data.icons?.[icon.name]
  if (!entry || typeof entry.body !== 'string') return null
  return { body: entry.body, width: entry.width ?? data.width ?? 16, height: entry.height ?? data.height ?? 16 }
}

/** Fetches an icon outside the embedded set: the local endpoint, then the public service; null when neither answers. */
export function fetchIcon(icon: IconName, fetchImpl: typeof fetch = (...a) => globalThis.fetch(...a)): Promise<FetchedIcon | null> {
  const key = `${icon.prefix}:${icon.name}`
  let pending = fetched.get(key)
  if (!pending) {
    pending = (async () => {
      for (const base of [LOCAL_ICON_ENDPOINT, PUBLIC_ICON_SERVICE]) {
        try {
          const found = await askSource(base, icon, fetchImpl)
          if (found) return found
        } catch {
          // Unreachable source: try the next one.
        }
      }
      return null
    })()
    fetched.set(key, pending)
  }
  return pending
}

/** Forgets fetched icons (tests). */
export function clearFetchedIcons(): void {
  fetched.clear()
}

/** Registers the icon component under `Icon` and `LazyIcon`. */
export function registerIcons(app: App): void {
  app.component('Icon', Icon)
  app.component('LazyIcon', Icon)
}
