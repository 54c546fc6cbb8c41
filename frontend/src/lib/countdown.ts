// A restartable countdown for messages that stay on screen for a while (copy
// confirmations, toasts, status lines). Starting it again before it has ended
// starts the clock over, so the newest message always gets its full time
// instead of being cleared by an older message's timer.

/** The timer functions a countdown uses; tests may pass their own. */
export interface TimerFunctions {
  setTimeout: (callback: () => void, ms: number) => unknown
  clearTimeout: (handle: unknown) => void
}

// Looked up on every call, so fake timers installed after creation still apply.
export const globalTimers: TimerFunctions = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export interface Countdown {
  /** Starts the countdown, or starts it over when it is already running. */
  restart(): void
  /** Stops a running countdown without calling its end (its owner goes away). */
  cancel(): void
}

/** A countdown that calls `onEnd` once `ms` milliseconds have passed since its last restart. */
export function createCountdown(ms: number, onEnd: () => void, timers: TimerFunctions = globalTimers): Countdown {
  let handle: unknown = null

  function cancel(): void {
    if (handle === null) return
    timers.clearTimeout(handle)
    handle = null
  }

  function restart(): void {
    cancel()
    handle = timers.setTimeout(() => {
      handle = null
      onEnd()
    }, ms)
  }

  return { restart, cancel }
}
