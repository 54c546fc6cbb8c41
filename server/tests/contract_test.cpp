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
#include "test_db.hpp"

namespace moonbrick::backend {
namespace {

using nlohmann::json;
using testing::TestDatabase;

constexpr std::int64_t kStart = 1'800'000'000;  // 2027-01-15
constexpr std::int64_t kDay = 24 * 60 * 60;

std::string header_of(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

class Backend_ : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open(const std::string& admin_email = "") {
    backend.reset();
    Options o;
    o.database = db.url();
    o.admin_email = admin_email;
    o.clock = [this] { return now.load(); };
    // Cheap hashes keep the suite fast; the product cost has its own test.
    o.argon2_memory_kib = 1024;
    o.argon2_iterations = 1;
    o.argon2_lanes = 1;
    std::string error;
    backend = Backend::open(o, &error);
    ASSERT_NE(backend, nullptr) << error;
  }

  Response call(const std::string& method, const std::string& path,
                const std::optional<std::string>& body = std::nullopt, const std::string& token = "",
                const std::string& content_type = "application/json") {
    Request req{method, path, {}, body.value_or("")};
    if (body && !content_type.empty()) req.headers.emplace_back("Content-Type", content_type);
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    return backend->handle(req);
  }

  Response call_json(const std::string& method, const std::string& path, const json& body,
                     const std::string& token = "") {
    return call(method, path, body.dump(), token);
  }

  Response sign_up(const std::string& email, const std::string& password = "password123",
                   const std::string& name = "Test User") {
    return call_json("POST", "/api/auth/register",
                     {{"name", name}, {"email", email}, {"password", password}});
  }

  Response sign_in(const std::string& email, const std::string& password = "password123") {
    return call_json("POST", "/api/auth/login", {{"email", email}, {"password", password}});
  }

  std::string account(const std::string& email, const std::string& password = "password123") {
    auto r = sign_up(email, password);
    EXPECT_EQ(r.status, 201) << r.body;
    auto l = sign_in(email, password);
    EXPECT_EQ(l.status, 200) << l.body;
    return json::parse(l.body).value("token", "");
  }

  std::int64_t count(const std::string& sql) {
    auto c = db.connect();
    return std::stoll(c->query(sql).at(0).at(0).value_or("-1"));
  }

  TestDatabase db;
  std::atomic<std::int64_t> now{kStart};
  std::unique_ptr<Backend> backend;
};

// --- contract table ----------------------------------------------------------

struct Step {
  const char* what;
  std::string method;
  std::string path;
  std::string who;  // "", "alice", "admin", "stale" (a signed-out token)
  std::optional<std::string> body;
  int status;
  json expect;  // fields the answer must carry with these values; {"error": true} = any error text
};

TEST_F(Backend_, ContractTable) {
  std::map<std::string, std::string> tokens;
  tokens["admin"] = account(kDefaultAdminEmail);
  tokens["alice"] = account("alice@example.com");
  tokens["stale"] = json::parse(sign_in("alice@example.com").body)["token"];
  ASSERT_EQ(call("POST", "/api/auth/logout", std::nullopt, tokens["stale"]).status, 200);

  const std::string sealed = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";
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
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const std::string token = s.who.empty() ? "" : tokens.at(s.who);
    const Response r = call(s.method, s.path, s.body, token);
    EXPECT_EQ(r.status, s.status) << r.body;
    EXPECT_EQ(header_of(r, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff");
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << r.body;
    for (const auto& [k, v] : s.expect.items()) {
      ASSERT_TRUE(body.contains(k)) << k << " missing in " << r.body;
      if (k == "error") {
        EXPECT_TRUE(body[k].is_string() && !body[k].get<std::string>().empty()) << r.body;
      } else {
        EXPECT_EQ(body[k], v) << k;
      }
    }
    if (s.status >= 400) {
      EXPECT_EQ(body.size(), 1u) << "errors carry only their text: " << r.body;
    }
    if (s.status == 405) {
      EXPECT_FALSE(header_of(r, "Allow").empty());
    }
  }
}

TEST_F(Backend_, SignInAnswerCarriesFreshTokenAndUserFields) {
  ASSERT_EQ(sign_up("Carol@Example.com", "password123", "Carol").status, 201);
  const auto a = json::parse(sign_in("carol@example.com").body);
  const auto b = json::parse(sign_in("CAROL@example.com").body);
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"token", "pid", "email", "name", "role"}));
  EXPECT_TRUE(std::regex_match(a["token"].get<std::string>(), std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(std::regex_match(
      a["pid"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(a["email"], "Carol@Example.com");  // as registered
  EXPECT_EQ(a["name"], "Carol");
  EXPECT_EQ(a["role"], "creator");
  EXPECT_NE(a["token"], b["token"]) << "every sign-in issues a new token";
  EXPECT_EQ(a["pid"], b["pid"]);
  // Both tokens work side by side.
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, a["token"]).status, 200);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, b["token"]).status, 200);
}

TEST_F(Backend_, TokensAreStoredOnlyAsTheirSha256) {
  const std::string token = account("dave@example.com");
  auto c = db.connect();
  auto rows = c->query("SELECT token_hash FROM sessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), crypto::sha256_hex(token));
  EXPECT_TRUE(c->query("SELECT 1 FROM sessions WHERE token_hash = $1", {token}).empty());
}

TEST_F(Backend_, LogoutRevokesOnlyThatToken) {
  ASSERT_EQ(sign_up("erin@example.com").status, 201);
  const std::string first = json::parse(sign_in("erin@example.com").body)["token"];
  const std::string second = json::parse(sign_in("erin@example.com").body)["token"];
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, first).status, 200);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, first).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, first).status, 401);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, second).status, 200);
}

