// Build step: the build id and the build manifests. The id and time stamp come
// from the build's own output (and SOURCE_DATE_EPOCH or the commit time), never
// from the clock, so the same sources give the same bytes.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import type { Plugin } from 'vite'

export const BUILD_ID_PLACEHOLDER = '%MOONBRICK_BUILD_ID%'

/** A UUID-shaped id (version nibble 5, RFC 4122 variant) from the SHA-256 of the given parts. */
export function buildIdFrom(parts: Iterable<readonly [string, string | Uint8Array]>): string {
  const hash = createHash('sha256')
  for (const [name, content] of [...parts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    hash.update(name).update('\0').update(content).update('\0')
  }
  const bytes = hash.digest().subarray(0, 16)
  bytes[6] = (bytes[6]! & 0x0f) | 0x50
  bytes[8] = (bytes[8]! & 0x3f) | 0x80
  const hex = bytes.toString('hex')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

/** Build time in milliseconds: SOURCE_DATE_EPOCH, else the last commit's time, else 0. */
export function buildTimestamp(env: NodeJS.ProcessEnv = process.env, cwd = process.cwd()): number {
  const epoch = env.SOURCE_DATE_EPOCH
  if (epoch && /^\d+$/.test(epoch)) return Number(epoch) * 1000
  try {
    const seconds = execFileSync('git', ['log', '-1', '--format=%ct'], { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
    if (/^\d+\s*$/.test(seconds)) return Number(seconds.trim()) * 1000
  } catch {
    // Not a git checkout: the build time is unknown.
  }
  return 0
}

/** Puts the build id into the entry document and writes `builds/latest.json` and `builds/meta/{id}.json`. */
export function buildManifestPlugin(assetsDir: string, cwd: string): Plugin {
  let id = ''
  return {
    name: 'moonbrick-build-manifest',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle ?? {}
        id = buildIdFrom(
          Object.values(bundle).map((item) => [item.fileName, item.type === 'chunk' ? item.code : item.source] as const),
        )
        return html.replaceAll(BUILD_ID_PLACEHOLDER, id)
      },
    },
    generateBundle() {
      if (!id) this.error('the build id was not computed (no entry document?)')
      const timestamp = buildTimestamp(process.env, cwd)
      this.emitFile({ type: 'asset', fileName: `${assetsDir}/builds/latest.json`, source: JSON.stringify({ id, timestamp }) })
      this.emitFile({
        type: 'asset',
        fileName: `${assetsDir}/builds/meta/${id}.json`,
        source: JSON.stringify({ id, timestamp, prerendered: [] }),
      })
    },
  }
}
