// Saving a file the web UI made: a temporary link with the download attribute
// over an object URL. Browsers save it; the desktop window turns the blob load
// into a download into the user's download directory.

/** How long the object URL stays valid: the desktop window reads it after the click returns. */
export const OBJECT_URL_LIFETIME_MS = 60_000

export interface DownloadEnvironment {
  document: Document
  createObjectURL: (blob: Blob) => string
  revokeObjectURL: (url: string) => void
  setTimeout: (callback: () => void, ms: number) => unknown
}

function defaultEnvironment(): DownloadEnvironment {
  return {
    document,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
  }
}

/** Offers `blob` as a download named `fileName`. */
export function downloadBlob(blob: Blob, fileName: string, env: DownloadEnvironment = defaultEnvironment()): void {
  const url = env.createObjectURL(blob)
  const link = env.document.createElement('a')
  link.href = url
  link.download = fileName
  link.rel = 'noopener'
  link.style.display = 'none'
  env.document.body.appendChild(link)
  link.click()
  link.remove()
  env.setTimeout(() => env.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS)
}
