// The entry module. Start order: runtime configuration (read when its module
// loads), application, router, state stores, colour mode, icons; then the first
// navigation, the mount, and the loading placeholder goes.
import './styles/main.css'
import { createHead } from '@unhead/vue/client'
import { createPinia } from 'pinia'
import { createApp, type App as VueApp } from 'vue'
import { START_LOCATION, type Router } from 'vue-router'
import App from './App.vue'
import { registerIcons } from './components/icon'
import { isFatal, reportUnhandledError, showError, toAppError } from './lib/appError'
import { browserSessionStorage } from './lib/browserStorage'
import { BUILD_POLL_INTERVAL_MS, clearReloadMark, createBuildWatch, isModuleLoadError, reloadOnce } from './lib/buildWatch'
import { installColorMode } from './lib/colorMode'
import { MissingRuntimeConfigError, runtimeConfig, type RuntimeConfig } from './lib/runtimeConfig'
import { createAppRouter } from './router'

export const MOUNT_ID = 'app'
export const LOADING_ID = 'moonbrick-loading'

let started = false

function removeLoadingPlaceholder(): void {
  document.getElementById(LOADING_ID)?.remove()
}

function handleError(error: unknown): void {
  if (reportUnhandledError(error, started)) removeLoadingPlaceholder()
}

// A page module that fails to load (usually: the server now runs a newer build)
// is fetched by loading the whole document of the target path again.
function watchBuilds(router: Router, config: RuntimeConfig): void {
  const watch = createBuildWatch({
    fetch: (...args) => window.fetch(...args),
    buildId: config.app.buildId,
    assetsDir: config.app.buildAssetsDir,
    now: () => Date.now(),
  })
  const load = (path: string) => window.location.assign(path)
  router.beforeEach((to, from) => {
    if (!watch.stale.value || from === START_LOCATION) return undefined
    load(to.fullPath)
    return false
  })
  router.onError((error, to) => {
    if (isModuleLoadError(error) && reloadOnce(to.fullPath, browserSessionStorage(), load)) return
    console.error('Navigation failed:', error)
  })
  router.isReady().then(
    () => clearReloadMark(browserSessionStorage()),
    () => {},
  )
  window.setInterval(() => void watch.check(), BUILD_POLL_INTERVAL_MS)
  // A tab coming back to the foreground may have slept through several polls.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void watch.check()
  })
}

async function start(): Promise<void> {
  const app: VueApp = createApp(App)
  app.config.errorHandler = (error) => handleError(error)
  // Errors outside components count only when marked fatal.
  window.addEventListener('unhandledrejection', (event) => {
    if (isFatal(event.reason)) handleError(event.reason)
  })
  window.addEventListener('error', (event) => {
    if (isFatal(event.error)) handleError(event.error)
  })
  app.use(createHead())
  try {
    if (!runtimeConfig) throw new MissingRuntimeConfigError()
    const router = createAppRouter()
    watchBuilds(router, runtimeConfig)
    app.use(router)
    app.use(createPinia())
    installColorMode(router)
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
