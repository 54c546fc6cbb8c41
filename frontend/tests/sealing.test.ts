import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  DECRYPTION_FAILED,
  VAULT_PASS_PHRASE,
  aeadDecrypt,
  aeadEncrypt,
  deriveVaultKey,
  openSecret,
  randomNonce,
  sealSecret,
} from '../src/lib/sealing'

function hex(text: string): Uint8Array {
  const clean = text.replace(/[^0-9a-f]/gi, '')
  const bytes = new Uint8Array(clean.length / 2)
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(clean.slice(i * 2, i * 2 + 2), 16)
  return bytes
}

function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

function fromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0))
}

function toBase64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes))
}

// The AEAD_CHACHA20_POLY1305 example of RFC 8439 (2.8.2).
const rfc = {
  plaintext:
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.",
  aad: hex('50 51 52 53 c0 c1 c2 c3 c4 c5 c6 c7'),
  key: hex('80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f 90 91 92 93 94 95 96 97 98 99 9a 9b 9c 9d 9e 9f'),
  nonce: hex('07 00 00 00 40 41 42 43 44 45 46 47'),
  ciphertext: hex(`
    d3 1a 8d 34 64 8e 60 db 7b 86 af bc 53 ef 7e c2 a4 ad ed 51 29 6e 08 fe a9 e2 b5 a7 36 ee 62 d6
    3d be a4 5e 8c a9 67 12 82 fa fb 69 da 92 72 8b 1a 71 de 0a 9e 06 0b 29 05 d6 a5 b6 7e cd 3b 36
    92 dd bd 7f 2d 77 8b 8c 98 03 ae e3 28 09 1b 58 fa b3 24 e4 fa d6 75 94 55 85 80 8b 48 31 d7 bc
    3f f4 de f0 8e 4b 7a 9d e5 76 d2 65 86 ce c6 4b 61 16`),
  tag: hex('1a e1 0b 59 4f 09 e2 6a 7e 90 2e cb d0 60 06 91'),
}

/** A random source that hands out the given bytes as the nonce. */
function fixedNonce(nonce: Uint8Array) {
  return { getRandomValues: (bytes: Uint8Array) => (bytes.set(nonce.subarray(0, bytes.length)), bytes) }
}

afterEach(() => {
  vi.restoreAllMocks()
})

describe('ChaCha20-Poly1305 primitives', () => {
  it('reproduce the RFC 8439 AEAD example in both directions', () => {
    const plaintext = new TextEncoder().encode(rfc.plaintext)
    const sealed = aeadEncrypt(rfc.key, rfc.nonce, plaintext, rfc.aad)
    expect(toHex(sealed)).toBe(toHex(rfc.ciphertext) + toHex(rfc.tag))
    const opened = aeadDecrypt(rfc.key, rfc.nonce, sealed, rfc.aad)
    expect(new TextDecoder().decode(opened)).toBe(rfc.plaintext)
  })

  it('sealSecret uses the same cipher: with the RFC key and nonce it yields the RFC ciphertext', () => {
    // Without associated data the key stream is the same, so only the tag differs.
    const sealed = fromBase64(sealSecret(rfc.plaintext, rfc.key, fixedNonce(rfc.nonce)))
    expect(toHex(sealed.subarray(0, 12))).toBe(toHex(rfc.nonce))
    expect(toHex(sealed.subarray(12, 12 + rfc.ciphertext.length))).toBe(toHex(rfc.ciphertext))
    expect(sealed.length).toBe(12 + rfc.ciphertext.length + 16)
    // And the tag is the no-AAD tag of the same cipher.
    const noAad = aeadEncrypt(rfc.key, rfc.nonce, new TextEncoder().encode(rfc.plaintext))
    expect(toHex(sealed.subarray(12))).toBe(toHex(noAad))
    expect(toHex(sealed.subarray(-16))).not.toBe(toHex(rfc.tag))
  })
})

