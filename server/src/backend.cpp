// Routes, validation and the account, session and vault rules of the backend.
// Every answer is JSON; every failure is {"error": "..."} with a fixed text, so
// database or library messages never reach a client.
#include <moonbrick/backend.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <variant>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "crypto.hpp"
#include "db.hpp"
#include "google_signin.hpp"

namespace moonbrick::backend {
namespace {

using nlohmann::json;

constexpr std::int64_t kSessionSeconds = 90LL * 24 * 60 * 60;
constexpr std::size_t kMinPasswordChars = 8;
constexpr std::size_t kMaxPasswordChars = 1024;
constexpr std::size_t kMaxEmailChars = 254;
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxSealedChars = 4096;
constexpr std::size_t kMaxTokenChars = 512;
constexpr const char* kVaultFields[] = {"youtube_key", "gemini_key", "deepseek_key"};
// A Google sign-in must come back within this time of asking for the consent page.
constexpr std::int64_t kOAuthFlowSeconds = 10 * 60;
constexpr std::size_t kMaxOAuthCodeChars = 2048;
constexpr std::size_t kMaxOAuthStateChars = 256;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Code points of a UTF-8 text (the JSON reader has already rejected invalid UTF-8).
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool has_control_chars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string iso8601(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Response json_response(int status, const json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Response error_response(int status, std::string_view text) {
  return json_response(status, json{{"error", text}});
}

std::optional<std::string_view> header(const Request& req, std::string_view name) {
  for (const auto& [k, v] : req.headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_email(std::string_view e) {
  if (e.size() < 3 || utf8_length(e) > kMaxEmailChars || has_control_chars(e)) return false;
  if (e.find_first_of(" \t") != std::string_view::npos) return false;
  const auto at = e.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == e.size()) return false;
  if (e.substr(0, at).find('@') != std::string_view::npos) return false;
  return true;
}

bool valid_sealed(std::string_view s) {
  if (s.size() > kMaxSealedChars) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  });
}

// --- throttling -------------------------------------------------------------
//
// Counters per bucket live in the database, so several servers sharing one
// PostgreSQL database throttle as one. A bucket counts hits in a window that
// starts with its first hit; at `limit` hits it refuses until the window ends.
// Failure buckets also back off: from the `free`-th failure on, each failure
// blocks the bucket for `base` seconds, doubled per further failure, at most `cap`.
struct ThrottleRule {
  std::string_view kind;
  std::int64_t window;
  std::int64_t limit;
  std::int64_t free = 0;
  std::int64_t base = 0;
  std::int64_t cap = 0;
};

// Failed sign-ins for one address from one client: the owner signing in from
// elsewhere never meets a stranger's failures.
constexpr ThrottleRule kPairFailures{"pair", 15 * 60, 10, 5, 2, 15 * 60};
// Failed sign-ins from one client, whatever the address (password spraying).
constexpr ThrottleRule kClientFailures{"client-failures", 15 * 60, 50, 10, 1, 5 * 60};
// Failed sign-ins for one address from everywhere. Past the limit only clients
// that have already failed for the address are refused, so a distributed guess
// gets one try per client while the owner still gets in.
constexpr ThrottleRule kAddressFailures{"address", 15 * 60, 50};
// Every sign-in and every sign-up from one client.
constexpr ThrottleRule kClientSignIns{"client-sign-ins", 15 * 60, 100};
constexpr ThrottleRule kClientSignUps{"client-sign-ups", 60 * 60, 20};

// A client as throttling sees it: IPv6 clients by their /64 network, which one
// subscriber usually holds whole; the desktop's window (no address) as "local".
std::string client_key(std::string_view client) {
  if (client.empty()) return "local";
  std::string text(client);
  in6_addr v6{};
  if (text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    const bool v4_mapped = IN6_IS_ADDR_V4MAPPED(&v6);
    if (!v4_mapped) std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char buf[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &v6, buf, sizeof buf)) return v4_mapped ? std::string(buf + 7) : buf;
  }
  return text;
}

bool is_loopback(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string bucket_id(const ThrottleRule& rule, std::string_view a, std::string_view b = {}) {
  std::string identity(rule.kind);
  identity += '\n';
  identity += a;
  identity += '\n';
  identity += b;
  // Hashed: the table holds no address or client in clear, and keys stay short.
  return crypto::sha256_hex(identity);
}

struct BucketState {
  std::int64_t hits = 0;
  std::int64_t window_end = 0;
  std::int64_t blocked_until = 0;
};

// --- at-rest encryption of sealed keys ------------------------------------------

// Stored values carry this prefix; the web UI's sealed texts are plain Base64,
// which never contains a dot.
constexpr std::string_view kAtRestPrefix = "mbv1.";

// Binds a stored value to its owner and its field, so a value copied into
// another row or column does not open.
std::string at_rest_associated(std::string_view pid, std::string_view field) {
  std::string ad = "moonbrick vault key\n";
  ad += pid;
  ad += '\n';
  ad += field;
  return ad;
}

std::string key_fingerprint(std::string_view key) {
  return crypto::hmac_sha256_hex(key, "moonbrick at-rest key fingerprint v1");
}

struct User {
  std::int64_t id = 0;
  std::string pid, email, name, role;
};

User user_from(const db::Row& r) {
  return User{std::stoll(r.at(0).value_or("0")), r.at(1).value_or(""), r.at(2).value_or(""),
              r.at(3).value_or(""), r.at(4).value_or("")};
}

// A request that cannot be served: carries its answer up to `handle`.
struct Refusal {
  Response response;
};

[[noreturn]] void refuse(int status, std::string_view text) { throw Refusal{error_response(status, text)}; }

// The fixed answers of the Google endpoints, one per way a sign-in can fail.
Response google_failure(google::Failure failure) {
  switch (failure) {
    case google::Failure::not_configured:
      return error_response(503, "Google sign-in is not configured on this server.");
    case google::Failure::unreachable:
      return error_response(502, "Google sign-in is unreachable right now. Try again later.");
    case google::Failure::code_refused:
      return error_response(401, "Google refused the sign-in. Please start again.");
    case google::Failure::token_invalid:
      return error_response(401, "The Google sign-in could not be verified.");
    case google::Failure::email_unverified:
      return error_response(403, "The Google account's email address is not verified.");
  }
  return error_response(500, "Internal server error.");
}

std::string setting(const std::string& given, const char* env_name, const std::string& fallback = {}) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv(env_name); env && *env) return env;
  return fallback;
}

google::GoogleSettings google_settings(const GoogleOptions& o) {
  return {setting(o.client_id, "GOOGLE_CLIENT_ID"), setting(o.client_secret, "GOOGLE_CLIENT_SECRET"),
          setting(o.issuer, "GOOGLE_ISSUER", google::kGoogleIssuer),
          setting(o.redirect_uri, "GOOGLE_REDIRECT_URI")};
}

// A Host header fit to be put into an address: a name or address and a port.
bool plain_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

enum class Route {
  health,
  register_account,
  login,
  logout,
  google_url,
  google_callback,
  vault,
  admin_stats,
  admin_users,
};

struct RouteEntry {
  std::string_view path;
  Route route;
  std::string_view methods;  // the Allow header value
};

constexpr RouteEntry kRoutes[] = {
    {"/api/health", Route::health, "GET"},
    {"/api/auth/register", Route::register_account, "POST"},
    {"/api/auth/login", Route::login, "POST"},
    {"/api/auth/logout", Route::logout, "POST"},
    {"/api/auth/google/url", Route::google_url, "GET"},
    {"/api/auth/google/callback", Route::google_callback, "POST"},
    {"/api/vault/keys", Route::vault, "GET, POST, DELETE"},
    {"/api/admin/stats", Route::admin_stats, "GET"},
    {"/api/admin/users", Route::admin_users, "GET"},
};

bool method_allowed(std::string_view methods, std::string_view method) {
  std::size_t pos = 0;
  while (pos <= methods.size()) {
    auto end = methods.find(", ", pos);
    if (end == std::string_view::npos) end = methods.size();
    if (methods.substr(pos, end - pos) == method) return true;
    pos = end + 2;
  }
  return false;
}

class BackendImpl final : public Backend {
 public:
  BackendImpl(const Options& options, db::Engine engine, db::Pool::Factory factory)
      : options_(options), engine_(engine), pool_(std::move(factory)),
        google_(google_settings(options.google)) {
    std::string admin = options.admin_email;
    if (admin.empty()) {
      if (const char* env = std::getenv("ADMIN_EMAIL"); env && *env) admin = env;
    }
    if (admin.empty()) admin = kDefaultAdminEmail;
    admin_email_ = admin;
    admin_key_ = ascii_lower(admin);
    cost_ = {options.argon2_memory_kib, options.argon2_iterations, options.argon2_lanes};
    // Unknown accounts are checked against this hash of a random password, so
    // they cost exactly what a wrong password costs.
    dummy_hash_ = crypto::hash_password(crypto::random_bytes(32), cost_);
  }

