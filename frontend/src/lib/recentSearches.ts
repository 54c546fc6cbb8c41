// The dashboard header's recent searches: at most 8 topics, newest first, no
// two equal when case is ignored, kept in local storage as a JSON array.
import { browserStorage } from './browserStorage'

export const RECENT_SEARCHES_KEY = 'moonbrick_recent_searches'
export const RECENT_SEARCHES_LIMIT = 8

/** The list with `query` (trimmed) put first and its case-folded duplicates dropped; unchanged for empty text. */
export function withRecentSearch(list: readonly string[], query: string): string[] {
  const text = query.trim()
  if (!text) return [...list]
  const folded = text.toLowerCase()
  return [text, ...list.filter((entry) => entry.toLowerCase() !== folded)].slice(0, RECENT_SEARCHES_LIMIT)
}

type Store = Pick<Storage, 'getItem' | 'setItem'> | null

/** The stored list; an unreadable or malformed value reads as empty. */
export function readRecentSearches(storage: Store = browserStorage()): string[] {
  try {
    const text = storage?.getItem(RECENT_SEARCHES_KEY)
    if (!text) return []
    const parsed: unknown = JSON.parse(text)
    if (!Array.isArray(parsed)) return []
    return parsed.filter((entry): entry is string => typeof entry === 'string').slice(0, RECENT_SEARCHES_LIMIT)
  } catch {
    return []
  }
}

/** Writes the list; a failing storage is ignored (the list stays in memory). */
export function writeRecentSearches(list: readonly string[], storage: Store = browserStorage()): void {
  try {
    storage?.setItem(RECENT_SEARCHES_KEY, JSON.stringify(list))
  } catch {
    // Full or switched-off storage: the searches are kept until the page closes.
  }
}
