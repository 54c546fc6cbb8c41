import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setGenerativeEnvironment } from '../src/lib/generative'
import {
  FAL_KEY_REQUIRED,
  IMAGEN_KEY_REQUIRED,
  IMAGEN_NO_IMAGE,
  FAL_NO_IMAGE,
  renderFluxScene,
  renderImagenScene,
  setImageEnvironment,
} from '../src/lib/imageGeneration'
import {
  CONSOLE_MAGIC_FALLBACK,
  applyModelTemplate,
  buildMagicConcepts,
  composeScenePrompt,
  fallbackConcepts,
  magicConceptEnvironment,
  magicConceptPrompt,
  sceneSubject,
} from '../src/lib/scenePrompts'
import { readDailyUsage, setUsageEnvironment } from '../src/lib/usage'
import { CONSOLE_RENDER_FAILED, setThumbnailEnvironment, useThumbnailStore } from '../src/stores/thumbnail'

interface Call {
  url: string
  init: RequestInit | undefined
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

/** A fetch answering from a queue of recorded answers, keeping every request. */
function recordedFetch(...answers: Array<Response | Error>) {
  const calls: Call[] = []
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, init })
    const next = answers.shift()
    if (next === undefined) throw new Error(`unexpected request ${url}`)
    if (next instanceof Error) throw next
    return next
  })
  return { fetch, calls }
}

function geminiAnswer(text: string): Response {
  return json({ candidates: [{ content: { parts: [{ text }] } }] })
}

const IMAGEN_SUFFIX =
  '. Shot on 35mm lens f/1.8, 8k resolution, ultra-sharp focus, photorealistic studio photography, 16:9 aspect ratio. ZERO TEXT, NO WORDS, NO LETTERS, NO NUMBERS, NO LOGOS, NO WATERMARKS.'

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  setUsageEnvironment()
})

afterEach(() => {
  setImageEnvironment()
  setGenerativeEnvironment()
  setThumbnailEnvironment()
  vi.restoreAllMocks()
})

describe('scene prompt', () => {
  it('composes the Imagen template from the start design', () => {
    const store = useThumbnailStore()
    expect(store.synthesizedPromptResult.finalPrompt).toBe(
      'Photorealistic portrait of a 25-year-old creator looking directly at the camera, holding a vertical reflective glass book slicing down the exact center of his face showing a second facial reflection with subtle MADE IN 24 elements' +
        '. Lighting: dramatic cinematic lighting with electric cyberpunk amber rim light and clean dark slate background' +
        '. Framing: Shot on 35mm f/1.8 lens, subject positioned on right side of frame with 45% clear spacious negative space on the left side, shallow depth of field' +
        IMAGEN_SUFFIX,
    )
  })

  it('uses the Midjourney template for Midjourney and any unknown model', () => {
    const input = {
      titleOverlay: 'Godot devlog',
      customPromptInput: '',
      visualArchetype: 'minimal-studio',
      lightingMood: 'unknown-light',
      cameraFraming: 'unknown-frame',
    }
    const mj = composeScenePrompt({ ...input, thumbnailModel: 'Midjourney v6' }).finalPrompt
    expect(mj).toBe(
      'Cinematic studio photography, 16:9, A minimalist sleek metallic geometric hardware device floating over a dark matte studio pedestal on the right side with ambient Godot 4 Engine highlights' +
        ', cinematic dual-tone studio lighting with amber edge highlights' +
        '. Framing: Shot on 35mm f/1.8 lens with clear negative space on left side for text graphics' +
        ', 8k resolution --ar 16:9 --style raw --v 6.0 --no text words letters watermark logo font numbers',
    )
    expect(composeScenePrompt({ ...input, thumbnailModel: 'Other' }).finalPrompt).toBe(mj)
    expect(applyModelTemplate('fal Flux Ultra', 'S', 'L')).toBe(
      'Photorealistic cinematic 8k photograph, 16:9 ratio, S. L. Highly detailed, 35mm lens f/1.8, raytraced subsurface scattering, clean dark backdrop. NO TEXT, NO WRITTEN WORDS, NO LETTERS, NO WATERMARK.',
    )
  })

  it('builds subjects per archetype, with the theme scene for unknown ones', () => {
    expect(sceneSubject('', 'versus')).toMatch(/representing Rurovadiz YouTube AI$/)
    expect(sceneSubject('Worst trap', 'arrow-focal-reveal')).toBe(
      'A creator holding up an intense glowing high-tech glowing warning beacon with intense red edge glow on a dark studio table directly towards the camera in sharp focus on the right side, surprised facial expression',
    )
    expect(sceneSubject('Worst trap', 'something-else')).toBe(
      'Photorealistic portrait of a creator with an intense wide-eyed shocked reaction looking at a glowing red illuminated warning beacon on a dark slate studio table',
    )
  })

  it('a custom prompt wins verbatim (trimmed); emptying it brings back the composed one', () => {
    const store = useThumbnailStore()
    const composed = store.synthesizedPromptResult.finalPrompt
    store.customPromptInput = '  my own neon desk scene  '
    expect(store.synthesizedPromptResult.finalPrompt).toBe('my own neon desk scene')
    store.customPromptInput = ''
    expect(store.synthesizedPromptResult.finalPrompt).toBe(composed)
  })

  it('injectKeyword starts from the composed prompt, then appends', () => {
    const store = useThumbnailStore()
    const composed = store.synthesizedPromptResult.finalPrompt
    store.injectKeyword('Amber Rim')
    expect(store.customPromptInput).toBe(`${composed}, Amber Rim`)
    store.injectKeyword('35mm Lens')
    expect(store.customPromptInput).toBe(`${composed}, Amber Rim, 35mm Lens`)
    expect(store.synthesizedPromptResult.finalPrompt).toBe(`${composed}, Amber Rim, 35mm Lens`)
  })
})