  void start() {
    if (options_.at_rest_key.size() != crypto::kAeadKeyBytes) {
      throw std::invalid_argument("an at-rest key of 32 bytes is required");
    }
    fingerprint_ = key_fingerprint(options_.at_rest_key);
    auto conn = pool_.acquire();
    db::migrate(*conn, engine_, now(), [this](db::Connection& c, std::int64_t version) {
      if (version == 4) encrypt_existing_keys(c);
    });
    auto rows = conn->query("SELECT fingerprint FROM at_rest_key WHERE id = 1");
    if (rows.empty()) return;  // encrypt_existing_keys wrote it; a hand-made database may lack it
    if (rows[0].at(0).value_or("") == fingerprint_) return;
    if (options_.strict_at_rest_key) {
      throw std::runtime_error(
          "the at-rest key does not match the one this database's keys were encrypted with "
          "(a wrong or lost key file, or a database copied without its key)");
    }
    std::cerr << "moonbrick backend: the at-rest key does not match the one this database's keys were "
                 "encrypted with (was the database copied without its key?); stored keys that do not "
                 "open are answered as empty\n";
  }

  // Schema 4: every sealed key stored so far is encrypted in place, in the
  // migration's transaction, and the key's fingerprint recorded with them.
  void encrypt_existing_keys(db::Connection& c) {
    c.query("INSERT INTO at_rest_key (id, fingerprint, created_at) VALUES (1, $1, $2)", {fingerprint_, now()});
    auto rows = c.query(
        "SELECT v.user_id, u.pid, v.youtube_key, v.gemini_key, v.deepseek_key FROM vault_keys v"
        " JOIN users u ON u.id = v.user_id");
    for (const auto& r : rows) {
      const std::string pid = r.at(1).value_or("");
      std::string stored[3];
      for (std::size_t i = 0; i < 3; ++i) {
        const std::string value = r.at(2 + i).value_or("");
        stored[i] = value.rfind(kAtRestPrefix, 0) == 0 ? value : encrypt_at_rest(value, pid, kVaultFields[i]);
      }
      c.query("UPDATE vault_keys SET youtube_key = $1, gemini_key = $2, deepseek_key = $3 WHERE user_id = $4",
              {stored[0], stored[1], stored[2], std::stoll(r.at(0).value_or("0"))});
    }
  }

