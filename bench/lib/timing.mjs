// Timing helpers of the web UI's node benchmarks: medians of several timed runs.

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

/** Median time per call in microseconds over `runs` runs of `iterations` calls, after one warm-up run. */
export function measure(fn, iterations = 2000, runs = 9) {
  for (let i = 0; i < iterations; i++) fn() // warm-up
  const perCall = []
  for (let r = 0; r < runs; r++) {
    const start = process.hrtime.bigint()
    for (let i = 0; i < iterations; i++) fn()
    perCall.push(Number(process.hrtime.bigint() - start) / 1000 / iterations)
  }
  return median(perCall)
}
