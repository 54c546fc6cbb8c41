// A Storage stand-in over a Map, for the environments of stores and libraries
// that keep things in local storage.

export interface MemoryStorage {
  /** What is stored, for assertions and for setting up. */
  data: Map<string, string>
  getItem: (key: string) => string | null
  setItem: (key: string, value: string) => void
  removeItem: (key: string) => void
}

/** Storage over `initial`: a Map is used as is (the test keeps seeing what is written), a record is copied. */
export function memoryStorage(initial: Map<string, string> | Record<string, string> = {}): MemoryStorage {
  const data = initial instanceof Map ? initial : new Map(Object.entries(initial))
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  }
}