describe('magic concepts', () => {
  it('without a key yields the five local concepts at once, with no request', async () => {
    const { fetch } = recordedFetch()
    setGenerativeEnvironment({ fetch })
    const concepts = await buildMagicConcepts('How I Hit $5k MRR in 30 Days', '', 'Google Imagen 3', '')
    expect(fetch).not.toHaveBeenCalled()
    expect(concepts.map((c) => c.id)).toEqual(['magic-1', 'magic-2', 'magic-3', 'magic-4', 'magic-5'])
    expect(concepts[0]).toMatchObject({
      title: '$5k Core Scene',
      archetype: 'case-study-split',
      cameraFraming: 'close-up-left',
      lightingMood: 'cyan-emerald',
      badge: '⚡ Top Recommendation',
    })
    expect(concepts[3]).toMatchObject({ negativeSpaceAnchor: 'center', title: 'Split-Screen Contrast Challenge' })
    expect(concepts[4]!.prompt).toContain('representing $5k floating')
    expect(concepts[4]!.prompt.endsWith(IMAGEN_SUFFIX)).toBe(true)
  })

  it('sends the prompt byte for byte and takes every suggestion, filling missing fields', async () => {
    const suggestions = [
      { id: 'a', title: 'Neon Desk' },
      { title: 'Two', concept: 'c2', prompt: 'p2', camera: 'mid-desk', lighting: 'dark-matte', negativeSpace: 'right', badge: 'B' },
      ...Array.from({ length: 5 }, (_, i) => ({ title: `T${i + 3}`, prompt: `p${i + 3}` })),
    ]
    const { fetch, calls } = recordedFetch(
      geminiAnswer('Sure! ```json\n' + JSON.stringify({ suggestions }) + '\n``` enjoy'),
    )
    setGenerativeEnvironment({ fetch, geminiRoot: 'https://gem.test' })
    const concepts = await buildMagicConcepts('  ', ' ', 'fal Flux Ultra', 'KEY')
    expect(calls).toHaveLength(1)
    const body = JSON.parse(String(calls[0]!.init?.body)) as { contents: Array<{ parts: Array<{ text: string }> }> }
    const prompt = body.contents[0]!.parts[0]!.text
    expect(prompt).toBe(magicConceptPrompt('Rurovadiz YouTube AI Engine', 'AI Engineering & Creator Tech', 'fal Flux Ultra'))
    const lines = prompt.split('\n')
    expect(lines).toHaveLength(25)
    expect(lines[1]).toBe('TARGET VIDEO TITLE: "Rurovadiz YouTube AI Engine"')
    expect(lines[11]).toBe('Return JSON ONLY with a root array named "suggestions" containing 5 objects:')
    expect(lines[13]).toBe('  {')
    expect(lines[17]).toBe(
      '    "prompt": "Full photorealistic image prompt ready for fal Flux Ultra ending with: ZERO TEXT, NO WORDS, NO LETTERS",',
    )
    expect(lines[23]).toBe('  }')
    expect(concepts).toHaveLength(7)
    expect(concepts[0]).toEqual({
      id: 'a',
      title: 'Neon Desk',
      concept: 'Neon Desk',
      prompt: applyModelTemplate('fal Flux Ultra', 'Neon Desk', 'cinematic studio lighting'),
      archetype: 'case-study-split',
      cameraFraming: 'close-up-left',
      lightingMood: 'amber-slate',
      negativeSpaceAnchor: 'left',
      badge: '🔥 High CTR',
    })
    expect(concepts[1]).toMatchObject({ id: 'magic-2', cameraFraming: 'mid-desk', lightingMood: 'dark-matte', negativeSpaceAnchor: 'right' })
    expect(readDailyUsage().geminiCalls).toBe(1)
  })

  it('takes a bare array answer', async () => {
    const { fetch } = recordedFetch(geminiAnswer('[{"title":"Solo","prompt":"p"}] trailing'))
    setGenerativeEnvironment({ fetch })
    const concepts = await buildMagicConcepts('x', 'y', 'Google Imagen 3', 'KEY')
    expect(concepts.map((c) => c.title)).toEqual(['Solo'])
  })

  it.each([
    ['a non-success answer', () => json({ error: 'no' }, 500), false],
    ['an answer without a span', () => geminiAnswer('no json here'), false],
    ['an empty list', () => geminiAnswer('{"suggestions": []}'), false],
    ['two separate objects', () => geminiAnswer('{"a":1} and {"b":2}'), true],
    ['a network failure', () => new TypeError('Failed to fetch'), true],
  ])('%s gives the local concepts', async (_name, answer, warns) => {
    const warn = vi.spyOn(magicConceptEnvironment, 'warn').mockImplementation(() => {})
    const { fetch } = recordedFetch(answer())
    setGenerativeEnvironment({ fetch })
    const concepts = await buildMagicConcepts('Godot in 48 hours', 'Games', 'Google Imagen 3', 'KEY')
    expect(concepts).toEqual(fallbackConcepts('Godot in 48 hours', 'Google Imagen 3'))
    expect(warn).toHaveBeenCalledTimes(warns ? 1 : 0)
    if (warns) expect(warn.mock.calls[0]![0]).toBe(CONSOLE_MAGIC_FALLBACK)
  })

  it('fetchMagicSuggestions fills the list; applying one switches to AI mode without the anchor', async () => {
    const store = useThumbnailStore()
    store.negativeSpaceAnchor = 'top'
    await store.fetchMagicSuggestions('')
    expect(store.magicSuggestions).toHaveLength(5)
    expect(store.isLoadingMagicPrompts).toBe(false)
    const concept = store.magicSuggestions[3]!
    store.applyMagicSuggestion(concept)
    expect([store.customPromptInput, store.visualArchetype, store.cameraFraming, store.lightingMood, store.backgroundMode]).toEqual([
      concept.prompt, 'versus-dual-split', 'mid-desk', 'amber-slate', 'ai-gen',
    ])
    expect(store.negativeSpaceAnchor).toBe('top')
    store.applyMagicSuggestion({ ...concept, archetype: '', cameraFraming: '', lightingMood: '', prompt: 'P' })
    expect(store.visualArchetype).toBe('versus-dual-split')
  })
})