TEST_F(Backend_, TokensExpireAfterNinetyDays) {
  const std::string token = account("frank@example.com");
  now += 90 * kDay - 1;
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, token).status, 200);
  now += 1;
  const Response r = call("GET", "/api/vault/keys", std::nullopt, token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(header_of(r, "WWW-Authenticate"), "Bearer");
  // A new sign-in works again.
  EXPECT_EQ(sign_in("frank@example.com").status, 200);
}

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
    Request req{"GET", "/api/vault/keys", {{name, value}}, ""};
    EXPECT_EQ(backend->handle(req).status, 401);
  }
  // The scheme and header name ignore case.
  Request ok{"GET", "/api/vault/keys", {{"authorization", "bearer " + token}}, ""};
  EXPECT_EQ(backend->handle(ok).status, 200);
}

// --- sign-in throttle and uniform failures ---------------------------------------

TEST_F(Backend_, UnknownAccountAndWrongPasswordAnswerAlike) {
  ASSERT_EQ(sign_up("hank@example.com").status, 201);
  const Response wrong = sign_in("hank@example.com", "not-the-password");
  const Response unknown = sign_in("nobody@example.com", "not-the-password");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.status, unknown.status);
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(wrong.headers, unknown.headers);
}

TEST_F(Backend_, AGoogleAccountHasNoPasswordThatSignsIn) {
  // An account that signs in through Google keeps an empty password hash: no
  // password, not even the empty one, opens it, and the refusal is the one an
  // unknown account gets.
  ASSERT_EQ(sign_up("gina@example.com").status, 201);
  db.connect()->query("UPDATE users SET password_hash = '', google_id = 'https://accounts.google.com 42'");
  for (const char* password : {"password123", "", "x"}) {
    const Response r = call_json("POST", "/api/auth/login", {{"email", "gina@example.com"}, {"password", password}});
    const Response unknown =
        call_json("POST", "/api/auth/login", {{"email", "nobody@example.com"}, {"password", password}});
    EXPECT_EQ(r.status, 401) << password;
    EXPECT_EQ(r.body, unknown.body);
  }
  const json users = json::parse(call("GET", "/api/admin/users", std::nullopt, account(kDefaultAdminEmail)).body);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["sign_in"], "google");
}

