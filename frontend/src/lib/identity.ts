// Who the signed-in user is, as plain functions: how a sign-in answer becomes a
// user record, who counts as the administrator, and the small display rules of
// the navigation bar. Kept free of Vue so the rules are tested without mounting.

import { DEFAULT_ADMIN_EMAIL } from './runtimeConfig'
import { isRecord } from './jsonValue'

/** The administrator address when the runtime configuration names none; the backend uses the same default. */
export { DEFAULT_ADMIN_EMAIL }

/** The product word; its initial stands in for a user without name and e-mail. */
export const PRODUCT_WORD = 'Moonbrick'

/**
 * The signed-in user as the web UI keeps it. When the backend answers with a
 * `user` object, that object is the record with whatever fields it has, so
 * every field is optional and unknown extra fields are carried along.
 */
export interface UserRecord {
  pid?: string
  email?: string
  name?: string
  role?: string
  api_key?: string
  [field: string]: unknown
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** The configured administrator address when it is a non-empty text, else the built-in default. */
export function resolveAdminEmail(configured: unknown): string {
  return typeof configured === 'string' && configured !== '' ? configured : DEFAULT_ADMIN_EMAIL
}

/** The administrator: a record with an e-mail equal to the admin address ignoring case, or with role "admin". */
export function isAdminUser(user: UserRecord | null | undefined, adminEmail: string): boolean {
  if (!user) return false
  const email = text(user.email)
  if (email === '') return false
  return email.toLowerCase() === adminEmail.toLowerCase() || user.role === 'admin'
}

export interface SignInAnswer {
  token: string
  user: UserRecord
}

/**
 * Reads a sign-in answer (password or Google). A `user` object wins entirely;
 * otherwise the record is built from the flat fields. The built role compares
 * only the server's own `email`, never the address typed into the form.
 * An answer without a token is refused: taking it would report a sign-in that
 * leaves the user signed out.
 */
export function readSignInAnswer(
  answer: unknown,
  fallback: { email: string; name: string },
  adminEmail: string,
): SignInAnswer | null {
  if (!isRecord(answer)) return null
  const token = answer.token
  if (typeof token !== 'string' || token === '') return null
  if (isRecord(answer.user)) return { token, user: { ...answer.user } }

  const user: UserRecord = {}
  if (answer.pid !== undefined) user.pid = answer.pid as string
  user.email = text(answer.email) || fallback.email
  user.name = text(answer.name) || fallback.name
  const serverEmail = text(answer.email)
  user.role =
    text(answer.role) ||
    (serverEmail !== '' && serverEmail.toLowerCase() === adminEmail.toLowerCase() ? 'admin' : 'creator')
  if (answer.api_key !== undefined) user.api_key = answer.api_key as string
  return { token, user }
}

/**
 * Where the sign-in page sends a user after a successful sign-in. The
 * comparisons are deliberately exact (case-sensitive) and use the built-in
 * default address only; the route guard then sends a user who is not the
 * administrator on from /admin to /dashboard.
 */
export function signInTarget(user: UserRecord | null | undefined, typedEmail: string): '/admin' | '/dashboard' {
  if (user && (user.email === DEFAULT_ADMIN_EMAIL || user.role === 'admin')) return '/admin'
  if (typedEmail === DEFAULT_ADMIN_EMAIL) return '/admin'
  return '/dashboard'
}

/** The first character of the name, else of the e-mail, upper-cased; else the product word's initial. */
export function initialLetter(user: UserRecord | null | undefined): string {
  const name = text(user?.name)
  if (name !== '') return firstCharacter(name).toUpperCase()
  const email = text(user?.email)
  if (email !== '') return firstCharacter(email).toUpperCase()
  return PRODUCT_WORD.charAt(0).toUpperCase()
}

// A whole code point, so a name that starts with an emoji or a letter outside
// the basic plane is not cut in half.
function firstCharacter(value: string): string {
  return Array.from(value)[0] ?? ''
}

/** "PID: " text of the account menu: the first 13 characters and "...", or "Anonymous" without a pid. */
export function shortPid(pid: unknown): string {
  const value = text(pid)
  if (value === '') return 'Anonymous'
  return `${value.slice(0, 13)}...`
}
