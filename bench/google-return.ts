// The Google sign-in return in the desktop window: from the provider's
// redirect reaching the app's loopback listener to the dashboard shown,
// signed in, against the plain load of the dashboard in the same window (an
// already signed-in user opening it). A stand-in provider on loopback takes
// Google's place. Medians of several runs; prints, never asserts.
//   node google-return.mjs   (bundled by bench/google-return.sh)
import { startDesktop, startXvfb } from '../frontend/e2e/desktop/harness'
import { startOAuthProvider } from '../frontend/e2e/oauth-provider'

const ORIGIN = 'moonbrick://localhost'
const runs = Number(process.env.RUNS ?? 7)
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
}

const xvfb = await startXvfb()
const provider = await startOAuthProvider()
provider.nextIdentity = { sub: 'bench-1', email: 'bench@example.com', name: 'Bench Creator' }
const app = await startDesktop({
  xvfb,
  env: { GOOGLE_CLIENT_ID: provider.clientId, GOOGLE_CLIENT_SECRET: provider.clientSecret, GOOGLE_ISSUER: provider.issuer },
})
const dashboardShown = `location.pathname === '/dashboard' && document.querySelector('[data-testid="account-name"]') !== null`

// Polls as fast as WebDriver answers; the figure includes up to one round trip.
async function until(predicate: string): Promise<number> {
  for (;;) {
    try {
      if (await app.executeScript<boolean>(`return !!(${predicate});`)) return performance.now()
    } catch {
      // a navigation interrupted the script
    }
  }
}

async function consentAddress(): Promise<URL> {
  const before = app.externalOpens().length
  await app.navigate(`${ORIGIN}/register`)
  await app.waitFor(`document.querySelector('[data-testid="google-button"]') !== null`, 30_000)
  await app.click('[data-testid="google-button"]')
  while (app.externalOpens().length === before) await sleep(20)
  return new URL(app.externalOpens().at(-1)!)
}

try {
  const returns: number[] = []
  const loads: number[] = []
  const roundTrips: number[] = []
  for (let i = 0; i <= runs; i++) {
    await app.executeScript('localStorage.clear(); return null;')
    const consent = await consentAddress()
    const back = (await fetch(consent, { redirect: 'manual' })).headers.get('location')!
    const start = performance.now()
    await fetch(back)
    const shown = await until(dashboardShown)
    // The plain load of the same page, signed in, for comparison.
    await app.navigate(`${ORIGIN}/register`)
    const loadStart = performance.now()
    await app.executeScript(`location.assign('${ORIGIN}/dashboard'); return null;`)
    const loaded = await until(dashboardShown)
    const probe = performance.now()
    await app.executeScript('return 1;')
    if (i === 0) continue // warm-up
    returns.push(shown - start)
    loads.push(loaded - loadStart)
    roundTrips.push(performance.now() - probe)
  }
  const r = median(returns)
  const l = median(loads)
  console.log(
    `redirect at the loopback listener -> dashboard shown: ${r.toFixed(0)} ms median of ${runs}` +
      ` (plain dashboard load in the same window ${l.toFixed(0)} ms: ${(r / l).toFixed(2)}x;` +
      ` WebDriver poll round trip ${median(roundTrips).toFixed(1)} ms)`,
  )
} finally {
  await app.quit()
  await provider.stop()
  await xvfb.stop()
}
