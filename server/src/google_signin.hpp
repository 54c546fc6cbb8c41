// The provider side of Google sign-in: the authorization-code flow with PKCE
// (S256) and a nonce, against endpoints read from the provider's discovery
// document. Which provider is one setting (the issuer); Google's is the
// default. Accounts, sessions and the single-use flow records live in the
// backend's database; this part only talks to the provider and verifies what
// it answers.
//
//   GoogleClient google(GoogleSettings::from(options));
//   auto url = google.consent_url(redirect_uri, state, nonce, oidc::pkce_challenge(verifier));
//   auto identity = google.redeem(code, verifier, redirect_uri, nonce, now);
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "oidc.hpp"

namespace moonbrick::backend::google {

inline constexpr const char* kGoogleIssuer = "https://accounts.google.com";

struct GoogleSettings {
  std::string client_id;
  std::string client_secret;
  std::string issuer = kGoogleIssuer;  // discovery at issuer + "/.well-known/openid-configuration"
  std::string redirect_uri;            // empty: each request names its own
  bool configured() const { return !client_id.empty() && !client_secret.empty(); }
};

enum class Failure {
  not_configured,
  unreachable,       // discovery, token or key endpoint gave no usable answer
  code_refused,      // the token endpoint refused the code (or the verifier)
  token_invalid,     // the ID token failed verification
  email_unverified,  // a valid token whose address is not verified
};

class GoogleClient {
 public:
  explicit GoogleClient(GoogleSettings settings) : settings_(std::move(settings)) {}
  const GoogleSettings& settings() const { return settings_; }

  // The consent-page address for one flow.
  std::variant<std::string, Failure> consent_url(const std::string& redirect_uri,
                                                 const std::string& state, const std::string& nonce,
                                                 const std::string& code_challenge);

  // Redeems the code with the PKCE verifier and verifies the ID token it brings.
  std::variant<oidc::Identity, Failure> redeem(const std::string& code, const std::string& verifier,
                                               const std::string& redirect_uri,
                                               const std::string& nonce, std::int64_t now);

 private:
  struct Endpoints {
    std::string issuer, authorization, token, jwks;
    std::int64_t fetched_at = 0;
  };
  std::optional<Endpoints> endpoints(std::int64_t now);
  // The key set, fetched again when it is old or lacks `kid` (keys rotate).
  std::optional<oidc::KeySet> keys(const std::string& jwks_uri, const std::string& kid,
                                   std::int64_t now);

  GoogleSettings settings_;
  std::mutex mutex_;  // guards the two caches below; never held across a network call
  std::optional<Endpoints> endpoints_;
  std::optional<oidc::KeySet> keys_;
  std::int64_t keys_fetched_at_ = 0;
};

}  // namespace moonbrick::backend::google