  std::string encrypt_at_rest(const std::string& sealed, std::string_view pid, std::string_view field) const {
    if (sealed.empty()) return {};
    return std::string(kAtRestPrefix) +
           crypto::base64(crypto::aead_seal(options_.at_rest_key, sealed, at_rest_associated(pid, field)));
  }

  // The sealed text as the web UI stored it; empty (and a line in the log) for
  // a value that does not open here.
  std::string decrypt_at_rest(const std::string& stored, std::string_view pid, std::string_view field) const {
    if (stored.empty()) return {};
    std::string bytes, plain;
    if (stored.rfind(kAtRestPrefix, 0) != 0 ||
        !crypto::base64_decode(std::string_view(stored).substr(kAtRestPrefix.size()), &bytes) ||
        !crypto::aead_open(options_.at_rest_key, bytes, at_rest_associated(pid, field), &plain)) {
      std::cerr << "moonbrick backend: the stored " << field << " of account " << pid
                << " does not open with this server's at-rest key (a database copied without its key, "
                   "another key, or a value moved from another account); answered as empty\n";
      return {};
    }
    return plain;
  }

  ~BackendImpl() override { pool_.clear(); }

  std::string database_engine() const override {
    return engine_ == db::Engine::sqlite ? "SQLite" : "PostgreSQL";
  }

  Response handle(const Request& req) override {
    Response res = dispatch(req);
    bool has_type = false;
    for (const auto& [k, v] : res.headers) has_type |= ascii_lower(k) == "content-type";
    if (!has_type) res.headers.emplace_back("Content-Type", "application/json");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
  }

 private:
  std::int64_t now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  Response dispatch(const Request& req) {
    std::string_view path = req.path;
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    const RouteEntry* entry = nullptr;
    for (const auto& r : kRoutes) {
      if (r.path == path) entry = &r;
    }
    if (!entry) return error_response(404, "Not found.");
    if (!method_allowed(entry->methods, req.method)) {
      Response r = error_response(405, "Method not allowed.");
      r.headers.emplace_back("Allow", std::string(entry->methods));
      return r;
    }
    if (req.body.size() > kMaxBodyBytes) return error_response(413, "Request body is too large.");
    try {
      switch (entry->route) {
        case Route::health:
          return json_response(200, json{{"status", "ok"}});
        case Route::register_account:
          return register_account(req);
        case Route::login:
          return login(req);
        case Route::logout:
          return logout(req);
        case Route::google_url:
          return google_url(req);
        case Route::google_callback:
          return google_callback(req);
        case Route::vault:
          if (req.method == "GET") return vault_get(req);
          if (req.method == "POST") return vault_post(req);
          return vault_delete(req);
        case Route::admin_stats:
          return admin_stats(req);
        case Route::admin_users:
          return admin_users(req);
      }
    } catch (const Refusal& r) {
      return r.response;
    } catch (const db::Error& e) {
      std::cerr << "moonbrick backend: database error: " << e.what() << '\n';
      return error_response(503, "The service is temporarily unavailable.");
    } catch (const std::exception& e) {
      std::cerr << "moonbrick backend: internal error: " << e.what() << '\n';
      return error_response(500, "Internal server error.");
    }
    return error_response(500, "Internal server error.");
  }

  // --- request reading ---------------------------------------------------

  static json read_json_object(const Request& req) {
    const auto type = header(req, "content-type");
    std::string media = type ? ascii_lower(trim(type->substr(0, type->find(';')))) : "";
    if (media != "application/json") {
      refuse(415, "Requests must be JSON with Content-Type: application/json.");
    }
    // The reader rejects invalid UTF-8 and unpaired surrogates, so every text
    // that gets past it is valid Unicode.
    json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) refuse(400, "Malformed JSON body.");
    if (!body.is_object()) refuse(400, "The JSON body must be an object.");
    return body;
  }

  static std::string text_field(const json& body, const char* name, bool required) {
    auto it = body.find(name);
    if (it == body.end() || (it->is_null() && !required)) {
      if (required) refuse(400, std::string("Field \"") + name + "\" is required.");
      return {};
    }
    if (!it->is_string()) refuse(400, std::string("Field \"") + name + "\" must be a text.");
    return it->get<std::string>();
  }

