// The runtime configuration the entry document puts on the window before the
// entry module runs. The web UI takes it over at load and removes it from the
// window, so later scripts cannot read or change it.

export interface RuntimeConfig {
  app: {
    baseURL: string
    buildAssetsDir: string
    cdnURL: string
    buildId: string
  }
  public: {
    adminEmail?: string
    [key: string]: unknown
  }
}

/** The built-in administrator address, used when the configuration names none. */
export const DEFAULT_ADMIN_EMAIL = 'admin@moonbrick.video'

export class MissingRuntimeConfigError extends Error {
  constructor() {
    super('The runtime configuration is missing from the entry document.')
    this.name = 'MissingRuntimeConfigError'
  }
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback
}

/**
 * Reads the configuration object from `host` (the window), checks its shape,
 * deletes it from `host` and returns a frozen copy. Returns null when there is none.
 */
export function takeRuntimeConfig(host: { __MOONBRICK_CONFIG__?: unknown } | undefined): RuntimeConfig | null {
  if (!host) return null
  const raw = host.__MOONBRICK_CONFIG__
  try {
    delete host.__MOONBRICK_CONFIG__
  } catch {
    host.__MOONBRICK_CONFIG__ = undefined
  }
  if (!raw || typeof raw !== 'object') return null
  const source = raw as { app?: Record<string, unknown>; public?: Record<string, unknown> }
  const app = source.app ?? {}
  const publicSettings = source.public && typeof source.public === 'object' ? { ...source.public } : {}
  const config: RuntimeConfig = {
    app: {
      baseURL: text(app.baseURL, '/'),
      buildAssetsDir: text(app.buildAssetsDir, '/_assets/'),
      cdnURL: text(app.cdnURL, ''),
      buildId: text(app.buildId, ''),
    },
    public: publicSettings,
  }
  return Object.freeze({ app: Object.freeze(config.app), public: Object.freeze(config.public) })
}

/** The configured administrator address: the public setting when it is a non-empty text, else the default. */
export function adminEmailOf(config: RuntimeConfig | null): string {
  const value = config?.public.adminEmail
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : DEFAULT_ADMIN_EMAIL
}

/** The configuration taken over at load (null outside a browser page, e.g. in unit tests). */
export const runtimeConfig: RuntimeConfig | null = takeRuntimeConfig(
  typeof window === 'undefined' ? undefined : (window as { __MOONBRICK_CONFIG__?: unknown }),
)

/** The administrator address of this installation. */
export const adminEmail: string = adminEmailOf(runtimeConfig)
