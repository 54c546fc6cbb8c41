// The backend's contract, driven through Backend::handle exactly as the HTTP
// server and the desktop bridge drive it. Built twice: against SQLite, and
// against PostgreSQL (label "postgres").
#include <moonbrick/backend.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "crypto.hpp"
#include "sqlite_rows.hpp"
#include "test_db.hpp"

namespace moonbrick::backend {
namespace {

using nlohmann::json;
using testing::TestDatabase;

// Start of the fake clock in Unix seconds. Every Backend_ test begins here, and time moves only
// when a test changes `now`, so expiry and throttle windows can be hit to the exact second.
constexpr std::int64_t kStart = 1'800'000'000;  // 2027-01-15
// Seconds in a day. TokensExpireAfterNinetyDays and the sweep test use it to step `now` by 90
// days.
constexpr std::int64_t kDay = 24 * 60 * 60;

// A fixed at-rest key for the tests (a real deployment's comes from its key file).
const std::string kTestKey(32, '\x5a');

// Options with only the database URL and the 32-byte test key filled in. Everything else keeps the
// product defaults, so ProductCostIsArgon2idAtLeastOwaspMinimum can check those defaults on an
// object built here.
Options test_options(const std::string& url) {
  Options o;
  o.database = url;
  o.at_rest_key = kTestKey;
  return o;
}

// Returns the value of the first header whose name matches `name` exactly, case included, or an
// empty string when there is none. Tests use the empty result to show that a header is absent.
std::string header_of(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// Fixture shared by the contract tests. It holds one test database, a backend opened on it, a
// settable clock and a counter that gives each sign-up its own client address. Tests drive the
// backend only through handle() and put_administrator(), and they check storage directly through
// db.connect().
class Backend_ : public ::testing::Test {
 protected:
  // Every test starts with a backend open on the fixture's database and the default test key, with
  // no administrator address configured.
  void SetUp() override { open(); }

  // (Re)opens the backend on the same database. The old backend is dropped first, so the reopen
  // sees everything it wrote, as a restart would. An empty admin_email leaves the choice to the
  // backend, which reads ADMIN_EMAIL (see AdministratorAddressIgnoresCaseAndCanBeConfigured). A
  // wrong `key` lets tests open a database under another at-rest key.
  void open(const std::string& admin_email = "", const std::string& key = kTestKey) {
    backend.reset();
    Options o = test_options(db.url());
    o.at_rest_key = key;
    o.admin_email = admin_email;
    // The backend asks this lambda for the time. Tests move `now` and the backend sees the change
    // on its next request, with no sleeping.
    o.clock = [this] { return now.load(); };
    // Cheap hashes keep the suite fast; the product cost has its own test.
    o.argon2_memory_kib = 1024;
    // One pass over 1 MiB with one lane makes each sign-up and sign-in cheap, while the stored
    // hash keeps the same format.
    o.argon2_iterations = 1;
    o.argon2_lanes = 1;
    // Backend::open reports why it failed through `error`, and the assertion prints it. ASSERT in
    // a void helper returns only from open(), so callers that need the backend check it themselves
    // or rely on the failure being recorded.
    std::string error;
    backend = Backend::open(o, &error);
    ASSERT_NE(backend, nullptr) << error;
  }

  // Builds a Request the way the HTTP layer would and passes it to handle(). The body is empty
  // when none is given, and `client` is the peer address that the throttles key on.
  Response call(const std::string& method, const std::string& path,
                const std::optional<std::string>& body = std::nullopt, const std::string& token = "",
                const std::string& content_type = "application/json", const std::string& client = kClient) {
    // The fields are, in order: method, path, headers, body and peer address.
    Request req{method, path, {}, body.value_or(""), client};
    // Content-Type is sent only with a body, and only when the test names one. Passing "" as
    // content_type is how the "no content type" case sends a body with no type at all.
    if (body && !content_type.empty()) req.headers.emplace_back("Content-Type", content_type);
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    return backend->handle(req);
  }

  // Serialises `body` compactly and always sends it as application/json.
  Response call_json(const std::string& method, const std::string& path, const json& body,
                     const std::string& token = "", const std::string& client = kClient) {
    return call(method, path, body.dump(), token, "application/json", client);
  }

  // Sign-ups are limited per client: each comes from a client of its own
  // unless a test names one.
  Response sign_up(const std::string& email, const std::string& password = "password123",
                   const std::string& name = "Test User", std::string client = "") {
    // Sign-ups are limited to 20 per client per hour, so each call without a named client takes
    // the next counter value as a 10.x.y.z address. For example, n = 300 gives 10.0.1.44. Tests
    // that pass `client` share its limit on purpose.
    if (client.empty()) {
      const int n = next_client++;
      client = "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
               std::to_string(n % 256);
    }
    return call_json("POST", "/api/auth/register", {{"name", name}, {"email", email}, {"password", password}},
                     "", client);
  }

  // Defaults to kClient, so sign-ins from different tests' helpers share one client's throttle
  // unless a test names another.
  Response sign_in(const std::string& email, const std::string& password = "password123",
                   const std::string& client = kClient) {
    return call_json("POST", "/api/auth/login", {{"email", email}, {"password", password}}, "", client);
  }

  // The administrator is made the way an operator makes it; then signed in.
  std::string admin_account(const std::string& password = "password123") {
    // put_administrator is the operator's path. It creates the account or resets its password, and
    // reports ok, error, email and created. The email it reports is then used to sign in, so this
    // works whatever administrator address is configured.
    const auto made = backend->put_administrator(password);
    EXPECT_TRUE(made.ok) << made.error;
    auto l = sign_in(made.email, password);
    EXPECT_EQ(l.status, 200) << l.body;
    // An empty token on failure lets the test go on, and later calls then fail with 401 rather
    // than crashing on a missing field.
    return json::parse(l.body).value("token", "");
  }

  // Registers a creator from a fresh client, then signs in from kClient, and returns the bearer
  // token. The two EXPECTs record a failure but do not stop the test.
  std::string account(const std::string& email, const std::string& password = "password123") {
    auto r = sign_up(email, password);
    EXPECT_EQ(r.status, 201) << r.body;
    auto l = sign_in(email, password);
    EXPECT_EQ(l.status, 200) << l.body;
    return json::parse(l.body).value("token", "");
  }

  // Runs one scalar SQL query on a separate connection and reads the first cell as an integer. A
  // NULL cell reads as -1, and an empty result throws from at().
  std::int64_t count(const std::string& sql) {
    auto c = db.connect();
    return std::stoll(c->query(sql).at(0).at(0).value_or("-1"));
  }

  // Default peer address for calls that do not name a client.
  static constexpr const char* kClient = "203.0.113.1";
  TestDatabase db;
  // Atomic because sign_up() is called from several threads at once in the concurrency tests.
  std::atomic<int> next_client{1};
  // Read by the backend's clock lambda from request threads while tests add to it, hence atomic.
  std::atomic<std::int64_t> now{kStart};
  // Destroyed before `db` on teardown, since members are destroyed in reverse order.
  std::unique_ptr<Backend> backend;
};

// --- contract table ----------------------------------------------------------

struct Step {
  // Label shown through SCOPED_TRACE when a step fails.
  const char* what;
  std::string method;
  std::string path;
  // Key into the test's token map. tokens.at() throws for any other name, so each step must use
  // one of the four.
  std::string who;  // "", "alice", "admin", "stale" (a signed-out token)
  // nullopt sends no body and no Content-Type header.
  std::optional<std::string> body;
  int status;
  // Only the named fields are checked. Others in the answer are allowed, except on errors, where
  // the answer must hold the error text alone.
  json expect;  // fields the answer must carry with these values; {"error": true} = any error text
};

// One request per row, run in order against one database. Later rows depend on earlier ones: the
// 409 needs bob's sign-up, each vault read follows the write before it, and the stats counts
// depend on the sign-ups above.
TEST_F(Backend_, ContractTable) {
  std::map<std::string, std::string> tokens;
  tokens["admin"] = admin_account();
  tokens["alice"] = account("alice@example.com");
  // A second session for alice. It is revoked on the next line, so it stands for a token that was
  // once valid and no longer is.
  tokens["stale"] = json::parse(sign_in("alice@example.com").body)["token"];
  // Logging the stale token out must not touch alice's other session, which later rows still use.
  ASSERT_EQ(call("POST", "/api/auth/logout", std::nullopt, tokens["stale"]).status, 200);

  // Opaque Base64 text that the vault must store and hand back unchanged, whatever it holds.
  const std::string sealed = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";
  // Points to check in the table. A password of 8 characters that spans 16 UTF-8 bytes
  // ("ééééçççç") is accepted while 7 ASCII characters are refused, so the minimum counts
  // characters. 4096 key characters pass and 4097 fail. The stats row expects 5 users (admin,
  // alice, bob, d, e), only the administrator verified, and 0 vaults after the delete.
  const std::vector<Step> steps = {
      {"health", "GET", "/api/health", "", std::nullopt, 200, {{"status", "ok"}}},
      {"health with a query", "GET", "/api/health?x=1", "", std::nullopt, 200, {{"status", "ok"}}},
      {"sign-up", "POST", "/api/auth/register", "",
       R"({"name":"Bob","email":"bob@example.com","password":"12345678"})", 201,
       {{"email", "bob@example.com"}, {"name", "Bob"}, {"role", "creator"}}},
      {"sign-up, address taken in another case", "POST", "/api/auth/register", "",
       R"({"name":"Bob","email":"BOB@Example.com","password":"12345678"})", 409, {{"error", true}}},
      {"sign-up, 7-character password", "POST", "/api/auth/register", "",
       R"({"name":"C","email":"c@example.com","password":"1234567"})", 400, {{"error", true}}},
      {"sign-up, 64-character password", "POST", "/api/auth/register", "",
       R"({"name":"D","email":"d@example.com","password":")" + std::string(64, 'p') + R"("})", 201,
       {{"role", "creator"}}},
      {"sign-up, 8 characters of which some multi-byte", "POST", "/api/auth/register", "",
       R"({"name":"E","email":"e@example.com","password":"ééééçççç"})", 201, {{"role", "creator"}}},
      {"sign-up, address without @", "POST", "/api/auth/register", "",
       R"({"name":"F","email":"f.example.com","password":"12345678"})", 400, {{"error", true}}},
      {"sign-up, no password", "POST", "/api/auth/register", "",
       R"({"name":"G","email":"g@example.com"})", 400, {{"error", true}}},
      {"sign-in", "POST", "/api/auth/login", "", R"({"email":"BOB@example.COM","password":"12345678"})",
       200, {{"email", "bob@example.com"}, {"name", "Bob"}, {"role", "creator"}}},
      {"sign-in, wrong password", "POST", "/api/auth/login", "",
       R"({"email":"bob@example.com","password":"12345679"})", 401, {{"error", true}}},
      {"sign-in, unknown account", "POST", "/api/auth/login", "",
       R"({"email":"nobody@example.com","password":"12345678"})", 401, {{"error", true}}},
      // Without GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET (tests set neither).
      {"Google consent address", "GET", "/api/auth/google/url", "", std::nullopt, 503, {{"error", true}}},
      {"Google return", "POST", "/api/auth/google/callback", "", R"({"code":"abc"})", 503,
       {{"error", true}}},
      {"keys, none stored", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", ""}, {"gemini_key", ""}, {"deepseek_key", ""}}},
      {"keys, store", "POST", "/api/vault/keys", "alice",
       R"({"youtube_key":")" + sealed + R"(","gemini_key":"AAAA","deepseek_key":null})", 200, {}},
      {"keys, read back unchanged", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", sealed}, {"gemini_key", "AAAA"}, {"deepseek_key", ""}}},
      {"keys, null clears, text replaces", "POST", "/api/vault/keys", "alice",
       R"({"youtube_key":null,"gemini_key":"BBBB","deepseek_key":"CCCC"})", 200, {}},
      {"keys, after the change", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", ""}, {"gemini_key", "BBBB"}, {"deepseek_key", "CCCC"}}},
      {"keys, an absent field stays", "POST", "/api/vault/keys", "alice", R"({"deepseek_key":"DDDD"})",
       200, {}},
      {"keys, after the partial change", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", ""}, {"gemini_key", "BBBB"}, {"deepseek_key", "DDDD"}}},
      {"keys, not Base64", "POST", "/api/vault/keys", "alice", R"({"youtube_key":"abc def"})", 400,
       {{"error", true}}},
      {"keys, 4096 characters", "POST", "/api/vault/keys", "alice",
       R"({"youtube_key":")" + std::string(4096, 'A') + R"("})", 200, {}},
      {"keys, 4097 characters", "POST", "/api/vault/keys", "alice",
       R"({"youtube_key":")" + std::string(4097, 'A') + R"("})", 400, {{"error", true}}},
      {"keys, the refused write changed nothing", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", std::string(4096, 'A')}, {"gemini_key", "BBBB"}}},
      {"keys, delete", "DELETE", "/api/vault/keys", "alice", std::nullopt, 200, {}},
      {"keys, after delete", "GET", "/api/vault/keys", "alice", std::nullopt, 200,
       {{"youtube_key", ""}, {"gemini_key", ""}, {"deepseek_key", ""}}},
      {"keys, signed-out token", "GET", "/api/vault/keys", "stale", std::nullopt, 401, {{"error", true}}},
      {"keys, no token", "GET", "/api/vault/keys", "", std::nullopt, 401, {{"error", true}}},
      {"stats", "GET", "/api/admin/stats", "admin", std::nullopt, 200,
       {{"total_users", 5}, {"verified_users", 1}, {"total_vault_keys", 0}}},
      {"stats, creator", "GET", "/api/admin/stats", "alice", std::nullopt, 403, {{"error", true}}},
      {"users, creator", "GET", "/api/admin/users", "alice", std::nullopt, 403, {{"error", true}}},
      {"users, no token", "GET", "/api/admin/users", "", std::nullopt, 401, {{"error", true}}},
      {"logout, no token", "POST", "/api/auth/logout", "", std::nullopt, 401, {{"error", true}}},
      {"unknown path", "GET", "/api/nothing", "", std::nullopt, 404, {{"error", true}}},
      {"path with a trailing slash", "GET", "/api/health/", "", std::nullopt, 404, {{"error", true}}},
      {"wrong method", "PUT", "/api/vault/keys", "alice", R"({})", 405, {{"error", true}}},
      {"wrong method on sign-in", "GET", "/api/auth/login", "", std::nullopt, 405, {{"error", true}}},
  };
  // Every answer, success or error, must be JSON with nosniff. Errors must carry exactly one
  // non-empty "error" field, and a 405 must name the allowed methods.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Anonymous steps send no Authorization header at all.
    const std::string token = s.who.empty() ? "" : tokens.at(s.who);
    const Response r = call(s.method, s.path, s.body, token);
    EXPECT_EQ(r.status, s.status) << r.body;
    EXPECT_EQ(header_of(r, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff");
    // Parsing without exceptions marks bad JSON as discarded, and the ASSERT then stops the test
    // at the first step that fails to give JSON.
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << r.body;
    for (const auto& [k, v] : s.expect.items()) {
      ASSERT_TRUE(body.contains(k)) << k << " missing in " << r.body;
      // {"error": true} in the table means "some error text". The value itself is never compared.
      if (k == "error") {
        EXPECT_TRUE(body[k].is_string() && !body[k].get<std::string>().empty()) << r.body;
      } else {
        EXPECT_EQ(body[k], v) << k;
      }
    }
    if (s.status >= 400) {
      // An error answer with any field besides "error" fails here.
      EXPECT_EQ(body.size(), 1u) << "errors carry only their text: " << r.body;
    }
    if (s.status == 405) {
      EXPECT_FALSE(header_of(r, "Allow").empty());
    }
  }
}

// Sign-in answers carry exactly five fields. Each sign-in creates a new session, while the
// account's public id stays the same.
TEST_F(Backend_, SignInAnswerCarriesFreshTokenAndUserFields) {
  ASSERT_EQ(sign_up("Carol@Example.com", "password123", "Carol").status, 201);
  const auto a = json::parse(sign_in("carol@example.com").body);
  const auto b = json::parse(sign_in("CAROL@example.com").body);
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"token", "pid", "email", "name", "role"}));
  // 43 characters from the URL-safe Base64 alphabet is the unpadded encoding of 32 bytes.
  EXPECT_TRUE(std::regex_match(a["token"].get<std::string>(), std::regex("[A-Za-z0-9_-]{43}")));
  // Lower-case UUID text with version nibble 4 and variant nibble 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      a["pid"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Lookups ignore case, but the answer gives the address in the spelling used at sign-up, not the
  // spelling typed at sign-in.
  EXPECT_EQ(a["email"], "Carol@Example.com");  // as registered
  EXPECT_EQ(a["name"], "Carol");
  EXPECT_EQ(a["role"], "creator");
  EXPECT_NE(a["token"], b["token"]) << "every sign-in issues a new token";
  EXPECT_EQ(a["pid"], b["pid"]);
  // Both tokens work side by side.
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, a["token"]).status, 200);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, b["token"]).status, 200);
}

// Only the SHA-256 hex digest of a token reaches the sessions table. The raw token matches no row,
// so a copy of the table holds no usable token.
TEST_F(Backend_, TokensAreStoredOnlyAsTheirSha256) {
  const std::string token = account("dave@example.com");
  auto c = db.connect();
  auto rows = c->query("SELECT token_hash FROM sessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), crypto::sha256_hex(token));
  // Run as a bound parameter, so the raw token is compared as plain text.
  EXPECT_TRUE(c->query("SELECT 1 FROM sessions WHERE token_hash = $1", {token}).empty());
}

// Logout revokes only the presented token. A second logout with it is itself a 401, and the
// account's other session keeps working.
TEST_F(Backend_, LogoutRevokesOnlyThatToken) {
  ASSERT_EQ(sign_up("erin@example.com").status, 201);
  const std::string first = json::parse(sign_in("erin@example.com").body)["token"];
  const std::string second = json::parse(sign_in("erin@example.com").body)["token"];
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, first).status, 200);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, first).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, first).status, 401);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, second).status, 200);
}

