// Small cryptographic helpers of the backend: random bytes, SHA-256, Base64url,
// UUIDs, Argon2id password hashes and the AEAD that keeps sealed keys encrypted
// at rest. All of it comes from OpenSSL and libargon2;
// nothing here is home-made cryptography.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moonbrick::backend::crypto {

struct Argon2Cost {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
  std::uint32_t lanes;
};

// `n` bytes from the operating system's cryptographic random source. Throws when
// the source fails: a guessable token is worse than a refused request.
std::string random_bytes(std::size_t n);

// Base64url without padding (RFC 4648).
std::string base64url(std::string_view bytes);

// Lower-case hex of SHA-256(text).
std::string sha256_hex(std::string_view text);

// A random (version 4) UUID in its canonical lower-case form.
std::string uuid_v4();

// An encoded Argon2id hash ("$argon2id$v=19$m=...,t=...,p=...$salt$hash") of the
// password with a fresh random 16-byte salt.
std::string hash_password(std::string_view password, const Argon2Cost& cost);

// True when the password matches the encoded hash; false for a mismatch or an
// unreadable hash. The cost is read from the hash itself.
bool verify_password(const std::string& encoded, std::string_view password);

// ChaCha20-Poly1305 (RFC 8439) with a 32-byte key: a fresh random 12-byte
// nonce, then the ciphertext and its 16-byte tag. `associated` is
// authenticated but not stored: opening needs exactly the same text.
inline constexpr std::size_t kAeadKeyBytes = 32;
std::string aead_seal(std::string_view key, std::string_view plain, std::string_view associated);
// False when the tag does not verify (another key, another associated text,
// or altered bytes); `plain` is then left empty.
bool aead_open(std::string_view key, std::string_view sealed, std::string_view associated,
               std::string* plain);

// Lower-case hex of HMAC-SHA-256(key, text).
std::string hmac_sha256_hex(std::string_view key, std::string_view text);

// Standard Base64 with padding, and back; decoding gives false for anything
// that is not canonical Base64.
std::string base64(std::string_view bytes);
bool base64_decode(std::string_view text, std::string* bytes);

}  // namespace moonbrick::backend::crypto
