/*
 * Verifies OpenID Connect ID tokens against a provider's RSA keys with OpenSSL, and computes the
 * PKCE S256 challenge. KeySet::parse reads a JWKS document, decodes each usable key's modulus and
 * exponent, and stores an EVP_PKEY per key id. verify_id_token splits a token into three parts,
 * decodes header and claims as JSON, and checks the RS256 signature with the key named by the
 * header's kid before it trusts any claim. The claim checks then run in a fixed order and stop at
 * the first failure; describe turns the resulting TokenError into text.
 */
#include "oidc.hpp"

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "crypto.hpp"

namespace moonbrick::backend::oidc {
namespace {

using nlohmann::json;

// rsa_key drops shorter moduli, so a token signed with such a key fails as unknown_key.
constexpr int kMinRsaBits = 2048;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr bignum(const std::string& bytes) {
  return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()), nullptr));
}

// An RSA public key from the JWK's modulus and exponent, through OpenSSL's
// parameter builder (the supported way to assemble a key from its numbers).
std::shared_ptr<void> rsa_key(const std::string& n, const std::string& e) {
  BnPtr bn_n = bignum(n);
  BnPtr bn_e = bignum(e);
  // BN_num_bits counts significant bits, so leading zero bytes in the modulus do not count toward
  // 2048.
  if (!bn_n || !bn_e || BN_num_bits(bn_n.get()) < kMinRsaBits) return nullptr;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  OSSL_PARAM* params = nullptr;
  if (OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1) {
    params = OSSL_PARAM_BLD_to_param(builder);
  }
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  if (key == nullptr) return nullptr;
  // The key travels as void, keeping OpenSSL types out of oidc.hpp; the deleter restores the type
  // for EVP_PKEY_free.
  return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

// Hashes signed_part with SHA-256 and checks the RSA signature in one call; any OpenSSL failure,
// including a signature of the wrong length, reads as false.
bool verify_rs256(const void* key, std::string_view signed_part, const std::string& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr,
                                 static_cast<EVP_PKEY*>(const_cast<void*>(key))) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()),
                             signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Parses without exceptions; invalid JSON and JSON that is not an object, such as an array, both
