// ID token verification: tokens signed here with keys made here, each changed
// in one way that must make verification fail, and the PKCE challenge against
// the example of RFC 7636.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>
#include <string>

#include "crypto.hpp"
#include "jwt_fixture.hpp"
#include "oidc.hpp"

namespace oidc = moonbrick::backend::oidc;
namespace crypto = moonbrick::backend::crypto;
using nlohmann::json;
using moonbrick::testing::jwk;
using moonbrick::testing::make_key;
using moonbrick::testing::Pkey;
using moonbrick::testing::sign;

namespace {

// A fixed "now" handed to the verifier through the Expectation, so the expiry and issue-time
// checks never depend on the real clock.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kIssuer = "https://issuer.test";
constexpr const char* kClient = "client-123.apps.test";
constexpr const char* kNonce = "n0nce-value";

// Claims that pass every check: iat is 5 s before kNow and exp is an hour after it. Each failure
// case below edits a fresh copy, so exactly one thing differs from a good token.
json good_claims() {
  return {{"iss", kIssuer},        {"aud", kClient},  {"sub", "1098765"},
          {"email", "ann@example.com"}, {"email_verified", true}, {"name", "Ann Example"},
          {"nonce", kNonce},       {"iat", kNow - 5}, {"exp", kNow + 3600}};
}

// Builds a token the same way make_jwt does, but the default header names RS256 and the kid "k1",
// which is the only key id SetUp publishes.
std::string token(EVP_PKEY* key, const json& claims, const json& header = {{"alg", "RS256"}, {"kid", "k1"}}) {
  const std::string signed_part = crypto::base64url(header.dump()) + "." + crypto::base64url(claims.dump());
  return signed_part + "." + crypto::base64url(sign(key, signed_part));
}

// Built from the accepted issuer, the client id, the nonce and kNow, matching the claims of
// good_claims().
oidc::Expectation expectation() { return {{kIssuer}, kClient, kNonce, kNow}; }

class IdTokenTest : public ::testing::Test {
 public:
  // Each test gets two fresh keys. Only key is published, as "k1". other is a valid RSA key the
  // verifier has never seen, which gives the bad-signature case. The parse result is dereferenced,
  // so it must succeed here.
  void SetUp() override {
    key = make_key();
    other = make_key();
    keys = *oidc::KeySet::parse(json{{"keys", {jwk(key.get(), "k1")}}}.dump());
  }
  Pkey key, other;
  oidc::KeySet keys;
};

// The identity fields must come from the sub, email, name and iss claims of the signed token.
TEST_F(IdTokenTest, AcceptsAGoodTokenAndReadsTheIdentity) {
  auto result = oidc::verify_id_token(token(key.get(), good_claims()), keys, expectation());
  ASSERT_TRUE(result.identity) << oidc::describe(result.error);
  EXPECT_EQ(result.identity->subject, "1098765");
  EXPECT_EQ(result.identity->email, "ann@example.com");
  EXPECT_EQ(result.identity->name, "Ann Example");
  EXPECT_EQ(result.identity->issuer, kIssuer);
}

// Table-driven test: each Case builds its own token from the fixture and names the single
// TokenError it must produce, and `what` labels any failure.
TEST_F(IdTokenTest, RefusesEveryAlteredToken) {
  struct Case {
    const char* what;
    std::function<std::string(IdTokenTest&)> make;
    oidc::TokenError expected;
  };
  // Turns a claim edit into a Case maker. It copies the good claims, applies the edit and signs
  // with the published key, so the edit is the only possible cause of the refusal.
  auto with = [](auto change) {
    return [change](IdTokenTest& t) {
      json c = good_claims();
      change(c);
      return token(t.key.get(), c);
    };
  };
  const Case cases[] = {
      {"signed by another key", [](IdTokenTest& t) { return token(t.other.get(), good_claims()); },
       oidc::TokenError::bad_signature},
      {"claims changed after signing",
       [](IdTokenTest& t) {
         // Tampering case that keeps the original header and signature and swaps only the middle
         // segment. first and second are the positions of the two dots. substr(0, first + 1) keeps
         // "header.", and substr(second) keeps ".signature".
         std::string tok = token(t.key.get(), good_claims());
         json c = good_claims();
         c["email"] = "mallory@example.com";
         const auto first = tok.find('.'), second = tok.find('.', first + 1);
         return tok.substr(0, first + 1) + crypto::base64url(c.dump()) + tok.substr(second);
       },
       oidc::TokenError::bad_signature},
      {"unsigned (alg none)",
       [](IdTokenTest&) {
         // Has three segments, but the last one is empty, so nothing is signed. The expected error
         // is about the algorithm, not the signature.
         return crypto::base64url(json{{"alg", "none"}, {"kid", "k1"}}.dump()) + "." +
                crypto::base64url(good_claims().dump()) + ".";
       },
       oidc::TokenError::unsupported_algorithm},
      {"HMAC algorithm named",
       [](IdTokenTest& t) { return token(t.key.get(), good_claims(), {{"alg", "HS256"}, {"kid", "k1"}}); },
       oidc::TokenError::unsupported_algorithm},
      {"unknown key id",
       [](IdTokenTest& t) { return token(t.key.get(), good_claims(), {{"alg", "RS256"}, {"kid", "k9"}}); },
       oidc::TokenError::unknown_key},
      {"wrong issuer", with([](json& c) { c["iss"] = "https://evil.test"; }), oidc::TokenError::wrong_issuer},
      {"wrong audience", with([](json& c) { c["aud"] = "someone-else"; }), oidc::TokenError::wrong_audience},
      {"several audiences, issued to another",
       with([](json& c) {
         // aud lists this client, but azp names another party, and that pairing is expected to
         // fail as a wrong audience.
         c["aud"] = {kClient, "other"};
         c["azp"] = "other";
       }),
       oidc::TokenError::wrong_audience},
      {"expired beyond the leeway", with([](json& c) { c["exp"] = kNow - 61; }), oidc::TokenError::expired},
      {"no expiry", with([](json& c) { c.erase("exp"); }), oidc::TokenError::expired},
      {"issued in the future", with([](json& c) { c["iat"] = kNow + 3600; }), oidc::TokenError::issued_in_future},
      {"wrong nonce", with([](json& c) { c["nonce"] = "replayed"; }), oidc::TokenError::wrong_nonce},
      {"no nonce", with([](json& c) { c.erase("nonce"); }), oidc::TokenError::wrong_nonce},
      {"no subject", with([](json& c) { c.erase("sub"); }), oidc::TokenError::missing_subject},
      {"no email", with([](json& c) { c.erase("email"); }), oidc::TokenError::missing_email},
      {"unverified email", with([](json& c) { c["email_verified"] = false; }), oidc::TokenError::unverified_email},
      {"email_verified missing", with([](json& c) { c.erase("email_verified"); }),
       oidc::TokenError::unverified_email},
      {"two parts only", [](IdTokenTest&) { return std::string("abc.def"); }, oidc::TokenError::malformed},
      {"payload not JSON",
       [](IdTokenTest& t) {
         // The signature is genuine over this header and a payload that is not JSON, so the
         // expected failure, malformed, must come from parsing and not from the signature check.
         const std::string signed_part =
             crypto::base64url(json{{"alg", "RS256"}, {"kid", "k1"}}.dump()) + "." + crypto::base64url("not json");
         return signed_part + "." + crypto::base64url(sign(t.key.get(), signed_part));
       },
       oidc::TokenError::malformed},
  };
  // Every case runs against the same key set and expectation. EXPECT, not ASSERT, lets every case
  // report instead of stopping at the first failure.
  for (const auto& c : cases) {
    auto result = oidc::verify_id_token(c.make(*this), keys, expectation());
    EXPECT_FALSE(result.identity) << c.what;
    EXPECT_EQ(result.error, c.expected) << c.what << ": got " << oidc::describe(result.error);
  }
}

// An exp 30 s in the past is accepted here, while 61 s in the past is refused above, so the
// allowed skew lies between those two values. The string "true" for email_verified and a
// one-element aud array are also accepted.
TEST_F(IdTokenTest, ToleratesSmallClockSkewAndTextualEmailVerified) {
  json c = good_claims();
  c["exp"] = kNow - 30;
  c["email_verified"] = "true";
  c["aud"] = {kClient};
  auto result = oidc::verify_id_token(token(key.get(), c), keys, expectation());
  EXPECT_TRUE(result.identity) << oidc::describe(result.error);
}

// The expected nonce and the token's nonce are both empty, yet the result must be wrong_nonce, so
// two equal empty values never count as a match.
TEST_F(IdTokenTest, AnEmptyExpectedNonceMatchesNothing) {
  json c = good_claims();
  c["nonce"] = "";
  auto expect = expectation();
  expect.nonce = "";
  EXPECT_EQ(oidc::verify_id_token(token(key.get(), c), keys, expect).error, oidc::TokenError::wrong_nonce);
}

// Of five entries only "good" survives. The 1024-bit key, the EC key, the key marked for "enc" use
// and the RSA key whose n is not base64url are each dropped. A document that is not JSON, or whose
// "keys" is not an array, gives no key set at all.
TEST(KeySet, KeepsOnlyUsableRsaSigningKeys) {
  Pkey strong = make_key(2048), weak = make_key(1024);
  json doc = {{"keys",
               {jwk(strong.get(), "good"), jwk(weak.get(), "weak"),
                json{{"kty", "EC"}, {"kid", "ec"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}},
                [&] {
                  json j = jwk(strong.get(), "enc");
                  j["use"] = "enc";
                  return j;
                }(),
                json{{"kty", "RSA"}, {"kid", "broken"}, {"n", "***"}, {"e", "AQAB"}}}}};
  auto set = oidc::KeySet::parse(doc.dump());
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->has("good"));
  EXPECT_FALSE(set->has("weak"));
  EXPECT_FALSE(set->has("ec"));
  EXPECT_FALSE(set->has("enc"));
  EXPECT_FALSE(set->has("broken"));
  EXPECT_EQ(set->size(), 1u);
  EXPECT_FALSE(oidc::KeySet::parse("[]"));
  EXPECT_FALSE(oidc::KeySet::parse("{\"keys\": 3}"));
  EXPECT_FALSE(oidc::KeySet::parse("not json"));
}

TEST(Pkce, ChallengeMatchesTheRfcExample) {
  // RFC 7636, appendix B.
  EXPECT_EQ(oidc::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Padding is optional. "-_8" uses the URL alphabet and decodes to the bytes 0xfb 0xff. '+' and '/'
// are refused, a single character cannot form a byte, and empty input decodes to empty output.
TEST(Base64url, DecodesWithAndWithoutPaddingAndRefusesOtherAlphabets) {
  EXPECT_EQ(oidc::base64url_decode("aGk"), "hi");
  EXPECT_EQ(oidc::base64url_decode("aGk="), "hi");
  EXPECT_EQ(oidc::base64url_decode("-_8"), std::string("\xfb\xff", 2));
  EXPECT_FALSE(oidc::base64url_decode("a+b/"));
  EXPECT_FALSE(oidc::base64url_decode("a"));
  EXPECT_EQ(oidc::base64url_decode(""), "");
}

}  // namespace