describe('image renders', () => {
  it('Imagen: trimmed, encoded key in the query and the exact body', async () => {
    const { fetch, calls } = recordedFetch(json({ predictions: [{ bytesBase64Encoded: 'QUJD' }] }))
    setImageEnvironment({ fetch, geminiRoot: 'https://gem.test' })
    const result = await renderImagenScene('a scene', '  k+y/1  ')
    expect(result).toEqual({ imageUrl: 'data:image/jpeg;base64,QUJD' })
    expect(calls[0]!.url).toBe('https://gem.test/v1beta/models/imagen-3.0-generate-002:predict?key=k%2By%2F1')
    expect(calls[0]!.init?.method).toBe('POST')
    expect(calls[0]!.init?.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(JSON.parse(String(calls[0]!.init?.body))).toEqual({
      instances: [{ prompt: 'a scene' }],
      parameters: { sampleCount: 1, aspectRatio: '16:9', outputOptions: { mimeType: 'image/jpeg' } },
    })
    expect(readDailyUsage().imageRenders).toBe(1)
  })

  it('fal: key in the Authorization header and the exact body', async () => {
    const { fetch, calls } = recordedFetch(json({ images: [{ url: 'https://img.test/x.jpg' }] }))
    setImageEnvironment({ fetch, falRoot: 'https://fal.test' })
    const result = await renderFluxScene('a scene', ' secret ')
    expect(result).toEqual({ imageUrl: 'https://img.test/x.jpg' })
    expect(calls[0]!.url).toBe('https://fal.test/fal-ai/flux/schnell')
    expect(calls[0]!.init?.headers).toEqual({ Authorization: 'Key secret', 'Content-Type': 'application/json' })
    expect(JSON.parse(String(calls[0]!.init?.body))).toEqual({
      prompt: 'a scene',
      image_size: 'landscape_16_9',
      num_images: 1,
      enable_safety_checker: false,
    })
    expect(readDailyUsage().imageRenders).toBe(1)
  })

  it.each([
    ['Imagen, error message', renderImagenScene, json({ error: { message: 'Quota exceeded' } }, 429), 'Quota exceeded'],
    ['Imagen, body not JSON', renderImagenScene, new Response('<html>', { status: 403 }), 'Google Imagen 3 API responded with status 403'],
    ['Imagen, no data', renderImagenScene, json({ predictions: [] }), IMAGEN_NO_IMAGE],
    ['fal, detail', renderFluxScene, json({ detail: 'Invalid key' }, 401), 'Invalid key'],
    ['fal, no detail', renderFluxScene, json({}, 502), 'fal Flux API responded with status 502'],
    ['fal, no url', renderFluxScene, json({ images: [{}] }), FAL_NO_IMAGE],
  ])('%s', async (_name, render, answer, message) => {
    const { fetch } = recordedFetch(answer)
    setImageEnvironment({ fetch })
    await expect(render('p', 'KEY')).rejects.toThrow(message)
    expect(readDailyUsage().imageRenders).toBe(0)
  })

  it.each([
    ['Google Imagen 3', IMAGEN_KEY_REQUIRED],
    ['fal Flux Ultra', FAL_KEY_REQUIRED],
    ['Midjourney v6', FAL_KEY_REQUIRED],
  ])('%s without a key logs the missing-key error, sends nothing and keeps the background', async (model, message) => {
    const warn = vi.fn()
    setThumbnailEnvironment({ warn })
    const { fetch } = recordedFetch()
    setImageEnvironment({ fetch })
    const store = useThumbnailStore()
    store.thumbnailModel = model
    store.aiBackgroundImageUrl = 'data:old'
    await store.renderAiBackground('   ', '   ')
    expect(fetch).not.toHaveBeenCalled()
    expect(warn).toHaveBeenCalledWith(CONSOLE_RENDER_FAILED, expect.objectContaining({ message }))
    expect([store.aiBackgroundImageUrl, store.backgroundMode, store.isRendering]).toEqual(['data:old', 'curated', false])
    expect(store.renderError).toBe(message)
  })

  it('Midjourney renders through fal with its own template; the result becomes the AI background', async () => {
    const { fetch, calls } = recordedFetch(json({ images: [{ url: 'https://img.test/mj.jpg' }] }))
    setImageEnvironment({ fetch })
    const store = useThumbnailStore()
    store.thumbnailModel = 'Midjourney v6'
    store.renderError = 'old error'
    await store.renderAiBackground('gem', 'IMG')
    const sent = JSON.parse(String(calls[0]!.init?.body)) as { prompt: string }
    expect(calls[0]!.url).toContain('/fal-ai/flux/schnell')
    expect(sent.prompt.endsWith('--no text words letters watermark logo font numbers')).toBe(true)
    expect(sent.prompt).toBe(store.synthesizedPromptResult.finalPrompt)
    expect([store.aiBackgroundImageUrl, store.backgroundMode, store.renderOptions.aiBackgroundImageUrl, store.renderError]).toEqual([
      'https://img.test/mj.jpg', 'ai-gen', 'https://img.test/mj.jpg', '',
    ])
  })
})
