// Reading JSON of unknown shape (service answers, stored caches, runtime
// settings) without trusting it: a wrong shape reads as missing, never throws.

/** A plain object (not null, not an array). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** `value[name]` where `value` is an object (an array by index), else undefined. */
export function member(value: unknown, name: string | number): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string | number, unknown>)[name] : undefined
}
