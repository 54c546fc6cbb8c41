/// <reference types="vite/client" />

import type { ColorModeBootstrap } from '@/lib/colorMode'
import type { RuntimeConfig } from '@/lib/runtimeConfig'

declare global {
  /** The product version (the VERSION file), set at build time. */
  const __MOONBRICK_VERSION__: string

  interface Window {
    /** Runtime configuration written by the entry document; taken over and removed at start. */
    __MOONBRICK_CONFIG__?: RuntimeConfig
    /** Colour-mode bootstrap object of the entry document's head script. */
    __MOONBRICK_COLOR_MODE__?: ColorModeBootstrap
  }
}
