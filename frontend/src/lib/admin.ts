/**
 * Pure helpers of the admin console: reading the backend's admin answers,
 * searching the user directory, and the figures and texts the cards show.
 * Nothing here touches Vue, the DOM or storage, so each rule is tested as a
 * plain function.
 */
import { isRecord } from './jsonValue'

/** The account figures of GET /api/admin/stats. */
export interface AdminStats {
  total_users: number
  verified_users: number
  total_vault_keys: number
  /** The engine behind the backend ("SQLite" or "PostgreSQL"); unknown until it answers. */
  database?: string
}

/** One element of GET /api/admin/users. Every field may be missing in a foreign answer. */
export interface AdminUser {
  pid?: string
  email?: string
  name?: string
  role?: string
  is_verified?: boolean
  created_at?: string | null
  /** "google" for an account that signs in through Google, else "password". */
  sign_in?: string
}

/** What the cards show before the backend has answered. */
export function initialAdminStats(): AdminStats {
  return { total_users: 1, verified_users: 1, total_vault_keys: 1 }
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0
}

/**
 * Folds a stats answer into the current figures. Only an object with at least
 * one usable field counts as an answer; null, an empty body, an array or a
 * bare value return `null` and the caller keeps what it had. Fields are taken
 * one by one, so an answer lacking a count leaves that count as it was rather
 * than showing "undefined".
 */
export function mergeAdminStats(current: AdminStats, answer: unknown): AdminStats | null {
  if (!isRecord(answer)) return null
  const next: AdminStats = { ...current }
  let used = false
  for (const field of ['total_users', 'verified_users', 'total_vault_keys'] as const) {
    const value = answer[field]
    if (isCount(value)) {
      next[field] = value
      used = true
    }
  }
  if (typeof answer.database === 'string' && answer.database.trim()) {
    next.database = answer.database.trim()
    used = true
  }
  return used ? next : null
}

/**
 * Reads a users answer: an array becomes the new list (elements that are not
 * objects are dropped, since a row needs fields to show); anything else gives
 * `null` and the caller keeps its earlier list.
 */
export function readAdminUsers(answer: unknown): AdminUser[] | null {
  if (!Array.isArray(answer)) return null
  return answer.filter(isRecord).map((u) => ({ ...u }) as AdminUser)
}

function fieldText(value: unknown): string {
  return typeof value === 'string' ? value.toLowerCase() : ''
}

/**
 * The directory search: every user while the trimmed query is empty, else the
 * users whose e-mail, name or PID contains the query, ignoring case. The query
 * itself is not trimmed for matching, so a trailing space must be present in
 * the value; a missing field counts as empty text.
 *
 * The lower-cased fields are prepared once per list, not once per keystroke:
 * the returned function is what runs while the administrator types.
 */
export function createUserSearch(users: readonly AdminUser[]): (query: string) => AdminUser[] {
  const fields = users.map((u) => [fieldText(u.email), fieldText(u.name), fieldText(u.pid)] as const)
  return (query) => {
    if (query.trim() === '') return [...users]
    const needle = query.toLowerCase()
    return users.filter((_, i) => {
      const [email, name, pid] = fields[i]!
      return email.includes(needle) || name.includes(needle) || pid.includes(needle)
    })
  }
}

/** One search over a list, for callers that search it only once. */
export function filterAdminUsers(users: readonly AdminUser[], query: string): AdminUser[] {
  return createUserSearch(users)(query)
}

/** The shortened id shown in the directory: the first 8 characters and "...". */
export function shortPid(pid: string | undefined): string {
  return `${(pid ?? '').slice(0, 8)}...`
}

/**
 * A join date as an abbreviated US-English date ("Dec 10, 2026"), or "N/A" when
 * it is missing or not a date (rather than the engine's "Invalid Date").
 * `timeZone` is for tests; the viewer's own zone applies otherwise.
 */
export function formatJoinDate(createdAt: unknown, timeZone?: string): string {
  if (typeof createdAt !== 'string' || createdAt.trim() === '') return 'N/A'
  const date = new Date(createdAt)
  if (Number.isNaN(date.getTime())) return 'N/A'
  return date.toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    ...(timeZone ? { timeZone } : {}),
  })
}

/** YouTube's free daily allowance the console measures against. */
export const DAILY_YOUTUBE_QUOTA = 10_000

export interface QuotaFigures {
  /** Units spent today, as shown before " / 10,000". */
  used: number
  /** The allowance minus the units spent; negative once the allowance is exceeded. */
  remaining: number
  /** How full the bar is, 0 to 100. */
  percent: number
}

/** The quota card's figures for the ledger's `youtubeUnitsUsed` (missing or not a number: 0). */
export function quotaFigures(unitsUsed: unknown): QuotaFigures {
  const used = typeof unitsUsed === 'number' && Number.isFinite(unitsUsed) ? unitsUsed : 0
  const percent = Math.min(100, Math.max(0, (used / DAILY_YOUTUBE_QUOTA) * 100))
  return { used, remaining: DAILY_YOUTUBE_QUOTA - used, percent }
}