  [[noreturn]] static void unauthorized() {
    Response r = error_response(401, "Sign-in required.");
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    throw Refusal{r};
  }

  // SHA-256 of the bearer token, the form in which sessions are stored.
  static std::string bearer_hash(const Request& req) {
    const auto auth = header(req, "authorization");
    if (!auth || auth->size() < 8) unauthorized();
    if (ascii_lower(auth->substr(0, 7)) != "bearer ") unauthorized();
    const std::string_view token = trim(auth->substr(7));
    if (token.empty() || token.size() > kMaxTokenChars) unauthorized();
    return crypto::sha256_hex(token);
  }

  User require_user(const Request& req) {
    const std::string hash = bearer_hash(req);
    auto conn = pool_.acquire();
    auto rows = conn->query(
        "SELECT u.id, u.pid, u.email, u.name, u.role FROM sessions s"
        " JOIN users u ON u.id = s.user_id WHERE s.token_hash = $1 AND s.expires_at > $2",
        {hash, now()});
    if (rows.empty()) unauthorized();
    return user_from(rows[0]);
  }

  User require_admin(const Request& req) {
    User u = require_user(req);
    if (u.role != "admin") refuse(403, "Administrator access required.");
    return u;
  }

  // --- accounts ----------------------------------------------------------

  // --- throttling ----------------------------------------------------------

