// What the niche benchmark needs of the web UI, bundled into one module for node.
import { createPinia, setActivePinia } from 'pinia'
export { fetchKeywordAudit, scoreAuditVideos } from '../frontend/src/lib/nicheAudit'
export { newQuotaMeter, setYouTubeEnvironment } from '../frontend/src/lib/youtube'
export { NICHE_CACHE_STORAGE_KEY, setNicheEnvironment, useNicheStore } from '../frontend/src/stores/niche'
export { setUsageEnvironment } from '../frontend/src/lib/usage'
export { createPinia, setActivePinia }