// give nothing.
std::optional<json> json_part(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  json value = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A missing claim and a non-string claim both read as "", which callers treat as absent.
std::string text_claim(const json& claims, const char* name) {
  auto it = claims.find(name);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any JSON number is read as a double and then truncated, so 1700000000.9 becomes 1700000000.
std::optional<std::int64_t> time_claim(const json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  return static_cast<std::int64_t>(it->get<double>());
}

struct Parts {
  std::string_view header, payload, signature, signed_part;
};

// Exactly two dots are required: "h.p.s" gives header "h", payload "p", signature "s" and
// signed_part "h.p", the bytes the signature covers; "h.p" and "h.p.s.x" give nothing.
std::optional<Parts> split(std::string_view jwt) {
  const auto first = jwt.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = jwt.find('.', first + 1);
  if (second == std::string_view::npos || jwt.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return Parts{jwt.substr(0, first), jwt.substr(first + 1, second - first - 1),
               jwt.substr(second + 1), jwt.substr(0, second)};
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // After stripping, a length of 4k+1 cannot come from any byte string, because one leftover
  // character carries only 6 bits.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      standard += '+';
    } else if (c == '_') {
      standard += '/';
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      standard += c;
    } else {
      return std::nullopt;
    }
  }
  // Example: "YWI" gets padding 1 and becomes "YWI="; out is sized 3, EVP_DecodeBlock returns 3,
  // and 3 − 1 leaves the 2 bytes "ab".
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<KeySet> KeySet::parse(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto list = doc.find("keys");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  KeySet set;
  for (const auto& jwk : *list) {
    // Entries that fail a filter are skipped, not fatal, so a document with no usable key still
    // parses to an empty set.
    if (!jwk.is_object()) continue;
    if (text_claim(jwk, "kty") != "RSA") continue;
    const std::string use = text_claim(jwk, "use");
    // A missing use or alg is accepted; only a stated value other than sig or RS256 excludes the
    // key.
    if (!use.empty() && use != "sig") continue;
    const std::string alg = text_claim(jwk, "alg");
    if (!alg.empty() && alg != "RS256") continue;
    // A key without kid is stored under "", and a later entry with the same kid replaces an
    // earlier one.
    const std::string kid = text_claim(jwk, "kid");
    auto n = base64url_decode(text_claim(jwk, "n"));
    auto e = base64url_decode(text_claim(jwk, "e"));
    if (!n || !e || n->empty() || e->empty()) continue;
    if (auto key = rsa_key(*n, *e)) set.keys_[kid] = std::move(key);
  }
  return set;
}

// The pointer stays valid only while this KeySet, or a copy sharing the key, lives.
const void* KeySet::find(const std::string& kid) const {
  auto it = keys_.find(kid);
  return it == keys_.end() ? nullptr : it->second.get();
}

const char* describe(TokenError error) {
  switch (error) {
    case TokenError::none: return "none";
    case TokenError::malformed: return "malformed";
    case TokenError::unsupported_algorithm: return "unsupported_algorithm";
    case TokenError::unknown_key: return "unknown_key";
    case TokenError::bad_signature: return "bad_signature";
    case TokenError::wrong_issuer: return "wrong_issuer";
    case TokenError::wrong_audience: return "wrong_audience";
    case TokenError::expired: return "expired";
    case TokenError::issued_in_future: return "issued_in_future";
    case TokenError::wrong_nonce: return "wrong_nonce";
    case TokenError::missing_subject: return "missing_subject";
    case TokenError::missing_email: return "missing_email";
    case TokenError::unverified_email: return "unverified_email";
  }
  return "unknown";
}

// The header is parsed but no signature is checked, so the kid only tells the caller which key to
// look for.
std::string key_id(std::string_view jwt) {
  auto parts = split(jwt);
  if (!parts) return {};
  auto header = json_part(parts->header);
  return header ? text_claim(*header, "kid") : std::string();
}

Verification verify_id_token(std::string_view jwt, const KeySet& keys, const Expectation& expect) {
  auto fail = [](TokenError e) { return Verification{std::nullopt, e}; };
  auto parts = split(jwt);
  if (!parts) return fail(TokenError::malformed);
  auto header = json_part(parts->header);
  auto claims = json_part(parts->payload);
  auto signature = base64url_decode(parts->signature);
  if (!header || !claims || !signature) return fail(TokenError::malformed);

  // The signature first: nothing in an unsigned or forged token is looked at.
  if (text_claim(*header, "alg") != "RS256") return fail(TokenError::unsupported_algorithm);
  // A header without kid looks up "", which matches only a JWKS key that also had none.
  const void* key = keys.find(text_claim(*header, "kid"));
  if (key == nullptr) return fail(TokenError::unknown_key);
  if (!verify_rs256(key, parts->signed_part, *signature)) return fail(TokenError::bad_signature);

  const std::string issuer = text_claim(*claims, "iss");
  // The issuer must equal one listed value exactly; an empty list refuses every token.
  if (std::find(expect.issuers.begin(), expect.issuers.end(), issuer) == expect.issuers.end()) {
    return fail(TokenError::wrong_issuer);
  }
  // "aud" is one text or a list; with several audiences the token must also
  // have been issued to us ("azp").
  auto aud = claims->find("aud");
  bool audience_ok = false;
  if (aud != claims->end() && aud->is_string()) {
    audience_ok = aud->get<std::string>() == expect.audience;
  } else if (aud != claims->end() && aud->is_array()) {
    audience_ok = std::any_of(aud->begin(), aud->end(), [&](const json& a) {
      return a.is_string() && a.get<std::string>() == expect.audience;
    });
    // Example: aud ["ours","other"] also needs azp equal to ours; a one-element list ignores azp.
    // Absent aud, or aud of another type, stays refused.
    if (aud->size() > 1 && text_claim(*claims, "azp") != expect.audience) audience_ok = false;
  }
  // An empty expected audience is refused even when the token's aud is also empty.
  if (!audience_ok || expect.audience.empty()) return fail(TokenError::wrong_audience);

  const auto exp = time_claim(*claims, "exp");
  // With leeway 60 and now 1000, exp 940 is expired because 940 + 60 <= 1000, while exp 941
  // passes; a missing exp counts as expired.
  if (!exp || *exp + expect.leeway <= expect.now) return fail(TokenError::expired);
  // iat is optional; with now 1000 and leeway 60, iat 1061 is refused and 1060 is accepted.
  if (const auto iat = time_claim(*claims, "iat"); iat && *iat > expect.now + expect.leeway) {
    return fail(TokenError::issued_in_future);
  }
  const std::string nonce = text_claim(*claims, "nonce");
  // An empty expected nonce refuses every token. The lengths are compared first because
  // CRYPTO_memcmp compares a fixed count, and its time does not depend on where the bytes differ.
  if (expect.nonce.empty() || nonce.size() != expect.nonce.size() ||
      CRYPTO_memcmp(nonce.data(), expect.nonce.data(), nonce.size()) != 0) {
    return fail(TokenError::wrong_nonce);
  }

  Identity id;
  id.issuer = issuer;
  id.subject = text_claim(*claims, "sub");
  // These checks come after every signature and freshness check, so these errors imply a genuine,
  // current token for us.
  if (id.subject.empty()) return fail(TokenError::missing_subject);
  id.email = text_claim(*claims, "email");
  if (id.email.empty()) return fail(TokenError::missing_email);
  // Google sends a boolean; some providers send the text "true".
  auto verified = claims->find("email_verified");
  const bool email_verified =
      verified != claims->end() &&
      ((verified->is_boolean() && verified->get<bool>()) ||
       (verified->is_string() && verified->get<std::string>() == "true"));
  // A missing email_verified, false, or any other text such as "True" counts as unverified.
  if (!email_verified) return fail(TokenError::unverified_email);
  id.name = text_claim(*claims, "name");
  return Verification{std::move(id), TokenError::none};
}

// Hashes the verifier's bytes as given and encodes the 32-byte digest with crypto::base64url; a
// digest failure throws rather than returning an empty challenge.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return crypto::base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace moonbrick::backend::oidc
