// The two image services that paint AI scene backgrounds: Google's Imagen 3
// (answers the picture inline as Base64) and fal's FLUX schnell (answers the
// address of the finished picture). Both raise an error whose message is the
// user-facing text; the caller catches it. Each finished render adds one image
// render to the daily usage ledger.
import { recordUsage } from './usage'

export interface ImageResult {
  /** A `data:` URL (Imagen) or the service's image address (fal). */
  imageUrl: string
}

/** The outside world of the image calls, replaceable by tests. */
export interface ImageEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  /** The Gemini generative-language service root, without a trailing slash. */
  geminiRoot: string
  /** The fal service root, without a trailing slash. */
  falRoot: string
}

const defaultEnvironment: ImageEnvironment = {
  fetch: (input, init) => globalThis.fetch(input, init),
  geminiRoot: 'https://generativelanguage.googleapis.com',
  falRoot: 'https://fal.run',
}

export const imageEnvironment: ImageEnvironment = { ...defaultEnvironment }

/** Replaces parts of the image calls' outside world (tests); no argument restores the defaults. */
export function setImageEnvironment(overrides: Partial<ImageEnvironment> = {}): void {
  Object.assign(imageEnvironment, defaultEnvironment, overrides)
}

export const IMAGEN_MODEL = 'imagen-3.0-generate-002'
export const IMAGEN_PATH = `/v1beta/models/${IMAGEN_MODEL}:predict`
export const FAL_FLUX_PATH = '/fal-ai/flux/schnell'

export const IMAGEN_KEY_REQUIRED = 'Google Gemini API Key is required for Imagen 3 generation.'
export const IMAGEN_NO_IMAGE = 'Google Imagen 3 did not return image data.'
export const FAL_KEY_REQUIRED = 'fal API Key is required for Flux generation.'
export const FAL_NO_IMAGE = 'fal Flux service returned no image URL.'

export function imagenStatusMessage(status: number): string {
  return `Google Imagen 3 API responded with status ${status}`
}

export function falStatusMessage(status: number): string {
  return `fal Flux API responded with status ${status}`
}

function member(value: unknown, name: string | number): unknown {
  if (typeof value !== 'object' || value === null) return undefined
  return (value as Record<string | number, unknown>)[name]
}

/** The body of a failed answer as JSON; an unreadable body counts as an empty object. */
async function errorBody(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text())
  } catch {
    return {}
  }
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined
}

/** Renders one 16:9 scene through Imagen 3; yields a JPEG `data:` URL. */
export async function renderImagenScene(prompt: string, geminiKey: string): Promise<ImageResult> {
  const key = geminiKey.trim()
  if (!key) throw new Error(IMAGEN_KEY_REQUIRED)
  const response = await imageEnvironment.fetch(
    `${imageEnvironment.geminiRoot}${IMAGEN_PATH}?key=${encodeURIComponent(key)}`,
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        instances: [{ prompt }],
        parameters: { sampleCount: 1, aspectRatio: '16:9', outputOptions: { mimeType: 'image/jpeg' } },
      }),
    },
  )
  if (!response.ok) {
    const body = await errorBody(response)
    throw new Error(nonEmptyText(member(member(body, 'error'), 'message')) ?? imagenStatusMessage(response.status))
  }
  const body: unknown = JSON.parse(await response.text())
  const data = nonEmptyText(member(member(member(body, 'predictions'), 0), 'bytesBase64Encoded'))
  if (!data) throw new Error(IMAGEN_NO_IMAGE)
  recordUsage({ imageRenders: 1 })
  return { imageUrl: `data:image/jpeg;base64,${data}` }
}

/** Renders one 16:9 scene through fal's FLUX schnell; yields the picture's address on the service. */
export async function renderFluxScene(prompt: string, imageKey: string): Promise<ImageResult> {
  const key = imageKey.trim()
  if (!key) throw new Error(FAL_KEY_REQUIRED)
  const response = await imageEnvironment.fetch(`${imageEnvironment.falRoot}${FAL_FLUX_PATH}`, {
    method: 'POST',
    headers: { Authorization: `Key ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ prompt, image_size: 'landscape_16_9', num_images: 1, enable_safety_checker: false }),
  })
  if (!response.ok) {
    const body = await errorBody(response)
    const detail = member(body, 'detail')
    // fal sends validation failures as a list of objects: show them as JSON rather than "[object Object]".
    const message = nonEmptyText(detail) ?? (detail != null && typeof detail === 'object' ? JSON.stringify(detail) : undefined)
    throw new Error(message ?? falStatusMessage(response.status))
  }
  const body: unknown = JSON.parse(await response.text())
  const url = nonEmptyText(member(member(member(body, 'images'), 0), 'url'))
  if (!url) throw new Error(FAL_NO_IMAGE)
  recordUsage({ imageRenders: 1 })
  return { imageUrl: url }
}
