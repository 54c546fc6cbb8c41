// Test-only JWT making: RSA keys, their JWK form and RS256 signatures, all
// through OpenSSL, for the tests that check ID token verification.
#pragma once

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "crypto.hpp"

namespace moonbrick::testing {

using nlohmann::json;
namespace crypto = backend::crypto;

// Deleter that lets a Pkey free its OpenSSL key with EVP_PKEY_free when the owning unique_ptr goes
// out of scope.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey make_key(unsigned bits = 2048) { return Pkey(EVP_RSA_gen(bits)); }

// Reads the named RSA parameter (the modulus or the public exponent) as big-endian bytes, exactly
// BN_num_bytes long and so with no leading zero bytes. The BIGNUM that OpenSSL allocates is freed
// here, so the caller gets only the string.
inline std::string bn_bytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Builds the public half of the key as a JWK entry for a "keys" array. n and e are
// base64url-encoded byte strings, and no private parameter is included.
inline json jwk(EVP_PKEY* key, const std::string& kid) {
  return {{"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"kid", kid},
          {"n", crypto::base64url(bn_bytes(key, OSSL_PKEY_PARAM_RSA_N))},
          {"e", crypto::base64url(bn_bytes(key, OSSL_PKEY_PARAM_RSA_E))}};
}

// DigestSign is called twice. The first call, with a null output buffer, only reports the largest
// possible signature length. The second call writes the signature, and the resize keeps the length
// actually written.
inline std::string sign(EVP_PKEY* key, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

// header.claims.signature, signed with `key`.
inline std::string make_jwt(EVP_PKEY* key, const json& claims, const json& header) {
  // The signature covers exactly the two encoded segments joined by '.', and that is the text a
  // verifier takes from the token itself.
  const std::string signed_part = crypto::base64url(header.dump()) + "." + crypto::base64url(claims.dump());
  return signed_part + "." + crypto::base64url(sign(key, signed_part));
}

}  // namespace moonbrick::testing