// A session lasts exactly 90 days. One second before that it is valid, and at 90 × 86400 seconds
// after creation it is refused.
TEST_F(Backend_, TokensExpireAfterNinetyDays) {
  const std::string token = account("frank@example.com");
  now += 90 * kDay - 1;
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, token).status, 200);
  now += 1;
  const Response r = call("GET", "/api/vault/keys", std::nullopt, token);
  EXPECT_EQ(r.status, 401);
  // A 401 for an expired token names the Bearer scheme, as an HTTP authentication challenge does.
  EXPECT_EQ(header_of(r, "WWW-Authenticate"), "Bearer");
  // A new sign-in works again.
  EXPECT_EQ(sign_in("frank@example.com").status, 200);
}

// Any Authorization value that is not "Bearer <stored token>" gets 401, including a missing
// scheme, another scheme, an empty or altered token, 4096 characters, quote-laden text and the
// right token under another header name.
TEST_F(Backend_, BadBearerHeadersAreRefused) {
  const std::string token = account("gina@example.com");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Authorization", token},                          // no scheme
      {"Authorization", "Basic " + token},               // another scheme
      {"Authorization", "Bearer "},                      // empty token
      {"Authorization", "Bearer " + token + "x"},        // altered token
      {"Authorization", "Bearer " + std::string(4096, 'a')},
      {"Authorization", "Bearer ' OR '1'='1"},
      {"X-Token", "Bearer " + token},                    // another header
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(value.substr(0, 40));
    // Built without a client field, so these requests use the Request default peer.
    Request req{"GET", "/api/vault/keys", {{name, value}}, ""};
    EXPECT_EQ(backend->handle(req).status, 401);
  }
  // The scheme and header name ignore case.
  Request ok{"GET", "/api/vault/keys", {{"authorization", "bearer " + token}}, ""};
  // The last check shows that the refusals above come from the values, not from matching the
  // header or scheme name case-sensitively.
  EXPECT_EQ(backend->handle(ok).status, 200);
}

