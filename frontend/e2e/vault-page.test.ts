// The vault page in real Chromium against moonbrick_server with a throw-away
// SQLite file. Outside services (YouTube, Gemini) are answered by the test
// with recorded responses; nothing leaves the machine.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import type { BrowserContext, Page, Route } from 'playwright-core'
import { deriveVaultKey, openSecret } from '../src/lib/sealing'
import type { Harness } from './harness'
import { createAccount, seedSignIn } from './support/accounts'
import { answerGoogleInFreshPages } from './support/recordedGoogle'

let stack: Harness
let context: BrowserContext
let page: Page
const outside: string[] = []

const KEYS = {
  youtube: 'AIzaSyYouTube-0123456789_abcdefghijklm',
  gemini: 'AIzaSyGemini-9876543210_zyxwvutsrqpon',
  image: 'fal-1234abcd:5678efgh',
}

/** Creates a fresh account at the backend and signs the context in as it before any page loads. */
async function signIn(context: BrowserContext): Promise<{ email: string }> {
  const account = await createAccount(stack, { prefix: 'vault', name: 'Vault Tester' })
  await seedSignIn(context, account)
  return { email: account.email }
}

function sqlite(sql: string): string {
  return execFileSync('sqlite3', [stack.databasePath, sql], { encoding: 'utf8' })
}

/** Recorded answers of the outside services, by URL. */
async function answerOutside(route: Route): Promise<void> {
  const url = route.request().url()
  outside.push(url)
  if (url.includes('/youtube/v3/channels')) {
    const key = new URL(url).searchParams.get('key')
    if (key === KEYS.youtube) {
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ kind: 'youtube#channelListResponse', items: [{ id: 'UC_x5XG1OV2P6uZZ5FSM9Ttw' }] }) })
    }
    return route.fulfill({
      status: 403,
      contentType: 'application/json',
      body: JSON.stringify({
        error: {
          code: 403,
          message:
            'YouTube Data API v3 has not been used in project 123456 before or it is disabled. Enable it by visiting the console then retry.',
          status: 'PERMISSION_DENIED',
        },
      }),
    })
  }
  if (url.includes('/v1beta/models')) {
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ models: [] }) })
  }
  return route.abort()
}

async function field(name: 'youtube' | 'gemini' | 'image') {
  return page.locator(`#vault-${name}-key`)
}

async function openVault(): Promise<void> {
  await page.goto(`${stack.origin}/vault`)
  await page.waitForSelector('[data-role="key-card"]')
  // The fields are filled once the mount-time load is done.
  await page.waitForLoadState('networkidle')
}

answerGoogleInFreshPages(answerOutside, (fresh) => {
  ;({ stack, context, page } = fresh)
  outside.length = 0
})

