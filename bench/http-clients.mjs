// The HTTP layer under many slow or idle clients (run by bench/http.sh):
//   - health-probe latency on an idle server, then with SLOW clients connected
//     that each trickle one header line per second (goal: median <= 2x idle);
//   - the server's resident memory with IDLE idle connections, and with as many
//     keep-alive connections that each made one request (goal: < 50 MB above idle).
// Usage: node bench/http-clients.mjs PORT SERVER_PID [SLOW] [IDLE] [PROBES]
// Talks only to 127.0.0.1:PORT; every loop is bounded. Prints figures, asserts nothing.
import { readFileSync } from 'node:fs'
import { connect } from 'node:net'

const [port, pid] = [Number(process.argv[2]), Number(process.argv[3])]
const slowCount = Number(process.argv[4] ?? 1000)
const idleCount = Number(process.argv[5] ?? 1000)
const probeCount = Number(process.argv[6] ?? 400)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function rssKib() {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1])
}

function open() {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port }, () => resolve(socket))
    socket.setNoDelay(true)
    socket.once('error', reject)
  })
}

// One probe on a fresh connection, as a health checker makes it: milliseconds.
function probe() {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint()
    const socket = connect({ host: '127.0.0.1', port }, () => {
      socket.write('GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
    })
    let text = ''
    socket.setNoDelay(true)
    socket.setTimeout(5000, () => socket.destroy(new Error('probe timed out')))
    socket.on('data', (d) => (text += d))
    socket.once('error', reject)
    socket.once('close', () => {
      if (!text.startsWith('HTTP/1.1 200')) return reject(new Error(`probe answered: ${text.slice(0, 40)}`))
      resolve(Number(process.hrtime.bigint() - start) / 1e6)
    })
  })
}

async function probes(n) {
  const times = []
  for (let i = 0; i < n; i++) times.push(await probe())
  times.sort((a, b) => a - b)
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))]
  return { median: at(0.5), p99: at(0.99) }
}

async function openMany(n) {
  const sockets = []
  // In batches, so the listen queue is never the bottleneck being measured.
  for (let i = 0; i < n; i += 100) {
    const batch = await Promise.all(Array.from({ length: Math.min(100, n - i) }, open))
    sockets.push(...batch)
  }
  for (const s of sockets) s.on('error', () => {})
  return sockets
}

function closeAll(sockets) {
  for (const s of sockets) s.destroy()
}

const fmt = (v) => v.toFixed(3).padStart(8)

// Warm up: threads, allocator pools and the first answers.
await probes(100)

await sleep(500)
const base = rssKib()
const quiet = await openMany(idleCount)
await sleep(500)
const withIdle = rssKib()
// The same number again, each after one answered request (buffers allocated).
const kept = await openMany(idleCount)
await Promise.all(
  kept.map(
    (s) =>
      new Promise((resolve) => {
        let text = ''
        const onData = (d) => {
          text += d
          if (text.includes('{"status":"ok"}')) {
            s.off('data', onData)
            resolve()
          }
        }
        s.on('data', onData)
        s.write('GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
        setTimeout(resolve, 5000)
      }),
  ),
)
await sleep(500)
const withKept = rssKib()
closeAll(quiet)
closeAll(kept)

const mb = (kib) => (kib / 1024).toFixed(1).padStart(7)
console.log(`-- server memory (RSS)`)
console.log(`idle server                  ${mb(base)} MB`)
console.log(`+ ${idleCount} idle connections     ${mb(withIdle)} MB   (+${mb(withIdle - base).trim()} MB; goal < 50)`)
console.log(`+ ${idleCount} more kept alive after a request ${mb(withKept)} MB   (+${mb(withKept - withIdle).trim()} MB for these)`)

const idle = await probes(probeCount)

// Slow clients: a request line, then one header line per second, never the end.
const slow = await openMany(slowCount)
for (const s of slow) s.write('GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n')
let line = 0
const trickle = setInterval(() => {
  line++
  for (const s of slow) if (!s.destroyed) s.write(`X-Slow-${line}: 1\r\n`)
}, 1000)
const loaded = await probes(probeCount)
clearInterval(trickle)
closeAll(slow)

console.log(`-- health probe on a fresh connection, ${probeCount} sequential probes`)
console.log(`idle server                  median ${fmt(idle.median)} ms   p99 ${fmt(idle.p99)} ms`)
console.log(`with ${String(slowCount).padEnd(5)} slow clients      median ${fmt(loaded.median)} ms   p99 ${fmt(loaded.p99)} ms`)
console.log(`slow / idle (median)         ${(loaded.median / idle.median).toFixed(2)} x  (goal <= 2)`)

