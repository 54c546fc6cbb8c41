// OpenID Connect pieces of Google sign-in that need no network: the provider's
// published signing keys (a JWKS document), ID token verification and the PKCE
// S256 challenge. Signatures are checked by OpenSSL; only RS256 is accepted,
// which is what Google signs with, so a token naming "none", an HMAC or any
// other algorithm is refused before a key is even looked up.
//
//   auto keys = oidc::KeySet::parse(jwks_json);
//   auto result = oidc::verify_id_token(id_token, *keys,
//       {.issuers = {"https://accounts.google.com"}, .audience = client_id,
//        .nonce = flow_nonce, .now = now});
//   if (result.identity) ... else result.error
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moonbrick::backend::oidc {

// The RSA keys of a JWKS document, by key id. Keys of other types, other uses
// than signatures, or RSA moduli under 2048 bits are left out.
class KeySet {
 public:
  // Nothing when the text is not a JWKS document.
  static std::optional<KeySet> parse(std::string_view json_text);
  bool has(const std::string& kid) const { return keys_.count(kid) != 0; }
  std::size_t size() const { return keys_.size(); }
  // The key (an OpenSSL EVP_PKEY) for `kid`; null when unknown.
  const void* find(const std::string& kid) const;

 private:
  std::map<std::string, std::shared_ptr<void>> keys_;
};

enum class TokenError {
  none,
  malformed,               // not three Base64url parts of JSON
  unsupported_algorithm,   // anything but RS256
  unknown_key,             // no published key has the token's key id
  bad_signature,
  wrong_issuer,
  wrong_audience,
  expired,
  issued_in_future,
  wrong_nonce,
  missing_subject,
  missing_email,
  unverified_email,
};

// A short name of the error for the server's log ("bad_signature").
const char* describe(TokenError error);

struct Expectation {
  std::vector<std::string> issuers;  // accepted "iss" values
  std::string audience;              // our client id
  std::string nonce;                 // the nonce sent with this sign-in
  std::int64_t now = 0;              // seconds since the epoch
  std::int64_t leeway = 60;          // clock skew tolerated on exp and iat
};

struct Identity {
  std::string issuer;
  std::string subject;  // the provider's stable account id
  std::string email;    // verified
  std::string name;     // may be empty
};

struct Verification {
  std::optional<Identity> identity;
  TokenError error = TokenError::none;
};

// The "kid" of the token's header, or "" (used to refresh the key set when a
// token names a key not yet seen).
std::string key_id(std::string_view jwt);

// Checks signature, issuer, audience (and "azp" when there are several),
// expiry, issue time, nonce, and that the e-mail address is present and
// verified. Only a token passing all of them gives an identity.
Verification verify_id_token(std::string_view jwt, const KeySet& keys, const Expectation& expect);

// BASE64URL(SHA-256(verifier)), the S256 code challenge (RFC 7636).
std::string pkce_challenge(std::string_view verifier);

// Base64url (padding optional) to bytes; nothing for invalid input.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace moonbrick::backend::oidc