describe('deriveVaultKey', () => {
  it('is the SHA-256 of the 45-character pass phrase', async () => {
    expect(VAULT_PASS_PHRASE).toHaveLength(45)
    expect(VAULT_PASS_PHRASE).toMatch(/^[a-z0-9]+(-[a-z0-9]+)+$/)
    const key = deriveVaultKey()
    expect(key).toHaveLength(32)
    const reference = new Uint8Array(
      await crypto.subtle.digest('SHA-256', new TextEncoder().encode(VAULT_PASS_PHRASE)),
    )
    expect(toHex(key)).toBe(toHex(reference))
    expect(toHex(deriveVaultKey('another-phrase'))).not.toBe(toHex(key))
  })
})

describe('randomNonce', () => {
  it('takes bytes from the cryptographic source when there is one', () => {
    const source = { getRandomValues: vi.fn((b: Uint8Array) => b.fill(7)), random: vi.fn(() => 0.5) }
    expect(Array.from(randomNonce(12, source))).toEqual(new Array(12).fill(7))
    expect(source.random).not.toHaveBeenCalled()
  })

  it('falls back to the integer part of random() * 256 per byte', () => {
    const values = [0, 0.999999, 0.5, 0.25]
    let i = 0
    const nonce = randomNonce(4, { random: () => values[i++]! })
    expect(Array.from(nonce)).toEqual([0, 255, 128, 64])
  })
})

describe('sealSecret and openSecret', () => {
  const key = deriveVaultKey()

  it('round-trip texts, including non-ASCII ones', () => {
    for (const text of ['abc', 'AIzaSyA-0123456789_abcdefghijklmnopqrs', 'ключ 🔑 clé', 'x'.repeat(5000)]) {
      expect(openSecret(sealSecret(text, key), key)).toBe(text)
    }
  })

  it('seal "abc" to 44 Base64 characters (12 + 3 + 16 bytes)', () => {
    const sealed = sealSecret('abc', key)
    expect(sealed).toHaveLength(44)
    expect(sealed).toMatch(/^[A-Za-z0-9+/]+=*$/)
    expect(fromBase64(sealed)).toHaveLength(31)
  })

  it('give two different texts for two seals of one text', () => {
    const a = sealSecret('same key', key)
    const b = sealSecret('same key', key)
    expect(a).not.toBe(b)
    expect(openSecret(a, key)).toBe('same key')
    expect(openSecret(b, key)).toBe('same key')
  })

  it('keep empty texts empty without logging', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(sealSecret('', key)).toBe('')
    expect(openSecret('', key)).toBe('')
    expect(log).not.toHaveBeenCalled()
  })

  it('give "" and exactly one console line when any bit of any byte is flipped', () => {
    const sealed = fromBase64(sealSecret('abc', key))
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (let byte = 0; byte < sealed.length; byte++) {
      for (const bit of [0, 3, 7]) {
        const broken = sealed.slice()
        broken[byte]! ^= 1 << bit
        log.mockClear()
        expect(openSecret(toBase64(broken), key)).toBe('')
        expect(log).toHaveBeenCalledTimes(1)
        expect(log.mock.calls[0]![0]).toBe(DECRYPTION_FAILED)
        expect(log.mock.calls[0]![1]).toBeInstanceOf(Error)
      }
    }
  })

  it.each([
    ['text that is not Base64', '!!not base64!!'],
    ['fewer than 28 bytes', toBase64(new Uint8Array(27))],
    ['a nonce with no ciphertext or tag', toBase64(new Uint8Array(12))],
  ])('give "" and one console line for %s', (_label, sealed) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(openSecret(sealed, key)).toBe('')
    expect(log).toHaveBeenCalledTimes(1)
    expect(log.mock.calls[0]![0]).toBe(DECRYPTION_FAILED)
  })

  it('do not open a text sealed under another pass phrase', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const sealed = sealSecret('AIza-secret', deriveVaultKey('some-other-pass-phrase'))
    expect(openSecret(sealed, key)).toBe('')
    expect(log).toHaveBeenCalledTimes(1)
  })

  it('decode invalid UTF-8 in an authentic text as replacement characters', () => {
    const nonce = new Uint8Array(12).fill(1)
    const sealed = aeadEncrypt(key, nonce, new Uint8Array([0x61, 0xff, 0x62]))
    const joined = new Uint8Array([...nonce, ...sealed])
    expect(openSecret(toBase64(joined), key)).toBe('a\uFFFDb')
  })
})