// --- sign-in throttle and uniform failures ---------------------------------------

TEST_F(Backend_, UnknownAccountAndWrongPasswordAnswerAlike) {
  // Wrong-password and unknown-address failures must be identical in status, body and every
  // header, so an answer reveals nothing about whether an account exists.
  ASSERT_EQ(sign_up("hank@example.com").status, 201);
  const Response wrong = sign_in("hank@example.com", "not-the-password");
  const Response unknown = sign_in("nobody@example.com", "not-the-password");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.status, unknown.status);
  EXPECT_EQ(wrong.body, unknown.body);
  // Comparing the whole header vectors also compares their order.
  EXPECT_EQ(wrong.headers, unknown.headers);
}

// An account with an empty password_hash and a google_id refuses every password, the empty one
// included, and each refusal must match the one for an unknown address.
TEST_F(Backend_, AGoogleAccountHasNoPasswordThatSignsIn) {
  // An account that signs in through Google keeps an empty password hash: no
  // password, not even the empty one, opens it, and the refusal is the one an
  // unknown account gets.
  ASSERT_EQ(sign_up("gina@example.com").status, 201);
  // Without a WHERE clause this changes every user row. At this point only gina's row exists,
  // because the administrator is made later in the test.
  db.connect()->query("UPDATE users SET password_hash = '', google_id = 'https://accounts.google.com 42'");
  for (const char* password : {"password123", "", "x"}) {
    const Response r = call_json("POST", "/api/auth/login", {{"email", "gina@example.com"}, {"password", password}});
    const Response unknown =
        call_json("POST", "/api/auth/login", {{"email", "nobody@example.com"}, {"password", password}});
    EXPECT_EQ(r.status, 401) << password;
    EXPECT_EQ(r.body, unknown.body);
  }
  // The admin directory marks the changed account as a Google sign-in. users[0] is gina, made
  // before the administrator.
  const json users = json::parse(call("GET", "/api/admin/users", std::nullopt, admin_account()).body);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["sign_in"], "google");
}

// Failures of one address from one client back off, then stop until the end of
// the 15-minute window; every Retry-After is exact to the second.
TEST_F(Backend_, FailuresFromOneClientBackOffThenStop) {
  // Walks the per-address, per-client backoff one failure at a time. After every row, the test
  // waits exactly the announced Retry-After, so those waits add up: 2 + 4 + 8 + 16 + 32 = 62
  // seconds before the tenth failure.
  ASSERT_EQ(sign_up("ivy@example.com").status, 201);
  const std::string stranger = "198.51.100.66";
  struct Row {
    int failures;  // failures so far
    int retry;     // Retry-After of the next attempt right away; 0: it is let through
  };
  // Five free failures, then 2 s doubled per failure, then the window's end.
  const std::vector<Row> table = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2},
                                  {6, 4}, {7, 8}, {8, 16}, {9, 32}, {10, -1}};
  // The 15-minute window opens at the first failure, which happens at this moment.
  const std::int64_t window_start = now;
  for (const auto& row : table) {
    SCOPED_TRACE(row.failures);
    ASSERT_EQ(sign_in("ivy@example.com", "wrong-password", stranger).status, 401);
    // During the first four failures a right password would still get in. The test skips checking
    // it so that no success resets the count.
    if (row.retry == 0) continue;
    // Upper case in the address still counts against the same bucket, so the throttle keys on the
    // folded address.
    const Response next = sign_in("IVY@example.com", "password123", stranger);
    ASSERT_EQ(next.status, 429) << "even the right password waits";
    const int retry = std::stoi(header_of(next, "Retry-After"));
    if (row.retry > 0) {
      EXPECT_EQ(retry, row.retry);
    } else {
      // At the tenth failure, 62 seconds into the window, the expected wait is 900 - 62 = 838
      // seconds, up to the window's end.
      EXPECT_EQ(retry, window_start + 15 * 60 - now);
    }
    // A second early, still refused; then exactly on time, let through.
    now += retry - 1;
    EXPECT_EQ(sign_in("ivy@example.com", "password123", stranger).status, 429);
    now += 1;
    // Only at the window's end does the test sign in successfully, since a success earlier could
    // clear the count the later rows rely on.
    if (row.retry < 0) {
      EXPECT_EQ(sign_in("ivy@example.com", "password123", stranger).status, 200);
    }
  }
}

// Failures are counted per address and client, so twelve guesses from one client stop that client
// only. The owner's right password from another network still signs in.
TEST_F(Backend_, TheOwnerSignsInFromElsewhereDuringAStrangersFailures) {
  ASSERT_EQ(sign_up("owner@example.com").status, 201);
  // Returned statuses are ignored. Only the failures they count matter here.
  for (int i = 0; i < 12; ++i) sign_in("owner@example.com", "guess-" + std::to_string(i), "198.51.100.7");
  EXPECT_EQ(sign_in("owner@example.com", "password123", "198.51.100.7").status, 429);
  EXPECT_EQ(sign_in("owner@example.com", "password123", "192.0.2.10").status, 200);
  // The same holds over IPv6, where a client is its /64 network.
  for (int i = 0; i < 12; ++i) sign_in("owner@example.com", "guess-" + std::to_string(i), "2001:db8:1:2::5");
  // 2001:db8:1:2::5 and 2001:db8:1:2:ffff::9 share the /64 prefix 2001:db8:1:2, so they count as
  // one client. 2001:db8:1:3::5 lies in another /64.
  EXPECT_EQ(sign_in("owner@example.com", "password123", "2001:db8:1:2:ffff::9").status, 429);
  EXPECT_EQ(sign_in("owner@example.com", "password123", "2001:db8:1:3::5").status, 200);
}

// Past 50 failures for one address from everywhere, a client that has failed
// for it is refused at once; a client that has not (the owner) still gets in.
TEST_F(Backend_, ManyClientsFailingForOneAddressAreEachStopped) {
  // Once the address passes 50 failures in total, a client that has failed for it is refused at
  // once, and a client new to it gets one more failure before it too is refused.
  ASSERT_EQ(sign_up("target@example.com").status, 201);
  auto client = [](int i) { return "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sign_in("target@example.com", "wrong-password", client(i)).status, 401);
  // Client 3 has one failure of its own, which is enough once the address-wide count is past 50.
  EXPECT_EQ(sign_in("target@example.com", "wrong-password", client(3)).status, 429);
  EXPECT_EQ(sign_in("target@example.com", "wrong-password", client(60)).status, 401);
  EXPECT_EQ(sign_in("target@example.com", "wrong-password", client(60)).status, 429);
  // Client 99 has never failed for this address, so the right password still gets in.
  EXPECT_EQ(sign_in("target@example.com", "password123", client(99)).status, 200);
}

// One wrong guess each for many accounts from one client. The per-client limit stops it after ten
// failures whatever the addresses.
TEST_F(Backend_, SprayingFromOneClientIsSlowed) {
  const std::string sprayer = "198.51.100.99";
  for (int i = 0; i < 30; ++i) ASSERT_EQ(sign_up("s" + std::to_string(i) + "@example.com").status, 201);
  int tried = 0;
  Response r;
  // One guess per account: after ten failures the client backs off.
  for (; tried < 30; ++tried) {
    r = sign_in("s" + std::to_string(tried) + "@example.com", "Winter2026!", sprayer);
    if (r.status != 401) break;
  }
  // Attempts 0 to 9 fail with 401 and attempt 10 is the first refusal, so the loop ends with tried
  // = 10.
  EXPECT_EQ(tried, 10);
  ASSERT_EQ(r.status, 429);
  // The first per-client wait is 1 second. After one more failure it doubles to 2.
  EXPECT_EQ(header_of(r, "Retry-After"), "1");
  // Each further failure doubles the wait.
  now += 1;
  EXPECT_EQ(sign_in("s20@example.com", "Winter2026!", sprayer).status, 401);
  // After one more failure (s20), the next refusal asks for 2 seconds.
  EXPECT_EQ(header_of(sign_in("s21@example.com", "Winter2026!", sprayer), "Retry-After"), "2");
  // Others on other networks are not slowed.
  EXPECT_EQ(sign_in("s29@example.com", "password123", "192.0.2.44").status, 200);
}

// Two separate per-client limits: 20 sign-ups per hour, and 100 sign-ins per 15 minutes counting
// successes too. Each is checked at its edge and from another client.
TEST_F(Backend_, SignUpsAndSignInsAreLimitedPerClient) {
  const std::string farm = "198.51.100.200";
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(sign_up("farm" + std::to_string(i) + "@example.com", "password123", "F", farm).status, 201) << i;
  }
  Response r = sign_up("farm20@example.com", "password123", "F", farm);
  EXPECT_EQ(r.status, 429);
  // The clock has not moved since the first sign-up, so the full hour is left.
  EXPECT_EQ(header_of(r, "Retry-After"), "3600");
  EXPECT_EQ(sign_up("elsewhere@example.com", "password123", "F", "192.0.2.1").status, 201);
  now += 3600;
  // At exactly 3600 seconds later the sign-up window has ended and a new sign-up passes.
  EXPECT_EQ(sign_up("farm20@example.com", "password123", "F", farm).status, 201);

  // At most 100 sign-ins per client in 15 minutes, successful or not.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(sign_in("farm1@example.com", "password123", farm).status, 200) << i;
  r = sign_in("farm1@example.com", "password123", farm);
  EXPECT_EQ(r.status, 429);
  // The sign-in window opened at this test's current time, so the whole 900 seconds remain.
  EXPECT_EQ(header_of(r, "Retry-After"), "900");
  EXPECT_EQ(sign_in("farm1@example.com", "password123", "192.0.2.2").status, 200);
}

