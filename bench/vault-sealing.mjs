// Figures for key sealing: the vault's seal and open of one API key against a
// bare ChaCha20-Poly1305 encryption of the same bytes, and the work of one
// save (derive the key, seal three keys). Prints medians; asserts nothing.
//   node bench/vault-sealing.mjs BUNDLED_SEALING.mjs
import { pathToFileURL } from 'node:url'
import { measure } from './lib/timing.mjs'
import { chacha20poly1305 } from '@noble/ciphers/chacha.js'

const sealing = await import(pathToFileURL(process.argv[2]).href)
const { deriveVaultKey, sealSecret, openSecret } = sealing

const KEY_TEXT = 'AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW'
const key = deriveVaultKey()
const sealed = sealSecret(KEY_TEXT, key)
const plain = new TextEncoder().encode(KEY_TEXT)
const nonce = new Uint8Array(12).fill(7)

const bare = measure(() => chacha20poly1305(key, nonce).encrypt(plain))
const seal = measure(() => sealSecret(KEY_TEXT, key))
const open = measure(() => openSecret(sealed, key))
const save = measure(() => {
  const k = deriveVaultKey()
  sealSecret(KEY_TEXT, k)
  sealSecret(KEY_TEXT, k)
  sealSecret(KEY_TEXT, k)
})

const row = (name, us, note = '') => console.log(`${name.padEnd(34)} ${us.toFixed(2).padStart(8)} µs${note}`)
row('bare ChaCha20-Poly1305 (39 B)', bare)
row('sealSecret (39-char key)', seal, `   ${(seal / bare).toFixed(2)}x bare`)
row('openSecret (39-char key)', open, `   ${(open / bare).toFixed(2)}x bare`)
row('one save: derive + seal three keys', save)
