// Key sealing for the vault: API keys leave the web view only as sealed texts.
//
//   const key = deriveVaultKey()
//   const sealed = sealSecret('AIza...', key)   // Base64(nonce ‖ ciphertext ‖ tag)
//   openSecret(sealed, key)                     // 'AIza...', or '' when it does not open
//
// The cipher is ChaCha20-Poly1305 (RFC 8439) with a fresh 12-byte nonce per
// seal and no associated data. The sealing key is the SHA-256 digest of a pass
// phrase compiled into the web UI, the same for every user: the backend only
// ever stores texts it cannot read, and a build with another pass phrase
// simply cannot open them (they load as empty keys).
import { chacha20poly1305 } from '@noble/ciphers/chacha.js'
import { sha256 } from '@noble/hashes/sha2.js'

/** 45 characters: lower-case words of letters and digits joined by hyphens. */
export const VAULT_PASS_PHRASE = 'moonbrick-vault-seal-7-copper-lantern-harbor9'

export const NONCE_LENGTH = 12
export const TAG_LENGTH = 16

/** The console text that precedes the error when a sealed text does not open. */
export const DECRYPTION_FAILED = 'ChaCha20-Poly1305 Decryption Failed:'

/** Where nonce bytes come from; tests pass their own. */
export interface RandomSource {
  /** The web view's cryptographic source, when there is one. */
  getRandomValues?: (bytes: Uint8Array<ArrayBuffer>) => unknown
  /** A pseudo-random number in [0, 1), used only without the cryptographic source. */
  random?: () => number
}

function defaultRandomSource(): RandomSource {
  const webCrypto = (globalThis as { crypto?: Crypto }).crypto
  return {
    getRandomValues:
      webCrypto && typeof webCrypto.getRandomValues === 'function'
        ? (bytes: Uint8Array<ArrayBuffer>) => webCrypto.getRandomValues(bytes)
        : undefined,
    random: Math.random,
  }
}

const encoder = new TextEncoder()

/** The 32-byte sealing key: SHA-256 of the pass phrase's UTF-8 bytes. */
export function deriveVaultKey(passPhrase: string = VAULT_PASS_PHRASE): Uint8Array {
  return sha256(encoder.encode(passPhrase))
}

/** `n` random bytes, from the cryptographic source when it exists. */
export function randomNonce(n: number = NONCE_LENGTH, source: RandomSource = defaultRandomSource()): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(n)
  if (source.getRandomValues) {
    source.getRandomValues(bytes)
    return bytes
  }
  const random = source.random ?? Math.random
  for (let i = 0; i < n; i++) bytes[i] = Math.floor(random() * 256) & 0xff
  return bytes
}

function bytesToBase64(bytes: Uint8Array): string {
  // Each byte becomes one character code 0..255, which btoa encodes as is.
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return btoa(binary)
}

function base64ToBytes(text: string): Uint8Array {
  // atob tolerates missing padding and white space but throws on anything
  // outside the Base64 alphabet, which is what opening needs.
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** ChaCha20-Poly1305 encryption: ciphertext followed by the 16-byte tag. */
export function aeadEncrypt(key: Uint8Array, nonce: Uint8Array, plaintext: Uint8Array, aad?: Uint8Array): Uint8Array {
  return chacha20poly1305(key, nonce, aad).encrypt(plaintext)
}

/** ChaCha20-Poly1305 decryption of ciphertext ‖ tag; throws when the tag does not match. */
export function aeadDecrypt(key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad?: Uint8Array): Uint8Array {
  return chacha20poly1305(key, nonce, aad).decrypt(sealed)
}

/** Seals a text; an empty text stays empty. Two seals of one text differ (fresh nonce). */
export function sealSecret(text: string, key: Uint8Array, source?: RandomSource): string {
  if (text === '') return ''
  const nonce = randomNonce(NONCE_LENGTH, source)
  const sealed = aeadEncrypt(key, nonce, encoder.encode(text))
  const joined = new Uint8Array(nonce.length + sealed.length)
  joined.set(nonce, 0)
  joined.set(sealed, nonce.length)
  return bytesToBase64(joined)
}

/**
 * Opens a sealed text. Anything that does not open (not Base64, too short, a
 * tag that does not match, another pass phrase) gives '' and one console line;
 * callers treat it as a key that is not set.
 */
export function openSecret(sealed: string, key: Uint8Array): string {
  if (sealed === '') return ''
  try {
    const bytes = base64ToBytes(sealed)
    if (bytes.length < NONCE_LENGTH + TAG_LENGTH) {
      throw new Error(`sealed text holds ${bytes.length} bytes, fewer than ${NONCE_LENGTH + TAG_LENGTH}`)
    }
    const nonce = bytes.subarray(0, NONCE_LENGTH)
    const plain = aeadDecrypt(key, nonce, bytes.subarray(NONCE_LENGTH))
    // Not fatal: invalid UTF-8 becomes replacement characters rather than a lost key.
    return new TextDecoder('utf-8').decode(plain)
  } catch (error) {
    console.error(DECRYPTION_FAILED, error)
    return ''
  }
}
