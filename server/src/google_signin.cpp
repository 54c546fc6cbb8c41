/*
 * Drives the Google OpenID Connect sign-in: it builds the consent URL, redeems the returned code
 * at the token endpoint, and checks the ID token against the provider's signing keys. The
 * discovery document and the JWKS are cached in members guarded by mutex_. The lock is held only
 * to read or replace the cache, never across a network fetch, so concurrent callers may fetch at
 * the same time, and the last one to finish replaces the cache. Both consent_url and redeem call
 * endpoints first; redeem then calls keys with the token's key id.
 */
#include "google_signin.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>

#include "https_client.hpp"

namespace moonbrick::backend::google {
namespace {

using nlohmann::json;

// Both caches are kept for 3600 seconds.
constexpr std::int64_t kDiscoveryLifetime = 60 * 60;
constexpr std::int64_t kKeysLifetime = 60 * 60;
// An unknown key id refetches the keys, but not more often than this: a stream
// of tokens naming made-up keys must not turn into a stream of fetches.
constexpr std::int64_t kMinKeysRefetch = 5;

void log_line(const std::string& text) { std::cerr << "moonbrick backend: Google sign-in: " << text << '\n'; }

// Returns an empty string when the field is missing or is not a string, so callers test only for
// emptiness.
std::string text_field(const json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<GoogleClient::Endpoints> GoogleClient::endpoints(std::int64_t now) {
  {
    std::lock_guard lock(mutex_);
    // The cache is answered only while it is younger than the lifetime. A stale or absent entry
    // falls through to a fetch.
    if (endpoints_ && now - endpoints_->fetched_at < kDiscoveryLifetime) return endpoints_;
  }
  // Trailing slashes are stripped before appending the well-known path, so the URL never contains
  // "//.well-known".
  const std::string issuer = without_trailing_slash(settings_.issuer);
  const std::string url = issuer + "/.well-known/openid-configuration";
  const auto answer = https::get(url);
  if (!answer.reached || answer.status != 200) {
    log_line("cannot read the provider's discovery document " + url + ": " +
             (answer.reached ? "HTTP " + std::to_string(answer.status) : answer.error));
    return std::nullopt;
  }
  json doc = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    log_line("the discovery document at " + url + " is not JSON");
    return std::nullopt;
  }
  Endpoints e{text_field(doc, "issuer"), text_field(doc, "authorization_endpoint"),
              text_field(doc, "token_endpoint"), text_field(doc, "jwks_uri"), now};
  // The document must speak for the issuer it was fetched from, as OpenID
  // Connect Discovery requires, and every endpoint must pass the same
  // https rule as the discovery address itself.
  if (without_trailing_slash(e.issuer) != issuer || !https::url_allowed(e.authorization) ||
      !https::url_allowed(e.token) || !https::url_allowed(e.jwks)) {
    log_line("the discovery document at " + url + " names another issuer or an unusable endpoint");
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  endpoints_ = e;
  // A failed fetch or a rejected document leaves the previous cache in place.
  return e;
}

std::optional<oidc::KeySet> GoogleClient::keys(const std::string& jwks_uri, const std::string& kid,
                                               std::int64_t now) {
  {
    std::lock_guard lock(mutex_);
    const bool fresh = keys_ && now - keys_fetched_at_ < kKeysLifetime;
    // Example: keys fetched at t=1000 and a token naming an unknown kid. At t=1003 the cached set
    // is returned and verification fails. At t=1006 the keys are fetched again. After 3600
    // seconds, every call fetches.
    if (fresh && (keys_->has(kid) || now - keys_fetched_at_ < kMinKeysRefetch)) return keys_;
  }
  const auto answer = https::get(jwks_uri);
  if (!answer.reached || answer.status != 200) {
    log_line("cannot read the provider's signing keys " + jwks_uri + ": " +
             (answer.reached ? "HTTP " + std::to_string(answer.status) : answer.error));
    std::lock_guard lock(mutex_);
    // This may return a set past its lifetime, or nullopt if nothing was ever cached.
    return keys_;  // an older set may still hold the key
  }
  auto set = oidc::KeySet::parse(answer.body);
  if (!set) {
    log_line("the signing keys at " + jwks_uri + " are not a JWKS document");
    // A document that does not parse leaves the old set cached but is not served for this call.
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  keys_ = std::move(set);
  keys_fetched_at_ = now;
  return keys_;
}

std::variant<std::string, Failure> GoogleClient::consent_url(const std::string& redirect_uri,
                                                             const std::string& state,
                                                             const std::string& nonce,
                                                             const std::string& code_challenge) {
  if (!settings_.configured()) return Failure::not_configured;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto e = endpoints(now);
  if (!e) return Failure::unreachable;
  std::string url = e->authorization;
  // The separator depends on whether the authorization endpoint already has a query string.
  url += e->authorization.find('?') == std::string::npos ? '?' : '&';
  // The method is fixed to S256, so code_challenge must be the S256 form of the verifier later
  // passed to redeem.
  url += "response_type=code&client_id=" + https::escape(settings_.client_id) +
         "&redirect_uri=" + https::escape(redirect_uri) + "&scope=" + https::escape("openid email profile") +
         "&state=" + https::escape(state) + "&nonce=" + https::escape(nonce) +
         "&code_challenge=" + https::escape(code_challenge) + "&code_challenge_method=S256" +
         "&prompt=select_account";
  return url;
}

std::variant<oidc::Identity, Failure> GoogleClient::redeem(const std::string& code,
                                                           const std::string& verifier,
                                                           const std::string& redirect_uri,
                                                           const std::string& nonce,
                                                           std::int64_t now) {
  if (!settings_.configured()) return Failure::not_configured;
  auto e = endpoints(static_cast<std::int64_t>(std::time(nullptr)));
  if (!e) return Failure::unreachable;
  const auto answer = https::post_form(e->token, {{"grant_type", "authorization_code"},
                                                  {"code", code},
                                                  {"redirect_uri", redirect_uri},
                                                  {"client_id", settings_.client_id},
                                                  {"client_secret", settings_.client_secret},
                                                  {"code_verifier", verifier}});
  if (!answer.reached) {
    log_line("cannot reach the token endpoint " + e->token + ": " + answer.error);
    return Failure::unreachable;
  }
  // Unreachable and 5xx answers map to unreachable. Any other non-200 answer is treated as a
  // refusal of this particular code.
  if (answer.status >= 500) {
    log_line("the token endpoint answered HTTP " + std::to_string(answer.status));
    return Failure::unreachable;
  }
  json doc = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (answer.status != 200) {
    // invalid_grant (a used, expired or foreign code, or a wrong verifier) is
    // the usual case; invalid_client means our own settings are wrong.
    const std::string reason = doc.is_object() ? text_field(doc, "error") : std::string();
    log_line("the provider refused the code: HTTP " + std::to_string(answer.status) +
             (reason.empty() ? "" : " " + reason) +
             (reason == "invalid_client" ? " (check GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET)" : ""));
    return Failure::code_refused;
  }
  const std::string id_token = doc.is_object() ? text_field(doc, "id_token") : std::string();
  if (id_token.empty()) {
    log_line("the token endpoint's answer holds no ID token");
    return Failure::token_invalid;
  }
  // The issuer's time is what counts for the flow; the token is judged by the
  // backend's clock (`now`), which tests may move.
  auto keyset = keys(e->jwks, oidc::key_id(id_token), now);
  if (!keyset) return Failure::unreachable;
  oidc::Expectation expect{{e->issuer}, settings_.client_id, nonce, now};
  // Google writes its issuer with and without the scheme.
  if (without_trailing_slash(e->issuer) == kGoogleIssuer) expect.issuers.push_back("accounts.google.com");
  auto result = oidc::verify_id_token(id_token, *keyset, expect);
  if (!result.identity) {
    log_line(std::string("refused an ID token: ") + oidc::describe(result.error));
    // Only an unverified email gets its own failure; every other token error becomes
    // token_invalid.
    return result.error == oidc::TokenError::unverified_email ? Failure::email_unverified
                                                              : Failure::token_invalid;
  }
  return std::move(*result.identity);
}

}  // namespace moonbrick::backend::google