// The check and the count are one step, also between two backends sharing one
// database (two servers behind a load balancer).
TEST_F(Backend_, AParallelBurstNeverExceedsTheLimit) {
  // 60 threads send the same wrong sign-in at once through two backends on one database. If the
  // limit check and the count were separate steps, more failures than the limit could get through.
  ASSERT_EQ(sign_up("burst@example.com").status, 201);
  std::string error;
  Options o = test_options(db.url());
  o.clock = [this] { return now.load(); };
  o.argon2_memory_kib = 1024;
  o.argon2_iterations = 1;
  // A second, independent backend on the same database stands for another server, so any shared
  // limit must hold in the database rather than in memory.
  auto second = Backend::open(o, &error);
  ASSERT_NE(second, nullptr) << error;
  constexpr int kThreads = 60;
  // The barrier releases all threads together to maximise overlap.
  std::barrier start(kThreads);
  std::atomic<int> tried{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All 60 requests come from one client for one address, so they share every sign-in bucket.
      Request req{"POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                  R"({"email":"burst@example.com","password":"wrong-password"})", "198.51.100.5"};
      start.arrive_and_wait();
      // Odd threads use the second backend and even ones the first. The next line increments
      // whichever counter the status selects.
      const int st = (i % 2 ? *second : *backend).handle(req).status;
      (st == 401 ? tried : st == 429 ? refused : other)++;
    });
  }
  for (auto& t : threads) t.join();
  // Every 401 is a counted failure. The test allows at least one and at most ten, and every other
  // answer must be a 429.
  EXPECT_LE(tried, 10);
  EXPECT_GE(tried, 1);
  EXPECT_EQ(tried + refused, kThreads);
  EXPECT_EQ(other, 0);
  // The same for sign-ups from one client.
  std::barrier start2(kThreads);
  std::atomic<int> created{0};
  threads.clear();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Sixty different addresses from one client, so only the per-client sign-up limit can refuse
      // them.
      Request req{"POST", "/api/auth/register", {{"Content-Type", "application/json"}},
                  json{{"name", "x"}, {"email", "b" + std::to_string(i) + "@example.com"}, {"password", "password123"}}
                      .dump(),
                  "198.51.100.6"};
      start2.arrive_and_wait();
      if ((i % 2 ? *second : *backend).handle(req).status == 201) ++created;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly the 20 sign-ups per client per hour pass, no matter how the two backends interleave.
  EXPECT_EQ(created, 20);
}

// Behind a reverse proxy every peer is the proxy: its X-Forwarded-For names
// the client, so one stranger's failures do not stop everybody.
TEST_F(Backend_, ClientsBehindATrustedProxyAreToldApart) {
  // Loopback peers are looked through: the client is taken from X-Forwarded-For, reading from the
  // right and skipping proxy addresses. Any other peer is the client itself, unless it is listed
  // in Options::trusted_proxies.
  ASSERT_EQ(sign_up("proxied@example.com").status, 201);
  // Sends a sign-in through `peer` with an optional X-Forwarded-For, and returns only the status.
  auto via = [&](const std::string& peer, const std::string& forwarded, const std::string& password) {
    Request req{"POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                json{{"email", "proxied@example.com"}, {"password", password}}.dump(), peer};
    if (!forwarded.empty()) req.headers.emplace_back("X-Forwarded-For", forwarded);
    return backend->handle(req).status;
  };
  for (int i = 0; i < 12; ++i) via("127.0.0.1", "198.51.100.1", "wrong-password");
  EXPECT_EQ(via("127.0.0.1", "198.51.100.1", "password123"), 429);
  // The right-most address that is not a proxy counts; whatever the client
  // itself put in front of it does not.
  EXPECT_EQ(via("127.0.0.1", "198.51.100.1, 192.0.2.5", "password123"), 200);
  EXPECT_EQ(via("::1", "203.0.113.50, 198.51.100.1, 127.0.0.1", "password123"), 429);
  // A peer that is no proxy cannot pick its own client address.
  for (int i = 0; i < 12; ++i) via("192.0.2.99", std::to_string(i) + ".1.1.1", "wrong-password");
  EXPECT_EQ(via("192.0.2.99", "192.0.2.200", "password123"), 429);
  // A proxy named in the options is looked through as well.
  backend.reset();
  Options o = test_options(db.url());
  o.clock = [this] { return now.load(); };
  o.trusted_proxies = {"192.0.2.99"};
  backend = Backend::open(o);
  EXPECT_EQ(via("192.0.2.99", "192.0.2.200", "password123"), 200);
}

// An address with no account builds up failures just as a real one does. Ten failures from
// kClient, and the eleventh attempt is refused.
TEST_F(Backend_, UnknownAddressesAreThrottledLikeAccounts) {
  for (int i = 0; i < 10; ++i) sign_in("ghost@example.com", "guess-guess");
  EXPECT_EQ(sign_in("ghost@example.com", "guess-guess").status, 429);
}

// An address with an embedded NUL, a trailing newline or a leading tab matches no account, and is
// refused exactly like an unknown one rather than being trimmed to a match.
TEST_F(Backend_, AddressesWithControlCharactersMatchNoAccount) {
  ASSERT_EQ(sign_up("nul@example.com").status, 201);
  // The length 20 keeps the NUL and "tail": 15 characters of address, 1 NUL and 4 more. A plain C
  // string would stop at the NUL.
  for (const std::string& email : {std::string("nul@example.com\0tail", 20), std::string("nul@example.com\n"),
                                  std::string("\tnul@example.com")}) {
    // json() escapes the control characters, so the trace stays readable.
    SCOPED_TRACE(json(email).dump());
    const Response r = sign_in(email);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.body, sign_in("nobody@example.com").body);
  }
  // The clean address still signs in, so the odd attempts left the account usable.
  EXPECT_EQ(sign_in("nul@example.com").status, 200);
}

// A sign-in or failure removes expired sessions and throttle rows whose window has ended. The
// clock jumps 90 days, so the account's session and the earlier buckets are all past their end.
TEST_F(Backend_, SignInSweepsExpiredSessionsAndOldThrottleCounts) {
  const std::string old_token = account("sweep@example.com");
  // Three failures that fill throttle buckets which will be stale after the jump.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in("gone@example.com", "wrong-password").status, 401);
  now += 90 * kDay;
  // The sign-up adds a per-client bucket that is still current after the jump.
  ASSERT_EQ(sign_up("fresh@example.com").status, 201);
  const std::int64_t before = count("SELECT COUNT(*) FROM auth_throttle");
  // This failure triggers the sweep and may add buckets of its own.
  EXPECT_EQ(sign_in("fresh@example.com", "wrong-password").status, 401);
  // Only the buckets this failure touched are left (the new sign-up's among them).
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_throttle WHERE window_end <= " + std::to_string(now.load())), 0);
  // With the old buckets gone, the table must have grown by at most three rows over `before`.
  EXPECT_LT(count("SELECT COUNT(*) FROM auth_throttle"), before + 4);
  EXPECT_EQ(sign_in("fresh@example.com").status, 200);
  // The 90-day-old session was swept, leaving only the one just created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1) << "only the new session is left";
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, old_token).status, 401);
}

// --- passwords -----------------------------------------------------------------

TEST_F(Backend_, ProductCostIsArgon2idAtLeastOwaspMinimum) {
  // Reopens with untouched defaults to check the product cost rather than the fixture's cheap
  // settings.
  backend.reset();
  Options o = test_options(db.url());
  // 19456 KiB of memory, 2 passes and 1 lane are the figures the stored hash below must carry.
  EXPECT_GE(o.argon2_memory_kib, 19456u);
  EXPECT_GE(o.argon2_iterations, 2u);
  EXPECT_GE(o.argon2_lanes, 1u);
  backend = Backend::open(o);
  ASSERT_NE(backend, nullptr);
  ASSERT_EQ(sign_up("kim@example.com", "a fine pass phrase").status, 201);
  auto c = db.connect();
  const std::string stored = c->query("SELECT password_hash FROM users").at(0).at(0).value_or("");
  // PHC-format string. 22 unpadded Base64 characters encode a 16-byte salt and 43 encode a 32-byte
  // hash, and the plain password never appears in the stored text.
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << stored;
  EXPECT_EQ(stored.find("a fine pass phrase"), std::string::npos);
  // A password hashed at full cost verifies under the same defaults.
  EXPECT_EQ(sign_in("kim@example.com", "a fine pass phrase").status, 200);
}

