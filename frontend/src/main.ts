// The entry module. Start order: runtime configuration (read when its module
// loads), application, router, state stores, colour mode, icons; then the first
// navigation, the mount, and the loading placeholder goes.
import './styles/main.css'
import { createHead } from '@unhead/vue/client'
import { createPinia } from 'pinia'
import { createApp, type App as VueApp } from 'vue'
import App from './App.vue'
import { registerIcons } from './components/icon'
import { showError, toAppError } from './lib/appError'
import { installColorMode } from './lib/colorMode'
import { runtimeConfig } from './lib/runtimeConfig'
import { createAppRouter } from './router'

export const MOUNT_ID = 'app'
export const LOADING_ID = 'moonbrick-loading'

let started = false

function removeLoadingPlaceholder(): void {
  document.getElementById(LOADING_ID)?.remove()
}

function handleError(error: unknown): void {
  const fatal = Boolean(error && typeof error === 'object' && (error as { fatal?: unknown }).fatal)
  if (!started || fatal) {
    showError(error)
    removeLoadingPlaceholder()
  } else {
    // Errors of a page after the start leave the page as it is.
    console.error('Unhandled web UI error:', error)
  }
}

async function start(): Promise<void> {
  const app: VueApp = createApp(App)
  app.config.errorHandler = (error) => handleError(error)
  app.use(createHead())
  try {
    if (!runtimeConfig) throw new Error('The runtime configuration is missing from the entry document.')
    const router = createAppRouter()
    app.use(router)
    app.use(createPinia())
    installColorMode(app, router)
    registerIcons(app)
    await router.isReady()
  } catch (error) {
    showError({ ...toAppError(error), statusCode: 500 })
  }
  app.mount(`#${MOUNT_ID}`)
  started = true
  removeLoadingPlaceholder()
}

void start()