  // The client a request counts against. Behind a reverse proxy every peer is
  // the proxy, which would make one stranger's failures everybody's: a peer that
  // is a trusted proxy (loopback, or named in the options) is looked through,
  // to the right-most X-Forwarded-For address that is not itself a proxy.
  std::string client_of(const Request& req) const {
    auto trusted = [this](const std::string& a) {
      return is_loopback(a) ||
             std::find(options_.trusted_proxies.begin(), options_.trusted_proxies.end(), a) !=
                 options_.trusted_proxies.end();
    };
    std::string client = req.client;
    if (client.empty() || !trusted(client)) return client_key(client);
    const auto forwarded = header(req, "x-forwarded-for");
    if (!forwarded) return client_key(client);
    std::string_view rest = *forwarded;
    while (!rest.empty()) {
      const auto comma = rest.rfind(',');
      const std::string hop(trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (!is_address(hop)) break;
      client = hop;
      if (!trusted(hop)) break;
    }
    return client_key(client);
  }

  // Reads a bucket, starting it afresh when its window is over and it is not
  // blocked. Inside a write transaction this also locks the row (PostgreSQL)
  // or the database (SQLite) until the count is written.
  BucketState touch(db::Connection& c, const ThrottleRule& rule, const std::string& bucket, std::int64_t t) {
    auto rows = c.query(
        "INSERT INTO auth_throttle (bucket, hits, window_end, blocked_until) VALUES ($1, 0, $2, 0)"
        " ON CONFLICT (bucket) DO UPDATE SET"
        " hits = CASE WHEN auth_throttle.window_end <= $3 AND auth_throttle.blocked_until <= $3"
        "   THEN 0 ELSE auth_throttle.hits END,"
        " window_end = CASE WHEN auth_throttle.window_end <= $3 AND auth_throttle.blocked_until <= $3"
        "   THEN $2 ELSE auth_throttle.window_end END"
        " RETURNING hits, window_end, blocked_until",
        {bucket, t + rule.window, t});
    const auto& r = rows.at(0);
    return {std::stoll(r.at(0).value_or("0")), std::stoll(r.at(1).value_or("0")),
            std::stoll(r.at(2).value_or("0"))};
  }

  // Seconds until the bucket lets another attempt through; 0 when it does now.
  static std::int64_t refusal(const ThrottleRule& rule, const BucketState& s, std::int64_t t) {
    std::int64_t wait = 0;
    if (s.blocked_until > t) wait = s.blocked_until - t;
    if (s.hits >= rule.limit) wait = std::max(wait, s.window_end - t);
    return wait > 0 ? wait : 0;
  }

  static void add_hit(db::Connection& c, const std::string& bucket) {
    c.query("UPDATE auth_throttle SET hits = hits + 1 WHERE bucket = $1", {bucket});
  }

  static Response too_many(std::int64_t wait, std::string_view text) {
    Response r = error_response(429, text);
    r.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, wait)));
    return r;
  }

  // Backoff after a confirmed failure: the `free`-th failure blocks the bucket
  // for `base` seconds, each further one twice as long, never beyond `cap`.
  static void back_off(db::Connection& c, const ThrottleRule& rule, const std::string& bucket, std::int64_t t) {
    auto rows = c.query("SELECT hits FROM auth_throttle WHERE bucket = $1", {bucket});
    if (rows.empty()) return;
    const std::int64_t n = std::stoll(rows[0].at(0).value_or("0"));
    if (rule.free <= 0 || n < rule.free) return;
    const std::int64_t doublings = std::min<std::int64_t>(n - rule.free, 30);
    const std::int64_t delay = std::min(rule.cap, rule.base << doublings);
    c.query("UPDATE auth_throttle SET blocked_until = $2 WHERE bucket = $1 AND blocked_until < $2",
            {bucket, t + delay});
  }

  static void sweep_throttle(db::Connection& c, std::int64_t t) {
    c.query("DELETE FROM auth_throttle WHERE window_end <= $1 AND blocked_until <= $1", {t});
  }

  // --- accounts ----------------------------------------------------------

  Response register_account(const Request& req) {
    const json body = read_json_object(req);
    const std::string name(trim(text_field(body, "name", false)));
    const std::string email = text_field(body, "email", true);
    const std::string password = text_field(body, "password", true);
    if (!valid_email(email)) refuse(400, "Enter a valid email address.");
    if (utf8_length(name) > kMaxNameChars || has_control_chars(name)) {
      refuse(400, "The name must be at most 100 characters of text.");
    }
    const std::size_t pw_chars = utf8_length(password);
    if (pw_chars < kMinPasswordChars) refuse(400, "The password must have at least 8 characters.");
    if (pw_chars > kMaxPasswordChars) refuse(400, "The password must have at most 1024 characters.");
    const bool admin = ascii_lower(email) == admin_key_;
    if (admin && !options_.admin_by_sign_up) {
      refuse(403,
             "This address is reserved for the administrator. The administrator account is created on "
             "the server machine with \"moonbrick_server admin\".");
    }

    {
      auto conn = pool_.acquire();
      const std::int64_t t = now();
      const std::string bucket = bucket_id(kClientSignUps, client_of(req));
      db::Transaction tx(*conn);
      const std::int64_t wait = refusal(kClientSignUps, touch(*conn, kClientSignUps, bucket, t), t);
      if (wait == 0) add_hit(*conn, bucket);
      tx.commit();
      if (wait > 0) return too_many(wait, "Too many sign-ups from this network. Try again later.");
      if (!conn->query("SELECT 1 FROM users WHERE lower(email) = lower($1)", {email}).empty()) {
        refuse(409, "An account with this email already exists.");
      }
    }
    // The slow hash runs without holding a connection or a lock.
    const std::string hash = crypto::hash_password(password, cost_);
    const std::string role = admin ? "admin" : "creator";
    const std::string pid = crypto::uuid_v4();
    auto conn = pool_.acquire();
    try {
      db::Transaction tx(*conn);
      conn->query(
          "INSERT INTO users (pid, email, name, password_hash, role, is_verified, created_at)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7)",
          {pid, email, name, hash, role, std::int64_t{admin ? 1 : 0}, now()});
      tx.commit();
    } catch (const db::Error& e) {
      // The unique index is the arbiter when two sign-ups race past the check above.
      if (e.kind == db::ErrorKind::unique_violation) refuse(409, "An account with this email already exists.");
      throw;
    }
    return json_response(201, json{{"pid", pid}, {"email", email}, {"name", name}, {"role", role}});
  }

  Response login(const Request& req) {
    const json body = read_json_object(req);
    const std::string email = text_field(body, "email", true);
    const std::string password = text_field(body, "password", true);
    // Failures are counted per address as typed (ignoring case), whether or not
    // an account has it, so the throttle itself tells nothing about accounts.
    const std::string key = ascii_lower(email);
    const std::string client = client_of(req);
    const std::int64_t t = now();
    constexpr std::string_view kThrottled = "Too many failed sign-in attempts. Try again later.";

    const std::string pair = bucket_id(kPairFailures, key, client);
    const std::string client_failures = bucket_id(kClientFailures, client);
    const std::string address = bucket_id(kAddressFailures, key);
    const std::string sign_ins = bucket_id(kClientSignIns, client);

    std::optional<User> user;
    std::string hash = dummy_hash_;
    {
      // The check and the count are one step: each attempt is counted as a
      // failure before its password is checked, and handed back on success, so
      // a burst of parallel attempts cannot all pass a limit at once.
      auto conn = pool_.acquire();
      db::Transaction tx(*conn);
      const BucketState p = touch(*conn, kPairFailures, pair, t);
      std::int64_t wait = std::max({refusal(kPairFailures, p, t),
                                    refusal(kClientFailures, touch(*conn, kClientFailures, client_failures, t), t),
                                    refusal(kClientSignIns, touch(*conn, kClientSignIns, sign_ins, t), t)});
      const BucketState a = touch(*conn, kAddressFailures, address, t);
      if (p.hits > 0) wait = std::max(wait, refusal(kAddressFailures, a, t));
      if (wait == 0) {
        for (const auto* b : {&pair, &client_failures, &address, &sign_ins}) add_hit(*conn, *b);
      }
      tx.commit();
      if (wait > 0) return too_many(wait, kThrottled);

      // No account has an address with control characters (sign-up refuses them),
      // and a NUL would end the text early in PostgreSQL's C interface and match
      // a shorter address: such an address is simply unknown.
      if (!has_control_chars(email) && email.size() <= 4 * kMaxEmailChars) {
        auto rows = conn->query(
            "SELECT id, pid, email, name, role, password_hash FROM users WHERE lower(email) = lower($1)",
            {email});
        if (!rows.empty()) {
          user = user_from(rows[0]);
          hash = rows[0].at(5).value_or("");
        }
      }
    }
    // An account that signs in through Google has no password: it is checked
    // against the dummy hash, so it costs (and answers) what a wrong password does.
    const bool has_password = !hash.empty();
    const bool ok = crypto::verify_password(has_password ? hash : dummy_hash_, password) &&
                    has_password && user.has_value();
    auto conn = pool_.acquire();
    if (!ok) {
      db::Transaction tx(*conn);
      back_off(*conn, kPairFailures, pair, t);
      back_off(*conn, kClientFailures, client_failures, t);
      sweep_throttle(*conn, t);
      tx.commit();
      return error_response(401, "Invalid email or password.");
    }
    const std::string token = crypto::base64url(crypto::random_bytes(32));
    db::Transaction tx(*conn);
    conn->query("DELETE FROM auth_throttle WHERE bucket = $1", {pair});
    conn->query("UPDATE auth_throttle SET hits = hits - 1 WHERE (bucket = $1 OR bucket = $2) AND hits > 0",
                {client_failures, address});
    sweep_throttle(*conn, t);
    // Expired sessions are swept here, where a session is written anyway.
    conn->query("DELETE FROM sessions WHERE expires_at <= $1", {t});
    conn->query(
        "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
        {crypto::sha256_hex(token), user->id, t, t + kSessionSeconds});
    tx.commit();
    return json_response(200, json{{"token", token},
                                   {"pid", user->pid},
                                   {"email", user->email},
                                   {"name", user->name},
                                   {"role", user->role}});
  }

  AdminAccountResult put_administrator(const std::string& password) override {
    AdminAccountResult result;
    result.email = admin_email_;
    const std::size_t chars = utf8_length(password);
    if (chars < kMinPasswordChars || chars > kMaxPasswordChars) {
      result.error = "the password must have 8 to 1024 characters";
      return result;
    }
    try {
      const std::string hash = crypto::hash_password(password, cost_);
      auto conn = pool_.acquire();
      db::Transaction tx(*conn);
      auto rows = conn->query("SELECT id FROM users WHERE lower(email) = lower($1)", {admin_email_});
      if (rows.empty()) {
        conn->query(
            "INSERT INTO users (pid, email, name, password_hash, role, is_verified, created_at)"
            " VALUES ($1, $2, $3, $4, 'admin', 1, $5)",
            {crypto::uuid_v4(), admin_email_, std::string("Administrator"), hash, now()});
        result.created = true;
      } else {
        const std::int64_t id = std::stoll(rows[0].at(0).value_or("0"));
        conn->query("UPDATE users SET password_hash = $1, role = 'admin', is_verified = 1 WHERE id = $2",
                    {hash, id});
        // Whoever held the account before the reset is signed out everywhere.
        conn->query("DELETE FROM sessions WHERE user_id = $1", {id});
      }
      tx.commit();
      result.ok = true;
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }

  // --- Google sign-in ----------------------------------------------------

  void log_not_configured() {
    std::call_once(google_config_logged_, [] {
      std::cerr << "moonbrick backend: Google sign-in is not configured: set GOOGLE_CLIENT_ID and"
                   " GOOGLE_CLIENT_SECRET (an OAuth client of type \"Desktop app\" or \"Web"
                   " application\"); GOOGLE_ISSUER names another OpenID Connect provider,"
                   " GOOGLE_REDIRECT_URI the server's public /auth/callback address\n";
    });
  }

  Response google_url(const Request& req) {
    if (!google_.settings().configured()) {
      log_not_configured();
      return google_failure(google::Failure::not_configured);
    }
    std::string redirect = req.oauth_redirect_uri;
    if (redirect.empty()) redirect = google_.settings().redirect_uri;
    if (redirect.empty()) {
      // The server's own return page, at the address the browser used to reach it.
      const auto host = header(req, "host");
      if (!host || !plain_host(*host)) refuse(400, "Bad request.");
      redirect = "http://" + std::string(*host) + "/auth/callback";
    }
    const std::string state = crypto::base64url(crypto::random_bytes(32));
    const std::string nonce = crypto::base64url(crypto::random_bytes(32));
    const std::string verifier = crypto::base64url(crypto::random_bytes(32));
    auto url = google_.consent_url(redirect, state, nonce, oidc::pkce_challenge(verifier));
    if (auto* failure = std::get_if<google::Failure>(&url)) return google_failure(*failure);
    const std::int64_t t = now();
    auto conn = pool_.acquire();
    db::Transaction tx(*conn);
    // Flows nobody finished are swept here, where a flow is written anyway.
    conn->query("DELETE FROM oauth_flows WHERE expires_at <= $1", {t});
    conn->query(
        "INSERT INTO oauth_flows (state_hash, verifier, nonce, redirect_uri, created_at, expires_at)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {crypto::sha256_hex(state), verifier, nonce, redirect, t, t + kOAuthFlowSeconds});
    tx.commit();
    return json_response(200, json{{"url", std::get<std::string>(url)}});
  }

  Response google_callback(const Request& req) {
    if (!google_.settings().configured()) {
      log_not_configured();
      return google_failure(google::Failure::not_configured);
    }
    const json body = read_json_object(req);
    const std::string code = text_field(body, "code", true);
    const std::string state = text_field(body, "state", false);
    if (code.empty() || code.size() > kMaxOAuthCodeChars || has_control_chars(code)) {
      refuse(400, "Field \"code\" must be an authorization code.");
    }
    const Response flow_gone =
        error_response(400, "This Google sign-in has expired or was already used. Please start again.");
    if (state.empty() || state.size() > kMaxOAuthStateChars) return flow_gone;

    // The flow is taken out before anything else happens: whatever follows,
    // its state cannot be used a second time.
    const std::int64_t t = now();
    std::string verifier, nonce, redirect;
    {
      auto conn = pool_.acquire();
      db::Transaction tx(*conn);
      auto rows = conn->query(
          "DELETE FROM oauth_flows WHERE state_hash = $1"
          " RETURNING verifier, nonce, redirect_uri, expires_at",
          {crypto::sha256_hex(state)});
      tx.commit();
      if (rows.empty() || std::stoll(rows[0].at(3).value_or("0")) <= t) return flow_gone;
      verifier = rows[0].at(0).value_or("");
      nonce = rows[0].at(1).value_or("");
      redirect = rows[0].at(2).value_or("");
    }
    auto redeemed = google_.redeem(code, verifier, redirect, nonce, t);
    if (auto* failure = std::get_if<google::Failure>(&redeemed)) return google_failure(*failure);
    const auto& identity = std::get<oidc::Identity>(redeemed);
    if (!valid_email(identity.email)) return google_failure(google::Failure::token_invalid);
    const std::string google_id = identity.issuer + " " + identity.subject;
    std::string name(trim(identity.name));
    if (utf8_length(name) > kMaxNameChars || has_control_chars(name)) name.clear();

    const std::string token = crypto::base64url(crypto::random_bytes(32));
    auto conn = pool_.acquire();
    db::Transaction tx(*conn);
    User user;
    auto rows = conn->query("SELECT id, pid, email, name, role FROM users WHERE google_id = $1", {google_id});
    if (!rows.empty()) {
      user = user_from(rows[0]);
    } else {
      rows = conn->query(
          "SELECT id, pid, email, name, role, google_id FROM users WHERE lower(email) = lower($1)",
          {identity.email});
      if (!rows.empty()) {
        if (rows[0].at(5).has_value()) {
          refuse(409, "This email address already belongs to another Google account.");
        }
        // A password account has no verified address: whoever registered it
        // may not own the mailbox. From now on only this Google identity signs
        // in: the password is disabled and every earlier session ends.
        user = user_from(rows[0]);
        conn->query("UPDATE users SET google_id = $1, is_verified = 1, password_hash = '' WHERE id = $2",
                    {google_id, user.id});
        conn->query("DELETE FROM sessions WHERE user_id = $1", {user.id});
        std::cerr << "moonbrick backend: Google sign-in took over the password account " << user.pid
                  << ": its password is disabled and its other sessions are signed out\n";
      } else {
        user.pid = crypto::uuid_v4();
        user.email = identity.email;
        user.name = name;
        // Administrators are made by the operator, never by signing in from
        // outside; an existing administrator account taken over keeps its role.
        user.role = "creator";
        rows = conn->query(
            "INSERT INTO users (pid, email, name, password_hash, role, is_verified, created_at, google_id)"
            " VALUES ($1, $2, $3, '', $4, 1, $5, $6) RETURNING id",
            {user.pid, user.email, user.name, user.role, t, google_id});
        user.id = std::stoll(rows.at(0).at(0).value_or("0"));
      }
    }
    conn->query("DELETE FROM sessions WHERE expires_at <= $1", {t});
    conn->query(
        "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
        {crypto::sha256_hex(token), user.id, t, t + kSessionSeconds});
    tx.commit();
    json answer{{"token", token}, {"pid", user.pid}, {"email", user.email}, {"role", user.role}};
    // Without a name the web UI shows its own fallback for Google accounts.
    if (!user.name.empty()) answer["name"] = user.name;
    return json_response(200, answer);
  }

  Response logout(const Request& req) {
    require_user(req);
    auto conn = pool_.acquire();
    db::Transaction tx(*conn);
    conn->query("DELETE FROM sessions WHERE token_hash = $1", {bearer_hash(req)});
    tx.commit();
    return json_response(200, json{{"status", "ok"}});
  }

  // --- sealed keys -------------------------------------------------------

  Response vault_get(const Request& req) {
    // The most frequent call: the session check and the read are one statement.
    const std::string hash = bearer_hash(req);
    auto conn = pool_.acquire();
    auto rows = conn->query(
        "SELECT v.youtube_key, v.gemini_key, v.deepseek_key, u.pid FROM sessions s"
        " JOIN users u ON u.id = s.user_id"
        " LEFT JOIN vault_keys v ON v.user_id = s.user_id"
        " WHERE s.token_hash = $1 AND s.expires_at > $2",
        {hash, now()});
    if (rows.empty()) unauthorized();
    const std::string pid = rows[0].at(3).value_or("");
    json out = json::object();
    for (std::size_t i = 0; i < 3; ++i) {
      out[kVaultFields[i]] = decrypt_at_rest(rows[0].at(i).value_or(""), pid, kVaultFields[i]);
    }
    return json_response(200, out);
  }

  Response vault_post(const Request& req) {
    const User u = require_user(req);
    const json body = read_json_object(req);
    // A text replaces, null (or "") clears, an absent field stays as it was.
    db::Value values[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < 3; ++i) {
      auto it = body.find(kVaultFields[i]);
      if (it == body.end()) continue;
      if (it->is_null()) {
        values[i] = std::string();
      } else if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (!valid_sealed(s)) {
          refuse(400, std::string("Field \"") + kVaultFields[i] +
                          "\" must be Base64 text of at most 4096 characters.");
        }
        values[i] = encrypt_at_rest(s, u.pid, kVaultFields[i]);
      } else {
        refuse(400, std::string("Field \"") + kVaultFields[i] + "\" must be a text or null.");
      }
    }
    auto conn = pool_.acquire();
    db::Transaction tx(*conn);
    conn->query(
        "INSERT INTO vault_keys (user_id, youtube_key, gemini_key, deepseek_key, updated_at)"
        " VALUES ($1, COALESCE($2, ''), COALESCE($3, ''), COALESCE($4, ''), $5)"
        " ON CONFLICT (user_id) DO UPDATE SET"
        " youtube_key = COALESCE($2, vault_keys.youtube_key),"
        " gemini_key = COALESCE($3, vault_keys.gemini_key),"
        " deepseek_key = COALESCE($4, vault_keys.deepseek_key),"
        " updated_at = $5",
        {u.id, values[0], values[1], values[2], now()});
    tx.commit();
    return json_response(200, json{{"status", "ok"}});
  }

  Response vault_delete(const Request& req) {
    const User u = require_user(req);
    auto conn = pool_.acquire();
    db::Transaction tx(*conn);
    conn->query("DELETE FROM vault_keys WHERE user_id = $1", {u.id});
    tx.commit();
    return json_response(200, json{{"status", "ok"}});
  }

  // --- administration ----------------------------------------------------

  Response admin_stats(const Request& req) {
    require_admin(req);
    auto conn = pool_.acquire();
    auto rows = conn->query(
        "SELECT (SELECT COUNT(*) FROM users),"
        " (SELECT COUNT(*) FROM users WHERE is_verified <> 0),"
        " (SELECT COUNT(*) FROM vault_keys"
        "   WHERE youtube_key <> '' OR gemini_key <> '' OR deepseek_key <> '')");
    const auto& r = rows.at(0);
    return json_response(200, json{{"total_users", std::stoll(r.at(0).value_or("0"))},
                                   {"verified_users", std::stoll(r.at(1).value_or("0"))},
                                   {"total_vault_keys", std::stoll(r.at(2).value_or("0"))},
                                   {"database", database_engine()}});
  }

  Response admin_users(const Request& req) {
    require_admin(req);
    auto conn = pool_.acquire();
    auto rows = conn->query(
        "SELECT pid, email, name, role, is_verified, created_at, google_id FROM users"
        " ORDER BY created_at, id");
    json out = json::array();
    for (const auto& r : rows) {
      out.push_back(json{{"pid", r.at(0).value_or("")},
                         {"email", r.at(1).value_or("")},
                         {"name", r.at(2).value_or("")},
                         {"role", r.at(3).value_or("")},
                         {"is_verified", r.at(4).value_or("0") != "0"},
                         {"created_at", iso8601(std::stoll(r.at(5).value_or("0")))},
                         {"sign_in", r.at(6).has_value() ? "google" : "password"}});
    }
    return json_response(200, out);
  }

  Options options_;
  std::string fingerprint_;
  db::Engine engine_;
  db::Pool pool_;
  std::string admin_email_;
  std::string admin_key_;
  crypto::Argon2Cost cost_{};
  std::string dummy_hash_;
  google::GoogleClient google_;
  std::once_flag google_config_logged_;
};

}  // namespace

std::unique_ptr<Backend> Backend::open(const Options& options, std::string* error) {
  try {
    if (options.argon2_memory_kib < 8 * options.argon2_lanes || options.argon2_iterations < 1 ||
        options.argon2_lanes < 1) {
      throw std::invalid_argument("invalid Argon2id cost");
    }
    const std::string& url = options.database;
    std::unique_ptr<BackendImpl> backend;
    if (url.rfind("sqlite:", 0) == 0) {
      const std::string path = url.substr(7);
      if (path.empty()) throw std::invalid_argument("empty SQLite path");
      const auto parent = std::filesystem::path(path).parent_path();
      if (!parent.empty() && !std::filesystem::exists(parent)) {
        std::filesystem::create_directories(parent);
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all);
      }
      backend = std::make_unique<BackendImpl>(options, db::Engine::sqlite,
                                              [path] { return db::open_sqlite(path); });
    } else if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
      backend = std::make_unique<BackendImpl>(options, db::Engine::postgresql,
                                              [url] { return db::open_postgresql(url); });
    } else {
      throw std::invalid_argument("database must be sqlite:PATH or postgresql://...");
    }
    backend->start();
    return backend;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

}  // namespace moonbrick::backend