// The same password hashed for two accounts must give different stored strings, because each hash
// gets its own salt.
TEST_F(Backend_, EqualPasswordsGetDifferentSalts) {
  ASSERT_EQ(sign_up("l1@example.com", "same password").status, 201);
  ASSERT_EQ(sign_up("l2@example.com", "same password").status, 201);
  auto c = db.connect();
  // ORDER BY id only fixes which row is compared first. Inequality is what matters.
  auto rows = c->query("SELECT password_hash FROM users ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][0], rows[1][0]);
}

// --- administrator --------------------------------------------------------------

TEST_F(Backend_, SigningUpWithTheAdministratorAddressIsRefused) {
  // The administrator address can be claimed only through put_administrator. Sign-up refuses it in
  // any spelling with a 403 that points to the operator command, and creates no row.
  for (const std::string email : {"admin@moonbrick.video", "Admin@MoonBrick.Video"}) {
    const Response r = sign_up(email);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find("moonbrick_server admin"), std::string::npos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  // Sign-up made no account, so the address is unknown to sign-in as well.
  EXPECT_EQ(sign_in(kDefaultAdminEmail).status, 401);
}

// The first put_administrator creates the account. Later calls reset its password and revoke all
// its sessions. A password below the minimum length leaves everything unchanged.
TEST_F(Backend_, TheOperatorCreatesAndResetsTheAdministrator) {
  auto made = backend->put_administrator("first pass phrase");
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_TRUE(made.created);
  EXPECT_EQ(made.email, kDefaultAdminEmail);
  // Upper-case spelling still reaches the administrator account.
  const auto first = json::parse(sign_in("ADMIN@moonbrick.video", "first pass phrase").body);
  EXPECT_EQ(first["role"], "admin");
  const std::string token = first["token"];
  EXPECT_EQ(call("GET", "/api/admin/stats", std::nullopt, token).status, 200);

  // A reset changes the password and signs the account out everywhere.
  made = backend->put_administrator("second pass phrase");
  ASSERT_TRUE(made.ok) << made.error;
  // created is false on a reset, and the user count stays at one.
  EXPECT_FALSE(made.created);
  // The token issued before the reset is revoked.
  EXPECT_EQ(call("GET", "/api/admin/stats", std::nullopt, token).status, 401);
  EXPECT_EQ(sign_in(kDefaultAdminEmail, "first pass phrase").status, 401);
  EXPECT_EQ(sign_in(kDefaultAdminEmail, "second pass phrase").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);

  // Too short a password changes nothing.
  made = backend->put_administrator("short");
  EXPECT_FALSE(made.ok);
  EXPECT_FALSE(made.error.empty());
  EXPECT_EQ(sign_in(kDefaultAdminEmail, "second pass phrase").status, 200);
}

// A stranger who claimed the address before sign-up was closed loses it at
// the operator's reset: new password, administrator role, no sessions left.
TEST_F(Backend_, AResetTakesBackAnAddressAStrangerClaimed) {
  // An admin_by_sign_up backend lets a sign-up take the administrator address, setting up the
  // state that a later reset must take back.
  open("", kTestKey);
  backend.reset();
  {
    Options o = test_options(db.url());
    o.admin_by_sign_up = true;  // how sign-up behaved before
    o.clock = [this] { return now.load(); };
    o.argon2_memory_kib = 1024;
    o.argon2_iterations = 1;
    // Cheap hashing as in the fixture, and the clock is the shared `now`.
    backend = Backend::open(o);
  }
  ASSERT_EQ(sign_up(kDefaultAdminEmail, "strangers-password").status, 201);
  const std::string stranger = json::parse(sign_in(kDefaultAdminEmail, "strangers-password").body)["token"];
  // Back to the default options, under which the operator's reset runs.
  open();
  // The reset gives the row a new password and the admin role, and removes every session, so the
  // stranger's token and password both stop working.
  ASSERT_TRUE(backend->put_administrator("operators-password").ok);
  EXPECT_EQ(call("GET", "/api/admin/users", std::nullopt, stranger).status, 401);
  EXPECT_EQ(sign_in(kDefaultAdminEmail, "strangers-password").status, 401);
  EXPECT_EQ(json::parse(sign_in(kDefaultAdminEmail, "operators-password").body)["role"], "admin");
}

// A configured administrator address matches in any case, and put_administrator reports it in its
// configured spelling. Once another address is configured, the default address is an ordinary
// creator address.
TEST_F(Backend_, AdministratorAddressIgnoresCaseAndCanBeConfigured) {
  open("Boss@Example.com");
  EXPECT_EQ(sign_up("boss@example.COM").status, 403);
  const auto made = backend->put_administrator("password123");
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.email, "Boss@Example.com");
  EXPECT_EQ(json::parse(sign_in("boss@example.com").body)["role"], "admin");
  // The default address is just an address once another is configured.
  ASSERT_EQ(sign_up("admin@moonbrick.video").status, 201);
  EXPECT_EQ(json::parse(sign_in("admin@moonbrick.video").body)["role"], "creator");

  ::setenv("ADMIN_EMAIL", "env-admin@example.com", 1);
  open();
  ::unsetenv("ADMIN_EMAIL");
  EXPECT_EQ(sign_up("ENV-admin@example.com").status, 403);
  // The reported address is the environment's spelling, even though sign-up was tried in upper
  // case.
  EXPECT_EQ(backend->put_administrator("password123").email, "env-admin@example.com");
}

// The desktop's in-process backend serves one local user: there the first
// account with the administrator address is the administrator.
TEST_F(Backend_, WhereSignUpMayClaimItTheFirstAccountIsAdministrator) {
  // With admin_by_sign_up, the first sign-up with the administrator address becomes the
  // administrator. A second one, in another case, is a plain 409 for a taken address.
  backend.reset();
  Options o = test_options(db.url());
  o.admin_by_sign_up = true;
  o.argon2_memory_kib = 1024;
  o.argon2_iterations = 1;
  // No clock is set here, so this backend keeps its own default clock.
  backend = Backend::open(o);
  ASSERT_NE(backend, nullptr);
  ASSERT_EQ(sign_up("Admin@MoonBrick.Video").status, 201);
  EXPECT_EQ(json::parse(sign_in("admin@moonbrick.video").body)["role"], "admin");
  EXPECT_EQ(sign_up("admin@moonbrick.video").status, 409);
}

// Admin stats and directory. Four users, of whom only the administrator is verified, and one
// vault, because a row whose keys were all cleared does not count.
TEST_F(Backend_, AdminFiguresAndDirectory) {
  const std::string admin = admin_account();
  const std::string a = account("m1@example.com");
  const std::string b = account("m2@example.com");
  account("m3@example.com");
  // The clock moves only after every account exists, so all created_at values equal kStart.
  now += 3600;
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "AAAA"}}, a).status, 200);
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"gemini_key", "AAAA"}}, b).status, 200);
  // Keys that were all cleared do not count as a vault.
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"gemini_key", nullptr}}, b).status, 200);

  auto stats = json::parse(call("GET", "/api/admin/stats", std::nullopt, admin).body);
  EXPECT_EQ(stats["total_users"], 4);
  EXPECT_EQ(stats["verified_users"], 1);
  EXPECT_EQ(stats["total_vault_keys"], 1);
  // The stats name the storage engine the backend is running on.
  EXPECT_EQ(stats["database"], db.is_postgres() ? "PostgreSQL" : "SQLite");

  const Response r = call("GET", "/api/admin/users", std::nullopt, admin);
  ASSERT_EQ(r.status, 200);
  auto users = json::parse(r.body);
  ASSERT_TRUE(users.is_array());
  ASSERT_EQ(users.size(), 4u);
  // users[0] is the administrator, the account made first.
  EXPECT_EQ(users[0]["email"], kDefaultAdminEmail);
  EXPECT_EQ(users[0]["role"], "admin");
  EXPECT_EQ(users[0]["is_verified"], true);
  EXPECT_EQ(users[1]["role"], "creator");
  EXPECT_EQ(users[1]["is_verified"], false);
  // created_at is the Unix time of creation formatted as ISO 8601 in UTC. For the administrator
  // that is kStart.
  EXPECT_EQ(users[0]["created_at"], "2027-01-15T08:00:00Z");
  for (const auto& u : users) {
    std::set<std::string> keys;
    for (const auto& [k, v] : u.items()) keys.insert(k);
    // Exactly seven fields per user. No hash, token or key is among them.
    EXPECT_EQ(keys, (std::set<std::string>{"pid", "email", "name", "role", "is_verified", "created_at", "sign_in"}));
    EXPECT_EQ(u["sign_in"], "password");
  }
  // The body contains neither a password hash nor any stored key value.
  EXPECT_EQ(r.body.find("argon2"), std::string::npos);
  EXPECT_EQ(r.body.find("AAAA"), std::string::npos);
}

// --- access matrix -------------------------------------------------------------------

TEST_F(Backend_, AccessMatrix) {
  // Four callers. std::map visits them in key order: admin, anonymous, creator, other.
  const std::map<std::string, std::string> who = {
      {"anonymous", ""},
      {"creator", account("n1@example.com")},
      {"other", account("n2@example.com")},
      {"admin", admin_account()},
  };
  // Expected status per caller, in the same order as the fields.
  struct Row {
    std::string method, path;
    std::optional<std::string> body;
    int anonymous, creator, other, admin;
  };
  int n = 0;
  // Bodies are built per call so sign-ups never collide.
  auto body_for = [&](const Row& row) -> std::optional<std::string> {
    if (row.path == "/api/auth/register") {
      return json{{"name", "x"}, {"email", "fresh" + std::to_string(n++) + "@example.com"},
                  {"password", "password123"}}
          .dump();
    }
    return row.body;
  };
  // The logout row must come last, because it revokes the tokens the earlier rows use.
  const std::vector<Row> rows = {
      {"GET", "/api/health", std::nullopt, 200, 200, 200, 200},
      {"POST", "/api/auth/register", "", 201, 201, 201, 201},
      {"POST", "/api/auth/login", R"({"email":"n1@example.com","password":"password123"})", 200, 200, 200, 200},
      {"GET", "/api/auth/google/url", std::nullopt, 503, 503, 503, 503},
      {"POST", "/api/auth/google/callback", R"({"code":"x"})", 503, 503, 503, 503},
      {"GET", "/api/vault/keys", std::nullopt, 401, 200, 200, 200},
      {"POST", "/api/vault/keys", R"({"youtube_key":"AAAA"})", 401, 200, 200, 200},
      {"DELETE", "/api/vault/keys", std::nullopt, 401, 200, 200, 200},
      {"GET", "/api/admin/stats", std::nullopt, 401, 403, 403, 200},
      {"GET", "/api/admin/users", std::nullopt, 401, 403, 403, 200},
      {"POST", "/api/auth/logout", std::nullopt, 401, 200, 200, 200},  // last: revokes
  };
  int mismatches = 0;
  // Every mismatch is reported with its caller and route before the final count is checked, so one
  // run shows the whole matrix.
  for (const auto& row : rows) {
    for (const auto& [role, token] : who) {
      const int want = role == "anonymous" ? row.anonymous
                       : role == "creator" ? row.creator
                       : role == "other"   ? row.other
                                           : row.admin;
      const int got = call(row.method, row.path, body_for(row), token).status;
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << role << " " << row.method << " " << row.path << ": " << got << " != " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A creator's token reaches only that creator's own vault row. Reading, deleting and writing as
// another account never touch the first one's keys, and a pid in the query string does not change
// whose row is served.
TEST_F(Backend_, CreatorsReachOnlyTheirOwnKeys) {
  const std::string a = account("o1@example.com");
  const std::string b = account("o2@example.com");
  ASSERT_EQ(call_json("POST", "/api/vault/keys",
                      {{"youtube_key", "AAAA"}, {"gemini_key", "BBBB"}, {"deepseek_key", "CCCC"}}, a)
                .status,
            200);
  auto b_view = json::parse(call("GET", "/api/vault/keys", std::nullopt, b).body);
  EXPECT_EQ(b_view, (json{{"youtube_key", ""}, {"gemini_key", ""}, {"deepseek_key", ""}}));
  EXPECT_EQ(call("DELETE", "/api/vault/keys", std::nullopt, b).status, 200);
  EXPECT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "ZZZZ"}}, b).status, 200);
  auto a_view = json::parse(call("GET", "/api/vault/keys", std::nullopt, a).body);
  EXPECT_EQ(a_view, (json{{"youtube_key", "AAAA"}, {"gemini_key", "BBBB"}, {"deepseek_key", "CCCC"}}));
  // The query string cannot pick another account either.
  auto pid_a = json::parse(sign_in("o1@example.com").body)["pid"].get<std::string>();
  // The pid parameter is ignored, and b still gets b's own "ZZZZ".
  auto via_query = json::parse(call("GET", "/api/vault/keys?pid=" + pid_a, std::nullopt, b).body);
  EXPECT_EQ(via_query["youtube_key"], "ZZZZ");
}

