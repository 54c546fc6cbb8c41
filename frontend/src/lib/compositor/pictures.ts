// Pictures decoded once per address. Typing in the studio redraws on every
// keystroke; the background and the photo are decoded the first time their
// address is drawn and reused until the address changes.

export interface DecodedPicture {
  /** Tells pictures apart without comparing their (possibly huge) addresses. */
  id?: number
  source: CanvasImageSource & { width: number; height: number }
  width: number
  height: number
}

/** Loads and decodes one address; null when it fails (network error, refused cross-origin use, not a picture). */
export type PictureDecoder = (url: string) => Promise<DecodedPicture | null>

export function browserDecoder(): PictureDecoder {
  return (url) =>
    new Promise<DecodedPicture | null>((resolve) => {
      const img = new Image()
      img.crossOrigin = 'anonymous'
      img.decoding = 'async'
      img.onload = () => {
        const width = img.naturalWidth
        const height = img.naturalHeight
        if (!(width > 0 && height > 0)) return resolve(null)
        // A bitmap keeps the decoded pixels, so each redraw only copies them.
        const bitmap = typeof createImageBitmap === 'function' ? createImageBitmap(img).catch(() => null) : Promise.resolve(null)
        void bitmap.then((b) => resolve({ source: b ?? img, width, height }))
      }
      img.onerror = () => resolve(null)
      img.src = url
    })
}

export interface PictureCacheOptions {
  decode?: PictureDecoder
  /** Addresses kept decoded at once; the least recently drawn goes first. */
  capacity?: number
  /** A failed address is tried again after this many milliseconds. */
  retryAfterMs?: number
  now?: () => number
}

export interface PictureCache {
  get(url: string): Promise<DecodedPicture | null>
  /** How many decodes have been started (for tests and figures). */
  readonly decodes: number
}

export function createPictureCache(options: PictureCacheOptions = {}): PictureCache {
  const decode = options.decode ?? browserDecoder()
  const capacity = options.capacity ?? 4
  const retryAfter = options.retryAfterMs ?? 5000
  const now = options.now ?? (() => Date.now())
  const entries = new Map<string, { picture: Promise<DecodedPicture | null>; failedAt?: number }>()
  let decodes = 0
  let nextId = 0

  return {
    get decodes() {
      return decodes
    },
    get(url) {
      const hit = entries.get(url)
      if (hit && (hit.failedAt === undefined || now() - hit.failedAt < retryAfter)) {
        entries.delete(url)
        entries.set(url, hit)
        return hit.picture
      }
      decodes++
      const entry: { picture: Promise<DecodedPicture | null>; failedAt?: number } = {
        picture: decode(url).then(
          (picture) => {
            if (!picture) entry.failedAt = now()
            return picture ? { ...picture, id: ++nextId } : null
          },
          () => {
            entry.failedAt = now()
            return null
          },
        ),
      }
      entries.delete(url)
      entries.set(url, entry)
      while (entries.size > capacity) entries.delete(entries.keys().next().value!)
      return entry.picture
    },
  }
}