TEST_F(Backend_, TenFailuresWithinFifteenMinutesThrottleTheAccount) {
  ASSERT_EQ(sign_up("ivy@example.com").status, 201);
  ASSERT_EQ(sign_up("other@example.com").status, 201);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sign_in("ivy@example.com", "wrong-password").status, 401) << i;
    now += 60;  // ten failures over nine minutes
  }
  // The right password does not get through, in any letter case.
  Response r = sign_in("IVY@example.com");
  EXPECT_EQ(r.status, 429);
  EXPECT_TRUE(json::parse(r.body).contains("error"));
  const int retry = std::stoi(header_of(r, "Retry-After"));
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 15 * 60);
  // Other accounts are not affected.
  EXPECT_EQ(sign_in("other@example.com").status, 200);
  // Once the oldest failure leaves the window, one attempt is allowed again.
  now += retry - 1;
  EXPECT_EQ(sign_in("ivy@example.com").status, 429);
  now += 1;
  EXPECT_EQ(sign_in("ivy@example.com").status, 200);
  // A success clears the count: nine new failures do not throttle.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sign_in("ivy@example.com", "nope-nope").status, 401);
  EXPECT_EQ(sign_in("ivy@example.com").status, 200);
}

TEST_F(Backend_, FailuresOlderThanTheWindowDoNotCount) {
  ASSERT_EQ(sign_up("jack@example.com").status, 201);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sign_in("jack@example.com", "wrong-password").status, 401);
  now += 15 * 60;
  EXPECT_EQ(sign_in("jack@example.com", "wrong-password").status, 401);
  EXPECT_EQ(sign_in("jack@example.com").status, 200);
}

TEST_F(Backend_, UnknownAddressesAreThrottledLikeAccounts) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sign_in("ghost@example.com", "guess-guess").status, 401);
  EXPECT_EQ(sign_in("ghost@example.com", "guess-guess").status, 429);
}

TEST_F(Backend_, AddressesWithControlCharactersMatchNoAccount) {
  ASSERT_EQ(sign_up("nul@example.com").status, 201);
  for (const std::string& email : {std::string("nul@example.com\0tail", 20), std::string("nul@example.com\n"),
                                  std::string("\tnul@example.com")}) {
    SCOPED_TRACE(json(email).dump());
    const Response r = sign_in(email);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.body, sign_in("nobody@example.com").body);
  }
  EXPECT_EQ(sign_in("nul@example.com").status, 200);
}

TEST_F(Backend_, SignInSweepsExpiredSessionsAndOldFailures) {
  const std::string old_token = account("sweep@example.com");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in("gone@example.com", "wrong-password").status, 401);
  now += 90 * kDay;
  ASSERT_EQ(sign_up("fresh@example.com").status, 201);
  EXPECT_EQ(sign_in("fresh@example.com", "wrong-password").status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM login_failures"), 1);
  EXPECT_EQ(sign_in("fresh@example.com").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1) << "only the new session is left";
  EXPECT_EQ(count("SELECT COUNT(*) FROM login_failures"), 0);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, old_token).status, 401);
}

// --- passwords -----------------------------------------------------------------

TEST_F(Backend_, ProductCostIsArgon2idAtLeastOwaspMinimum) {
  backend.reset();
  Options o;
  o.database = db.url();
  EXPECT_GE(o.argon2_memory_kib, 19456u);
  EXPECT_GE(o.argon2_iterations, 2u);
  EXPECT_GE(o.argon2_lanes, 1u);
  backend = Backend::open(o);
  ASSERT_NE(backend, nullptr);
  ASSERT_EQ(sign_up("kim@example.com", "a fine pass phrase").status, 201);
  auto c = db.connect();
  const std::string stored = c->query("SELECT password_hash FROM users").at(0).at(0).value_or("");
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << stored;
  EXPECT_EQ(stored.find("a fine pass phrase"), std::string::npos);
  EXPECT_EQ(sign_in("kim@example.com", "a fine pass phrase").status, 200);
}