describe('vault page against the backend', () => {
  it('saves three keys sealed; after a reload the fields hold them again and the database only sealed texts', async () => {
    const account = await signIn(context)
    await openVault()
    await (await field('youtube')).fill(KEYS.youtube)
    await (await field('gemini')).fill(KEYS.gemini)
    await (await field('image')).fill(`${KEYS.image} `)
    await page.getByRole('button', { name: 'Save Encrypted Keys to DB' }).click()
    await expect.poll(() => page.locator('[data-role="toast"]').textContent()).toContain(
      'Encrypted BYOK Credentials saved in Rurovadiz DB! 🔒',
    )

    await page.reload()
    await page.waitForSelector('[data-role="key-card"]')
    await expect.poll(async () => (await field('youtube')).inputValue()).toBe(KEYS.youtube)
    expect(await (await field('gemini')).inputValue()).toBe(KEYS.gemini)
    // The stored copy was trimmed.
    expect(await (await field('image')).inputValue()).toBe(KEYS.image)
    expect(await (await field('youtube')).getAttribute('type')).toBe('password')

    const dump = sqlite('.dump')
    for (const plain of Object.values(KEYS)) expect(dump).not.toContain(plain)
    const row = sqlite(
      `SELECT youtube_key || '|' || gemini_key || '|' || deepseek_key FROM vault_keys JOIN users ON users.id = vault_keys.user_id WHERE users.email = '${account.email}'`,
    )
      .trim()
      .split('|')
    expect(row).toHaveLength(3)
    // The server encrypts each sealed text once more at rest, with a key kept
    // outside the database: the web UI's public pass phrase opens nothing here.
    const key = deriveVaultKey()
    for (const stored of row) {
      expect(stored).toMatch(/^mbv1\.[A-Za-z0-9+/]+=*$/)
      expect(openSecret(stored, key)).toBe('')
      expect(openSecret(stored.slice(5), key)).toBe('')
    }
  })

  it('Delete, after confirming, empties the fields and the backend', async () => {
    const account = await signIn(context)
    await openVault()
    await (await field('youtube')).fill(KEYS.youtube)
    await (await field('gemini')).fill(KEYS.gemini)
    await page.getByRole('button', { name: 'Save Encrypted Keys to DB' }).click()
    // Delete shows once both keys are in the store.
    const del = page.getByRole('button', { name: 'Delete Keys from DB' })
    await del.waitFor()
    const questions: string[] = []
    page.once('dialog', (dialog) => {
      questions.push(`${dialog.type()}: ${dialog.message()}`)
      void dialog.accept()
    })
    await del.click()
    await expect.poll(() => page.locator('[data-role="toast"]').textContent()).toContain(
      'Encrypted API keys permanently deleted from DB! 🗑️',
    )
    expect(questions).toEqual([
      'confirm: Are you sure you want to permanently delete your encrypted API keys from the database?',
    ])
    for (const name of ['youtube', 'gemini', 'image'] as const) expect(await (await field(name)).inputValue()).toBe('')
    await expect.poll(() => del.count()).toBe(0)
    const rows = sqlite(
      `SELECT COUNT(*) FROM vault_keys JOIN users ON users.id = vault_keys.user_id WHERE users.email = '${account.email}'`,
    )
    expect(rows.trim()).toBe('0')
    await page.reload()
    await page.waitForSelector('[data-role="key-card"]')
    await page.waitForLoadState('networkidle')
    expect(await (await field('youtube')).inputValue()).toBe('')
  })

  it('"Test All" with everything empty shows the two invalid chips, the YouTube box and the toast', async () => {
    await signIn(context)
    await openVault()
    await page.getByRole('button', { name: '⚡ Test All Credentials' }).click()
    await expect.poll(() => page.locator('[data-role="toast"]').textContent()).toContain(
      'Credentials Validation Complete! ⚡',
    )
    expect(await page.locator('[data-key="youtube"] [data-role="chip"]').textContent()).toBe('✗ Invalid Key')
    expect(await page.locator('[data-key="gemini"] [data-role="chip"]').textContent()).toBe('✗ Invalid Key')
    expect(await page.locator('[data-key="image"] [data-role="chip"]').count()).toBe(0)
    expect(await page.locator('[data-role="youtube-error"]').textContent()).toContain('API key is empty')
    expect(outside).toEqual([])
  })

  it('key tests reach the services with the exact requests and show their outcome', async () => {
    await signIn(context)
    await openVault()
    await (await field('youtube')).fill('AIza-not-enabled')
    await page.locator('[data-key="youtube"] [data-role="test"]').click()
    const box = page.locator('[data-role="youtube-error"]')
    await box.waitFor()
    expect(await box.textContent()).toContain('has not been used in project 123456')
    expect(await box.locator('[data-role="enable-link"]').getAttribute('target')).toBe('_blank')

    await (await field('youtube')).fill(KEYS.youtube)
    await page.locator('[data-key="youtube"] [data-role="test"]').click()
    await expect.poll(() => page.locator('[data-key="youtube"] [data-role="chip"]').textContent()).toBe('✓ Connected')
    await expect.poll(() => page.locator('[data-role="toast"]').textContent()).toContain(
      'YouTube Data API Key Connected & Valid! 📺',
    )
    expect(await box.count()).toBe(0)

    await (await field('gemini')).fill(KEYS.gemini)
    await page.locator('[data-key="gemini"] [data-role="test"]').click()
    await expect.poll(() => page.locator('[data-key="gemini"] [data-role="chip"]').textContent()).toBe('✓ Connected')

    expect(outside).toEqual([
      'https://www.googleapis.com/youtube/v3/channels?part=snippet&id=UC_x5XG1OV2P6uZZ5FSM9Ttw&key=AIza-not-enabled',
      `https://www.googleapis.com/youtube/v3/channels?part=snippet&id=UC_x5XG1OV2P6uZZ5FSM9Ttw&key=${KEYS.youtube}`,
      `https://generativelanguage.googleapis.com/v1beta/models?key=${KEYS.gemini}`,
    ])
  })

  it.each([
    ['📦 Download Chrome (.ZIP)', 'tarnix-creator-dock-chrome.zip', 'Downloading Chrome & Brave MV3 Extension Dock (.ZIP)... 🧩'],
    ['🦊 Download Firefox (.ZIP)', 'tarnix-creator-dock-firefox.zip', 'Downloading Mozilla Firefox Add-on (.ZIP)... 🦊'],
  ])('"%s" downloads %s as served', async (button, name, message) => {
    await signIn(context)
    await openVault()
    const download = page.waitForEvent('download')
    await page.getByRole('button', { name: button }).click()
    const file = await download
    expect(file.suggestedFilename()).toBe(name)
    expect(file.url()).toBe(stack.url(`/${name}`))
    const saved = await file.path()
    const served = Buffer.from(await (await fetch(stack.url(`/${name}`))).arrayBuffer())
    expect(readFileSync(saved).equals(served)).toBe(true)
    expect(await page.locator('[data-role="toast"]').textContent()).toContain(message)
  })

  it('serves the companion packages as application/zip', async () => {
    for (const name of ['tarnix-creator-dock-chrome.zip', 'tarnix-creator-dock-extension.zip', 'tarnix-creator-dock-firefox.zip']) {
      const answer = await fetch(`${stack.origin}/${name}`)
      expect(answer.status).toBe(200)
      expect(answer.headers.get('content-type')).toContain('application/zip')
      const bytes = new Uint8Array(await answer.arrayBuffer())
      expect(Array.from(bytes.subarray(0, 4))).toEqual([0x50, 0x4b, 0x03, 0x04])
    }
  })
})
