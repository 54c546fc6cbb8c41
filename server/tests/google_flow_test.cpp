// Google sign-in through Backend::handle against a stand-in provider on
// loopback (discovery document, published key, token endpoint checking the
// client, the redirect address and the PKCE verifier), on SQLite and, in the
// PostgreSQL build, on PostgreSQL: single-use state, flow expiry, accounts
// made, found again and taken over, key rotation, and two backends sharing
// one database racing for the same state.
#include <moonbrick/backend.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "jwt_fixture.hpp"
#include "oidc.hpp"
#include "test_db.hpp"

namespace moonbrick::backend {
namespace {

using nlohmann::json;
using testing::TestDatabase;

// Fixed starting time for the clock that both the backend (through Options::clock) and the
// provider read from `now`; tests move time only by adding to `now`, so expiry depends on offsets
// such as 10 * 60 + 1 and not on the wall clock.
constexpr std::int64_t kStart = 1'800'000'000;
// The backend is opened with this pair, and the token endpoint compares the posted client_id and
// client_secret to it exactly; a difference on either side yields invalid_grant.
constexpr const char* kClientId = "flow-test.apps.example";
constexpr const char* kClientSecret = "flow-test-secret";

// Form decoding: '+' becomes a space, and '%' with two characters after it becomes the byte those
// hex digits give; everything else is copied. Example: "a%2Bb+c" gives "a+b c". A '%' with fewer
// than two characters after it is kept as it is.
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Takes the text after the first '?', or all of it when there is none, and splits it on '&' into
// name=value pairs, decoding both sides. A pair without '=' maps to "", and emplace keeps the
// first value of a repeated name. Example: "/p?a=1&b&a=2" gives {a: "1", b: ""}.
std::map<std::string, std::string> query_of(std::string_view text) {
  std::map<std::string, std::string> out;
  if (auto q = text.find('?'); q != std::string_view::npos) text.remove_prefix(q + 1);
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace(url_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
    // The last pair has no '&' after it, so the loop ends here and not by emptying text.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// The provider: one connection at a time on its own thread, Connection: close.
class StandInProvider {
 public:
  // What a code was issued against: the PKCE challenge, nonce and redirect address copied from the
  // consent address, which the token endpoint later checks, plus the claims it signs.
  struct Grant {
    std::string challenge, nonce, redirect;
    json claims;  // sub, email, email_verified, name; iss, aud, exp, iat added unless present
  };

  // Binding port 0 lets the kernel pick a free loopback port, which getsockname reads back. issuer
  // is set before the serving thread starts, and GoogleFlow builds the provider before opening its
  // backend, so the backend sees the final address.
  explicit StandInProvider(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {
    key_ = testing::make_key();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    issuer = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // serve() runs on this thread until the destructor sets stop_; every request is answered here,
    // not on the test's thread.
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInProvider() {
    // serve() checks stop_ at least every 50 ms (its poll timeout), so join returns soon after.
    // The listening socket is closed only once the thread can no longer accept on it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  // What the consent page would do: remember a code for this consent address's flow.
  void consent(const std::string& code, const std::string& consent_url, json claims) {
    auto q = query_of(consent_url);
    std::lock_guard lock(mutex_);
    // A second consent under the same code replaces the first grant.
    grants_[code] = {q["code_challenge"], q["nonce"], q["redirect_uri"], std::move(claims)};
  }

  // A new signing key under a new key id; the old one is no longer published.
  void rotate_key() {
    // Only the newest key is served at /jwks, so a token signed after rotation carries a kid
    // ("k1", "k2", ...) that the backend has not seen. That forces a new key fetch.
    std::lock_guard lock(mutex_);
    key_ = testing::make_key();
    kid_ = "k" + std::to_string(++generation_);
  }

  std::string issuer;
  // Atomic because serve() increments these on its own thread while tests read them.
  // token_requests counts every POST /token, refused ones included.
  std::atomic<int> token_requests{0};
  std::atomic<int> key_fetches{0};

 private:
  // Answers one parsed request by exact method and target. Holding mutex_ for the whole answer
  // keeps consent() and rotate_key() from changing the grants or the key partway through. Every
  // reply says Connection: close and uses the same reason phrase whatever its status.
  std::string answer(const std::string& method, const std::string& target, const std::string& body) {
    auto reply = [](int status, const json& j) {
      const std::string b = j.dump();
      return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(b.size()) + "\r\nConnection: close\r\n\r\n" + b;
    };
    std::lock_guard lock(mutex_);
    if (method == "GET" && target == "/.well-known/openid-configuration") {
      return reply(200, {{"issuer", issuer},
                         {"authorization_endpoint", issuer + "/authorize"},
                         {"token_endpoint", issuer + "/token"},
                         {"jwks_uri", issuer + "/jwks"}});
    }
    if (method == "GET" && target == "/jwks") {
      ++key_fetches;
      return reply(200, {{"keys", {testing::jwk(key_.get(), kid_)}}});
    }
    if (method == "POST" && target == "/token") {
      ++token_requests;
      // Prefixing '?' makes query_of take the whole body as the query, even when the body itself
      // contains a '?'.
      auto form = query_of("?" + body);
      auto it = grants_.find(form["code"]);
      if (it == grants_.end()) return reply(400, {{"error", "invalid_grant"}});
      // The grant is copied and erased before any check, so a code can be exchanged at most once,
      // even when this exchange is then refused.
      Grant grant = it->second;
      grants_.erase(it);
      // Every field must match: the client pair, the redirect address given at consent, the grant
      // type, and the challenge computed from the posted verifier. Any mismatch gives the same
      // invalid_grant answer.
      if (form["client_id"] != kClientId || form["client_secret"] != kClientSecret ||
          form["redirect_uri"] != grant.redirect || form["grant_type"] != "authorization_code" ||
          oidc::pkce_challenge(form["code_verifier"]) != grant.challenge) {
        return reply(400, {{"error", "invalid_grant"}});
      }
      // Defaults are added only for claims the test did not set, so a case can give its own iss,
      // aud, nonce or exp to make one check fail. Example: at now = kStart, exp defaults to kStart
      // + 3600.
      json claims = grant.claims;
      const std::int64_t now = clock_();
      if (!claims.contains("iss")) claims["iss"] = issuer;
      if (!claims.contains("aud")) claims["aud"] = kClientId;
      if (!claims.contains("nonce")) claims["nonce"] = grant.nonce;
      if (!claims.contains("iat")) claims["iat"] = now;
      if (!claims.contains("exp")) claims["exp"] = now + 3600;
      return reply(200, {{"id_token", testing::make_jwt(key_.get(), claims, {{"alg", "RS256"}, {"kid", kid_}})}});
    }
    return reply(404, {{"error", "not_found"}});
  }

  // Handles one connection at a time. The read loop runs until the peer stops sending or `want`
  // bytes have arrived. `want` stays npos until the header's end is seen, then becomes the header
  // length plus Content-Length. Example: "\r\n\r\n" at index 100 with Content-Length: 20 gives
  // want = 124.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      std::size_t want = std::string::npos;
      while (in.size() < want) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
          std::size_t length = 0;
          const auto cl = in.find("Content-Length: ");
          // Only the exact spelling "Content-Length: " (16 characters) is found, and only within
          // the header; otherwise the body length is taken as 0.
          if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
          want = end + 4 + length;
        }
      }
      // The method and target lie between the request line's first two spaces. A request without
      // them or without a blank line gets no answer; the connection is simply closed.
      const auto sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
      const auto end = in.find("\r\n\r\n");
      if (sp1 != std::string::npos && sp2 != std::string::npos && end != std::string::npos) {
        const std::string out = answer(in.substr(0, sp1), in.substr(sp1 + 1, sp2 - sp1 - 1), in.substr(end + 4));
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  std::function<std::int64_t()> clock_;
  // Guards key_, kid_, generation_ and grants_, which both serve() and the test thread touch.
  std::mutex mutex_;
  testing::Pkey key_;
  std::string kid_ = "k0";
  int generation_ = 0;
  std::map<std::string, Grant> grants_;
  int fd_ = -1;
  // Set by the destructor and read by serve() on the other thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each test gets a fresh database, a clock at kStart, a running provider, and a backend opened in
// SetUp. Members are built in declaration order, and the provider and backend depend on that
// order.
class GoogleFlow : public ::testing::Test {
 protected:
  void SetUp() override { backend = open(); }

  std::unique_ptr<Backend> open() {
    // Can be called more than once; each call opens another Backend on the same database, which
    // the race test relies on.
    Options o;
    o.database = db.url();
    o.clock = [this] { return now.load(); };
    o.argon2_memory_kib = 1024;
    o.argon2_iterations = 1;
    // With the fourth field empty, the first test shows the return address being built from the
    // request's Host header instead.
    o.google = {kClientId, kClientSecret, provider.issuer, ""};
    o.at_rest_key = std::string(32, 'k');
    std::string error;
    auto b = Backend::open(o, &error);
    // EXPECT and not ASSERT, because googletest's fatal assertions compile only in functions
    // returning void; on failure the caller gets nullptr.
    EXPECT_NE(b, nullptr) << error;
    return b;
  }

  // GET /api/auth/google/url as a browser at http://app.example:5150 asks for it.
  std::string consent_url(Backend& b) {
    Request req;
    req.method = "GET";
    req.path = "/api/auth/google/url";
    req.headers = {{"Host", "app.example:5150"}};
    Response r = b.handle(req);
    EXPECT_EQ(r.status, 200) << r.body;
    // Returns "" when the answer has no url field, and later steps then parse that as an empty
    // query.
    return json::parse(r.body).value("url", "");
  }

  Response callback(Backend& b, const json& body) {
    Request req;
    req.method = "POST";
    req.path = "/api/auth/google/callback";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body.dump();
    return b.handle(req);
  }

  // One whole sign-in as `claims`; the backend's answer.
  Response sign_in(const json& claims, Backend* b = nullptr) {
    // One whole sign-in: fetch a consent address, consent under a new code ("code-1", "code-2",
    // ... from `codes`), then post that code with the address's own state. It goes to `backend`
    // unless another Backend is given.
    Backend& target = b ? *b : *backend;
    const std::string url = consent_url(target);
    const std::string code = "code-" + std::to_string(++codes);
    provider.consent(code, url, claims);
    return callback(target, {{"code", code}, {"state", query_of(url)["state"]}});
  }

  Response call(const std::string& method, const std::string& path, const std::string& token = "",
                const std::optional<json>& body = std::nullopt) {
    Request req;
    req.method = method;
    req.path = path;
    // With an empty token no Authorization header is sent at all; that is how unauthenticated
    // calls are made.
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    if (body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = body->dump();
    }
    return backend->handle(req);
  }

  std::int64_t count(const std::string& sql) {
    // A NULL in the first cell reads as -1; otherwise the text is parsed as a whole number.
    return std::stoll(db.connect()->query(sql).at(0).at(0).value_or("-1"));
  }

  static json person(const std::string& sub, const std::string& email, const std::string& name = "") {
    // email_verified is always true, and name is added only when given, so a test can check the
    // answer for an account without one.
    json c{{"sub", sub}, {"email", email}, {"email_verified", true}};
    if (!name.empty()) c["name"] = name;
    return c;
  }

  TestDatabase db;
  std::atomic<std::int64_t> now{kStart};
  // Declared after `now`, so the clock it captures is initialized first, and before `backend`, so
  // issuer exists when SetUp calls open().
  StandInProvider provider{[this] { return now.load(); }};
  std::unique_ptr<Backend> backend;
  int codes = 0;
};

TEST_F(GoogleFlow, ConsentAddressCarriesPkceStateNonceAndNoSecret) {
  const std::string url = consent_url(*backend);
  auto q = query_of(url);
  EXPECT_EQ(url.rfind(provider.issuer + "/authorize?", 0), 0u) << url;
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["client_id"], kClientId);
  EXPECT_EQ(q["redirect_uri"], "http://app.example:5150/auth/callback");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  // An S256 PKCE challenge is the SHA-256 digest in unpadded base64url, always 43 characters;
  // state and nonce must be at least that long.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_GE(q["state"].size(), 43u);
  EXPECT_GE(q["nonce"].size(), 43u);
  EXPECT_EQ(url.find(kClientSecret), std::string::npos);
  // Only the state's hash is kept, with the verifier the browser never sees.
  auto rows = db.connect()->query("SELECT state_hash, verifier FROM oauth_flows");
  ASSERT_EQ(rows.size(), 1u);
  // The stored value differs from the state in the address, and the stored verifier yields the
  // challenge the address carries.
  EXPECT_NE(rows[0][0], q["state"]);
  EXPECT_EQ(oidc::pkce_challenge(rows[0][1].value_or("")), q["code_challenge"]);

  // The embedding program names its own return address (the desktop's listener).
  Request req;
  // There is no Host header here: oauth_redirect_uri on the Request decides the return address by
  // itself.
  req.method = "GET";
  req.path = "/api/auth/google/url";
  req.oauth_redirect_uri = "http://127.0.0.1:45678/";
  EXPECT_EQ(query_of(json::parse(backend->handle(req).body).value("url", ""))["redirect_uri"], "http://127.0.0.1:45678/");
}

TEST_F(GoogleFlow, FirstSignInMakesTheAccountLaterOnesFindIt) {
  // The first sign-in for sub s-1 creates a creator account, and its token opens the vault keys.
  Response first = sign_in(person("s-1", "ann@example.com", "Ann Google"));
  ASSERT_EQ(first.status, 200) << first.body;
  json a = json::parse(first.body);
  EXPECT_EQ(a["email"], "ann@example.com");
  EXPECT_EQ(a["name"], "Ann Google");
  EXPECT_EQ(a["role"], "creator");
  EXPECT_EQ(call("GET", "/api/vault/keys", a["token"]).status, 200);

  Response again = sign_in(person("s-1", "ann@example.com", "Ann Google"));
  ASSERT_EQ(again.status, 200) << again.body;
  json b = json::parse(again.body);
  // The same sub again finds the same account (same pid) but gets a new token.
  EXPECT_EQ(b["pid"], a["pid"]);
  EXPECT_NE(b["token"], a["token"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  // The account made from Google is verified and has an empty password hash.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE is_verified = 1 AND password_hash = ''"), 1);
  // Without a name the answer leaves the field out, and the web UI names the user.
  Response nameless = sign_in(person("s-2", "bo@example.com"));
  ASSERT_EQ(nameless.status, 200);
  EXPECT_FALSE(json::parse(nameless.body).contains("name"));
}

TEST_F(GoogleFlow, AStateIsTakenOnceAndExpires) {
  const std::string url = consent_url(*backend);
  const std::string state = query_of(url)["state"];
  // Consent is given up front, so the refusals below come from the state and not from the code.
  provider.consent("c-1", url, person("s-1", "cy@example.com"));
  const json gone = {{"error", "This Google sign-in has expired or was already used. Please start again."}};
  // A wrong state and a missing state get the same answer as a used one.
  for (const json& body : {json{{"code", "c-1"}, {"state", "forged"}}, json{{"code", "c-1"}}}) {
    Response r = callback(*backend, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body), gone);
  }
  // The real state succeeds once; the same state a second time is refused as used.
  EXPECT_EQ(callback(*backend, {{"code", "c-1"}, {"state", state}}).status, 200);
  Response replay = callback(*backend, {{"code", "c-1"}, {"state", state}});
  EXPECT_EQ(replay.status, 400);
  EXPECT_EQ(json::parse(replay.body), gone);

  // Ten minutes and a second later the flow is gone, before the provider is asked.
  const std::string late = consent_url(*backend);
  provider.consent("c-2", late, person("s-2", "di@example.com"));
  // 601 seconds, one second past the ten minutes.
  now += 10 * 60 + 1;
  const int asked = provider.token_requests;
  Response expired = callback(*backend, {{"code", "c-2"}, {"state", query_of(late)["state"]}});
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(json::parse(expired.body), gone);
  // token_requests is unchanged, so the code was never sent to the provider.
  EXPECT_EQ(provider.token_requests, asked);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'di@example.com'"), 0);
  // The next flow sweeps the expired record.
  consent_url(*backend);
  // Only the newly started flow remains: the first was used and the expired one was removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_flows"), 1);
}

TEST_F(GoogleFlow, RefusedTokensMakeNoAccount) {
  struct Case {
    const char* what;
    json claims;
    int status;
  };
  // Each case changes one thing from a valid token. An unverified address gives 403, and every
  // failed token check gives 401. The overriding claims win because the provider fills in only the
  // claims that are absent.
  const Case cases[] = {
      {"unverified address", {{"sub", "x1"}, {"email", "x1@example.com"}, {"email_verified", false}}, 403},
      {"another audience", {{"sub", "x2"}, {"email", "x2@example.com"}, {"email_verified", true}, {"aud", "other"}}, 401},
      {"another issuer", {{"sub", "x3"}, {"email", "x3@example.com"}, {"email_verified", true}, {"iss", "https://evil.example"}}, 401},
      {"expired", {{"sub", "x4"}, {"email", "x4@example.com"}, {"email_verified", true}, {"exp", kStart - 3600}}, 401},
      {"another nonce", {{"sub", "x5"}, {"email", "x5@example.com"}, {"email_verified", true}, {"nonce", "n"}}, 401},
  };
  for (const auto& c : cases) {
    Response r = sign_in(c.claims);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // A code the provider does not know.
  const std::string url = consent_url(*backend);
  // The provider does not know this code and answers invalid_grant, which the backend reports as a
  // refusal with 401.
  Response unknown = callback(*backend, {{"code", "never-issued"}, {"state", query_of(url)["state"]}});
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(json::parse(unknown.body)["error"], "Google refused the sign-in. Please start again.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(GoogleFlow, APasswordAccountBecomesTheGoogleAccount) {
  Request reg;
  reg.method = "POST";
  reg.path = "/api/auth/register";
  reg.headers = {{"Content-Type", "application/json"}};
  reg.body = json{{"name", "Pat"}, {"email", "Pat@Example.com"}, {"password", "password123"}}.dump();
  ASSERT_EQ(backend->handle(reg).status, 201);
  const json login = {{"email", "pat@example.com"}, {"password", "password123"}};
  Response first = call("POST", "/api/auth/login", "", login);
  ASSERT_EQ(first.status, 200);
  const std::string old_token = json::parse(first.body)["token"];
  const std::string pid = json::parse(first.body)["pid"];

  Response google = sign_in(person("p-1", "pat@example.com", "Pat Google"));
  ASSERT_EQ(google.status, 200) << google.body;
  // Google sign-in under the same address takes over that account: the same pid, old sessions
  // ended, password login refused, and only the Google token works.
  EXPECT_EQ(json::parse(google.body)["pid"], pid);
  EXPECT_EQ(json::parse(google.body)["name"], "Pat");  // the account keeps its own name
  EXPECT_EQ(call("GET", "/api/vault/keys", old_token).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/login", "", login).status, 401);
  EXPECT_EQ(call("GET", "/api/vault/keys", json::parse(google.body)["token"]).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE is_verified = 1 AND google_id IS NOT NULL"), 1);

  // Another Google identity with the same address does not get in.
  Response other = sign_in(person("p-2", "pat@example.com"));
  // A second sub under an address already linked to another sub is a conflict, 409, and makes no
  // account.
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(GoogleFlow, SigningInFromOutsideNeverMakesAnAdministrator) {
  // A new account under the administrator's address is a creator...
  Response fresh = sign_in(person("adm-1", kDefaultAdminEmail));
  // kDefaultAdminEmail is the backend's default administrator address, yet a new account under it
  // gets no special role.
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(json::parse(fresh.body)["role"], "creator");
  // ...while an administrator account that exists keeps its role when taken over.
  db.connect()->query("UPDATE users SET role = 'admin', google_id = NULL WHERE email = $1", {std::string(kDefaultAdminEmail)});
  // Clearing google_id unlinks the account, so a different sub takes it over instead of getting
  // the 409 seen in the test above.
  Response taken = sign_in(person("adm-2", kDefaultAdminEmail));
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(json::parse(taken.body)["role"], "admin");
}

TEST_F(GoogleFlow, AnUnknownKeyIdFetchesTheKeysAgain) {
  // Two sign-ins but one key fetch: the keys are cached between them.
  ASSERT_EQ(sign_in(person("r-1", "rot@example.com")).status, 200);
  ASSERT_EQ(sign_in(person("r-1", "rot@example.com")).status, 200);
  EXPECT_EQ(provider.key_fetches, 1);  // cached
  provider.rotate_key();
  now += 10;  // past the refetch guard
  Response r = sign_in(person("r-1", "rot@example.com"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(provider.key_fetches, 2);
}

TEST_F(GoogleFlow, TwoBackendsOnOneDatabaseTakeAStateOnce) {
  // Two Backend objects that share only the database. Each thread bumps `ok` or `gone` depending
  // on its answer, and exactly one may win the state.
  auto second = open();
  const std::string url = consent_url(*backend);
  const std::string state = query_of(url)["state"];
  provider.consent("race", url, person("race-1", "race@example.com"));
  std::atomic<int> ok{0}, gone{0};
  std::thread a([&] { (callback(*backend, {{"code", "race"}, {"state", state}}).status == 200 ? ok : gone)++; });
  std::thread b([&] { (callback(*second, {{"code", "race"}, {"state", state}}).status == 200 ? ok : gone)++; });
  a.join();
  b.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

}  // namespace
}  // namespace moonbrick::backend

namespace moonbrick::backend {
namespace {

// A provider that cannot be reached, or may not be: plain http is taken only
// from a loopback address, so a cleartext issuer elsewhere is refused before
// any connection is made. Both answer the consent-address request with the
// fixed "unreachable" error and store no flow.
TEST(GoogleProviderAddress, UnreachableOrCleartextProvidersGiveTheFixedError) {
  // Three issuers: a loopback port expected to refuse connections, plain http to a host that is
  // not loopback, and a scheme other than http. Each gets its own database and a fixed redirect
  // address.
  for (const char* issuer : {"http://127.0.0.1:1", "http://accounts.example.com", "ftp://127.0.0.1"}) {
    TestDatabase db;
    Options o;
    o.database = db.url();
    o.argon2_memory_kib = 1024;
    o.argon2_iterations = 1;
    o.google = {kClientId, kClientSecret, issuer, "http://app.example/auth/callback"};
    o.at_rest_key = std::string(32, 'k');
    std::string error;
    auto backend = Backend::open(o, &error);
    ASSERT_NE(backend, nullptr) << error;
    Request req;
    req.method = "GET";
    req.path = "/api/auth/google/url";
    Response r = backend->handle(req);
    EXPECT_EQ(r.status, 502) << issuer;
    EXPECT_EQ(json::parse(r.body), (json{{"error", "Google sign-in is unreachable right now. Try again later."}}));
    // No flow is stored when the consent address cannot be built.
    EXPECT_EQ(db.connect()->query("SELECT COUNT(*) FROM oauth_flows").at(0).at(0), "0");
  }
}

}  // namespace
}  // namespace moonbrick::backend