TEST_F(Backend_, EqualPasswordsGetDifferentSalts) {
  ASSERT_EQ(sign_up("l1@example.com", "same password").status, 201);
  ASSERT_EQ(sign_up("l2@example.com", "same password").status, 201);
  auto c = db.connect();
  auto rows = c->query("SELECT password_hash FROM users ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][0], rows[1][0]);
}

// --- administrator --------------------------------------------------------------

TEST_F(Backend_, AdministratorAddressIgnoresCaseAndCanBeConfigured) {
  ASSERT_EQ(sign_up("Admin@MoonBrick.Video").status, 201);
  EXPECT_EQ(json::parse(sign_in("admin@moonbrick.video").body)["role"], "admin");

  open("Boss@Example.com");
  ASSERT_EQ(sign_up("boss@example.COM").status, 201);
  EXPECT_EQ(json::parse(sign_in("boss@example.com").body)["role"], "admin");
  // The default address is just an address once another is configured.
  ASSERT_EQ(sign_up("admin2@moonbrick.video").status, 201);
  EXPECT_EQ(json::parse(sign_in("admin2@moonbrick.video").body)["role"], "creator");

  ::setenv("ADMIN_EMAIL", "env-admin@example.com", 1);
  open();
  ::unsetenv("ADMIN_EMAIL");
  ASSERT_EQ(sign_up("ENV-admin@example.com").status, 201);
  EXPECT_EQ(json::parse(sign_in("env-admin@example.com").body)["role"], "admin");
}

TEST_F(Backend_, AdminFiguresAndDirectory) {
  const std::string admin = account(kDefaultAdminEmail);
  const std::string a = account("m1@example.com");
  const std::string b = account("m2@example.com");
  account("m3@example.com");
  now += 3600;
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "AAAA"}}, a).status, 200);
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"gemini_key", "AAAA"}}, b).status, 200);
  // Keys that were all cleared do not count as a vault.
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"gemini_key", nullptr}}, b).status, 200);

  auto stats = json::parse(call("GET", "/api/admin/stats", std::nullopt, admin).body);
  EXPECT_EQ(stats["total_users"], 4);
  EXPECT_EQ(stats["verified_users"], 1);
  EXPECT_EQ(stats["total_vault_keys"], 1);
  EXPECT_EQ(stats["database"], db.is_postgres() ? "PostgreSQL" : "SQLite");

  const Response r = call("GET", "/api/admin/users", std::nullopt, admin);
  ASSERT_EQ(r.status, 200);
  auto users = json::parse(r.body);
  ASSERT_TRUE(users.is_array());
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0]["email"], kDefaultAdminEmail);
  EXPECT_EQ(users[0]["role"], "admin");
  EXPECT_EQ(users[0]["is_verified"], true);
  EXPECT_EQ(users[1]["role"], "creator");
  EXPECT_EQ(users[1]["is_verified"], false);
  EXPECT_EQ(users[0]["created_at"], "2027-01-15T08:00:00Z");
  for (const auto& u : users) {
    std::set<std::string> keys;
    for (const auto& [k, v] : u.items()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"pid", "email", "name", "role", "is_verified", "created_at", "sign_in"}));
    EXPECT_EQ(u["sign_in"], "password");
  }
  EXPECT_EQ(r.body.find("argon2"), std::string::npos);
  EXPECT_EQ(r.body.find("AAAA"), std::string::npos);
}

// --- access matrix -------------------------------------------------------------------

TEST_F(Backend_, AccessMatrix) {
  const std::map<std::string, std::string> who = {
      {"anonymous", ""},
      {"creator", account("n1@example.com")},
      {"other", account("n2@example.com")},
      {"admin", account(kDefaultAdminEmail)},
  };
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
  auto via_query = json::parse(call("GET", "/api/vault/keys?pid=" + pid_a, std::nullopt, b).body);
  EXPECT_EQ(via_query["youtube_key"], "ZZZZ");
}

// --- bad input ------------------------------------------------------------------------

