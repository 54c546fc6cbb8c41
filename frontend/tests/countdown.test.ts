import { afterEach, describe, expect, it, vi } from 'vitest'
import { createCountdown, type TimerFunctions } from '@/lib/countdown'

afterEach(() => {
  vi.useRealTimers()
})

describe('createCountdown', () => {
  it('ends once the time has passed since the start', () => {
    vi.useFakeTimers()
    const onEnd = vi.fn()
    const countdown = createCountdown(2500, onEnd)
    countdown.restart()
    vi.advanceTimersByTime(2499)
    expect(onEnd).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(onEnd).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(10_000)
    expect(onEnd).toHaveBeenCalledTimes(1)
  })

  it('starts the clock over when restarted before its end', () => {
    vi.useFakeTimers()
    const onEnd = vi.fn()
    const countdown = createCountdown(2000, onEnd)
    countdown.restart()
    vi.advanceTimersByTime(1500)
    countdown.restart()
    vi.advanceTimersByTime(1999)
    expect(onEnd).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(onEnd).toHaveBeenCalledTimes(1)
  })

  it('runs again after it has ended', () => {
    vi.useFakeTimers()
    const onEnd = vi.fn()
    const countdown = createCountdown(100, onEnd)
    countdown.restart()
    vi.advanceTimersByTime(100)
    countdown.restart()
    vi.advanceTimersByTime(100)
    expect(onEnd).toHaveBeenCalledTimes(2)
  })

  it('never ends once cancelled, and cancelling an idle countdown does nothing', () => {
    vi.useFakeTimers()
    const onEnd = vi.fn()
    const countdown = createCountdown(100, onEnd)
    countdown.cancel()
    countdown.restart()
    countdown.cancel()
    countdown.cancel()
    vi.advanceTimersByTime(1000)
    expect(onEnd).not.toHaveBeenCalled()
  })

  it('uses the timer functions it is given and clears only a running timer', () => {
    const pending = new Map<number, () => void>()
    let next = 0
    const timers: TimerFunctions = {
      setTimeout: vi.fn((callback: () => void) => {
        pending.set(++next, callback)
        return next
      }),
      clearTimeout: vi.fn((handle: unknown) => void pending.delete(handle as number)),
    }
    const onEnd = vi.fn()
    const countdown = createCountdown(700, onEnd, timers)
    countdown.restart()
    expect(timers.setTimeout).toHaveBeenCalledWith(expect.any(Function), 700)
    countdown.restart()
    expect(timers.clearTimeout).toHaveBeenCalledTimes(1)
    expect(timers.clearTimeout).toHaveBeenCalledWith(1)
    expect([...pending.keys()]).toEqual([2])
    pending.get(2)!()
    expect(onEnd).toHaveBeenCalledTimes(1)
    countdown.cancel()
    expect(timers.clearTimeout).toHaveBeenCalledTimes(1)
  })
})
