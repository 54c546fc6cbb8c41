// @vitest-environment node
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

const repo = resolve(__dirname, '..', '..')
const builder = join(repo, 'companion', 'build.mjs')
const NAMES = ['tarnix-creator-dock-chrome.zip', 'tarnix-creator-dock-extension.zip', 'tarnix-creator-dock-firefox.zip']

let first: string
let second: string

function build(dir: string, env: Record<string, string> = {}) {
  execFileSync(process.execPath, [builder, dir], { env: { ...process.env, ...env }, stdio: 'pipe' })
}

function zipinfo(file: string): string[] {
  // One line per entry: permissions, version, system, size, type, compressed size,
  // method, time stamp (yyyymmdd.hhmmss), name.
  return execFileSync('unzip', ['-Z', '-T', '-l', file], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => /^[-d]/.test(line))
}

function entry(file: string, name: string): Buffer {
  return execFileSync('unzip', ['-p', file, name])
}

beforeAll(() => {
  first = mkdtempSync(join(tmpdir(), 'companion-a-'))
  second = mkdtempSync(join(tmpdir(), 'companion-b-'))
  build(first)
  // Another time zone must not move the DOS time stamps.
  build(second, { TZ: 'Pacific/Kiritimati' })
})

afterAll(() => {
  rmSync(first, { recursive: true, force: true })
  rmSync(second, { recursive: true, force: true })
})

describe('companion packages', () => {
  it.each(NAMES)('%s holds the six entries in order, deflated files and stored directories, one time stamp', (name) => {
    const lines = zipinfo(join(first, name))
    const rows = lines.map((line) => {
      const parts = line.trim().split(/\s+/)
      return { method: parts[6], stamp: parts[7], name: parts[8], size: Number(parts[3]) }
    })
    expect(rows.map((r) => r.name)).toEqual([
      'manifest.json',
      'popup.html',
      'chunks/',
      'chunks/popup-P2Xu9kJm.js',
      'content-scripts/',
      'content-scripts/content.js',
    ])
    // zipinfo names deflate by its level (defN, defX, ...); "stor" is stored.
    expect(rows.map((r) => (r.method?.startsWith('def') ? 'deflate' : r.method))).toEqual([
      'deflate',
      'deflate',
      'stor',
      'deflate',
      'stor',
      'deflate',
    ])
    for (const row of rows) expect(row.stamp).toBe('20260919.014750')
    for (const row of rows.filter((r) => r.name?.endsWith('/'))) expect(row.size).toBe(0)
    // No archive comment: the end record's comment length is zero.
    const bytes = readFileSync(join(first, name))
    expect(bytes.readUInt32LE(bytes.length - 22)).toBe(0x06054b50)
    expect(bytes.readUInt16LE(bytes.length - 2)).toBe(0)
    // unzip's own integrity test passes.
    expect(execFileSync('unzip', ['-t', join(first, name)], { encoding: 'utf8' })).toContain('No errors detected')
  })

  it('are byte-identical across two builds, and the generic package is the Chromium one', () => {
    for (const name of NAMES) {
      expect(readFileSync(join(first, name)).equals(readFileSync(join(second, name)))).toBe(true)
    }
    expect(
      readFileSync(join(first, NAMES[0]!)).equals(readFileSync(join(first, 'tarnix-creator-dock-extension.zip'))),
    ).toBe(true)
  })

  it('differ between Chromium and Firefox only in manifest.json', () => {
    const chrome = join(first, 'tarnix-creator-dock-chrome.zip')
    const firefox = join(first, 'tarnix-creator-dock-firefox.zip')
    for (const name of ['popup.html', 'chunks/popup-P2Xu9kJm.js', 'content-scripts/content.js']) {
      expect(entry(chrome, name).equals(entry(firefox, name))).toBe(true)
    }
    expect(entry(chrome, 'manifest.json').equals(entry(firefox, 'manifest.json'))).toBe(false)
  })

  const hosts = ['https://studio.youtube.com/*', 'https://www.googleapis.com/*', 'https://generativelanguage.googleapis.com/*']
  const common = {
    name: 'Tarnix Creator Dock - Rurovadiz YouTube AI',
    description:
      'BYOK YouTube competitor intelligence, CTR prediction, title scoring, and 50-channel outlier tracking directly inside YouTube Studio.',
    version: '1.0.0',
  }
  const contentScripts = [{ matches: ['https://studio.youtube.com/*'], run_at: 'document_idle', js: ['content-scripts/content.js'] }]

  it.each([
    [
      'tarnix-creator-dock-chrome.zip',
      {
        manifest_version: 3,
        ...common,
        permissions: ['activeTab', 'storage'],
        host_permissions: hosts,
        action: { default_title: 'Tarnix Creator Dock', default_popup: 'popup.html' },
        content_scripts: contentScripts,
      },
    ],
    [
      'tarnix-creator-dock-firefox.zip',
      {
        manifest_version: 2,
        ...common,
        permissions: ['activeTab', 'storage', ...hosts],
        browser_action: { default_title: 'Tarnix Creator Dock', default_popup: 'popup.html' },
        content_scripts: contentScripts,
      },
    ],
  ])('%s has a one-line manifest with the keys in order', (name, expected) => {
    const text = entry(join(first, name), 'manifest.json').toString('utf8')
    expect(text).not.toContain('\n')
    // Exact text: key order at every level is part of the package.
    expect(text).toBe(JSON.stringify(expected))
  })

  it('popup links to the served dashboard and loads the preload chunk as a module', () => {
    const html = entry(join(first, NAMES[0]!), 'popup.html').toString('utf8')
    expect(html).toContain('<html lang="en">')
    expect(html).toContain('<title>Tarnix Creator Dock</title>')
    expect(html).toMatch(/<script type="module"[^>]*src="\/chunks\/popup-P2Xu9kJm\.js"/)
    expect(html).toMatch(/href="http:\/\/127\.0\.0\.1:5150\/dashboard"[^>]*target="_blank"/)
    expect(html).toContain('Open Creator Web Dashboard 🚀')
    expect(html).toContain('Universal BYOK Engine')
  })
})