TEST_F(Backend_, BadBodiesAreRefusedAndStoreNothing) {
  const std::string token = account("p@example.com");
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "KEEP"}}, token).status, 200);
  const std::string bad_utf8 = "\xc3\x28\xff";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::string reg = "/api/auth/register", login = "/api/auth/login", vault = "/api/vault/keys";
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
    const Response r = call("POST", c.path, c.body, c.path == vault ? token : "", c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.body;
    ASSERT_TRUE(body.contains("error"));
    EXPECT_EQ(body["error"].get<std::string>().find("SQL"), std::string::npos) << "no internals";
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  auto keys = json::parse(call("GET", "/api/vault/keys", std::nullopt, token).body);
  EXPECT_EQ(keys["youtube_key"], "KEEP");
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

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
    const Response r = sign_up(email, "password' OR '1'='1", name);
    ASSERT_EQ(r.status, 201) << r.body;
    auto l = json::parse(sign_in(email, "password' OR '1'='1").body);
    EXPECT_EQ(l["name"], name);
    EXPECT_EQ(l["email"], email);
    EXPECT_EQ(sign_in(email, "' OR '1'='1").status, 401);
    EXPECT_EQ(sign_in("' OR '1'='1", "password' OR '1'='1").status, 401);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), static_cast<std::int64_t>(cases.size()));
}

TEST_F(Backend_, LimitsAreEnforcedAtTheirEdges) {
  // 64 KiB of body is accepted (and then judged on content), one byte more is not.
  std::string body = R"({"youtube_key":"AAAA","pad":")";
  body += std::string(kMaxBodyBytes - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kMaxBodyBytes);
  const std::string token = account("q@example.com");
  EXPECT_EQ(call("POST", "/api/vault/keys", body, token).status, 200);
  EXPECT_EQ(call("POST", "/api/vault/keys", body + " ", token).status, 413);
  // A 1024-character password is accepted, 1025 are not.
  EXPECT_EQ(sign_up("r1@example.com", std::string(1024, 'p')).status, 201);
  EXPECT_EQ(sign_up("r2@example.com", std::string(1025, 'p')).status, 400);
  EXPECT_EQ(sign_in("r1@example.com", std::string(1024, 'p')).status, 200);
  // A 100-character name is accepted, 101 are not; surrounding blanks are trimmed.
  EXPECT_EQ(sign_up("r3@example.com", "password123", std::string(100, 'n')).status, 201);
  auto r = json::parse(sign_up("r4@example.com", "password123", "  Ann  ").body);
  EXPECT_EQ(r["name"], "Ann");
}

TEST_F(Backend_, MutatedBodiesAndHeadersNeverBreakTheBackend) {
  // Random byte mutations of valid requests: every answer is a clean JSON
  // answer below 500, and the backend keeps working afterwards.
  const std::string token = account("fuzz@example.com");
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"/api/auth/register", R"({"name":"Zed","email":"zed@example.com","password":"password123"})"},
      {"/api/auth/login", R"({"email":"fuzz@example.com","password":"password123"})"},
      {"/api/vault/keys", R"({"youtube_key":"AAAA","gemini_key":null,"deepseek_key":"q83v"})"},
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  static constexpr char kBytes[] = "{}[]\":,\\ nul0123456789eE+-.truefalse\x00\x7f\xc3\xa9\xff\xfe";
  const std::string alphabet(kBytes, sizeof kBytes - 1);  // the NUL inside counts, the final one not
  int server_errors = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto& [path, base] = seeds[i % seeds.size()];
    std::string body = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      const std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        case 0: body[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: body.erase(at, 1 + rng() % 4); break;
        default: body.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    std::string bearer = token;
    if (rng() % 4 == 0 && !bearer.empty()) bearer[rng() % bearer.size()] ^= static_cast<char>(1 + rng() % 127);
    const Response r = call("POST", path, body, bearer);
    const json answer = json::parse(r.body, nullptr, false);
    if (r.status >= 500 || !answer.is_object()) {
      ++server_errors;
      ADD_FAILURE() << r.status << " for " << path << " " << json(body).dump(-1, ' ', true) << ": " << r.body;
      if (server_errors > 5) break;
    }
  }
  EXPECT_EQ(server_errors, 0);
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, token).status, 200);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

// --- concurrency and storage ----------------------------------------------------------

TEST_F(Backend_, SimultaneousSignUpsWithOneAddressCreateOneAccount) {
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
          if ((i >> (k % 3)) & 1) e[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[k])));
        }
        start.arrive_and_wait();
        const int s = sign_up(e).status;
        (s == 201 ? created : s == 409 ? taken : other)++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(taken, kThreads - 1);
    EXPECT_EQ(other, 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 3);
}

