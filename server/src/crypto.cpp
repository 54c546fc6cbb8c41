/*
 * Wraps OpenSSL and libargon2 into string-in, string-out helpers for random bytes, encodings,
 * hashes, UUIDs, password hashes and authenticated encryption. Every binary result travels in a
 * std::string, and failures of the underlying library become exceptions, except in the two
 * functions that return bool and leave their output empty. Sealing and opening share one cipher
 * lookup and one context per thread, which is reset on every call. A sealed value is laid out as
 * nonce, then ciphertext, then tag.
 */
#include "crypto.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace moonbrick::backend::crypto {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The n > 0 test skips the call for an empty request, so zero bytes gives an empty string
  // without touching the random source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of 3 input bytes becomes 4 characters, and a remainder of 1 or 2 bytes becomes
  // 2 or 3 characters with no '=' padding.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Example: the single byte 0xFF gives v = 0xFF0000, so the indexes are 63 and 48, and the
    // output is "_w".
    const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 has a 32-byte digest, so the result is 64 hex characters.
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // The version nibble is forced to 4, so a random 0xFF in byte 6 becomes 0x4F.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the RFC 4122 variant.
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 hex grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[std::uint8_t(b[i]) >> 4];
    out += kHex[std::uint8_t(b[i]) & 15];
  }
  return out;
}

std::string hash_password(std::string_view password, const Argon2Cost& cost) {
  constexpr std::size_t kSaltBytes = 16;
  constexpr std::size_t kHashBytes = 32;
  const std::string salt = random_bytes(kSaltBytes);
  // The buffer is sized for the encoded form at these exact cost parameters, plus one extra byte.
  std::vector<char> encoded(argon2_encodedlen(cost.iterations, cost.memory_kib, cost.lanes,
                                              kSaltBytes, kHashBytes, Argon2_id) + 1);
  const int rc = argon2id_hash_encoded(cost.iterations, cost.memory_kib, cost.lanes,
                                       password.data(), password.size(), salt.data(), salt.size(),
                                       kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
  // Reads up to the string terminator that argon2 writes, so the unused tail of the buffer is
  // dropped.
  return std::string(encoded.data());
}

bool verify_password(const std::string& encoded, std::string_view password) {
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace moonbrick::backend::crypto

namespace moonbrick::backend::crypto {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher is looked up once (OpenSSL would otherwise fetch it again at every
// initialisation), and each thread keeps one context, reset before each use:
// the vault answers decrypt three values per call.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (cipher == nullptr) throw std::runtime_error("ChaCha20-Poly1305 is not available");
  return cipher;
}

EVP_CIPHER_CTX* thread_ctx() {
  thread_local CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CIPHER_CTX_reset(ctx.get()) != 1) throw std::runtime_error("cannot prepare a cipher context");
  return ctx.get();
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string aead_seal(std::string_view key, std::string_view plain, std::string_view associated) {
  if (key.size() != kAeadKeyBytes) throw std::invalid_argument("the AEAD key must have 32 bytes");
  std::string out = random_bytes(kNonceBytes);
  // Example: 5 plaintext bytes give 12 + 5 + 16 = 33 bytes, with the tag starting at offset 17.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  EVP_CIPHER_CTX* ctx = thread_ctx();
  int n = 0;
  // The first 12 bytes of out, which are the fresh random nonce, serve as the IV. The associated
  // text must go in before the plaintext, through an update with no output buffer.
  if (EVP_EncryptInit_ex(ctx, chacha20_poly1305(), nullptr, bytes_of(key), bytes_of(out)) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &n, bytes_of(associated), static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx, cipher, &n, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, cipher + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagBytes, cipher + plain.size()) != 1) {
    throw std::runtime_error("ChaCha20-Poly1305 encryption failed");
  }
  return out;
}

bool aead_open(std::string_view key, std::string_view sealed, std::string_view associated,
               std::string* plain) {
  plain->clear();
  // Anything shorter than 28 bytes cannot hold a nonce and a tag, so it fails without touching the
  // context.
  if (key.size() != kAeadKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return false;
  const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
  std::string out(length, '\0');
  // The tag is copied into a mutable string because the control call takes a non-const pointer.
  std::string tag(sealed.substr(kNonceBytes + length));
  EVP_CIPHER_CTX* ctx = thread_ctx();
  int n = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      EVP_DecryptInit_ex(ctx, chacha20_poly1305(), nullptr, bytes_of(key), bytes_of(sealed)) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &n, bytes_of(associated), static_cast<int>(associated.size())) == 1 &&
      EVP_DecryptUpdate(ctx, dest, &n, bytes_of(sealed.substr(kNonceBytes)), static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, dest + n, &n) == 1;
  if (!ok) return false;
  *plain = std::move(out);
  return true;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A null return from HMAC signals failure. On success, length is 32 for SHA-256.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(text), text.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // One extra byte makes room for the terminator that EVP_EncodeBlock writes. The resize to n then
  // drops it. Example: 1 byte gives a buffer of 5 and a result of 4 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool base64_decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  // Canonical padded Base64 always has a length that is a multiple of 4. Empty text passes every
  // check and yields empty bytes.
  if (text.size() % 4 != 0) return false;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(text),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // The decoder keeps the bytes that padding stands for; drop them.
  std::size_t pad = 0;
  // Example: "QQ==" decodes to n = 3 with pad = 2, leaving the single byte 'A'.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  // Re-encoding and comparing rejects any text that decodes but is not the exact encoding of its
  // bytes, such as non-zero unused bits before the padding.
  if (base64(out) != text) return false;
  *bytes = std::move(out);
  return true;
}

}  // namespace moonbrick::backend::crypto