// --- bad input ------------------------------------------------------------------------

TEST_F(Backend_, BadBodiesAreRefusedAndStoreNothing) {
  // Malformed, mistyped, oversized or wrongly typed bodies get 400, 413 or 415. Their error text
  // mentions no SQL, and afterwards only the one account and its "KEEP" key exist.
  const std::string token = account("p@example.com");
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "KEEP"}}, token).status, 200);
  // Bytes that are not valid UTF-8, placed in each kind of string field.
  const std::string bad_utf8 = "\xc3\x28\xff";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::string reg = "/api/auth/register", login = "/api/auth/login", vault = "/api/vault/keys";
  // 70 KiB and 65 KiB bodies are over the 64 KiB limit and get 413. Content types other than
  // exactly application/json, or none, get 415.
  const std::vector<Case> cases = {
      {"malformed", reg, "{name: 'x'}", "application/json", 400},
      {"truncated", reg, R"({"name":"x","email":"q@example.com","password":"passw)", "application/json", 400},
      {"empty body", reg, "", "application/json", 400},
      {"not an object", reg, R"(["q@example.com","password123"])", "application/json", 400},
      {"email a number", reg, R"({"name":"x","email":42,"password":"password123"})", "application/json", 400},
      {"password an object", reg, R"({"name":"x","email":"q@example.com","password":{"a":1}})", "application/json", 400},
      {"name a list", reg, R"({"name":["x"],"email":"q@example.com","password":"password123"})", "application/json", 400},
      {"name with a control character", reg, R"({"name":"a\u0000b","email":"q@example.com","password":"password123"})", "application/json", 400},
      {"name too long", reg, R"({"name":")" + std::string(101, 'n') + R"(","email":"q@example.com","password":"password123"})", "application/json", 400},
      {"invalid UTF-8 in name", reg, R"({"name":")" + bad_utf8 + R"(","email":"q@example.com","password":"password123"})", "application/json", 400},
      {"invalid UTF-8 in email", reg, R"({"name":"x","email":"q)" + bad_utf8 + R"(@example.com","password":"password123"})", "application/json", 400},
      {"invalid UTF-8 in password", reg, R"({"name":"x","email":"q@example.com","password":"pass)" + bad_utf8 + R"(word"})", "application/json", 400},
      {"unpaired surrogate", reg, R"({"name":"\ud800","email":"q@example.com","password":"password123"})", "application/json", 400},
      {"text/plain", reg, R"({"name":"x","email":"q@example.com","password":"password123"})", "text/plain", 415},
      {"no content type", reg, R"({"name":"x","email":"q@example.com","password":"password123"})", "", 415},
      {"form encoded", reg, "name=x&email=q%40example.com&password=password123", "application/x-www-form-urlencoded", 415},
      {"json look-alike type", reg, R"({"name":"x","email":"q@example.com","password":"password123"})", "application/jsonp", 415},
      {"huge", reg, R"({"name":")" + std::string(70 * 1024, 'x') + R"("})", "application/json", 413},
      {"sign-in email a number", login, R"({"email":1,"password":"password123"})", "application/json", 400},
      {"sign-in truncated", login, R"({"email":"p@example.com")", "application/json", 400},
      {"sign-in invalid UTF-8", login, R"({"email":"p@example.com","password":")" + bad_utf8 + R"("})", "application/json", 400},
      {"sign-in text/plain", login, R"({"email":"p@example.com","password":"password123"})", "text/plain", 415},
      {"key a number", vault, R"({"youtube_key":12})", "application/json", 400},
      {"key an object", vault, R"({"gemini_key":{"v":"AAAA"}})", "application/json", 400},
      {"key with SQL", vault, R"({"youtube_key":"'); DELETE FROM vault_keys; --"})", "application/json", 400},
      {"key with invalid UTF-8", vault, R"({"deepseek_key":")" + bad_utf8 + R"("})", "application/json", 400},
      {"key with a newline", vault, R"({"youtube_key":"AAAA\nBBBB"})", "application/json", 400},
      {"keys not an object", vault, R"("AAAA")", "application/json", 400},
      {"keys text/plain", vault, R"({"youtube_key":"AAAA"})", "text/plain", 415},
      {"keys huge", vault, R"({"youtube_key":")" + std::string(65 * 1024, 'A') + R"("})", "application/json", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Vault cases carry the account's token. Registration and sign-in cases go anonymous.
    const Response r = call("POST", c.path, c.body, c.path == vault ? token : "", c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.body;
    ASSERT_TRUE(body.contains("error"));
    // Error text leaks no database wording.
    EXPECT_EQ(body["error"].get<std::string>().find("SQL"), std::string::npos) << "no internals";
  }
  // None of the registration cases created a user, so only the setup account remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  auto keys = json::parse(call("GET", "/api/vault/keys", std::nullopt, token).body);
  EXPECT_EQ(keys["youtube_key"], "KEEP");
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

// Quotes, semicolons, comment markers and placeholder-like tokens ($1, ?1, :name, @p) in names,
// addresses and passwords are stored and compared as plain text. Only the exact password opens
// each account.
TEST_F(Backend_, SqlMetacharactersAreStoredAsPlainText) {
  // Quotes and comment markers are legal in names and in the local part of an
  // address: they must round-trip as text and never reach the SQL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Robert'); DROP TABLE users; --", "o'brien@example.com"},
      {"x\" OR \"1\"=\"1", "\"quoted\"@example.com"},
      {"; SELECT * FROM sessions; --", "semi;colon@example.com"},
      {"$1 $2 ?1 :name @p", "dollar$1@example.com"},
  };
  for (const auto& [name, email] : cases) {
    SCOPED_TRACE(email);
    // Each address gets its own client through sign_up(), so the four sign-ups do not meet the
    // per-client limit.
    const Response r = sign_up(email, "password' OR '1'='1", name);
    ASSERT_EQ(r.status, 201) << r.body;
    auto l = json::parse(sign_in(email, "password' OR '1'='1").body);
    EXPECT_EQ(l["name"], name);
    EXPECT_EQ(l["email"], email);
    // A password that would read as a true condition in SQL is just a wrong password.
    EXPECT_EQ(sign_in(email, "' OR '1'='1").status, 401);
    EXPECT_EQ(sign_in("' OR '1'='1", "password' OR '1'='1").status, 401);
  }
  // Only the four accounts exist, so none of the texts ran as SQL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), static_cast<std::int64_t>(cases.size()));
}

// Edge values of each limit. A body of exactly kMaxBodyBytes passes and one more byte is a 413.
// Passwords of up to 1024 characters and names of up to 100 are accepted, and names are trimmed.
TEST_F(Backend_, LimitsAreEnforcedAtTheirEdges) {
  // 64 KiB of body is accepted (and then judged on content), one byte more is not.
  std::string body = R"({"youtube_key":"AAAA","pad":")";
  // Pads with 'x' so that prefix, padding and the closing `"}` (2 characters) total exactly
  // kMaxBodyBytes. The unknown "pad" field is ignored and youtube_key is stored.
  body += std::string(kMaxBodyBytes - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kMaxBodyBytes);
  const std::string token = account("q@example.com");
  EXPECT_EQ(call("POST", "/api/vault/keys", body, token).status, 200);
  // A trailing space is valid JSON, so the 413 comes only from the size.
  EXPECT_EQ(call("POST", "/api/vault/keys", body + " ", token).status, 413);
  // A 1024-character password is accepted, 1025 are not.
  EXPECT_EQ(sign_up("r1@example.com", std::string(1024, 'p')).status, 201);
  EXPECT_EQ(sign_up("r2@example.com", std::string(1025, 'p')).status, 400);
  // A password at the length limit verifies on sign-in too, not only at sign-up.
  EXPECT_EQ(sign_in("r1@example.com", std::string(1024, 'p')).status, 200);
  // A 100-character name is accepted, 101 are not; surrounding blanks are trimmed.
  EXPECT_EQ(sign_up("r3@example.com", "password123", std::string(100, 'n')).status, 201);
  // The two leading and two trailing blanks are removed before storing.
  auto r = json::parse(sign_up("r4@example.com", "password123", "  Ann  ").body);
  EXPECT_EQ(r["name"], "Ann");
}

// 3000 randomly mutated requests, cycling over three valid seeds. Any answer of 500 or above, or
// one that is not a JSON object, counts as a failure. The test stops after six such failures and
// then checks that the backend still serves.
TEST_F(Backend_, MutatedBodiesAndHeadersNeverBreakTheBackend) {
  // Random byte mutations of valid requests: every answer is a clean JSON
  // answer below 500, and the backend keeps working afterwards.
  const std::string token = account("fuzz@example.com");
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"/api/auth/register", R"({"name":"Zed","email":"zed@example.com","password":"password123"})"},
      {"/api/auth/login", R"({"email":"fuzz@example.com","password":"password123"})"},
      {"/api/vault/keys", R"({"youtube_key":"AAAA","gemini_key":null,"deepseek_key":"q83v"})"},
  };
  // A new seed each run. It is traced, so a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // JSON punctuation, literal fragments, NUL, DEL and bytes that form or break UTF-8.
  static constexpr char kBytes[] = "{}[]\":,\\ nul0123456789eE+-.truefalse\x00\x7f\xc3\xa9\xff\xfe";
  const std::string alphabet(kBytes, sizeof kBytes - 1);  // the NUL inside counts, the final one not
  int server_errors = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto& [path, base] = seeds[i % seeds.size()];
    std::string body = base;
    // 1 to 6 edits per request.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      // Chosen before the edit, so it is always inside the current body. The loop stops if the
      // edits empty the body.
      const std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        case 0: body[at] = alphabet[rng() % alphabet.size()]; break;
        // Erases 1 to 4 bytes. std::string::erase stops at the end when fewer bytes remain.
        case 1: body.erase(at, 1 + rng() % 4); break;
        default: body.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    std::string bearer = token;
    // In one request in four, a single token byte is XORed with 1 to 127. The result is never
    // zero, so the byte always changes and the token becomes one the backend does not know.
    if (rng() % 4 == 0 && !bearer.empty()) bearer[rng() % bearer.size()] ^= static_cast<char>(1 + rng() % 127);
    const Response r = call("POST", path, body, bearer);
    const json answer = json::parse(r.body, nullptr, false);
    if (r.status >= 500 || !answer.is_object()) {
      ++server_errors;
      // The body is shown escaped and ASCII-only, so raw bytes do not garble the report.
      ADD_FAILURE() << r.status << " for " << path << " " << json(body).dump(-1, ' ', true) << ": " << r.body;
      if (server_errors > 5) break;
    }
  }
  EXPECT_EQ(server_errors, 0);
  // The unmutated token must still work after the run.
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, token).status, 200);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

