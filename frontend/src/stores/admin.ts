// The admin store: the backend's account figures and user directory for the
// admin console, the console's tab and search state, and its one-line status.
//
// Admin calls go out with the signed-in user's bearer token, exactly like the
// vault calls: the backend answers them only for an administrator, so the
// figures of every account are never readable without one. A refused or failed
// call is only logged; the console keeps the figures and list it had.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { backendFetch, type FetchLike } from '@/lib/backend'
import {
  createUserSearch,
  initialAdminStats,
  mergeAdminStats,
  readAdminUsers,
  type AdminStats,
  type AdminUser,
} from '@/lib/admin'
import { createCountdown, globalTimers, type TimerFunctions } from '@/lib/countdown'
import { useAuthStore } from '@/stores/auth'

export type AdminTab = 'telemetry' | 'users'

/** How long the PID-copy status stays on screen. */
export const STATUS_MESSAGE_MS = 2500
export const PID_COPIED_MESSAGE = 'User PID copied!'
export const PID_COPY_FAILED_MESSAGE = '⚠️ Could not copy the PID: the clipboard is not available.'

interface ClipboardLike {
  writeText(text: string): Promise<void>
}

/** The store's outside world, replaceable by tests. */
export interface AdminEnvironment extends TimerFunctions {
  fetch: FetchLike
  clipboard: () => ClipboardLike | null
  warn: (message: string, error: unknown) => void
}

const defaultEnvironment: AdminEnvironment = {
  fetch: (input, init) => globalThis.fetch(input, init),
  clipboard: () => globalThis.navigator?.clipboard ?? null,
  ...globalTimers,
  warn: (message, error) => console.warn(message, error),
}

export const adminEnvironment: AdminEnvironment = { ...defaultEnvironment }

/** Replaces parts of the store's outside world (tests); call with no argument to restore the defaults. */
export function setAdminEnvironment(overrides: Partial<AdminEnvironment> = {}): void {
  Object.assign(adminEnvironment, defaultEnvironment, overrides)
}

export const useAdminStore = defineStore('admin', () => {
  const dbStats = ref<AdminStats>(initialAdminStats())
  const realUsers = ref<AdminUser[]>([])
  const isLoadingStats = ref(false)
  const isLoadingUsers = ref(false)
  const activeAdminTab = ref<AdminTab>('telemetry')
  const userSearchQuery = ref('')
  const actionStatusMessage = ref('')
  const actionStatusSuccess = ref(false)

  const userSearch = computed(() => createUserSearch(realUsers.value))
  const filteredUsers = computed(() => userSearch.value(userSearchQuery.value))

  function adminGet(path: string): Promise<unknown> {
    return backendFetch(path, { token: useAuthStore().token, fetch: adminEnvironment.fetch })
  }

  async function fetchAdminStats(): Promise<void> {
    isLoadingStats.value = true
    try {
      const merged = mergeAdminStats(dbStats.value, await adminGet('/api/admin/stats'))
      if (merged) dbStats.value = merged
    } catch (error) {
      adminEnvironment.warn('Admin stats fetch warning:', error)
    } finally {
      isLoadingStats.value = false
    }
  }

  async function fetchAdminUsers(): Promise<void> {
    isLoadingUsers.value = true
    try {
      const users = readAdminUsers(await adminGet('/api/admin/users'))
      if (users) realUsers.value = users
    } catch (error) {
      adminEnvironment.warn('Admin users fetch warning:', error)
    } finally {
      isLoadingUsers.value = false
    }
  }

  async function refreshAllAdminData(): Promise<void> {
    await Promise.all([fetchAdminStats(), fetchAdminUsers()])
  }

  // A second click restarts the countdown, so the newer message gets its
  // full time instead of being cleared by the older click's timer.
  const statusCountdown = createCountdown(
    STATUS_MESSAGE_MS,
    () => {
      actionStatusMessage.value = ''
    },
    adminEnvironment,
  )

  function showStatus(message: string, success: boolean): void {
    actionStatusMessage.value = message
    actionStatusSuccess.value = success
    statusCountdown.restart()
  }

  /**
   * Writes a whole PID to the clipboard. The success text is shown only once
   * the clipboard has taken it; a missing or refusing clipboard says so
   * instead of claiming a copy that did not happen.
   */
  async function copyUserPid(pid: string): Promise<boolean> {
    const clipboard = adminEnvironment.clipboard()
    try {
      if (!clipboard) throw new Error('no clipboard')
      await clipboard.writeText(pid)
    } catch {
      showStatus(PID_COPY_FAILED_MESSAGE, false)
      return false
    }
    showStatus(PID_COPIED_MESSAGE, true)
    return true
  }

  return {
    dbStats,
    realUsers,
    isLoadingStats,
    isLoadingUsers,
    activeAdminTab,
    userSearchQuery,
    actionStatusMessage,
    actionStatusSuccess,
    filteredUsers,
    fetchAdminStats,
    fetchAdminUsers,
    refreshAllAdminData,
    copyUserPid,
  }
})
