// The error shown instead of the whole layout: a 404 for a path without a route,
// a 500 for a failed start or a fatal error. The next completed navigation clears it.
import { shallowRef } from 'vue'

export interface AppErrorInput {
  statusCode?: number
  statusMessage?: string
  message?: string
  fatal?: boolean
  cause?: unknown
}

export interface AppError {
  statusCode: number
  statusMessage: string
  message: string
}

export interface ErrorPageChoice {
  page: '404' | '500'
  statusCode: number
  statusMessage: string
  description: string
}

/** Normalises anything thrown into an error with a status (500 when absent), a status text and a message. */
export function toAppError(error: unknown): AppError {
  if (error && typeof error === 'object') {
    const source = error as Record<string, unknown>
    const status = Number(source.statusCode ?? source.status)
    const message = typeof source.message === 'string' ? source.message : ''
    return {
      statusCode: Number.isInteger(status) && status > 0 ? status : 500,
      statusMessage: typeof source.statusMessage === 'string' ? source.statusMessage : '',
      message: message || String(error),
    }
  }
  return { statusCode: 500, statusMessage: '', message: error === undefined ? '' : String(error) }
}

/** Which error page shows an error, and its texts. */
export function chooseErrorPage(error: AppError): ErrorPageChoice {
  const notFound = error.statusCode === 404
  return {
    page: notFound ? '404' : '500',
    statusCode: error.statusCode,
    statusMessage: error.statusMessage || (notFound ? 'Page Not Found' : 'Internal Server Error'),
    description: error.message,
  }
}

/** The error on screen, or null while the layout is shown. */
export const currentError = shallowRef<AppError | null>(null)

export function showError(error: unknown): AppError {
  const value = toAppError(error)
  currentError.value = value
  return value
}

export function clearError(): void {
  currentError.value = null
}

/** The application name in the error pages' titles. */
export const ERROR_APP_NAME = 'Moonbrick Video'

/** Whether an error asks to replace the whole page (`fatal: true`). */
export function isFatal(error: unknown): boolean {
  return Boolean(error && typeof error === 'object' && (error as { fatal?: unknown }).fatal === true)
}

/**
 * Where an unhandled error goes: before the web UI has started, or when marked
 * fatal, it is shown on the error page; otherwise it is written to the console
 * and the page stays as it is. Returns true when the error page was chosen.
 */
export function reportUnhandledError(
  error: unknown,
  started: boolean,
  log: (text: string, error: unknown) => void = (text, e) => console.error(text, e),
): boolean {
  if (!started || isFatal(error)) {
    showError(error)
    return true
  }
  log('Unhandled web UI error:', error)
  return false
}