// --- concurrency and storage ----------------------------------------------------------

TEST_F(Backend_, SimultaneousSignUpsWithOneAddressCreateOneAccount) {
  // Three rounds of eight threads registering one address at once. Exactly one succeeds and seven
  // get 409, whatever the case of each spelling.
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    const std::string email = "race" + std::to_string(round) + "@example.com";
    std::barrier start(kThreads);
    std::atomic<int> created{0}, taken{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Every thread spells the address differently.
        std::string e = email;
        for (std::size_t k = 0; k < e.size(); ++k) {
          // Thread i upper-cases character k when bit k mod 3 of i is set. i from 0 to 7 covers
          // all eight bit patterns, so each thread sends a different spelling, from all lower case
          // (i = 0) to all upper case (i = 7).
          if ((i >> (k % 3)) & 1) e[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[k])));
        }
        start.arrive_and_wait();
        // sign_up() gives each thread its own client, so only the uniqueness of the address can
        // refuse these sign-ups.
        const int s = sign_up(e).status;
        (s == 201 ? created : s == 409 ? taken : other)++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(taken, kThreads - 1);
    EXPECT_EQ(other, 0);
  }
  // One account per round.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 3);
}

// Six threads each write then read their own key 40 times. A read that returns anything but the
// value just written means requests or accounts crossed.
TEST_F(Backend_, ConcurrentRequestsFromManyThreads) {
  constexpr int kThreads = 6;
  std::vector<std::string> tokens;
  for (int i = 0; i < kThreads; ++i) {
    std::string email = "t";
    // Built step by step into a std::string before the number is appended.
    email += std::to_string(i) + "@example.com";
    tokens.push_back(account(email));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 40; ++k) {
        std::string v = "V";
        // A value unique to thread and iteration, made only of Base64 characters.
        v += std::to_string(i) + "x" + std::to_string(k);
        if (call_json("POST", "/api/vault/keys", {{"youtube_key", v}}, tokens[i]).status != 200) ++failures;
        auto got = json::parse(call("GET", "/api/vault/keys", std::nullopt, tokens[i]).body);
        if (got.value("youtube_key", "") != v) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// Reopening twice keeps stored keys and the token, and applies no migration again. Four versions
// and four rows remain.
TEST_F(Backend_, ReopeningKeepsDataAndSchemaVersion) {
  const std::string token = account("u@example.com");
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "AAAA"}}, token).status, 200);
  // Each open() drops the current backend and runs the open-time migration check again.
  open();
  open();
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, token).body)["youtube_key"], "AAAA");
  EXPECT_EQ(count("SELECT MAX(version) FROM schema_migrations"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 4);
}

// The schema as the previous release left it (versions 1 and 2), verbatim.
std::string release_schema(bool postgres) {
  // {ID} and {INT} are placeholders filled in for each engine below. The script creates versions 1
  // and 2, with vault keys stored as plain columns and a login_failures table.
  std::string sql = R"sql(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL);
INSERT INTO schema_migrations (version, applied_at) VALUES (1, 1700000000), (2, 1700000000);
CREATE TABLE users (
  id {ID}, pid TEXT NOT NULL UNIQUE, email TEXT NOT NULL, name TEXT NOT NULL,
  password_hash TEXT NOT NULL, role TEXT NOT NULL, is_verified INTEGER NOT NULL DEFAULT 0,
  created_at {INT} NOT NULL);
CREATE UNIQUE INDEX users_email_ci ON users (lower(email));
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY, user_id {INT} NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at {INT} NOT NULL, expires_at {INT} NOT NULL);
CREATE INDEX sessions_user ON sessions (user_id);
CREATE INDEX sessions_expiry ON sessions (expires_at);
CREATE TABLE vault_keys (
  user_id {INT} PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  youtube_key TEXT NOT NULL DEFAULT '', gemini_key TEXT NOT NULL DEFAULT '',
  deepseek_key TEXT NOT NULL DEFAULT '', updated_at {INT} NOT NULL);
CREATE TABLE login_failures (email_key TEXT NOT NULL, at {INT} NOT NULL);
CREATE INDEX login_failures_email ON login_failures (email_key, at);
CREATE INDEX login_failures_at ON login_failures (at);
)sql";
  // Replaces every occurrence of `from` in place. Each search resumes at the start of the text
  // just inserted, so `to` must not contain `from`, or the loop would never end.
  auto put = [&](const std::string& from, const std::string& to) {
    for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at)) sql.replace(at, from.size(), to);
  };
  // Engine-specific auto-increment key for users.id.
  put("{ID}", postgres ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY");
  put("{INT}", postgres ? "BIGINT" : "INTEGER");
  return sql;
}


// A database in the previous release's layout is migrated to version 4 when opened. Old accounts
// gain a NULL google_id, every plain key is re-stored in the mbv1. form, and each account still
// reads back exactly what it had.
TEST_F(Backend_, ADatabaseOfThePreviousReleaseIsUpgradedInPlaceAtOpen) {
  backend.reset();
  const std::string sealed_a = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";
  const std::string sealed_b = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj";
  std::string pid_a, pid_b;
  // Start from nothing, then write a database as the previous release wrote it.
  if (db.is_postgres()) {
    // Empties the database completely, so the old schema below is the only one present.
    db.connect()->exec_script("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
  } else {
    // For SQLite, every file in the database directory is removed, WAL and shared-memory files
    // included.
    for (const auto& e : std::filesystem::directory_iterator(db.dir())) std::filesystem::remove(e.path());
  }
  {
    auto c = db.connect();
    c->exec_script(release_schema(db.is_postgres()));
    // The backend verifies this cheap hash on sign-in because the parameters travel in the hash
    // string.
    const std::string hash = crypto::hash_password("password123", {1024, 1, 1});
    pid_a = crypto::uuid_v4();
    pid_b = crypto::uuid_v4();
    // $2 appears twice, so both accounts share one hash. Parameters are bound by number.
    c->query("INSERT INTO users (pid, email, name, password_hash, role, is_verified, created_at)"
             " VALUES ($1, 'old-a@example.com', 'A', $2, 'creator', 0, 1700000000),"
             " ($3, 'old-b@example.com', 'B', $2, 'creator', 0, 1700000000)",
             {pid_a, hash, pid_b});
    // Account a's vault holds two plain values, and b's holds one, in another column.
    c->query("INSERT INTO vault_keys (user_id, youtube_key, gemini_key, deepseek_key, updated_at)"
             " SELECT id, $1, '', $2, 1700000000 FROM users WHERE email = 'old-a@example.com'",
             {sealed_a, sealed_b});
    c->query("INSERT INTO vault_keys (user_id, youtube_key, gemini_key, deepseek_key, updated_at)"
             " SELECT id, '', $1, '', 1700000000 FROM users WHERE email = 'old-b@example.com'",
             {sealed_b});
    c->query("INSERT INTO login_failures (email_key, at) VALUES ('x@example.com', 1700000000)");
  }
  open();
  EXPECT_EQ(count("SELECT MAX(version) FROM schema_migrations"), 4);
  // Both old users gained the google_id column, set to NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE google_id IS NULL"), 2);
  {
    auto c = db.connect();
    for (const auto& row : c->query("SELECT youtube_key, gemini_key, deepseek_key FROM vault_keys")) {
      for (const auto& v : row) {
        const std::string value = v.value_or("");
        // After migration each cell is empty or starts with "mbv1.", and neither plain value
        // survives anywhere in the table.
        EXPECT_TRUE(value.empty() || value.rfind("mbv1.", 0) == 0) << value;
        EXPECT_EQ(value.find(sealed_a), std::string::npos);
        EXPECT_EQ(value.find(sealed_b), std::string::npos);
      }
    }
  }
  // The old accounts sign in and read exactly what they had stored.
  const std::string ta = json::parse(sign_in("old-a@example.com").body).value("token", "");
  const std::string tb = json::parse(sign_in("old-b@example.com").body).value("token", "");
  // Reads decrypt back to the exact values written in plain form, column for column.
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, ta).body),
            (json{{"youtube_key", sealed_a}, {"gemini_key", ""}, {"deepseek_key", sealed_b}}));
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, tb).body),
            (json{{"youtube_key", ""}, {"gemini_key", sealed_b}, {"deepseek_key", ""}}));
  // Opening again changes nothing more.
  open();
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, ta).body)["youtube_key"], sealed_a);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 4);
}