TEST_F(Backend_, ConcurrentRequestsFromManyThreads) {
  constexpr int kThreads = 6;
  std::vector<std::string> tokens;
  for (int i = 0; i < kThreads; ++i) {
    std::string email = "t";
    email += std::to_string(i) + "@example.com";
    tokens.push_back(account(email));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 40; ++k) {
        std::string v = "V";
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

TEST_F(Backend_, ReopeningKeepsDataAndSchemaVersion) {
  const std::string token = account("u@example.com");
  ASSERT_EQ(call_json("POST", "/api/vault/keys", {{"youtube_key", "AAAA"}}, token).status, 200);
  open();
  open();
  EXPECT_EQ(json::parse(call("GET", "/api/vault/keys", std::nullopt, token).body)["youtube_key"], "AAAA");
  EXPECT_EQ(count("SELECT MAX(version) FROM schema_migrations"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 3);
}

TEST_F(Backend_, AnOlderSchemaIsUpgradedAtOpen) {
  const std::string token = account("v1@example.com");
  backend.reset();
  {
    // Roll the file back to version 1.
    auto c = db.connect();
    c->exec_script("DROP TABLE oauth_flows");
    c->exec_script("DROP INDEX users_google_id");
    c->exec_script("ALTER TABLE users DROP COLUMN google_id");
    c->exec_script("DROP INDEX login_failures_at");
    c->query("DELETE FROM schema_migrations WHERE version >= 2");
  }
  open();
  EXPECT_EQ(count("SELECT MAX(version) FROM schema_migrations"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_flows"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE google_id IS NULL"), 1);
  auto c = db.connect();
  const std::string has_index =
      db.is_postgres() ? "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'login_failures_at'"
                       : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'login_failures_at'";
  EXPECT_EQ(c->query(has_index).at(0).at(0), "1");
  EXPECT_EQ(call("GET", "/api/vault/keys", std::nullopt, token).status, 200);
}

TEST_F(Backend_, RefusesADatabaseFromANewerVersion) {
  backend.reset();
  {
    auto c = db.connect();
    c->query("INSERT INTO schema_migrations (version, applied_at) VALUES (999, 0)");
  }
  Options o;
  o.database = db.url();
  std::string error;
  EXPECT_EQ(Backend::open(o, &error), nullptr);
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(BackendOpen, RefusesUnknownOrUnreachableDatabases) {
  for (const std::string url : {"", "mysql://x", "sqlite:", "sqlite:/proc/no/such/dir/x.db",
                                "postgresql://nobody@127.0.0.1:1/none?connect_timeout=2"}) {
    SCOPED_TRACE(url);
    std::string error;
    Options o;
    o.database = url;
    EXPECT_EQ(Backend::open(o, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

// The desktop app opens the database again on every request while it fails,
// so a failed open must not keep the file open.
TEST(BackendOpen, AFileThatIsNotADatabaseLeavesNoDescriptorOpen) {
  char dir_template[] = "/tmp/mb-notdb-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/garbage.db";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Options o;
  o.database = "sqlite:" + path;
  const std::size_t before = open_descriptors();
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
  const std::string secret = "Zq7-secret-pw";
  for (const std::string& url : {
           "postgresql://alice:" + secret + "@[::1/db",
           "postgresql://alice:" + secret + "@host:notaport/db",
           "postgresql://alice:" + secret + "%zz@127.0.0.1:1/db",
           "postgresql://alice@127.0.0.1:1/db?password=" + secret + "%zz",
           "postgresql://alice@127.0.0.1:1/db?password=" + secret + "&bogus=1",
       }) {
    SCOPED_TRACE(url);
    std::string error;
    Options o;
    o.database = url;
    EXPECT_EQ(Backend::open(o, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("Zq7"), std::string::npos) << error;
  }
  // The rest of a quoted URL stays, so the operator can still see what is wrong.
  std::string error;
  Options o;
  o.database = "postgresql://postgres:postgres@[::1/postgres";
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
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
  EXPECT_EQ(c->query("PRAGMA integrity_check").at(0).at(0), "ok");
}
#endif

}  // namespace
}  // namespace moonbrick::backend