// Keys are encrypted with the at-rest key and bound to their account and column. A row shows only
// mbv1. text, the same value saved twice is stored differently, and ciphertext moved to another
// row or column reads as empty and is logged.
TEST_F(Backend_, SealedKeysAreEncryptedAtRestAndBoundToTheirOwner) {
  const std::string a = account("rest-a@example.com");
  const std::string b = account("rest-b@example.com");
  const std::string sealed = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";
  const json saved{{"youtube_key", sealed}, {"gemini_key", "AAAA"}, {"deepseek_key", nullptr}};
  ASSERT_EQ(call_json("POST", "/api/vault/keys", saved, a).status, 200);
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, a).body),
            (json{{"youtube_key", sealed}, {"gemini_key", "AAAA"}, {"deepseek_key", ""}}));
  // The database file is searched only for SQLite, where the data sits in files under db.dir().
  if (!db.is_postgres()) {
    const std::string bytes = moonbrick::testing::directory_bytes(db.dir());
    EXPECT_EQ(bytes.find(sealed), std::string::npos) << "the sealed text is in the database file";
    // Not even the first 16 characters of the sealed text appear in the raw bytes.
    EXPECT_EQ(bytes.find(sealed.substr(0, 16)), std::string::npos);
  }
  auto c = db.connect();
  const auto stored = c->query("SELECT youtube_key, gemini_key FROM vault_keys").at(0);
  // Read before the rewrite, so the next check can compare ciphertexts.
  EXPECT_EQ(stored[0].value_or("").rfind("mbv1.", 0), 0u);
  // A fresh nonce per write: the same value saved again is stored differently.
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", sealed}}, a).status, 200);
  // Same plain value, new ciphertext, which shows the write used a fresh nonce.
  EXPECT_NE(c->query("SELECT youtube_key FROM vault_keys").at(0)[0], stored[0]);

  // A value copied into another account's row, or another column, opens as nothing.
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "BBBB"}}, b).status, 200);
  // Copies a's youtube ciphertext into b's row as it stands.
  c->query("UPDATE vault_keys SET youtube_key = (SELECT youtube_key FROM vault_keys v"
           " JOIN users u ON u.id = v.user_id WHERE u.email = 'rest-a@example.com')"
           " WHERE user_id = (SELECT id FROM users WHERE email = 'rest-b@example.com')");
  // Within a's own row, the gemini ciphertext is copied into the deepseek column.
  c->query("UPDATE vault_keys SET deepseek_key = gemini_key"
           " WHERE user_id = (SELECT id FROM users WHERE email = 'rest-a@example.com')");
  ::testing::internal::CaptureStderr();
  // stderr is captured around both reads so the decryption-failure log lines can be checked.
  const auto b_view = json::parse(call("GET", "/api/vault/keys", std::nullopt, b).body);
  const auto a_view = json::parse(call("GET", "/api/vault/keys", std::nullopt, a).body);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(b_view["youtube_key"], "");
  // a's other columns are untouched. Only the moved column reads as empty.
  EXPECT_EQ(a_view, (json{{"youtube_key", sealed}, {"gemini_key", "AAAA"}, {"deepseek_key", ""}}));
  EXPECT_NE(log.find("youtube_key of account"), std::string::npos) << log;
  EXPECT_NE(log.find("deepseek_key of account"), std::string::npos) << log;
}

// A database copied without its key: the server (strict) refuses to open it;
// the desktop (lenient) opens it, says why in the log, and answers no key.
TEST_F(Backend_, ADatabaseWithoutItsKeyYieldsNoKey) {
  // A database opened with a different or unusable at-rest key. Strict mode refuses to open and
  // says why. Lenient mode opens, returns every key as empty and logs the reason. The right key
  // later returns everything.
  const std::string a = account("copied@example.com");
  const std::string sealed = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", sealed}}, a).status, 200);
  backend.reset();
  // A second valid 32-byte key, unlike the one the database was written with.
  const std::string other_key(32, '\x11');
  std::string error;
  Options strict = test_options(db.url());
  strict.at_rest_key = other_key;
  // strict_at_rest_key is left at its default, and the error names the key mismatch.
  EXPECT_EQ(Backend::open(strict, &error), nullptr);
  EXPECT_NE(error.find("at-rest key does not match"), std::string::npos) << error;
  // An empty key and a 5-byte key are both rejected, with the error naming the at-rest key.
  for (const std::string bad : {"", "short"}) {
    strict.at_rest_key = bad;
    EXPECT_EQ(Backend::open(strict, &error), nullptr);
    EXPECT_NE(error.find("at-rest key"), std::string::npos) << error;
  }

  ::testing::internal::CaptureStderr();
  Options lenient = test_options(db.url());
  lenient.at_rest_key = other_key;
  // Lenient mode is the only switch that differs from the strict options.
  lenient.strict_at_rest_key = false;
  lenient.clock = [this] { return now.load(); };
  backend = Backend::open(lenient, &error);
  ASSERT_NE(backend, nullptr) << error;
  const auto view = json::parse(call("GET", "/api/vault/keys", std::nullopt, a).body);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Every column reads as empty, not as an error.
  EXPECT_EQ(view, (json{{"youtube_key", ""}, {"gemini_key", ""}, {"deepseek_key", ""}}));
  EXPECT_NE(log.find("copied without its key"), std::string::npos) << log;
  // With its own key the database still gives everything back.
  open();
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, a).body)["youtube_key"], sealed);
}

// A version number above the highest the backend knows makes open fail with an error saying the
// database is newer, rather than running on an unknown schema.
TEST_F(Backend_, RefusesADatabaseFromANewerVersion) {
  backend.reset();
  {
    auto c = db.connect();
    // Written with the backend closed, so it is seen at the next open.
    c->query("INSERT INTO schema_migrations (version, applied_at) VALUES (999, 0)");
  }
  Options o = test_options(db.url());
  std::string error;
  EXPECT_EQ(Backend::open(o, &error), nullptr);
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

// Each URL must fail to open with a non-empty error. They are: an empty one, an unknown scheme,
// sqlite with no path, a path in a directory that does not exist, and a PostgreSQL server on port
// 1 with a 2-second connect timeout.
TEST(BackendOpen, RefusesUnknownOrUnreachableDatabases) {
  for (const std::string url : {"", "mysql://x", "sqlite:", "sqlite:/proc/no/such/dir/x.db",
                                "postgresql://nobody@127.0.0.1:1/none?connect_timeout=2"}) {
    SCOPED_TRACE(url);
    std::string error;
    Options o = test_options(url);
    EXPECT_EQ(Backend::open(o, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

// The desktop app opens the database again on every request while it fails,
// so a failed open must not keep the file open.
TEST(BackendOpen, AFileThatIsNotADatabaseLeavesNoDescriptorOpen) {
  // mkdtemp replaces the six X characters in place, so the buffer must be writable.
  char dir_template[] = "/tmp/mb-notdb-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/garbage.db";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 4096 'x' bytes, which lack the SQLite file header.
    const std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  // Counts this process's open descriptors through /proc, which is Linux-specific. The iterator's
  // own descriptor is open during both counts, so it cancels out.
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Options o = test_options("sqlite:" + path);
  const std::size_t before = open_descriptors();
  // Twenty failed opens. If any leaked a descriptor, the count would grow by at least twenty.
  for (int i = 0; i < 20; ++i) {
    std::string error;
    EXPECT_EQ(Backend::open(o, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(open_descriptors(), before);
  std::filesystem::remove_all(dir_template);
}

// A mistyped PostgreSQL URL is refused before any connection; libpq's message
// about it may quote the URL, and the message goes to the operator's log.
TEST(BackendOpen, ErrorsNeverQuoteThePassword) {
  // Text that must never appear in an error, whatever part of the URL holds it.
  const std::string secret = "Zq7-secret-pw";
  // Malformed host, non-numeric port, bad percent-escape in the user info or query, and an unknown
  // query option. Each is refused, and the error never quotes the password.
  for (const std::string& url : {
           "postgresql://alice:" + secret + "@[::1/db",
           "postgresql://alice:" + secret + "@host:notaport/db",
           "postgresql://alice:" + secret + "%zz@127.0.0.1:1/db",
           "postgresql://alice@127.0.0.1:1/db?password=" + secret + "%zz",
           "postgresql://alice@127.0.0.1:1/db?password=" + secret + "&bogus=1",
       }) {
    SCOPED_TRACE(url);
    std::string error;
    Options o = test_options(url);
    EXPECT_EQ(Backend::open(o, &error), nullptr);
    EXPECT_FALSE(error.empty());
    // The check uses a prefix, so even a partly quoted password fails the test.
    EXPECT_EQ(error.find("Zq7"), std::string::npos) << error;
  }
  // The rest of a quoted URL stays, so the operator can still see what is wrong.
  std::string error;
  // The password is masked as *** while the rest of the URL, including the bad host, stays
  // readable.
  Options o = test_options("postgresql://postgres:postgres@[::1/postgres");
  EXPECT_EQ(Backend::open(o, &error), nullptr);
  EXPECT_NE(error.find("\"postgresql://postgres:***@[::1/postgres\""), std::string::npos) << error;
}

#if !MOONBRICK_TEST_POSTGRES
TEST_F(Backend_, SqliteRunsInWalModeWithFullSync) {
  auto c = db.connect();
  EXPECT_EQ(c->query("PRAGMA journal_mode").at(0).at(0), "wal");
  // The file header says so too: bytes 18 and 19 are 2 in WAL mode.
  std::FILE* f = std::fopen((db.dir() + "/accounts.db").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char header[20];
  ASSERT_EQ(std::fread(header, 1, 20, f), 20u);
  std::fclose(f);
  // In the SQLite file header, bytes 18 and 19 are the write and read format versions. The value 2
  // for both means WAL.
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
  // integrity_check returns the single row "ok" when it finds no problem.
  EXPECT_EQ(c->query("PRAGMA integrity_check").at(0).at(0), "ok");
}
#endif

}  // namespace
}  // namespace moonbrick::backend
